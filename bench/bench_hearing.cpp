// What the program hears: the hearing corpus (bench/hearing_corpus.sh) spoken into the virtual
// microphone of the test rig, and what fires (bench/run.sh hearing):
//   bench_hearing lane WORK_DIR PROGRAM_DIR MODEL_DIR LANE LANES
//       plays lane LANE's share of the corpus into a virtual microphone of its own, with four
//       copies of the program listening to it on an Xvfb display of its own (debounce 0.1 and
//       1.0 s, other speech ignored or not), and writes what fired to WORK_DIR/lane-LANE.tsv.
//       Beside them two more copies give the CPU figures of push-to-talk: one listening with
//       push-to-talk on a key nobody presses (closed all along), one idle (its window up, not
//       listening).
//   bench_hearing report WORK_DIR LANES TITLE
//       prints the figures of the lanes' files.
//   bench_hearing offline WORK_DIR MODEL_DIR
//       runs the same corpus through the listening loop and libvosk in this process, on a
//       virtual clock (seconds instead of minutes), at other buffer sizes and in a noisy room.
//
// How the program's figures are taken: every copy of the program binds each keyword of its
// profile to a key of its own, and a key recorder on the display stamps every key press
// (CLOCK_MONOTONIC); a reference reader in the lane stamps the arrival of every 5 ms of sound at
// the microphone (bench/reference_reader.h). A press belongs to the clip whose stretch of the
// lane's recording (from its first sample to the next clip's first) it falls in; its delay is the
// time from the arrival of the clip's last loud sample.

#include <portaudio.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/reference_reader.h"
#include "bench/rig.h"
#include "core/state.h"
#include "listener/audio_input.h"
#include "listener/listening_loop.h"
#include "listener/speech_model.h"
#include "listener/vosk_api.h"
#include "platform/quiet_audio.h"
#include "platform/virtual_clock.h"
#include "profiles/activation.h"
#include "tests/support/key_log.h"
#include "tests/support/poll.h"
#include "tests/support/program_runner.h"
#include "tests/support/x11_tools.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bench::Clock;
using testing_support::RunningProgram;

// Both paths come from macros the build defines, so the bench finds the rig's scripts and the key
// recorder whatever folder it is started from.
const fs::path kRigScripts = BRENVALE_RIG_SCRIPTS;
const fs::path kKeyRecorder = KEY_RECORDER_PATH;
// One rate for everything: seconds become samples with it when lanes are laid out, the WAV header
// states it, and the offline recognizer is created with it. The corpus must have it too, since
// read_wav hands over bare samples.
constexpr int kSampleRate = 16000;
constexpr int kLoud = 300;              // a sample this loud is sound; the clips' silence is zero
constexpr double kLeadSeconds = 1.0;    // silence before a lane's first clip
// A key that comes after a clip's sound still counts for that clip during this silence, which is
// longer than the largest debounce in kConfigs (1.0 s).
constexpr double kGapSeconds = 1.5;     // silence after each clip
constexpr double kTrailSeconds = 3.0;   // and after the last
// At 16,000 samples a second one buffer holds 4096 / 16000 = 0.256 s of sound.
constexpr int kFramesPerBuffer = 4096;  // the program's default

// The profile: every keyword of the corpus.
const char* const kKeywords[] = {"jump", "reload", "fire",      "map",
                                 "scan", "boost",  "look back", "quick save"};
// Every `keys` string in kConfigs needs at least this many characters, because lay_out_app and
// binding index it by keyword number.
constexpr std::size_t kKeywordCount = std::size(kKeywords);

// The four ways the program listens; each binds the keywords to keys of its own.
struct Config {
    double debounce;
    bool ignore_other_speech;
    // The keyword's index picks the character: with "abcdefgh", "fire" (index 2) presses c.
    const char* keys;  // one per keyword
};
// No key may appear twice in the whole table: binding finds both the configuration and the keyword
// from the key alone. The position in the table is also the number written to the lanes' files and
// the column in the report.
const Config kConfigs[] = {{0.1, true, "abcdefgh"},
                           {0.1, false, "ijklmnop"},
                           {1.0, true, "qrstuvwx"},
                           {1.0, false, "01234567"}};
constexpr std::size_t kConfigCount = std::size(kConfigs);

// The copies beside them, for the CPU of push-to-talk: their keywords press f1 to f8, so that
// a fire of the closed one shows in the key log.
enum Beside : std::size_t { kPushToTalkClosed, kIdle, kBesideCount };
// Indexed by Beside, so the order must match the enum. The names also mark the "beside" lines that
// a lane writes and read_lanes looks up, and they name the copies' folders and logs.
const char* const kBesideNames[] = {"ptt-closed", "idle"};

// Set by the signal handler and looked at in the polling loops through check_interrupted, which
// turns it into an ordinary failure.
std::atomic<bool> g_interrupted{false};

// Failures are thrown, not ended with exit: the exception unwinds through LaneRun, whose
// destructor stops the programs, the display and the microphone before main prints the message.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what);
}

// Called from the polling predicates, so that Ctrl+C or SIGTERM ends even the long playback of a
// lane at the next poll. The handler itself may not throw.
void check_interrupted() {
    if (g_interrupted)
        fail("interrupted");
}

// NAN stands for "no figure" throughout this bench (nothing to divide by, no delays, no CPU
// reading) and is shown as a dash.
std::string fmt(double v, int decimals = 1) {
    if (std::isnan(v))
        return "-";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// Keeps empty fields, which the corpus needs: a clip without keywords has an empty third column.
// An empty string gives no field at all.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string field;
    std::istringstream in(s);
    while (std::getline(in, field, sep))
        out.push_back(field);
    // getline reports no last field when the text ends with the separator: "a,b," would give two
    // fields without this, and gives "a", "b" and "" with it.
    if (!s.empty() && s.back() == sep)
        out.emplace_back();
    return out;
}

