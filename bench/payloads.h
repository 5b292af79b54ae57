// What the measured flows carry: the inbound payloads, the host's canned
// replies and the start-up arguments. The library receives them as UTF-16;
// the floors read the same texts converted once to UTF-8.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/utf.h"

namespace vantle::bench {

inline std::string toUtf8(std::u16string_view text) {
    return utf::toUtf8(text);
}
inline std::u16string toUtf16(std::string_view text) {
    return utf::toUtf16(text);
}

inline constexpr char16_t kStartupArguments[] =
    u"<CommandLineArguments><appletID>VantlePanel_BL</appletID>"
    u"<appletVersion>1.0</appletVersion><appletInstanceID>bl-1</appletInstanceID>"
    u"<appletDIR>/opt/talvo/applets/VantlePanel</appletDIR><isHighDPI>0</isHighDPI>"
    u"</CommandLineArguments>";

// Flow 1: a name that has no handler.
inline constexpr char16_t kUnknownName[] = u"NoSuchMessage";
inline constexpr char16_t kUnknownPayload[] = u"<data/>";

// Flow 2: a storage quota notice with room to spare.
inline constexpr char16_t kQuotaPushName[] = u"qova.files.QuotaPush";
inline constexpr char16_t kQuotaPayload[] =
    u"<response><status>success</status><storage><free>53687091200</free>"
    u"<used>1073741824</used><total>107374182400</total></storage></response>";

// Flow 3: a plain download request from the catalogue's grid.
inline constexpr char16_t kWillStartDownloadName[] = u"WillStartDownload";
inline constexpr char16_t kDownloadPayload[] =
    u"<xmldata><action>download</action><assetId>urn:vantle:asset:5f3c9a1e-77d2-4b1a</assetId>"
    u"<sort>featured</sort><category>icons</category><oneUpView>false</oneUpView>"
    u"<isCopyOnly>false</isCopyOnly><isDownloadOnly>false</isDownloadOnly></xmldata>";

// Flow 4: the UI's start-up.
inline constexpr char16_t kInitName[] = u"Init";
inline constexpr char16_t kInitPayload[] = u"<xmldata><uiInstanceID>ui-1</uiInstanceID></xmldata>";

// Flow 5: the user's feature flags, all four entries; the design-library
// entry brings its asset type list as escaped text.
inline constexpr char16_t kUserContextDataName[] = u"UserContextData";
inline constexpr char16_t kFeaturesPayload[] =
    u"<feature-response>"
    u"<feature-entry id=\"com.talvo.oobe.zev.v1.communityassets.baseURL\" state=\"true\">"
    u"<data>https://catalogue.vantle.example:443</data></feature-entry>"
    u"<feature-entry id=\"com.talvo.oobe.zev.v1.vantlePanelEnabled\" state=\"true\"/>"
    u"<feature-entry id=\"com.talvo.oobe.zev.v1.vantle.designLibrary\" state=\"true\"><data>"
    u"&lt;assets&gt;"
    u"&lt;type mimetype=\"image/x-talvo-rastrel-brush\" isThumbnailRequired=\"true\"&gt;"
    u"application/vnd.talvo.element.brush+qmf&lt;/type&gt;"
    u"&lt;type mimetype=\"application/vnd.talvo.brush.brush+zip\" isThumbnailRequired=\"true\"&gt;"
    u"application/vnd.talvo.element.brush+qmf&lt;/type&gt;"
    u"&lt;type mimetype=\"application/vnd.talvo.vq.brush+zip\" isThumbnailRequired=\"true\"&gt;"
    u"application/vnd.talvo.element.brush+qmf&lt;/type&gt;"
    u"&lt;/assets&gt;</data></feature-entry>"
    u"<feature-entry id=\"com.talvo.oobe.zev.v1.lmePrivate\" state=\"DISABLED\"/>"
    u"</feature-response>";

// Puts the design-library feature off, so that a download takes the plain
// path alone.
inline constexpr char16_t kDesignLibraryOffPayload[] =
    u"<feature-response><feature-entry id=\"com.talvo.oobe.zev.v1.vantle.designLibrary\" "
    u"state=\"false\"/></feature-response>";

// Flow 6: a reply of the library storage service.
inline constexpr char16_t kStorageQueryResponseName[] = u"lmlibraries.service.QueryResponse";
// 65,536 UTF-16 units: library records, a few with non-ASCII names.
std::u16string storageQueryResponse();

// Off the main thread: the active cloud changed.
inline constexpr char16_t kActiveCloudName[] = u"any.drov.app.UpdateActiveCloudCompleted";
inline constexpr char16_t kActiveCloudPayload[] =
    u"<message><clouds activeCloud=\"cloud-7f2e41\"><cloud id=\"cloud-7f2e41\" "
    u"name=\"Lumora\"/><cloud id=\"cloud-0a91bc\" name=\"Acme private\"/></clouds></message>";

// Further messages of the mixed traffic.
inline constexpr char16_t kRelayRequestName[] = u"SendMessageToOstrel";
inline constexpr char16_t kRelayRequestPayload[] =
    u"<xmldata><requestType>ostrel.SuiteMessage.lmlibraries.query</requestType>"
    u"<requestPayload>{\"op\":\"list\",\"cloud\":\"cloud-7f2e41\"}</requestPayload>"
    u"<responseType>lmlibraries.service.QueryResponse</responseType></xmldata>";
inline constexpr char16_t kSearchName[] = u"Search";
inline constexpr char16_t kSearchPayload[] =
    u"<xmldata><query>arrow icons</query><category>icons</category></xmldata>";
inline constexpr char16_t kShowViewName[] = u"ShowView";
inline constexpr char16_t kShowViewPayload[] = u"<view><panel>vantle</panel></view>";

// The host's answers.
struct CannedReply {
    const char16_t* name;
    const char16_t* text;
};
std::span<const CannedReply> cannedReplies();

// The replies that the flows parse, for the floors.
const char16_t* profileReply();
inline constexpr char16_t kFileSyncReply[] = u"<filePrefs><fileSync>on</fileSync></filePrefs>";
inline constexpr char16_t kLocalizedReply[] =
    u"<localizedData><data>Texte localisé de l’interface</data></localizedData>";

}  // namespace vantle::bench
