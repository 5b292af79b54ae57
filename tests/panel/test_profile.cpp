// The user's profile, access token and links, through the C boundary.
#include "panel_world.h"

namespace vantle::test {
namespace {

using ProfileTest = PanelTest;

TEST_F(ProfileTest, GetAuthTokenHandsTheUITheAuthorisationHeader) {
    startPanel();
    // The reply to GetAuthToken is whatever the UI answers to the AuthToken message, so a
    // distinctive text here shows that it is passed through.
    world.uiReply = u"<ack/>";
    host().clear();
    auto reply = deliver(u"GetAuthToken", u"ignored");
    EXPECT_EQ(reply.text, u"<ack/>");
    EXPECT_TRUE(reply.releasable);
    EXPECT_EQ(sentNames(), (std::vector<std::string>{"GetUserProfileXml", "AuthToken"}));
    auto profile = last(u"GetUserProfileXml");
    EXPECT_EQ(profile.targetAppletID, u"R7Container_BL");
    EXPECT_EQ(profile.payload, u"");
    Xml token(last(u"AuthToken").payload);
    EXPECT_EQ(token.childNames("/xmldata"), (std::vector<std::string>{"header"}));
    EXPECT_EQ(token.text("/xmldata/header"), "bearer tok-123");
    EXPECT_EQ(token.text("/xmldata/header/@param"), "Authorization");
}

TEST_F(ProfileTest, TheTokenForEveryKindOfProfileReply) {
    // A missing token, an empty reply and no reply all leave the prefix with nothing after it. A
    // profile that cannot be parsed gives "Failure" in place of the whole value, so the header
    // then has no "bearer " in front.
    struct Case {
        std::optional<std::u16string> profile;
        const char* withPrefix;
        const char* bare;
    } cases[] = {
        {u"<profileData><AccessToken>abc</AccessToken></profileData>", "bearer abc", "abc"},
        {u"", "bearer ", ""},
        {std::nullopt, "bearer ", ""},
        {u"<profileData/>", "bearer ", ""},
        {u"<profileData>", "Failure", "Failure"},
    };
    startPanel();
    for (auto& c : cases) {
        // The responder is replaced while the same panel keeps running, so the deliveries must
        // fetch the profile again: a token kept from the first row would still read "abc" in the
        // rows after it.
        host().respond(u"R7Container_BL", u"GetUserProfileXml",
                       [&](const host::RecordedMessage&) { return c.profile; });
        deliver(u"GetAuthToken");
        deliver(u"UpdateUserProfile");
        EXPECT_EQ(Xml(last(u"AuthToken").payload).text("//header"), c.withPrefix);
        EXPECT_EQ(Xml(last(u"UpdateAccessToken").payload).text("/data/accessToken"), c.bare);
    }
}

TEST_F(ProfileTest, UpdateUserProfileRepliesSuccessEvenWithoutAUI) {
    startPanel();
    // No UI was started, its reply text is empty and the default responder is reset, so the
    // "Success" below cannot come from a UI.
    world.uiReply.clear();
    host().respondByDefault({});
    host().clear();
    EXPECT_EQ(deliver(u"UpdateUserProfile").text, u"Success");
    EXPECT_EQ(logsWith(u"Inside UpdateUserProfile").size(), 1u);
    auto update = last(u"UpdateAccessToken");
    EXPECT_EQ(update.targetAppletID, u"VantlePanel_UI");
    EXPECT_EQ(Xml(update.payload).childNames("/data"), (std::vector<std::string>{"accessToken"}));
}

TEST_F(ProfileTest, AProfileWithoutAGuidGetsAFreshOneEachTime) {
    world.profile = u"<profileData><AccessToken>t</AccessToken></profileData>";
    startPanel();
    init(u"ui-1");
    init(u"ui-2");
    auto inits = sentNamed(u"INIT");
    ASSERT_EQ(inits.size(), 2u);
    const std::string first = Xml(inits[0].payload).text("//userGuid");
    const std::string second = Xml(inits[1].payload).text("//userGuid");
    EXPECT_EQ(first.size(), 38u);
    // The generated value is not kept by the panel: each start-up of a UI makes another and logs
    // the missing one again, hence two lines.
    EXPECT_NE(first, second);
    EXPECT_EQ(logsWith(u"userGuid is empty").size(), 2u);
    EXPECT_EQ(logsWith(u"userGuid is empty")[0].level, 50);
}

TEST_F(ProfileTest, TheTokenNeverReachesALogLine) {
    world.profile = u"<profileData><AccessToken>SECRET-TOKEN-42</AccessToken></profileData>";
    startPanel();
    init();
    deliver(u"GetAuthToken");
    deliver(u"UpdateUserProfile");
    // Nothing was cleared since the panel started, so this covers the lines from start-up, INIT
    // and both token handlers.
    for (auto& line : host().logs())
        EXPECT_EQ(line.text.find(u"SECRET-TOKEN-42"), std::u16string::npos) << u8(line.text);
}

}  // namespace
}  // namespace vantle::test