// The samples of a 16 kHz mono 16-bit WAV file.
std::vector<std::int16_t> read_wav(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The chunks start after the 12 bytes of "RIFF", size and "WAVE"; each has a four-letter name,
    // a four-byte size and its content. Chunks other than "data" are stepped over. The format
    // chunk is not looked at, so the file must already be 16 kHz, mono and 16-bit.
    for (std::size_t at = 12; at + 8 <= s.size();) {
        std::uint32_t size = 0;
        std::memcpy(&size, s.data() + at + 4, 4);
        if (s.compare(at, 4, "data") == 0) {
            // The stated size is cut to what the file really holds, so a "data" chunk that claims
            // more than was written is not read past the end. Halved, it is the number of 16-bit
            // samples.
            const std::size_t n = std::min<std::size_t>(size, s.size() - at - 8) / 2;
            std::vector<std::int16_t> samples(n);
            std::memcpy(samples.data(), s.data() + at + 8, n * 2);
            return samples;
        }
        // Chunk contents are padded to an even length, and the padding is not in the size: a chunk
        // of 25 bytes at offset 36 puts the next one at 36 + 8 + 25 + 1 = 70.
        at += 8 + size + (size & 1);
    }
    fail("no sound in " + path.string());
}

// The numbers are written as they lie in memory, which fits the format on a little-endian machine.
void write_wav(const fs::path& path, const std::vector<std::int16_t>& samples) {
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const auto bytes = static_cast<std::uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: the header is 44 bytes long, so it states 36
    // plus the sound.
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    // The format chunk: 16 bytes long, PCM (1), one channel, samples per second, bytes per second,
    // bytes per sample frame (2), bits per sample (16).
    u32(16);
    u16(1);
    u16(1);
    u32(kSampleRate);
    u32(kSampleRate * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<long>(bytes));
    if (!out)
        fail("cannot write " + path.string());
}

// --- The corpus and its lanes
// ---------------------------------------------------------------------

struct Clip {
    // `id` names the WAV file and ties fires to the clip. `kind` chooses the row of the table the
    // clip counts in; print_table looks the kinds up by their text, so a kind it does not name is
    // scored but not shown.
    std::string id, kind, said;
    std::vector<std::string> keywords;  // said in it, in order
    std::vector<std::int16_t> samples;
};

// Each line of clips.tsv holds, separated by tabs, the id, the kind, the keywords (separated by
// commas) and the words said. The order of the lines matters: lay_out deals the clips to the lanes
// by their index.
std::vector<Clip> read_corpus(const fs::path& dir) {
    std::vector<Clip> clips;
    std::ifstream tsv(dir / "clips.tsv");
    for (std::string line; std::getline(tsv, line);) {
        const auto f = split(line, '\t');
        if (f.size() < 4)
            fail("bad line in " + (dir / "clips.tsv").string() + ": " + line);
        Clip clip{f[0], f[1], f[3], {}, read_wav(dir / "clips" / (f[0] + ".wav"))};
        // Without keywords the list stays empty, and score then counts every fire in the clip as
        // an extra one.
        if (!f[2].empty())
            clip.keywords = split(f[2], ',');
        clips.push_back(std::move(clip));
    }
    if (clips.empty())
        fail("no clips in " + dir.string());
    return clips;
}

// One clip in a lane's recording, in samples.
struct Placed {
    std::size_t clip;        // index in the corpus
    std::size_t begin, end;  // its sound
    std::size_t last_loud;   // its last loud sample
    std::size_t next;        // where the next clip begins (or the recording ends)
};

struct Lane {
    std::vector<std::int16_t> audio;
    std::vector<Placed> clips;
};

// Clips LANE, LANE + LANES, ... one after the other, with silence between.
Lane lay_out(const std::vector<Clip>& corpus, std::size_t lane, std::size_t lanes,
             double gap = kGapSeconds) {
    // LANE must be below the number of clips, so that the lane gets at least one. With 3 lanes,
    // lane 1 takes clips 1, 4, 7 and so on; together the lanes play each clip once.
    Lane out;
    out.audio.assign(static_cast<std::size_t>(kLeadSeconds * kSampleRate), 0);
    for (std::size_t i = lane; i < corpus.size(); i += lanes) {
        const auto& s = corpus[i].samples;
        // `last_loud` starts at the clip's beginning and stays there when no sample reaches kLoud.
        // `next` is filled in when the following clip is placed, or after the loop for the last
        // one.
        Placed p{i, out.audio.size(), out.audio.size() + s.size(), out.audio.size(), 0};
        for (std::size_t k = 0; k < s.size(); ++k)
            if (std::abs(static_cast<int>(s[k])) >= kLoud)
                p.last_loud = p.begin + k;
        out.audio.insert(out.audio.end(), s.begin(), s.end());
        out.audio.insert(out.audio.end(), static_cast<std::size_t>(gap * kSampleRate), 0);
        // The stretch of a clip runs to the first sample of the next, so the gap after it belongs
        // to it and the stretches neither overlap nor leave holes.
        if (!out.clips.empty())
            out.clips.back().next = p.begin;
        out.clips.push_back(p);
    }
    out.audio.insert(out.audio.end(), static_cast<std::size_t>(kTrailSeconds * kSampleRate), 0);
    // The last clip's stretch takes in the gap and the trailing silence, 4.5 s with the default
    // gap.
    out.clips.back().next = out.audio.size();
    return out;
}

// --- What fired, and the figures -----------------------------------------------------------------

struct Fire {
    std::string clip;  // id
    std::string keyword;
    double delay_ms;  // from the clip's last loud sample
};

// What one way of listening gave over the whole corpus.
struct Outcome {
    std::vector<Fire> fires;
    // NAN until measured: replay leaves both alone, while read_lanes sets them to zero before it
    // adds the lanes up.
    double cpu_seconds = NAN, listened_seconds = NAN;
};

// The copies beside: their CPU over the same time, and the fires of the closed one.
struct BesideOutcome {
    // One figure per Beside, added up over the lanes. `listened_seconds` is shared, because both
    // copies are measured over the same time.
    double cpu_seconds[kBesideCount] = {};
    double listened_seconds = 0;
    int closed_fires = 0;
};

struct Row {
    // `clips` and `exactly_once` count clips; `spoken`, `right` and `missed` count keywords, with
    // right + missed = spoken; `extra` counts fires that no spoken keyword accounts for.
    int clips = 0, spoken = 0, right = 0, exactly_once = 0, missed = 0, extra = 0;
    std::vector<double> delays;  // first right fire of keywords alone
};

