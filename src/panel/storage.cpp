// The library storage service and the user's clouds: the panel makes sure the
// service runs, tells the UI when it can connect, relays the UI's requests to
// the service and the service's replies back, and follows the active cloud and
// the cloud list. A frozen panel refuses to connect the service.
#include <string>

#include "base/log.h"
#include "panel/payload.h"
#include "panel/processor.h"
#include "services/peers.h"
#include "utils/string_utils.h"

namespace vantle {
namespace {

// The UTF-8 bytes of a reply as base64 text, written straight from the
// reply into the payload, with room for the tags that close it. A reply too
// long for the encoder's 32-bit count is refused like any other failure.
bool addRelayedReply(PayloadWriter& relayed, std::u16string_view reply) {
    constexpr std::size_t kClosingTags = 32;
    return relayed.addPlain(u"data", [&](std::u16string& out) {
        return utilAppendBase64OfUtf8(reply, out, kClosingTags);
    });
}

}  // namespace

bool VantleAppBLMessageProcessor::launchStorageService() {
    log::panel(log::kTrace, u"Inside launchStorageService");
    if (commandCentreClient->isAppRunning(peer::command_centre::kStorageServiceSpecifier)) {
        log::panel(log::kTrace, u"StorageService already running");
        return true;
    }
    log::panel(log::kTrace, u"Launching StorageService");
    // Not awaited: the service reports "lmlibraries.service.Initialized" once
    // it is up, and a failed launch is never heard of.
    commandCentreClient->launchApp(peer::command_centre::kStorageServiceSpecifier, false, {}, true);
    return false;
}

HandlerReply VantleAppBLMessageProcessor::onConnectToStorageServiceRequest(WireText /*payload*/) {
    if (panelFrozen || !flag(kDesignLibraryEnabled)) return HandlerReply::failure();
    log::panel(log::kTrace, u"Inside ConnectToStorageServiceRequest");
    if (launchStorageService()) {
        log::panel(log::kTrace,
                   u"StorageService already running, sending request to ui to connect");
        sendToUIAsync(peer::ui::kConnectToStorageService, kNoDataPayload);
    }
    return HandlerReply::success();
}

HandlerReply VantleAppBLMessageProcessor::onStorageServiceInitialized(WireText /*payload*/) {
    log::panel(log::kTrace, u"Inside OnStorageServiceInit");
    sendToUIAsync(peer::ui::kConnectToStorageService, kNoDataPayload);
    return HandlerReply::success();
}

HandlerReply VantleAppBLMessageProcessor::onSendMessageToOstrel(WireText payload) {
    static const XQuery kRequestType{u"//requestType"};
    static const XQuery kRequestPayload{u"//requestPayload"};

    log::panel(log::kTrace, u"Inside SendMessageToOstrel");
    XMLParser request;
    if (!request.initWithXMLString(payload)) return HandlerReply::success();
    std::u16string type = textAt(request, kRequestType);
    utilReplaceAll(type, peer::command_centre::kSuiteMessagePrefix, u"");
    // The service's answer, if any, comes back as its own message later.
    if (!type.empty())
        commandCentreClient->sendCommandCentreMessage(type, textAt(request, kRequestPayload),
                                                      peer::command_centre::kStorageServiceAppletID,
                                                      {}, {});
    return HandlerReply::success();
}

HandlerReply VantleAppBLMessageProcessor::onStorageServiceQueryResponse(WireText payload) {
    log::panel(log::kTrace, u"Inside QueryResponseFromStorageService");
    // The reply is the service's own; the UI gets its UTF-8 bytes untouched,
    // as base64. A step that fails has logged why, and nothing is relayed (an
    // empty reply is such a failure: base64 refuses zero bytes).
    PayloadWriter relayed(u"xmldata");
    if (!addRelayedReply(relayed, payload)) return HandlerReply::success();
    sendToUIAsync(peer::ui::kQueryResponseFromStorageService, relayed.text());
    return HandlerReply::success();
}

// Delivered off the host's main thread: it touches no field but
// `currentCloudId`, which it replaces whole, so that a file-sync request
// running beside it sends either the old ID or the new one.
HandlerReply NoticeHandlers::onUpdateActiveCloudCompleted(WireText payload) {
    static const XQuery kClouds{u"//message//clouds"};

    log::panel(log::kTrace, u"Inside UpdateActiveCloudCompleted");
    XMLParser notice;
    if (!notice.initWithXMLString(payload)) return HandlerReply::failure();
    // No "clouds" element or no "activeCloud" attribute: the empty ID.
    const xml::Utf16Value id(notice.attributeView(notice.getNodeForXQuery(kClouds), "activeCloud"));
    notices_.currentCloudId.store(id);

    const OneValuePayload activeCloud(u"data", u"activeCloudId", id);
    sendToUIAsync(sender_, peer::ui::kUpdateActiveCloudCompleted, activeCloud.text());
    return HandlerReply::success();
}

HandlerReply VantleAppBLMessageProcessor::onUpdateCloudList(WireText /*payload*/) {
    log::panel(log::kTrace, u"Inside UpdateCloudList");
    // A private cloud can enable a panel that is otherwise off.
    privateCloudAvailable = sendToApplet(peer::files::kAppletID, peer::kVersion,
                                         peer::files::kIsPrivateCloudAvailable, {});
    if (!uiInstanceSet.empty()) handleVantlePanelFeatureState();
    return HandlerReply::success();
}

HandlerReply VantleAppBLMessageProcessor::onFreezePanel(WireText /*payload*/) {
    panelFrozen = true;
    return HandlerReply::success();
}

HandlerReply VantleAppBLMessageProcessor::onUnFreezePanel(WireText /*payload*/) {
    panelFrozen = false;
    return HandlerReply::success();
}

}  // namespace vantle
