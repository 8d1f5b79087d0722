// X11: the keysym of a key press against the keysym names of the key table.

#include "platform/native_key.h"

#include <X11/Xlib.h>

#include <string>
#include <vector>

namespace platform {

const KeyDef* key_from_native(std::uint32_t native_virtual_key, std::uint32_t) {
    if (native_virtual_key == 0)
        return nullptr;
    // The table's keysyms, looked up once (no display connection needed).
    static const std::vector<KeySym> keysyms = [] {
        std::vector<KeySym> out;
        for (const KeyDef& key : key_table())
            out.push_back(XStringToKeysym(std::string(key.x_keysym).c_str()));
        return out;
    }();
    const auto table = key_table();
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (keysyms[i] != NoSymbol && keysyms[i] == native_virtual_key)
            return &table[i];
    }
    return nullptr;
}

}  // namespace platform
