#include <io.h>

#include <climits>
#include <cstdio>

#include "platform/standard_output.h"

namespace platform {

bool write_to_standard_output(std::string_view bytes) {
    const int out = _fileno(stdout);
    if (out < 0)
        return false;  // A program started without a console or a redirected output.
    while (!bytes.empty()) {
        const unsigned int chunk =
            bytes.size() > INT_MAX / 2 ? INT_MAX / 2 : static_cast<unsigned int>(bytes.size());
        const int written = _write(out, bytes.data(), chunk);
        if (written <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace platform
