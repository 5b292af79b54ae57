// The user's session as the host reports it (sign-in, sign-out), the web
// pages the UI asks for, the no-network alert, the UI's own log lines and the
// proxy dialog.
#include <string>

#include "base/log.h"
#include "panel/payload.h"
#include "panel/processor.h"
#include "services/container_client.h"
#include "services/peers.h"
#include "settings.h"

namespace vantle {
namespace {

constexpr char16_t kDesignLibraryMode[] = u"learn-more-design-library";

const XQuery& errorTypeQuery() {
    static const XQuery query{u"/xmldata/errorType"};
    return query;
}

// Opens the learn-more page of an error or masking screen: the configured or
// translated entry "LearnMoreUrl_" + error type, else the screen's fallback.
void openLearnMorePage(VantleAppBLMessageProcessor& panel, const XMLParser& request,
                       const char16_t* fallback) {
    // The error type comes from the UI: its entry is cached within the bound
    // of keys from messages.
    const std::u16string address = panel.resolveConfiguredText(
        peer::config::kLearnMoreUrlPrefix + textAt(request, errorTypeQuery()), fallback,
        KeyOrigin::message);
    if (!address.empty()) panel.openExternalUrl(address, nullptr, KeyOrigin::message);
}

}  // namespace

HandlerReply VantleAppBLMessageProcessor::onSignInComplete(WireText /*payload*/) {
    log::panel(log::kTrace, u"Inside SignInComplete");
    // Refused while the panel is frozen or the design-library feature is off;
    // that is no failure of the sign-in.
    onConnectToStorageServiceRequest({});
    return HandlerReply::success();
}

// Clears what belongs to the signed-in user. The preferences stay, so the next
// UI start-up reloads the flags kept there; storage, proxy, cloud, parked
// requests and texts are left as they are.
HandlerReply VantleAppBLMessageProcessor::onSigningOut(const MessageRecord& record) {
    log::panel(log::kTrace, u"Inside SigningOut");
    panelFlags = 0;
    privateCloudAvailable = u"false";
    panelFrozen = false;
    lmepEnabled = false;
    uiInstanceSet.erase(record.sourceInstanceID);
    return HandlerReply::success();
}

HandlerReply VantleAppBLMessageProcessor::onOpenURL(WireText payload) {
    static const XQuery kLink{u"/xmldata/link"};

    // Not XML: the link reads as empty and the container still gets the request.
    XMLParser request;
    request.initWithXMLString(payload);
    openExternalUrl(textAt(request, kLink), nullptr, KeyOrigin::message);
    return HandlerReply::empty();
}

HandlerReply VantleAppBLMessageProcessor::onLearnMoreClickedOnMaskScreen(WireText payload) {
    XMLParser request;
    request.initWithXMLString(payload);
    openLearnMorePage(*this, request, settings::kHelpUrl);
    return HandlerReply::empty();
}

HandlerReply VantleAppBLMessageProcessor::onErrorLearnMoreClicked(WireText payload) {
    static const XQuery kMode{u"/xmldata/mode"};

    XMLParser request;
    request.initWithXMLString(payload);
    const char16_t* fallback = textAt(request, kMode) == kDesignLibraryMode
                                   ? settings::kDesignLibraryFaqUrl
                                   : settings::kCatalogueHelpUrl;
    openLearnMorePage(*this, request, fallback);
    return HandlerReply::empty();
}

HandlerReply VantleAppBLMessageProcessor::onOneUpLearnMoreClick(WireText /*payload*/) {
    log::panel(log::kTrace, u"Inside OneUpLearnMoreClick");
    openExternalUrl(peer::config::kOneUpLearnMoreUrl, settings::kOneUpUrl);
    return HandlerReply::success();
}

HandlerReply VantleAppBLMessageProcessor::onErrorNoNetwork(WireText /*payload*/) {
    // Once the UI has reported a proxy dialog, the alert is not raised again.
    if (proxyDialogShown) return HandlerReply::empty();
    log::panel(log::kTrace, u"No Network Error Recieved");
    AlertData alert;
    alert.visibilityState = 3;  // no network
    alert.showIcon = true;
    alert.iconType = 0;  // warning
    alert.isModal = true;
    alert.onActionMessage = msg::kNoInternetScrimClick;
    containerClient(peer::container::kAppletID).showAlert(std::move(alert));
    return HandlerReply::empty();
}

HandlerReply VantleAppBLMessageProcessor::onNoInternetScrimClick(WireText /*payload*/) {
    log::panel(log::kTrace, u"Retry on No Network");
    return HandlerReply::empty();
}

HandlerReply VantleAppBLMessageProcessor::onDumpUILogs(WireText payload) {
    static const XQuery kLogInfo{u"/xmldata/logInfo"};

    XMLParser request;
    request.initWithXMLString(payload);
    // The UI's text is an argument, never the format.
    log::panel(log::kHighest, u"%s", textAt(request, kLogInfo));
    return HandlerReply::empty();
}

// Never cleared while the applet is loaded, not even at sign-out.
HandlerReply VantleAppBLMessageProcessor::onShowingProxyDialog(WireText /*payload*/) {
    proxyDialogShown = true;
    return HandlerReply::empty();
}

}  // namespace vantle
