// Installs the build with the real `cmake --install` into temporary prefixes and checks what a
// user gets: the program's folder laid out as its resource folder, and a menu entry that
// desktop-file-validate accepts, that names the installed program and its icon, and that a
// desktop's launcher starts.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/text.h"
#include "tests/support/poll.h"
#include "tests/support/program_runner.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x11_tools.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::read_file;
using testing_support::run_command;
using testing_support::RunningProgram;
using testing_support::TempDir;
using testing_support::write_file;

const fs::path kSource = BRENVALE_SOURCE_DIR;
const fs::path kFolder = fs::path("lib") / "brenvale";
const fs::path kDesktopEntry = fs::path("share") / "applications" / "brenvale.desktop";

// Every file under `root`, as paths relative to it.
std::set<std::string> files_under(const fs::path& root) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_directory())
            files.insert(fs::relative(entry.path(), root).string());
    }
    return files;
}

// The value of `key` in the [Desktop Entry] group, with the string escapes undone.
std::string desktop_value(const std::string& entry, const std::string& key) {
    std::istringstream lines(entry);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(key + "=", 0) != 0)
            continue;
        std::string value;
        for (std::size_t i = key.size() + 1; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                const char c = line[++i];
                value += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
            } else {
                value += line[i];
            }
        }
        return value;
    }
    ADD_FAILURE() << "no " << key << " in the menu entry:\n" << entry;
    return {};
}

// The arguments an Exec value stands for, as a desktop's launcher splits them: quoted arguments
// with \" \` \$ \\ inside, bare ones ending at a space, %% for a percent sign (in both).
std::vector<std::string> exec_arguments(const std::string& exec) {
    std::vector<std::string> args;
    std::string arg;
    bool in_arg = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (c == '"') {
            in_arg = true;
            for (++i; i < exec.size() && exec[i] != '"'; ++i) {
                if ((exec[i] == '\\' || exec.compare(i, 2, "%%") == 0) && i + 1 < exec.size())
                    ++i;
                arg += exec[i];
            }
        } else if (c == ' ') {
            if (in_arg)
                args.push_back(arg);
            arg.clear();
            in_arg = false;
        } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
            arg += '%';
            ++i;
            in_arg = true;
        } else {
            arg += c;
            in_arg = true;
        }
    }
    if (in_arg)
        args.push_back(arg);
    return args;
}

bool is_executable_file(const fs::path& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0;
}

struct PrefixCase {
    const char* name;
    const char* folder;  // the prefix, inside a temporary folder
};

void PrintTo(const PrefixCase& c, std::ostream* os) {
    *os << c.name;
}

class InstallTest : public ::testing::TestWithParam<PrefixCase> {
  protected:
    void SetUp() override { prefix = tmp / GetParam().folder; }

    // The real install of this build; its output, after checking it succeeded.
    std::string install() {
        int status = -1;
        const std::string out = run_command(
            {CMAKE_COMMAND, "--install", BRENVALE_BINARY_DIR, "--prefix", prefix.string()},
            &status);
        EXPECT_EQ(status, 0) << out;
        return out;
    }

    TempDir tmp;
    fs::path prefix;
};

