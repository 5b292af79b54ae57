// Start-up of the panel's user interface: "Init" loads the UI applet, fills
// the string table, reads the panel's preferences and sends the UI its
// start-up data. Also the small handlers around the UI's life.
#include "base/log.h"
#include "panel/payload.h"
#include "panel/processor.h"
#include "services/container_client.h"
#include "services/peers.h"
#include "utils/locale.h"

namespace vantle {
namespace {

constexpr char16_t kLoadAppletPayload[] =
    u"<applet appletID=\"VantlePanel_UI\" appletVersion=\"1.0\"></applet>";
constexpr char16_t kInitURLPath[] = u"/api/v1/vantle/assets?page=1&sort=featured";
constexpr char16_t kAppDescriptionPrefix[] = u"VRKS-";

// The preferences read at each start-up, and the flag each one sets.
struct PreferenceFlag {
    const char16_t* key;
    PanelFlag bit;
};
constexpr PreferenceFlag kStartupPreferences[] = {
    {peer::prefs::kAnyAssetDownloadedYet, kAnyAssetDownloadedYet},
    {peer::prefs::kDesignLibraryOneUpShown, kDesignLibraryOneUpShown},
    {peer::prefs::kDesignLibraryOneUpShownForLMEP, kDesignLibraryOneUpShownForLMEP},
};

}  // namespace

HandlerReply VantleAppBLMessageProcessor::onInit(const MessageRecord& record) {
    static const XQuery kUIInstanceID{u"//uiInstanceID"};

    log::panel(log::kTrace, u"Init message received for Panel");
    loadUIApplet();
    log::panel(log::kTrace, u"UI Applet loaded");
    initLocalization();
    for (const PreferenceFlag& pref : kStartupPreferences)
        setFlag(pref.bit,
                hostServices.getPrefValue(peer::prefs::kPanelAppID, pref.key, u"false") == u"true");

    XMLParser request;
    if (!request.initWithXMLString(record.payload)) return HandlerReply::error();
    std::u16string startupData = buildUIStartupData();
    log::panel(log::kTrace, u"Sending Init message to UI");
    sendToUI(peer::ui::kInit, std::move(startupData));

    uiInstanceSet.insert(textAt(request, kUIInstanceID));
    return HandlerReply::success();
}

bool VantleAppBLMessageProcessor::loadUIApplet() {
    // The UI is loaded under the panel's own fixed identity, whatever the
    // start-up arguments named. The message is what a record with these
    // texts and the default flags puts on the wire, without copying them
    // into one; its reply is not read.
    WireMessage wire{};
    wire.version = 3;
    wire.targetKind = target_kind::kCore;
    wire.targetAppletID = peer::ui::kAppletID;
    wire.targetAppletVersion = peer::kVersion;
    wire.targetInstanceID = u"";
    wire.sourceAppletID = peer::panel::kAppletID;
    wire.sourceAppletVersion = peer::kVersion;
    wire.sourceInstanceID = appletInstanceID.c_str();
    wire.messageName = peer::core::kLoadApplet;
    wire.payload = kLoadAppletPayload;
    wire.wireFlag41 = 1;
    wire.extraText = u"";
    getHostLink()->sendReading(wire, [](std::u16string_view) {});
    return true;
}

// No step looks at the success of the one before: whatever a failed step
// leaves out is simply missing from the data.
std::u16string VantleAppBLMessageProcessor::buildUIStartupData() {
    PayloadWriter data(u"xmldata");
    data.add(u"tabDisplayName", textSlots[kTabDisplayNameSlot]);
    privateCloudAvailable = sendToApplet(peer::files::kAppletID, peer::kVersion,
                                         peer::files::kIsPrivateCloudAvailable, {});
    data.add(u"isPanelDisabled", boolText(!isPanelEnabled()));
    data.add(u"isLMEPEnabled", boolText(lmepEnabled));
    appendLocalizedStrings(data.open(u"localizedStrings"));
    data.close();
    // Texts made of two parts are written a part at a time, and the client
    // ID as the host holds it.
    data.open(u"initURL").text(catalogueBaseUrl).text(kInitURLPath).close();
    sendToAppletReading(peer::container::kAppletID, peer::kVersion,
                        peer::container::kGetKyroClientID, {},
                        [&](std::u16string_view clientID) { data.add(u"cpAPIkey", clientID); });
    data.add(u"userGuid", getUserGuid());
    data.add(u"accessToken", getAccessToken(false));
    data.add(u"locale", getLocaleCode());
    const std::u16string version = sendToCore(peer::core::kGetCurrentApplicationVersion, {});
    data.open(u"appDescription").text(kAppDescriptionPrefix).text(version).close();
    data.add(u"designLibraryFeatureFlag", boolText(flag(kDesignLibraryEnabled)));
    // The UI asks the opposite question.
    data.add(u"isAnyAssetDownloadedYet", boolText(!flag(kAnyAssetDownloadedYet)));
    const bool oneUpShown =
        lmepEnabled ? flag(kDesignLibraryOneUpShownForLMEP) : flag(kDesignLibraryOneUpShown);
    data.add(u"isDesignLibraryOneUpShown", boolText(oneUpShown));
    data.add(u"storageHostName", storageHostName);
    data.append(assetTypesXml);
    return data.text();
}

HandlerReply VantleAppBLMessageProcessor::onShowView(WireText payload) {
    XMLParser view;
    if (!view.initWithXMLString(payload)) return HandlerReply::error();
    sendToRelative(msg::kShowView, payload, true);
    return HandlerReply::success();
}

HandlerReply VantleAppBLMessageProcessor::onUIQuit(const MessageRecord& record) {
    uiInstanceSet.erase(record.payload);
    return HandlerReply::fixed(reply::kZero);
}

HandlerReply VantleAppBLMessageProcessor::onShowDesignLibrarySyncStatusBar(WireText /*payload*/) {
    StatusBarData statusBar;
    statusBar.imageType = 1;  // the spinner
    statusBar.message = textSlots[kStatusBarMessageSlot];
    statusBarClient().showStatusBar(std::move(statusBar));
    return HandlerReply::success();
}

HandlerReply VantleAppBLMessageProcessor::onHideDesignLibrarySyncStatusBar(WireText /*payload*/) {
    statusBarClient().hideStatusBar();
    return HandlerReply::success();
}

ContainerClient VantleAppBLMessageProcessor::containerClient(std::u16string_view targetAppletID) {
    return ContainerClient({appletID,
                            appletVersion,
                            appletInstanceID,
                            std::u16string(targetAppletID),
                            peer::kVersion,
                            {}},
                           getHostLink());
}

ContainerClient VantleAppBLMessageProcessor::statusBarClient() {
    return containerClient(peer::container_ui::kAppletID);
}

}  // namespace vantle
