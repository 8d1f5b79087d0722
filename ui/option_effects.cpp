#include "ui/option_effects.h"

#include <string>

#include "core/log.h"
#include "core/state.h"
#include "listener/listening.h"
#include "listener/listening_loop.h"

namespace ui {

void apply_listening_options() {
    listener::set_ignore_other_speech(core::options()->ignore_other_speech);
}

core::Subscription follow_key_press_time(std::shared_ptr<platform::Keyboard> keyboard) {
    if (!keyboard)
        return {};
    keyboard->set_press_time(core::options()->key_press_time);
    return core::subscribe(core::Setting::key_press_time, [keyboard] {
        keyboard->set_press_time(core::options()->key_press_time);
    });
}

core::Subscription apply_option_changes() {
    return core::subscribe_all([](core::Setting which) {
        if (!core::in_options_file(which))
            return;
        core::print_to_ui(std::string("Option set: ") + core::setting_name(which) + " = " +
                          core::shown_option(*core::options(), which));
        if (which == core::Setting::ignore_other_speech)
            listener::set_ignore_other_speech(core::options()->ignore_other_speech);
        if (which == core::Setting::ignore_other_speech && core::is_listening) {
            core::print_to_ui("Restarting listener to apply the new options...");
            listener::restart_listener();
        }
        // A change made in the Options dialog: the user is there.
        if (which == core::Setting::push_to_talk || which == core::Setting::push_to_talk_key ||
            which == core::Setting::push_to_talk_release_delay)
            listener::follow_push_to_talk(core::BoxOrigin::user);
    });
}

void start_listening_if_asked_at_launch() {
    if (!core::options()->start_listening_at_launch || core::is_listening)
        return;
    core::print_to_ui("Starting to listen at launch (\"start_listening_at_launch\" is on).");
    // The user may be in another program by now.
    listener::toggle_listening(core::BoxOrigin::background);
}

}  // namespace ui
