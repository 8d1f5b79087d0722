/*
 * Turns Qt key and mouse events into key names, and runs a button that captures one such name. The
 * button has two states, kept in capturing_: a click enters the wait, and a named press, Escape or
 * loss of focus leaves it. During the wait event() pulls key presses ahead of Qt's own handling
 * and passes them to keyPressEvent, while mouse presses arrive in mousePressEvent. Both hand a
 * found name to take(), which stores it, ends the wait and then runs the callback.
 */
#include "ui/key_capture.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <utility>

#include "platform/key_names.h"
#include "platform/native_key.h"

namespace ui {

namespace {

// One row of the lookup tables. Several keys may share a name: Tab and Backtab both give "tab", so
// Shift+Tab is captured as the same key.
struct QtKeyName {
    int key;
    const char* name;
};

// The toolkit's keys by the names of the command language, off the keypad.
constexpr QtKeyName kMainKeys[] = {
    {Qt::Key_F1, "f1"},
    {Qt::Key_F2, "f2"},
    {Qt::Key_F3, "f3"},
    {Qt::Key_F4, "f4"},
    {Qt::Key_F5, "f5"},
    {Qt::Key_F6, "f6"},
    {Qt::Key_F7, "f7"},
    {Qt::Key_F8, "f8"},
    {Qt::Key_F9, "f9"},
    {Qt::Key_F10, "f10"},
    {Qt::Key_F11, "f11"},
    {Qt::Key_F12, "f12"},
    {Qt::Key_F13, "f13"},
    {Qt::Key_F14, "f14"},
    {Qt::Key_F15, "f15"},
    {Qt::Key_F16, "f16"},
    {Qt::Key_F17, "f17"},
    {Qt::Key_F18, "f18"},
    {Qt::Key_F19, "f19"},
    {Qt::Key_F20, "f20"},
    {Qt::Key_F21, "f21"},
    {Qt::Key_F22, "f22"},
    {Qt::Key_F23, "f23"},
    {Qt::Key_F24, "f24"},
    {Qt::Key_Up, "up"},
    {Qt::Key_Down, "down"},
    {Qt::Key_Left, "left"},
    {Qt::Key_Right, "right"},
    {Qt::Key_Control, "ctrl"},
    {Qt::Key_Shift, "shift"},
    {Qt::Key_Alt, "alt"},
    {Qt::Key_AltGr, "altright"},
    {Qt::Key_Meta, "win"},
    {Qt::Key_Super_L, "win"},
    {Qt::Key_Super_R, "winright"},
    {Qt::Key_Menu, "menu"},
    {Qt::Key_Return, "enter"},
    {Qt::Key_Enter, "numenter"},
    {Qt::Key_Escape, "esc"},
    {Qt::Key_Space, "space"},
    {Qt::Key_Tab, "tab"},
    {Qt::Key_Backtab, "tab"},
    {Qt::Key_Backspace, "backspace"},
    {Qt::Key_Delete, "delete"},
    {Qt::Key_Insert, "insert"},
    {Qt::Key_Home, "home"},
    {Qt::Key_End, "end"},
    {Qt::Key_PageUp, "pageup"},
    {Qt::Key_PageDown, "pagedown"},
    {Qt::Key_CapsLock, "capslock"},
    {Qt::Key_NumLock, "numlock"},
    {Qt::Key_ScrollLock, "scrolllock"},
    {Qt::Key_Print, "printscreen"},
    {Qt::Key_Pause, "pause"},
    {Qt::Key_Minus, "minus"},
    {Qt::Key_Equal, "equal"},
    {Qt::Key_BracketLeft, "bracketleft"},
    {Qt::Key_BracketRight, "bracketright"},
    {Qt::Key_Backslash, "backslash"},
    {Qt::Key_Semicolon, "semicolon"},
    {Qt::Key_Apostrophe, "apostrophe"},
    {Qt::Key_QuoteLeft, "grave"},
    {Qt::Key_Comma, "comma"},
    {Qt::Key_Period, "period"},
    {Qt::Key_Slash, "slash"},
    {Qt::Key_VolumeMute, "volumemute"},
    {Qt::Key_VolumeDown, "volumedown"},
    {Qt::Key_VolumeUp, "volumeup"},
    {Qt::Key_MediaNext, "nexttrack"},
    {Qt::Key_MediaPrevious, "prevtrack"},
    {Qt::Key_MediaStop, "stop"},
    {Qt::Key_MediaPlay, "playpause"},
    {Qt::Key_MediaTogglePlayPause, "playpause"},
    {Qt::Key_Back, "browserback"},
    {Qt::Key_Forward, "browserforward"},
    {Qt::Key_Refresh, "browserrefresh"},
    {Qt::Key_Stop, "browserstop"},
    {Qt::Key_Search, "browsersearch"},
    {Qt::Key_Favorites, "browserfavorites"},
    {Qt::Key_HomePage, "browserhome"},
    {Qt::Key_LaunchMail, "launchmail"},
};

// The keypad's keys, with Num Lock on (digits) and off (what is printed beside them).
constexpr QtKeyName kKeypadKeys[] = {
    {Qt::Key_0, "num0"},         {Qt::Key_1, "num1"},         {Qt::Key_2, "num2"},
    {Qt::Key_3, "num3"},         {Qt::Key_4, "num4"},         {Qt::Key_5, "num5"},
    {Qt::Key_6, "num6"},         {Qt::Key_7, "num7"},         {Qt::Key_8, "num8"},
    {Qt::Key_9, "num9"},         {Qt::Key_Insert, "num0"},    {Qt::Key_End, "num1"},
    {Qt::Key_Down, "num2"},      {Qt::Key_PageDown, "num3"},  {Qt::Key_Left, "num4"},
    {Qt::Key_Clear, "num5"},     {Qt::Key_Right, "num6"},     {Qt::Key_Home, "num7"},
    {Qt::Key_Up, "num8"},        {Qt::Key_PageUp, "num9"},    {Qt::Key_Asterisk, "multiply"},
    {Qt::Key_Plus, "add"},       {Qt::Key_Minus, "subtract"}, {Qt::Key_Period, "decimal"},
    {Qt::Key_Delete, "decimal"}, {Qt::Key_Comma, "decimal"},  {Qt::Key_Slash, "divide"},
    {Qt::Key_Enter, "numenter"},
};

// Linear search over [begin, end) in which the first matching row wins.
std::optional<std::string> from_table(const QtKeyName* begin, const QtKeyName* end, int key) {
    for (const QtKeyName* it = begin; it != end; ++it) {
        if (it->key == key)
            return std::string(it->name);
    }
    return std::nullopt;
}

}  // namespace

// Tries the sources from most to least specific. Key_Home gives "num7" with the keypad flag and
// "home" without it; Key_7 gives "num7" or "7" in the same way.
std::optional<std::string> key_name_for(int qt_key, Qt::KeyboardModifiers modifiers,
                                        std::uint32_t native_virtual_key,
                                        std::uint32_t native_scan_code) {
    // A native match is already a platform key definition, so it returns without the find_key
    // check at the end.
    if (const platform::KeyDef* key =
            platform::key_from_native(native_virtual_key, native_scan_code))
        return std::string(key->name);
    std::optional<std::string> name;
    // Must come before the digit range and the main table, which would otherwise name keypad keys
    // like their main-block twins. A flagged key missing from the keypad table still falls through
    // to them.
    if (modifiers.testFlag(Qt::KeypadModifier))
        name = from_table(std::begin(kKeypadKeys), std::end(kKeypadKeys), qt_key);
    // Qt's letter codes run without gaps from Key_A to Key_Z, so the offset carries over: Key_C is
    // 2 past Key_A and gives "c". Digits work the same way below.
    if (!name && qt_key >= Qt::Key_A && qt_key <= Qt::Key_Z)
        name = std::string(1, static_cast<char>('a' + (qt_key - Qt::Key_A)));
    if (!name && qt_key >= Qt::Key_0 && qt_key <= Qt::Key_9)
        name = std::string(1, static_cast<char>('0' + (qt_key - Qt::Key_0)));
    if (!name)
        name = from_table(std::begin(kMainKeys), std::end(kMainKeys), qt_key);
    // The tables only translate; the platform's key list decides. A name it does not hold is
    // dropped, so callers get only names that find_key can look up.
    if (!name || platform::find_key(*name) == nullptr)
        return std::nullopt;
    return name;
}

std::optional<std::string> key_name_for(const QKeyEvent& event) {
    return key_name_for(event.key(), event.modifiers(), event.nativeVirtualKey(),
                        event.nativeScanCode());
}

// Back and Forward are Qt's other names for the first and second extra button, XButton1 and
// XButton2.
std::optional<std::string> mouse_button_name(Qt::MouseButton button) {
    switch (button) {
        case Qt::LeftButton:
            return "mouseleft";
        case Qt::RightButton:
            return "mouseright";
        case Qt::MiddleButton:
            return "mousemiddle";
        case Qt::BackButton:
            return "mouse4";
        case Qt::ForwardButton:
            return "mouse5";
        default:
            return std::nullopt;
    }
}

// Key events go to the focused widget, so the button must accept focus, by Tab as well as by
// click. Space on the focused button also emits clicked and so starts a wait.
KeyCaptureButton::KeyCaptureButton(QWidget* parent) : QPushButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QPushButton::clicked, this, [this] { start_capture(); });
    show_key();
}

