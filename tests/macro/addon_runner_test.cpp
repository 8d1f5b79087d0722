#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/state.h"
#include "macro/addon_runner.h"
#include "macro/executor.h"
#include "tests/macro/macro_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/poll.h"
#include "tests/support/recording_keyboard.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using macro_test::executing;
using macro_test::kComplete;
using testing_support::LogCapture;
using testing_support::poll_until;
using testing_support::TempDir;
using testing_support::write_file;
using Lines = std::vector<std::string>;

// Prints its own path, then each argument in brackets.
const std::string kEchoArgs =
    "#!/bin/sh\n"
    "echo \"path=$0\"\n"
    "for a in \"$@\"; do echo \"[$a]\"; done\n";

// Leaves a mark beside itself when it runs.
const std::string kLeavesMark =
    "#!/bin/sh\n"
    "touch \"$(dirname \"$0\")/ran\"\n";

// An empty argument leaves its key out of the text altogether, rather than writing the key with no
// value, which is how the tests describe an addon with a missing setting.
std::string init_ini(const std::string& run_cmd, const std::string& run_target) {
    std::string text = "[DEFAULT]\n";
    if (!run_cmd.empty())
        text += "run_cmd = " + run_cmd + "\n";
    if (!run_target.empty())
        text += "run_target = " + run_target + "\n";
    return text;
}

// Sets the mode to exactly 0744, replacing whatever the file had, so the user running the tests
// can execute it.
void make_executable(const fs::path& path) {
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read,
                    fs::perm_options::replace);
}

class AddonTest : public ::testing::Test {
  protected:
    void SetUp() override {
        core::reset_state();
        core::set_paths(core::make_paths(tmp_.path()));
        keyboard_ = std::make_shared<testing_support::RecordingKeyboard>();
        context_.keyboard = keyboard_;
        context_.addons.folder = addons();
        log_.emplace();
    }
    void TearDown() override {
        log_.reset();
        core::reset_state();
    }

    fs::path addons() const { return tmp_.path() / "addons"; }

    // An addon folder with its init.ini and one script.
    fs::path make_addon(const std::string& name, const std::string& ini,
                        const std::string& script_path, const std::string& script,
                        bool executable) {
        // Tests call this again with the same name to swap init.ini; other files already in the
        // folder stay, and the returned path stays valid.
        fs::path dir = addons() / name;
        write_file(dir / "init.ini", ini);
        // With an empty script path the folder gets its init.ini alone, for targets that are
        // absent or that the test places itself.
        if (!script_path.empty()) {
            write_file(dir / script_path, script);
            if (executable)
                make_executable(dir / script_path);
        }
        return dir;
    }

    // The leading space is part of the logged line, and so is the line end that the addon printed
    // after the text.
    std::string prefix(const std::string& name) { return " Addon(" + name + "): "; }
    // Wording for a description that can't be used. It has no closing full stop, unlike the
    // wording for an addon that could not be run, so the two are not interchangeable in exact
    // comparisons.
    std::string invalid(const std::string& name, const std::string& error) {
        return " Addon error: Invalid data for addon " + name + ", error: " + error;
    }
    std::string cannot_run(const std::string& name, const std::string& error) {
        return " Could not run addon " + name + ", error: " + error + ".";
    }

    TempDir tmp_;
    std::shared_ptr<testing_support::RecordingKeyboard> keyboard_;
    // Commands find their addons in the resource folder's addons folder, as the program's do.
    macro::Context context_;
    // Optional so that a test can call emplace() midway: the old capture is destroyed before the
    // new one is built, and lines() starts again from nothing.
    std::optional<LogCapture> log_;
};

TEST_F(AddonTest, ExeTargetGetsItsFullPathAndTheCommandsArguments) {
    fs::path dir = make_addon("x", init_ini("exe", "tool.sh"), "tool.sh", kEchoArgs, true);
    macro::macro_keypress(context_, "addon:x:(a, b)", macro::Call::top);
    EXPECT_EQ(log_->lines(), (Lines{executing("addon:x:(a, b)"),
                                    prefix("x") + "path=" + (dir / "tool.sh").string() + "\n",
                                    prefix("x") + "[a]\n", prefix("x") + "[b]\n", kComplete}));
}

