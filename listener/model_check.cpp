/*
 * Turns one run of a checking child process into a verdict on a speech model, and lists the model
 * folder's files so that two states of it can be compared. The child's output lines are gathered
 * first and judged only after it has ended, together with its exit status. Marker lines tell how
 * far the child got, while the library's error lines supply the damaged files or, failing those, a
 * quotation for the problem text. The file listing is independent of the child and keeps no state
 * between calls.
 */
#include "listener/model_check.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <system_error>

#include "listener/model_check_child.h"
#include "platform/process.h"

namespace listener {

namespace {

namespace fs = std::filesystem;

using namespace model_check_markers;

// A child that a signal ended (minus the signal number) or, on Windows, an exception (an
// NTSTATUS error code such as 0xC0000005 as its exit code).
bool crashed(int status) {
    return status < 0;
}

// How a child that did not finish ended, e.g. "signal 11", "exception 0xC0000005" or "exit
// status 3".
std::string ending(int status) {
    // Small negatives are signals, so -11 gives "signal 11"; an NTSTATUS error read as a signed
    // int lies far below -128, so -1073741819 gives "exception 0xC0000005".
    if (status < 0 && status > -128)
        return "signal " + std::to_string(-status);
    if (status < 0) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(status));
        return std::string("exception ") + code;
    }
    return "exit status " + std::to_string(status);
}

// The model's files that a library message names, relative to the model folder.
void collect_named_files(const std::string& line, const std::string& model,
                         std::vector<std::string>& files) {
    for (std::size_t at = line.find(model); at != std::string::npos;
         at = line.find(model, at + 1)) {
        // The model path must be followed by a separator, or a sibling such as "model-big" would
        // count as a file of "model".
        std::size_t from = at + model.size();
        if (from >= line.size() || (line[from] != '/' && line[from] != '\\'))
            continue;
        ++from;
        std::size_t to = from;
        while (to < line.size() &&
               std::string_view(" \t\r\n,;:'\"()").find(line[to]) == std::string_view::npos)
            ++to;
        std::string name = line.substr(from, to - from);
        // A full stop that ends the message's sentence is not part of the name: "graph/HCLr.fst."
        // becomes "graph/HCLr.fst".
        while (!name.empty() && name.back() == '.')
            name.pop_back();
        std::replace(name.begin(), name.end(), '\\', '/');
        if (!name.empty() && std::find(files.begin(), files.end(), name) == files.end())
            files.push_back(name);
    }
}

// A library error line without its source-location prefix: "ERROR (VoskAPI:Read():x.cc:56) Text"
// and "ERROR: Text" both give "Text".
std::string error_text(const std::string& line) {
    // The caller must pass a line that contains "ERROR"; the 5 skips that word.
    std::string text = line.substr(line.find("ERROR") + 5);
    if (text.starts_with(" (")) {
        // The space matters: in " (VoskAPI:Read():x.cc:56) Text" the parenthesis after "Read(" is
        // followed by a colon, so the search goes on to the one that ends the prefix.
        if (auto close = text.find(") "); close != std::string::npos)
            text = text.substr(close + 2);
    } else if (text.starts_with(": ")) {
        text = text.substr(2);
    }
    constexpr std::size_t kLongest = 200;
    if (text.size() > kLongest)
        text = text.substr(0, kLongest) + "...";
    return text;
}

// Three names give "a, b and c", two give "a and b", and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            out += i + 1 == names.size() ? " and " : ", ";
        out += names[i];
    }
    return out;
}

}  // namespace

ModelVerdict read_model_check(int status, const std::vector<std::string>& lines,
                              const fs::path& model) {
    std::string reached;  // the last step the child got through, or a failure it reported
    std::vector<std::string> files;
    std::string first_error;
    const std::string model_text = model.string();
    for (const auto& line : lines) {
        if (line.starts_with(kMarker)) {
            // Later markers replace earlier ones, so only the last one counts.
            reached = line.substr(kMarker.size());
            continue;
        }
        if (line.find("ERROR") == std::string::npos)
            continue;
        collect_named_files(line, model_text, files);
        if (first_error.empty())
            first_error = error_text(line);
    }
    // Both are required: a child that reports success and then crashes on its way out fails the
    // check, and so does an exit status of 0 without the final marker.
    if (status == 0 && reached == kUsable)
        return {};

    std::string what;
    if (reached == kLoadFailed) {
        what = "could not load it";
    } else if (reached == kRecognizerFailed) {
        what = "could not make a recognizer on it";
    } else {
        // Each marker names a finished step, so the failure belongs to the step after it; with no
        // known marker, loading itself never finished.
        std::string step = "while loading it";
        if (reached == kLoaded)
            step = "while making a recognizer on it";
        else if (reached == kRecognizer)
            step = "while decoding sound with it";
        else if (reached == kDecoded || reached == kUsable)
            step = "after decoding sound with it";
        what = (crashed(status) ? "crashed (" : "ended (") + ending(status) + ") " + step;
    }
    std::string problem = "the speech library ";
    if (!files.empty())
        problem += "cannot read " + joined(files) + " and ";
    problem += what;
    // The library's own words are quoted only when no file could be named.
    if (files.empty() && !first_error.empty())
        problem += " (it said: " + first_error + ")";
    return {false, problem, {}};
}

ModelVerdict check_model_in_child(const fs::path& program, const fs::path& model) {
    std::vector<std::string> lines;
    int status = 0;
    try {
        status =
            platform::run_process({program.string(), model.string()}, [&](const std::string& line) {
                // The line end has to go, since the text after a marker is compared for equality.
                std::string text = line;
                if (!text.empty() && text.back() == '\n')
                    text.pop_back();
                lines.push_back(std::move(text));
            });
    } catch (const platform::ProcessError& e) {
        return {true, {}, e.what()};
    }
    return read_model_check(status, lines, model);
}

ModelFiles model_files(const fs::path& model) {
    ModelFiles files;
    std::error_code ec;
    fs::recursive_directory_iterator it(model, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code entry_ec;
        // Errors on a single entry go to their own code, so they don't end the walk as an error in
        // `ec` does.
        if (!it->is_regular_file(entry_ec))
            continue;
        ModelFile file;
        file.path = it->path().lexically_relative(model).generic_string();
        // If the size or time can't be read, the entry stays in the list with the standard
        // library's error value.
        file.size = it->file_size(entry_ec);
        file.modified =
            static_cast<std::int64_t>(it->last_write_time(entry_ec).time_since_epoch().count());
        files.push_back(std::move(file));
    }
    // Directory order is unspecified; without sorting, two listings of an unchanged folder could
    // compare unequal.
    std::sort(files.begin(), files.end(),
              [](const ModelFile& a, const ModelFile& b) { return a.path < b.path; });
    return files;
}

}  // namespace listener
