#pragma once

#include <functional>
#include <string>

namespace app {

// Where a box comes from, which decides whether it may take the keyboard focus.
enum class BoxOrigin {
    // Something the user just did in the program (a click, the start-up): the box takes the focus
    // as the toolkit's boxes do.
    user,
    // An event the user did not just cause in the program (a save of the profiles file, a
    // worker's failure, a device loss): the user may be playing in another program, so the box
    // never takes the keyboard focus from anyone, or the next key meant for the game would press
    // its button. It is closed with the mouse.
    background,
};

// The toolkit's standard modal error box with a title, a text and an OK button. Runs on the
// UI thread; returns when the user has pressed OK. Needs the application object. A non-empty
// `details` shows below the text as the box's informative text: the reason, where it is and how
// to set it right.
void show_error_box(const std::string& title, const std::string& text,
                    const std::string& details = {}, BoxOrigin origin = BoxOrigin::user);

// Replaces the box for tests: the hook gets title and text instead of a box being shown.
// An empty hook restores the real box.
void set_error_box_hook(std::function<void(const std::string&, const std::string&)> hook);
// The same, with the box's informative text as the third argument (empty when the box has
// none). While set, it is called instead of the two-argument hook.
void set_error_box_details_hook(
    std::function<void(const std::string&, const std::string&, const std::string&)> hook);

}  // namespace app
