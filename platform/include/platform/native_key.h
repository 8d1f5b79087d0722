#pragma once

// A key the windowing system reported to the toolkit, by its key name: what the Options dialog
// turns a pressed key into.

#include <cstdint>

#include "platform/key_names.h"

namespace platform {

// The key of the name table (key_names.h) for a key press as the windowing system reports it:
// on X11 the key's keysym (`native_virtual_key`), on Windows its virtual-key code and its scan
// code (`native_scan_code`, with bit 8 set for an extended key, as the toolkit hands it on; the
// scan code tells the left and right modifier keys apart). nullptr when no key of the table
// matches (a shifted character, a key the table does not name, or a press without native codes).
const KeyDef* key_from_native(std::uint32_t native_virtual_key, std::uint32_t native_scan_code);

}  // namespace platform
