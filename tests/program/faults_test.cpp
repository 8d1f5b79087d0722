// The whole program under hostile conditions: an output nobody reads, a configuration folder it
// cannot write or that is full, profiles files that are folders, huge, binary or blow up when
// their references are expanded, and kills in the middle of saving. Each time the program must end
// the way a user expects and leave the settings file whole.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/poll.h"
#include "tests/support/program_runner.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x11_tools.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;
using testing_support::RunningProgram;
using testing_support::TempDir;
using testing_support::write_file;

const fs::path kModel = BRENVALE_TEST_MODEL_DIR;

const std::string kProfiles = "[Space Trader]\njump = a\n\n[Text Editor]\nfind = ctrl+f\n";

// The settings file of a user who accepted the terms and whose update check was just done: the
// main window comes up at once.
std::string settings_before() {
    return "{\"tos_accepted_version\": \"1.0.4\", \"update_postponed\": " +
           std::to_string(static_cast<long long>(std::time(nullptr))) +
           ", \"active_profile\": \"Space Trader\"}";
}

// The settings file's content when it is whole JSON with the members the program writes.
std::optional<nlohmann::json> whole_settings(const fs::path& path) {
    std::string text;
    try {
        text = testing_support::read_file(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("active_profile") ||
        !parsed.contains("tos_accepted_version") || !parsed.contains("update_postponed")) {
        return std::nullopt;
    }
    return parsed;
}

// A file system mounted over a folder for the life of the object.
class Mount {
  public:
    Mount(const std::vector<std::string>& mount_args, fs::path where) : where_(std::move(where)) {
        std::vector<std::string> argv{"mount"};
        argv.insert(argv.end(), mount_args.begin(), mount_args.end());
        int status = -1;
        testing_support::run_command(argv, &status);
        mounted_ = status == 0;
    }
    ~Mount() {
        if (mounted_)
            testing_support::run_command({"umount", "-l", where_.string()});
    }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    bool mounted() const { return mounted_; }

  private:
    fs::path where_;
    bool mounted_ = false;
};

class FaultsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing_support::lay_out_resource_folder(dir.path(), "test-model");
        fs::create_directory_symlink(kModel, dir / "model" / "test-model");
        write_file(config() / "profiles.ini", kProfiles);
        write_file(config() / "settings.json", settings_before());
    }

    fs::path config() const { return dir / "config"; }

    // The main window of `program`, or a failure.
    std::string main_window(const RunningProgram& program) {
        const auto window = testing_support::wait_for_window(program.pid(), "Brenvale", 60s);
        EXPECT_TRUE(window.has_value()) << "the main window did not appear:\n"
                                        << program.output() << program.errors();
        return window.value_or("");
    }

    // Closed by the system's request to end, which closes the window like the user would.
    static void close_with_status_zero(RunningProgram& program) {
        program.signal(SIGTERM);
        EXPECT_EQ(program.wait(20s), 0) << program.output() << program.errors();
    }

    // Waits for the box with that title (not the main window `main`) and presses its OK button.
    static void dismiss_box(const RunningProgram& program, const std::string& title,
                            const std::string& main = "") {
        const auto id = testing_support::wait_for_window(program.pid(), title, 60s);
        ASSERT_TRUE(id.has_value()) << "no window titled " << title << "; program said:\n"
                                    << program.output() << program.errors();
        ASSERT_NE(*id, main) << "found the main window instead of " << title;
        ASSERT_TRUE(testing_support::press_key_in_window(*id, "Return"));
    }

    TempDir dir;
};

TEST_F(FaultsTest, AClosedStandardOutputLeavesTheProgramRunningAndSavingItsSettings) {
    const pid_t pid = testing_support::spawn_with_closed_output(dir / "brenvale", dir / "errors");
    ASSERT_GT(pid, 0);
    const auto window = testing_support::wait_for_window(pid, "Brenvale", 60s);
    if (!window) {
        FAIL() << "no main window; the program ended with "
               << testing_support::wait_for_child(pid, 1s) << "\n"
               << testing_support::read_file(dir / "errors");
    }
    // Some lines were written into the closed pipe by now: it still runs.
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(testing_support::wait_for_child(pid, 20s), 0)
        << testing_support::read_file(dir / "errors");
    const auto saved = whole_settings(config() / "settings.json");
    ASSERT_TRUE(saved.has_value()) << testing_support::read_file(config() / "settings.json");
    // Written by the program at its end: in its own form, with every member it keeps.
    EXPECT_TRUE(saved->contains("buffer_size"));
    EXPECT_EQ((*saved)["active_profile"], "Space Trader");
}

