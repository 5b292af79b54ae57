/*
 * Three fixed tables, each handed out by reference from a function that builds it on its first
 * call and keeps it for the rest of the program. The tables lean on one another: the message an
 * answer to a dialog sends is also an entry of the message table, where its payload is that of the
 * dialog's first answer. Nothing here is changed after it is built, so callers on several threads
 * can read the lists together.
 */
#include "console/console_catalogue.h"

namespace vantle::tool {

const std::vector<MessageTemplate>& messageTemplates() {
    // An empty payload and "<xmldata/>" are different entries: the first leaves the payload to the
    // sender, the second sends an XML document with nothing in it. The preview, download and
    // unauthorised entries name the same asset, AST-1 in icons, so sent one after another they
    // speak of one thing; change it in all three. The payload for SendMessageToOstrel holds JSON
    // inside an XML element, so a "<" or "&" added to that JSON must be escaped for XML.
    static const std::vector<MessageTemplate> templates = {
        {"Init", ""},
        {"UserContextData", ""},
        {"ShowView", "<view name=\"catalogue\"/>"},
        {"Search", "<xmldata><query>icons</query></xmldata>"},
        {"FilterChanged", "<xmldata><sort>featured</sort><category>photos</category></xmldata>"},
        {"WillShowPreview",
         "<xmldata><assetId>AST-1</assetId><category>icons</category></xmldata>"},
        {"WillStartDownload",
         "<xmldata><action>Download</action><assetId>AST-1</assetId><category>icons</category>"
         "<isCopyOnly>true</isCopyOnly><isDownloadOnly>false</isDownloadOnly></xmldata>"},
        {"AlertResponseDownloadVantleAsset",
         "<xmldata><ContinueDownload>Accept</ContinueDownload></xmldata>"},
        {"AlertResponseFileSync", "<xmldata><ContinueDownload>Accept</ContinueDownload></xmldata>"},
        {"AlertResponseFreeUser", "<xmldata><response>Learn</response></xmldata>"},
        {"AlertResponseStorageLimitReached", "<xmldata/>"},
        {"AssetDownloadAnalytics",
         "<xmldata><user_action>CreateLibrary</user_action><libraryName>Mood</libraryName>"
         "<libraryId>L-9</libraryId></xmldata>"},
        {"ErrorDownloadUnauthorized",
         "<xmldata><assetId>AST-1</assetId><category>icons</category></xmldata>"},
        {"ErrorDownloadLimitReached",
         "<xmldata><limit>5</limit><date>2024-11-02T08:00:00+01:00</date></xmldata>"},
        {"ErrorVantleCustomerSupportClicked", "<xmldata/>"},
        {"ErrorLearnMoreClicked",
         "<xmldata><mode>learn-more</mode><errorType>serviceUnavailable</errorType></xmldata>"},
        {"LearnMoreClickedOnMaskScreen", "<xmldata><errorType>other</errorType></xmldata>"},
        {"OneUpLearnMoreClick", ""},
        {"OpenURL", "<xmldata><link>https://www.vantle.example/whats-new</link></xmldata>"},
        {"ErrorNoNetwork", "<xmldata/>"},
        {"NoInternetScrimClick", ""},
        {"ShowingProxyDialog", ""},
        {"GetAuthToken", ""},
        {"UpdateUserProfile", ""},
        {"SignInComplete", ""},
        {"SigningOut", ""},
        {"ConnectToStorageServiceRequest", ""},
        {"SendMessageToOstrel",
         "<xmldata><requestType>ostrel.SuiteMessage.lmlibraries.getLibraries</requestType>"
         "<requestPayload>{\"elements\":true}</requestPayload>"
         "<responseType>lmlibraries.service.QueryResponse</responseType></xmldata>"},
        {"ShowDesignLibrarySyncStatusBar", ""},
        {"HideDesignLibrarySyncStatusBar", ""},
        {"freezePanel", ""},
        {"unFreezePanel", ""},
        {"DumpUILogs", "<xmldata><logInfo>catalogue loaded</logInfo></xmldata>"},
        {"UpdateCloudList", ""},
        {"qova.files.QuotaPush", ""},
        {"qova.files.QuotaResponse", ""},
        {"any.drov.app.UpdateActiveCloudCompleted", ""},
        {"lmlibraries.service.Initialized", ""},
        {"lmlibraries.service.QueryResponse", ""},
        {"OnUIQuit", ""},
    };
    return templates;
}

const std::vector<DialogAnswer>& dialogAnswers() {
    // One row per button, so a dialog with two buttons takes two rows with the same first field.
    // Both buttons of ShowResumeSyncDialog send AlertResponseFileSync, and only Accept or NotNow
    // in the payload tells them apart. Labels differ across the whole table, not just within a
    // dialog: Console::answer is given a label without its dialog, and two open dialogs sharing
    // one would make it ambiguous.
    static const std::vector<DialogAnswer> answers = {
        {"ShowNoAssetDownloadedDialog", "Download", "AlertResponseDownloadVantleAsset",
         "<xmldata><ContinueDownload>Accept</ContinueDownload></xmldata>"},
        {"ShowNoAssetDownloadedDialog", "Cancel", "AlertResponseDownloadVantleAsset",
         "<xmldata><ContinueDownload>Cancel</ContinueDownload></xmldata>"},
        {"ShowResumeSyncDialog", "Resume sync", "AlertResponseFileSync",
         "<xmldata><ContinueDownload>Accept</ContinueDownload></xmldata>"},
        {"ShowResumeSyncDialog", "Not now", "AlertResponseFileSync",
         "<xmldata><ContinueDownload>NotNow</ContinueDownload></xmldata>"},
        {"ShowFreeUserDialog", "Learn more", "AlertResponseFreeUser",
         "<xmldata><response>Learn</response></xmldata>"},
        {"ShowFreeUserDialog", "Close", "AlertResponseFreeUser",
         "<xmldata><response>Close</response></xmldata>"},
        {"OutOfStorageDialog", "Manage storage", "AlertResponseStorageLimitReached", "<xmldata/>"},
    };
    return answers;
}

const std::vector<WorldSwitch>& worldSwitches() {
    // Keys and values are text because a choice becomes a KEY=VALUE line: picking "0" for quota
    // gives "quota=0". A dotted key reaches one field inside another, so quota.status can change
    // while the amount stays. Spell the values as the session's state reports them, since the page
    // compares them as strings and adds an option of its own for one it does not find.
    static const std::vector<WorldSwitch> switches = {
        {"profile", {"signed-in", "signed-out"}},
        {"masked", {"false", "true"}},
        {"file_sync", {"on", "paused", "off"}},
        {"quota", {"53687091200", "0"}},
        {"quota.status", {"success", "pending"}},
        {"private_cloud", {"false", "true"}},
        {"storage_service", {"stopped", "running"}},
        {"features.panel", {"true", "false"}},
        {"features.design_library", {"false", "true"}},
        {"features.lmep", {"false", "true"}},
        {"preferences.anyAssetDownloadedYet", {"false", "true"}},
        {"locale", {"en_US", "de_DE"}},
    };
    return switches;
}

}  // namespace vantle::tool
