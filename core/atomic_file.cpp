/*
 * Replaces a file in one step: the new text goes to a temporary file in the same folder, which is
 * then renamed over the target. The Windows and the POSIX version go through the same stages
 * (create, write, flush, close, rename), and a failure after creation runs a local helper that
 * removes the temporary file and returns the reason. Temporary names follow one scheme, so the
 * clean-up function can recognise what a killed process left behind.
 */
#include "core/atomic_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/text.h"

namespace core {

namespace {

namespace fs = std::filesystem;

// Shared by all calls in the process, so two saves at once get different names; the process id
// keeps separate processes apart.
std::atomic<unsigned> g_temp_counter{0};

// ".settings.json.tmp-<pid>-<n>" beside the target.
fs::path temp_path(const fs::path& dir, const fs::path& target, unsigned attempt) {
#ifdef _WIN32
    auto pid = static_cast<unsigned long>(GetCurrentProcessId());
#else
    auto pid = static_cast<unsigned long>(getpid());
#endif
    fs::path name(".");
    name += target.filename();
    name += ".tmp-" + std::to_string(pid) + "-" + std::to_string(attempt);
    return dir / name;
}

bool all_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// True for a name temp_path makes for `target`.
bool is_temp_name(const fs::path& name, const fs::path& target) {
    const std::string prefix = "." + target.filename().string() + ".tmp-";
    const std::string text = name.string();
    if (text.size() <= prefix.size() || text.compare(0, prefix.size(), prefix) != 0)
        return false;
    const std::string_view rest = std::string_view(text).substr(prefix.size());
    // For target a.json, ".a.json.tmp-12-3" leaves "12-3", split into "12" and "3". "12-3-4" is
    // refused because "3-4" is not all digits, and "12-" because an empty part is not a number.
    const std::size_t dash = rest.find('-');
    return dash != std::string_view::npos && all_digits(rest.substr(0, dash)) &&
           all_digits(rest.substr(dash + 1));
}

#ifdef _WIN32
std::string last_error_text() {
    return std::system_category().message(static_cast<int>(GetLastError()));
}
#endif

}  // namespace

void remove_leftover_temp_files(const fs::path& target) {
    fs::path dir = target.parent_path();
    if (dir.empty())
        dir = ".";
    std::error_code ec;
    // Collected first and removed after the walk, as it is unspecified whether a directory
    // iterator notices entries deleted meanwhile.
    std::vector<fs::path> leftovers;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // A separate error code: a file whose type cannot be read is skipped, while an error in ec
        // would end the walk.
        std::error_code type_ec;
        if (it->is_regular_file(type_ec) && is_temp_name(it->path().filename(), target))
            leftovers.push_back(it->path());
    }
    for (const fs::path& leftover : leftovers)
        fs::remove(leftover, ec);
}

#ifdef _WIN32

std::string replace_file_atomically(const fs::path& target, const std::string& text) {
    fs::path dir = target.parent_path();
    if (dir.empty())
        dir = ".";
    fs::path tmp;
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (int tries = 0; tries < 100 && handle == INVALID_HANDLE_VALUE; ++tries) {
        tmp = temp_path(dir, target, g_temp_counter++);
        handle = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    if (handle == INVALID_HANDLE_VALUE)
        return last_error_text();

    auto fail = [&](HANDLE open_handle) {
        // Taken first, since the calls below can overwrite the last error. The handle is closed
        // before the delete because the file was opened without sharing.
        std::string reason = last_error_text();
        if (open_handle != INVALID_HANDLE_VALUE)
            CloseHandle(open_handle);
        DeleteFileW(tmp.c_str());
        return reason;
    };
    std::size_t off = 0;
    while (off < text.size()) {
        // WriteFile takes a 32-bit length, so the text goes out in pieces of at most 1 MiB:
        // 2,500,000 bytes are written as 1,048,576, 1,048,576 and 402,848.
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - off, 1u << 20));
        DWORD written = 0;
        if (!WriteFile(handle, text.data() + off, chunk, &written, nullptr))
            return fail(handle);
        off += written;
    }
    if (!FlushFileBuffers(handle))
        return fail(handle);
    if (!CloseHandle(handle))
        return fail(INVALID_HANDLE_VALUE);
    if (!MoveFileExW(tmp.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return fail(INVALID_HANDLE_VALUE);
    }
    return {};
}

#else

std::string replace_file_atomically(const fs::path& target, const std::string& text) {
    fs::path dir = target.parent_path();
    if (dir.empty())
        dir = ".";

    // The new file keeps the permissions of the one it replaces.
    struct stat old_stat {};
    bool had_old = ::stat(target.c_str(), &old_stat) == 0 && S_ISREG(old_stat.st_mode);
    // The mask drops the file type bits: 0100600 gives 0600. A new file gets 0666 less the umask.
    mode_t mode = had_old ? (old_stat.st_mode & 07777) : 0666;

    fs::path tmp;
    int fd = -1;
    for (int tries = 0; tries < 100 && fd < 0; ++tries) {
        tmp = temp_path(dir, target, g_temp_counter++);
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return errno_text(errno);

    auto fail = [&](int err) {
        if (fd >= 0)
            ::close(fd);
        ::unlink(tmp.c_str());
        return errno_text(err);
    };
    if (had_old)
        (void)::fchmod(fd, mode);  // undo the umask; keeping it is no failure
    std::size_t off = 0;
    while (off < text.size()) {
        ssize_t n = ::write(fd, text.data() + off, text.size() - off);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        off += static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // a file with missing content.
    if (::fsync(fd) != 0)
        return fail(errno);
    int closed = ::close(fd);
    // Forgotten before the result is checked, so that fail does not close the same number twice;
    // another thread may have been given it by then.
    fd = -1;
    if (closed != 0)
        return fail(errno);
    if (::rename(tmp.c_str(), target.c_str()) != 0)
        return fail(errno);

    // Make the rename itself durable.
    int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failure here is not reported: the new file already stands under the target's name.
    if (dir_fd >= 0) {
        (void)::fsync(dir_fd);
        ::close(dir_fd);
    }
    return {};
}

#endif

}  // namespace core
