// The download flow: "WillStartDownload" checks the first-download,
// design-library, file-sync and storage conditions in a fixed order and ends
// in an order to the UI, which does the transfer, or parks the request behind
// a dialog whose answer resumes it.
#include <optional>
#include <utility>

#include "base/log.h"
#include "base/utf.h"
#include "panel/events.h"
#include "panel/payload.h"
#include "panel/processor.h"
#include "services/peers.h"

namespace vantle {
namespace {

// The file-sync states in which a download first asks the user to resume
// synchronisation.
constexpr char kFileSyncOff[] = "off";
constexpr char kFileSyncPaused[] = "paused";

// The flags of a request, compared as the request holds them.
constexpr char kTrue[] = "true";
constexpr char kFalse[] = "false";

// The fields of a "WillStartDownload" request that decide its paths, as views
// of the request.
struct DownloadRequest {
    std::string_view action;
    std::string_view assetId;
    std::string_view category;
    bool oneUpView = false;
    std::string_view copyOnly;
    std::string_view downloadOnly;
};

// A field of the request; when it is empty, `missing` is logged.
std::string_view checked(std::string_view value, log::Format missing) {
    if (value.empty()) log::panel(log::kDetail, missing);
    return value;
}

// None when the payload is not XML or names no asset; the fields after the
// asset ID are then not read. The fields view `parsed` and `fields`.
std::optional<DownloadRequest> readDownloadRequest(std::u16string_view payload, XMLParser& parsed,
                                                   TextViews<7>& fields) {
    static const XQuery kAction{u"//action"};
    static const XQuery kOneUpView{u"//oneUpView"};
    static const XQuery kIsCopyOnly{u"//isCopyOnly"};
    static const XQuery kIsDownloadOnly{u"//isDownloadOnly"};

    if (!parsed.initWithXMLString(payload)) return std::nullopt;
    fields.read(parsed, {&kAction, &assetIdQuery(), &sortQuery(), &categoryQuery(), &kOneUpView,
                         &kIsCopyOnly, &kIsDownloadOnly});
    const auto [action, assetId, sort, category, oneUpView, copyOnly, downloadOnly] = fields.text;
    checked(action, u"WillStartDownload: action not available");
    if (checked(assetId, u"WillStartDownload: assetId not available").empty()) return std::nullopt;
    // Nothing uses the sort order; it is read for its log line.
    checked(sort, u"WillStartDownload: sort not available");
    checked(category, u"WillStartDownload: category not available");
    checked(oneUpView, u"WillStartDownload: oneUpView not available");
    checked(copyOnly, u"WillStartDownload: isCopyOnly flag not available");
    checked(downloadOnly, u"WillStartDownload: isDownloadOnly flag not available");
    return DownloadRequest{action, assetId, category, oneUpView == kTrue, copyOnly, downloadOnly};
}

}  // namespace

VantleAppBLMessageProcessor::AssetRequest VantleAppBLMessageProcessor::AssetRequest::read(
    std::u16string_view text) {
    AssetRequest request{text, false, {}, {}};
    XMLParser parsed;
    request.isXml = parsed.initWithXMLString(text);
    if (request.isXml) {
        auto [assetId, category] = textsAt<2>(parsed, {&assetIdQuery(), &categoryQuery()});
        request.assetId = std::move(assetId);
        request.category = std::move(category);
    }
    return request;
}

VantleAppBLMessageProcessor::AssetAndCategory VantleAppBLMessageProcessor::readAssetAndCategory(
    std::u16string_view xml) {
    // A text that is not XML gives an empty asset ID and all categories.
    AssetRequest request = AssetRequest::read(xml);
    if (request.category.empty()) request.category = kAllCategories;
    return {std::move(request.assetId), std::move(request.category)};
}

HandlerReply VantleAppBLMessageProcessor::onWillStartDownload(WireText payload) {
    XMLParser parsed;
    TextViews<7> fields;
    const std::optional<DownloadRequest> request = readDownloadRequest(payload, parsed, fields);
    if (!request) return HandlerReply::error();
    const AssetRequest asset{payload, true, utf::toUtf16(request->assetId),
                             utf::toUtf16(request->category)};

    if (request->downloadOnly == kFalse) {
        hostServices.sendAnalyticsEvent(events::objectClickEvent(
            xml::Utf16Value(request->action), categoryOrAll(asset.category), asset.assetId,
            request->oneUpView));
        // The very first download waits for the user's consent, unless the
        // design-library feature is on.
        if (!flag(kAnyAssetDownloadedYet) && !flag(kDesignLibraryEnabled)) {
            pendingFirstDownloadRequest() = std::u16string(payload);
            sendToUI(peer::ui::kShowNoAssetDownloadedDialog, kNoDataPayload);
            return HandlerReply::empty();
        }
    }

    if (flag(kDesignLibraryEnabled) &&
        (request->downloadOnly == kTrue || request->copyOnly == kFalse)) {
        // The one-time design-library explanation counts as shown from the
        // first design-library download on; enterprise accounts keep their own.
        const bool enterprise = lmepEnabled;
        const PanelFlag oneUpShown =
            enterprise ? kDesignLibraryOneUpShownForLMEP : kDesignLibraryOneUpShown;
        if (!flag(oneUpShown)) {
            setFlag(oneUpShown, true);
            hostServices.setPrefValue(peer::prefs::kPanelAppID,
                                      enterprise ? peer::prefs::kDesignLibraryOneUpShownForLMEP
                                                 : peer::prefs::kDesignLibraryOneUpShown,
                                      boolText(true));
        }
        SendStartDesignLibraryDownloadToUI(asset);
    }

    if (request->downloadOnly == kFalse) checkFileSyncBeforeDownload(asset);
    return HandlerReply::success();
}

HandlerReply VantleAppBLMessageProcessor::checkFileSyncBeforeDownload(const AssetRequest& request) {
    static const XQuery kFileSync{u"//filePrefs/fileSync"};

    // An unreadable preference is neither off nor paused: the download goes on.
    bool off = false, paused = false;
    hostServices.readFileSyncPref(notices.currentCloudId.load(), [&](std::u16string_view reply) {
        XMLParser preference;
        preference.initWithXMLString(reply);
        const TextViews<1> fields(preference, {&kFileSync});
        off = fields.text[0] == kFileSyncOff;
        paused = fields.text[0] == kFileSyncPaused;
    });
    if (!off && !paused) return SendStartDownloadToUI(request);

    PayloadWriter dialog(u"xmldata");
    dialog.add(u"sync", off ? u"OFF" : u"ON");
    pendingFileSyncRequest() = std::u16string(request.text);
    sendToUI(peer::ui::kShowResumeSyncDialog, dialog.text());
    return HandlerReply::empty();
}

HandlerReply VantleAppBLMessageProcessor::SendStartDownloadToUI(const AssetRequest& request) {
    log::panel(log::kTrace, u"Inside SendStartDownloadToUI");
    // Full storage drops the request: nothing is parked behind this dialog.
    if (notices.storageFull.load()) {
        log::panel(log::kTrace, u"ShowWarningQuotaLimitExceeded");
        showOutOfStorageDialog();
        return HandlerReply::empty();
    }
    const std::u16string order = processStartDownloadRequest(request);
    if (order == reply::kFailure) return HandlerReply::failure();
    if (!flag(kAnyAssetDownloadedYet)) {
        setFlag(kAnyAssetDownloadedYet, true);
        hostServices.setPrefValue(peer::prefs::kPanelAppID, peer::prefs::kAnyAssetDownloadedYet,
                                  boolText(true));
    }
    return HandlerReply::withText(sendToUI(peer::ui::kStartDownload, order));
}

HandlerReply VantleAppBLMessageProcessor::SendStartDesignLibraryDownloadToUI(
    const AssetRequest& request) {
    log::panel(log::kTrace, u"Inside SendStartDesignLibraryDownloadToUI");
    // A design library is not limited by the storage quota, and does not
    // count as the user's first download.
    const std::u16string order = processStartDownloadRequest(request);
    if (order == reply::kFailure) return HandlerReply::failure();
    return HandlerReply::withText(sendToUI(peer::ui::kStartDesignLibraryDownload, order));
}

std::u16string VantleAppBLMessageProcessor::processStartDownloadRequest(
    const AssetRequest& request) {
    log::panel(log::kTrace, u"Inside processStartDownloadRequest");
    if (!request.isXml) return reply::kFailure;
    if (request.assetId.empty()) {
        log::panel(log::kDetail, u"SendStartDownloadToUI: assetId not available");
        return reply::kFailure;
    }
    // Whatever the profile gives goes into the header, an empty token or
    // "Failure" included: neither stops the order.
    PayloadWriter order(u"xmldata");
    order.add(u"assetId", request.assetId);
    return addAuthorizationFromProfile(order).text();
}

void VantleAppBLMessageProcessor::showOutOfStorageDialog() {
    sendToUI(peer::ui::kOutOfStorageDialog, kNoDataPayload);
}

}  // namespace vantle
