#pragma once

// Starting a child program and reading what it prints, line by line, as it prints it.

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The child could not be started (no program given, program not found or not executable, no
// pipe, an argument holding a NUL character). what() says why and names the program.
class ProcessError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

using LineCallback = std::function<void(const std::string& line)>;

// Starts args[0] with args[1..] as its arguments, without a shell: args[0] is a path, or a bare
// program name looked up in PATH. The child inherits the working folder, the environment and
// standard input; its standard output and standard error share one pipe. Every line the child
// prints goes to on_line as soon as its line end has arrived, ending in "\n" whatever its line
// end was ("\n", "\r\n" or "\r"); a last line without a line end comes without one, and a line
// longer than LineSplitter::kMaxLineBytes comes in pieces of that size without one. Lines are
// passed on as bytes (UTF-8 on Linux; on Windows they are converted from the system's code page
// to UTF-8). Blocks until the output has ended and the child has exited.
//
// Returns the child's exit status; a child ended by a signal gives minus the signal number.
// Throws ProcessError when the child cannot be started. Should on_line throw, later lines are
// dropped, the child is still waited for, and the exception is thrown again afterwards.
int run_process(const std::vector<std::string>& args, const LineCallback& on_line);

// Cuts a byte stream into lines: "\n", "\r\n" and "\r" each end one line, and each line is handed
// on with a single "\n". A "\r" ends its line at once, so a line never waits for the next byte;
// a "\n" that follows it, even in the next chunk, is then dropped.
class LineSplitter {
  public:
    // A longer line is handed on in pieces of this size, each as a line of its own.
    static constexpr std::size_t kMaxLineBytes = 64 * 1024;

    template <typename Emit>
    void feed(std::string_view chunk, Emit&& emit) {
        for (char c : chunk) {
            if (after_cr_) {
                after_cr_ = false;
                if (c == '\n')
                    continue;
            }
            if (c == '\n' || c == '\r') {
                line_ += '\n';
                static_cast<void>(emit(line_));
                line_.clear();
                after_cr_ = (c == '\r');
            } else {
                line_ += c;
                if (line_.size() >= kMaxLineBytes) {
                    static_cast<void>(emit(line_));
                    line_.clear();
                }
            }
        }
    }

    // Hands on a last line that has no line end, if there is one.
    template <typename Emit>
    void finish(Emit&& emit) {
        if (!line_.empty())
            static_cast<void>(emit(line_));
        line_.clear();
        after_cr_ = false;
    }

  private:
    std::string line_;
    bool after_cr_ = false;
};

}  // namespace platform
