#include <sys/resource.h>

#include <system_error>

#include "platform/process_info.h"

namespace platform {

std::filesystem::path executable_path() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    return exe;
}

std::filesystem::path executable_dir() {
    auto exe = executable_path();
    if (exe.empty())
        return std::filesystem::current_path();
    return exe.parent_path();
}

void quiet_crashes() {
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
}

}  // namespace platform
