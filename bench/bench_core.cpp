// Benchmarks of the text work done on every detection and every reload: splitting commands and
// reading a large profiles file.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "macro/command_split.h"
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

}  // namespace

BENCHMARK_MAIN();
