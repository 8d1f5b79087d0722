// The real libvosk with the synthetic test model (CTest fixture test_model, built by
// tests/rig/make_test_model.sh): the program's model loader, broken model folders, and what a
// grammar recognizer makes of fresh espeak-ng recordings, fed through tests/rig/vosk_probe.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/state.h"
#include "listener/audio_input.h"
#include "listener/listening.h"
#include "listener/listening_loop.h"
#include "listener/speech_model.h"
#include "listener/vosk_api.h"
#include "tests/support/log_capture.h"
#include "tests/support/program_runner.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;
using testing_support::RunningProgram;
using testing_support::TempDir;

const fs::path kModel = BRENVALE_TEST_MODEL_DIR;
const fs::path kProbe = BRENVALE_VOSK_PROBE;
const fs::path kRig = BRENVALE_RIG_SOURCE_DIR;
const fs::path kModelCheck = BRENVALE_MODEL_CHECK;
const std::string kGrammar = R"(["jump", "reload", "go left", "[unk]"])";
constexpr int kSampleRate = 16000;

// A fresh espeak-ng recording of `text` (16 kHz mono 16-bit), made once per test process.
fs::path recording(const std::string& text) {
    static TempDir dir;
    std::string name = text;
    for (char& c : name)
        if (c == ' ')
            c = '_';
    const fs::path wav = dir / (name + ".wav");
    if (!fs::exists(wav)) {
        int status = -1;
        const std::string out = testing_support::run_command(
            {(kRig / "speak.sh").string(), wav.string(), text}, &status);
        if (status != 0 || !fs::exists(wav))
            throw std::runtime_error("speak.sh failed for '" + text + "': " + out);
    }
    return wav;
}

// Seconds from the start of a recording to the end of its last clearly audible sample.
double speech_end(const fs::path& wav) {
    const std::string bytes = testing_support::read_file(wav);
    const auto data = bytes.find("data");
    if (data == std::string::npos)
        throw std::runtime_error("no data chunk in " + wav.string());
    std::size_t last = 0;
    for (std::size_t at = data + 8; at + 1 < bytes.size(); at += 2) {
        const auto sample =
            static_cast<std::int16_t>(static_cast<unsigned char>(bytes[at]) |
                                      (static_cast<unsigned char>(bytes[at + 1]) << 8));
        if (std::abs(sample) >= 300)
            last = (at - data - 8) / 2;
    }
    return static_cast<double>(last) / kSampleRate;
}

struct Event {
    std::string kind;  // partial, final, reset or end (see tests/rig/vosk_probe.cpp)
    double time = 0;   // seconds of audio fed so far
    std::string text;
};

struct ProbeRun {
    int status = -1;
    std::string output;
    std::vector<Event> events;

    // Non-empty texts of the utterances the recognizer closed itself (accept_waveform said so).
    std::vector<std::string> finals() const {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.kind == "final" && !e.text.empty())
                out.push_back(e.text);
        return out;
    }
    const Event* first(const std::string& kind, const std::string& text) const {
        for (const auto& e : events)
            if (e.kind == kind && e.text == text)
                return &e;
        return nullptr;
    }
    const Event& only(const std::string& kind) const {
        const Event* found = nullptr;
        for (const auto& e : events)
            if (e.kind == kind) {
                if (found != nullptr)
                    throw std::runtime_error("more than one " + kind + " event");
                found = &e;
            }
        if (found == nullptr)
            throw std::runtime_error("no " + kind + " event");
        return *found;
    }
};

// Feeds the inputs (WAV files, ":silence=S", ":reset") to a recognizer for kGrammar in reads of
// 1024 frames (64 ms), so that partial results are seen at a fine grain.
ProbeRun run_probe(const std::vector<std::string>& inputs) {
    std::vector<std::string> args{"--grammar", kGrammar, "--frames", "1024", kModel.string()};
    args.insert(args.end(), inputs.begin(), inputs.end());
    RunningProgram probe(kProbe, args);
    ProbeRun run;
    run.status = probe.wait(120s);
    run.output = probe.output() + probe.errors();
    std::istringstream lines(probe.output());
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string f; std::getline(split, f, '\t');)
            fields.push_back(f);
        if (fields.size() >= 2 && (fields[0] == "partial" || fields[0] == "final" ||
                                   fields[0] == "end" || fields[0] == "reset"))
            run.events.push_back(
                {fields[0], std::stod(fields[1]), fields.size() > 2 ? fields[2] : ""});
    }
    return run;
}

