// Keys and buttons of the whole desktop through XInput 2 raw events: the server sends them to
// every client that selects them on the root window, beside the normal events to the focused
// window, so nothing is taken from anyone (unlike a grab).

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/input_observer.h"
#include "platform/input_state.h"
#include "platform/key_names.h"
#include "x_event_thread.h"

namespace platform {

namespace {

// Button numbers and key codes share the held-input table apart.
constexpr std::uint32_t kButtonCodes = 0x10000;

// Every key of the table by its X keysym.
std::map<KeySym, std::string_view> keys_by_keysym() {
    std::map<KeySym, std::string_view> keys;
    for (const KeyDef& key : key_table()) {
        const KeySym ks = XStringToKeysym(std::string(key.x_keysym).c_str());
        if (ks != NoSymbol)
            keys.emplace(ks, key.name);
    }
    return keys;
}

class XInputObserver final : public InputObserver {
  public:
    XInputObserver(std::function<void(const ObservedInput&)> on_input, const InputFilter& filter)
        : on_input_(std::move(on_input)), filter_(filter), keys_(keys_by_keysym()) {
        Display* display = x_.display();
        int event_base = 0;
        int error_base = 0;
        if (!XQueryExtension(display, "XInputExtension", &opcode_, &event_base, &error_base))
            throw std::runtime_error("the X server has no XInput extension");
        // 2.2: raw events come during grabs too (from 2.1 on). The server answers with the
        // version it speaks, at most the one asked for.
        int major = 2;
        int minor = 2;
        if (XIQueryVersion(display, &major, &minor) != Success || major < 2)
            throw std::runtime_error("the X server's XInput extension is older than 2.0");
        find_xtest_devices();

        unsigned char mask_bits[XIMaskLen(XI_LASTEVENT)] = {};
        if (filter_.wants_keys()) {
            XISetMask(mask_bits, XI_RawKeyPress);
            XISetMask(mask_bits, XI_RawKeyRelease);
        }
        if (filter_.wants_buttons()) {
            XISetMask(mask_bits, XI_RawButtonPress);
            XISetMask(mask_bits, XI_RawButtonRelease);
        }
        XIEventMask mask{};
        mask.deviceid = XIAllMasterDevices;
        mask.mask_len = sizeof mask_bits;
        mask.mask = mask_bits;
        XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
        XSync(display, False);
        if (std::optional<std::string> error = x_.errors().take_error())
            throw std::runtime_error("the X server refused raw input events: " + *error);
        x_.start("input observer", [this](XEvent& event) { on_event(event); });
    }

    ~XInputObserver() override { x_.stop(); }

    XInputObserver(const XInputObserver&) = delete;
    XInputObserver& operator=(const XInputObserver&) = delete;

  private:
    // The devices through which XTEST input comes ("Virtual core XTEST keyboard" and
    // "... pointer", one pair per master).
    void find_xtest_devices() {
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(x_.display(), XIAllDevices, &count);
        for (int i = 0; i < count; ++i) {
            const bool slave =
                devices[i].use == XISlaveKeyboard || devices[i].use == XISlavePointer;
            if (slave && devices[i].name != nullptr && std::strstr(devices[i].name, "XTEST"))
                xtest_devices_.insert(devices[i].deviceid);
        }
        if (devices != nullptr)
            XIFreeDeviceInfo(devices);
    }

    void on_event(XEvent& event) {
        Display* display = x_.display();
        if (event.type == MappingNotify) {
            // Keeps the core keymap copy current; XKB's own copy refreshes itself.
            XRefreshKeyboardMapping(&event.xmapping);
            return;
        }
        if (event.xcookie.type != GenericEvent || event.xcookie.extension != opcode_)
            return;
        if (!XGetEventData(display, &event.xcookie))
            return;
        // What is needed, taken before the event's data is let go (a handler may throw).
        const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
        const int type = raw->evtype;
        const bool synthetic = xtest_devices_.contains(raw->sourceid);
        const auto detail = static_cast<std::uint32_t>(raw->detail);
        XFreeEventData(display, &event.xcookie);
        switch (type) {
            case XI_RawKeyPress:
                if (!held_.is_down(detail)) {
                    if (std::optional<std::string_view> name = key_name(detail))
                        report_press(detail, *name, synthetic);
                }
                break;
            case XI_RawKeyRelease:
                report_release(detail, held_.is_down(detail) ? std::nullopt : key_name(detail),
                               synthetic);
                break;
            case XI_RawButtonPress:
                if (std::optional<std::string_view> name = button_name(detail))
                    report_press(kButtonCodes + detail, *name, synthetic);
                break;
            case XI_RawButtonRelease:
                report_release(kButtonCodes + detail, button_name(detail), synthetic);
                break;
            default:
                break;
        }
    }

    // The wanted name of a key code as the keymap has it now.
    std::optional<std::string_view> key_name(std::uint32_t code) {
        if (code > 255)
            return std::nullopt;
        const KeySym ks = XkbKeycodeToKeysym(x_.display(), static_cast<KeyCode>(code), 0, 0);
        auto key = keys_.find(ks);
        if (key == keys_.end() || !filter_.wants(key->second))
            return std::nullopt;
        return key->second;
    }

    std::optional<std::string_view> button_name(std::uint32_t button) const {
        const KeyDef* def = button > 255 ? nullptr : find_x_button(static_cast<int>(button));
        if (def == nullptr || !filter_.wants(def->name))
            return std::nullopt;
        return def->name;
    }

    void report_press(std::uint32_t code, std::string_view name, bool synthetic) {
        if (held_.press(code, name))
            on_input_(ObservedInput{name, true, synthetic});
    }

    void report_release(std::uint32_t code, std::optional<std::string_view> name_now,
                        bool synthetic) {
        if (std::optional<std::string_view> name = held_.release(code, name_now))
            on_input_(ObservedInput{*name, false, synthetic});
    }

    const std::function<void(const ObservedInput&)> on_input_;
    const InputFilter filter_;
    const std::map<KeySym, std::string_view> keys_;
    XEventThread x_;
    int opcode_ = 0;
    std::set<int> xtest_devices_;
    HeldInputs held_;  // the watcher's thread only
};

}  // namespace

std::unique_ptr<InputObserver> observe_input(std::function<void(const ObservedInput&)> on_input,
                                             const std::vector<std::string>& only) {
    const InputFilter filter(only);  // an unknown name throws before anything is opened
    try {
        return std::make_unique<XInputObserver>(std::move(on_input), filter);
    } catch (const std::exception& error) {
        throw InputObserveError(std::string("cannot observe keys and buttons: ") + error.what());
    }
}

}  // namespace platform
