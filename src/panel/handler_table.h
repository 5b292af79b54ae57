// The panel's handler table: every message the panel handles, in the order
// of registration, with its handler, what the handler takes (`payload`: the
// payload text; `record`: the whole message record; `notice`: the payload, in
// the handlers of the notices that any thread may deliver), the host threads
// it may arrive on (`main`, or `any` for the types registered with
// sendMessageViaMainThread="false"), and the type it is registered under with
// the command centre (null: not registered there). The one list of them: the
// processor builds its table and the command centre's registration from it,
// and applet-host lists the messages from it.
// ROW(name constant in vantle::msg, handler, takes, thread, registered type).
#pragma once

// clang-format off
#define VANTLE_PANEL_HANDLERS(ROW) \
    ROW(kInit, onInit, record, main, nullptr)                                                                           \
    ROW(kShowView, onShowView, payload, main, nullptr)                                                                  \
    ROW(kOnUIQuit, onUIQuit, record, main, nullptr)                                                                     \
    ROW(kWillShowPreview, onWillShowPreview, record, main, nullptr)                                                     \
    ROW(kSigningOut, onSigningOut, record, main, nullptr)                                                               \
    ROW(kWillStartDownload, onWillStartDownload, payload, main, nullptr)                                                \
    ROW(kGetAuthToken, onGetAuthToken, payload, main, nullptr)                                                          \
    ROW(kSearch, onSearch, payload, main, nullptr)                                                                      \
    ROW(kFilterChanged, onFilterChanged, payload, main, nullptr)                                                        \
    ROW(kAssetDownloadAnalytics, onAssetDownloadAnalytics, payload, main, nullptr)                                      \
    ROW(kUserContextData, onUserContextData, payload, main, msg::kUserContextDataType)                                  \
    ROW(kAlertResponseDownloadVantleAsset, onAlertResponseDownloadVantleAsset, payload, main, nullptr)                  \
    ROW(kAlertResponseFileSync, onAlertResponseFileSync, payload, main, nullptr)                                        \
    ROW(kAlertResponseFreeUser, onAlertResponseFreeUser, payload, main, nullptr)                                        \
    ROW(kErrorDownloadUnauthorized, onErrorDownloadUnauthorized, payload, main, nullptr)                                \
    ROW(kErrorDownloadLimitReached, onErrorDownloadLimitReached, payload, main, nullptr)                                \
    ROW(kAlertResponseStorageLimitReached, onAlertResponseStorageLimitReached, payload, main, nullptr)                  \
    ROW(kErrorVantleCustomerSupportClicked, onErrorVantleCustomerSupportClicked, payload, main, nullptr)                \
    ROW(kErrorNoNetwork, onErrorNoNetwork, payload, main, nullptr)                                                      \
    ROW(kNoInternetScrimClick, onNoInternetScrimClick, payload, main, nullptr)                                          \
    ROW(kSignInComplete, onSignInComplete, payload, main, nullptr)                                                      \
    ROW(kShowingProxyDialog, onShowingProxyDialog, payload, main, nullptr)                                              \
    ROW(kShowDesignLibrarySyncStatusBar, onShowDesignLibrarySyncStatusBar, payload, main, nullptr)                      \
    ROW(kHideDesignLibrarySyncStatusBar, onHideDesignLibrarySyncStatusBar, payload, main, nullptr)                      \
    ROW(kOpenURL, onOpenURL, payload, main, nullptr)                                                                    \
    ROW(kErrorLearnMoreClicked, onErrorLearnMoreClicked, payload, main, nullptr)                                        \
    ROW(kDumpUILogs, onDumpUILogs, payload, main, nullptr)                                                              \
    ROW(kLearnMoreClickedOnMaskScreen, onLearnMoreClickedOnMaskScreen, payload, main, nullptr)                          \
    ROW(kUpdateUserProfile, onUpdateUserProfile, payload, main, nullptr)                                                \
    ROW(kSendMessageToOstrel, onSendMessageToOstrel, payload, main, nullptr)                                            \
    ROW(kConnectToStorageServiceRequest, onConnectToStorageServiceRequest, payload, main, nullptr)                      \
    ROW(kFreezePanel, onFreezePanel, payload, main, nullptr)                                                            \
    ROW(kUnFreezePanel, onUnFreezePanel, payload, main, nullptr)                                                        \
    ROW(kUpdateCloudList, onUpdateCloudList, payload, main, nullptr)                                                    \
    ROW(kOneUpLearnMoreClick, onOneUpLearnMoreClick, payload, main, nullptr)                                            \
    ROW(kStorageServiceInitialized, onStorageServiceInitialized, payload, main, msg::kStorageServiceInitialized)        \
    ROW(kStorageServiceQueryResponse, onStorageServiceQueryResponse, payload, main, msg::kStorageServiceQueryResponse)  \
    ROW(kQuotaResponse, onQuotaMessage, notice, any, msg::kQuotaResponse)                                               \
    ROW(kQuotaPush, onQuotaMessage, notice, any, msg::kQuotaPush)                                                       \
    ROW(kUpdateActiveCloudCompleted, onUpdateActiveCloudCompleted, notice, any, msg::kUpdateActiveCloudCompleted)
// clang-format on
