#pragma once

#include <sys/types.h>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// Lays out a resource folder at `dir` as a user's installation has it: the built executable, the
// key guardian, the speech model check's child and libvosk beside it, the terms text, the icon
// and the example addon, and config/model.ini naming `model_name`. `program` names the built
// executable to copy (a test
// launcher instead of the program itself). The profiles and settings files are left to the test.
void lay_out_resource_folder(const std::filesystem::path& dir,
                             const std::string& model_name = "test-model",
                             const std::string& program = "brenvale");

// A child process with its standard output and error captured (separately) as it runs.
class RunningProgram {
  public:
    RunningProgram(const std::filesystem::path& executable, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& extra_env = {});
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    // Waits until standard output holds `text`; false when the deadline passes or the child ends
    // without printing it.
    bool wait_for_output(const std::string& text, std::chrono::milliseconds deadline);
    // Waits for the child to end; the exit status, or -1 on a deadline (the child is then killed).
    int wait(std::chrono::milliseconds deadline);
    void signal(int sig);
    // Whether the child has ended, without waiting (it is reaped when it has).
    bool finished();

    std::string output() const;
    // Standard error without a sanitizer runtime's warnings about itself (the program's own
    // lines and any fault report stay).
    std::string errors() const;
    bool exited() const;
    pid_t pid() const { return pid_; }

  private:
    void reap(bool block);
    pid_t pid_ = -1;
    int exit_status_ = -1;
    bool exited_ = false;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string out_;
    std::string err_;
    std::thread out_reader_;
    std::thread err_reader_;
    int open_pipes_ = 2;
};

// Starts `executable` with its standard output a pipe nobody reads any more (the terminal or the
// program it was piped into has gone), its standard error in `errors_file` and the default
// reaction to a broken pipe; the process id, or -1.
pid_t spawn_with_closed_output(const std::filesystem::path& executable,
                               const std::filesystem::path& errors_file);

// A child process whose standard output is a pipe that the test reads only when it asks: in
// between nobody reads it, as with a terminal on hold or a pipe into a program that stopped
// reading. Standard error goes to `errors_file`. The child is killed when the object goes.
class ProgramWithUnreadOutput {
  public:
    ProgramWithUnreadOutput(const std::filesystem::path& executable,
                            const std::filesystem::path& errors_file,
                            const std::map<std::string, std::string>& extra_env = {});
    ~ProgramWithUnreadOutput();
    ProgramWithUnreadOutput(const ProgramWithUnreadOutput&) = delete;
    ProgramWithUnreadOutput& operator=(const ProgramWithUnreadOutput&) = delete;

    pid_t pid() const { return pid_; }
    // Reads what the program writes until the output read so far holds `text`; false when the
    // deadline passes or the output ends first. Nothing is read after it returns.
    bool read_until(const std::string& text, std::chrono::milliseconds deadline);
    // From now on a thread of its own reads everything the program writes.
    void read_everything();
    // The output read so far.
    std::string output() const;
    // Waits for the child to end: its exit status (128 + signal), or -1 on a deadline (it is
    // killed then).
    int wait(std::chrono::milliseconds deadline);

  private:
    pid_t pid_ = -1;
    int read_end_ = -1;
    bool reaped_ = false;
    mutable std::mutex mutex_;
    std::string out_;
    std::thread reader_;
};

// Waits for child `pid` to end: its exit status (128 + signal when a signal ended it), or -1 on a
// deadline (the child is then killed and reaped).
int wait_for_child(pid_t pid, std::chrono::milliseconds deadline);

// Runs a command to its end (for tools such as xdotool); returns its standard output.
std::string run_command(const std::vector<std::string>& argv, int* status = nullptr);

}  // namespace testing_support