std::map<std::string, Row> score(const std::vector<Clip>& corpus, const Outcome& outcome) {
    // The pointers lead into `outcome.fires`, which does not change while the score is made.
    std::map<std::string, std::vector<const Fire*>> by_clip;
    for (const auto& f : outcome.fires)
        by_clip[f.clip].push_back(&f);
    std::map<std::string, Row> rows;
    for (const auto& clip : corpus) {
        Row& row = rows[clip.kind];
        ++row.clips;
        row.spoken += static_cast<int>(clip.keywords.size());
        // A copy of the clip's fires, from which each spoken keyword takes one away; what remains
        // is extra. For a clip saying "jump" and "fire" that fired jump, jump, fire: right 2,
        // missed 0, extra 1, and it is not counted as exactly once.
        std::vector<const Fire*> left = by_clip[clip.id];
        int right = 0;
        std::optional<double> delay;
        for (const auto& keyword : clip.keywords) {
            // The first unused fire of that keyword is taken, wherever it stands among the clip's
            // fires: keywords that fired in another order than they were said still count as
            // right.
            auto it = std::find_if(left.begin(), left.end(),
                                   [&](const Fire* f) { return f->keyword == keyword; });
            if (it == left.end())
                continue;
            ++right;
            if (!delay)
                delay = (*it)->delay_ms;
            left.erase(it);
        }
        row.right += right;
        row.missed += static_cast<int>(clip.keywords.size()) - right;
        row.extra += static_cast<int>(left.size());
        if (!clip.keywords.empty() && right == static_cast<int>(clip.keywords.size()) &&
            left.empty())
            ++row.exactly_once;
        // Only in clips with a keyword alone does the last loud sample mark the end of that
        // keyword; in the other kinds it may belong to talk or to a later keyword, so their delays
        // would mean something else.
        if (delay && clip.kind == "alone")
            row.delays.push_back(*delay);
    }
    return rows;
}

double percent(int part, int whole) {
    return whole == 0 ? NAN : 100.0 * part / whole;
}

// Interpolates between the two nearest values. For 100, 200 and 400 with q = 0.95: position 0.95 *
// 2 = 1.9, so 200 + (400 - 200) * 0.9 = 380. The list is taken by value because it is sorted here.
double quantile(std::vector<double> v, double q) {
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    const double pos = q * static_cast<double>(v.size() - 1);
    const auto lo = static_cast<std::size_t>(std::floor(pos));
    // Kept inside the list when the position is the last element, as with q = 1 or a single value.
    const auto hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (pos - static_cast<double>(lo));
}

// The longest name, "hear all 1.0", has 12 characters and fits the table's columns of 14.
std::string column_name(const Config& c) {
    return std::string(c.ignore_other_speech ? "ignore" : "hear all") + " " + fmt(c.debounce);
}

// The table: one column per way of listening.
void print_table(FILE* out, const std::vector<Clip>& corpus,
                 const std::vector<const Config*>& configs, const std::vector<Outcome>& outcomes,
                 bool with_cpu) {
    // `configs` and `outcomes` go together by index: the heading of column c comes from the one,
    // its figures from the other.
    std::vector<std::map<std::string, Row>> rows;
    for (const auto& o : outcomes)
        rows.push_back(score(corpus, o));
    // Prints one row: the label padded to 56 characters (a longer one is not cut), then for each
    // column what `value` makes of its rows and its outcome, right-aligned in 14 characters.
    auto line = [&](const std::string& label, auto&& value) {
        std::string text = "  " + label;
        text.resize(std::max<std::size_t>(text.size(), 56), ' ');
        for (std::size_t c = 0; c < rows.size(); ++c) {
            std::string cell = value(rows[c], outcomes[c]);
            // The inner min keeps the unsigned subtraction from wrapping round when a cell is
            // wider than 14; such a cell gets no padding.
            cell.insert(0, std::max<std::size_t>(14 - std::min<std::size_t>(cell.size(), 14), 0),
                        ' ');
            text += cell;
        }
        std::fprintf(out, "%s\n", text.c_str());
    };
    std::string head = "  other speech ignored / debounce (s)";
    head.resize(56, ' ');
    for (const auto* c : configs) {
        std::string cell = column_name(*c);
        cell.insert(0, 14 - std::min<std::size_t>(cell.size(), 14), ' ');
        head += cell;
    }
    std::fprintf(out, "%s\n", head.c_str());
    // The number of clips of a kind is the same in every column, as all are scored over the same
    // corpus, so the first column serves for the labels.
    auto count = [&](const std::string& kind) {
        return rows.empty() ? 0 : rows[0].count(kind) ? rows[0].at(kind).clips : 0;
    };
    // A kind without clips gives an empty Row, whose shares come out as NAN and print as dashes.
    auto get = [](const std::map<std::string, Row>& r, const std::string& kind) {
        auto it = r.find(kind);
        return it == r.end() ? Row{} : it->second;
    };
    const std::string n_alone = std::to_string(count("alone"));
    line("keywords alone (" + n_alone + "): fired exactly once, %", [&](auto& r, auto&) {
        const Row x = get(r, "alone");
        return fmt(percent(x.exactly_once, x.clips));
    });
    line("  missed, %", [&](auto& r, auto&) {
        const Row x = get(r, "alone");
        return fmt(percent(x.missed, x.spoken));
    });
    line("  fires per spoken keyword", [&](auto& r, auto&) {
        const Row x = get(r, "alone");
        // 1.000 means as many fires as spoken keywords, not that each fired once: one missed and
        // one fired twice also give 1.000. The row of clips that fired exactly once tells the two
        // apart.
        return fmt(x.spoken ? static_cast<double>(x.right + x.extra) / x.spoken : NAN, 3);
    });
    line("  end of the word -> key, median ms",
         [&](auto& r, auto&) { return fmt(quantile(get(r, "alone").delays, 0.5), 0); });
    line("  end of the word -> key, 95th percentile ms",
         [&](auto& r, auto&) { return fmt(quantile(get(r, "alone").delays, 0.95), 0); });
    // The kinds where keywords stand close to each other or to talk. Here the share is of
    // keywords, not of clips: a clip with three keywords of which two fired adds 2 of 3.
    for (const auto& [kind, label] : std::vector<std::pair<std::string, std::string>>{
             {"sequence", "three keywords 0.2 s apart"},
             {"before", "a keyword, 0.4 s, talk"},
             {"after", "talk, 0.4 s, a keyword"},
             {"inside", "a keyword inside a sentence"}}) {
        const std::string n = std::to_string(count(kind));
        line(label + " (" + n + "): keywords fired, %", [&](auto& r, auto&) {
            const Row x = get(r, kind);
            return fmt(percent(x.right, x.spoken));
        });
        line("  other fires per clip", [&](auto& r, auto&) {
            const Row x = get(r, kind);
            return fmt(x.clips ? static_cast<double>(x.extra) / x.clips : NAN, 2);
        });
    }
    line("other speech (" + std::to_string(count("other")) + "): false fires per 100 clips",
         [&](auto& r, auto&) {
             const Row x = get(r, "other");
             // Nothing said in these clips is a keyword, so every fire is an extra one; it is a
             // rate per 100 clips and can go above 100.
             return fmt(percent(x.extra, x.clips));
         });
    line("hum and noise (" + std::to_string(count("noise")) + "): false fires per 100 clips",
         [&](auto& r, auto&) {
             const Row x = get(r, "noise");
             return fmt(percent(x.extra, x.clips));
         });
    if (with_cpu) {
        // Both sums run over the lanes: four lanes of 100 s with 3 s of CPU each give 12 / 400 = 3
        // %.
        line("CPU of the program while listening, % of a core", [&](auto&, const Outcome& o) {
            return fmt(100.0 * o.cpu_seconds / o.listened_seconds, 2);
        });
    }
}

