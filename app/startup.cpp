#include "app/startup.h"

#include <portaudio.h>

#include <QApplication>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/config.h"
#include "core/error_box.h"
#include "core/log.h"
#include "core/post.h"
#include "core/services.h"
#include "core/settings.h"
#include "core/standard_output.h"
#include "core/state.h"
#include "listener/audio_input.h"
#include "listener/listening.h"
#include "listener/listening_loop.h"
#include "listener/speech_model.h"
#include "listener/vosk_api.h"
#include "macro/executor.h"
#include "platform/clock.h"
#include "platform/focused_window.h"
#include "platform/key_guardian.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/process_info.h"
#include "platform/quiet_audio.h"
#include "platform/single_instance.h"
#include "platform/termination.h"
#include "profile_check/in_program.h"
#include "profiles/activation.h"
#include "profiles/hot_reload.h"
#include "profiles/profiles_file.h"
#include "profiles/window_follow.h"
#include "ui/main_window.h"
#include "ui/option_effects.h"

namespace app {

namespace {

// A start-up line for standard output only (the window does not exist yet).
void say(const std::string& line) {
    core::print_to_standard_output(line);
}

// Reads config/model.ini and completes the paths. Returns false after saying what is wrong.
bool complete_model_paths(core::Paths& p) {
    const core::ModelDescriptor d = read_model_descriptor(p);
    switch (d.status) {
        case core::ModelDescriptor::Status::unreadable:
            say("FATAL ERROR: Model descriptor not found at " + p.model_descriptor.string() +
                ". It must hold one line naming the speech model folder, for example: "
                "model = vosk-model-small-en-us-0.15");
            return false;
        case core::ModelDescriptor::Status::no_equals_sign:
            say("FATAL ERROR: Model descriptor " + p.model_descriptor.string() +
                " holds no '='. It must hold one line naming the speech model folder, for "
                "example: model = vosk-model-small-en-us-0.15");
            return false;
        case core::ModelDescriptor::Status::ok:
            break;
    }
    p.MODEL_NAME = d.name;
    p.MODEL_PATH = d.folder;
    return true;
}

// The toolkit's one warning on a system without a per-user runtime folder (a container, a
// session without a login manager) says nothing a user can act on; every other message passes.
QtMessageHandler g_toolkit_messages = nullptr;

void drop_runtime_folder_warning(QtMsgType type, const QMessageLogContext& context,
                                 const QString& message) {
    if (type == QtWarningMsg && message.startsWith("QStandardPaths: XDG_RUNTIME_DIR not set"))
        return;
    g_toolkit_messages(type, context, message);
}

// After the FATAL lines of a speech model that cannot be used, a box says what to do: which
// folder to put the model in and where to get it, or, for a model unpacked one folder too deep
// (model/<name>/<name>/am ...), which folder to move up, or what is wrong with the model there.
void show_model_error_box(const core::Paths& p) {
    const std::string name = p.MODEL_NAME;
    std::error_code ec;
    if (!std::filesystem::exists(p.MODEL_PATH, ec)) {
        core::show_error_box(
            "Model Error", "The speech model '" + name + "' is not installed.",
            "Put the folder " + name + " into " + (p.resource_dir / "model").string() +
                " so that " + p.MODEL_PATH.string() + " exists. Get " + name +
                ".zip from https://alphacephei.com/vosk/models and unzip it there.");
    } else if (std::filesystem::is_directory(p.MODEL_PATH / name, ec)) {
        core::show_error_box(
            "Model Error", "The speech model '" + name + "' is one folder too deep.",
            "Move everything inside " + (p.MODEL_PATH / name).string() + " up one folder, into " +
                p.MODEL_PATH.string() + ", then delete the empty folder.");
    } else {
        listener::show_unusable_model_box(listener::model_problem(), core::BoxOrigin::user);
    }
}

// How long a later start waits for this instance to come forward before it says it runs.
constexpr std::chrono::seconds kComeForwardWait{3};

// A later start called (on the lock's thread): the program's windows come to the front, on the
// UI thread; the caller hears back once they have, or once the wait is over (the UI thread may
// be busy, loading the speech model for instance: the windows come forward when it is free).
void come_forward() {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> came = done->get_future();
    if (core::post_to_ui(0, [done] {
            ui::bring_program_forward();
            done->set_value();
        }))
        came.wait_for(kComeForwardWait);
}

// The key guardian beside the program, which lifts the keys the program holds if it dies; the
// program runs without it when it cannot start (said once).
std::shared_ptr<platform::KeyGuardian> start_key_guardian() {
    const std::string without = "Warning: Keys held when Brenvale crashes may stay down: ";
    try {
        return platform::start_key_guardian(
            platform::executable_dir() / platform::key_guardian_file_name(),
            [without](const std::string& why) { core::print_to_ui(without + why); });
    } catch (const std::exception& e) {
        core::print_to_ui(without + e.what());
        return nullptr;
    }
}

// The one context every command of the program runs in: the system's keyboard and clock, the
// message log, the shared flags, the listener's stop, detached macro threads and the addons
// folder. Paths are set by now.
macro::Context program_macro_context() {
    macro::Context context;
    try {
        context.keyboard = platform::make_system_keyboard(start_key_guardian());
    } catch (const std::exception& e) {
        core::print_to_ui(std::string("Warning: Keyboard output is not available: ") + e.what());
    }
    context.clock = platform::system_clock();
    context.log = core::print_to_ui;
    context.cancel = &core::cancel_command_signal;
    context.paused = &core::listening_is_paused;
    context.stop_listening = listener::stop_listening;
    context.start_thread = macro::start_detached_thread;
    context.addons = {core::paths().ADDONS_PATH, platform::run_process,
                      core::print_addon_output_to_ui};
    return context;
}

// The last lines reach standard output before the process ends, unless the output has taken
// nothing for a second: then nobody reads it, and the ending does not wait for it.
void finish_standard_output() {
    core::flush_standard_output(std::chrono::seconds(1));
}

// Watches the window in front for the rest of the run: the window rules follow each one, and the
// Options dialog's "Take From Window" gets the next one (unless the services given bring their
// own way). Nothing, with the reason in `why_not`, when the system does not tell which window is
// in front.
std::unique_ptr<platform::FocusWatcher> watch_front_windows(
    const profiles::FrontWindowFollower& follower, std::string& why_not) {
    std::unique_ptr<platform::FocusWatcher> watch;
    try {
        watch = platform::watch_focused_window([follower](const platform::FocusedWindow& window) {
            follower.window_to_front(window);
        });
    } catch (const std::exception& e) {
        why_not = e.what();
        return nullptr;
    }
    if (!core::services()->watch_next_front_window) {
        core::change_services([follower](core::Services& s) {
            s.watch_next_front_window =
                [follower](std::function<void(const core::FrontWindow&)> deliver) {
                    follower.deliver_next(std::move(deliver));
                };
        });
    }
    return watch;
}

// Ends the process with `status` once the ending's work is done. The threads the program does
// not wait for (macro threads, a listener worker stuck in the audio stack, the file watcher, the
// audio system's and the toolkit's own) may be anywhere: logging, posting, holding a lock or
// halfway through a change. Nothing may run after them, neither the destructors of this
// function's objects or of static ones nor any library's teardown (platform::end_process_now).
// Standard output and error are flushed first. The first caller ends the process; a second one
// (the watchdog beside a slow audio shutdown) only waits for that.
[[noreturn]] void end_process(int status) {
    static std::atomic<bool> ending{false};
    if (ending.exchange(true)) {
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }
    finish_standard_output();
    std::cout.flush();
    std::fflush(nullptr);
    platform::end_process_now(status);
}

// The whole program up to its ending; returns the status of a start-up that ends before the
// file watcher runs.
int run_until_end(int argc, char** argv, std::optional<core::Services> services) {
    // Set-up. Standard output may be a pipe whose reader has gone: writing there fails quietly.
    platform::keep_running_on_broken_pipe();
    vosk_set_log_level(-1);
    platform::quiet_audio_libraries();
    // The speech model's check (a child process) runs beside the rest of the start-up, from here
    // on; what the descriptor says is looked at again in order below. Nothing changes the
    // environment from here on: the check's thread reads it when it starts the child.
    if (const core::ModelDescriptor early =
            core::read_model_descriptor(core::make_paths(platform::executable_dir()));
        early.status == core::ModelDescriptor::Status::ok) {
        listener::set_model_check_program(platform::executable_dir() / BRENVALE_MODEL_CHECK_FILE);
        listener::start_model_check(early.folder);
    }
    PaError pa_error = Pa_Initialize();
    if (pa_error != paNoError) {
        say(std::string("FATAL ERROR: Could not initialize ") + core::AUDIO_LIBRARY_NAME + ": " +
            Pa_GetErrorText(pa_error));
        return 1;
    }
    core::reset_state();
    core::Paths p = core::make_paths(platform::executable_dir());
    if (!complete_model_paths(p)) {
        Pa_Terminate();
        return 1;
    }
    set_paths(p);

    g_toolkit_messages = qInstallMessageHandler(drop_runtime_folder_warning);
    QApplication qt_app(argc, argv);
    // One instance per resource folder: a second one would fight the first over the microphone
    // and the settings file, so it ends before reading or writing anything. It brings the
    // running one to the front first: that is what the user started it for.
    if (!platform::take_single_instance_lock(p.resource_dir, come_forward)) {
        platform::call_running_instance(p.resource_dir, kComeForwardWait);
        core::show_error_box("Brenvale", "Brenvale is already running.");
        Pa_Terminate();
        return 1;
    }
    core::publish_services(services ? std::move(*services) : core::default_services());
    const macro::Context macro_context = program_macro_context();
    listener::set_macro_context(macro_context);
    // A request from the system to end (log-out, Ctrl+C, kill) closes the windows like the
    // user would, so the settings are saved and every held key comes up.
    platform::on_termination_request([] {
        if (!core::post_to_ui(0, [] { QApplication::closeAllWindows(); }))
            end_process(0);
    });

    // Entry sequence.
    core::load_settings();
    // The options file's warnings wait for the window's log, where the user looks.
    std::vector<std::string> option_warnings = core::load_options();
    const core::Subscription press_time = ui::follow_key_press_time(macro_context.keyboard);
    ui::apply_listening_options();
    std::string no_profiles_reason;
    profiles::ProfilesRead read = profiles::read_profiles(p.PROFILES_FILE_PATH, no_profiles_reason);
    core::ProfileSet profiles = read.profiles;
    if (profiles.empty()) {
        core::show_error_box("Configuration Error",
                             "Could not load any profiles from profiles.ini. Exiting.",
                             no_profiles_reason);
        Pa_Terminate();
        return 1;
    }
    if (!listener::initialize_vosk_model()) {
        show_model_error_box(p);
        Pa_Terminate();
        return 1;
    }
    listener::initialize_default_mic();
    // The profile check tells the file's mistakes in the log: at start once the window shows it,
    // and after every reload.
    profiles::use_parsed_commands(read.commands);
    profiles::on_profiles_read(profile_check::start_profile_check, std::move(read));
    profiles::start_file_watcher_thread();
    // Profiles follow the window in front while the program runs (the watcher is never taken
    // down: the process ends without destructors).
    const profiles::FrontWindowFollower follower;
    std::string unwatched;
    const std::unique_ptr<platform::FocusWatcher> focus_watch =
        watch_front_windows(follower, unwatched);
    const core::Subscription option_effects = ui::apply_option_changes();
    const auto once_shown = [option_warnings = std::move(option_warnings), unwatched] {
        for (const std::string& warning : option_warnings)
            core::print_to_ui(warning);
        if (!unwatched.empty())
            core::print_to_ui("Warning: Profiles cannot follow the window in front: " + unwatched);
        ui::start_listening_if_asked_at_launch();
    };
    if (std::optional<int> ended = ui::setup_gui(profiles, once_shown)) {
        // Start-up ended at the terms (declined, or their text unreadable): nothing of this run
        // is saved. The file watcher runs by now, so this ends like the normal ending.
        Pa_Terminate();
        end_process(*ended);
    }

    // Ending: the main window was closed.
    core::save_settings();
    // The worker lets go of its stream before the audio system goes away, and no key stays down
    // nor any key binding in the system's keymap; macro threads still running press nothing.
    core::is_listening = false;
    const bool worker_ended = listener::wait_for_worker_end(std::chrono::seconds(2));
    macro::close_keyboard(macro_context);
    // A worker still stuck inside the audio stack would make the audio system's shutdown hang
    // too; the process ends without it then, and the system reclaims the device. A sound driver
    // can hang in the shutdown by itself (seen under wine), so it gets three seconds at most:
    // the settings are saved and the keys are up by now.
    if (worker_ended) {
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::seconds(3));
            end_process(0);
        }).detach();
        Pa_Terminate();
    }
    end_process(0);
}

}  // namespace

int run_program(int argc, char** argv, std::optional<core::Services> services) {
    const int status = run_until_end(argc, argv, std::move(services));
    finish_standard_output();
    return status;
}

}  // namespace app
