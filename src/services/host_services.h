// HostServices: the panel's requests to the host's services (analytics,
// preferences, file synchronisation), sent through the message manager.
#pragma once

#include <string>
#include <string_view>

#include "runtime/sender.h"
#include "services/analytics_event.h"

namespace vantle {

class HostServices {
public:
    explicit HostServices(Sender& sender) : sender_(sender) {}

    // One event to the analytics extension, asynchronously.
    std::u16string sendAnalyticsEvent(const AnalyticsEvent& event);
    std::u16string sendAnalyticsEvent(EventPayload event);
    // The stored value of `key`, or `defaultValue`; the store answers with
    // the bare value, empty without an answer.
    std::u16string getPrefValue(std::u16string_view appID, std::u16string_view key,
                                std::u16string_view defaultValue);
    bool setPrefValue(std::u16string_view appID, std::u16string_view key,
                      std::u16string_view value);
    // File sync switched on for the cloud `cloudId`.
    bool turnFileSyncOn(std::u16string_view cloudId);
    // The file panel's answer about file sync for the cloud `cloudId`.
    std::u16string getFileSyncPref(std::u16string_view cloudId);
    // The same answer handed to `read` while the host still holds it.
    void readFileSyncPref(std::u16string_view cloudId, ReplyReader read);

private:
    std::u16string sendPrefsMessage(WireText name, WireText payload);

    Sender& sender_;
};

}  // namespace vantle
