#include "services/host_services.h"

#include <initializer_list>
#include <utility>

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

std::u16string HostServices::sendAnalyticsEvent(const AnalyticsEvent& event) {
    // A failed construction still sends one event, with an empty payload.
    std::u16string payload;
    serializeEvent(event, payload);
    return sender_.sendToAppletAsync(peer::analytics::kAppletID, peer::kVersion,
                                     peer::analytics::kSendEvent, payload);
}

std::u16string HostServices::sendAnalyticsEvent(EventPayload event) {
    return sender_.sendToAppletAsync(peer::analytics::kAppletID, peer::kVersion,
                                     peer::analytics::kSendEvent, event.text());
}

std::u16string HostServices::sendPrefsMessage(WireText name, WireText payload) {
    return sender_.sendToApplet(peer::prefs::kAppletID, peer::kVersion, name, payload);
}

std::u16string HostServices::getPrefValue(std::u16string_view appID, std::u16string_view key,
                                          std::u16string_view defaultValue) {
    const std::u16string payload = buildPayload(u"r7prefs", {{u"appID", appID},
                                                             {u"key", key},
                                                             {u"default", defaultValue},
                                                             {u"encrypted", boolText(false)}});
    // The store answers with the bare value, not with XML.
    return sendPrefsMessage(peer::prefs::kGetValue, payload);
}

bool HostServices::setPrefValue(std::u16string_view appID, std::u16string_view key,
                                std::u16string_view value) {
    const std::u16string payload = buildPayload(u"r7prefs", {{u"appID", appID},
                                                             {u"key", key},
                                                             {u"value", value},
                                                             {u"encrypted", boolText(false)},
                                                             {u"persist", boolText(true)}});
    sendPrefsMessage(peer::prefs::kSetValue, payload);
    return true;
}

bool HostServices::turnFileSyncOn(std::u16string_view cloudId) {
    const std::u16string payload = buildPayload(
        u"filePrefs",
        {{u"fileSync", kFileSyncOn}, {u"source", kFileSyncSource}, {u"cloudId", cloudId}});
    sender_.sendToApplet(peer::files::kAppletID, peer::kVersion, peer::files::kTurnFileSyncOn,
                         payload);
    return true;
}

std::u16string HostServices::getFileSyncPref(std::u16string_view cloudId) {
    return sender_.sendToApplet(peer::files::kAppletID, peer::kVersion,
                                peer::files::kGetFileSyncPref,
                                buildPayload(u"request", {{u"cloudId", cloudId}}));
}

void HostServices::readFileSyncPref(std::u16string_view cloudId, ReplyReader read) {
    sender_.sendToAppletReading(peer::files::kAppletID, peer::kVersion,
                                peer::files::kGetFileSyncPref,
                                buildPayload(u"request", {{u"cloudId", cloudId}}), read);
}

}  // namespace vantle