// The push-to-talk figures: one copy listening with push-to-talk closed, one idle.
void print_beside(FILE* out, const BesideOutcome& b) {
    // The difference below is taken before rounding, so it can be off by one in the last digit
    // from the two shares as printed.
    auto share = [&](Beside which) { return 100.0 * b.cpu_seconds[which] / b.listened_seconds; };
    std::fprintf(out,
                 "  CPU with push-to-talk closed, %% of a core: %s (idle, not listening: %s; "
                 "difference %s)\n",
                 fmt(share(kPushToTalkClosed), 2).c_str(), fmt(share(kIdle), 2).c_str(),
                 fmt(share(kPushToTalkClosed) - share(kIdle), 2).c_str());
    std::fprintf(out, "  fires with push-to-talk closed, all clips: %d\n", b.closed_fires);
}

// --- A lane: the program on the rig --------------------------------------------------------------

std::string run_tool(const std::vector<std::string>& argv, std::chrono::seconds deadline = 300s) {
    RunningProgram child(argv.at(0), std::vector<std::string>(argv.begin() + 1, argv.end()));
    int status = -1;
    // Polled, not simply waited for, so that an interruption is noticed while the tool runs.
    testing_support::poll_until(
        [&] {
            check_interrupted();
            return child.finished();
        },
        deadline, 20ms);
    status = child.wait(1s);
    if (status != 0) {
        // The message carries the whole command and everything the tool printed, since the rig's
        // scripts are otherwise silent here.
        std::string line;
        for (const auto& a : argv)
            line += a + " ";
        fail(line + "failed (" + std::to_string(status) + "): " + child.output() + child.errors());
    }
    return child.output();
}

