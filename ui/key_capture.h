#pragma once

// Turning a key press or a mouse button of the toolkit into a key name of the command language,
// and the control that sets the push-to-talk key by pressing it.

#include <QPushButton>
#include <Qt>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class QKeyEvent;
class QMouseEvent;

namespace ui {

// The key name for a key press: by the windowing system's own codes where it gives them
// (platform::key_from_native: left and right modifiers told apart), else by the toolkit's key
// and its keypad flag. nullopt for a key the command language does not name.
std::optional<std::string> key_name_for(int qt_key, Qt::KeyboardModifiers modifiers,
                                        std::uint32_t native_virtual_key,
                                        std::uint32_t native_scan_code);
std::optional<std::string> key_name_for(const QKeyEvent& event);

// "mouseleft", "mouseright", "mousemiddle", "mouse4" (back), "mouse5" (forward); nullopt for
// any other button.
std::optional<std::string> mouse_button_name(Qt::MouseButton button);

// A button that shows a key name ("None" for none). Clicked, it waits for the next key press or
// mouse button pressed over it and takes its name; Escape, or the focus going elsewhere, ends
// the wait and keeps the key it had. A key without a name keeps it waiting and says so.
class KeyCaptureButton : public QPushButton {
  public:
    explicit KeyCaptureButton(QWidget* parent = nullptr);

    void set_key(const std::string& name);
    const std::string& key() const { return key_; }
    bool capturing() const { return capturing_; }
    // Runs with the new name each time a press sets a key.
    void on_key_chosen(std::function<void(const std::string&)> chosen);

  protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    void start_capture();
    void end_capture();
    void take(const std::string& name);
    void show_key();

    std::string key_;
    bool capturing_ = false;
    bool swallow_release_ = false;
    std::function<void(const std::string&)> chosen_;
};

}  // namespace ui
