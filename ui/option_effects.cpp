#include "ui/option_effects.h"

#include <string>

#include "core/log.h"
#include "core/state.h"
#include "listener/listening.h"
#include "listener/listening_loop.h"

namespace ui {

void apply_listening_options() {
    listener::set_ignore_other_speech(app::options()->ignore_other_speech);
}

app::Subscription follow_key_press_time(std::shared_ptr<platform::Keyboard> keyboard) {
    if (!keyboard)
        return {};
    keyboard->set_press_time(app::options()->key_press_time);
    return app::subscribe(app::Setting::key_press_time,
                          [keyboard] { keyboard->set_press_time(app::options()->key_press_time); });
}

app::Subscription apply_option_changes() {
    return app::subscribe_all([](app::Setting which) {
        if (!app::in_options_file(which))
            return;
        app::print_to_ui(std::string("Option set: ") + app::setting_name(which) + " = " +
                         app::shown_option(*app::options(), which));
        if (which == app::Setting::ignore_other_speech)
            listener::set_ignore_other_speech(app::options()->ignore_other_speech);
        if (which == app::Setting::ignore_other_speech && app::is_listening) {
            app::print_to_ui("Restarting listener to apply the new options...");
            listener::restart_listener();
        }
        // A change made in the Options dialog: the user is there.
        if (which == app::Setting::push_to_talk || which == app::Setting::push_to_talk_key ||
            which == app::Setting::push_to_talk_release_delay)
            listener::follow_push_to_talk(app::BoxOrigin::user);
    });
}

void start_listening_if_asked_at_launch() {
    if (!app::options()->start_listening_at_launch || app::is_listening)
        return;
    app::print_to_ui("Starting to listen at launch (\"start_listening_at_launch\" is on).");
    // The user may be in another program by now.
    listener::toggle_listening(app::BoxOrigin::background);
}

}  // namespace ui
