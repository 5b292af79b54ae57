// The contracts with the applets and services the panel talks to: their IDs,
// versions and message names, defined once and used by every handler.
#pragma once

#include "runtime/message_manager.h"

namespace vantle::peer {

// Every peer applet answers under this version unless a contract says
// otherwise.
inline constexpr char16_t kVersion[] = u"1.0";

// This applet.
namespace panel {
inline constexpr char16_t kAppletID[] = u"VantlePanel_BL";
}  // namespace panel

// The panel's user-interface applet.
namespace ui {
inline constexpr char16_t kAppletID[] = u"VantlePanel_UI";
// Sent to it.
inline constexpr char16_t kInit[] = u"INIT";
inline constexpr char16_t kEnableVantle[] = u"EnableVantle";
inline constexpr char16_t kDisableVantle[] = u"DisableVantle";
inline constexpr char16_t kLmepFeatureFlagChange[] = u"HandleLMEPFeatureFlagChange";
inline constexpr char16_t kDesignLibraryFeatureFlagChange[] =
    u"HandleDesignLibraryFeatureFlagChange";
inline constexpr char16_t kShowNoAssetDownloadedDialog[] = u"ShowNoAssetDownloadedDialog";
inline constexpr char16_t kShowResumeSyncDialog[] = u"ShowResumeSyncDialog";
inline constexpr char16_t kStartDownload[] = u"StartDownload";
inline constexpr char16_t kStartDesignLibraryDownload[] = u"StartDesignLibraryDownload";
inline constexpr char16_t kOutOfStorageDialog[] = u"OutOfStorageDialog";
inline constexpr char16_t kShowFreeUserDialog[] = u"ShowFreeUserDialog";
inline constexpr char16_t kDownloadLimitReachedDialog[] = u"DownloadLimitReachedDialog";
inline constexpr char16_t kSearch[] = u"Search";
inline constexpr char16_t kConnectToStorageService[] = u"ConnectToStorageService";
inline constexpr char16_t kQueryResponseFromStorageService[] = u"QueryResponseFromStorageService";
inline constexpr char16_t kUpdateActiveCloudCompleted[] = u"UpdateActiveCloudCompleted";
inline constexpr char16_t kAuthToken[] = u"AuthToken";
inline constexpr char16_t kUpdateAccessToken[] = u"UpdateAccessToken";
}  // namespace ui

// The host's core.
namespace core {
inline constexpr char16_t kLoadApplet[] = u"LoadApplet";
// Asked by the message manager, which defines it.
inline constexpr const auto& kGetAppletRelation = vantle::kGetAppletRelation;
inline constexpr char16_t kGetCurrentApplicationVersion[] = u"GetCurrentApplicationVersion";
}  // namespace core

// The container's business-logic applet.
namespace container {
inline constexpr char16_t kAppletID[] = u"R7Container_BL";
inline constexpr char16_t kIsPanelMasked[] = u"IsPanelMasked";
inline constexpr char16_t kGetKyroClientID[] = u"getKyroClientID";
inline constexpr char16_t kGetUserProfileXml[] = u"GetUserProfileXml";
inline constexpr char16_t kLaunchKyroJumpURL[] = u"LaunchKyroJumpURL";
inline constexpr char16_t kShowAlert[] = u"ShowAlert";
}  // namespace container

// The container's native user interface: the shared status bar.
namespace container_ui {
inline constexpr char16_t kAppletID[] = u"R7Container_UINative";
inline constexpr char16_t kShowStatusBar[] = u"ShowStatusBar";
inline constexpr char16_t kHideStatusBar[] = u"HideStatusBar";
}  // namespace container_ui

// The analytics core extension.
namespace analytics {
inline constexpr char16_t kAppletID[] = u"Analytics_CoreExt";
inline constexpr char16_t kSendEvent[] = u"qova.analytics.ets.sendEvent";
}  // namespace analytics

// The preference core extension.
namespace prefs {
inline constexpr char16_t kAppletID[] = u"R7Prefs_CoreExt";
inline constexpr char16_t kGetValue[] = u"GetValue";
inline constexpr char16_t kSetValue[] = u"SetValue";
inline constexpr char16_t kGetLocalConfigXmlPath[] = u"GetLocalConfigXmlPath";
// The panel's own preferences live under this application ID.
inline constexpr char16_t kPanelAppID[] = u"com.talvo.zev.vantle";
inline constexpr char16_t kAnyAssetDownloadedYet[] = u"anyAssetDownloadedYet";
inline constexpr char16_t kDesignLibraryOneUpShown[] = u"designLibraryOneUpShown";
inline constexpr char16_t kDesignLibraryOneUpShownForLMEP[] = u"designLibraryOneUpShownForLMEP";
}  // namespace prefs

// The desktop client's configuration file, whose path the preference core
// extension gives.
namespace config {
// The panel's application ID in the path request, and the namespace of its
// configured texts.
inline constexpr char16_t kVantleAppID[] = u"com.talvo.qova.vantle";
// Entries of configured learn-more pages: the prefix before an error type, and
// the page behind the design-library one-time explanation.
inline constexpr char16_t kLearnMoreUrlPrefix[] = u"LearnMoreUrl_";
inline constexpr char16_t kOneUpLearnMoreUrl[] = u"OneUpLearnMoreUrl";
}  // namespace config

// The file panel's business-logic applet.
namespace files {
inline constexpr char16_t kAppletID[] = u"FilesPanel_BL";
inline constexpr char16_t kTurnFileSyncOn[] = u"TurnFileSyncOn";
inline constexpr char16_t kGetFileSyncPref[] = u"GetFileSyncPref";
inline constexpr char16_t kIsPrivateCloudAvailable[] = u"IsPrivateCloudAvailable";
}  // namespace files

// The localisation manager.
namespace loc {
inline constexpr char16_t kAppletID[] = u"LocManager_CoreExt";
inline constexpr char16_t kLocalizeData[] = u"LocalizeData";
}  // namespace loc

// The command centre, and the library storage service it starts and routes to.
namespace command_centre {
inline constexpr char16_t kRegisterMsg[] = u"QOVA.CmdCntr.registerMsg";
inline constexpr char16_t kLaunchApp[] = u"launchApp";
inline constexpr char16_t kIsAppRunning[] = u"isAppRunning";
// The library storage service: its specifier, and its applet ID for relays.
inline constexpr char16_t kStorageServiceSpecifier[] = u"lmlibraries";
inline constexpr char16_t kStorageServiceAppletID[] = u"LIBS";
// Removed from the message types that the UI hands over for relay.
inline constexpr char16_t kSuiteMessagePrefix[] = u"ostrel.SuiteMessage.";
// Reported by the command centre as "1" for yes.
inline constexpr char16_t kYes[] = u"1";
}  // namespace command_centre

}  // namespace vantle::peer

