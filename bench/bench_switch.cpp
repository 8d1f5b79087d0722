// How long the program takes to listen for another profile's keywords while it listens, printed
// as plain figures (bench/run.sh switch):
//   bench_switch WORK_DIR [RUNS]
// WORK_DIR gets the synthetic speech model (kept between runs), a private virtual microphone and
// the program's folder. The bench starts its own Xvfb (first free display) with openbox, which
// keeps _NET_ACTIVE_WINDOW, two windows of other programs (key recorders copied to the names
// tradergame and pilotgame) and the built program, whose window rules make the profile "Trader"
// follow tradergame and "Pilot" follow pilotgame; then it starts listening from the keyboard.
//
// Two ways to another profile, RUNS times each, alternating between the two profiles:
// - a window rule: a game's window brought to the front (xdotool windowactivate); the moment the
//   window became active is when the bench's own X connection sees the root window's
//   _NET_ACTIVE_WINDOW change to it (steady clock at the event's arrival). The listener swaps its
//   recognizer on the open stream.
// - "Select Profile" as before: the dialog opened and applied from the keyboard; the listener
//   restarts (stopped, started again 750 ms later with a new stream and recognizer).
// For both: "profile active" is the program's "Profile updated to" line, "new keywords heard" its
// "🎙️ Listening for" line, which the worker logs once its recognizer for the new keywords is
// in place (both lines as the bench reads them from the program's standard output, looked for every
// millisecond).

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/rig.h"
#include "tests/support/program_runner.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x11_tools.h"

// Last: Xlib defines macros (None, Bool, Status) that clash with names in other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using testing_support::RunningProgram;

const fs::path kRigScripts = BRENVALE_RIG_SCRIPTS;
const fs::path kKeyRecorder = KEY_RECORDER_PATH;

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what);
}

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void run_tool(const std::vector<std::string>& argv) {
    RunningProgram child(argv.at(0), std::vector<std::string>(argv.begin() + 1, argv.end()));
    const int status = child.wait(300s);
    if (status != 0)
        fail(argv.at(1) + " failed (" + std::to_string(status) + "): " + child.output() +
             child.errors());
}

std::string summary(std::vector<double> v) {
    if (v.empty())
        return "no runs";
    std::sort(v.begin(), v.end());
    auto at = [&](double q) {
        const double pos = q * static_cast<double>(v.size() - 1);
        const auto lo = static_cast<std::size_t>(std::floor(pos));
        const auto hi = std::min(lo + 1, v.size() - 1);
        return v[lo] + (v[hi] - v[lo]) * (pos - static_cast<double>(lo));
    };
    char buf[160];
    std::snprintf(buf, sizeof buf, "median %.0f ms, p95 %.0f ms (min %.0f, max %.0f, n=%zu)",
                  at(0.5), at(0.95), v.front(), v.back(), v.size());
    return buf;
}

// When the window manager made each window the active one, from the root window's
// _NET_ACTIVE_WINDOW, on an X connection and a thread of its own.
class ActiveWindowWatch {
  public:
    ActiveWindowWatch() : display_(XOpenDisplay(nullptr)) {
        if (display_ == nullptr)
            fail("cannot open the display");
        root_ = DefaultRootWindow(display_);
        active_ = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
        XSelectInput(display_, root_, PropertyChangeMask);
        XSync(display_, False);
        thread_ = std::thread([this] { watch(); });
    }
    ~ActiveWindowWatch() {
        stop_ = true;
        thread_.join();
        XCloseDisplay(display_);
    }
    ActiveWindowWatch(const ActiveWindowWatch&) = delete;
    ActiveWindowWatch& operator=(const ActiveWindowWatch&) = delete;

