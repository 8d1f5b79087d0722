// Benchmarks of the text work done on every reload: splitting and parsing commands, reading a
// large profiles file (which parses every command) and checking it (the profile check).

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "macro/parse.h"
#include "profile_check/profile_check.h"
#include "profiles/profiles_file.h"

namespace {

std::string long_command(int steps) {
    std::string command;
    for (int i = 0; i < steps; ++i) {
        if (i)
            command += ", ";
        command += (i % 5 == 0) ? "repeat:2:0.1:0:(a, b<||>hold:0.2:shift+w)"
                                : "ctrl+shift+f" + std::to_string(i % 12 + 1);
    }
    return command;
}

void BM_SplitSteps(benchmark::State& state) {
    const std::string command = long_command(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(macro::command_str_split(command, ","));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(command.size()));
}
BENCHMARK(BM_SplitSteps)->Arg(10)->Arg(100)->Arg(1000);

void BM_SplitConcurrent(benchmark::State& state) {
    const std::string command = long_command(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(macro::command_str_split(command, "<||>"));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(command.size()));
}
BENCHMARK(BM_SplitConcurrent)->Arg(100)->Arg(1000);

// The whole command into its tree: what reading the profiles does once per command text.
void BM_ParseCommand(benchmark::State& state) {
    const std::string command = long_command(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(macro::parse(command));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(command.size()));
}
BENCHMARK(BM_ParseCommand)->Arg(1)->Arg(10)->Arg(100);

// 5,000 entries in 50 sections, with a General section and DEFAULT references.
std::filesystem::path large_profiles_file() {
    auto path = std::filesystem::temp_directory_path() / "brenvale-bench-profiles.ini";
    std::ofstream out(path, std::ios::trunc);
    out << "[DEFAULT]\nmod = ctrl+shift\n";
    // General plus 49 profiles, 100 keywords each.
    for (int s = 0; s < 50; ++s) {
        if (s == 0) {
            out << "\n[General]\n";
        } else {
            out << "\n[Profile " << s << "]\n";
        }
        for (int k = 0; k < 100; ++k) {
            out << "keyword " << s << " " << k << " = %(mod)s+f" << (k % 12 + 1)
                << ", wait:0.1, type:text " << k << "\n";
        }
    }
    return path;
}

void BM_ReadProfilesFile(benchmark::State& state) {
    auto path = large_profiles_file();
    for (auto _ : state)
        benchmark::DoNotOptimize(profiles::profile_macros(path));
    std::filesystem::remove(path);
}
BENCHMARK(BM_ReadProfilesFile)->Unit(benchmark::kMillisecond);

// A profiles file as players keep one: 5,000 entries in 50 profiles of 100, and a General
// section of 10; keywords of two words from a game's vocabulary, commands of every form, addon
// calls included. Returns the folder holding it and its addons folder.
std::filesystem::path checked_profiles_folder() {
    const auto dir = std::filesystem::temp_directory_path() / "brenvale-bench-check";
    std::filesystem::create_directories(dir / "addons" / "notify");
    std::ofstream(dir / "addons" / "notify" / "init.ini")
        << "[DEFAULT]\nrun_cmd = sh\nrun_target = notify.sh\n";
    static const std::array<const char*, 40> words = {
        "jump",   "fire",   "reload", "boost", "map",  "scan",   "dodge", "left",
        "right",  "back",   "front",  "up",    "down", "shield", "heal",  "swap",
        "crouch", "sprint", "aim",    "shoot", "open", "close",  "save",  "load",
        "menu",   "pause",  "throw",  "grab",  "drop", "use",    "ride",  "stop",
        "wave",   "zoom",   "light",  "lock",  "mark", "ping",   "loot",  "build"};
    static const std::array<const char*, 5> commands = {
        "ctrl+shift+f5, wait:0.1, type:gg wp", "repeat:3:0.05:0:(a, b<||>hold:0.2:shift+w)",
        "addon:notify:(saved, 5)", "space", "hold:1.5:shift+w"};
    std::ofstream out(dir / "profiles.ini", std::ios::trunc);
    out << "[General]\n";
    for (int k = 0; k < 10; ++k)
        out << "general " << words[static_cast<std::size_t>(k)] << " = " << commands[k % 5] << "\n";
    for (int p = 1; p <= 50; ++p) {
        out << "\n[Game " << p << "]\n";
        for (int k = 0; k < 100; ++k) {
            const std::size_t first = static_cast<std::size_t>(k % 40);
            const std::size_t second = static_cast<std::size_t>((k / 40 + p + 1) % 40);
            out << words[first] << " " << words[second] << " = " << commands[(k + p) % 5] << "\n";
        }
    }
    return dir;
}

// The check of that file, as a reload runs it: the file is read, every command run dry, every
// keyword looked up and compared with the earlier ones by sound. The first check of a run also
// starts libespeak-ng and works out every keyword's phonemes: "first_ms" is its time.
void BM_CheckProfiles(benchmark::State& state) {
    const auto dir = checked_profiles_folder();
    std::string reason;
    const profiles::ProfilesRead read = profiles::read_profiles(dir / "profiles.ini", reason);
    profile_check::CheckOptions options;
    options.addons_dir = dir / "addons";
    options.knows_word = [](const std::string&) { return true; };
    options.phonemes = profile_check::espeak_phonemes();
    const auto first_start = std::chrono::steady_clock::now();
    const std::size_t warnings = profile_check::check_profiles(read, options).warnings.size();
    const double first_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - first_start)
            .count();
    for (auto _ : state)
        benchmark::DoNotOptimize(profile_check::check_profiles(read, options));
    std::size_t entries = 0;
    for (const auto& entry : read.profiles)
        entries += entry.second.size();
    state.counters["first_ms"] = first_ms;
    state.counters["keywords"] = static_cast<double>(entries);
    state.counters["profiles"] = static_cast<double>(read.profiles.size());
    state.counters["warnings"] = static_cast<double>(warnings);
    state.counters["espeak"] = options.phonemes ? 1 : 0;
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CheckProfiles)->Unit(benchmark::kMillisecond);

// Reading and checking together: the whole work of a reload beside activating the profile.
void BM_ReadAndCheckProfiles(benchmark::State& state) {
    const auto dir = checked_profiles_folder();
    profile_check::CheckOptions options;
    options.addons_dir = dir / "addons";
    options.knows_word = [](const std::string&) { return true; };
    options.phonemes = profile_check::espeak_phonemes();
    std::string reason;
    profile_check::check_profiles(profiles::read_profiles(dir / "profiles.ini", reason), options);
    for (auto _ : state) {
        benchmark::DoNotOptimize(profile_check::check_profiles(
            profiles::read_profiles(dir / "profiles.ini", reason), options));
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ReadAndCheckProfiles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
