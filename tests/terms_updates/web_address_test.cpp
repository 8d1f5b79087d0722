#include "terms_updates/web_address.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct AddressCase {
    const char* name;
    std::string address;
    bool openable;
};
void PrintTo(const AddressCase& c, std::ostream* os) {
    *os << c.name;
}

class WebAddressTest : public testing::TestWithParam<AddressCase> {};

TEST_P(WebAddressTest, OnlyHttpAndHttpsAddressesWithAHostMayBeOpened) {
    EXPECT_EQ(terms_updates::is_web_address(GetParam().address), GetParam().openable)
        << GetParam().address;
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, WebAddressTest,
    testing::Values(
        AddressCase{"Https", "https://halvory.example/brenvale/download", true},
        AddressCase{"Http", "http://halvory.example", true},
        AddressCase{"UpperCaseScheme", "HTTPS://Halvory.Example/Download", true},
        AddressCase{"MixedCaseScheme", "hTtP://halvory.example/", true},
        AddressCase{"UserPortQueryFragment", "https://user:secret@halvory.example:8443/a?b=c#d",
                    true},
        AddressCase{"Ipv6Host", "https://[2001:db8::1]:443/x", true},
        AddressCase{"NonAsciiPath", "https://halvory.example/caf\xc3\xa9", true},
        // Other schemes could run programs or read local files through the system's opener.
        AddressCase{"FileUrl", "file:///C:/Windows/System32/calc.exe", false},
        AddressCase{"FileShare", "file://server/share/setup.exe", false},
        AddressCase{"Javascript", "javascript:alert(1)", false},
        AddressCase{"MsSettings", "ms-settings:windowsupdate", false},
        AddressCase{"SearchMs", "search-ms:query=setup", false},
        AddressCase{"Ftp", "ftp://halvory.example/setup.exe", false},
        AddressCase{"Httpx", "httpx://halvory.example", false},
        AddressCase{"SchemeWithSuffix", "https-evil://halvory.example", false},
        AddressCase{"WindowsPath", "C:\\Downloads\\setup.exe", false},
        AddressCase{"RelativePath", "/brenvale/download", false},
        AddressCase{"SchemeRelative", "//halvory.example/download", false},
        AddressCase{"NoScheme", "halvory.example/download", false},
        // Without a host there is nothing to browse to.
        AddressCase{"NothingAfterScheme", "https://", false},
        AddressCase{"EmptyHostWithPath", "https:///path", false},
        AddressCase{"NoSlashes", "https:halvory.example", false},
        AddressCase{"EmptyHostAfterUser", "https://user@/path", false},
        AddressCase{"EmptyHostWithPort", "https://:443/path", false},
        AddressCase{"EmptyIpv6", "https://[]/path", false},
        AddressCase{"NonNumericPort", "https://halvory.example:port/", false},
        // White space and control characters are never part of an address.
        AddressCase{"LeadingSpace", " https://halvory.example", false},
        AddressCase{"SpaceInPath", "https://halvory.example/a b", false},
        AddressCase{"LineBreak", "https://halvory.example/\n", false},
        AddressCase{"NulByte", std::string("https://halvory.example/\0x", 26), false},
        AddressCase{"Delete", "https://halvory.example/\x7F", false},
        // C1 controls, U+0080 to U+009F, written as UTF-8.
        AddressCase{"C1First", "https://halvory.example/\xC2\x80", false},
        AddressCase{"C1NextLine",
                    "https://halvory.example/a\xC2\x85"
                    "b",
                    false},
        AddressCase{"C1InHost", "https://halvory\xC2\x8D.example/", false},
        AddressCase{"C1Last", "https://halvory.example/\xC2\x9F", false},
        AddressCase{"FirstAfterC1", "https://halvory.example/\xC2\xA1", true},
        // Unicode white space: no-break space, ideographic space, line separator.
        AddressCase{"NoBreakSpace",
                    "https://halvory.example/a\xC2\xA0"
                    "b",
                    false},
        AddressCase{"IdeographicSpace", "https://halvory.example/\xE3\x80\x80", false},
        AddressCase{"LineSeparator", "https://halvory.example/\xE2\x80\xA8", false},
        AddressCase{"NotUtf8", "https://halvory.example/caf\xE9", false},
        AddressCase{"Empty", "", false}),
    [](const testing::TestParamInfo<AddressCase>& p) { return std::string(p.param.name); });

}  // namespace