// CPU seconds a process has used (user and system), from /proc.
double cpu_seconds_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The program's name stands in parentheses and may itself hold spaces or a ")", so the fields
    // are counted from the last ")" of the line.
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return NAN;
    // Skips ") ", so the first field read is the process state. The times are in clock ticks: with
    // 100 ticks a second, 250 user and 50 system ticks make 3.0 s.
    std::istringstream fields(stat.substr(close + 2));
    std::vector<std::string> f((std::istream_iterator<std::string>(fields)),
                               std::istream_iterator<std::string>());
    if (f.size() < 13)
        return NAN;
    // Fields 14 and 15 of the line (utime, stime); the first one after ")" is field 3.
    return (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// One lane from set-up to its result file. run does the work in order and may throw at any step;
// the members record how far it came, and the destructor takes down just that. For this the object
// must live inside main's try block.
class LaneRun {
  public:
    LaneRun(fs::path work, fs::path program_dir, fs::path model, std::size_t lane,
            std::size_t lanes)
        : work_(std::move(work)),
          program_dir_(std::move(program_dir)),
          model_(std::move(model)),
          lane_(lane),
          lanes_(lanes),
          dir_(work_ / ("lane-" + std::to_string(lane))) {}

    ~LaneRun() {
        // Every program is told to end before the first one is waited for, so they close side by
        // side and the waits do not add up. After a complete run they have finished already and
        // get no second signal.
        for (auto* list : {&programs_, &beside_})
            for (auto& p : *list)
                if (p && !p->finished())
                    p->signal(SIGTERM);
        for (auto* list : {&programs_, &beside_})
            for (auto& p : *list)
                if (p)
                    p->wait(20s);
        // The rest goes in the reverse order of its use: the recorder and PortAudio first, then
        // the display they and the programs were on, and the virtual microphone last, when nothing
        // records from it any more.
        recorder_.reset();
        if (pa_ready_)
            Pa_Terminate();
        if (!display_.empty())
            RunningProgram("bash", {(kRigScripts / "xvfb.sh").string(), "stop", display_,
                                    (dir_ / "x").string()})
                .wait(20s);
        xvfb_.reset();
        if (vmic_started_)
            RunningProgram("bash", {(kRigScripts / "vmic.sh").string(), "stop", rig().string()})
                .wait(60s);
    }

    void run() {
        const std::vector<Clip> corpus = read_corpus(work_ / "corpus");
        const Lane lane = lay_out(corpus, lane_, lanes_);
        // Clears what an earlier run of this lane left. Linked models and libraries are not
        // touched: remove_all deletes a symbolic link, not what it points to.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const fs::path wav = dir_ / "lane.wav";
        write_wav(wav, lane.audio);

        // The microphone comes first, so that it is there when the programs and this process open
        // their audio; the display must be up before any window.
        start_microphone();
        start_display();
        for (std::size_t c = 0; c < kConfigCount; ++c)
            start_program(c);
        for (std::size_t b = 0; b < kBesideCount; ++b)
            start_beside(static_cast<Beside>(b));
        // Started after all the program windows are up, because it waits for the focus, which a
        // window opening later could take. Its stamps are on the monotonic clock, so they can be
        // compared with the times of the sound.
        recorder_ = std::make_unique<RunningProgram>(
            kKeyRecorder, std::vector<std::string>{"3600", "--monotonic"});
        if (!recorder_->wait_for_output("ready\n", 20s))
            fail("the key recorder did not get the focus: " + recorder_->errors());

        if (Pa_Initialize() != paNoError)
            fail("Pa_Initialize failed");
        pa_ready_ = true;
        // Room for the recording and 60 s more, for the time the reader runs before and after the
        // playback.
        bench::SoundLog heard(lane.audio.size() + 60 * kSampleRate);
        heard.reserve_pieces(heard_capacity_pieces(lane.audio.size()));
        std::vector<double> cpu_before;
        const auto listen_start = Clock::now();
        {
            // The reader lives only in this block: it is gone before the log is searched and the
            // times are worked out below.
            bench::ReferenceReader reader(heard);
            // Taken once every copy is listening (or idle), so that starting up and loading the
            // model do not count. The order, programs first and then the copies beside, is what
            // the subtraction below relies on.
            for (auto& p : programs_)
                cpu_before.push_back(cpu_seconds_of(p->pid()));
            for (auto& p : beside_)
                cpu_before.push_back(cpu_seconds_of(p->pid()));
            // Returns when the playback has ended. The time allowed grows with the recording: its
            // length plus two minutes.
            run_tool(
                {"bash", (kRigScripts / "speak.sh").string(), "--mic", rig().string(), "--file",
                 wav.string()},
                std::chrono::seconds(static_cast<long>(lane.audio.size() / kSampleRate) + 120));
            // Whatever the last clip fires comes within its stretch of silence, which the
            // recording holds; a little more for the key to reach the recorder.
            const std::size_t until = heard.count() + kSampleRate / 2;
            // Waits by the sound that has arrived, half a second of it, and not by the clock, so
            // sound that is late in the audio system is still recorded.
            testing_support::poll_until(
                [&] {
                    check_interrupted();
                    return heard.count() >= until;
                },
                20s, 10ms);
        }
        const double listened = std::chrono::duration<double>(Clock::now() - listen_start).count();
        std::vector<double> cpu;
        for (std::size_t c = 0; c < programs_.size(); ++c)
            cpu.push_back(cpu_seconds_of(programs_[c]->pid()) - cpu_before[c]);
        for (std::size_t b = 0; b < beside_.size(); ++b)
            cpu.push_back(cpu_seconds_of(beside_[b]->pid()) - cpu_before[programs_.size() + b]);

        // What is sample n of the lane's recording is sample n + offset of the sound heard; all
        // the times below are looked up that way.
        const std::size_t offset = find_start(heard, lane.audio);
        // Lines of fields separated by tabs, told apart by their first word and read back by
        // read_lanes: a change to a line here needs the same change there.
        std::ofstream out(work_ / ("lane-" + std::to_string(lane_) + ".tsv"));
        for (std::size_t c = 0; c < kConfigCount; ++c)
            out << "cpu\t" << c << "\t" << cpu[c] << "\t" << listened << "\n";
        for (std::size_t b = 0; b < kBesideCount; ++b)
            out << "beside\t" << kBesideNames[b] << "\t" << cpu[kConfigCount + b] << "\t"
                << listened << "\n";
        for (const auto& key : testing_support::parse_key_log(recorder_->output())) {
            if (!key.press)
                continue;
            // f1 to f8 are the keys of the two copies beside. The idle one never listens, so such
            // a press comes from the copy whose push-to-talk is closed.
            if (key.sym.size() == 2 && key.sym[0] == 'F' && key.sym[1] >= '1' && key.sym[1] <= '8')
                out << "closed-fire\t" << key.sym << "\n";
            const auto bound = binding(key.sym);
            if (!bound)
                continue;
            // The recorder gives seconds as a fraction; they are brought to the clock the
            // reference reader stamps the sound with.
            const Clock::time_point at(std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(key.monotonic)));
            for (const auto& p : lane.clips) {
                const auto from = heard.time_of(p.begin + offset);
                const auto to = heard.time_of(p.next + offset);
                const auto last = heard.time_of(p.last_loud + offset);
                // The stretch includes its beginning and not its end, so a press falls in one clip
                // at most. Without a time for the end (the sound heard stopped before it) the
                // stretch is open. A press before the first clip is left out.
                if (from && last && at >= *from && (!to || at < *to)) {
                    out << "fire\t" << bound->first << "\t" << corpus[p.clip].id << "\t"
                        << kKeywords[bound->second] << "\t"
                        << std::chrono::duration<double, std::milli>(at - *last).count() << "\n";
                    break;
                }
            }
        }
        for (std::size_t c = 0; c < programs_.size(); ++c) {
            programs_[c]->signal(SIGTERM);
            programs_[c]->wait(30s);
            // Written after the program has ended, so the log holds its last lines too. The logs
            // stay for looking into odd figures; only the resource folders go.
            std::ofstream(dir_ / ("program-" + std::to_string(c) + ".log"))
                << programs_[c]->output() << programs_[c]->errors();
            fs::remove_all(dir_ / ("app-" + std::to_string(c)));
        }
        for (std::size_t b = 0; b < beside_.size(); ++b) {
            beside_[b]->signal(SIGTERM);
            beside_[b]->wait(30s);
            std::ofstream(dir_ / (std::string("program-") + kBesideNames[b] + ".log"))
                << beside_[b]->output() << beside_[b]->errors();
            fs::remove_all(dir_ / (std::string("app-") + kBesideNames[b]));
        }
        fs::remove(wav);
        std::ofstream(dir_ / "keys.log") << recorder_->output();
    }

  private:
    fs::path rig() const { return dir_ / "rig"; }

    // One piece for every 40 samples, twice as many as the reader's 5 ms (80 samples) call for: a
    // 60 s lane gets (960,000 + 960,000) / 40 = 48,000 places, and two minutes of sound arrive in
    // about 24,000 pieces.
    static std::size_t heard_capacity_pieces(std::size_t samples) {
        return (samples + 60 * kSampleRate) / 40;
    }

    void start_microphone() {
        run_tool({"bash", (kRigScripts / "vmic.sh").string(), "start", rig().string()});
        // Set only after the script has succeeded; the destructor stops the microphone only then.
        vmic_started_ = true;
        bench::use_virtual_microphone(rig());
    }

    // An X server of its own, with openbox on it as on the tests' rig.
    void start_display() {
        // `display_` is set before the script runs, so the destructor also cleans up when the
        // script fails halfway.
        display_ = bench::start_own_display(xvfb_);
        run_tool(
            {"bash", (kRigScripts / "xvfb.sh").string(), "start", display_, (dir_ / "x").string()});
    }

    // A resource folder of its own, as a user has it: terms accepted, the update check just
    // done, the bench's profile and the way of listening; the program started, its window up,
    // "Start Listening" pressed.
    void start_program(std::size_t c) {
        const Config& config = kConfigs[c];
        const fs::path app = dir_ / ("app-" + std::to_string(c));
        // The key is one character of the configuration's string, and binding reads the press back
        // into configuration and keyword.
        lay_out_app(
            app, config, [&](std::size_t k) { return std::string(1, config.keys[k]); },
            std::string("{\n    \"ignore_other_speech\": ") +
                (config.ignore_other_speech ? "true" : "false") + "\n}");
        auto& program = programs_.emplace_back(
            std::make_unique<RunningProgram>(app / "brenvale", std::vector<std::string>{}));
        start_listening(*program);
    }

    // A copy beside the four: listening with push-to-talk held on f13, which nobody presses, or
    // idle.
    void start_beside(Beside which) {
        const fs::path app = dir_ / (std::string("app-") + kBesideNames[which]);
        // The same profile and debounce as the first configuration, but on f1 to f8, so a press
        // cannot be mistaken for one of the four ways of listening.
        lay_out_app(
            app, kConfigs[0], [](std::size_t k) { return "f" + std::to_string(k + 1); },
            "{\n    \"push_to_talk\": \"hold\",\n    \"push_to_talk_key\": \"f13\"\n}");
        // Both copies must be added in the order of Beside, since run matches `beside_` with
        // kBesideNames by index.
        auto& program = beside_.emplace_back(
            std::make_unique<RunningProgram>(app / "brenvale", std::vector<std::string>{}));
        // The idle copy is left as it is once its window is up: it gives the CPU share that a
        // program costs without listening.
        if (which == kIdle) {
            if (!testing_support::wait_for_window(program->pid(), "Brenvale", 60s))
                fail("the program's window did not appear: " + program->output() +
                     program->errors());
            return;
        }
        start_listening(*program);
        // Listening alone is not enough: without this line the copy might be measured with the
        // microphone open all the time.
        if (!program->wait_for_output("Push-to-talk: hold f13\n", 30s))
            fail("push-to-talk did not start: " + program->output());
    }

    void lay_out_app(const fs::path& app, const Config& config,
                     const std::function<std::string(std::size_t)>& key,
                     const std::string& options) {
        fs::create_directories(app / "config");
        fs::create_directories(app / "model");
        const auto copy = fs::copy_options::overwrite_existing | fs::copy_options::recursive;
        // The program finds its resource folder from where it runs, so it is copied; the
        // library beside it need not be.
        fs::copy_file(program_dir_ / "brenvale", app / "brenvale",
                      fs::copy_options::overwrite_existing);
        // A relative link would be looked up from the folder it lies in, not from where the bench
        // was started, so the full path is used; the model's link below does the same.
        fs::create_symlink(fs::canonical(program_dir_ / "libvosk.so"), app / "libvosk.so");
        for (const char* name : {"tos_versions", "assets", "addons"})
            fs::copy(program_dir_ / name, app / name, copy);
        // The link's name is the one model.ini gives below, so the program finds any model under
        // the same name.
        fs::create_directory_symlink(fs::absolute(model_), app / "model" / "bench-model");
        std::ofstream(app / "config" / "model.ini") << "model = bench-model\n";
        std::ofstream profiles(app / "config" / "profiles.ini");
        profiles << "[Bench]\n";
        // One line per keyword, such as "look back = g" for the first configuration.
        for (std::size_t k = 0; k < kKeywordCount; ++k)
            profiles << kKeywords[k] << " = " << key(k) << "\n";
        // Closed here so that the text is on disk before the program starts; the other files are
        // written through temporaries, which close at the end of their statement.
        profiles.close();
        std::ofstream(app / "config" / "settings.json")
            << "{\n    \"mic_index\": null,\n    \"buffer_size\": " << kFramesPerBuffer
            << ",\n    \"debounce_time\": " << config.debounce
            << ",\n    \"active_profile\": \"Bench\",\n    \"tos_accepted_version\": \"1.0.4\",\n"
            << "    \"update_postponed\": " << std::time(nullptr) << "\n}";
        std::ofstream(app / "config" / "options.json") << options;
    }

    static void start_listening(RunningProgram& program) {
        // The steps depend on each other: the window must exist before the key is sent, and the
        // space bar works the button that has the focus. Only the program's own line proves that
        // listening has begun.
        const auto window = testing_support::wait_for_window(program.pid(), "Brenvale", 60s);
        if (!window)
            fail("the program's window did not appear: " + program.output() + program.errors());
        if (!testing_support::press_key_in_window(*window, "space"))
            fail("could not press Start Listening");
        if (!program.wait_for_output("🎙️ Listening for: ", 30s))
            fail("the program did not start listening: " + program.output());
    }

    // Which way of listening and which keyword a pressed key stands for.
    static std::optional<std::pair<std::size_t, std::size_t>> binding(const std::string& sym) {
        // Names of more than one character, such as "F3" or "space", are never a keyword of the
        // four configurations. For example, "j" gives configuration 1 and keyword 1, "reload".
        if (sym.size() != 1)
            return std::nullopt;
        for (std::size_t c = 0; c < kConfigCount; ++c)
            for (std::size_t k = 0; k < kKeywordCount; ++k)
                if (kConfigs[c].keys[k] == sym[0])
                    return std::pair{c, k};
        return std::nullopt;
    }

    // Where the lane's recording begins in what the reference reader heard: its first loud
    // sample, checked against the next second of sound.
    static std::size_t find_start(const bench::SoundLog& heard,
                                  const std::vector<std::int16_t>& audio) {
        // Gives the index of the first sample that reaches kLoud, or `n` when there is none.
        auto first_loud = [](const std::int16_t* s, std::size_t n) {
            for (std::size_t i = 0; i < n; ++i)
                if (std::abs(static_cast<int>(s[i])) >= kLoud)
                    return i;
            return n;
        };
        const std::size_t in_audio = first_loud(audio.data(), audio.size());
        const std::size_t in_heard = first_loud(heard.samples(), heard.count());
        // Nothing loud was heard, or it came too early for the recording's leading silence to fit
        // before it, which would make the offset negative.
        if (in_heard == heard.count() || in_heard < in_audio)
            fail("the reference reader did not hear the recording");
        // With the first loud sample at 16,200 in the recording and at 50,000 in the sound heard,
        // the offset is 33,800.
        const std::size_t offset = in_heard - in_audio;
        // The next second must match sample for sample, so the rig has to pass the sound on
        // unchanged: any resampling or volume change ends the lane here instead of shifting every
        // delay.
        const std::size_t check = std::min<std::size_t>(kSampleRate, audio.size() - in_audio);
        if (in_heard + check > heard.count() ||
            !std::equal(audio.begin() + static_cast<long>(in_audio),
                        audio.begin() + static_cast<long>(in_audio + check),
                        heard.samples() + in_heard))
            fail("the reference reader heard other sound than the recording");
        return offset;
    }

    fs::path work_, program_dir_, model_;
    std::size_t lane_, lanes_;
    // Declared after `work_`, which its initial value is made from: members are set in the order
    // of their declaration.
    fs::path dir_;
    bool vmic_started_ = false;
    bool pa_ready_ = false;
    std::string display_;
    std::unique_ptr<RunningProgram> xvfb_;
    std::vector<std::unique_ptr<RunningProgram>> programs_;
    std::vector<std::unique_ptr<RunningProgram>> beside_;
    std::unique_ptr<RunningProgram> recorder_;
};

