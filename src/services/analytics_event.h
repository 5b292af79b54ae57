// An analytics event: a code, a few optional identifying fields and an ordered
// list of named parameters, and its XML form.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantle {

struct AnalyticsEvent {
    std::vector<std::pair<std::u16string, std::u16string>> params;  // in order, duplicates kept
    std::u16string eventCode;
    std::u16string eventSubCode;
    std::u16string userGuid;
    std::u16string eventReqActionCode;
    std::u16string userTID;
    std::u16string blob;

    // Appends (name, value); false, and nothing added, when either is absent.
    bool addEventParam(const char16_t* name, const char16_t* value);
    bool addEventParam(std::u16string_view name, std::u16string_view value);
};

// The event's payload into `out`; true when every step of building it
// succeeded (otherwise `out` stays empty).
bool serializeEvent(const AnalyticsEvent& event, std::u16string& out);

}  // namespace vantle