TEST_P(InstallTest, LaysOutTheProgramFolderTheMenuEntryAndTheIconAndNothingElse) {
    install();
    std::set<std::string> expected = {
        (kFolder / "brenvale").string(),
        (kFolder / "brenvale-check").string(),
        (kFolder / "brenvale-guardian").string(),
        (kFolder / "brenvale-model-check").string(),
        (kFolder / "libvosk.so").string(),
        (kFolder / "config" / "profiles.ini").string(),
        (kFolder / "config" / "model.ini").string(),
        (kFolder / "model" / "README.txt").string(),
        kDesktopEntry.string(),
        "share/icons/hicolor/256x256/apps/brenvale.png",
    };
    for (const char* folder : {"tos_versions", "assets", "addons"}) {
        for (const auto& file : files_under(kSource / "resources" / folder))
            expected.insert((kFolder / folder / file).string());
    }
    // The speech model comes along when the build folder holds it (scripts/run.sh puts it there).
    const std::string descriptor = read_file(kSource / "resources" / "config" / "model.ini");
    const fs::path built_model = fs::path(BRENVALE_RESOURCE_DIR) / "model" /
                                 core::trim(descriptor.substr(descriptor.find('=') + 1));
    if (fs::is_directory(built_model)) {
        for (const auto& file : files_under(built_model))
            expected.insert((kFolder / "model" / built_model.filename() / file).string());
    }
    // No test program, benchmark or fuzzer comes along.
    EXPECT_EQ(files_under(prefix), expected);

    EXPECT_TRUE(is_executable_file(prefix / kFolder / "brenvale"));
    EXPECT_TRUE(is_executable_file(prefix / kFolder / "brenvale-check"));
    EXPECT_TRUE(is_executable_file(prefix / kFolder / "brenvale-guardian"));
    EXPECT_TRUE(is_executable_file(prefix / kFolder / "brenvale-model-check"));
    for (const char* file : {"config/profiles.ini", "config/model.ini", "assets/icon.png",
                             "tos_versions/TOS_v1.0.4.txt", "addons/notify/init.ini"}) {
        EXPECT_EQ(read_file(prefix / kFolder / file), read_file(kSource / "resources" / file))
            << file;
    }
    EXPECT_TRUE(is_executable_file(prefix / kFolder / "addons" / "notify" / "notify.sh"));
}

TEST_P(InstallTest, TheMenuEntryIsValidAndNamesTheInstalledProgramAndIcon) {
    install();
    const fs::path entry_path = prefix / kDesktopEntry;
    int status = -1;
    const std::string verdict =
        run_command({"desktop-file-validate", entry_path.string()}, &status);
    EXPECT_EQ(status, 0) << verdict;
    EXPECT_EQ(verdict, "");

    const std::string entry = read_file(entry_path);
    EXPECT_EQ(desktop_value(entry, "Type"), "Application");
    EXPECT_EQ(desktop_value(entry, "Name"), "Brenvale");
    EXPECT_EQ(desktop_value(entry, "Terminal"), "false");
    const fs::path program = prefix / kFolder / "brenvale";
    EXPECT_THAT(exec_arguments(desktop_value(entry, "Exec")),
                testing::ElementsAre(program.string()))
        << entry;
    EXPECT_EQ(desktop_value(entry, "TryExec"), program.string());
    const fs::path icon = desktop_value(entry, "Icon");
    EXPECT_TRUE(icon.is_absolute()) << icon;
    EXPECT_TRUE(fs::exists(icon)) << icon;
    EXPECT_EQ(read_file(icon), read_file(kSource / "resources" / "assets" / "icon.png"));
}

// Installing again (a newer build) keeps what the user wrote in the program's folder.
TEST_P(InstallTest, AReinstallKeepsTheUsersFiles) {
    install();
    const fs::path config = prefix / kFolder / "config";
    const std::string profiles = "[Racing]\njump = space\n";
    const std::string settings = "{\"buffer_size\": 2048}";
    write_file(config / "profiles.ini", profiles);
    write_file(config / "model.ini", "model = my-model\n");
    write_file(config / "settings.json", settings);
    fs::remove(prefix / kFolder / "brenvale");

    install();
    EXPECT_EQ(read_file(config / "profiles.ini"), profiles);
    EXPECT_EQ(read_file(config / "model.ini"), "model = my-model\n");
    EXPECT_EQ(read_file(config / "settings.json"), settings);
    EXPECT_TRUE(is_executable_file(prefix / kFolder / "brenvale"));
}

