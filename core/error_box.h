#pragma once

#include <functional>
#include <string>

class QWidget;

namespace core {

// Where a box comes from, which decides whether it may take the keyboard focus and whether it
// waits for the user.
enum class BoxOrigin {
    // Something the user just did in the program (a click, the start-up): the box takes the focus
    // as the toolkit's boxes do, and the program waits until the user has pressed OK.
    user,
    // An event the user did not just cause in the program (a save of the profiles file, a
    // worker's failure, a device loss): the user may be playing in another program, so the box
    // never takes the keyboard focus from anyone, or the next key meant for the game would press
    // its button. It is closed with the mouse. Nothing waits for it and it blocks no window: the
    // main window keeps working while it is open. At most one per title is open: a later box of
    // the same title replaces the text of the open one, and close_error_box closes it once its
    // trouble is over.
    background,
};

// The toolkit's standard error box with a title, a text and an OK button. Runs on the UI thread;
// needs the application object. A non-empty `details` shows below the text as the box's
// informative text: the reason, where it is and how to set it right. A box of the user's origin
// is modal and returns when the user has pressed OK; a background box is shown (or its open
// namesake updated) and returns at once (see BoxOrigin).
void show_error_box(const std::string& title, const std::string& text,
                    const std::string& details = {}, BoxOrigin origin = BoxOrigin::user);

// Closes the open background box titled `title`, if there is one: what it reported is over (a
// later reload worked). UI thread.
void close_error_box(const std::string& title);

// The window background boxes belong to (the main window): they stand above it and go with it.
// Null until it exists, and again once it is gone. UI thread.
void set_error_box_owner(QWidget* owner);

// Replaces the box for tests: the hook gets title and text instead of a box being shown.
// An empty hook restores the real box.
void set_error_box_hook(std::function<void(const std::string&, const std::string&)> hook);
// The same, with the box's informative text as the third argument (empty when the box has
// none). While set, it is called instead of the two-argument hook.
void set_error_box_details_hook(
    std::function<void(const std::string&, const std::string&, const std::string&)> hook);

}  // namespace core
