// The forty messages of the panel's handler table, in registration order, as
// the host names them. Tests that go through every handler loop over these.
#pragma once

namespace vantle::test {

inline constexpr const char16_t* kHandlerNames[] = {
    u"Init",
    u"ShowView",
    u"OnUIQuit",
    u"WillShowPreview",
    u"SigningOut",
    u"WillStartDownload",
    u"GetAuthToken",
    u"Search",
    u"FilterChanged",
    u"AssetDownloadAnalytics",
    u"UserContextData",
    u"AlertResponseDownloadVantleAsset",
    u"AlertResponseFileSync",
    u"AlertResponseFreeUser",
    u"ErrorDownloadUnauthorized",
    u"ErrorDownloadLimitReached",
    u"AlertResponseStorageLimitReached",
    u"ErrorVantleCustomerSupportClicked",
    u"ErrorNoNetwork",
    u"NoInternetScrimClick",
    u"SignInComplete",
    u"ShowingProxyDialog",
    u"ShowDesignLibrarySyncStatusBar",
    u"HideDesignLibrarySyncStatusBar",
    u"OpenURL",
    u"ErrorLearnMoreClicked",
    u"DumpUILogs",
    u"LearnMoreClickedOnMaskScreen",
    u"UpdateUserProfile",
    u"SendMessageToOstrel",
    u"ConnectToStorageServiceRequest",
    u"freezePanel",
    u"unFreezePanel",
    u"UpdateCloudList",
    u"OneUpLearnMoreClick",
    u"qova.files.QuotaResponse",
    u"qova.files.QuotaPush",
    u"lmlibraries.service.QueryResponse",
    u"lmlibraries.service.Initialized",
    u"any.drov.app.UpdateActiveCloudCompleted",
};

}  // namespace vantle::test
