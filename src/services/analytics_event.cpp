#include "services/analytics_event.h"

#include "utils/payload_writer.h"

namespace vantle {

bool AnalyticsEvent::addEventParam(const char16_t* name, const char16_t* value) {
    if (name == nullptr || value == nullptr) return false;
    return addEventParam(std::u16string_view(name), std::u16string_view(value));
}

bool AnalyticsEvent::addEventParam(std::u16string_view name, std::u16string_view value) {
    params.emplace_back(name, value);
    return true;
}

bool serializeEvent(const AnalyticsEvent& event, std::u16string& out) {
    const std::pair<const char16_t*, const std::u16string*> optionalFields[] = {
        {u"eventSubCode", &event.eventSubCode},
        {u"userGuid", &event.userGuid},
        {u"eventReqActionCode", &event.eventReqActionCode},
        {u"userTID", &event.userTID},
        {u"blob", &event.blob},
    };
    PayloadWriter payload(u"event");
    payload.add(u"eventCode", event.eventCode);
    for (const auto& [name, value] : optionalFields)
        if (!value->empty()) payload.add(name, *value);
    payload.open(u"eventParamData");
    for (const auto& [name, value] : event.params)
        payload.open(u"eventParam").attribute(u"name", name).text(value).close();
    out = payload.text();
    return true;
}

EventPayload::EventPayload(std::u16string_view eventCode) : payload_(u"event") {
    payload_.add(u"eventCode", eventCode);
    payload_.open(u"eventParamData");
}

EventPayload& EventPayload::param(std::u16string_view name,
                                  std::initializer_list<std::u16string_view> parts) {
    payload_.open(u"eventParam").attribute(u"name", name);
    for (std::u16string_view part : parts) payload_.text(part);
    payload_.close();
    return *this;
}

}  // namespace vantle