// --- Loading -------------------------------------------------------------------------------------

class ModelLoadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        vosk_set_log_level(-1);
        log.emplace();
    }
    void TearDown() override { log.reset(); }

    static void use_model_folder(const fs::path& folder) {
        core::Paths paths = core::make_paths(folder.parent_path());
        paths.MODEL_NAME = folder.filename().string();
        paths.MODEL_PATH = folder;
        core::set_paths(paths);
    }

    std::optional<testing_support::LogCapture> log;
};

TEST_F(ModelLoadTest, TheProgramsLoaderLoadsTheTestModelAndItDecodes) {
    use_model_folder(kModel);
    ASSERT_TRUE(listener::initialize_vosk_model());
    ASSERT_NE(listener::model(), nullptr);
    EXPECT_THAT(log->lines(), ElementsAre("Vosk model loaded successfully."));

    // The loaded model serves a grammar recognizer that hears the word.
    VoskRecognizer* rec = vosk_recognizer_new_grm(listener::model(), kSampleRate, kGrammar.c_str());
    ASSERT_NE(rec, nullptr);
    std::string sound = testing_support::read_file(recording("jump"));
    sound = sound.substr(sound.find("data") + 8) + std::string(kSampleRate * 2, '\0');
    for (std::size_t at = 0; at < sound.size(); at += 8192)
        vosk_recognizer_accept_waveform(
            rec, sound.data() + at,
            static_cast<int>(std::min<std::size_t>(8192, sound.size() - at)));
    const auto heard = nlohmann::json::parse(vosk_recognizer_final_result(rec));
    vosk_recognizer_free(rec);
    EXPECT_EQ(heard.value("text", ""), "jump") << heard.dump();
}

// The grammar the program's recognizer gets, and what that recognizer, through the loop's seam,
// makes of a keyword and of talk: plain text, with talk heard as unknown.
TEST_F(ModelLoadTest, TheProgramsRecognizerHearsTalkAsUnknownAndGivesPlainText) {
    use_model_folder(kModel);
    ASSERT_TRUE(listener::initialize_vosk_model());
    const std::string keywords = R"(["jump", "go left"])";
    EXPECT_EQ(listener::recognizer_grammar(keywords, nullptr), keywords);
    listener::set_ignore_other_speech(false);
    EXPECT_EQ(listener::recognizer_grammar(keywords, listener::model()), keywords);
    listener::set_ignore_other_speech(true);
    const std::string grammar = listener::recognizer_grammar(keywords, listener::model());
    EXPECT_EQ(grammar, R"(["jump", "go left", "[unk]"])");

    auto hear = [&](const std::string& said) {
        listener::AudioSession session;
        session.recognizer =
            vosk_recognizer_new_grm(listener::model(), kSampleRate, grammar.c_str());
        listener::VoskSpeechRecognizer recognizer(session);
        std::string sound = testing_support::read_file(recording(said));
        sound = sound.substr(sound.find("data") + 8) + std::string(kSampleRate * 2, '\0');
        std::vector<std::string> texts;  // partial texts, and finals marked with "= "
        for (std::size_t at = 0; at < sound.size(); at += 2048) {
            const int ended = recognizer.accept_waveform(
                sound.data() + at,
                static_cast<int>(std::min<std::size_t>(2048, sound.size() - at)));
            texts.push_back(ended == 1 ? "= " + recognizer.result() : recognizer.partial_result());
        }
        return texts;
    };
    const auto jump = hear("jump");
    EXPECT_THAT(jump, testing::Contains("jump"));
    EXPECT_THAT(jump, testing::Contains("= jump"));
    const auto talk = hear("let us go to the market");
    EXPECT_THAT(talk, testing::Contains(testing::AllOf(StartsWith("= "), HasSubstr("[unk]"))))
        << testing::PrintToString(talk);
    for (const auto& text : talk)
        EXPECT_THAT(text, testing::Not(HasSubstr("{"))) << text;
}

struct Damage {
    const char* name;
    void (*apply)(const fs::path& model);
};

