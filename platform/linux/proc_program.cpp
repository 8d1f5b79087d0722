/*
 * Names the program behind a process from three entries under /proc. program_of_process gathers
 * the texts and program_name_from, which reads no files itself, chooses among them. An entry that
 * cannot be read arrives as an empty string, so the choice falls through to the next source and
 * the result is empty when none has a name.
 */
#include "proc_program.h"

#include <unistd.h>

#include <array>
#include <fstream>
#include <iterator>

namespace platform {

namespace {

// The last part of a path, with '/' and (for the paths wine gives) '\' as separators.
std::string_view file_name_part(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool is_wine_loader(std::string_view file) {
    constexpr std::array kLoaders = {std::string_view("wine"), std::string_view("wine64"),
                                     std::string_view("wine-preloader"),
                                     std::string_view("wine64-preloader")};
    for (std::string_view loader : kLoaders) {
        if (file == loader)
            return true;
    }
    return false;
}

std::string read_whole_file(const std::string& path) {
    // A file that cannot be opened yields an empty string, since the iterator is at its end from
    // the start.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::string program_name_from(std::string_view exe, std::string_view cmdline,
                              std::string_view comm) {
    constexpr std::string_view kDeleted = " (deleted)";
    if (exe.ends_with(kDeleted))
        exe.remove_suffix(kDeleted.size());
    // Without a NUL, find gives npos and substr keeps the whole text.
    const std::string_view first_argument = cmdline.substr(0, cmdline.find('\0'));
    const std::string_view argument_file = file_name_part(first_argument);
    const std::string_view exe_file = file_name_part(exe);
    // A loader gives way only when there is an argument to replace it: "/usr/bin/wine64" with
    // "C:\\games\\a.exe" gives "a.exe", but with an empty cmdline it stays "wine64".
    if (!exe_file.empty() && !(is_wine_loader(exe_file) && !argument_file.empty()))
        return std::string(exe_file);
    if (!argument_file.empty())
        return std::string(argument_file);
    while (!comm.empty() && comm.back() == '\n')
        comm.remove_suffix(1);
    return std::string(comm);
}

std::string program_of_process(std::int64_t pid) {
    if (pid <= 0)
        return {};
    const std::string dir = "/proc/" + std::to_string(pid) + "/";
    std::array<char, 4096> target{};
    // readlink adds no terminating NUL, so the text is cut by the returned length; -1 leaves exe
    // empty.
    const ssize_t length = ::readlink((dir + "exe").c_str(), target.data(), target.size());
    const std::string exe =
        length > 0 ? std::string(target.data(), static_cast<std::size_t>(length)) : std::string();
    return program_name_from(exe, read_whole_file(dir + "cmdline"), read_whole_file(dir + "comm"));
}

}  // namespace platform
