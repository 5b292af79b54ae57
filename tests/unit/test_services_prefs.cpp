/*
 * Checks what the preference and file-sync calls of HostServices put on the wire and what they
 * hand back. A test scripts replies on gHost by applet and message name, calls the service, then
 * reads the messages gHost recorded and parses each payload into a root name and rows. gHost is
 * shared and gathers messages as they are sent, so a test that runs several rounds resets it
 * before each one.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "in_process_host.h"
#include "services/host_services.h"
#include "services/peers.h"

using namespace vantle;
using namespace vantle::test;

namespace {

class PrefsAndFileSyncTest : public ServiceTest {
protected:
    void SetUp() override {
        // The base fixture is set up before the manager starts. The manager and services members
        // already exist by now, but the manager is started only here, ahead of the test body.
        ServiceTest::SetUp();
        startManager(manager);
    }

    static void expectSynchronousTo(const SentMessage& m, std::u16string_view appletID,
                                    std::u16string_view name) {
        EXPECT_EQ(u8(m.targetKind), "Applet");
        EXPECT_EQ(u8(m.targetAppletID), u8(appletID));
        EXPECT_EQ(u8(m.targetAppletVersion), "1.0");
        EXPECT_EQ(u8(m.messageName), u8(name));
        EXPECT_EQ(u8(m.sourceAppletID), u8(kTestAppletID));
        EXPECT_EQ(u8(m.sourceInstanceID), u8(kTestInstanceID));
        EXPECT_EQ(m.async, 0);
    }

    ProcessMessageManager manager;
    // Has to stay below manager: members are constructed in declaration order, and this one is
    // built from it.
    HostServices services{manager};
};

TEST_F(PrefsAndFileSyncTest, GetValueAsksWithTheDefaultAndReturnsTheBareReply) {
    gHost.answer(peer::prefs::kAppletID, peer::prefs::kGetValue, u"true");
    EXPECT_EQ(u8(services.getPrefValue(peer::prefs::kPanelAppID,
                                       peer::prefs::kAnyAssetDownloadedYet, u"false")),
              "true");

    const SentMessage& m = onlySent();
    expectSynchronousTo(m, peer::prefs::kAppletID, peer::prefs::kGetValue);
    const Payload payload = parsePayload(m.payload);
    EXPECT_EQ(payload.root, "r7prefs");
    EXPECT_EQ(payload.rows, (Rows{{"appID", u8(peer::prefs::kPanelAppID)},
                                  {"key", u8(peer::prefs::kAnyAssetDownloadedYet)},
                                  {"default", "false"},
                                  {"encrypted", "false"}}));
}

// No reply is scripted here. The default travels in the request only, so a missing reply gives an
// empty string and not the "false" passed in.
TEST_F(PrefsAndFileSyncTest, GetValueWithoutReplyIsEmpty) {
    EXPECT_EQ(u8(services.getPrefValue(peer::prefs::kPanelAppID,
                                       peer::prefs::kDesignLibraryOneUpShown, u"false")),
              "");
}

TEST_F(PrefsAndFileSyncTest, SetValueSendsFiveChildrenAndIgnoresTheReply) {
    // One round answers "false" and the other has no reply text at all. Both must return true, so
    // the result says nothing about what the peer answered.
    for (const std::optional<std::u16string>& reply :
         {std::optional<std::u16string>(u"false"), std::optional<std::u16string>()}) {
        gHost.reset();
        gHost.answer(peer::prefs::kAppletID, peer::prefs::kSetValue, reply);
        EXPECT_TRUE(services.setPrefValue(peer::prefs::kPanelAppID,
                                          peer::prefs::kDesignLibraryOneUpShownForLMEP, u"true"));

        const SentMessage& m = onlySent();
        expectSynchronousTo(m, peer::prefs::kAppletID, peer::prefs::kSetValue);
        const Payload payload = parsePayload(m.payload);
        EXPECT_EQ(payload.root, "r7prefs");
        EXPECT_EQ(payload.rows, (Rows{{"appID", u8(peer::prefs::kPanelAppID)},
                                      {"key", u8(peer::prefs::kDesignLibraryOneUpShownForLMEP)},
                                      {"value", "true"},
                                      {"encrypted", "false"},
                                      {"persist", "true"}}));
    }
}

TEST_F(PrefsAndFileSyncTest, MarkupInAValueIsEscapedOnTheWire) {
    services.setPrefValue(peer::prefs::kPanelAppID, u"k", u"a & <b>");
    const SentMessage& m = onlySent();
    // The raw markup must be absent from the payload, yet parsing must give it back unchanged. Row
    // 2 is the value, after appID and key.
    EXPECT_EQ(m.payload.find(u"a & <b>"), std::u16string::npos);
    EXPECT_EQ(parsePayload(m.payload).rows[2],
              (std::pair<std::string, std::string>("value", "a & <b>")));
}

TEST_F(PrefsAndFileSyncTest, FileSyncRequestsCarryTheCurrentCloud) {
    for (const char16_t* cloud : {u"cloud-42", u""}) {
        gHost.reset();
        // The reply "false" does not become the result: turnFileSyncOn is still expected to return
        // true. The preference query, by contrast, returns its reply as unparsed XML.
        gHost.answer(peer::files::kAppletID, peer::files::kTurnFileSyncOn, u"false");
        gHost.answer(peer::files::kAppletID, peer::files::kGetFileSyncPref,
                     u"<filePrefs><fileSync>paused</fileSync></filePrefs>");

        EXPECT_TRUE(services.turnFileSyncOn(cloud));
        EXPECT_EQ(u8(services.getFileSyncPref(cloud)),
                  "<filePrefs><fileSync>paused</fileSync></filePrefs>");

        // An assertion that stops the test, because the lines below index sent[0] and sent[1].
        ASSERT_EQ(gHost.sent.size(), 2u);
        expectSynchronousTo(gHost.sent[0], peer::files::kAppletID, peer::files::kTurnFileSyncOn);
        const Payload turnOn = parsePayload(gHost.sent[0].payload);
        EXPECT_EQ(turnOn.root, "filePrefs");
        EXPECT_EQ(turnOn.rows,
                  (Rows{{"fileSync", "ON"}, {"source", "Vantle"}, {"cloudId", u8(cloud)}}));

        expectSynchronousTo(gHost.sent[1], peer::files::kAppletID, peer::files::kGetFileSyncPref);
        const Payload pref = parsePayload(gHost.sent[1].payload);
        EXPECT_EQ(pref.root, "request");
        EXPECT_EQ(pref.rows, (Rows{{"cloudId", u8(cloud)}}));
    }
}

}  // namespace