void PrintTo(const Damage& d, std::ostream* os) {
    *os << d.name;
}

class BrokenModelTest : public ModelLoadTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(BrokenModelTest, VoskModelNewReturnsNullAndTheLoaderReportsIt) {
    TempDir dir;
    const fs::path copy = dir / "broken-model";
    fs::copy(kModel, copy, fs::copy_options::recursive);
    // The untouched copy loads, so what follows is down to the damage alone.
    VoskModel* intact = vosk_model_new(copy.string().c_str());
    ASSERT_NE(intact, nullptr);
    vosk_model_free(intact);

    GetParam().apply(copy);
    EXPECT_EQ(vosk_model_new(copy.string().c_str()), nullptr);

    use_model_folder(copy);
    EXPECT_FALSE(listener::initialize_vosk_model());
    EXPECT_EQ(listener::model(), nullptr);
    ASSERT_EQ(log->lines().size(), 1u);
    EXPECT_THAT(log->lines()[0], StartsWith("FATAL ERROR: Could not load Vosk model: "));
}

INSTANTIATE_TEST_SUITE_P(
    Folders, BrokenModelTest,
    ::testing::Values(
        Damage{"EmptyFinalMdl", [](const fs::path& m) { fs::resize_file(m / "am/final.mdl", 0); }},
        Damage{"FinalMdlCutShort",
               [](const fs::path& m) {
                   fs::resize_file(m / "am/final.mdl", fs::file_size(m / "am/final.mdl") / 2);
               }},
        Damage{"UnknownDecoderOption",
               [](const fs::path& m) {
                   std::string conf = testing_support::read_file(m / "conf/model.conf");
                   testing_support::write_file(m / "conf/model.conf",
                                               conf + "--no-such-option=1\n");
               }},
        Damage{"NoFeatureConfig", [](const fs::path& m) { fs::remove(m / "conf/mfcc.conf"); }}),
    [](const auto& p) { return std::string(p.param.name); });

// libvosk loads some damaged models and crashes later, when a recognizer is made on them. The
// check (brenvale-model-check, the built child, in a process of its own) finds them at start, and
// names the file the library could not read; a model the library can still use passes.
struct CheckedDamage {
    const char* name;
    void (*apply)(const fs::path& model);
    const char* problem;  // empty: the model is still usable
};

void PrintTo(const CheckedDamage& d, std::ostream* os) {
    *os << d.name;
}

// The signal a crash ends with: SIGSEGV here, SIGABRT under AddressSanitizer (abort_on_error).
std::string any_signal(const std::string& text) {
    return std::regex_replace(text, std::regex("signal [0-9]+"), "signal N");
}

class CheckedModelTest : public ModelLoadTest, public ::testing::WithParamInterface<CheckedDamage> {
  protected:
    void SetUp() override {
        ModelLoadTest::SetUp();
        fs::copy(kModel, copy, fs::copy_options::recursive);
        // The check program: the built brenvale-model-check, through a script that counts its runs.
        testing_support::write_file(dir / "check.sh", "#!/bin/sh\necho run >> \"" +
                                                          (dir / "runs").string() + "\"\nexec \"" +
                                                          kModelCheck.string() + "\" \"$@\"\n");
        fs::permissions(dir / "check.sh", fs::perms::owner_all);
        listener::set_model_check_program(dir / "check.sh");
        use_model_folder(copy);
    }
    void TearDown() override {
        listener::set_model_check_program({});
        ModelLoadTest::TearDown();
    }
    int check_runs() const {
        std::error_code ec;
        if (!fs::exists(dir / "runs", ec))
            return 0;
        const std::string runs = testing_support::read_file(dir / "runs");
        return static_cast<int>(std::count(runs.begin(), runs.end(), '\n'));
    }

    TempDir dir;
    const fs::path copy = dir / "checked-model";
};

