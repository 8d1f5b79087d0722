// Synthetic key events through the X Test extension, on one X connection that only the thread
// holding the event lock uses. Each event is synced: the server has stamped it before the event
// gap starts, so two events never share an X timestamp.
//
// A named key is sent by the key code that carries its keysym. A typed character is sent by the
// key code that carries it, with Shift when it sits on the shifted level (without, when a macro
// already holds Shift). Typing assumes Caps Lock is off.
//
// Mouse buttons and the wheel go as XTest button events (1 left, 2 middle, 3 right, 4 and 5 the
// wheel up and down, 8 back, 9 forward).
//
// A key or character missing from the keymap (F13-F24 on many keymaps, é, €, emoji) is bound to
// a spare key code, one without symbols. Bindings stay while the backend lives, so a second use
// needs no mapping change; when every spare code is bound, the one used longest ago (and not down)
// is bound anew. They are undone when the backend closes (or, after a crash, by the guardian).
// The characters of a text that are missing are bound together before it is typed.
//
// The guardian hears of every key code ("key:CODE") and button ("button:NUMBER") before it goes
// down and after it has come up, and of every bound key code ("keymap:CODE") before it is bound
// and after the binding is undone.
//
// Each client fetches a changed mapping by itself, some time after the change, and Xlib forgets a
// change that is announced while it is still fetching an earlier one. So every new binding is
// announced twice, a settling time apart, and its key waits another settling time: the second
// announcement arrives after any fetch that was under way at the first.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/key_guardian.h"
#include "platform/keyboard_base.h"
#include "x_error_trap.h"

namespace platform {

namespace {

constexpr std::chrono::milliseconds kMappingSettle{20};
// Before the bindings are undone when the keyboard goes.
constexpr std::chrono::milliseconds kFinalSettle{100};

// A copy of the core keyboard mapping.
class Keymap {
  public:
    explicit Keymap(Display* display) {
        XDisplayKeycodes(display, &min_, &max_);
        KeySym* syms =
            XGetKeyboardMapping(display, static_cast<KeyCode>(min_), max_ - min_ + 1, &per_code_);
        if (syms != nullptr) {
            syms_.assign(syms, syms + static_cast<std::size_t>(per_code_ * (max_ - min_ + 1)));
            XFree(syms);
        } else {
            per_code_ = 0;
        }
    }

    int min_code() const { return min_; }
    int max_code() const { return max_; }

    KeySym sym(int code, int index) const {
        if (code < min_ || code > max_ || index >= per_code_)
            return NoSymbol;
        return syms_[static_cast<std::size_t>((code - min_) * per_code_ + index)];
    }

    bool empty_code(int code) const {
        for (int i = 0; i < per_code_; ++i) {
            if (sym(code, i) != NoSymbol)
                return false;
        }
        return true;
    }

    // The key code carrying `ks` at any index, the lowest index first; 0 when none does.
    KeyCode find_any(KeySym ks) const {
        for (int index = 0; index < per_code_; ++index) {
            for (int code = min_; code <= max_; ++code) {
                if (sym(code, index) == ks)
                    return static_cast<KeyCode>(code);
            }
        }
        return 0;
    }

    // The unshifted and shifted symbol of a key code, as the core protocol reads the first group:
    // a lone letter stands for its lower and upper case, any other lone symbol for both levels.
    std::pair<KeySym, KeySym> levels(int code) const {
        KeySym first = sym(code, 0);
        KeySym second = sym(code, 1);
        if (second == NoSymbol) {
            KeySym lower = NoSymbol;
            KeySym upper = NoSymbol;
            XConvertCase(first, &lower, &upper);
            if (lower != upper)
                return {lower, upper};
            return {first, first};
        }
        return {first, second};
    }

  private:
    int min_ = 0;
    int max_ = 0;
    int per_code_ = 0;
    std::vector<KeySym> syms_;
};

KeySym keysym_for_char(char32_t ch) {
    if (ch == U'\n')
        return XK_Return;
    if (ch == U'\t')
        return XK_Tab;
    if ((ch >= 0x20 && ch <= 0x7E) || (ch >= 0xA0 && ch <= 0xFF))
        return ch;
    return 0x01000000 | static_cast<KeySym>(ch);
}

std::string key_token(KeyCode code) {
    return "key:" + std::to_string(code);
}

std::string keymap_token(KeyCode code) {
    return "keymap:" + std::to_string(code);
}

class XTestKeyboard final : public KeyboardBase {
  public:
    explicit XTestKeyboard(std::shared_ptr<KeyGuardian> guardian);
    ~XTestKeyboard() override;
    XTestKeyboard(const XTestKeyboard&) = delete;
    XTestKeyboard& operator=(const XTestKeyboard&) = delete;

  protected:
    void send_key(const KeyDef& key, const std::string& name, bool down) override;
    void prepare_text(const std::u32string& chars) override;
    void type_char(char32_t ch, Clock::duration hold) override;
    void undo_system_changes_locked() override;