std::vector<Outcome> read_lanes(const fs::path& work, std::size_t lanes,
                                BesideOutcome* beside = nullptr) {
    std::vector<Outcome> outcomes(kConfigCount);
    // They start as NAN, and a sum with NAN stays NAN. For the same reason one failed CPU reading
    // in a lane turns the whole column's CPU figure into a dash.
    for (auto& o : outcomes)
        o.cpu_seconds = o.listened_seconds = 0;
    for (std::size_t lane = 0; lane < lanes; ++lane) {
        const fs::path file = work / ("lane-" + std::to_string(lane) + ".tsv");
        std::ifstream in(file);
        if (!in)
            fail("no results of lane " + std::to_string(lane) + " in " + file.string());
        // Lines are recognized by their first word and number of fields; others are passed over. A
        // lane without a file is an error, since figures over part of the corpus would look
        // complete.
        for (std::string line; std::getline(in, line);) {
            const auto f = split(line, '\t');
            if (f.size() == 4 && f[0] == "cpu") {
                auto& o = outcomes.at(std::stoul(f[1]));
                o.cpu_seconds += std::stod(f[2]);
                o.listened_seconds += std::stod(f[3]);
            } else if (f.size() == 5 && f[0] == "fire") {
                outcomes.at(std::stoul(f[1])).fires.push_back({f[2], f[3], std::stod(f[4])});
            } else if (beside && f.size() == 4 && f[0] == "beside") {
                for (std::size_t b = 0; b < kBesideCount; ++b)
                    if (f[1] == kBesideNames[b])
                        beside->cpu_seconds[b] += std::stod(f[2]);
                // Both "beside" lines of a lane carry the same listening time, so it is added for
                // the first name only; otherwise the shares would come out at half their size.
                if (f[1] == kBesideNames[0])
                    beside->listened_seconds += std::stod(f[3]);
            } else if (beside && f.size() == 2 && f[0] == "closed-fire") {
                ++beside->closed_fires;
            }
        }
    }
    return outcomes;
}

