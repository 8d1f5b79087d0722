#pragma once

// Whether libvosk can really use a speech model folder. The library loads some damaged models
// (a keyword graph cut short, graph files missing) and then crashes the process when a recognizer
// is made on them, so the check makes one, with a grammar, and decodes a moment of silence in a
// short-lived child process: brenvale-model-check, beside the program (model_check_child.h). The
// child says how far it got on its standard output; whatever the library printed on the way
// names the damaged file.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace listener {

struct ModelVerdict {
    bool usable = true;
    // Why not, in words for the log and the box: which file the library could not read and what
    // it did then, e.g. "the speech library cannot read graph/HCLr.fst and crashed (signal 11)
    // while making a recognizer on it". Empty when usable.
    std::string problem;
    // Why no check could be made (the child could not be started); the verdict is then usable.
    std::string not_checked;
};

// What the child's exit status (minus the signal number when a signal ended it) and its output
// lines (markers and the library's own messages, in order) say about `model`.
ModelVerdict read_model_check(int status, const std::vector<std::string>& lines,
                              const std::filesystem::path& model);

// Runs the check in a child process, `program MODEL_DIR`, and waits for it. A child that cannot be
// started gives a usable verdict: the check is a safeguard, not a condition of listening.
ModelVerdict check_model_in_child(const std::filesystem::path& program,
                                  const std::filesystem::path& model);

// The model folder's files as the check saw them: relative path, size and modification time of
// every file, in path order. A change of any of them calls for a new check.
struct ModelFile {
    std::string path;
    std::uintmax_t size = 0;
    std::int64_t modified = 0;  // the file clock's ticks
    bool operator==(const ModelFile&) const = default;
};
using ModelFiles = std::vector<ModelFile>;
ModelFiles model_files(const std::filesystem::path& model);

}  // namespace listener
