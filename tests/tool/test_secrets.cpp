// The access token and the text of every Authorization header are masked in
// every output form unless --show-secrets is given.
#include <gtest/gtest.h>

#include "scenario/secrets.h"
#include "tool_support.h"

namespace vantle::tool::test {
namespace {

// Checks masking at two levels. The table passes one text at a time through Secrets::mask and
// compares the whole result, while the last test runs the tool and searches both its printed
// output and the diagram page it wrote. Some rows are masked because they hold an added secret,
// others only because of where the value stands.
struct MaskCase {
    const char* text;
    const char* masked;
};

class Masking : public ::testing::TestWithParam<MaskCase> {};

TEST_P(Masking, HidesTheSecretParts) {
    Secrets secrets;
    secrets.add("tok-123456");
    secrets.add("ab");  // too short to mask without garbling the rest
    EXPECT_EQ(secrets.mask(GetParam().text), GetParam().masked);
}

// "bearer other-9" and "zzz-unknown" are never added as secrets, so only the header or element
// around them can get them masked. An empty header stays empty, but "bearer " with nothing after
// it is still masked.
INSTANTIATE_TEST_SUITE_P(
    Cases, Masking,
    ::testing::Values(
        MaskCase{"plain text about ab", "plain text about ab"},
        MaskCase{"token tok-123456 twice tok-123456", "token [masked] twice [masked]"},
        MaskCase{"<xmldata><header param=\"Authorization\">bearer other-9</header></xmldata>",
                 "<xmldata><header param=\"Authorization\">[masked]</header></xmldata>"},
        MaskCase{"<h x='1' param='Authorization'>bearer </h>",
                 "<h x='1' param='Authorization'>[masked]</h>"},
        MaskCase{"<header param=\"Authorization\"></header>",
                 "<header param=\"Authorization\"></header>"},
        MaskCase{"<profileData><AccessToken>zzz-unknown</AccessToken></profileData>",
                 "<profileData><AccessToken>[masked]</AccessToken></profileData>"},
        MaskCase{"<data><accessToken>other</accessToken></data>",
                 "<data><accessToken>[masked]</accessToken></data>"},
        MaskCase{"Authorization: bearer abc.def", "Authorization: [masked]"}));

TEST(Masking, ShowSecretsShowsThem) {
    Secrets secrets(true);
    secrets.add("tok-123456");
    EXPECT_EQ(secrets.mask("tok-123456"), "tok-123456");
}

TEST(Masking, InEveryOutputForm) {
    TempDir dir;
    const std::string page = (dir.path() / "page.html").string();
    // Must equal the token the tool really uses: with a stale value the searches for its absence
    // would pass for nothing. The --show-secrets run below, which has to find it, catches that.
    const std::string token = "tok-7f3a9c51e2b84d06";  // the default world's
    for (const char* format : {"text", "json"}) {
        auto ran =
            appletHost({"--format", format, "-v", "--diagram", page, "send", "GetAuthToken"});
        ASSERT_EQ(ran.exit, 0) << ran.out;
        EXPECT_EQ(ran.out.find(token), std::string::npos) << format << ":\n" << ran.out;
        // Output that dropped the header altogether would pass the check above, so the mask itself
        // must be there.
        EXPECT_NE(ran.out.find("[masked]"), std::string::npos) << format;
        std::ifstream in(page);
        const std::string html{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(html.find(token), std::string::npos);
        EXPECT_NE(html.find("[masked]"), std::string::npos);

        ran = appletHost({"--format", format, "-v", "--show-secrets", "send", "GetAuthToken"});
        EXPECT_NE(ran.out.find("bearer " + token), std::string::npos) << format;
    }
}

}  // namespace
}  // namespace vantle::tool::test
