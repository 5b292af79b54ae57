// An analytics event: a code, a few optional identifying fields and an ordered
// list of named parameters, and its XML form.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/payload_writer.h"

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

// The payload of an event with a code and parameters only, written straight
// as its parameters come: the text serializeEvent gives for such an event,
// without the record and its copies. Names are the library's constants and
// must outlive the writer.
class EventPayload {
public:
    explicit EventPayload(std::u16string_view eventCode);
    EventPayload(EventPayload&&) = default;
    EventPayload& operator=(EventPayload&&) = default;
    // A parameter whose value is `parts` written one after the other. Each
    // part is escaped on its own, so a surrogate pair split across two parts
    // would not stay a pair: parts meet at ASCII.
    EventPayload& param(std::u16string_view name, std::initializer_list<std::u16string_view> parts);
    EventPayload& param(std::u16string_view name, std::u16string_view value) {
        return param(name, {value});
    }
    // Hands the payload over; the writer is empty afterwards.
    std::u16string text() { return payload_.text(); }

private:
    PayloadWriter payload_;
};

}  // namespace vantle