// Started as a desktop's menu starts it (GLib's launcher, `gio launch`, reads the entry's Exec
// line), the installed program runs from its own folder and finds its resources there: without
// its speech model it names that folder's model folder in its box.
TEST_P(InstallTest, TheMenuEntryStartsTheProgramFromItsOwnFolder) {
    install();
    const fs::path folder = prefix / kFolder;
    write_file(folder / "config" / "model.ini", "model = absent-model\n");

    // The program inherits the launcher's output; the launcher does not wait for it.
    RunningProgram launcher("gio", {"launch", (prefix / kDesktopEntry).string()});
    std::string box;
    testing_support::poll_until(
        [&] {
            box = core::trim(
                run_command({"xdotool", "search", "--onlyvisible", "--name", "^Model Error$"}));
            return !box.empty() || launcher.exited();
        },
        30s, 50ms);
    ASSERT_FALSE(box.empty()) << launcher.output() << launcher.errors();
    ASSERT_EQ(box.find('\n'), std::string::npos) << "more than one box: " << box;
    const std::string pid = core::trim(run_command({"xdotool", "getwindowpid", box}));
    const fs::path process = "/proc/" + pid;
    EXPECT_EQ(fs::read_symlink(process / "exe"), folder / "brenvale");

    ASSERT_TRUE(testing_support::press_key_in_window(box, "Return"));
    // Not the test's child: it has ended once it is gone or a zombie left to its new parent.
    EXPECT_TRUE(testing_support::poll_until(
        [&] {
            std::ifstream stat(process / "stat");
            std::string line;
            return !std::getline(stat, line) || line.find(") Z") != std::string::npos;
        },
        30s, 20ms));
    EXPECT_EQ(launcher.wait(30s), 0) << launcher.errors();
    EXPECT_TRUE(launcher.wait_for_output("FATAL ERROR: Vosk model not found at path: " +
                                             (folder / "model" / "absent-model").string(),
                                         30s))
        << launcher.output();
    EXPECT_TRUE(testing_support::poll_until(
        [&] {
            return launcher.errors().find("Put the folder absent-model into " +
                                          (folder / "model").string()) != std::string::npos;
        },
        30s, 20ms))
        << launcher.errors();
}

INSTANTIATE_TEST_SUITE_P(
    Prefixes, InstallTest,
    ::testing::Values(PrefixCase{"Plain", "home/.local"},
                      // Characters a launcher's command line would otherwise take apart. (Not
                      // "%": GLib's launcher refuses an entry whose program path holds one.)
                      PrefixCase{"SpacesQuotesAndShellCharacters",
                                 "my apps/it's \"$HOME\" `x` (1)"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The install brings along the speech model the build folder holds (scripts/run.sh downloads it
// there): the one config/model.ini names, nothing else from model/.
TEST(InstallModelTest, TheModelTheBuildHoldsIsInstalledBesideTheProgram) {
    TempDir tmp;
    const fs::path built = tmp / "built";
    write_file(built / "model" / "vosk-model-small-en-us-0.15" / "am" / "final.mdl", "model");
    write_file(built / "model" / "other-model" / "am" / "final.mdl", "other");
    write_file(built / "model" / ".download.x1" / "model.zip", "partial");
    int status = -1;
    const std::string out = run_command(
        {CMAKE_COMMAND, "-DCMAKE_INSTALL_PREFIX=" + (tmp / "prefix").string(),
         "-DBRENVALE_INSTALL_FOLDER=lib/brenvale", "-DBRENVALE_SOURCE_DIR=" + kSource.string(),
         "-DBRENVALE_BUILT_FOLDER=" + built.string(),
         "-DBRENVALE_VOSK_LIBRARY=" BRENVALE_VOSK_LIBRARY,
         "-DBRENVALE_STAGING_DIR=" + (tmp / "staging").string(), "-P",
         (kSource / "cmake" / "InstallProgramFolder.cmake").string()},
        &status);
    ASSERT_EQ(status, 0) << out;
    const fs::path model = tmp / "prefix" / kFolder / "model";
    EXPECT_EQ(read_file(model / "vosk-model-small-en-us-0.15" / "am" / "final.mdl"), "model");
    EXPECT_FALSE(fs::exists(model / "other-model"));
    EXPECT_FALSE(fs::exists(model / ".download.x1"));
}

}  // namespace