    // The first moment after `after` at which `window` became active; nothing when it did not
    // within `deadline`.
    std::optional<Clock::time_point> became_active(unsigned long window, Clock::time_point after,
                                                   std::chrono::milliseconds deadline) {
        const auto until = Clock::now() + deadline;
        while (Clock::now() < until) {
            {
                std::lock_guard lock(mutex_);
                for (const auto& [id, at] : changes_) {
                    if (id == window && at >= after)
                        return at;
                }
            }
            std::this_thread::sleep_for(1ms);
        }
        return std::nullopt;
    }

  private:
    void watch() {
        pollfd readable{ConnectionNumber(display_), POLLIN, 0};
        while (!stop_) {
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                const Clock::time_point at = Clock::now();
                if (event.type == PropertyNotify && event.xproperty.atom == active_)
                    record(at);
            }
            poll(&readable, 1, 20);
        }
    }

    void record(Clock::time_point at) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, root_, active_, 0, 1, False, XA_WINDOW, &type, &format,
                               &count, &after, &data) == Success &&
            data != nullptr && format == 32 && count == 1) {
            const unsigned long window = *reinterpret_cast<const unsigned long*>(data);
            std::lock_guard lock(mutex_);
            changes_.emplace_back(window, at);
        }
        if (data != nullptr)
            XFree(data);
    }

    Display* display_;
    Window root_ = 0;
    Atom active_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::pair<unsigned long, Clock::time_point>> changes_;
};

