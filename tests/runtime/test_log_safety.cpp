// What reaches the host's log: never the user's access token, and texts that
// came with a message only ever as arguments of a constant format.
#include "panel_world.h"

namespace vantle::test {
namespace {

// Plays sessions against the panel and then searches the log lines that the host recorded. One
// test plants a recognisable token in the user's profile, walks through sign-in, download, quota
// and sign-out messages, and looks for the token in the text fields of each line. The other sends
// printf conversions in through initialize(), finalize() and the messages of kLoggedTexts, and
// expects them unexpanded in the formatted text but absent from the format. Both first make sure
// that lines were logged, since an empty log would pass the searches.
constexpr char16_t kToken[] = u"tok-5f3a9c-SECRET";
constexpr char16_t kHostile[] = u"%s%n%x";

// Looks at the formatted text as well as the format, because a token passed as an argument appears
// only in the former.
bool mentions(const host::LogLine& line, std::u16string_view text) {
    for (const std::u16string* field : {&line.module, &line.component, &line.reserved1,
                                        &line.reserved2, &line.format, &line.text})
        if (field->find(text) != std::u16string::npos) return true;
    return false;
}

using LogSafetyTest = PanelTest;

TEST_F(LogSafetyTest, AWholeSessionNeverLogsTheAccessToken) {
    // Set before startPanel(), so the token is already in the profile if the panel asks for it
    // during start-up.
    world.profile = u"<profileData><AccessToken>" + std::u16string(kToken) +
                    u"</AccessToken><UserGuid>{5A1B2C3D-0000-4000-8000-000000000001}</UserGuid>"
                    u"</profileData>";
    world.storageServiceRunning = true;
    startPanel();
    init();
    // The same request goes in before and after the designLibrary feature is reported as true, and
    // again once the quota reports 0 free, so the log is searched for several states of the
    // download.
    const std::u16string download =
        u"<xmldata><action>Download</action><assetId>A1</assetId><category>icons</category>"
        u"<isCopyOnly>false</isCopyOnly><isDownloadOnly>false</isDownloadOnly></xmldata>";
    deliver(u"WillStartDownload", download);
    deliver(u"AlertResponseDownloadVantleAsset",
            u"<xmldata><ContinueDownload>Accept</ContinueDownload></xmldata>");
    deliver(u"UserContextData",
            u"<feature-response><feature-entry id=\"com.talvo.oobe.zev.v1.vantle.designLibrary\" "
            u"state=\"true\"/></feature-response>");
    deliver(u"WillStartDownload", download);
    deliver(u"GetAuthToken");
    deliver(u"UpdateUserProfile");
    deliver(u"SignInComplete");
    deliver(u"ErrorDownloadUnauthorized", download);
    deliver(u"AlertResponseFreeUser", u"<xmldata><response>Learn</response></xmldata>");
    deliver(u"qova.files.QuotaResponse",
            u"<response><status>success</status><storage><free>0</free></storage></response>");
    deliver(u"WillStartDownload", download);
    deliverRecord(u"SigningOut", {}, u"ui-1");
    host().finalize(u"bye");

    // The token went where it belongs, and nowhere into the log.
    EXPECT_NE(last(u"StartDownload").payload.find(kToken), std::u16string::npos);
    EXPECT_NE(last(u"AuthToken").payload.find(kToken), std::u16string::npos);
    EXPECT_NE(last(u"UpdateAccessToken").payload.find(kToken), std::u16string::npos);
    const auto lines = host().logs();
    // Guards the loop below, which would pass without checking anything if logging had stopped
    // working.
    EXPECT_GT(lines.size(), 20u);
    for (const auto& line : lines) EXPECT_FALSE(mentions(line, kToken)) << u8(line.text);
}

// Each text that a handler logs, carrying printf conversions: the line's
// format is the library's own, and the text arrives in it literally.
struct LoggedText {
    // Printed when a check fails, to tell which row it was.
    const char* what;
    std::u16string name;
    std::u16string payload;
    std::u16string logged;  // the formatted line
};

// In the free-space row, for example, the free element holds %s%n%x and the expected line is
// Received freeSpace:'%s%n%x' in quota response from Drovik. A text used as a format would not
// come out unchanged like this. In the last row the message name itself is the hostile text.
const LoggedText kLoggedTexts[] = {
    {"the UI's log line", u"DumpUILogs",
     u"<xmldata><logInfo>" + std::u16string(kHostile) + u"</logInfo></xmldata>", kHostile},
    {"the quota reply", u"qova.files.QuotaPush",
     u"<response><status>success</status><storage><free>" + std::u16string(kHostile) +
         u"</free></storage></response>",
     u"Received quota response from Drovik: <response><status>success</status><storage><free>" +
         std::u16string(kHostile) + u"</free></storage></response>"},
    {"the quota's free space", u"qova.files.QuotaResponse",
     u"<response><status>success</status><storage><used>1</used><free>" + std::u16string(kHostile) +
         u"</free></storage></response>",
     u"Received freeSpace:'" + std::u16string(kHostile) + u"' in quota response from Drovik."},
    {"a feature state", u"UserContextData",
     u"<feature-response><feature-entry id=\"com.talvo.oobe.zev.v1.vantle.designLibrary\" "
     u"state=\"" +
         std::u16string(kHostile) + u"\"/></feature-response>",
     u"DesignLibrary Feature Flag Value " + std::u16string(kHostile)},
    {"an unknown message name", kHostile, u"<data/>",
     u"WARN: " + std::u16string(kHostile) + u" message is not defined"},
};

TEST_F(LogSafetyTest, TextsFromMessagesAreLoggedAsArguments) {
    const std::u16string arguments =
        host::startupArguments(kHostile, u"2.5", u"inst-7", u"/opt/talvo/applets/VantlePanel");
    host().initialize(arguments);
    // Finalize does not stop the library from serving messages, so the rows delivered after it are
    // still handled and logged.
    host().finalize(kHostile);
    for (const LoggedText& c : kLoggedTexts) deliver(c.name, c.payload);

    // A failed ASSERT returns from this lambda only, so the remaining texts are still checked.
    // Requiring at least one match keeps the loop over the lines from passing on nothing.
    auto expectLogged = [&](const char* what, const std::u16string& text) {
        const auto lines = logsWith(text);
        ASSERT_FALSE(lines.empty()) << what;
        for (const auto& line : lines)
            EXPECT_EQ(line.format.find(kHostile), std::u16string::npos) << what;
    };
    expectLogged("the start-up arguments", u"Initialize called: " + arguments);
    expectLogged("the text of finalize", u"Finalize called: " + std::u16string(kHostile));
    for (const LoggedText& c : kLoggedTexts) expectLogged(c.what, c.logged);
    // Covers the lines that no row names. It searches for %n alone because %s is legitimate in the
    // library's own formats, as in WARN: %s message is not defined.
    for (const auto& line : host().logs()) EXPECT_EQ(line.format.find(u"%n"), std::u16string::npos);
}

}  // namespace
}  // namespace vantle::test