// --- Offline: the loop and libvosk in this process, on a virtual clock ---------------------------

// Sound that arrives in real time on the virtual clock, in packets of 20 ms.
class ReplaySource final : public listener::SoundSource {
  public:
    // Keeps references only: the clock and the sound must outlive the source.
    ReplaySource(platform::Clock& clock, const std::vector<std::int16_t>& audio)
        : clock_(clock), audio_(audio) {}
    bool is_active() override { return true; }
    listener::SourceStatus available(long& frames) override {
        const double t = std::chrono::duration<double>(clock_.now().time_since_epoch()).count();
        // Rounded down to whole packets of 320 samples and cut at the end of the sound: at 0.05 s,
        // 800 samples have been spoken but only 640 have arrived.
        const auto due =
            std::min(static_cast<std::size_t>(t * kSampleRate) / kPacket * kPacket, audio_.size());
        frames = static_cast<long>(due - taken_);
        return {};
    }
    // Copies without a check of its own, so the caller may ask for no more than `available` last
    // reported.
    listener::SourceStatus read(char* into, long frames) override {
        std::memcpy(into, audio_.data() + taken_, static_cast<std::size_t>(frames) * 2);
        taken_ += static_cast<std::size_t>(frames);
        return {};
    }
    std::size_t taken() const { return taken_; }

  private:
    static constexpr std::size_t kPacket = kSampleRate / 50;
    platform::Clock& clock_;
    const std::vector<std::int16_t>& audio_;
    std::size_t taken_ = 0;
};

// The sound of a room: pink-ish noise (white noise through a one-pole low-pass) at `rms`.
void add_room(std::vector<std::int16_t>& audio, double rms) {
    std::vector<double> noise(audio.size());
    // A fixed seed: every configuration and every run hears the same noise, so differences in the
    // figures do not come from it.
    std::uint32_t seed = 12345;
    double y = 0, sum = 0;
    for (auto& v : noise) {
        // Unsigned arithmetic wraps at 32 bits, which this generator counts on.
        seed = seed * 1664525u + 1013904223u;
        // The upper 24 bits divided by 2^24 give a value from 0 up to 1; less 0.5 it is white
        // noise around zero. Each value keeps 95 % of the one before, which damps the high
        // frequencies.
        y = 0.95 * y + (static_cast<double>(seed >> 8) / (1 << 24) - 0.5);
        v = y;
        sum += y * y;
    }
    // Brings the noise from the level it happens to have to the one asked for. An `rms` of 30 is
    // 20 * log10(30 / 32768), about -61 dB below full scale.
    const double scale = rms / std::sqrt(sum / static_cast<double>(noise.size()));
    // Clamped because the sum may leave the 16-bit range, and converting such a value would be
    // undefined.
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] =
            static_cast<std::int16_t>(std::clamp(audio[i] + noise[i] * scale, -32768.0, 32767.0));
}

