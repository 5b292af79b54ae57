// The panel's handler table: every message the panel handles, in the order
// of registration, with its handler and what the handler takes (`payload`: the
// payload text; `record`: the whole message record; `notice`: the payload, in
// the handlers of the notices that any thread may deliver). The one list of them:
// the processor builds its table from it, and applet-host lists the messages
// from it. ROW(name constant in vantle::msg, handler of the processor, takes).
#pragma once

// clang-format off
#define VANTLE_PANEL_HANDLERS(ROW) \
    ROW(kInit, onInit, record)                                                            \
    ROW(kShowView, onShowView, payload)                                                   \
    ROW(kOnUIQuit, onUIQuit, record)                                                      \
    ROW(kWillShowPreview, onWillShowPreview, record)                                      \
    ROW(kSigningOut, onSigningOut, record)                                                \
    ROW(kWillStartDownload, onWillStartDownload, payload)                                 \
    ROW(kGetAuthToken, onGetAuthToken, payload)                                           \
    ROW(kSearch, onSearch, payload)                                                       \
    ROW(kFilterChanged, onFilterChanged, payload)                                         \
    ROW(kAssetDownloadAnalytics, onAssetDownloadAnalytics, payload)                       \
    ROW(kUserContextData, onUserContextData, payload)                                     \
    ROW(kAlertResponseDownloadVantleAsset, onAlertResponseDownloadVantleAsset, payload)   \
    ROW(kAlertResponseFileSync, onAlertResponseFileSync, payload)                         \
    ROW(kAlertResponseFreeUser, onAlertResponseFreeUser, payload)                         \
    ROW(kErrorDownloadUnauthorized, onErrorDownloadUnauthorized, payload)                 \
    ROW(kErrorDownloadLimitReached, onErrorDownloadLimitReached, payload)                 \
    ROW(kAlertResponseStorageLimitReached, onAlertResponseStorageLimitReached, payload)   \
    ROW(kErrorVantleCustomerSupportClicked, onErrorVantleCustomerSupportClicked, payload) \
    ROW(kErrorNoNetwork, onErrorNoNetwork, payload)                                       \
    ROW(kNoInternetScrimClick, onNoInternetScrimClick, payload)                           \
    ROW(kSignInComplete, onSignInComplete, payload)                                       \
    ROW(kShowingProxyDialog, onShowingProxyDialog, payload)                               \
    ROW(kShowDesignLibrarySyncStatusBar, onShowDesignLibrarySyncStatusBar, payload)       \
    ROW(kHideDesignLibrarySyncStatusBar, onHideDesignLibrarySyncStatusBar, payload)       \
    ROW(kOpenURL, onOpenURL, payload)                                                     \
    ROW(kErrorLearnMoreClicked, onErrorLearnMoreClicked, payload)                         \
    ROW(kDumpUILogs, onDumpUILogs, payload)                                               \
    ROW(kLearnMoreClickedOnMaskScreen, onLearnMoreClickedOnMaskScreen, payload)           \
    ROW(kUpdateUserProfile, onUpdateUserProfile, payload)                                 \
    ROW(kSendMessageToOstrel, onSendMessageToOstrel, payload)                             \
    ROW(kConnectToStorageServiceRequest, onConnectToStorageServiceRequest, payload)       \
    ROW(kFreezePanel, onFreezePanel, payload)                                             \
    ROW(kUnFreezePanel, onUnFreezePanel, payload)                                         \
    ROW(kUpdateCloudList, onUpdateCloudList, payload)                                     \
    ROW(kOneUpLearnMoreClick, onOneUpLearnMoreClick, payload)                             \
    ROW(kQuotaResponse, onQuotaMessage, notice)                                           \
    ROW(kQuotaPush, onQuotaMessage, notice)                                               \
    ROW(kStorageServiceQueryResponse, onStorageServiceQueryResponse, payload)             \
    ROW(kStorageServiceInitialized, onStorageServiceInitialized, payload)                 \
    ROW(kUpdateActiveCloudCompleted, onUpdateActiveCloudCompleted, notice)
// clang-format on
