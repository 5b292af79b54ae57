#include "services/host_configuration.h"

#include <utility>

#include "services/peers.h"
#include "utils/payload_writer.h"
#include "utils/xml_parser.h"

namespace vantle {
namespace {

constexpr char16_t kNameAttribute[] = u"name";

// The "name" attribute of an element; none when it has no such attribute.
bool readName(const XMLParser& parser, const XmlElement& element, std::u16string& name) {
    return parser.getAttributeOfNode(element, kNameAttribute, name);
}

}  // namespace

HostConfiguration::HostConfiguration(HostLink* hostLink, std::u16string appletID,
                                     std::u16string appletVersion, std::u16string appletInstanceID)
    : hostLink_(hostLink),
      appletID_(std::move(appletID)),
      appletVersion_(std::move(appletVersion)),
      appletInstanceID_(std::move(appletInstanceID)) {}

bool HostConfiguration::requestConfigPath(std::u16string& reply) {
    MessageRecord record;
    record.targetKind = target_kind::kApplet;
    record.targetAppletID = peer::prefs::kAppletID;
    record.targetAppletVersion = peer::kVersion;
    record.sourceAppletID = appletID_;
    record.sourceAppletVersion = appletVersion_;
    record.sourceInstanceID = appletInstanceID_;
    record.messageName = peer::prefs::kGetLocalConfigXmlPath;
    record.payload = PayloadWriter(u"r7prefs").add(u"appID", peer::config::kVantleAppID).text();
    reply = hostLink_ ? hostLink_->sendRecord(record) : std::u16string();
    return true;
}

bool HostConfiguration::loadHostConfiguration() {
    std::u16string reply;
    if (!requestConfigPath(reply)) return false;

    static const XQuery kOutput{u"//output"};
    XMLParser answer;
    std::u16string path;
    if (!answer.initWithXMLString(reply) || !answer.stringValueForXQuery(kOutput, path) ||
        path.empty())
        return false;

    XMLParser file;
    if (!file.initWithXMLPath(path)) return false;

    static const XQuery kNamespaces{u"//R7Config/config/namespace"};
    std::size_t count = 0;
    const XmlNodeList list = file.getNodeListForXQuery(kNamespaces, &count);
    for (std::size_t i = 0; i < count; ++i) {
        const XmlElement element = file.getNodeAtIndexFromNodeList(list, i);
        std::u16string name;
        if (!element || !readName(file, element, name)) continue;
        std::size_t entryCount = 0;
        const XmlNodeList entries = file.getChildNodeList(element, &entryCount);
        // An empty namespace is not entered.
        if (entryCount == 0) continue;
        Namespace& values = namespaces_.try_emplace(std::move(name)).first->second;
        for (std::size_t j = 0; j < entryCount; ++j) {
            // Text and comments between the entries are no entries.
            const XmlElement entry = file.getNodeAtIndexFromNodeList(entries, j);
            if (!entry) continue;
            // The value keeps the file's escaping: it is the entry's content
            // serialised, not its text.
            std::u16string value;
            if (!file.getNodeXMLString(entry, value) || value.empty()) continue;
            std::u16string key;
            readName(file, entry, key);
            values.try_emplace(std::move(key), std::move(value));  // the first value stays
        }
    }
    return true;
}

std::u16string getConfigValue(const HostConfiguration* configuration, std::u16string_view ns,
                              std::u16string_view key, std::u16string_view defaultValue) {
    if (configuration == nullptr) return std::u16string(defaultValue);
    const auto& namespaces = configuration->namespaces();
    const auto values = namespaces.find(std::u16string(ns));
    if (values == namespaces.end()) return std::u16string(defaultValue);
    const auto value = values->second.find(std::u16string(key));
    if (value == values->second.end()) return std::u16string(defaultValue);
    return value->second;
}

}  // namespace vantle
