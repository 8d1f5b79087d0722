// profile_macros: the profiles of a real file on disk, merged with "General", and the log line of
// an unreadable file.

#include "profiles/profiles_file.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using core::ProfileSet;
using testing_support::LogCapture;

// Pairs the text of a profiles.ini with the whole set it must produce. The expected entries are
// written in merged order: what comes from [General] first, then what the profile adds.
struct ProfilesCase {
    const char* name;
    std::string file;
    ProfileSet expected;
};
// GoogleTest finds this overload by argument-dependent lookup, so a failing case shows its name
// instead of a dump of the struct.
void PrintTo(const ProfilesCase& c, std::ostream* os) {
    *os << c.name;
}

class ProfileMacros : public testing::TestWithParam<ProfilesCase> {};

// Each file here is readable, even where it yields no profile, so the log has to stay empty.
// [General] becomes a profile itself only when no other section exists and it has at least one
// entry, counting those from [DEFAULT].
TEST_P(ProfileMacros, BuildsProfilesSilently) {
    testing_support::TempDir dir;
    testing_support::write_file(dir / "profiles.ini", GetParam().file);
    // Capture starts after the file is written, so the lines checked below can only come from
    // reading it.
    LogCapture log;
    EXPECT_EQ(profiles::profile_macros(dir / "profiles.ini"), GetParam().expected);
    EXPECT_TRUE(log.lines().empty());
}

// In SharedKeyKeepsGeneralsPlaceWithProfilesValue, [General] gives a, b, c; [P] replaces b with 8
// and c with 9 where they stand and appends d, giving a=1, b=8, c=9, d=4. An empty value removes a
// shared key: Racing loses pause, Editor keeps it. [DEFAULT] counts as part of each section, so
// P's x is d and beats the g of [General], while Q's own x = q beats both. Keys are lowered (Look
// Back becomes look back), and %% in a value yields one percent sign.
INSTANTIATE_TEST_SUITE_P(
    Files, ProfileMacros,
    testing::Values(
        ProfilesCase{
            "ExampleFile",
            "[General]\npause = <pause>\nresume = <resume>\n[Racing]\n"
            "boost = hold:2:shift\nlook back = c\npause =\n[Editor]\nsave it = ctrl+s\n",
            {{"Racing", {{"resume", "<resume>"}, {"boost", "hold:2:shift"}, {"look back", "c"}}},
             {"Editor", {{"pause", "<pause>"}, {"resume", "<resume>"}, {"save it", "ctrl+s"}}}}},
        ProfilesCase{"OnlyGeneralIsTheProfile",
                     "[General]\nLook Back = c\nvolume = type:50%%\n",
                     {{"General", {{"look back", "c"}, {"volume", "type:50%"}}}}},
        ProfilesCase{"GeneralAnywhereIsTakenOutAndShared",
                     "[Racing]\nboost = x\n[General]\npause = <pause>\n[Editor]\nsave = y\n",
                     {{"Racing", {{"pause", "<pause>"}, {"boost", "x"}}},
                      {"Editor", {{"pause", "<pause>"}, {"save", "y"}}}}},
        ProfilesCase{"SharedKeyKeepsGeneralsPlaceWithProfilesValue",
                     "[General]\na = 1\nb = 2\nc = 3\n[P]\nd = 4\nc = 9\nb = 8\n",
                     {{"P", {{"a", "1"}, {"b", "8"}, {"c", "9"}, {"d", "4"}}}}},
        ProfilesCase{"EmptyGeneralAloneGivesNothing", "[General]\n# nothing yet\n", {}},
        ProfilesCase{"GeneralWithOnlyEmptyValuesStaysWithoutKeywords",
                     "[General]\na =\nb =\n",
                     {{"General", {}}}},
        ProfilesCase{"ProfileWithOnlyEmptyValuesStays",
                     "[General]\npause = <pause>\n[Quiet]\npause =\nother =\n[Loud]\nx = 1\n",
                     {{"Quiet", {}}, {"Loud", {{"pause", "<pause>"}, {"x", "1"}}}}},
        ProfilesCase{
            "DefaultValueTakesGeneralsPlace",
            "[DEFAULT]\nx = d\n[General]\na = 1\nx = g\n[P]\nb = 2\n[Q]\nx = q\n",
            {{"P", {{"x", "d"}, {"a", "1"}, {"b", "2"}}}, {"Q", {{"x", "q"}, {"a", "1"}}}}},
        ProfilesCase{"DefaultMakesEmptyGeneralUsable",
                     "[DEFAULT]\nx = 1\n[General]\n",
                     {{"General", {{"x", "1"}}}}},
        ProfilesCase{"OnlyExactGeneralIsShared",
                     "[ General ]\na = 1\n[general]\nb = 2\n[P]\nc = 3\n",
                     {{" General ", {{"a", "1"}}}, {"general", {{"b", "2"}}}, {"P", {{"c", "3"}}}}},
        ProfilesCase{"EmptyFile", "", {}}, ProfilesCase{"NoSection", "# just a comment\n\n", {}},
        ProfilesCase{"OnlyDefault", "[DEFAULT]\nx = 1\n", {}}),
    [](const testing::TestParamInfo<ProfilesCase>& param_info) { return param_info.param.name; });

