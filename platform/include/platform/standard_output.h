#pragma once

#include <string_view>

namespace platform {

// Writes all of `bytes` to the process's standard output, waiting as long as its reader takes
// (a pipe nobody reads blocks the caller here: call it from a thread that may wait). Returns
// false when the output is closed, missing or fails; what was not written then is lost. No
// buffering of its own: the bytes have reached the system when it returns true. Windows: through
// the C runtime's descriptor 1, in its text mode (a line break becomes CR LF, as the standard
// stream writes it).
bool write_to_standard_output(std::string_view bytes);

}  // namespace platform
