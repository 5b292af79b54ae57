#include "services/analytics_event.h"

#include "utils/xml_parser.h"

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
    out.clear();
    XMLParser parser;
    XmlElement root;
    if (!parser.initWithXMLString(u"<event/>") || !parser.getRootNode(root) || !root) return false;

    const std::pair<const char16_t*, const std::u16string*> optionalFields[] = {
        {u"eventSubCode", &event.eventSubCode},
        {u"userGuid", &event.userGuid},
        {u"eventReqActionCode", &event.eventReqActionCode},
        {u"userTID", &event.userTID},
        {u"blob", &event.blob},
    };
    bool ok = parser.addChildToNode(u"eventCode", event.eventCode, root);
    for (const auto& [name, value] : optionalFields)
        if (ok && !value->empty()) ok = parser.addChildToNode(name, *value, root);

    XmlElement paramData;
    ok = ok && parser.addChildToNode(u"eventParamData", u"", root, paramData);
    for (const auto& [name, value] : event.params) {
        XmlElement param;
        ok = ok && parser.addChildToNode(u"eventParam", value, paramData, param) &&
             parser.addAttributeToNode(param, u"name", name);
    }

    std::u16string payload;
    if (!ok || !parser.getXMLString(payload)) return false;
    out = std::move(payload);
    return true;
}

}  // namespace vantle
