// What the user does in the catalogue, reported as analytics events:
// previews, searches, filter changes and the steps of a download into a
// design library. A search is also passed on to the UI. No state is kept.
#include <utility>

#include "panel/events.h"
#include "panel/payload.h"
#include "panel/processor.h"
#include "services/peers.h"

namespace vantle {
namespace {

// A preview is a click on an asset outside its one-up view.
constexpr char16_t kPreviewAction[] = u"View";

// The filter event names the sort order and the category with these prefixes.
constexpr char16_t kSortPrefix[] = u"fil_";
constexpr char16_t kCategoryPrefix[] = u"cat_";

// The steps of a design-library download, as the UI names them.
constexpr char16_t kCreateLibrary[] = u"CreateLibrary";
constexpr char16_t kDownloadAsset[] = u"DownloadAsset";
constexpr char16_t kContinue[] = u"Continue";
constexpr char16_t kCancel[] = u"Cancel";
// Written with a capital T, unlike the "true" of the other events.
constexpr char16_t kNewLibrary[] = u"True";

}  // namespace

HandlerReply VantleAppBLMessageProcessor::onWillShowPreview(const MessageRecord& record) {
    const AssetAndCategory asset = readAssetAndCategory(record.payload);
    hostServices.sendAnalyticsEvent(
        events::objectClickEvent(kPreviewAction, asset.category, asset.assetId, false));
    return HandlerReply::success();
}

HandlerReply VantleAppBLMessageProcessor::onSearch(WireText payload) {
    static const XQuery kQuery{u"//query"};

    XMLParser search;
    if (!search.initWithXMLString(payload)) return HandlerReply::error();
    const TextViews<1> fields(search, {&kQuery});
    const xml::Utf16Value query(fields.text[0]);

    EventPayload event(constantView(events::kSearchClick));
    event.param(constantView(events::kSearchClickValue), query);
    hostServices.sendAnalyticsEvent(std::move(event));

    PayloadWriter forward(u"xmldata");
    forward.add(u"query", query);
    return HandlerReply::withText(sendToUI(peer::ui::kSearch, forward.text()));
}

HandlerReply VantleAppBLMessageProcessor::onFilterChanged(WireText payload) {
    // A payload that is not XML reports an empty sort order and all categories.
    XMLParser filter;
    filter.initWithXMLString(payload);
    const std::u16string sort = textAt(filter, sortQuery());
    const std::u16string category(categoryOrAll(textAt(filter, categoryQuery())));

    AnalyticsEvent event;
    event.eventCode = events::kFilterCategoryDropdown;
    event.addEventParam(events::kFilterCategoryDropdownValue,
                        kSortPrefix + sort + u", " + kCategoryPrefix + category);
    hostServices.sendAnalyticsEvent(event);
    return HandlerReply::empty();
}

HandlerReply VantleAppBLMessageProcessor::onAssetDownloadAnalytics(WireText payload) {
    static const XQuery kUserAction{u"//user_action"};
    static const XQuery kLibraryName{u"//libraryName"};
    static const XQuery kLibraryId{u"//libraryId"};
    static const XQuery kElementId{u"//elementId"};

    // A payload that is not XML, or an unknown step, reports the bare code.
    XMLParser download;
    download.initWithXMLString(payload);
    const std::u16string action = textAt(download, kUserAction);

    AnalyticsEvent event;
    event.eventCode = events::kDownload;
    if (action == kCreateLibrary) {
        const std::u16string libraryName = textAt(download, kLibraryName);
        const std::u16string libraryId = textAt(download, kLibraryId);
        event.addEventParam(events::kNewDesignLibraryValue, kNewLibrary);
        event.addEventParam(events::kDesignLibraryValue, libraryName);
        event.addEventParam(events::kDesignLibraryElementValue, libraryId);
    } else if (action == kDownloadAsset) {
        const std::u16string libraryName = textAt(download, kLibraryName);
        const std::u16string libraryId = textAt(download, kLibraryId);
        const std::u16string elementId = textAt(download, kElementId);
        event.addEventParam(events::kDesignLibraryValue, libraryName);
        event.addEventParam(events::kDesignLibraryElementValue, libraryId + u", " + elementId);
    } else if (action == kContinue || action == kCancel) {
        event.addEventParam(events::kSubsequentDownloadValue, action);
    }
    hostServices.sendAnalyticsEvent(event);
    return HandlerReply::empty();
}

}  // namespace vantle
