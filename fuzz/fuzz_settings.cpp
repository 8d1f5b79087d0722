// The settings file, on any bytes: load it, save what was loaded, load that back. The second load
// must take every value the first one ended with, without a warning, and saving again must write
// the same text. The file lives in a temporary folder of this process.

#include <unistd.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"
#include "core/settings.h"
#include "core/state.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> g_log;
fs::path g_folder;

struct Values {
    std::optional<int> mic;
    int buffer = 0;
    double debounce = 0;
    std::string profile;
    std::string tos;
    std::int64_t postponed = 0;

    bool operator==(const Values& o) const {
        // The debounce time must come back bit for bit, sign of zero included.
        return mic == o.mic && buffer == o.buffer &&
               std::bit_cast<std::uint64_t>(debounce) == std::bit_cast<std::uint64_t>(o.debounce) &&
               profile == o.profile && tos == o.tos && postponed == o.postponed;
    }
};

Values current() {
    return {core::MIC_INDEX.load(),           core::frames_per_buffer.load(),
            core::DEBOUNCE_TIME.load(),       core::ACTIVE_PROFILE_NAME.get(),
            core::TOS_ACCEPTED_VERSION.get(), core::UPDATE_POSTPONED.load()};
}

std::string describe(const Values& v) {
    char debounce[64];
    std::snprintf(debounce, sizeof debounce, "%a", v.debounce);
    return "{mic " + (v.mic ? std::to_string(*v.mic) : std::string("none")) + ", buffer " +
           std::to_string(v.buffer) + ", debounce " + debounce + ", profile " +
           fuzz::shown(v.profile) + ", tos " + fuzz::shown(v.tos) + ", postponed " +
           std::to_string(v.postponed) + "}";
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_all(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        fuzz::broken("cannot write the input file", path.string());
}

std::string log_text() {
    std::string out;
    for (const std::string& m : g_log)
        out += "\n  " + fuzz::shown(m);
    return out;
}

bool is_load_message(const std::string& m) {
    return m.starts_with("Settings loaded: ") ||
           m.starts_with("Warning: Could not load settings from ") ||
           m.starts_with("Warning: An unexpected error occurred while loading settings: ");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Saving flushes the file to the disk; in memory (/dev/shm) that costs nothing, which makes
    // the fuzzer some thirty times faster.
    g_folder = fuzz::scratch_folder("settings", /*in_memory=*/true);
    core::set_paths(core::make_paths(g_folder));
    fs::create_directories(core::paths().SETTINGS_FILE_PATH.parent_path());
    core::set_log_observer([](const std::string& m) { g_log.push_back(m); });
    // The log also goes to standard output; libFuzzer reports on standard error.
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        fuzz::broken("cannot silence standard output");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const fs::path& path = core::paths().SETTINGS_FILE_PATH;

    core::reset_state();
    write_all(path, input);
    g_log.clear();
    core::load_settings();
    const Values loaded = current();
    for (const std::string& m : g_log) {
        if (!is_load_message(m))
            fuzz::broken("loading logged an unexpected message", fuzz::shown(input) + log_text());
    }

    g_log.clear();
    core::save_settings();
    const std::string saved = read_all(path);
    if (!g_log.empty())
        fuzz::broken("saving logged a message", fuzz::shown(input) + log_text());
    if (saved != core::settings_file_text())
        fuzz::broken("the saved file differs from the settings text", fuzz::shown(saved));
    for (char c : saved) {
        auto byte = static_cast<unsigned char>(c);
        if (byte > 0x7E || (byte < 0x20 && c != '\n' && c != '\r'))
            fuzz::broken("the saved file is not printable ASCII", fuzz::shown(saved));
    }

    core::reset_state();
    g_log.clear();
    core::load_settings();
    const Values reloaded = current();
    for (const std::string& m : g_log) {
        if (!m.starts_with("Settings loaded: "))
            fuzz::broken("loading a saved file warned", fuzz::shown(saved) + log_text());
    }
    if (!(reloaded == loaded)) {
        fuzz::broken("the saved values do not load back the same",
                     "input " + fuzz::shown(input) + "\nloaded   " + describe(loaded) +
                         "\nreloaded " + describe(reloaded) + "\nsaved " + fuzz::shown(saved));
    }

    g_log.clear();
    core::save_settings();
    if (read_all(path) != saved)
        fuzz::broken("saving the reloaded values writes another text", fuzz::shown(saved));
    return 0;
}