  private:
    struct Binding {
        KeyCode code;
        KeySym sym;
        std::uint64_t last_use;
    };
    // Where a character is typed: a key code, and whether Shift goes with it.
    struct Place {
        KeyCode code;
        bool shift;
    };

    Keymap keymap_locked();
    std::optional<Place> place_locked(const Keymap& keymap, KeySym ks) const;
    // Binds `ks` to a spare key code (a free one, else the one used longest ago that is neither
    // down nor in `keep`); throws when there is none.
    KeyCode claim_spare_locked(KeySym ks, const std::string& what, const std::set<KeyCode>& keep);
    // Announces the new bindings a second time and waits until clients have them.
    void settle_locked(const std::vector<Binding>& fresh);
    void set_mapping_locked(KeyCode code, KeySym ks);
    void note_use_locked(KeyCode code);
    // One event, paced, with the event lock held.
    void fake_locked(KeyCode code, bool down);
    // Waits until the server has answered every request sent so far; a request it refused
    // becomes a KeyboardError about `what`.
    void sync_locked(const std::string& what);

    Display* display_ = nullptr;
    std::optional<XErrorTrap> errors_;
    std::vector<KeyCode> spare_codes_;
    std::vector<Binding> bindings_;
    std::uint64_t uses_ = 0;
    std::map<const KeyDef*, KeyCode> down_codes_;
};

XTestKeyboard::XTestKeyboard(std::shared_ptr<KeyGuardian> guardian)
    : KeyboardBase({}, system_clock(), std::move(guardian)) {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) {
        const char* name = XDisplayName(nullptr);
        throw KeyboardError(std::string("cannot open the X display '") +
                            (name != nullptr ? name : "") + "'");
    }
    errors_.emplace(display_);
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) {
        errors_.reset();
        XCloseDisplay(display_);
        throw KeyboardError("the X server has no XTEST extension");
    }
    // Key events still go through while another client grabs the server.
    XTestGrabControl(display_, True);
    const Keymap keymap(display_);
    for (int code = keymap.max_code(); code >= keymap.min_code(); --code) {
        if (keymap.empty_code(code))
            spare_codes_.push_back(static_cast<KeyCode>(code));
    }
}

XTestKeyboard::~XTestKeyboard() {
    try {
        close();
    } catch (const KeyboardError&) {
        // Nothing more can be done for a key that refuses to come up.
    }
    errors_.reset();
    XCloseDisplay(display_);
}

void XTestKeyboard::undo_system_changes_locked() {
    if (bindings_.empty())
        return;
    // Clients must have read the last events of the bound codes with their bindings.
    std::this_thread::sleep_for(kFinalSettle);
    std::vector<Binding> kept;
    for (const Binding& binding : bindings_) {
        try {
            set_mapping_locked(binding.code, NoSymbol);
            guard_locked(keymap_token(binding.code), false);
        } catch (const KeyboardError&) {
            kept.push_back(binding);  // the server refused; the guardian still knows of it
        }
    }
    bindings_ = std::move(kept);
}

Keymap XTestKeyboard::keymap_locked() {
    // Mapping notifications arrive here too; nothing needs them, but they must not pile up.
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
    }
    return Keymap(display_);
}

void XTestKeyboard::sync_locked(const std::string& what) {
    XSync(display_, False);
    if (std::optional<std::string> error = errors_->take_error())
        throw KeyboardError("the X server refused " + what + ": " + *error);
}

void XTestKeyboard::set_mapping_locked(KeyCode code, KeySym ks) {
    KeySym syms[2] = {ks, ks};
    XChangeKeyboardMapping(display_, code, ks == NoSymbol ? 1 : 2, syms, 1);
    sync_locked("the mapping of key code " + std::to_string(code));
}

void XTestKeyboard::note_use_locked(KeyCode code) {
    for (Binding& binding : bindings_) {
        if (binding.code == code)
            binding.last_use = ++uses_;
    }
}

void XTestKeyboard::fake_locked(KeyCode code, bool down) {
    wait_event_gap();
    if (down)
        guard_locked(key_token(code), true);
    XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime);
    try {
        sync_locked("key code " + std::to_string(code));
    } catch (...) {
        mark_event();
        throw;
    }
    mark_event();
    if (!down)
        guard_locked(key_token(code), false);
}

KeyCode XTestKeyboard::claim_spare_locked(KeySym ks, const std::string& what,
                                          const std::set<KeyCode>& keep) {
    std::optional<KeyCode> code;
    for (KeyCode spare : spare_codes_) {
        bool used = false;
        for (const Binding& binding : bindings_)
            used = used || binding.code == spare;
        if (!used) {
            code = spare;
            break;
        }
    }
    if (!code) {
        auto oldest = bindings_.end();
        for (auto it = bindings_.begin(); it != bindings_.end(); ++it) {
            bool busy = keep.contains(it->code);
            for (const auto& entry : down_codes_)
                busy = busy || entry.second == it->code;
            if (!busy && (oldest == bindings_.end() || it->last_use < oldest->last_use)) {
                oldest = it;
            }
        }
        if (oldest == bindings_.end())
            throw KeyboardError("no free key code for " + what);
        code = oldest->code;
        bindings_.erase(oldest);
    }
    guard_locked(keymap_token(*code), true);
    set_mapping_locked(*code, ks);
    bindings_.push_back({*code, ks, ++uses_});
    return *code;
}

