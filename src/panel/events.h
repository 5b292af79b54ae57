// The panel's analytics vocabulary: the event codes and parameter names of
// the user's actions in the catalogue, and the events that more than one
// handler raises.
#pragma once

#include <string>
#include <string_view>

#include "panel/payload.h"
#include "services/analytics_event.h"

namespace vantle::events {

// A click on an asset: a preview, or the request of a download.
inline constexpr char16_t kObjectClick[] = u"QOVA_ASSETS_VANTLE_OBJECT_CLICK";
inline constexpr char16_t kObjectClickValue[] = u"QOVA_ASSETS_VANTLE_OBJECT_CLICK_PVALUE";
inline constexpr char16_t kObjectProperties[] = u"QOVA_ASSETS_VANTLE_OBJECT_PROPERTIES";
inline constexpr char16_t kOneUpViewClickValue[] =
    u"QOVA_ASSETS_VANTLE_OBJECT_1UPVIEW_CLICK_PVALUE";

// A search, and a change of the sort order or category filter.
inline constexpr char16_t kSearchClick[] = u"QOVA_ASSETS_VANTLE_SEARCH_CLICK";
inline constexpr char16_t kSearchClickValue[] = u"QOVA_ASSETS_VANTLE_SEARCH_CLICK_PVALUE";
inline constexpr char16_t kFilterCategoryDropdown[] = u"QOVA_ASSETS_VANTLE_FILTER_CAT_DROPDOWN";
inline constexpr char16_t kFilterCategoryDropdownValue[] =
    u"QOVA_ASSETS_VANTLE_FILTER_CAT_DROPDOWN_PVALUE";

// The steps of a download into a design library.
inline constexpr char16_t kDownload[] = u"QOVA_ASSETS_VANTLE_DOWNLOAD";
inline constexpr char16_t kNewDesignLibraryValue[] =
    u"QOVA_ASSETS_VANTLE_SUBSEQUENTDOWNLOAD_DESIGNLIBRARY_NEW_PVALUE";
inline constexpr char16_t kDesignLibraryValue[] =
    u"QOVA_ASSETS_VANTLE_SUBSEQUENTDOWNLOAD_DESIGNLIBRARY_PVALUE";
inline constexpr char16_t kDesignLibraryElementValue[] =
    u"QOVA_ASSETS_VANTLE_DESIGN_LIBRARYELEMENT_PVALUE";
inline constexpr char16_t kSubsequentDownloadValue[] =
    u"QOVA_ASSETS_VANTLE_SUBSEQUENTDOWNLOAD_PVALUE";

// The user's answers to the download dialogs.
inline constexpr char16_t kFirstDownloadNotification[] = u"QOVA_ASSETS_VANTLE_DL_NOTIFICATION";
inline constexpr char16_t kFirstDownloadNotificationValue[] =
    u"QOVA_ASSETS_VANTLE_DL_NOTIFICATION_PVALUE";
inline constexpr char16_t kFileSyncNotification[] = u"QOVA_ASSETS_VANTLE_FILESYNC_NOTIFICATION";
inline constexpr char16_t kFileSyncNotificationValue[] =
    u"QOVA_ASSETS_VANTLE_FILESYNC_NOTIFICATION_PVALUE";
inline constexpr char16_t kFreeUserNotification[] = u"QOVA_ASSETS_VANTLE_FREEUSERS_NOTIFICATION";
inline constexpr char16_t kFreeUserNotificationValue[] =
    u"QOVA_ASSETS_VANTLE_FREEUSERS_NOTIFICATION_PVALUE";

// The panel is masked by the user's feature response.
inline constexpr char16_t kPanelMasked[] = u"QOVA_PANEL_MASKED";
inline constexpr char16_t kPanelName[] = u"PanelName";
inline constexpr char16_t kVantlePanel[] = u"VANTLE_PANEL";

// The asset an event is about: category, a comma, asset ID.
inline std::u16string objectProperties(std::u16string_view category, std::u16string_view assetId) {
    std::u16string properties(category);
    properties.append(u",").append(assetId);
    return properties;
}

// A click on an asset, with its action and whether it came from the asset's
// one-up view.
inline EventPayload objectClickEvent(std::u16string_view action, std::u16string_view category,
                                     std::u16string_view assetId, bool oneUpView) {
    EventPayload event(constantView(kObjectClick));
    event.param(constantView(kObjectClickValue), action)
        .param(constantView(kObjectProperties), {category, constantView(u","), assetId})
        .param(constantView(kOneUpViewClickValue),
               oneUpView ? constantView(u"true") : constantView(u"false"));
    return event;
}

}  // namespace vantle::events