TEST_F(AddonTest, ArgumentsArePassedUnchangedWithoutAShell) {
    make_addon("x", init_ini("exe", "tool.sh"), "tool.sh", kEchoArgs, true);
    struct Case {
        std::string command;
        Lines args;
    };
    const Case cases[] = {
        {"addon:x:()", {"[]"}},
        {"addon:x:(a\\, b)", {"[a]", "[b]"}},
        {"addon:x:( hello  world ,  )", {"[hello  world]", "[]"}},
        {"addon:x:($HOME, *, \"q\" 'r', a;b, (c:d))",
         {"[$HOME]", "[*]", "[\"q\" 'r']", "[a;b]", "[(c:d)]"}},
    };
    for (const auto& c : cases) {
        log_.emplace();
        macro::macro_keypress(context_, c.command, macro::Call::top);
        Lines args;
        for (const auto& line : log_->lines()) {
            if (line.rfind(prefix("x") + "[", 0) == 0) {
                args.push_back(
                    line.substr(prefix("x").size(), line.size() - prefix("x").size() - 1));
            }
        }
        EXPECT_EQ(args, c.args) << c.command;
        EXPECT_EQ(log_->count_line(kComplete), 1) << c.command;
    }
}

TEST_F(AddonTest, InterpreterGetsTheTargetPathThenTheArguments) {
    // Not executable itself, in a sub-folder: the interpreter runs it.
    fs::path dir = make_addon("y", init_ini("sh", "bin/tool.sh"), "bin/tool.sh", kEchoArgs, false);
    EXPECT_EQ(macro::handle_addon_command("y", {"1", "two words"}), 0);
    EXPECT_EQ(log_->lines(),
              (Lines{prefix("y") + "path=" + (dir / "bin" / "tool.sh").string() + "\n",
                     prefix("y") + "[1]\n", prefix("y") + "[two words]\n"}));
}

// The last printf goes through each line end: \r\n and a lone \r are both logged as \n, an empty
// line is kept as "\n", and "last", which has no line end, is logged without one.
TEST_F(AddonTest, OutputAndErrorsArriveInPrintOrderWithEveryKindOfLineEnd) {
    make_addon("x", init_ini("sh", "tool.sh"), "tool.sh",
               "echo out1\n"
               "echo err1 >&2\n"
               "echo out2\n"
               "printf 'crlf\\r\\ncr\\rlf\\n\\nlast' >&2\n",
               false);
    EXPECT_EQ(macro::handle_addon_command("x", {}), 0);
    const std::string p = prefix("x");
    EXPECT_EQ(log_->lines(), (Lines{p + "out1\n", p + "err1\n", p + "out2\n", p + "crlf\n",
                                    p + "cr\n", p + "lf\n", p + "\n", p + "last"}));
}

// The runner's own failures return 1, so 7 can only have come from the script. A non-zero status
// alone logs nothing.
TEST_F(AddonTest, ExitStatusIsReturnedWithoutAMessage) {
    make_addon("x", init_ini("sh", "tool.sh"), "tool.sh", "exit 7\n", false);
    EXPECT_EQ(macro::handle_addon_command("x", {}), 7);
    EXPECT_EQ(log_->lines(), Lines{});
}

// The addon prints a line, then waits until the file named by its argument exists.
void expect_lines_arrive_as_printed(const LogCapture& log, const std::string& name,
                                    const fs::path& flag) {
    // Starts at a value no exit status can have. The runner thread writes it, and it is read only
    // after join().
    int status = -100;
    // The call returns only when the addon has ended, so it needs a thread of its own while this
    // one watches the log.
    std::thread runner([&] { status = macro::handle_addon_command(name, {flag.string()}); });
    const std::string first = " Addon(" + name + "): first\n";
    const std::string second = " Addon(" + name + "): second\n";
    bool saw_first = poll_until([&] { return log.count_line(first) > 0; });
    // This must not become an ASSERT: returning early would destroy a joinable thread, which ends
    // the process, and the flag the addon waits for would never be written.
    EXPECT_TRUE(saw_first) << "the first line did not arrive while the addon was running";
    EXPECT_EQ(log.count_line(second), 0);
    write_file(flag, "");
    runner.join();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(log.lines(), (Lines{first, second}));
}

TEST_F(AddonTest, LinesArriveAsTheAddonPrintsThem) {
    // The wait in the script is bounded, 600 rounds of 0.05 s or about 30 s, so the join still
    // finishes if the flag never appears.
    make_addon("live", init_ini("exe", "tool.sh"), "tool.sh",
               "#!/bin/sh\n"
               "echo first\n"
               "i=0\n"
               "while [ ! -e \"$1\" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
               "echo second\n",
               true);
    expect_lines_arrive_as_printed(*log_, "live", tmp_.path() / "go");
}