// The messages this applet handles.
namespace vantle::msg {
inline constexpr char16_t kInit[] = u"Init";
inline constexpr char16_t kShowView[] = u"ShowView";
inline constexpr char16_t kOnUIQuit[] = u"OnUIQuit";
inline constexpr char16_t kWillShowPreview[] = u"WillShowPreview";
inline constexpr char16_t kSigningOut[] = u"SigningOut";
inline constexpr char16_t kWillStartDownload[] = u"WillStartDownload";
inline constexpr char16_t kGetAuthToken[] = u"GetAuthToken";
inline constexpr char16_t kSearch[] = u"Search";
inline constexpr char16_t kFilterChanged[] = u"FilterChanged";
inline constexpr char16_t kAssetDownloadAnalytics[] = u"AssetDownloadAnalytics";
inline constexpr char16_t kUserContextData[] = u"UserContextData";
inline constexpr char16_t kAlertResponseDownloadVantleAsset[] = u"AlertResponseDownloadVantleAsset";
inline constexpr char16_t kAlertResponseFileSync[] = u"AlertResponseFileSync";
inline constexpr char16_t kAlertResponseFreeUser[] = u"AlertResponseFreeUser";
inline constexpr char16_t kErrorDownloadUnauthorized[] = u"ErrorDownloadUnauthorized";
inline constexpr char16_t kErrorDownloadLimitReached[] = u"ErrorDownloadLimitReached";
inline constexpr char16_t kAlertResponseStorageLimitReached[] = u"AlertResponseStorageLimitReached";
inline constexpr char16_t kErrorVantleCustomerSupportClicked[] =
    u"ErrorVantleCustomerSupportClicked";
inline constexpr char16_t kErrorNoNetwork[] = u"ErrorNoNetwork";
inline constexpr char16_t kNoInternetScrimClick[] = u"NoInternetScrimClick";
inline constexpr char16_t kSignInComplete[] = u"SignInComplete";
inline constexpr char16_t kShowingProxyDialog[] = u"ShowingProxyDialog";
inline constexpr char16_t kShowDesignLibrarySyncStatusBar[] = u"ShowDesignLibrarySyncStatusBar";
inline constexpr char16_t kHideDesignLibrarySyncStatusBar[] = u"HideDesignLibrarySyncStatusBar";
inline constexpr char16_t kOpenURL[] = u"OpenURL";
inline constexpr char16_t kErrorLearnMoreClicked[] = u"ErrorLearnMoreClicked";
inline constexpr char16_t kDumpUILogs[] = u"DumpUILogs";
inline constexpr char16_t kLearnMoreClickedOnMaskScreen[] = u"LearnMoreClickedOnMaskScreen";
inline constexpr char16_t kUpdateUserProfile[] = u"UpdateUserProfile";
inline constexpr char16_t kSendMessageToOstrel[] = u"SendMessageToOstrel";
inline constexpr char16_t kConnectToStorageServiceRequest[] = u"ConnectToStorageServiceRequest";
inline constexpr char16_t kFreezePanel[] = u"freezePanel";
inline constexpr char16_t kUnFreezePanel[] = u"unFreezePanel";
inline constexpr char16_t kUpdateCloudList[] = u"UpdateCloudList";
inline constexpr char16_t kOneUpLearnMoreClick[] = u"OneUpLearnMoreClick";
inline constexpr char16_t kQuotaResponse[] = u"qova.files.QuotaResponse";
inline constexpr char16_t kQuotaPush[] = u"qova.files.QuotaPush";
inline constexpr char16_t kStorageServiceQueryResponse[] = u"lmlibraries.service.QueryResponse";
inline constexpr char16_t kStorageServiceInitialized[] = u"lmlibraries.service.Initialized";
inline constexpr char16_t kUpdateActiveCloudCompleted[] =
    u"any.drov.app.UpdateActiveCloudCompleted";
// Registered at the command centre under this type; the host delivers it as
// "UserContextData".
inline constexpr char16_t kUserContextDataType[] = u"qova.app.UserContextData";
}  // namespace vantle::msg