TEST_P(CheckedModelTest, AtStartTheCheckRefusesWhatTheLibraryCannotUse) {
    GetParam().apply(copy);
    listener::start_model_check(copy);
    const bool loaded = listener::initialize_vosk_model();
    EXPECT_EQ(check_runs(), 1);
    const std::string problem = GetParam().problem;
    if (problem.empty()) {
        EXPECT_TRUE(loaded);
        EXPECT_THAT(log->lines(), ElementsAre("Vosk model loaded successfully."));
        EXPECT_EQ(listener::model_problem(), "");
    } else {
        EXPECT_FALSE(loaded);
        EXPECT_EQ(listener::model(), nullptr);
        ASSERT_EQ(log->lines().size(), 1u);
        EXPECT_EQ(any_signal(log->lines()[0]),
                  any_signal("FATAL ERROR: Could not load Vosk model: " + problem));
        EXPECT_EQ(any_signal(listener::model_problem()), any_signal(problem));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, CheckedModelTest,
    ::testing::Values(
        CheckedDamage{"KeywordGraphCutShort",
                      [](const fs::path& m) { fs::resize_file(m / "graph/HCLr.fst", 300); },
                      "the speech library cannot read graph/HCLr.fst and crashed (signal 11) "
                      "while making a recognizer on it"},
        CheckedDamage{"KeywordGraphNotAGraph",
                      [](const fs::path& m) {
                          testing_support::write_file(m / "graph/HCLr.fst", "not a graph");
                      },
                      "the speech library cannot read graph/HCLr.fst and crashed (signal 11) "
                      "while making a recognizer on it"},
        CheckedDamage{"GraphFilesMissing",
                      [](const fs::path& m) {
                          fs::remove(m / "graph/HCLr.fst");
                          fs::remove(m / "graph/Gr.fst");
                      },
                      "the speech library cannot read graph/HCLr.fst and graph/Gr.fst and "
                      "crashed (signal 11) while making a recognizer on it"},
        // The grammar graph is one the library builds itself when it cannot read it.
        CheckedDamage{"GrammarGraphNotAGraph",
                      [](const fs::path& m) {
                          testing_support::write_file(m / "graph/Gr.fst", "not a graph");
                      },
                      ""},
        CheckedDamage{"Intact", [](const fs::path&) {}, ""}),
    [](const auto& p) { return std::string(p.param.name); });

// At a start of listening the model is checked again only when its files changed since the last
// check: damaged since, it is refused with the reason; put back whole, it passes again.
TEST_F(CheckedModelTest, AStartOfListeningChecksAgainOnlyWhenTheFilesChanged) {
    listener::start_model_check(copy);
    ASSERT_TRUE(listener::initialize_vosk_model());
    std::string problem;
    EXPECT_TRUE(listener::model_still_usable(problem));
    EXPECT_EQ(check_runs(), 1);  // unchanged since the check at start

    const std::string graph = testing_support::read_file(copy / "graph/HCLr.fst");
    fs::resize_file(copy / "graph/HCLr.fst", 300);
    EXPECT_FALSE(listener::model_still_usable(problem));
    EXPECT_EQ(any_signal(problem),
              any_signal("the speech library cannot read graph/HCLr.fst and crashed (signal 11) "
                         "while making a recognizer on it"));
    EXPECT_EQ(check_runs(), 2);
    // Unchanged since that check: refused again without a new one.
    EXPECT_FALSE(listener::model_still_usable(problem));
    EXPECT_EQ(check_runs(), 2);

    testing_support::write_file(copy / "graph/HCLr.fst", graph);
    EXPECT_TRUE(listener::model_still_usable(problem));
    EXPECT_EQ(check_runs(), 3);
}

// With the model loaded, Start Listening still needs keywords: the line says whether no profile
// is active or the active one is empty, and the listener does not start.
struct NoKeywordsCase {
    const char* name;
    const char* active_profile;
    std::vector<std::string> lines;
};

void PrintTo(const NoKeywordsCase& c, std::ostream* os) {
    *os << c.name;
}

class NoKeywordsTest : public ModelLoadTest,
                       public ::testing::WithParamInterface<NoKeywordsCase> {};

TEST_P(NoKeywordsTest, StartListeningSaysWhatIsMissing) {
    use_model_folder(kModel);
    ASSERT_TRUE(listener::initialize_vosk_model());
    core::reset_state();
    core::ACTIVE_PROFILE_NAME.store(GetParam().active_profile);
    log->clear();
    listener::toggle_listening();
    EXPECT_FALSE(core::is_listening);
    EXPECT_EQ(log->lines(), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoKeywordsTest,
    ::testing::Values(
        NoKeywordsCase{
            "NoProfile", core::NO_PROFILE, {"ERROR: No macro profile selected. Cannot start."}},
        // The refusal is the same; a hint on a line of its own names the empty profile.
        NoKeywordsCase{"EmptyProfile",
                       "Racing",
                       {"ERROR: No macro profile selected. Cannot start.",
                        "The profile 'Racing' has no keywords. Add some in the profiles file to "
                        "start listening."}}),
    [](const auto& p) { return std::string(p.param.name); });

// --- Recognition ---------------------------------------------------------------------------------

class KeywordTest : public ::testing::TestWithParam<const char*> {};

TEST_P(KeywordTest, EndsAsTheFinalResultAndShowsInPartialsWhileSpoken) {
    const std::string keyword = GetParam();
    const fs::path wav = recording(keyword);
    const double lead = 0.5;
    const double spoken_until = lead + speech_end(wav);

    const ProbeRun run = run_probe({":silence=0.5", wav.string(), ":silence=1.5"});
    ASSERT_EQ(run.status, 0) << run.output;

    // One utterance, closed by the recognizer's own endpoint during the trailing silence.
    EXPECT_THAT(run.finals(), ElementsAre(keyword)) << run.output;
    EXPECT_EQ(run.only("end").text, "") << run.output;
    const Event* final_result = run.first("final", keyword);
    ASSERT_NE(final_result, nullptr) << run.output;
    EXPECT_GT(final_result->time, spoken_until) << run.output;

    // The partial result holds the keyword before the speech is over (one 64 ms read of slack).
    const Event* partial = run.first("partial", keyword);
    ASSERT_NE(partial, nullptr) << run.output;
    EXPECT_LE(partial->time, spoken_until + 0.1) << run.output;
    EXPECT_LT(partial->time, final_result->time) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Grammar, KeywordTest, ::testing::Values("jump", "reload", "go left"),
                         [](const auto& p) {
                             std::string name = p.param;
                             return name == "go left" ? std::string("go_left") : name;
                         });

TEST(RecognizerTest, LongSilenceGivesNothingAndUtterancesInARowComeOutInOrder) {
    const ProbeRun run = run_probe({":silence=8", recording("jump").string(), ":silence=1",
                                    recording("reload").string(), ":silence=1",
                                    recording("go left").string(), ":silence=1.5"});
    ASSERT_EQ(run.status, 0) << run.output;
    for (const auto& e : run.events) {
        if (e.time <= 8.0) {
            EXPECT_EQ(e.text, "") << "heard something in silence: " << e.kind << " at " << e.time;
        }
    }
    EXPECT_THAT(run.finals(), ElementsAre("jump", "reload", "go left")) << run.output;
    EXPECT_EQ(run.only("end").text, "") << run.output;
}

TEST(RecognizerTest, ResetForgetsWhatWasHeard) {
    const std::string reload = recording("reload").string();
    const std::string jump = recording("jump").string();

    // Without a reset, "reload" is part of what the recognizer reports.
    const ProbeRun plain = run_probe({":silence=0.3", reload, jump, ":silence=1.5"});
    ASSERT_EQ(plain.status, 0) << plain.output;
    std::string plain_text;
    for (const auto& t : plain.finals())
        plain_text += t + " ";
    EXPECT_THAT(plain_text, HasSubstr("reload")) << plain.output;

    const ProbeRun run = run_probe({":silence=0.3", reload, ":reset", jump, ":silence=1.5"});
    ASSERT_EQ(run.status, 0) << run.output;
    std::size_t reset = 0;
    while (reset < run.events.size() && run.events[reset].kind != "reset")
        ++reset;
    ASSERT_LT(reset, run.events.size()) << run.output;
    // The recognizer had heard "reload" and not yet closed the utterance when it was reset...
    bool heard = false;
    for (std::size_t i = 0; i < reset; ++i) {
        heard = heard || run.events[i].text == "reload";
        EXPECT_NE(run.events[i].kind, "final") << run.output;
    }
    EXPECT_TRUE(heard) << run.output;
    // ...and afterwards nothing of it is left.
    for (std::size_t i = reset + 1; i < run.events.size(); ++i)
        EXPECT_THAT(run.events[i].text, testing::Not(HasSubstr("reload"))) << run.output;
    EXPECT_THAT(run.finals(), ElementsAre("jump")) << run.output;
}

}  // namespace