// The user replaces the config folder while the program runs (a copy put in place of the
// original, as `mv config config.old; cp -r config.old config` does): saves of the new folder's
// profiles file are reloaded, the old folder's are not, a second start still finds the program
// running, and the settings are saved into the new folder.
TEST_F(FaultsTest, AReplacedConfigFolderIsFollowed) {
    RunningProgram program(dir / "brenvale", {});
    ASSERT_FALSE(main_window(program).empty());
    const fs::path old = dir / "config.old";
    fs::rename(config(), old);
    fs::copy(old, config(), fs::copy_options::recursive);
    ASSERT_TRUE(program.wait_for_output(
        "File watcher started on the new folder: " + config().string() + "\n", 30s))
        << program.output();

    write_file(old / "profiles.ini", "[Old Folder]\nfind = ctrl+f\n");
    write_file(dir / "staged", "[Text Editor]\nfind = ctrl+f\n");
    fs::rename(dir / "staged", config() / "profiles.ini");
    ASSERT_TRUE(program.wait_for_output(
        "Configuration reloaded. Active Profile: Text Editor (1 commands)\n", 30s))
        << program.output();
    EXPECT_THAT(program.output(), Not(HasSubstr("Old Folder")));

    RunningProgram second(dir / "brenvale", {});
    ASSERT_NO_FATAL_FAILURE(dismiss_box(second, "Brenvale"));
    EXPECT_EQ(second.wait(30s), 1) << second.output() << second.errors();
    EXPECT_EQ(second.errors(), "Brenvale: Brenvale is already running.\n");

    close_with_status_zero(program);
    const auto saved = whole_settings(config() / "settings.json");
    ASSERT_TRUE(saved.has_value()) << testing_support::read_file(config() / "settings.json");
    EXPECT_EQ((*saved)["active_profile"], "Text Editor");
    EXPECT_EQ(whole_settings(old / "settings.json").value_or(nlohmann::json{})["active_profile"],
              "Space Trader");
}

struct UnwritableCase {
    const char* name;
    std::vector<std::string> (*mount_args)(const fs::path& config);
    void (*fill)(const fs::path& config);  // after mounting, before the start
    const char* reason;
};

void PrintTo(const UnwritableCase& c, std::ostream* os) {
    *os << c.name;
}

class UnwritableConfigTest : public FaultsTest,
                             public ::testing::WithParamInterface<UnwritableCase> {};

