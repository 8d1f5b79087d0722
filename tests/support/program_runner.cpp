/*
 * Starts child processes for the tests and captures, withholds or cuts off their output through
 * pipes. RunningProgram drains both streams on two threads into strings guarded by a mutex, and
 * wakes its waiting methods through a condition variable. ProgramWithUnreadOutput reads only on
 * request, so its child can block on a full pipe. The parent closes its copy of the write end
 * after a spawn, since the end of output arrives only when no process holds that end. Death by a
 * signal is reported as 128 plus the signal number.
 */
#include "tests/support/program_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <stdexcept>

#include "platform/key_guardian.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace testing_support {

namespace fs = std::filesystem;

// Existing files are overwritten, so a test may lay out the same folder again. The model folder is
// created but not filled here.
void lay_out_resource_folder(const fs::path& dir, const std::string& model_name,
                             const std::string& program) {
    const fs::path built = BRENVALE_RESOURCE_DIR;
    fs::create_directories(dir / "config");
    fs::create_directories(dir / "model");
    const auto copy_opts = fs::copy_options::overwrite_existing | fs::copy_options::recursive;
    fs::copy_file(built / program, dir / program, fs::copy_options::overwrite_existing);
    // The key guardian the program starts from beside itself.
    const std::string guardian = platform::key_guardian_file_name();
    fs::copy_file(built / guardian, dir / guardian, fs::copy_options::overwrite_existing);
    // The speech model check's child, which the program starts from its own folder.
    fs::copy_file(built / "brenvale-model-check", dir / "brenvale-model-check",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(built / "libvosk.so", dir / "libvosk.so", fs::copy_options::overwrite_existing);
    fs::copy(built / "tos_versions", dir / "tos_versions", copy_opts);
    fs::copy(built / "assets", dir / "assets", copy_opts);
    fs::copy(built / "addons", dir / "addons", copy_opts);
    write_file(dir / "config" / "model.ini", "model = " + model_name + "\n");
}

namespace {

// The result points into `strings`, which must outlive the spawn call and stay unchanged until
// then. The closing null pointer marks the end of the list for posix_spawn().
std::vector<char*> to_argv(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

RunningProgram::RunningProgram(const fs::path& executable, const std::vector<std::string>& args,
                               const std::map<std::string, std::string>& extra_env) {
    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec keeps these descriptors out of other children started meanwhile, whose copies
    // of a write end would delay the end of output. The dup2 actions below give the child
    // descriptors 1 and 2 without that flag.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> argv_s{executable.string()};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::map<std::string, std::string> env_map;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos)
            env_map[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : extra_env)
        env_map[k] = v;
    std::vector<std::string> env_s;
    for (const auto& [k, v] : env_map)
        env_s.push_back(k + "=" + v);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    auto argv = to_argv(argv_s);
    auto envp = to_argv(env_s);
    int rc = posix_spawnp(&pid_, argv_s[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write ends, or the readers would never see the end of output and
    // joining them would hang.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (rc != 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        throw std::runtime_error(std::string("posix_spawn failed: ") + std::strerror(rc));
    }
    // Each pipe has its own thread, so a child that fills one stream does not stall while the
    // other is being read. A read of 0 bytes means that every write end is closed; lowering
    // `open_pipes_` then lets wait_for_output() give up before its deadline.
    auto reader = [this](int fd, std::string* sink) {
        char buf[65536];
        for (;;) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            std::lock_guard lock(mutex_);
            sink->append(buf, static_cast<std::size_t>(n));
            changed_.notify_all();
        }
        close(fd);
        std::lock_guard lock(mutex_);
        --open_pipes_;
        changed_.notify_all();
    };
    out_reader_ = std::thread(reader, out_pipe[0], &out_);
    err_reader_ = std::thread(reader, err_pipe[0], &err_);
}

// Killing comes before joining, because the readers end only once the child's pipe ends are
// closed. They use this object's members, so they must be joined before it goes.
RunningProgram::~RunningProgram() {
    if (!exited_) {
        signal(SIGKILL);
        reap(true);
    }
    if (out_reader_.joinable())
        out_reader_.join();
    if (err_reader_.joinable())
        err_reader_.join();
}

void RunningProgram::reap(bool block) {
    if (exited_)
        return;
    int status = 0;
    pid_t r = waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (r == pid_) {
        exited_ = true;
        // An exit code of 3 stays 3; death by SIGKILL (9) becomes 137.
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
}

bool RunningProgram::wait_for_output(const std::string& text, std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex_);
    // Each look searches only what came since the last one (and the few bytes before it that a
    // match may begin in): a program that floods its output must not find its reader falling
    // behind while the whole output is searched again at every read.
    std::size_t from = 0;
    bool found = false;
    changed_.wait_for(lock, deadline, [&] {
        found = out_.find(text, from) != std::string::npos;
        // The next search starts text.size() - 1 bytes before the end: with 12 bytes read and a
        // text of 5, `from` is 8, so a match whose first 4 bytes have already arrived is still
        // found.
        from = out_.size() >= text.size() ? out_.size() - text.size() + 1 : 0;
        return found || open_pipes_ == 0;
    });
    return found || out_.find(text, from) != std::string::npos;
}

// Looks for the child's end about every 20 ms, or sooner when output arrives. Both readers are
// joined before returning, so output() and errors() are then complete. On a deadline the call
// returns -1, but the kill is recorded as the exit status, so a later call normally returns 137.
int RunningProgram::wait(std::chrono::milliseconds deadline) {
    auto until = std::chrono::steady_clock::now() + deadline;
    while (!exited_ && std::chrono::steady_clock::now() < until) {
        reap(false);
        if (!exited_) {
            std::unique_lock lock(mutex_);
            changed_.wait_for(lock, std::chrono::milliseconds(20));
        }
    }
    if (!exited_) {
        signal(SIGKILL);
        reap(true);
        if (out_reader_.joinable())
            out_reader_.join();
        if (err_reader_.joinable())
            err_reader_.join();
        return -1;
    }
    if (out_reader_.joinable())
        out_reader_.join();
    if (err_reader_.joinable())
        err_reader_.join();
    return exit_status_;
}

// Once the child is reaped its pid may belong to another process, hence the check of `exited_`.
void RunningProgram::signal(int sig) {
    if (!exited_ && pid_ > 0)
        kill(pid_, sig);
}

std::string RunningProgram::output() const {
    std::lock_guard lock(mutex_);
    return out_;
}
std::string RunningProgram::errors() const {
    std::string err;
    {
        std::lock_guard lock(mutex_);
        err = err_;
    }
    // A sanitizer runtime's warnings about itself ("==1234==WARNING: ...", e.g. a symbolizer it
    // cannot find) are not the program's. Its reports of faults in the program are kept.
    static const std::regex own_warning(R"(^==[0-9]+==WARNING: )");
    std::string kept;
    for (std::size_t at = 0; at < err.size();) {
        std::size_t end = err.find('\n', at);
        end = end == std::string::npos ? err.size() : end + 1;
        const std::string line = err.substr(at, end - at);
        if (!std::regex_search(line, own_warning))
            kept += line;
        at = end;
    }
    return kept;
}
bool RunningProgram::exited() const {
    return exited_;
}

bool RunningProgram::finished() {
    reap(false);
    return exited_;
}

// The caller has to reap the returned process, for example with wait_for_child().
pid_t spawn_with_closed_output(const fs::path& executable, const fs::path& errors_file) {
    int ends[2];
    if (pipe(ends) != 0)
        return -1;
    // With the read end closed before the spawn, the pipe has no reader and the child's first
    // write to standard output raises SIGPIPE.
    close(ends[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    posix_spawn_file_actions_addclose(&actions, ends[1]);
    posix_spawn_file_actions_addopen(&actions, 2, errors_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // The default reaction to a write into such a pipe: the test runner's own setting stays out.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // An ignored or blocked signal stays so across exec, so both the reaction and the mask are
    // reset. posix_spawn() heeds these two attributes only because of the flags set below.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    const std::string path = executable.string();
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(ends[1]);
    return pid;
}

ProgramWithUnreadOutput::ProgramWithUnreadOutput(
    const fs::path& executable, const fs::path& errors_file,
    const std::map<std::string, std::string>& extra_env) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    read_end_ = ends[0];
    std::vector<std::string> env_s;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string kv = *e;
        if (extra_env.count(kv.substr(0, kv.find('='))) == 0)
            env_s.push_back(kv);
    }
    for (const auto& [k, v] : extra_env)
        env_s.push_back(k + "=" + v);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, errors_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<std::string> argv_s{executable.string()};
    auto argv = to_argv(argv_s);
    auto envp = to_argv(env_s);
    const int rc =
        posix_spawn(&pid_, argv_s[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    if (rc != 0) {
        close(read_end_);
        throw std::runtime_error(std::string("posix_spawn failed: ") + std::strerror(rc));
    }
}

// The child goes first, which closes its end of the pipe and lets the reading thread finish. The
// descriptor is closed only after the join, when that thread no longer reads from it.
ProgramWithUnreadOutput::~ProgramWithUnreadOutput() {
    if (!reaped_)
        wait(std::chrono::milliseconds(0));
    if (reader_.joinable())
        reader_.join();
    if (read_end_ >= 0)
        close(read_end_);
}

// Looks at the output already held before touching the pipe, so text read by an earlier call is
// found at once. A read takes up to 4096 bytes, so output() may hold more than the text asked for.
bool ProgramWithUnreadOutput::read_until(const std::string& text,
                                         std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    char buffer[4096];
    for (;;) {
        if (output().find(text) != std::string::npos)
            return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd readable = {read_end_, POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0)
            continue;
        const ssize_t got = read(read_end_, buffer, sizeof buffer);
        if (got <= 0)
            return output().find(text) != std::string::npos;
        // Released at the end of each pass, before output() takes the same mutex.
        std::lock_guard lock(mutex_);
        out_.append(buffer, static_cast<std::size_t>(got));
    }
}

// A second call does nothing. Use read_until() before this one, since both take bytes from the
// same pipe.
void ProgramWithUnreadOutput::read_everything() {
    if (reader_.joinable())
        return;
    reader_ = std::thread([this] {
        char buffer[65536];
        for (;;) {
            const ssize_t got = read(read_end_, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return;
            std::lock_guard lock(mutex_);
            out_.append(buffer, static_cast<std::size_t>(got));
        }
    });
}

std::string ProgramWithUnreadOutput::output() const {
    std::lock_guard lock(mutex_);
    return out_;
}

// Only the first call waits; later ones return -1, because the pid is no longer this object's to
// wait for or kill. A child blocked on a full pipe cannot end by itself, so call read_everything()
// first when it writes a lot.
int ProgramWithUnreadOutput::wait(std::chrono::milliseconds deadline) {
    if (reaped_)
        return -1;
    reaped_ = true;
    const int status = wait_for_child(pid_, deadline);
    return status;
}

int wait_for_child(pid_t pid, std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    int status = 0;
    for (;;) {
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (ended < 0 || std::chrono::steady_clock::now() > until)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling interval
    }
    // SIGKILL cannot be caught, so the blocking waitpid() that follows collects the child and
    // leaves no zombie.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

// A bare tool name is looked up in PATH by posix_spawnp(). An empty `argv` throws from at(). The
// command has 60 seconds, after which it is killed and `status` receives -1.
std::string run_command(const std::vector<std::string>& argv, int* status) {
    RunningProgram program(argv.at(0), std::vector<std::string>(argv.begin() + 1, argv.end()));
    int rc = program.wait(std::chrono::seconds(60));
    if (status)
        *status = rc;
    return program.output();
}

}  // namespace testing_support