void XTestKeyboard::settle_locked(const std::vector<Binding>& fresh) {
    if (fresh.empty())
        return;
    std::this_thread::sleep_for(kMappingSettle);
    for (const Binding& binding : fresh)
        set_mapping_locked(binding.code, binding.sym);
    std::this_thread::sleep_for(kMappingSettle);
}

std::optional<XTestKeyboard::Place> XTestKeyboard::place_locked(const Keymap& keymap,
                                                                KeySym ks) const {
    const bool shift_held =
        is_held_locked(lookup_key("shift")) || is_held_locked(lookup_key("shiftright"));
    for (int code = keymap.min_code(); code <= keymap.max_code(); ++code) {
        const auto [plain, shifted] = keymap.levels(code);
        if ((shifted == ks && (shift_held || plain == ks)) || (plain == ks && !shift_held)) {
            return Place{static_cast<KeyCode>(code), false};
        }
    }
    if (shift_held || keymap.find_any(XK_Shift_L) == 0)
        return std::nullopt;
    for (int code = keymap.min_code(); code <= keymap.max_code(); ++code) {
        if (keymap.levels(code).second == ks)
            return Place{static_cast<KeyCode>(code), true};
    }
    return std::nullopt;
}

void XTestKeyboard::send_key(const KeyDef& key, const std::string& name, bool down) {
    if (key.mouse != MouseButton::none) {
        const int button = x_button_number(key.mouse);
        const std::string token = "button:" + std::to_string(button);
        if (down)
            guard_locked(token, true);
        XTestFakeButtonEvent(display_, static_cast<unsigned>(button), down ? True : False,
                             CurrentTime);
        sync_locked("mouse button '" + name + "'");
        if (!down)
            guard_locked(token, false);
        return;
    }
    KeyCode code = 0;
    auto known = down_codes_.find(&key);
    if (known != down_codes_.end()) {
        code = known->second;
    } else {
        const KeySym ks = XStringToKeysym(std::string(key.x_keysym).c_str());
        if (ks == NoSymbol)
            throw KeyboardError("no X keysym for key '" + name + "'");
        code = keymap_locked().find_any(ks);
        if (code == 0) {
            if (!down)
                return;  // not on the keymap, so not down either
            code = claim_spare_locked(ks, "key '" + name + "'", {});
            settle_locked({{code, ks, 0}});
        }
    }
    note_use_locked(code);
    if (down)
        guard_locked(key_token(code), true);
    XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime);
    sync_locked("key '" + name + "'");
    if (down) {
        down_codes_[&key] = code;
    } else {
        down_codes_.erase(&key);
        guard_locked(key_token(code), false);
    }
}

void XTestKeyboard::prepare_text(const std::u32string& chars) {
    auto lock = lock_events();
    const Keymap keymap = keymap_locked();
    std::set<KeySym> missing;
    for (char32_t ch : chars) {
        const KeySym ks = keysym_for_char(ch);
        if (!place_locked(keymap, ks))
            missing.insert(ks);
    }
    // As many as there are spare codes; the rest are bound one by one as they come.
    std::vector<Binding> fresh;
    std::set<KeyCode> claimed;
    for (KeySym ks : missing) {
        if (fresh.size() >= spare_codes_.size())
            break;
        const KeyCode code = claim_spare_locked(ks, "a character", claimed);
        claimed.insert(code);
        fresh.push_back({code, ks, 0});
    }
    settle_locked(fresh);
}

void XTestKeyboard::type_char(char32_t ch, Clock::duration hold) {
    const KeySym ks = keysym_for_char(ch);
    std::optional<Place> place = place_locked(keymap_locked(), ks);
    if (!place) {
        const KeyCode code = claim_spare_locked(ks, "the character '" + utf8_encode(ch) + "'", {});
        settle_locked({{code, ks, 0}});
        place = Place{code, false};
    }
    note_use_locked(place->code);
    const KeyCode shift_code = place->shift ? keymap_locked().find_any(XK_Shift_L) : 0;
    if (place->shift)
        fake_locked(shift_code, true);
    fake_locked(place->code, true);
    clock().sleep_for(hold);
    fake_locked(place->code, false);
    if (place->shift)
        fake_locked(shift_code, false);
}

}  // namespace

std::unique_ptr<Keyboard> make_system_keyboard(std::shared_ptr<KeyGuardian> guardian) {
    return std::make_unique<XTestKeyboard>(std::move(guardian));
}

}  // namespace platform
