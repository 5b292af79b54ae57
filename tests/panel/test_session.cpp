// Sign-in and sign-out, web pages, the no-network alert and the UI's log
// lines, through the C boundary.
#include "panel_world.h"

namespace vantle::test {
namespace {

std::u16string features(std::u16string_view entries) {
    return u"<feature-response>" + std::u16string(entries) + u"</feature-response>";
}
constexpr char16_t kDesignLibraryOn[] =
    u"<feature-entry id=\"com.talvo.oobe.zev.v1.vantle.designLibrary\" state=\"true\"/>";
constexpr char16_t kEnterprise[] =
    u"<feature-entry id=\"com.talvo.oobe.zev.v1.lmePrivate\" state=\"ENABLED\"/>";
// An entry of no feature the panel knows: a response that changes nothing but
// is announced to an open UI.
constexpr char16_t kUnknownFeature[] = u"<feature-entry id=\"elsewhere\" state=\"on\"/>";
// With no asset downloaded yet and design libraries off, this request raises the first-download
// dialog and waits for the user's answer; the two sign-out tests use it to see what survived.
constexpr char16_t kDownload[] =
    u"<xmldata><assetId>asset-1</assetId><isDownloadOnly>false</isDownloadOnly></xmldata>";

using SessionTest = PanelTest;

TEST_F(SessionTest, SignInConnectsTheStorageServiceWhenDesignLibrariesAreOn) {
    // The service is running for both sign-ins, so the design-library flag alone makes the
    // difference: with it off nothing is sent, not even isAppRunning.
    world.storageServiceRunning = true;
    startPanel();
    host().clear();
    EXPECT_EQ(deliver(u"SignInComplete", u"ignored").text, u"Success");
    EXPECT_TRUE(host().sent().empty());  // the refused connection is no failure
    EXPECT_EQ(logsWith(u"Inside SignInComplete").size(), 1u);

    deliver(u"UserContextData", features(kDesignLibraryOn));
    host().clear();
    EXPECT_EQ(deliver(u"SignInComplete").text, u"Success");
    EXPECT_EQ(sentNames(), (std::vector<std::string>{"isAppRunning", "ConnectToStorageService"}));
}

TEST_F(SessionTest, SigningOutClearsTheUsersStateAndForgetsItsUI) {
    world.masked = true;
    world.privateCloud = u"true";  // keeps the masked panel enabled until sign-out
    // The opposite of what is seen later: after sign-out a download request is treated as the
    // first one in spite of this preference.
    world.prefs[u"anyAssetDownloadedYet"] = u"true";
    world.storageServiceRunning = true;
    startPanel();
    // Two UIs are needed: ui-1 signs out below, and ui-2 stays to receive the announcements that
    // reveal the remaining state.
    init(u"ui-1");
    init(u"ui-2");
    deliver(u"UserContextData", features(std::u16string(kDesignLibraryOn) + kEnterprise));
    deliver(u"freezePanel");

    // The third argument is the sender, which decides whose UI is forgotten. The user's state is
    // cleared in the same step for the whole panel, as the announcements to ui-2 show.
    EXPECT_EQ(deliverRecord(u"SigningOut", u"ignored", u"ui-1").text, u"Success");
    EXPECT_EQ(logsWith(u"Inside SigningOut").size(), 1u);

    // Enterprise account and private cloud are forgotten; ui-2 is still up.
    host().clear();
    // An entry the panel does not know makes it announce its current state without altering it, so
    // this works as a probe. The mask still stands and the private cloud no longer outweighs it,
    // hence DisableVantle.
    deliver(u"UserContextData", features(kUnknownFeature));
    EXPECT_EQ(sentNames(),
              (std::vector<std::string>{"HandleLMEPFeatureFlagChange", "DisableVantle"}));
    EXPECT_EQ(Xml(last(u"HandleLMEPFeatureFlagChange").payload).text("//isLMEPEnabled"), "false");

    // No asset downloaded and no design libraries: the first-download dialog.
    host().clear();
    deliver(u"WillStartDownload", kDownload);
    EXPECT_FALSE(sentNamed(u"ShowNoAssetDownloadedDialog").empty());
    EXPECT_TRUE(sentNamed(u"GetFileSyncPref").empty());

    // The design-library feature is off until it arrives again, and then the
    // panel is no longer frozen.
    EXPECT_EQ(deliver(u"ConnectToStorageServiceRequest").text, u"Failure");
    // The storage service was already running for the request above, so its "Failure" was not for
    // want of the service; the flag is what changes before the next one.
    deliver(u"UserContextData", features(kDesignLibraryOn));
    EXPECT_EQ(deliver(u"ConnectToStorageServiceRequest").text, u"Success");

    // A stranger's sign-out still replies "Success" and leaves ui-2 up; ui-2's
    // own sign-out leaves no UI to announce to.
    EXPECT_EQ(deliverRecord(u"SigningOut", {}, u"stranger").text, u"Success");
    host().clear();
    deliver(u"UserContextData", features(kUnknownFeature));
    EXPECT_FALSE(sentNamed(u"DisableVantle").empty());
    deliverRecord(u"SigningOut", {}, u"ui-2");
    host().clear();
    deliver(u"UserContextData", features(kUnknownFeature));
    EXPECT_TRUE(host().sent().empty());
}

TEST_F(SessionTest, SigningOutKeepsWhatIsNotTheUsers) {
    startPanel();
    init(u"ui-1");
    // Each message up to the sign-out leaves one thing behind that is checked after it: no free
    // storage, the active cloud "cloud-5", the shown proxy dialog and a parked download.
    deliver(u"qova.files.QuotaResponse",
            u"<response><status>success</status><storage><free>0</free></storage></response>");
    deliver(u"any.drov.app.UpdateActiveCloudCompleted",
            u"<message><clouds activeCloud=\"cloud-5\"/></message>");
    deliver(u"ShowingProxyDialog");
    deliver(u"WillStartDownload", kDownload);  // parked behind the first-download dialog
    ASSERT_FALSE(sentNamed(u"ShowNoAssetDownloadedDialog").empty());

    deliverRecord(u"SigningOut", {}, u"ui-1");
    host().clear();

    deliver(u"ErrorNoNetwork");
    EXPECT_TRUE(host().sent().empty());  // the proxy dialog is remembered
    // Accepting the dialog lets the parked request go on without a new WillStartDownload, which
    // works only if sign-out kept it.
    deliver(u"AlertResponseDownloadVantleAsset",
            u"<xmldata><ContinueDownload>Accept</ContinueDownload></xmldata>");
    // The parked request resumes with the same cloud and meets the full storage.
    EXPECT_EQ(Xml(last(u"GetFileSyncPref").payload).text("//cloudId"), "cloud-5");
    // The free space of 0 reported before sign-out stops the request at this point, so
    // StartDownload is not sent.
    EXPECT_FALSE(sentNamed(u"OutOfStorageDialog").empty());
    EXPECT_TRUE(sentNamed(u"StartDownload").empty());
    // The localised texts stay.
    deliver(u"ShowDesignLibrarySyncStatusBar");
    EXPECT_EQ(Xml(last(u"ShowStatusBar").payload).text("/StatusBar/message"),
              "Indexing Lumora Libraries");
}

// Which page each link handler opens, with the configured entries present or
// absent.
struct PageCase {
    const char16_t* message;
    const char16_t* payload;
    const char* configured;  // the page opened with the configuration below
    const char* fallback;    // the page opened without it
    const char16_t* reply;
};

// The learn-more handlers look up "LearnMoreUrl_" followed by the error type and open that entry
// if it is configured. "network" finds one in ConfiguredPagesWin; "quota" does not, so its rows
// name the same page twice. The fallback belongs to the handler, and for ErrorLearnMoreClicked
// also to the mode: the exact lower-case "learn-more-design-library" leads to the libraries page,
// another spelling or no mode to the assets page. OpenURL has no entry configured here; the
// escaped ampersand in its link is opened as a plain one.
const PageCase kPageCases[] = {
    {u"LearnMoreClickedOnMaskScreen", u"<xmldata><errorType>network</errorType></xmldata>",
     "https://learn.example/network", "https://help.vantle.example/vantle", u""},
    {u"LearnMoreClickedOnMaskScreen", u"<xmldata><errorType>quota</errorType></xmldata>",
     "https://help.vantle.example/vantle", "https://help.vantle.example/vantle", u""},
    // Without an error type the entry is "LearnMoreUrl_" alone.
    {u"LearnMoreClickedOnMaskScreen", u"not xml", "https://learn.example/none",
     "https://help.vantle.example/vantle", u""},
    {u"ErrorLearnMoreClicked",
     u"<xmldata><mode>learn-more-design-library</mode><errorType>network</errorType></xmldata>",
     "https://learn.example/network", "https://help.vantle.example/libraries-faq", u""},
    {u"ErrorLearnMoreClicked",
     u"<xmldata><mode>learn-more-design-library</mode><errorType>quota</errorType></xmldata>",
     "https://help.vantle.example/libraries-faq", "https://help.vantle.example/libraries-faq", u""},
    {u"ErrorLearnMoreClicked",
     u"<xmldata><mode>Learn-More-Design-Library</mode><errorType>quota</errorType></xmldata>",
     "https://help.vantle.example/vantle-assets", "https://help.vantle.example/vantle-assets", u""},
    {u"ErrorLearnMoreClicked", u"<xmldata><errorType>network</errorType></xmldata>",
     "https://learn.example/network", "https://help.vantle.example/vantle-assets", u""},
    {u"OneUpLearnMoreClick", u"ignored", "https://learn.example/one-up",
     "https://help.vantle.example/add-to-library", u"Success"},
    {u"OpenURL", u"<xmldata><link>https://www.example/a?b=1&amp;c=2</link></xmldata>",
     "https://www.example/a?b=1&c=2", "https://www.example/a?b=1&c=2", u""},
    // Not XML: the container is asked for an empty page.
    {u"OpenURL", u"<xmldata><link>", "", "", u""},
};

class PageTest : public PanelTest {
protected:
    void openEach(bool configured) {
        for (const PageCase& c : kPageCases) {
            host().clear();
            EXPECT_EQ(deliver(c.message, c.payload).text, c.reply) << u8(c.payload);
            auto opened = sentNamed(u"LaunchKyroJumpURL");
            // Guards opened[0] below. A fatal failure in a helper leaves only the helper, which
            // skips the remaining rows; both tests call openEach() last, so nothing runs on after
            // it.
            ASSERT_EQ(opened.size(), 1u) << u8(c.payload);
            EXPECT_EQ(u8(opened[0].payload), configured ? c.configured : c.fallback)
                << u8(c.message) << " " << u8(c.payload);
            EXPECT_EQ(opened[0].targetAppletID, u"R7Container_BL");
            EXPECT_EQ(opened[0].targetAppletVersion, u"1.0");
            EXPECT_EQ(opened[0].sourceAppletID, u"VantlePanel_BL");
            EXPECT_EQ(opened[0].async, 0);
        }
    }
};

TEST_F(PageTest, ConfiguredPagesWin) {
    // Given to the world before startPanel(). It has no "LearnMoreUrl_quota" entry, so the quota
    // rows show the fallback with other entries present.
    world.configXml =
        u"<R7Config><config><namespace name=\"com.talvo.qova.vantle\">"
        u"<entry name=\"LearnMoreUrl_network\">https://learn.example/network</entry>"
        u"<entry name=\"LearnMoreUrl_\">https://learn.example/none</entry>"
        u"<entry name=\"OneUpLearnMoreUrl\">https://learn.example/one-up</entry>"
        u"</namespace></config></R7Config>";
    startPanel();
    openEach(true);
}

TEST_F(PageTest, WithoutConfigurationTheFallbackPagesOpen) {
    startPanel();
    openEach(false);
}

TEST_F(SessionTest, NoNetworkRaisesTheContainersAlertUntilAProxyDialogIsShown) {
    startPanel();
    host().clear();
    auto reply = deliver(u"ErrorNoNetwork", u"ignored");
    EXPECT_EQ(reply.text, u"");
    EXPECT_FALSE(reply.releasable);
    EXPECT_EQ(sentNames(), (std::vector<std::string>{"ShowAlert"}));
    auto alert = last(u"ShowAlert");
    EXPECT_EQ(alert.targetKind, u"Applet");
    EXPECT_EQ(alert.targetAppletID, u"R7Container_BL");
    EXPECT_EQ(alert.targetAppletVersion, u"1.0");
    EXPECT_EQ(alert.sourceAppletVersion, u"2.5");
    EXPECT_EQ(alert.async, 0);
    Xml data(alert.payload);
    // The list fixes the order of the elements too, and shows that those with an empty text,
    // checked next, are present.
    EXPECT_EQ(
        data.childNames("/AlertData"),
        (std::vector<std::string>{"showIcon", "iconType", "titleText", "alertText", "isModal",
                                  "isAutoRetry", "onActionMessage", "context", "okText",
                                  "cancelText", "visibilityState", "ActionReceiverClientInfo"}));
    // The first element spells out std::pair and so fixes the list's type, which lets the others
    // be bare braces. The ActionReceiverClientInfo values name the panel itself as receiver of
    // NoInternetScrimClick, the message delivered further down.
    for (auto [path, value] : {std::pair{"visibilityState", "no_network"},
                               {"showIcon", "true"},
                               {"iconType", "warn"},
                               {"isModal", "true"},
                               {"isAutoRetry", "false"},
                               {"onActionMessage", "NoInternetScrimClick"},
                               {"titleText", ""},
                               {"alertText", ""},
                               {"context", ""},
                               {"okText", ""},
                               {"cancelText", ""},
                               {"ActionReceiverClientInfo/id", "VantlePanel_BL"},
                               {"ActionReceiverClientInfo/version", "2.5"},
                               {"ActionReceiverClientInfo/instanceId", "inst-7"}})
        EXPECT_EQ(data.text(("/AlertData/" + std::string(path)).c_str()), value) << path;
    EXPECT_EQ(logsWith(u"No Network Error Recieved").size(), 1u);

    host().clear();
    // The click is only logged: the check below that nothing was sent covers it too, as clear() is
    // not called in between.
    EXPECT_EQ(deliver(u"NoInternetScrimClick").text, u"");
    EXPECT_EQ(logsWith(u"Retry on No Network").size(), 1u);
    EXPECT_EQ(deliver(u"ShowingProxyDialog", u"ignored").text, u"");
    EXPECT_EQ(deliver(u"ErrorNoNetwork").text, u"");
    EXPECT_TRUE(host().sent().empty());
    // The first alert's line went with clear(), so 0 means that the suppressed alert is not logged
    // either.
    EXPECT_EQ(logsWith(u"No Network Error Recieved").size(), 0u);
}

TEST_F(SessionTest, TheUIsLogLinesAreWrittenAsTheyCame) {
    startPanel();
    // The first row holds printf conversions. Were the text used as the format, "%s" and "%x"
    // would read arguments that do not exist and "%n" would write through one. The last two rows
    // show that a missing logInfo and a payload that is not XML both write an empty line instead
    // of none.
    struct Case {
        const char16_t* payload;
        const char16_t* line;
    } cases[] = {
        {u"<xmldata><logInfo>%s%n%x</logInfo></xmldata>", u"%s%n%x"},
        {u"<xmldata><logInfo>Bibliothèque 100% ✓</logInfo></xmldata>", u"Bibliothèque 100% ✓"},
        {u"<xmldata/>", u""},
        {u"<xmldata><logInfo>", u""},
    };
    for (const Case& c : cases) {
        host().clear();
        EXPECT_EQ(deliver(u"DumpUILogs", c.payload).text, u"");
        EXPECT_TRUE(host().sent().empty());
        auto lines = logsWith(c.line);
        ASSERT_EQ(lines.size(), 1u) << u8(c.payload);
        EXPECT_EQ(lines[0].level, 50);
        EXPECT_EQ(lines[0].module, u"VantleAppBL");
        EXPECT_EQ(lines[0].component, u"VANTLE_PANEL");
        // The fixed format, with the UI's text as its argument, is what keeps percent signs in the
        // text as they came.
        EXPECT_EQ(lines[0].format, u"%s");
    }
}

}  // namespace
}  // namespace vantle::test