struct UnreadableCase {
    const char* name;
    std::string file;
    // The complete expected line, position included, so a change of wording or of line counting
    // fails the case.
    std::string log_line;
};
void PrintTo(const UnreadableCase& c, std::ostream* os) {
    *os << c.name;
}

class ProfileMacrosUnreadable : public testing::TestWithParam<UnreadableCase> {};

// An unreadable file returns the same empty set as a file without profiles; the log line is all
// that tells the two apart.
TEST_P(ProfileMacrosUnreadable, LogsOneFatalLineAndGivesNothing) {
    testing_support::TempDir dir;
    testing_support::write_file(dir / "profiles.ini", GetParam().file);
    LogCapture log;
    EXPECT_TRUE(profiles::profile_macros(dir / "profiles.ini").empty());
    EXPECT_EQ(log.lines(), std::vector<std::string>{GetParam().log_line});
}

INSTANTIATE_TEST_SUITE_P(
    Files, ProfileMacrosUnreadable,
    testing::Values(
        UnreadableCase{"DuplicateKey", "[General]\npause = <pause>\n[Racing]\njump = a\njump = b\n",
                       "FATAL ERROR: Could not read profiles.ini: line 5: entry \"jump\" appears "
                       "twice in section [Racing] (first at line 4); remove or rename one of "
                       "them"},
        UnreadableCase{"ByteOrderMark", "\xEF\xBB\xBF[General]\npause = <pause>\n",
                       "FATAL ERROR: Could not read profiles.ini: line 1: the file starts with an "
                       "invisible byte-order mark (U+FEFF); save it as UTF-8 without BOM"},
        UnreadableCase{"NotUtf8", "[General]\npause = caf\xE9\n",
                       "FATAL ERROR: Could not read profiles.ini: line 2: the file cannot be "
                       "decoded: byte 0xE9 is not valid UTF-8 (save the file with UTF-8 "
                       "encoding)"},
        // A bad reference in one profile spoils the whole file, not just that profile.
        UnreadableCase{"BadReferenceInOneProfile",
                       "[General]\npause = <pause>\n[Good]\na = b\n[Bad]\nvolume = type:%(vol)s\n",
                       "FATAL ERROR: Could not read profiles.ini: line 6: entry \"volume\" in "
                       "section [Bad]: the reference \"%(vol)s\" names no entry of section [Bad] "
                       "or [DEFAULT]"}),
    [](const testing::TestParamInfo<UnreadableCase>& param_info) { return param_info.param.name; });

// Nothing is written to the folder, so the first path does not exist and the second is a
// directory. Both count as having no profiles, unlike a file that opens but cannot be parsed,
// which logs a fatal line.
TEST(ProfileMacrosMissing, FileOrFolderThatCannotBeOpenedGivesNothingSilently) {
    testing_support::TempDir dir;
    LogCapture log;
    EXPECT_TRUE(profiles::profile_macros(dir / "profiles.ini").empty());
    EXPECT_TRUE(profiles::profile_macros(dir.path()).empty());
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
