// The options file, on any bytes: read it, write what was read, read that back. The options read
// are already fit for the file; the written text is printable ASCII; reading it gives the same
// options without a warning, and writing those again gives the same text. Every warning is one
// line starting with "Warning: ".

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/options.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

fs::path g_file;

void write_all(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        fuzz::broken("cannot write the input file", path.string());
}

std::string warnings_text(const core::OptionsRead& read) {
    std::string out;
    for (const std::string& w : read.warnings)
        out += "\n  " + fuzz::shown(w);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_file = fuzz::scratch_folder("options", /*in_memory=*/true) / "options.json";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    write_all(g_file, input);
    const core::OptionsRead read = core::read_options_file(g_file);
    for (const std::string& w : read.warnings) {
        if (!w.starts_with("Warning: ") || w.find('\n') != std::string::npos)
            fuzz::broken("a warning is not one line starting with \"Warning: \"",
                         fuzz::shown(input) + warnings_text(read));
    }
    if (!(core::fitted(read.options) == read.options))
        fuzz::broken("the options read are not fit for the file", fuzz::shown(input));

    const std::string text = core::options_file_text(read.options);
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte > 0x7E || (byte < 0x20 && c != '\n' && c != '\r'))
            fuzz::broken("the written file is not printable ASCII", fuzz::shown(text));
    }
    const core::OptionsRead again = core::parse_options(text, "options.json");
    if (!again.warnings.empty())
        fuzz::broken("reading the written file warned", fuzz::shown(text) + warnings_text(again));
    if (!(again.options == read.options)) {
        fuzz::broken("the written options do not read back the same",
                     "input " + fuzz::shown(input) + "\nwritten " + fuzz::shown(text) +
                         "\nread back " + fuzz::shown(core::options_file_text(again.options)));
    }
    if (core::options_file_text(again.options) != text)
        fuzz::broken("writing the read-back options gives another text", fuzz::shown(text));
    return 0;
}
