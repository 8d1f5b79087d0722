#pragma once

// A temporary folder of the fuzz target's own, made at start and removed when the process ends.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "fuzz/fuzz_check.h"

namespace fuzz {

// Makes brenvale-fuzz-<name>-XXXXXX under TMPDIR, else /tmp (or /dev/shm with `in_memory`,
// for targets that flush files to the disk), and removes it at exit. Call once per process.
inline std::filesystem::path scratch_folder(const std::string& name, bool in_memory = false) {
    static std::filesystem::path folder;
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    if (in_memory && tmp == nullptr && std::filesystem::is_directory("/dev/shm"))
        base = "/dev/shm";
    std::string pattern = base + "/brenvale-fuzz-" + name + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        broken("cannot make a temporary folder", pattern);
    folder = pattern;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    });
    return folder;
}

}  // namespace fuzz
