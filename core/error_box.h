#pragma once

#include <functional>
#include <string>

namespace app {

// The toolkit's standard modal error box with a title, a text and an OK button. Runs on the
// UI thread; returns when the user has pressed OK. Needs the application object. Raised while
// the main window exists and another program has the focus, the box appears without taking the
// keyboard focus (and is closed with the mouse). A non-empty `details` shows below the text as
// the box's informative text: the reason, where it is and how to set it right.
void show_error_box(const std::string& title, const std::string& text,
                    const std::string& details = {});

// Replaces the box for tests: the hook gets title and text instead of a box being shown.
// An empty hook restores the real box.
void set_error_box_hook(std::function<void(const std::string&, const std::string&)> hook);
// The same, with the box's informative text as the third argument (empty when the box has
// none). While set, it is called instead of the two-argument hook.
void set_error_box_details_hook(
    std::function<void(const std::string&, const std::string&, const std::string&)> hook);

}  // namespace app
