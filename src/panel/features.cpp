// Feature flags and masking: "UserContextData" turns the user's feature
// response into the panel's fields and tells an open UI what changed.
#include <memory>
#include <string>

#include "base/log.h"
#include "base/utf.h"
#include "panel/events.h"
#include "panel/payload.h"
#include "panel/processor.h"
#include "services/peers.h"

namespace vantle {
namespace {

// In UTF-8: the entries' attributes are compared as the document holds them.
namespace feature {
constexpr char kBaseURL[] = "com.talvo.oobe.zev.v1.communityassets.baseURL";
constexpr char kPanelEnabled[] = "com.talvo.oobe.zev.v1.vantlePanelEnabled";
constexpr char kDesignLibrary[] = "com.talvo.oobe.zev.v1.vantle.designLibrary";
constexpr char kLmePrivate[] = "com.talvo.oobe.zev.v1.lmePrivate";
}  // namespace feature

}  // namespace

void VantleAppBLMessageProcessor::readFeatureEntry(const XMLParser& response,
                                                   const XmlElement& entry, std::string& gathered) {
    const std::string_view id = response.attributeView(entry, "id");
    if (id.empty()) return;
    if (id == feature::kBaseURL) {
        // An entry with text but no "data" clears the address; one without
        // any text keeps it.
        if (std::string_view url; response.childTextView(entry, "data", gathered, url)) {
            catalogueBaseUrl.clear();
            utf::appendUtf16(url, catalogueBaseUrl);
        } else if (!response.getMapFromNode(entry).empty()) {
            catalogueBaseUrl.clear();
        }
    } else if (id == feature::kPanelEnabled) {
        panelEnabled = response.attributeView(entry, "state") != "false";
        if (!panelEnabled) {
            AnalyticsEvent event;
            event.eventCode = events::kPanelMasked;
            event.addEventParam(events::kPanelName, events::kVantlePanel);
            hostServices.sendAnalyticsEvent(event);
        }
    } else if (id == feature::kDesignLibrary) {
        const std::string_view state = response.attributeView(entry, "state");
        setFlag(kDesignLibraryEnabled, state == "true");
        log::panel(log::kTrace, u"DesignLibrary Feature Flag Value %s", utf::toUtf16(state));
        // Compared as the document holds it, and serialised once here
        // rather than at every notice and start-up.
        if (std::string_view types;
            response.childTextView(entry, "data", gathered, types) && types != assetTypesSource) {
            assetTypesXml = serializeElement(utf::toUtf16(types));
            assetTypesSource = types;
            designLibraryNotice.reset();
        }
        designLibraryEntrySeen = true;
    } else if (id == feature::kLmePrivate) {
        lmepEnabled = response.attributeView(entry, "state") == "ENABLED";
    }
}

HandlerReply VantleAppBLMessageProcessor::onUserContextData(WireText payload) {
    static const XQuery kFeatureEntries{u"//feature-response/feature-entry"};

    XMLParser response;
    if (!response.initWithXMLString(payload)) return HandlerReply::failure();
    designLibraryEntrySeen = false;
    // The entries are walked as views of the response, without a list.
    bool anyEntry = false;
    std::string gathered;
    response.forEachElementForXQuery(kFeatureEntries, [&](const XmlElement& entry) {
        anyEntry = true;
        readFeatureEntry(response, entry, gathered);
        return true;
    });
    if (!anyEntry) return HandlerReply::success();
    if (uiInstanceSet.empty()) return HandlerReply::success();

    PayloadWriter lmep(u"data");
    lmep.add(u"isLMEPEnabled", boolText(lmepEnabled));
    if (lmepEnabled)
        lmep.add(u"isDesignLibraryOneUpShown", boolText(flag(kDesignLibraryOneUpShownForLMEP)));
    sendToUI(peer::ui::kLmepFeatureFlagChange, lmep.text());

    handleVantlePanelFeatureState();
    return HandlerReply::success();
}

void VantleAppBLMessageProcessor::handleVantlePanelFeatureState() {
    log::panel(log::kTrace, u"Inside handleVantlePanelFeatureState");
    const bool enabled = isPanelEnabled();
    sendToUI(WireText(enabled ? peer::ui::kEnableVantle : peer::ui::kDisableVantle),
             kNoDataPayload);
    if (designLibraryEntrySeen && enabled) notifyDesignLibraryFeatureFlag();
}

void VantleAppBLMessageProcessor::notifyDesignLibraryFeatureFlag() {
    const bool enabled = flag(kDesignLibraryEnabled);
    // The notice is kept while the flag and the list stay as they are: the
    // host repeats feature responses. It is held by the send, since a
    // response delivered from inside the send may replace it.
    std::shared_ptr<const std::u16string> notice = designLibraryNotice;
    if (!notice || designLibraryNoticeFlag != enabled) {
        PayloadWriter built(u"xmldata");
        built.add(u"designLibraryFeatureFlag", boolText(enabled));
        // A stored list that is not XML leaves the notice with the flag
        // alone, and is logged at every notice, so such a notice is not kept.
        built.append(assetTypesXml);
        notice = std::make_shared<const std::u16string>(built.text());
        if (assetTypesXml) {
            designLibraryNotice = notice;
            designLibraryNoticeFlag = enabled;
        }
    }
    sendToUI(peer::ui::kDesignLibraryFeatureFlagChange, *notice);
}

}  // namespace vantle
