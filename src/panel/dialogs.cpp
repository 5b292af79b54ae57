// The dialogs in front of a download and the user's answers: the answers
// resume or drop the parked request, the refusals that the UI reports open
// their dialogs, the dialogs' buttons open web pages, and the storage quota
// decides whether the out-of-storage dialog replaces an order.
#include <optional>
#include <utility>

#include "base/log.h"
#include "panel/events.h"
#include "panel/payload.h"
#include "panel/processor.h"
#include "services/peers.h"
#include "settings.h"
#include "utils/string_utils.h"

namespace vantle {
namespace {

using P = VantleAppBLMessageProcessor;

constexpr char16_t kAccept[] = u"Accept";
constexpr char16_t kLearn[] = u"Learn";
constexpr char kQuotaKnown[] = "success";  // compared as the document holds it

// Less free space than this counts as full storage.
constexpr int64_t kLeastFreeSpace = 10;

// Configuration entries of the pages behind the dialogs' buttons.
constexpr char16_t kUpgradeNowURL[] = u"UpgradeNowURL";
constexpr char16_t kViewArchivedFilesUrl[] = u"ViewArchivedFilesUrl";
constexpr char16_t kContactCustomerSupportURL[] = u"ContactCustomerSupportURL";

// Localisation entries of the download-limit dialog; they have no English
// default of their own.
constexpr char16_t kDownloadLimitDlgHeader[] = u"DownloadLimitDlgHeader";
constexpr char16_t kDownloadLimitDlgDesc[] = u"DownloadLimitDlgDesc";

// How a dialog's answer is reported.
struct Notification {
    const char16_t* eventCode;
    const char16_t* choiceParameter;
};
constexpr Notification kFirstDownloadNotification{events::kFirstDownloadNotification,
                                                  events::kFirstDownloadNotificationValue};
constexpr Notification kFileSyncNotification{events::kFileSyncNotification,
                                             events::kFileSyncNotificationValue};
constexpr Notification kFreeUserNotification{events::kFreeUserNotification,
                                             events::kFreeUserNotificationValue};

const XQuery& continueDownloadQuery() {
    static const XQuery query{u"//ContinueDownload"};
    return query;
}

// The user's choice; none when the answer is not XML or holds no choice.
std::optional<std::u16string> readChoice(std::u16string_view answer, const XQuery& query) {
    XMLParser parsed;
    if (!parsed.initWithXMLString(answer)) return std::nullopt;
    std::u16string choice = textAt(parsed, query);
    if (choice.empty()) return std::nullopt;
    return choice;
}

// The answer, with the asset of the request that waited for it.
AnalyticsEvent notificationEvent(const Notification& notification, std::u16string_view choice,
                                 const P::AssetRequest& request) {
    AnalyticsEvent event;
    event.eventCode = notification.eventCode;
    event.addEventParam(notification.choiceParameter, choice);
    event.addEventParam(events::kObjectProperties,
                        events::objectProperties(categoryOrAll(request.category), request.assetId));
    return event;
}

}  // namespace

// In the answer handlers a malformed answer keeps the parked request, so that
// a corrected answer can still resume it. A valid answer takes the request
// out before anything is sent, so a request parked while this one is resumed
// is kept as a new one.

HandlerReply VantleAppBLMessageProcessor::onAlertResponseDownloadVantleAsset(WireText payload) {
    if (pendingFirstDownloadRequest().empty()) return HandlerReply::success();
    const std::optional<std::u16string> choice = readChoice(payload, continueDownloadQuery());
    if (!choice) return HandlerReply::error();

    const std::u16string parked = std::exchange(pendingFirstDownloadRequest(), {});
    const AssetRequest request = AssetRequest::read(parked);
    hostServices.sendAnalyticsEvent(
        notificationEvent(kFirstDownloadNotification, *choice, request));
    if (*choice == kAccept) {
        setFlag(kAnyAssetDownloadedYet, true);
        hostServices.setPrefValue(peer::prefs::kPanelAppID, peer::prefs::kAnyAssetDownloadedYet,
                                  boolText(true));
        // File sync off or paused parks the request again, behind its dialog.
        checkFileSyncBeforeDownload(request);
    }
    return HandlerReply::success();
}

HandlerReply VantleAppBLMessageProcessor::onAlertResponseFileSync(WireText payload) {
    if (pendingFileSyncRequest().empty()) return HandlerReply::success();
    const std::optional<std::u16string> choice = readChoice(payload, continueDownloadQuery());
    if (!choice) return HandlerReply::error();

    const std::u16string parked = std::exchange(pendingFileSyncRequest(), {});
    const AssetRequest request = AssetRequest::read(parked);
    hostServices.sendAnalyticsEvent(notificationEvent(kFileSyncNotification, *choice, request));
    if (*choice == kAccept) {
        hostServices.turnFileSyncOn(notices.currentCloudId.load());
        // The state is not asked again: the user has just switched it on.
        SendStartDownloadToUI(request);
    }
    return HandlerReply::success();
}

HandlerReply VantleAppBLMessageProcessor::onErrorDownloadUnauthorized(WireText payload) {
    pendingFreeUserRequest() = std::u16string(payload);
    sendToUI(peer::ui::kShowFreeUserDialog, kNoDataPayload);
    return HandlerReply::empty();
}

HandlerReply VantleAppBLMessageProcessor::onAlertResponseFreeUser(WireText payload) {
    static const XQuery kResponse{u"//response"};

    const std::optional<std::u16string> choice = readChoice(payload, kResponse);
    if (!choice) return HandlerReply::error();

    // "Learn" only opens the plans page and leaves the dialog's request in
    // place; any other answer closes the dialog and drops it.
    const bool learn = *choice == kLearn;
    const std::u16string request =
        learn ? pendingFreeUserRequest() : std::exchange(pendingFreeUserRequest(), {});
    if (!request.empty())
        hostServices.sendAnalyticsEvent(
            notificationEvent(kFreeUserNotification, *choice, AssetRequest::read(request)));
    if (!learn) return HandlerReply::empty();
    return HandlerReply::withText(openExternalUrl(kUpgradeNowURL, settings::kUpgradeUrl));
}

HandlerReply VantleAppBLMessageProcessor::onErrorDownloadLimitReached(WireText payload) {
    static const XQuery kLimit{u"xmldata/limit"};
    static const XQuery kDate{u"xmldata/date"};

    // A missing limit or date leaves its placeholder empty; the dialog is
    // shown anyway.
    XMLParser limitReached;
    limitReached.initWithXMLString(payload);
    const std::u16string limit = textAt(limitReached, kLimit);
    const std::u16string date = reformatLimitDate(textAt(limitReached, kDate));

    PayloadWriter dialog(u"xmldata");
    dialog.add(u"downloadLimitDlgHeader",
               localization().localizeFormat(kDownloadLimitDlgHeader, {limit}));
    dialog.add(u"downloadLimitDlgDesc",
               localization().localizeFormat(kDownloadLimitDlgDesc, {limit, date}));
    sendToUI(peer::ui::kDownloadLimitReachedDialog, dialog.text());
    return HandlerReply::empty();
}

// The reset date as the dialog shows it: an ISO date-time YYYY-MM-DDT...
// becomes MM/DD/YYYY, its parts taken as they are; any other text is shown as
// it came.
std::u16string VantleAppBLMessageProcessor::reformatLimitDate(const std::u16string& date) {
    constexpr std::size_t npos = std::u16string::npos;
    const std::size_t yearEnd = date.find(u'-');
    if (yearEnd == npos) return date;
    const std::size_t monthEnd = date.find(u'-', yearEnd + 1);
    if (monthEnd == npos) return date;
    const std::size_t dayEnd = date.find(u'T', monthEnd + 1);
    if (dayEnd == npos) return date;
    return date.substr(yearEnd + 1, monthEnd - yearEnd - 1) + u"/" +
           date.substr(monthEnd + 1, dayEnd - monthEnd - 1) + u"/" + date.substr(0, yearEnd);
}

HandlerReply VantleAppBLMessageProcessor::onAlertResponseStorageLimitReached(WireText /*payload*/) {
    openExternalUrl(kViewArchivedFilesUrl, settings::kArchivedFilesUrl);
    return HandlerReply::empty();
}

HandlerReply VantleAppBLMessageProcessor::onErrorVantleCustomerSupportClicked(
    WireText /*payload*/) {
    return HandlerReply::withText(
        openExternalUrl(kContactCustomerSupportURL, settings::kCustomerSupportUrl));
}

// "qova.files.QuotaResponse" and "qova.files.QuotaPush" may arrive on another
// host thread than the download they decide: this handler touches no field
// but `storageFull`, with one store, which the download flow reads with one
// load.
HandlerReply NoticeHandlers::onQuotaMessage(WireText payload) {
    static const XQuery kStatus{u"//response/status"};
    static const XQuery kFreeSpace{u"//response/storage/free"};

    log::panel(log::kDetail, u"Received quota response from Drovik: %s", payload);
    // Only a known quota changes what the panel believes.
    XMLParser quota;
    if (!quota.initWithXMLString(payload)) return HandlerReply::failure();
    const TextViews<2> fields(quota, {&kStatus, &kFreeSpace});
    const auto [status, freeSpace] = fields.text;
    if (status != kQuotaKnown) return HandlerReply::failure();

    // Missing or not a number reads as 0; a negative value is full too.
    notices_.storageFull.store(utilStringToInt64(freeSpace) < kLeastFreeSpace);
    log::panel(log::kTrace, u"Received freeSpace:'%s' in quota response from Drovik.",
               xml::Utf16Value(freeSpace).c_str());
    return HandlerReply::success();
}

}  // namespace vantle
