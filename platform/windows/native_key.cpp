// Windows: the scan code of a key press (which tells left and right modifiers apart), else its
// virtual-key code, against the key table.

#include "platform/native_key.h"

namespace platform {

const KeyDef* key_from_native(std::uint32_t native_virtual_key, std::uint32_t native_scan_code) {
    constexpr std::uint32_t kExtended = 0x100;
    if (native_scan_code != 0) {
        for (const KeyDef& key : key_table()) {
            const std::uint32_t scan = key.scan_code | (key.extended ? kExtended : 0u);
            if (scan == native_scan_code)
                return &key;
        }
    }
    if (native_virtual_key != 0) {
        for (const KeyDef& key : key_table()) {
            if (key.vk == native_virtual_key)
                return &key;
        }
    }
    return nullptr;
}

}  // namespace platform