// How many lines of `text` begin with `prefix`.
std::size_t count_lines(const std::string& text, const std::string& prefix) {
    std::size_t n = 0;
    for (std::size_t at = 0; at < text.size();) {
        if (text.compare(at, prefix.size(), prefix) == 0)
            ++n;
        const std::size_t end = text.find('\n', at);
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return n;
}

const std::string kUpdated = "Profile updated to: ";
const std::string kListening = "🎙️ Listening for: ";

struct Game {
    std::unique_ptr<RunningProgram> recorder;
    std::string id;
    const char* profile;
    const char* listening;  // the announcement of its profile's keywords
};

class Bench {
  public:
    Bench(fs::path work, int runs) : work_(std::move(work)), runs_(runs) {}

    ~Bench() {
        if (program_) {
            program_->signal(SIGTERM);
            program_->wait(30s);
        }
        games_.clear();
        watch_.reset();
        if (!display_.empty()) {
            RunningProgram wm("bash", {(kRigScripts / "xvfb.sh").string(), "stop", display_,
                                       (work_ / "rig").string()});
            wm.wait(30s);
        }
        if (rig_started_) {
            RunningProgram stopping(
                "bash", {(kRigScripts / "vmic.sh").string(), "stop", (work_ / "rig").string()});
            stopping.wait(60s);
        }
        xvfb_.reset();
    }

    void run() {
        set_up();
        std::vector<double> active_to_updated, active_to_heard, updated_to_heard_swap, to_active;
        for (int i = 0; i < runs_; ++i) {
            Game& game = games_[static_cast<std::size_t>(i + 1) % 2];  // Pilot first
            const std::string out = program_->output();
            const std::size_t updated = count_lines(out, kUpdated);
            const std::size_t heard = count_lines(out, kListening);
            const Clock::time_point asked = Clock::now();
            run_tool({"xdotool", "windowactivate", game.id});
            const auto active = watch_->became_active(std::stoul(game.id), asked, 10s);
            if (!active)
                fail("the window manager did not make " + game.id + " active");
            const Clock::time_point updated_at = wait_for_line(kUpdated, updated);
            const Clock::time_point heard_at = wait_for_line(kListening, heard);
            expect_last_line(kListening, game.listening);
            to_active.push_back(ms(*active - asked));
            active_to_updated.push_back(ms(updated_at - *active));
            active_to_heard.push_back(ms(heard_at - *active));
            updated_to_heard_swap.push_back(ms(heard_at - updated_at));
            active_ = game.profile;
            std::this_thread::sleep_for(300ms);
        }
        if (program_->output().find("🛑 Stop signal sent.") != std::string::npos)
            fail("a window rule's switch restarted the listener:\n" + program_->output());

        std::vector<double> updated_to_heard_restart, key_to_updated;
        for (int i = 0; i < runs_; ++i) {
            // The profile dialog's drop-down starts at the active profile: Trader is first.
            const bool to_pilot = active_ == "Trader";
            const std::string out = program_->output();
            const std::size_t updated = count_lines(out, kUpdated);
            const std::size_t heard = count_lines(out, kListening);
            const Clock::time_point applied = choose_in_dialog(to_pilot);
            const Clock::time_point updated_at = wait_for_line(kUpdated, updated);
            const Clock::time_point heard_at = wait_for_line(kListening, heard);
            expect_last_line(kListening, games_[to_pilot ? 1 : 0].listening);
            active_ = to_pilot ? "Pilot" : "Trader";
            key_to_updated.push_back(ms(updated_at - applied));
            updated_to_heard_restart.push_back(ms(heard_at - updated_at));
            std::this_thread::sleep_for(300ms);
        }

        say("== switching profiles while listening (4096 frames per buffer, synthetic model)");
        say("  before: \"Select Profile\", the listener restarted (750 ms, new stream and "
            "recognizer)");
        say("    profile active -> new keywords heard:       " + summary(updated_to_heard_restart));
        say("    (Set Profile pressed -> profile active:      " + summary(key_to_updated) + ")");
        say("  after: a window rule, the recognizer swapped on the open stream");
        say("    window active -> profile active:            " + summary(active_to_updated));
        say("    window active -> new keywords heard:        " + summary(active_to_heard));
        say("    profile active -> new keywords heard:       " + summary(updated_to_heard_swap));
        say("    (windowactivate run -> window active:        " + summary(to_active) + ")");
    }

  private:
    void set_up() {
        fs::create_directories(work_);
        const fs::path model = work_ / "model";
        run_tool({"bash", (kRigScripts / "make_test_model.sh").string(), model.string(), "jump",
                  "fire", "stop listening"});
        display_ = bench::start_own_display(xvfb_);
        const fs::path rig = work_ / "rig";
        run_tool({"bash", (kRigScripts / "xvfb.sh").string(), "start", display_, rig.string()});
        run_tool({"bash", (kRigScripts / "vmic.sh").string(), "start", rig.string()});
        rig_started_ = true;
        bench::use_virtual_microphone(rig);
        say("display " + display_);

        const fs::path app = work_ / "app";
        fs::remove_all(app);
        testing_support::lay_out_resource_folder(app, "bench-model", "brenvale");
        fs::create_directory_symlink(fs::absolute(model), app / "model" / "bench-model");
        testing_support::write_file(app / "config" / "profiles.ini",
                                    "[General]\nstop listening = <stop>\n\n"
                                    "[Trader]\njump = a\n\n[Pilot]\nfire = f\n");
        testing_support::write_file(app / "config" / "settings.json",
                                    "{\"tos_accepted_version\": \"1.0.4\", \"update_postponed\": " +
                                        std::to_string(static_cast<long long>(std::time(nullptr))) +
                                        "}");
        testing_support::write_file(app / "config" / "options.json",
                                    "{\"window_profiles\": ["
                                    "{\"match\": \"tradergame\", \"profile\": \"Trader\"}, "
                                    "{\"match\": \"pilotgame\", \"profile\": \"Pilot\"}]}");

        // The games' windows, before the program starts.
        const fs::path games = work_ / "games";
        fs::create_directories(games);
        for (const char* name : {"tradergame", "pilotgame"}) {
            fs::copy_file(kKeyRecorder, games / name, fs::copy_options::overwrite_existing);
            Game game;
            game.recorder =
                std::make_unique<RunningProgram>(games / name, std::vector<std::string>{"3600"});
            if (!game.recorder->wait_for_output("ready\n", 20s))
                fail(std::string(name) + " did not start: " + game.recorder->errors());
            game.id = testing_support::wait_for_window(game.recorder->pid(), "key recorder", 20s)
                          .value_or("");
            if (game.id.empty())
                fail(std::string("no window of ") + name);
            const bool pilot = std::string(name) == "pilotgame";
            game.profile = pilot ? "Pilot" : "Trader";
            game.listening = pilot ? "'stop listening', 'fire'" : "'stop listening', 'jump'";
            games_.push_back(std::move(game));
        }
        watch_.emplace();

        program_ = std::make_unique<RunningProgram>(app / "brenvale", std::vector<std::string>{});
        const auto window = testing_support::wait_for_window(program_->pid(), "Brenvale", 60s);
        if (!window)
            fail("the main window did not appear: " + program_->output() + program_->errors());
        main_window_ = *window;
        // The Start/Stop button has the keyboard focus when the window opens.
        if (!testing_support::press_key_in_window(main_window_, "space") ||
            !program_->wait_for_output(kListening + "'stop listening', 'jump'\n", 30s))
            fail("the listener did not start: " + program_->output());
        active_ = "Trader";
    }

    // The time at which the program's output got line number `seen` + 1 that begins with
    // `prefix`.
    Clock::time_point wait_for_line(const std::string& prefix, std::size_t seen) {
        const auto until = Clock::now() + 20s;
        while (Clock::now() < until) {
            if (count_lines(program_->output(), prefix) > seen)
                return Clock::now();
            std::this_thread::sleep_for(1ms);
        }
        fail("no new line '" + prefix + "' came:\n" + program_->output());
    }

    void expect_last_line(const std::string& prefix, const std::string& rest) {
        const std::string out = program_->output();
        const auto at = out.rfind("\n" + prefix);
        const std::string line = out.substr(at + 1, out.find('\n', at + 1) - at - 1);
        if (line != prefix + rest)
            fail("expected '" + prefix + rest + "', the program said '" + line + "'");
    }

    // Opens "Select Profile" from the main window's keyboard, moves its drop-down one profile
    // down (to Pilot) or up (to Trader) and presses "Set Profile"; when the last key went out.
    Clock::time_point choose_in_dialog(bool down) {
        // The first time, the Start/Stop button has the focus: two Tabs reach "Select Profile";
        // afterwards the focus comes back to it when the dialog closes.
        if (!dialog_opened_ && !testing_support::press_key_in_window(main_window_, "Tab"))
            fail("cannot type into the main window");
        if (!dialog_opened_)
            run_tool({"xdotool", "key", "Tab"});
        if (!testing_support::press_key_in_window(main_window_, "space"))
            fail("cannot type into the main window");
        const auto dialog =
            testing_support::wait_for_window(program_->pid(), "Select Profile", 10s);
        if (!dialog)
            fail("the Select Profile dialog did not open");
        dialog_opened_ = true;
        if (!testing_support::press_key_in_window(*dialog, down ? "Down" : "Up"))
            fail("cannot type into the dialog");
        run_tool({"xdotool", "key", "Tab"});
        const Clock::time_point pressed = Clock::now();
        run_tool({"xdotool", "key", "space"});
        return pressed;
    }

    fs::path work_;
    int runs_;
    std::unique_ptr<RunningProgram> xvfb_;
    std::string display_;
    bool rig_started_ = false;
    std::vector<Game> games_;
    std::optional<ActiveWindowWatch> watch_;
    std::unique_ptr<RunningProgram> program_;
    std::string main_window_;
    std::string active_;
    bool dialog_opened_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_switch WORK_DIR [RUNS]\n");
        return 2;
    }
    const int runs = argc > 2 ? std::atoi(argv[2]) : 20;
    try {
        Bench bench(fs::absolute(argv[1]), std::max(runs, 2));
        bench.run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_switch: %s\n", e.what());
        return 1;
    }
    return 0;
}