// Python holds back output that goes to a pipe until its buffer fills or it exits, so "first"
// would come too late without PYTHONUNBUFFERED. The variable is set in the test process and
// reaches the addon by inheritance.
TEST_F(AddonTest, LinesOfAPythonAddonArriveAsPrintedWhenUnbuffered) {
    if (std::system("python3 -c 'pass' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no python3";
    ::setenv("PYTHONUNBUFFERED", "1", 1);
    make_addon("py", init_ini("python3", "tool.py"), "tool.py",
               "import os, sys, time\n"
               "print('first')\n"
               "for _ in range(600):\n"
               "    if os.path.exists(sys.argv[1]):\n"
               "        break\n"
               "    time.sleep(0.05)\n"
               "print('second')\n",
               false);
    // The helper uses EXPECT checks only, so a failed one still comes back here and the variable
    // is removed for later tests.
    expect_lines_arrive_as_printed(*log_, "py", tmp_.path() / "go");
    ::unsetenv("PYTHONUNBUFFERED");
}

TEST_F(AddonTest, MissingDescriptionFileIsReportedAndTheCommandCompletes) {
    fs::create_directories(addons() / "x");
    const std::string path = (addons() / "x" / "init.ini").string();
    EXPECT_EQ(macro::handle_addon_command("x", {"a"}), 1);
    macro::macro_keypress(context_, "addon:nope:(a)", macro::Call::top);
    EXPECT_EQ(log_->lines(), (Lines{invalid("x", " Configuration file not found at: " + path),
                                    executing("addon:nope:(a)"),
                                    invalid("nope", " Configuration file not found at: " +
                                                        (addons() / "nope" / "init.ini").string()),
                                    kComplete}));
}

TEST_F(AddonTest, UnreadableDescriptionFileIsReported) {
    // The bytes 0xff and 0xfe can't occur in UTF-8 text.
    make_addon("x", "[DEFAULT]\nrun_cmd = \xff\xfe\n", "", "", false);
    EXPECT_EQ(macro::handle_addon_command("x", {}), 1);
    ASSERT_EQ(log_->lines().size(), 1u);
    // Only the start of the message is compared, leaving the wording of the decoding error open.
    EXPECT_EQ(log_->lines()[0].rfind(invalid("x", ""), 0), 0u) << log_->lines()[0];
}

TEST_F(AddonTest, NamesOutsideTheAddonsFolderAreRefusedBeforeAnythingRuns) {
    // Real addons that would leave a mark if a refused name reached them.
    for (const fs::path& dir : {tmp_.path() / "x", addons() / "a" / "b", tmp_.path() / "abs"}) {
        write_file(dir / "init.ini", init_ini("exe", "tool.sh"));
        write_file(dir / "tool.sh", kLeavesMark);
        make_executable(dir / "tool.sh");
    }
    // The names "." and "" would resolve to the addons folder itself, so it gets a working
    // description and script too.
    write_file(addons() / "init.ini", init_ini("exe", "tool.sh"));
    write_file(addons() / "tool.sh", kLeavesMark);
    make_executable(addons() / "tool.sh");

    // The absolute path is listed because joining one to a folder with fs::path discards the
    // folder. "./a/b" and "a/b" lead to the same nested addon.
    const std::string names[] = {"../x", "a/b",  (tmp_.path() / "abs").string(), "..", ".", "",
                                 "a\\b", "./a/b"};
    for (const auto& name : names) {
        log_.emplace();
        EXPECT_EQ(macro::handle_addon_command(name, {}), 1) << name;
        EXPECT_EQ(log_->lines(),
                  (Lines{invalid(
                      name, "'" + name + "' is not the name of a folder in " + addons().string())}))
            << name;
    }
    // The marks are checked as well as the messages, since a script could have run before the
    // refusal was logged.
    EXPECT_FALSE(fs::exists(tmp_.path() / "x" / "ran"));
    EXPECT_FALSE(fs::exists(addons() / "a" / "b" / "ran"));
    EXPECT_FALSE(fs::exists(tmp_.path() / "abs" / "ran"));
    EXPECT_FALSE(fs::exists(addons() / "ran"));
}

TEST_F(AddonTest, RunTargetIsJoinedToTheAddonFolderAsWritten) {
    write_file(tmp_.path() / "outside.sh", kLeavesMark);
    make_executable(tmp_.path() / "outside.sh");
    fs::path dir = make_addon("x", init_ini("exe", "../../outside.sh"), "", "", false);
    // From addons/x, "../../outside.sh" leads to the temporary directory. The script leaves its
    // mark beside its own path, hence the check for "ran" there, and prints nothing, hence the
    // empty log.
    EXPECT_EQ(macro::handle_addon_command("x", {}), 0);
    EXPECT_EQ(log_->lines(), Lines{});
    EXPECT_TRUE(fs::exists(tmp_.path() / "ran"));

    log_.emplace();
    make_addon("x", init_ini("exe", "sub/tool.sh"), "", "", false);
    fs::create_directories(dir / "sub");
    write_file(dir / "sub" / "tool.sh", kEchoArgs);
    make_executable(dir / "sub" / "tool.sh");
    EXPECT_EQ(macro::handle_addon_command("x", {}), 0);
    EXPECT_EQ(log_->lines(),
              (Lines{prefix("x") + "path=" + (dir / "sub" / "tool.sh").string() + "\n"}));
}

TEST_F(AddonTest, OnlyRunCmdAndRunTargetAreExpanded) {
    // "100% handy" is malformed as an interpolation, so expanding every value would fail on a key
    // the runner doesn't need. In run_target, %(name)s becomes "tool", giving "tool.sh".
    fs::path dir = make_addon("x",
                              "[DEFAULT]\ndescription = 100% handy\nname = tool\n"
                              "run_cmd = exe\nrun_target = %(name)s.sh\n",
                              "tool.sh", kEchoArgs, true);
    EXPECT_EQ(macro::handle_addon_command("x", {}), 0);
    EXPECT_EQ(log_->lines(), (Lines{prefix("x") + "path=" + (dir / "tool.sh").string() + "\n"}));
}

TEST_F(AddonTest, MissingRunTargetOrRunCmdIsReported) {
    fs::path dir = make_addon("x", init_ini("exe", ""), "", "", false);
    const std::string ini = (dir / "init.ini").string();
    EXPECT_EQ(macro::handle_addon_command("x", {}), 1);
    // A missing run_target counts as invalid data, while a missing run_cmd is reported below as an
    // addon that could not be run.
    EXPECT_EQ(log_->lines(), (Lines{invalid("x", "run_target is missing in " + ini)}));

    log_.emplace();
    make_addon("x", init_ini("", "tool.sh"), "tool.sh", kLeavesMark, true);
    EXPECT_EQ(macro::handle_addon_command("x", {}), 1);
    EXPECT_EQ(log_->lines(), (Lines{cannot_run("x", "run_cmd is missing in " + ini)}));
    EXPECT_FALSE(fs::exists(dir / "ran"));

    // With both missing, run_cmd is reported.
    log_.emplace();
    make_addon("x", "[DEFAULT]\n", "", "", false);
    EXPECT_EQ(macro::handle_addon_command("x", {}), 1);
    EXPECT_EQ(log_->lines(), (Lines{cannot_run("x", "run_cmd is missing in " + ini)}));
}

TEST_F(AddonTest, ProgramsThatCannotStartAreReported) {
    // The expected texts come from the system's error table, so the comparison doesn't depend on
    // one C library's wording.
    const std::string missing = std::generic_category().message(ENOENT);
    const std::string denied = std::generic_category().message(EACCES);

    fs::path dir = make_addon("x", init_ini("brenvale-no-such-program", "tool.sh"), "tool.sh",
                              kEchoArgs, true);
    EXPECT_EQ(macro::handle_addon_command("x", {}), 1);
    // With an ordinary command the quoted name is run_cmd; with "exe", as in the next two cases,
    // it is the full path of the target.
    EXPECT_EQ(log_->lines(), (Lines{cannot_run("x", missing + ": 'brenvale-no-such-program'")}));

    log_.emplace();
    make_addon("x", init_ini("exe", "nothere.sh"), "", "", false);
    EXPECT_EQ(macro::handle_addon_command("x", {}), 1);
    EXPECT_EQ(log_->lines(),
              (Lines{cannot_run("x", missing + ": '" + (dir / "nothere.sh").string() + "'")}));

    log_.emplace();
    // The script exists but has no execute permission, so starting it directly fails with EACCES
    // instead of ENOENT.
    make_addon("x", init_ini("exe", "plain.sh"), "plain.sh", kEchoArgs, false);
    EXPECT_EQ(macro::handle_addon_command("x", {}), 1);
    EXPECT_EQ(log_->lines(),
              (Lines{cannot_run("x", denied + ": '" + (dir / "plain.sh").string() + "'")}));
}

}  // namespace
