// The JSON reader's answers to the recognizer's and the update service's texts, and its arrays.

#include "core/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

namespace {

// One text and the member asked of it. The name becomes part of the test's name, so it must be
// unique and made of letters and digits; an expected nullopt means that there is no string to
// take.
struct MemberCase {
    const char* name;
    std::string text;
    const char* member;
    std::optional<std::string> expected;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const MemberCase& c, std::ostream* os) {
    *os << c.name;
}

class StringMember : public testing::TestWithParam<MemberCase> {};

TEST_P(StringMember, ReadsOneStringMemberOfAnObject) {
    EXPECT_EQ(core::json::string_member(GetParam().text, GetParam().member), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, StringMember,
    testing::Values(
        // What libvosk writes.
        MemberCase{"Partial", "{\n  \"partial\" : \"look back\"\n}", "partial", "look back"},
        MemberCase{"Final", "{\n  \"text\" : \"jump\"\n}", "text", "jump"},
        MemberCase{"EmptyPartial", "{\n  \"partial\" : \"\"\n}", "partial", ""},
        MemberCase{"FinalWithWordDetails",
                   "{\"result\" : [{\"conf\" : 1.0, \"end\" : 1.2, \"start\" : 0.9, \"word\" : "
                   "\"jump\"}], \"text\" : \"jump\"}",
                   "text", "jump"},
        MemberCase{"EscapesAndNonAscii", R"({"text": "caf\u00e9 \"x\" \ud83d\ude00 é"})", "text",
                   "caf\xC3\xA9 \"x\" \xF0\x9F\x98\x80 \xC3\xA9"},
        // The update service's answer.
        MemberCase{"Url", R"({"url": "https://halvory.example/get"})", "url",
                   "https://halvory.example/get"},
        MemberCase{"LastOfTwiceGivenMemberCounts", R"({"url": "a", "url": "b"})", "url", "b"},
        MemberCase{"OtherMembersOfAnyKind",
                   R"({"n": -1.5e3, "b": true, "z": null, "o": {"url": 1}, "url": "u"})", "url",
                   "u"},
        // Nothing to take.
        MemberCase{"Missing", R"({"partial": "x"})", "text", std::nullopt},
        MemberCase{"NotAString", R"({"url": 5})", "url", std::nullopt},
        MemberCase{"NullMember", R"({"url": null})", "url", std::nullopt},
        MemberCase{"Array", R"([{"url": "u"}])", "url", std::nullopt},
        MemberCase{"StringDocument", R"("url")", "url", std::nullopt},
        MemberCase{"Empty", "", "url", std::nullopt},
        MemberCase{"Truncated", R"({"url": "u")", "url", std::nullopt},
        MemberCase{"TrailingData", R"({"url": "u"} x)", "url", std::nullopt},
        MemberCase{"NotUtf8", "{\"url\": \"caf\xE9\"}", "url", std::nullopt},
        // Standard JSON only: the settings file's NaN and Infinity tokens are not taken here.
        MemberCase{"NaNIsNotJson", R"({"x": NaN, "url": "u"})", "url", std::nullopt},
        MemberCase{"InfinityIsNotJson", R"({"x": -Infinity, "url": "u"})", "url", std::nullopt},
        MemberCase{"DeepNesting", std::string(600, '[') + std::string(600, ']'), "url",
                   std::nullopt}),
    [](const testing::TestParamInfo<MemberCase>& param_info) { return param_info.param.name; });

TEST(StringMemberOfNoText, NullPointerReadsAsNothing) {
    const char* none = nullptr;
    EXPECT_EQ(core::json::string_member(none, "text"), std::nullopt);
    EXPECT_EQ(core::json::string_member("{\"text\": \"go\"}", "text"), "go");
}

TEST(JsonArrays, KeepTheirElementsInOrder) {
    const core::JsonValue doc = core::parse_json(R"(["jump", 2, [true], {"a": "b"}])");
    ASSERT_EQ(doc.kind, core::JsonValue::Kind::array);
    ASSERT_EQ(doc.elements.size(), 4u);
    EXPECT_EQ(doc.elements[0].text, "jump");
    EXPECT_EQ(doc.elements[1].kind, core::JsonValue::Kind::integer);
    EXPECT_EQ(doc.elements[1].text, "2");
    ASSERT_EQ(doc.elements[2].elements.size(), 1u);
    EXPECT_TRUE(doc.elements[2].elements[0].boolean);
    const core::JsonValue* a = core::find_member(doc.elements[3], "a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->text, "b");
}

TEST(JsonDialects, NonFiniteTokensOnlyWhereAsked) {
    EXPECT_TRUE(std::isnan(core::parse_json("NaN").real));
    EXPECT_EQ(core::parse_json("-Infinity").real, -std::numeric_limits<double>::infinity());
    EXPECT_THROW(core::parse_json("NaN", core::JsonDialect::strict), core::JsonDecodeError);
    EXPECT_THROW(core::parse_json("Infinity", core::JsonDialect::strict), core::JsonDecodeError);
    EXPECT_THROW(core::parse_json("-Infinity", core::JsonDialect::strict), core::JsonDecodeError);
    EXPECT_EQ(core::parse_json("1e400", core::JsonDialect::strict).real,
              std::numeric_limits<double>::infinity());
}

}  // namespace
