/*
 * Builds the payloads that are too long to write out and the table of the host's answers. The
 * token and the storage response come from fixed arithmetic, so every run measures the same text.
 * The profile and the table are built once, on first use, and kept; the storage response is built
 * anew at each call and belongs to the caller.
 */
#include "payloads.h"

#include <array>

namespace vantle::bench {
namespace {

// A bearer token of a usual size, 1,024 characters of the base64url alphabet.
std::u16string accessToken() {
    constexpr char16_t kAlphabet[] =
        u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::u16string token;
    uint32_t state = 0x9E3779B9u;
    for (int i = 0; i < 1024; ++i) {
        state = state * 1664525u + 1013904223u;
        // The state wraps modulo 2^32, and its top six bits give an index from 0 to 63, exactly
        // the 64 characters of the alphabet. The low bits of such a generator repeat after short
        // periods.
        token += kAlphabet[state >> 26];
    }
    return token;
}

}  // namespace

const char16_t* profileReply() {
    // Static, because the returned pointer must outlive the call: the reply table keeps it.
    static const std::u16string profile =
        u"<profileData><AccessToken>" + accessToken() +
        u"</AccessToken><UserGuid>{5A1B2C3D-0000-4000-8000-000000000001}</UserGuid>"
        u"<Email>someone@example.org</Email><DisplayName>Some One</DisplayName></profileData>";
    return profile.c_str();
}

std::u16string storageQueryResponse() {
    constexpr std::size_t kUnits = 65536;
    constexpr std::u16string_view kClose = u"</libraries></response>";
    std::u16string text = u"<response><status>ok</status><libraries>";
    static constexpr std::array<std::u16string_view, 4> kNames = {
        u"Brand assets", u"Icônes d’équipe", u"UI kit 2024", u"設計ライブラリ"};
    // The 200 units held back are more than one record takes, so the text still has room for the
    // closing tags when the loop ends. Without them the subtraction for the padding below could
    // wrap around.
    for (std::size_t i = 0; text.size() + 200 + kClose.size() < kUnits; ++i) {
        const std::u16string number = toUtf16(std::to_string(i));
        text += u"<library id=\"lib-" + number + u"\" elements=\"" +
                toUtf16(std::to_string(i * 7 % 500)) + u"\"><name>";
        // The names go round in fours: record 5 gets index 1, so every second record carries
        // non-ASCII text.
        text += kNames[i % kNames.size()];
        text += u"</name><modified>2024-05-17T10:2" + toUtf16(std::to_string(i % 10)) +
                u":00Z</modified></library>";
    }
    // Spaces fill the gap before the closing tags, which brings the text to exactly 65,536 units.
    text.append(kUnits - kClose.size() - text.size(), u' ');
    text += kClose;
    return text;
}

std::span<const CannedReply> cannedReplies() {
    static const CannedReply kReplies[] = {
        // initialize()
        {u"IsPanelMasked", u"false"},
        // "Init"
        {u"GetValue", u"true"},  // every preference: anyAssetDownloadedYet is set
        {u"IsPrivateCloudAvailable", u"false"},
        {u"getKyroClientID", u"client-42"},
        {u"GetCurrentApplicationVersion", u"27.1"},
        {u"LocalizeData", kLocalizedReply},
        {u"GetUserProfileXml", profileReply()},
        // The download flow.
        {u"GetFileSyncPref", kFileSyncReply},
        // The rest of the mixed traffic.
        {u"GetAppletRelation",
         u"<relation><relative_name>R7Container_UI</relative_name>"
         u"<relative_version>1.0</relative_version></relation>"},
        {u"isAppRunning", u"1"},
    };
    return kReplies;
}

}  // namespace vantle::bench