Outcome replay(const std::vector<Clip>& corpus, const Lane& lane, const Config& config,
               int frames) {
    // The way of listening is set in the program's shared state, which the next replay sets anew,
    // so replays must run one after the other.
    core::DEBOUNCE_TIME = config.debounce;
    core::frames_per_buffer = frames;
    core::is_listening = true;
    listener::set_ignore_other_speech(config.ignore_other_speech);
    listener::AudioSession session;
    const std::string grammar =
        listener::recognizer_grammar(core::GRAMMAR_STRING.get(), listener::model());
    session.recognizer = vosk_recognizer_new_grm(listener::model(), kSampleRate, grammar.c_str());
    if (session.recognizer == nullptr)
        fail("no recognizer for " + grammar);
    listener::VoskSpeechRecognizer recognizer(session);
    platform::VirtualClock clock;
    ReplaySource source(clock, lane.audio);
    Outcome outcome;
    listener::LoopParts parts;
    parts.source = &source;
    parts.recognizer = &recognizer;
    parts.clock = &clock;
    // Goes on while a whole buffer is left. Less than one buffer at the end is never read, at most
    // about 0.5 s with 8192 frames, and that lies in the closing silence.
    parts.keep_running = [&] {
        return source.taken() + static_cast<std::size_t>(frames) <= lane.audio.size();
    };
    parts.start_macro = [&](const macro::Command& command) {
        const std::string& keyword = command.text;
        // The time as a sample position. The clock and the sound start together here, so no offset
        // has to be found as on the rig.
        const double at = std::chrono::duration<double>(clock.elapsed()).count() * kSampleRate;
        for (const auto& p : lane.clips) {
            if (at >= static_cast<double>(p.begin) && at < static_cast<double>(p.next)) {
                // With the fire at sample 40,000 and the last loud sample at 36,000 the delay is
                // 4,000 * 1000 / 16,000 = 250 ms.
                outcome.fires.push_back(
                    {corpus[p.clip].id, keyword,
                     (at - static_cast<double>(p.last_loud)) * 1000.0 / kSampleRate});
                break;
            }
        }
    };
    parts.post_stop = [] {};
    listener::run_listening_loop(parts);
    core::is_listening = false;
    return outcome;
}

void run_offline(const fs::path& work, const fs::path& model) {
    const std::vector<Clip> corpus = read_corpus(work / "corpus");
    vosk_set_log_level(-1);
    core::reset_state();
    core::Paths paths = core::make_paths(model.parent_path());
    paths.MODEL_NAME = model.filename().string();
    paths.MODEL_PATH = model;
    core::set_paths(paths);
    // The loop's own lines (detections) go to standard output; the figures to the terminal.
    FILE* figures = fdopen(dup(fileno(stdout)), "w");
    // The copy of standard output is made before freopen turns stdout to the log file; made
    // afterwards, it would lead to the log as well.
    if (figures == nullptr || std::freopen((work / "offline.log").c_str(), "w", stdout) == nullptr)
        fail("cannot send the loop's log to " + (work / "offline.log").string());
    // The paths must be set by now, as the model is loaded from them.
    if (!listener::initialize_vosk_model())
        fail("the model did not load from " + model.string());
    core::KeywordMap keywords;
    for (const char* k : kKeywords)
        keywords.set(k, k);  // the command is the keyword itself: what start_macro gets
    core::ProfileSet set;
    set.set("Bench", keywords);
    // The profile has to be stored before it can be activated by name, and it must be active
    // before the first replay, which takes the grammar from the shared state.
    core::MACROS_DATA.store(set);
    profiles::activate_profile("Bench");
    // Lane 0 of 1 is the whole corpus in one recording.
    const Lane lane = lay_out(corpus, 0, 1);

    std::vector<const Config*> configs;
    for (const auto& c : kConfigs)
        configs.push_back(&c);
    struct Variant {
        int frames;
        double room_rms;  // 0: the corpus's digital silence between words
        const char* what;
    };
    for (const Variant& v :
         {Variant{4096, 0, ""}, Variant{1024, 0, ""}, Variant{8192, 0, ""},
          Variant{4096, 30, ", in a quiet room (noise at -61 dBFS under it all)"}}) {
        // Noise goes into a copy, and the clips' positions stay those found in the clean sound, so
        // the delays of all variants are measured from the same samples.
        Lane heard = lane;
        if (v.room_rms > 0)
            add_room(heard.audio, v.room_rms);
        std::vector<Outcome> outcomes;
        for (const auto* c : configs)
            outcomes.push_back(replay(corpus, heard, *c, v.frames));
        std::fprintf(figures,
                     "== hearing offline: the listening loop and libvosk in the bench, on a "
                     "virtual clock, %d frames per buffer%s\n",
                     v.frames, v.what);
        print_table(figures, corpus, configs, outcomes, false);
        // Each table shows as soon as it is ready, while the next variant is still running.
        std::fflush(figures);
    }
    std::fclose(figures);
}

// Does nothing but set the flag, as little else is allowed in a signal handler.
void on_signal(int) {
    g_interrupted = true;
}

}  // namespace

int main(int argc, char** argv) {
    platform::quiet_audio_libraries();
    std::signal(SIGTERM, on_signal);
    std::signal(SIGINT, on_signal);
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        // The counts include the word that names the mode. A number that cannot be read makes
        // stoul throw, which ends with status 1 like any other failure.
        if (args.size() == 6 && args[0] == "lane") {
            LaneRun run(args[1], args[2], args[3], std::stoul(args[4]), std::stoul(args[5]));
            run.run();
        } else if (args.size() == 4 && args[0] == "report") {
            const std::vector<Clip> corpus = read_corpus(fs::path(args[1]) / "corpus");
            BesideOutcome beside;
            const auto outcomes = read_lanes(args[1], std::stoul(args[2]), &beside);
            std::printf("== %s\n", args[3].c_str());
            std::vector<const Config*> configs;
            // In the order of the table, which is also the order of the outcomes read_lanes
            // returns.
            for (const auto& c : kConfigs)
                configs.push_back(&c);
            print_table(stdout, corpus, configs, outcomes, true);
            print_beside(stdout, beside);
        } else if (args.size() == 3 && args[0] == "offline") {
            run_offline(args[1], args[2]);
        } else {
            std::fprintf(stderr,
                         "usage: bench_hearing lane WORK_DIR PROGRAM_DIR MODEL_DIR LANE LANES\n"
                         "       bench_hearing report WORK_DIR LANES TITLE\n"
                         "       bench_hearing offline WORK_DIR MODEL_DIR\n");
            // A wrong call gives 2, a failed or interrupted run 1, so a script can tell them
            // apart.
            return 2;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_hearing: %s\n", e.what());
        return 1;
    }
    return 0;
}