TEST_P(UnwritableConfigTest, TheSaveFailureIsReportedAndTheOldSettingsStayWhole) {
    // The files the program reads, kept aside while the folder is covered.
    const std::string model = testing_support::read_file(config() / "model.ini");
    const std::string settings = testing_support::read_file(config() / "settings.json");
    const fs::path aside = dir / "aside";
    fs::rename(config(), aside);
    fs::create_directory(config());
    Mount mount(GetParam().mount_args(aside), config());
    if (!mount.mounted())
        GTEST_SKIP() << "mounting needs the right to mount (root on Linux)";
    GetParam().fill(config());
    ASSERT_EQ(testing_support::read_file(config() / "settings.json"), settings);

    RunningProgram program(dir / "brenvale", {});
    main_window(program);
    close_with_status_zero(program);
    EXPECT_THAT(program.output(),
                HasSubstr("Warning: Could not save settings to " +
                          (config() / "settings.json").string() + ": " + GetParam().reason + "\n"));
    EXPECT_EQ(testing_support::read_file(config() / "settings.json"), settings);
    EXPECT_EQ(testing_support::read_file(config() / "model.ini"), model);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnwritableConfigTest,
    ::testing::Values(
        // The user's folder, shown read-only (root ignores permission bits, a read-only mount not).
        UnwritableCase{"ReadOnlyFolder",
                       [](const fs::path& aside) {
                           return std::vector<std::string>{
                               "--bind", "-o", "ro", aside.string(),
                               (aside.parent_path() / "config").string()};
                       },
                       [](const fs::path&) {}, "Read-only file system"},
        // A small disk, filled up to its last byte after the program's files were put on it.
        UnwritableCase{"FullDisk",
                       [](const fs::path& aside) {
                           return std::vector<std::string>{
                               "-t",       "tmpfs", "-o",
                               "size=64k", "tmpfs", (aside.parent_path() / "config").string()};
                       },
                       [](const fs::path& config) {
                           for (const char* name : {"profiles.ini", "model.ini", "settings.json"})
                               fs::copy_file(config.parent_path() / "aside" / name, config / name);
                           std::ofstream filler(config / "filler", std::ios::binary);
                           const std::string block(512, 'x');
                           while (filler.write(block.data(), block.size()) && filler.flush()) {
                           }
                       },
                       "No space left on device"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A profiles file the program cannot use, made in the config folder at `path`.
struct BadProfilesCase {
    const char* name;
    void (*make)(const fs::path& path);
    // False for a folder: the watcher passes over changes to folders, as it does for any folder in
    // the config folder, so no reload starts.
    bool reloads = true;
};

void PrintTo(const BadProfilesCase& c, std::ostream* os) {
    *os << c.name;
}

class BadProfilesTest : public FaultsTest, public ::testing::WithParamInterface<BadProfilesCase> {
  protected:
    // The bad file put in place as an editor saves: made beside, then renamed over the old one.
    void put_in_place() {
        const fs::path staged = dir / "staged";
        GetParam().make(staged);
        fs::remove_all(config() / "profiles.ini");
        fs::rename(staged, config() / "profiles.ini");
    }
};

TEST_P(BadProfilesTest, AtStartTheConfigurationErrorBoxEndsTheProgramWithStatusOne) {
    put_in_place();
    RunningProgram program(dir / "brenvale", {});
    ASSERT_NO_FATAL_FAILURE(dismiss_box(program, "Configuration Error"));
    EXPECT_EQ(program.wait(60s), 1) << program.output() << program.errors();
    EXPECT_THAT(program.errors(), HasSubstr("Could not load any profiles from profiles.ini."));
}

TEST_P(BadProfilesTest, SavedWhileRunningTheReloadErrorBoxLeavesTheProgramRunning) {
    RunningProgram program(dir / "brenvale", {});
    const std::string window = main_window(program);
    ASSERT_FALSE(window.empty());
    put_in_place();
    if (!GetParam().reloads) {
        // The user puts a good file back: that one is reloaded, and nothing came before it.
        fs::remove_all(config() / "profiles.ini");
        write_file(dir / "staged", "[Text Editor]\nfind = ctrl+f\n");
        fs::rename(dir / "staged", config() / "profiles.ini");
        ASSERT_TRUE(program.wait_for_output(
            "Configuration reloaded. Active Profile: Text Editor (1 commands)\n", 30s))
            << program.output();
        EXPECT_THAT(program.output(), Not(HasSubstr("Reload failed")));
        close_with_status_zero(program);
        return;
    }
    ASSERT_NO_FATAL_FAILURE(dismiss_box(program, "Reload Error", window));
    ASSERT_TRUE(program.wait_for_output(
        "ERROR: Reload failed. profiles.ini is likely empty or corrupt.\n", 30s))
        << program.output();
    // Still there and still answering: its window takes a key and it ends as asked.
    EXPECT_EQ(testing_support::wait_for_window(program.pid(), "Brenvale", 10s), window);
    EXPECT_TRUE(testing_support::press_key_in_window(window, "Tab"));
    close_with_status_zero(program);
    const auto saved = whole_settings(config() / "settings.json");
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ((*saved)["active_profile"], "Space Trader");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadProfilesTest,
    ::testing::Values(
        BadProfilesCase{"Folder",
                        [](const fs::path& path) {
                            fs::create_directories(path / "inside");
                            write_file(path / "inside" / "profiles.ini", kProfiles);
                        },
                        false},
        // 50 MB of comment lines: no profile in it.
        BadProfilesCase{"FiftyMegabytes",
                        [](const fs::path& path) {
                            std::string line(99, 'x');
                            line.front() = '#';
                            line += '\n';
                            std::string text;
                            text.reserve(50u << 20);
                            while (text.size() < (50u << 20))
                                text += line;
                            write_file(path, text);
                        }},
        // Bytes of every value, the same ones each run.
        BadProfilesCase{"Binary",
                        [](const fs::path& path) {
                            std::mt19937 bytes(20261216);
                            std::string text(1u << 16, '\0');
                            for (char& c : text)
                                c = static_cast<char>(bytes() & 0xFF);
                            write_file(path, text);
                        }},
        // Ten values each naming the one before ten times: 10^9 bytes if expanded in full.
        BadProfilesCase{"ReferenceBlowUp",
                        [](const fs::path& path) {
                            std::string text = "[Space Trader]\nk0 = aaaaaaaaaa\n";
                            for (int i = 1; i < 10; ++i) {
                                text += "k" + std::to_string(i) + " =";
                                for (int j = 0; j < 10; ++j)
                                    text += " %(k" + std::to_string(i - 1) + ")s";
                                text += "\n";
                            }
                            write_file(path, text);
                        }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A speech model the library loads and then crashes on when a recognizer is made: the check at
// start finds it, the "Model Error" box names the file, and the program ends with status 1.
struct DamagedModelCase {
    const char* name;
    void (*damage)(const fs::path& model);
    const char* named;  // the file the box names
};

void PrintTo(const DamagedModelCase& c, std::ostream* os) {
    *os << c.name;
}

class DamagedModelTest : public FaultsTest, public ::testing::WithParamInterface<DamagedModelCase> {
  protected:
    // The model as a copy of the program's own, so that the test can damage it.
    fs::path copy_model() {
        const fs::path model = dir / "model" / "test-model";
        fs::remove(model);
        fs::copy(kModel, model, fs::copy_options::recursive);
        return model;
    }
};

TEST_P(DamagedModelTest, AtStartTheModelErrorBoxNamesTheFileAndTheProgramEndsWithStatusOne) {
    GetParam().damage(copy_model());
    RunningProgram program(dir / "brenvale", {});
    ASSERT_NO_FATAL_FAILURE(dismiss_box(program, "Model Error"));
    EXPECT_EQ(program.wait(60s), 1) << program.output() << program.errors();
    EXPECT_THAT(program.output(), HasSubstr("FATAL ERROR: Could not load Vosk model: the speech "
                                            "library cannot read " +
                                            std::string(GetParam().named)));
    EXPECT_THAT(program.output(), Not(HasSubstr("Vosk model loaded successfully.")));
    // The box's text also goes to standard error.
    EXPECT_THAT(program.errors(), HasSubstr("Model Error: The speech model 'test-model' cannot be "
                                            "used."));
    EXPECT_THAT(program.errors(), HasSubstr(GetParam().named));
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedModelTest,
                         ::testing::Values(DamagedModelCase{"KeywordGraphCutShort",
                                                            [](const fs::path& m) {
                                                                fs::resize_file(
                                                                    m / "graph" / "HCLr.fst", 300);
                                                            },
                                                            "graph/HCLr.fst"},
                                           DamagedModelCase{"GraphFilesMissing",
                                                            [](const fs::path& m) {
                                                                fs::remove(m / "graph" /
                                                                           "HCLr.fst");
                                                                fs::remove(m / "graph" / "Gr.fst");
                                                            },
                                                            "graph/HCLr.fst"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Killed at a random moment while the program saves its settings again and again (each reload of
// the profiles file saves them): the settings file is the old one or the new one, never a part.
TEST_F(FaultsTest, KilledWhileSavingTheSettingsFileStaysWhole) {
    std::mt19937 random(20261216);
    constexpr int kKills = 20;
    for (int round = 0; round < kKills; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        RunningProgram program(dir / "brenvale", {});
        ASSERT_FALSE(main_window(program).empty());
        // Reload after reload, each one saving; killed somewhere among them.
        const int reloads_before_kill = 1 + static_cast<int>(random() % 4);
        for (int reload = 1; reload <= reloads_before_kill; ++reload) {
            const std::string profile = reload % 2 ? "Text Editor" : "Space Trader";
            write_file(dir / "staged", "[" + profile + "]\nfind = ctrl+f\n");
            fs::rename(dir / "staged", config() / "profiles.ini");
            const std::string done = "Configuration reloaded. Active Profile: " + profile;
            if (reload < reloads_before_kill) {
                ASSERT_TRUE(testing_support::poll_until(
                    [&] {
                        const std::string out = program.output();
                        std::size_t count = 0;
                        for (auto at = out.find("Configuration reloaded."); at != std::string::npos;
                             at = out.find("Configuration reloaded.", at + 1))
                            ++count;
                        return count >= static_cast<std::size_t>(reload);
                    },
                    30s))
                    << program.output();
            }
        }
        // The last reload is under way: killed at once or a little later.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 200000));  // kill point
        program.signal(SIGKILL);
        EXPECT_EQ(program.wait(20s), 128 + SIGKILL);
        const auto saved = whole_settings(config() / "settings.json");
        ASSERT_TRUE(saved.has_value()) << testing_support::read_file(config() / "settings.json");
    }
    // The next start clears what the cut saves left behind and saves the settings whole again.
    RunningProgram program(dir / "brenvale", {});
    ASSERT_FALSE(main_window(program).empty());
    close_with_status_zero(program);
    EXPECT_TRUE(whole_settings(config() / "settings.json").has_value());
    for (const auto& entry : fs::directory_iterator(config()))
        EXPECT_THAT(entry.path().filename().string(), Not(HasSubstr(".tmp-")));
}

}  // namespace
