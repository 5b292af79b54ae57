/*
 * Checks the messages a ContainerClient sends for alerts, the status bar and URL launches, and how
 * it reads the replies. Each client is built from an identity, naming sender and target, and a
 * link to the fake host, which records the message and returns the reply set for that target and
 * message name. Tests set the reply before the call and inspect the recorded message after it.
 * Payloads are mostly parsed back into rows of path and text; the serialisers are also called
 * directly to check their tables.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "in_process_host.h"
#include "services/container_client.h"
#include "services/peers.h"

using namespace vantle;
using namespace vantle::test;

namespace {

// Holds the link the clients send through. Clients are local to the test bodies and take its
// address, so the link outlives them.
class ContainerClientTest : public ServiceTest {
protected:
    HostLink link{gHost.initRecord().hostSend};

    // The sender's three values come first, then the target's ID, version and kind. An empty kind
    // is passed on as it is, and the client replaces it when it sends.
    static ContainerClient::Identity identity(std::u16string_view targetAppletID,
                                              std::u16string_view targetKind = {}) {
        return {kTestAppletID,   kTestAppletVersion,
                kTestInstanceID, std::u16string(targetAppletID),
                peer::kVersion,  std::u16string(targetKind)};
    }

    // Returns the text of the first row with this path. The marker "(missing)" keeps an absent
    // element apart from one that is present but empty, such as titleText in a default alert.
    static std::string rowText(const Payload& payload, const std::string& path) {
        for (const auto& [name, text] : payload.rows)
            if (name == path) return text;
        return "(missing)";
    }
};

// A default AlertData does not serialise to empty elements throughout: iconType gives "panel" and
// visibilityState gives "no_network". The receiver's fields are not set here and are filled in
// from the client's own identity.
TEST_F(ContainerClientTest, AlertAtItsDefaultsCarriesTheSenderAsReceiver) {
    ContainerClient client(identity(peer::container::kAppletID), &link);
    client.showAlert(AlertData{});

    const SentMessage& m = onlySent();
    EXPECT_EQ(u8(m.messageName), u8(peer::container::kShowAlert));
    EXPECT_EQ(u8(m.targetKind), "Applet");
    EXPECT_EQ(u8(m.targetAppletID), u8(peer::container::kAppletID));
    EXPECT_EQ(u8(m.targetAppletVersion), "1.0");
    // The identity carries no target instance, so the message addresses the applet by ID and
    // version.
    EXPECT_EQ(u8(m.targetInstanceID), "");
    EXPECT_EQ(u8(m.sourceAppletID), u8(kTestAppletID));
    EXPECT_EQ(u8(m.sourceAppletVersion), u8(kTestAppletVersion));
    EXPECT_EQ(u8(m.sourceInstanceID), u8(kTestInstanceID));
    EXPECT_EQ(m.async, 0);
    EXPECT_EQ(m.version, 3);
    EXPECT_EQ(m.wireFlag41, 1);
    EXPECT_EQ(m.wireFlag42, 0);

    const Payload payload = parsePayload(m.payload);
    EXPECT_EQ(payload.root, "AlertData");
    // The rows are compared in document order, so moving an element in the serialiser fails this
    // test. A nested element appears as "parent/child", after a row for the parent with empty
    // text.
    EXPECT_EQ(payload.rows, (Rows{
                                {"showIcon", "false"},
                                {"iconType", "panel"},
                                {"titleText", ""},
                                {"alertText", ""},
                                {"isModal", "false"},
                                {"isAutoRetry", "false"},
                                {"onActionMessage", ""},
                                {"context", ""},
                                {"okText", ""},
                                {"cancelText", ""},
                                {"visibilityState", "no_network"},
                                {"ActionReceiverClientInfo", ""},
                                {"ActionReceiverClientInfo/id", u8(kTestAppletID)},
                                {"ActionReceiverClientInfo/version", "2.5"},
                                {"ActionReceiverClientInfo/instanceId", "inst-7"},
                            }));
}

// The receiver in the payload is the client's identity, whatever the caller put into the data. The
// element order also differs from the order in which the fields are set here: actionText comes
// before imageType and actionType.
TEST_F(ContainerClientTest, StatusBarPayloadReplacesTheCallersReceiver) {
    StatusBarData data;
    data.imageType = 1;
    // The markup characters must come back unchanged after parsing, which requires the serialiser
    // to escape them.
    data.message = u"Indexing <libraries> & more";
    data.progress = u"40";
    data.actionType = 3;
    data.actionText = u"Stop";
    data.onActionMessage = u"StatusBarAction";
    data.context = u"ctx";
    data.receiverID = u"Someone_UI";
    data.receiverVersion = u"9.9";
    data.receiverInstanceID = u"other";
    ContainerClient client(identity(peer::container_ui::kAppletID), &link);
    client.showStatusBar(data);

    const SentMessage& m = onlySent();
    EXPECT_EQ(u8(m.messageName), u8(peer::container_ui::kShowStatusBar));
    EXPECT_EQ(u8(m.targetAppletID), u8(peer::container_ui::kAppletID));
    // The status bar message is sent with the async flag set, while the alert goes out with it
    // cleared.
    EXPECT_EQ(m.async, 1);
    const Payload payload = parsePayload(m.payload);
    EXPECT_EQ(payload.root, "StatusBar");
    EXPECT_EQ(payload.rows, (Rows{
                                {"message", "Indexing <libraries> & more"},
                                {"progress", "40"},
                                {"actionText", "Stop"},
                                {"imageType", "spinner"},
                                {"actionType", "text"},
                                {"onActionMessage", "StatusBarAction"},
                                {"context", "ctx"},
                                {"ActionReceiverClientInfo", ""},
                                {"ActionReceiverClientInfo/id", u8(kTestAppletID)},
                                {"ActionReceiverClientInfo/version", "2.5"},
                                {"ActionReceiverClientInfo/instanceId", "inst-7"},
                            }));
}

// Alerts follow the same rule as the status bar: receiver values set by the caller are
// overwritten, so replies to an action cannot be directed to another applet through this data.
TEST_F(ContainerClientTest, AlertReceiverSetByTheCallerIsReplaced) {
    AlertData alert;
    alert.receiverID = u"Someone_UI";
    alert.receiverVersion = u"9.9";
    alert.receiverInstanceID = u"other";
    ContainerClient client(identity(peer::container::kAppletID), &link);
    client.showAlert(alert);

    const Payload payload = parsePayload(onlySent().payload);
    EXPECT_EQ(rowText(payload, "ActionReceiverClientInfo/id"), u8(kTestAppletID));
    EXPECT_EQ(rowText(payload, "ActionReceiverClientInfo/version"), "2.5");
    EXPECT_EQ(rowText(payload, "ActionReceiverClientInfo/instanceId"), "inst-7");
}

// One row of a serialiser's table: the element selects both the structure and the field to set,
// and the text is what its number must become.
struct KindCase {
    const char* element;
    int32_t value;
    const char* text;
};

// A number outside a table gets that element's fallback, which need not be the text for 0. For
// visibilityState both 7 and -1 give "no_network" although 0 is "modal"; iconType 2 gives "panel",
// and imageType 3 and actionType 4 give "none".
TEST_F(ContainerClientTest, KindsSerialiseByTheirTables) {
    const KindCase cases[] = {
        {"visibilityState", 0, "modal"},
        {"visibilityState", 1, "hide_modal"},
        {"visibilityState", 2, "hide_no_network"},
        {"visibilityState", 3, "no_network"},
        {"visibilityState", 4, "signin"},
        {"visibilityState", 5, "generic"},
        {"visibilityState", 6, "no_network_retryafter"},
        {"visibilityState", 7, "no_network"},
        {"visibilityState", -1, "no_network"},
        {"iconType", 0, "warn"},
        {"iconType", 1, "panel"},
        {"iconType", 2, "panel"},
        {"imageType", 0, "none"},
        {"imageType", 1, "spinner"},
        {"imageType", 2, "pause"},
        {"imageType", 3, "none"},
        {"actionType", 0, "none"},
        {"actionType", 1, "pause"},
        {"actionType", 2, "resume"},
        {"actionType", 3, "text"},
        {"actionType", 4, "none"},
    };
    for (const KindCase& c : cases) {
        const std::string element = c.element;
        std::u16string xml;
        // These two elements belong to the alert and the remaining ones to the status bar. A new
        // element in the cases needs its branch here, or its number is written to the bar's
        // actionType.
        if (element == "visibilityState" || element == "iconType") {
            // The conditional that follows yields the field itself, not a copy, so a single
            // assignment can set either one.
            AlertData alert;
            (element == "iconType" ? alert.iconType : alert.visibilityState) = c.value;
            xml = serializeAlertData(alert);
        } else {
            StatusBarData bar;
            (element == "imageType" ? bar.imageType : bar.actionType) = c.value;
            xml = serializeStatusBarData(bar);
        }
        EXPECT_EQ(rowText(parsePayload(xml), element), c.text) << element << " " << c.value;
    }
}

// Complements the test of the default alert, where the same three elements read "false".
TEST_F(ContainerClientTest, BooleansSerialiseAsTrue) {
    AlertData alert;
    alert.showIcon = alert.isModal = alert.isAutoRetry = true;
    const Payload payload = parsePayload(serializeAlertData(alert));
    EXPECT_EQ(rowText(payload, "showIcon"), "true");
    EXPECT_EQ(rowText(payload, "isModal"), "true");
    EXPECT_EQ(rowText(payload, "isAutoRetry"), "true");
}

// Hiding takes no data, so the payload is a fixed text and is compared as it stands, without
// parsing. The reply is evaluated even though the message carries the async flag.
TEST_F(ContainerClientTest, HideStatusBarSendsTheFixedPayload) {
    gHost.answer(peer::container_ui::kAppletID, peer::container_ui::kHideStatusBar, u"true");
    ContainerClient client(identity(peer::container_ui::kAppletID), &link);
    EXPECT_TRUE(client.hideStatusBar());

    const SentMessage& m = onlySent();
    EXPECT_EQ(u8(m.messageName), u8(peer::container_ui::kHideStatusBar));
    EXPECT_EQ(u8(m.payload), "<container/>");
    EXPECT_EQ(u8(m.targetAppletID), u8(peer::container_ui::kAppletID));
    EXPECT_EQ(u8(m.targetAppletVersion), "1.0");
    EXPECT_EQ(m.async, 1);
}

// The reply is compared exactly: "True" and "1" count as not shown, just like an empty or absent
// reply.
TEST_F(ContainerClientTest, OnlyTheReplyTrueCountsAsShown) {
    const std::pair<std::optional<std::u16string>, bool> cases[] = {
        {u"true", true}, {u"True", false}, {u"1", false}, {u"", false}, {std::nullopt, false},
    };
    for (const auto& [reply, shown] : cases) {
        gHost.reset();
        // Replies are stored by applet and message name, and the two clients address different
        // applets, so each needs its own.
        gHost.answer(peer::container::kAppletID, peer::container::kShowAlert, reply);
        gHost.answer(peer::container_ui::kAppletID, peer::container_ui::kShowStatusBar, reply);
        ContainerClient alerts(identity(peer::container::kAppletID), &link);
        ContainerClient statusBar(identity(peer::container_ui::kAppletID), &link);
        EXPECT_EQ(alerts.showAlert(AlertData{}), shown) << u8(reply.value_or(u"(null)"));
        EXPECT_EQ(statusBar.showStatusBar(StatusBarData{}), shown);
    }
}

// The address is the entire payload, with no element around it and its "&" and "<" unescaped. It
// is therefore compared directly, as parsing it as XML would not work. The reply text is handed
// back unchanged.
TEST_F(ContainerClientTest, JumpUrlIsSentAsPlainText) {
    const std::u16string address = u"https://www.vantle.example/page?a=1&b=<2>";
    gHost.answer(peer::container::kAppletID, peer::container::kLaunchKyroJumpURL, u"opened");
    ContainerClient client(identity(peer::container::kAppletID), &link);
    EXPECT_EQ(u8(client.launchKyroJumpURL(address)), "opened");

    const SentMessage& m = onlySent();
    EXPECT_EQ(u8(m.messageName), u8(peer::container::kLaunchKyroJumpURL));
    EXPECT_EQ(m.payload, address);
    EXPECT_EQ(m.async, 0);
}

// An empty kind becomes "Applet", while a given kind such as "Container" is sent as it is. The
// last argument of sendContainerMessage sets the async flag.
TEST_F(ContainerClientTest, TargetKindDefaultsToApplet) {
    ContainerClient applet(identity(peer::container::kAppletID), &link);
    applet.sendContainerMessage(u"Any", u"", false);
    ContainerClient container(identity(peer::container::kAppletID, u"Container"), &link);
    container.sendContainerMessage(u"Any", u"", true);

    // Stops the test on a wrong count, so that both elements read below exist.
    ASSERT_EQ(gHost.sent.size(), 2u);
    EXPECT_EQ(u8(gHost.sent[0].targetKind), "Applet");
    EXPECT_EQ(u8(gHost.sent[1].targetKind), "Container");
    EXPECT_EQ(gHost.sent[1].async, 1);
}

// A link without a send callback is a permitted state: nothing is sent and the reply is empty.
// showAlert then returns false, since that is not the text "true".
TEST_F(ContainerClientTest, NoSendCallbackGivesAnEmptyReply) {
    HostLink none;
    ContainerClient client(identity(peer::container::kAppletID), &none);
    EXPECT_FALSE(client.showAlert(AlertData{}));
    EXPECT_EQ(u8(client.launchKyroJumpURL(u"https://x.example")), "");
    EXPECT_TRUE(gHost.sent.empty());
}

}  // namespace
