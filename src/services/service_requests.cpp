// The panel processor's requests to the host's services: analytics,
// preferences, file synchronisation, the desktop client's configuration and
// the localised texts.
#include <initializer_list>
#include <memory>
#include <utility>

#include "panel/processor.h"
#include "services/peers.h"
#include "utils/payload_writer.h"

namespace vantle {
namespace {

constexpr char16_t kFileSyncOn[] = u"ON";
constexpr char16_t kFileSyncSource[] = u"Vantle";

using Children = std::initializer_list<std::pair<const char16_t*, std::u16string_view>>;

// The root with its children in order.
std::u16string buildPayload(std::u16string_view root, Children children) {
    PayloadWriter payload(root);
    for (const auto& [name, value] : children) payload.add(name, value);
    return payload.text();
}

}  // namespace

std::u16string VantleAppBLMessageProcessor::sendAnalyticsEvent(const AnalyticsEvent& event) {
    // A failed construction still sends one event, with an empty payload.
    std::u16string payload;
    serializeEvent(event, payload);
    return sendToAppletAsync(peer::analytics::kAppletID, peer::kVersion,
                             peer::analytics::kSendEvent, payload);
}

std::u16string VantleAppBLMessageProcessor::sendPrefsMessage(WireText name, WireText payload) {
    return sendToApplet(peer::prefs::kAppletID, peer::kVersion, name, payload);
}

std::u16string VantleAppBLMessageProcessor::getPrefValue(std::u16string_view appID,
                                                         std::u16string_view key,
                                                         std::u16string_view defaultValue) {
    const std::u16string payload = buildPayload(u"r7prefs", {{u"appID", appID},
                                                             {u"key", key},
                                                             {u"default", defaultValue},
                                                             {u"encrypted", boolText(false)}});
    // The store answers with the bare value, not with XML.
    return sendPrefsMessage(peer::prefs::kGetValue, payload);
}

bool VantleAppBLMessageProcessor::setPrefValue(std::u16string_view appID, std::u16string_view key,
                                               std::u16string_view value) {
    const std::u16string payload = buildPayload(u"r7prefs", {{u"appID", appID},
                                                             {u"key", key},
                                                             {u"value", value},
                                                             {u"encrypted", boolText(false)},
                                                             {u"persist", boolText(true)}});
    sendPrefsMessage(peer::prefs::kSetValue, payload);
    return true;
}

bool VantleAppBLMessageProcessor::turnFileSyncOn() {
    const std::u16string cloudId = currentCloudId.load();
    const std::u16string payload = buildPayload(
        u"filePrefs",
        {{u"fileSync", kFileSyncOn}, {u"source", kFileSyncSource}, {u"cloudId", cloudId}});
    sendToApplet(peer::files::kAppletID, peer::kVersion, peer::files::kTurnFileSyncOn, payload);
    return true;
}

std::u16string VantleAppBLMessageProcessor::getFileSyncPref() {
    const std::u16string cloudId = currentCloudId.load();
    return sendToApplet(peer::files::kAppletID, peer::kVersion, peer::files::kGetFileSyncPref,
                        buildPayload(u"request", {{u"cloudId", cloudId}}));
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
