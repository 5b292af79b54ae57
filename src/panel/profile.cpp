// The user's profile, access token and web pages. The panel keeps no copy of
// the token or the GUID: each use asks the container for the profile again.
#include "base/log.h"
#include "base/utf.h"
#include "panel/payload.h"
#include "panel/processor.h"
#include "services/peers.h"
#include "utils/string_utils.h"

namespace vantle {
namespace {

constexpr char16_t kBearerPrefix[] = u"bearer ";

const XQuery& accessTokenQuery() {
    static const XQuery query{u"//profileData/AccessToken"};
    return query;
}

// Asks the container for the profile and hands its token, as the document
// holds it (UTF-8), to `use` while the host still holds the reply: no copy
// of the token's kilobyte is made on the way. An empty reply hands nothing;
// false when the profile is not XML.
template <class Use>
bool readProfileToken(Sender& sender, Use&& use) {
    bool readable = true;
    sender.sendToAppletReading(peer::container::kAppletID, peer::kVersion,
                               peer::container::kGetUserProfileXml, {},
                               [&](std::u16string_view profile) {
                                   if (profile.empty()) return;
                                   XMLParser parser;
                                   if (!parser.initWithXMLString(profile)) {
                                       readable = false;
                                       return;
                                   }
                                   const TextViews<1> fields(parser, {&accessTokenQuery()});
                                   use(fields.text[0]);
                               });
    return readable;
}

// A link with a ":" or a "." is an address; anything else names a
// configuration entry.
bool isAddress(std::u16string_view link) {
    return link.find_first_of(u":.") != std::u16string_view::npos;
}

}  // namespace

std::u16string VantleAppBLMessageProcessor::requestUserProfile() {
    return sendToApplet(peer::container::kAppletID, peer::kVersion,
                        peer::container::kGetUserProfileXml, {});
}

std::u16string VantleAppBLMessageProcessor::getAccessToken(bool withBearerPrefix) {
    std::u16string token;
    const bool readable = readProfileToken(*this, [&](std::string_view value) {
        // Converted once, behind its prefix.
        if (withBearerPrefix) token = kBearerPrefix;
        utf::appendUtf16(value, token);
    });
    if (!readable) return reply::kFailure;
    if (withBearerPrefix && token.empty()) token = kBearerPrefix;
    return token;
}

PayloadWriter& VantleAppBLMessageProcessor::addAuthorizationFromProfile(PayloadWriter& payload) {
    payload.open(u"header").attribute(u"param", u"Authorization");
    bool written = false;
    const bool readable = readProfileToken(*this, [&](std::string_view value) {
        payload.text(kBearerPrefix).textFromUtf8(value);
        written = true;
    });
    if (!readable)
        payload.text(reply::kFailure);
    else if (!written)
        payload.text(kBearerPrefix);
    return payload.close();
}

std::u16string VantleAppBLMessageProcessor::getUserGuid() {
    static const XQuery kUserGuid{u"//profileData/UserGuid"};

    const std::u16string profile = requestUserProfile();
    std::u16string guid;
    XMLParser parser;
    if (!profile.empty() && parser.initWithXMLString(profile) &&
        !parser.stringValueForXQuery(kUserGuid, guid))
        log::panel(log::kHighest, u"userGuid is empty");
    // Not stored: each call without a profile GUID makes a new one.
    if (guid.empty()) utilCreateGuidString(guid);
    return guid;
}

std::u16string VantleAppBLMessageProcessor::openExternalUrl(std::u16string_view link,
                                                            const char16_t* defaultUrl,
                                                            KeyOrigin origin) {
    const std::u16string url =
        isAddress(link) ? std::u16string(link) : resolveConfiguredText(link, defaultUrl, origin);
    return containerClient(peer::container::kAppletID).launchKyroJumpURL(url);
}

HandlerReply VantleAppBLMessageProcessor::onGetAuthToken(WireText /*payload*/) {
    PayloadWriter token(u"xmldata");
    addAuthorizationFromProfile(token);
    return HandlerReply::withText(sendToUI(peer::ui::kAuthToken, token.text()));
}

HandlerReply VantleAppBLMessageProcessor::onUpdateUserProfile(WireText /*payload*/) {
    log::panel(log::kTrace, u"Inside UpdateUserProfile");
    PayloadWriter token(u"data");
    token.add(u"accessToken", getAccessToken(false));
    sendToUI(peer::ui::kUpdateAccessToken, token.text());
    return HandlerReply::success();
}

}  // namespace vantle
