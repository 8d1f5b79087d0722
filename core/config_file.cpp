/*
 * Reads a config file whole as bytes and turns them into UTF-8 text, and writes one back through
 * the atomic replacement. A missing file is an ordinary result of reading, and any other read
 * failure is an exception, while writing turns exceptions into a returned reason.
 */
#include "core/config_file.h"

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "core/atomic_file.h"
#include "core/text.h"
#include "platform/utf8.h"

namespace core {

namespace {

namespace fs = std::filesystem;

// The whole file as bytes; nullopt when it does not exist. Any other failure throws with the
// system's description.
std::optional<std::string> read_bytes(const fs::path& path) {
#ifdef _WIN32
    std::FILE* file = _wfopen(path.c_str(), L"rb");
#else
    std::FILE* file = std::fopen(path.c_str(), "rb");
#endif
    if (file == nullptr) {
        int err = errno;
        if (err == ENOENT)
            return std::nullopt;
        throw std::runtime_error(errno_text(err) + ": '" + platform::path_utf8(path) + "'");
    }
    std::string out;
    char buf[8192];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, file)) > 0)
        out.append(buf, n);
    // Kept before fclose, which may change errno; it counts only when ferror reports a failure,
    // since fread also returns 0 at the end of the file.
    int err = errno;
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed)
        throw std::runtime_error(errno_text(err) + ": '" + platform::path_utf8(path) + "'");
    return out;
}

}  // namespace

std::optional<std::string> read_config_file(const fs::path& path) {
    std::optional<std::string> bytes = read_bytes(path);
    if (!bytes)
        return std::nullopt;
    if (std::optional<std::string> text = file_text_as_utf8(*bytes))
        return text;
    const std::size_t i = platform::first_invalid_utf8(*bytes);
    static constexpr char kHex[] = "0123456789abcdef";
    auto byte = static_cast<unsigned char>((*bytes)[i]);
    // Two hex digits from the high and the low half of the byte: 0xE9 gives 'e' and '9', shown as
    // 0xe9.
    std::string shown = {'0', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
    throw std::runtime_error("the file is not UTF-8 text (byte " + shown + " at position " +
                             std::to_string(i) + ")");
}

std::string write_config_file(const fs::path& path, const std::string& text) {
    try {
        fs::path target = path;
        std::error_code ec;
        // A rename onto a link would replace the link itself, so the file behind it becomes the
        // target.
        if (fs::is_symlink(target, ec)) {
            fs::path resolved = fs::weakly_canonical(target, ec);
            if (!ec)
                target = resolved;
        }
        return replace_file_atomically(target, text);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace core
