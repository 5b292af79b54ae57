// The panel processor's requests to the host's services: analytics,
// preferences, file synchronisation, the desktop client's configuration and
// the localised texts.
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>

#include "panel/processor.h"
#include "services/peers.h"
#include "utils/xml_parser.h"

namespace vantle {
namespace {

constexpr char16_t kFalse[] = u"false";
constexpr char16_t kTrue[] = u"true";
constexpr char16_t kFileSyncOn[] = u"ON";
constexpr char16_t kFileSyncSource[] = u"Vantle";

using Children = std::initializer_list<std::pair<const char16_t*, std::u16string_view>>;

// A root literal with its children in order; none when the document cannot
// be set up.
std::optional<std::u16string> buildPayload(std::u16string_view rootXml, Children children) {
    XMLParser parser;
    XmlElement root;
    if (!parser.initWithXMLString(rootXml) || !parser.getRootNode(root)) return std::nullopt;
    for (const auto& [name, value] : children) parser.addChildToNode(name, value, root);
    std::u16string payload;
    parser.getXMLString(payload);
    return payload;
}

}  // namespace

std::u16string VantleAppBLMessageProcessor::sendAnalyticsEvent(const AnalyticsEvent& event) {
    // A failed construction still sends one event, with an empty payload.
    std::u16string payload;
    serializeEvent(event, payload);
    return sendToAppletAsync(peer::analytics::kAppletID, peer::kVersion,
                             peer::analytics::kSendEvent, payload);
}

std::u16string VantleAppBLMessageProcessor::sendPrefsMessage(std::u16string_view name,
                                                             std::u16string_view payload) {
    return sendToApplet(peer::prefs::kAppletID, peer::kVersion, name, payload);
}

std::u16string VantleAppBLMessageProcessor::getPrefValue(std::u16string_view appID,
                                                         std::u16string_view key,
                                                         std::u16string_view defaultValue) {
    const auto payload = buildPayload(
        u"<r7prefs/>",
        {{u"appID", appID}, {u"key", key}, {u"default", defaultValue}, {u"encrypted", kFalse}});
    if (!payload) return {};
    // The store answers with the bare value, not with XML.
    return sendPrefsMessage(peer::prefs::kGetValue, *payload);
}

bool VantleAppBLMessageProcessor::setPrefValue(std::u16string_view appID, std::u16string_view key,
                                               std::u16string_view value) {
    const auto payload = buildPayload(u"<r7prefs/>", {{u"appID", appID},
                                                      {u"key", key},
                                                      {u"value", value},
                                                      {u"encrypted", kFalse},
                                                      {u"persist", kTrue}});
    if (!payload) return false;
    sendPrefsMessage(peer::prefs::kSetValue, *payload);
    return true;
}

bool VantleAppBLMessageProcessor::turnFileSyncOn() {
    const std::u16string cloudId = currentCloudId.load();
    const auto payload = buildPayload(
        u"<filePrefs/>",
        {{u"fileSync", kFileSyncOn}, {u"source", kFileSyncSource}, {u"cloudId", cloudId}});
    if (!payload) return false;
    sendToApplet(peer::files::kAppletID, peer::kVersion, peer::files::kTurnFileSyncOn, *payload);
    return true;
}

std::u16string VantleAppBLMessageProcessor::getFileSyncPref() {
    const std::u16string cloudId = currentCloudId.load();
    // The request goes out even when its document cannot be set up.
    const auto payload = buildPayload(u"<request/>", {{u"cloudId", cloudId}});
    return sendToApplet(peer::files::kAppletID, peer::kVersion, peer::files::kGetFileSyncPref,
                        payload.value_or(std::u16string()));
}

HostConfiguration& VantleAppBLMessageProcessor::getHostConfiguration() {
    // Loaded once: a configuration that fails to load stays empty and every
    // lookup then gives its default.
    if (!hostConfiguration) {
        hostConfiguration = std::make_unique<HostConfiguration>(getHostLink(), appletID,
                                                                appletVersion, appletInstanceID);
        hostConfiguration->loadHostConfiguration();
    }
    return *hostConfiguration;
}

std::u16string VantleAppBLMessageProcessor::resolveConfiguredText(std::u16string_view key,
                                                                  const char16_t* defaultText) {
    std::u16string value =
        getConfigValue(&getHostConfiguration(), peer::config::kVantleAppID, key, u"");
    if (!value.empty()) return value;
    // The default is applied here rather than written into the entry: the
    // dictionary keeps its first answer for a key, and callers that share a
    // key (learn-more pages of different screens) have different defaults.
    // Untranslated, the dictionary gives the key itself back.
    std::u16string text = localization().localize(key);
    if (defaultText != nullptr && text == key) return defaultText;
    return text;
}

std::u16string getLocalizedString(std::u16string_view entry) {
    return getProcessor().localization().localize(entry);
}

}  // namespace vantle