// During a wait the prompt stays on the button and the new name appears once the wait ends; Escape
// then keeps this name, not the earlier one. The callback does not run.
void KeyCaptureButton::set_key(const std::string& name) {
    key_ = name;
    if (!capturing_)
        show_key();
}

// Holds one callback: a second call replaces the first, and an empty function turns the notice
// off.
void KeyCaptureButton::on_key_chosen(std::function<void(const std::string&)> chosen) {
    chosen_ = std::move(chosen);
}

void KeyCaptureButton::show_key() {
    setText(key_.empty() ? QString("None") : QString::fromStdString(key_));
}

void KeyCaptureButton::start_capture() {
    capturing_ = true;
    setText("Press a key or mouse button... (Esc cancels)");
    setFocus(Qt::OtherFocusReason);
}

// The shared exit for a taken key, Escape and lost focus. It shows whatever key_ holds, so a new
// name must be stored before the call.
void KeyCaptureButton::end_capture() {
    capturing_ = false;
    show_key();
}

// The callback runs last, when key_ is set and the wait is over, so it can read key() or call
// set_key and meet a settled button.
void KeyCaptureButton::take(const std::string& name) {
    key_ = name;
    end_capture();
    if (chosen_)
        chosen_(name);
}

bool KeyCaptureButton::event(QEvent* event) {
    // While waiting, every key is for the capture: Tab too, and keys the window would take as
    // shortcuts.
    if (capturing_ &&
        (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
        auto* key_event = static_cast<QKeyEvent*>(event);
        if (event->type() == QEvent::ShortcutOverride) {
            // Accepting the override makes Qt deliver the key as an ordinary KeyPress instead of
            // firing a shortcut. The name is taken from that later press, not here, so one press
            // counts once.
            key_event->accept();
            return true;
        }
        // Called directly because the base event() would use Tab to move the focus, and
        // focusOutEvent would then end the wait.
        keyPressEvent(key_event);
        return true;
    }
    return QPushButton::event(event);
}

void KeyCaptureButton::keyPressEvent(QKeyEvent* event) {
    if (!capturing_) {
        QPushButton::keyPressEvent(event);
        return;
    }
    event->accept();
    // Repeats of a held key are swallowed, so a key already down when the wait began is not taken
    // until it is pressed afresh.
    if (event->isAutoRepeat())
        return;
    // Tested before the name lookup: "esc" is in the table, but here the key cancels and so cannot
    // be chosen.
    if (event->key() == Qt::Key_Escape) {
        end_capture();
        return;
    }
    // Without a name capturing_ stays true, so the next press gets its own try.
    if (std::optional<std::string> name = key_name_for(*event)) {
        take(*name);
        return;
    }
    setText("That key has no name here; press another (Esc cancels)");
}

// Presses during a wait never reach QPushButton, so they do not push the button down. One without
// a name is absorbed and the wait goes on with the prompt unchanged.
void KeyCaptureButton::mousePressEvent(QMouseEvent* event) {
    if (!capturing_) {
        QPushButton::mousePressEvent(event);
        return;
    }
    event->accept();
    if (std::optional<std::string> name = mouse_button_name(event->button())) {
        // The button's own click must not start the next wait when it comes up.
        swallow_release_ = true;
        take(*name);
    }
}

// The flag covers a single release, the one that belongs to the captured press; later clicks go
// the normal way.
void KeyCaptureButton::mouseReleaseEvent(QMouseEvent* event) {
    if (swallow_release_) {
        swallow_release_ = false;
        event->accept();
        return;
    }
    QPushButton::mouseReleaseEvent(event);
}

// Switching to another window counts as losing the focus too. The wait ends without running the
// callback, and the base class still gets the event for its own focus handling.
void KeyCaptureButton::focusOutEvent(QFocusEvent* event) {
    if (capturing_)
        end_capture();
    QPushButton::focusOutEvent(event);
}

}  // namespace ui
