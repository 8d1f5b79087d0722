// Opening web addresses and files with the desktop's default application: xdg-open (open on
// macOS), started without a shell and not waited for.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/desktop_open.h"
#include "posix_util.h"

extern char** environ;

namespace platform {

namespace {

std::string error_text(int err) {
    return errno_text(err);
}

// The program that opens files and addresses with the user's default application.
const char* opener() {
    return system_name() == "Darwin" ? "open" : "xdg-open";
}

// Starts `program argument` found on PATH and returns at once. The child gets no blocked
// signals, stdin from /dev/null, its standard output on our standard error (our standard
// output is the message log), and a process group of its own, so a Ctrl+C meant for this
// program does not reach the editor or browser it starts. A background thread reaps it.
void start_detached(const char* program, const std::string& argument) {
    SpawnFileActions actions;
    if (actions.init_error() != 0)
        throw std::runtime_error(std::string(program) + ": " + error_text(actions.init_error()));
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(actions.get(), STDERR_FILENO, STDOUT_FILENO);

    SpawnAttributes attr;
    if (attr.init_error() != 0)
        throw std::runtime_error(std::string(program) + ": " + error_text(attr.init_error()));
    posix_spawnattr_setpgroup(attr.get(), 0);
    reset_child_signals(attr, POSIX_SPAWN_SETPGROUP);

    std::vector<std::string> texts{program, argument};
    std::vector<char*> argv = argv_of(texts);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, program, actions.get(), attr.get(), argv.data(), environ);
    if (rc != 0)
        throw std::runtime_error(std::string(program) + ": " + error_text(rc));

    std::thread([pid] { wait_for_exit(pid); }).detach();
}

}  // namespace

std::string system_name() {
    struct utsname info {};
    if (uname(&info) != 0)
        return "Linux";
    return info.sysname;
}

void open_url(const std::string& url) {
    start_detached(opener(), url);
}

void open_file(const std::filesystem::path& file) {
    std::error_code ec;
    const bool exists = std::filesystem::exists(file, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        throw std::runtime_error(file.string() + ": " + ec.message());
    if (!exists)
        throw OpenNotFound(file.string() + ": " + error_text(ENOENT));
    start_detached(opener(), file.string());
}

}  // namespace platform
