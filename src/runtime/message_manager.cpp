#include "runtime/message_manager.h"

#include <optional>
#include <utility>

#include "base/log.h"
#include "utils/string_utils.h"
#include "utils/xml_parser.h"

namespace vantle {
namespace {

PayloadHandlerMap gPayloadHandlers;
RecordHandlerMap gRecordHandlers;
InstanceManagerMap gInstanceManagers;

// Reads the text of the first node that `query` selects; leaves `field` as it
// was when nothing is selected.
void readInto(const XMLParser& parser, const XQuery& query, std::u16string& field) {
    std::u16string value;
    if (parser.stringValueForXQuery(query, value)) field = std::move(value);
}

}  // namespace

PayloadHandlerMap& payloadHandlerMap() {
    return gPayloadHandlers;
}
RecordHandlerMap& recordHandlerMap() {
    return gRecordHandlers;
}
InstanceManagerMap& instanceManagerMap() {
    return gInstanceManagers;
}

ProcessMessageManager::~ProcessMessageManager() = default;

int32_t ProcessMessageManager::init(const char16_t* arguments, const HostInitRecord& record) {
    hostLink = HostLink{record.hostSend, record.hostLog, record.hostWord3, record.hostWord4};
    log::setSink(log::Sink::kUtility, record.hostLog);

    static const XQuery kAppletID{u"//CommandLineArguments/appletID"};
    static const XQuery kAppletVersion{u"//CommandLineArguments/appletVersion"};
    static const XQuery kAppletInstanceID{u"//CommandLineArguments/appletInstanceID"};
    static const XQuery kAppletDIR{u"//CommandLineArguments/appletDIR"};
    static const XQuery kIsHighDPI{u"//CommandLineArguments/isHighDPI"};

    // An unparsable text is not refused here: each read below then logs the
    // parser's warning and the identity stays as it was.
    XMLParser parser;
    parser.initWithXMLString(arguments ? std::u16string_view(arguments) : std::u16string_view());
    readInto(parser, kAppletID, appletID);
    readInto(parser, kAppletVersion, appletVersion);
    readInto(parser, kAppletInstanceID, appletInstanceID);
    readInto(parser, kAppletDIR, appletDIR);
    std::u16string highDPI;
    readInto(parser, kIsHighDPI, highDPI);
    isHighDPI = highDPI == u"1";
    return 1;
}

int32_t ProcessMessageManager::finalize(const char16_t* /*text*/) {
    gInstanceManagers.clear();
    return 0;
}

namespace {

// Where a name is handled: a payload handler first, then a record handler
// that runs on the dispatching manager.
struct Route {
    const HandlerEntry<PayloadHandler>* payload = nullptr;
    const HandlerEntry<RecordHandler>* record = nullptr;
};

Route routeFor(WireText name) {
    const HashedName key(name.view());
    if (const auto* entry = gPayloadHandlers.find(key)) return {entry};
    if (const auto* entry = gRecordHandlers.find(key); entry && entry->object == nullptr)
        return {nullptr, entry};
    log::applet(log::kWarning, log::component::kManager, u"WARN: %s message is not defined",
                name.c_str());
    return {};
}

// Holds the UI turn for a handler of the user interface's lane, and says so
// in the log when it had to wait for another thread's message.
class LaneTurn {
public:
    LaneTurn(const Route& route, WireText name) {
        const bool ui = (route.payload && route.payload->lane == gate::Lane::kUserInterface) ||
                        (route.record && route.record->lane == gate::Lane::kUserInterface);
        if (!ui) return;
        turn_.emplace();
        if (turn_->waited())
            log::applet(log::kWarning, log::component::kManager,
                        u"WARN: %s message arrived while another thread's message was handled; "
                        u"it waited its turn",
                        name.c_str());
    }

private:
    std::optional<gate::UiTurn> turn_;
};

}  // namespace

bool ProcessMessageManager::dispatchMessage(const std::u16string& name,
                                            const std::u16string& payload, HandlerReply& reply,
                                            const MessageRecord& record) {
    const Route route = routeFor(WireText(name));
    const LaneTurn turn(route, WireText(name));
    if (route.payload) {
        ProcessMessageManager& target = route.payload->object ? *route.payload->object : *this;
        reply = route.payload->handler(target, payload);
    } else if (route.record) {
        reply = route.record->handler(*this, record);
    }
    return route.payload || route.record;
}

bool ProcessMessageManager::dispatchWire(const WireMessage& message, HandlerReply& reply) {
    const WireText name(message.messageName);
    const Route route = routeFor(name);
    const LaneTurn turn(route, name);
    if (route.payload) {
        ProcessMessageManager& target = route.payload->object ? *route.payload->object : *this;
        reply = route.payload->handler(target, WireText(message.payload));
    } else if (route.record) {
        reply = route.record->handler(*this, MessageRecord(message));
    }
    return route.payload || route.record;
}

void ProcessMessageManager::registerPayloadHandler(std::u16string_view name, PayloadHandler handler,
                                                   gate::Lane lane) {
    gPayloadHandlers.insert_or_assign(name, HandlerEntry<PayloadHandler>{handler, nullptr, lane});
}

void ProcessMessageManager::registerRecordHandler(std::u16string_view name, RecordHandler handler,
                                                  gate::Lane lane) {
    gRecordHandlers.insert_or_assign(name, HandlerEntry<RecordHandler>{handler, nullptr, lane});
}

std::u16string ProcessMessageManager::sendMessage(MessageRecord& record) {
    if (record.sourceAppletID.empty()) record.sourceAppletID = appletID;
    if (record.sourceAppletVersion.empty()) record.sourceAppletVersion = appletVersion;
    if (record.sourceInstanceID.empty()) record.sourceInstanceID = appletInstanceID;
    return hostLink.sendRecord(record);
}

WireMessage ProcessMessageManager::targeted(const char16_t* kind, WireText targetID,
                                            WireText targetVersion, WireText name, WireText payload,
                                            bool async) const {
    // What a record with these texts and the default flags puts on the wire.
    WireMessage wire{};
    wire.version = 3;
    wire.targetKind = kind;
    wire.targetAppletID = targetID.c_str();
    wire.targetAppletVersion = targetVersion.c_str();
    wire.targetInstanceID = u"";
    wire.sourceAppletID = appletID.c_str();
    wire.sourceAppletVersion = appletVersion.c_str();
    wire.sourceInstanceID = appletInstanceID.c_str();
    wire.messageName = name.c_str();
    wire.payload = payload.c_str();
    wire.async = async ? 1 : 0;
    wire.wireFlag41 = 1;
    wire.extraText = u"";
    return wire;
}

std::u16string ProcessMessageManager::sendTargeted(const char16_t* kind, WireText targetID,
                                                   WireText targetVersion, WireText name,
                                                   WireText payload, bool async) {
    return hostLink.send(targeted(kind, targetID, targetVersion, name, payload, async));
}

std::u16string ProcessMessageManager::sendToCore(WireText name, WireText payload) {
    return sendTargeted(target_kind::kCore, {}, {}, name, payload, false);
}

std::u16string ProcessMessageManager::sendToCoreAsync(WireText name, WireText payload) {
    return sendTargeted(target_kind::kCore, {}, {}, name, payload, true);
}

std::u16string ProcessMessageManager::sendToContainer(WireText name, WireText payload) {
    return sendTargeted(target_kind::kContainer, {}, {}, name, payload, false);
}

std::u16string ProcessMessageManager::sendToContainerAsync(WireText name, WireText payload) {
    return sendTargeted(target_kind::kContainer, {}, {}, name, payload, true);
}

std::u16string ProcessMessageManager::sendToApplet(WireText targetID, WireText targetVersion,
                                                   WireText name, WireText payload) {
    return sendTargeted(target_kind::kApplet, targetID, targetVersion, name, payload, false);
}

void ProcessMessageManager::sendToAppletReading(WireText targetID, WireText targetVersion,
                                                WireText name, WireText payload, ReplyReader read) {
    hostLink.sendReading(
        targeted(target_kind::kApplet, targetID, targetVersion, name, payload, false), read);
}

std::u16string ProcessMessageManager::sendToAppletAsync(WireText targetID, WireText targetVersion,
                                                        WireText name, WireText payload) {
    return sendTargeted(target_kind::kApplet, targetID, targetVersion, name, payload, true);
}

std::u16string ProcessMessageManager::sendToRelative(std::u16string_view name,
                                                     std::u16string_view payload, bool async) {
    MessageRecord record;
    record.targetKind = target_kind::kApplet;
    record.messageName = name;
    record.payload = payload;
    record.async = async ? 1 : 0;
    return sendMessageToRelative(record);
}

void ProcessMessageManager::discoverRelative() {
    XMLParser parser;
    parser.initWithXMLString(sendToCore(kGetAppletRelation, {}));
    XmlElement root;
    parser.getRootNode(root);
    StringMap relation = parser.getMapFromNode(root);
    std::lock_guard lock(relativeMutex_);
    if (!relativeName_.empty()) return;  // another thread was quicker
    auto value = [&](const char16_t* key) {
        auto it = relation.find(key);
        return it == relation.end() ? std::u16string() : it->second;
    };
    relativeName_ = value(u"relative_name");
    relativeVersion_ = value(u"relative_version");
}

std::u16string ProcessMessageManager::sendMessageToRelative(const MessageRecord& record) {
    if (relativeName().empty()) discoverRelative();
    MessageRecord copy(record);
    {
        std::lock_guard lock(relativeMutex_);
        copy.targetAppletID = relativeName_;
        copy.targetAppletVersion = relativeVersion_;
    }
    return sendMessage(copy);
}

std::u16string ProcessMessageManager::relativeName() const {
    std::lock_guard lock(relativeMutex_);
    return relativeName_;
}

std::u16string ProcessMessageManager::relativeVersion() const {
    std::lock_guard lock(relativeMutex_);
    return relativeVersion_;
}

std::u16string ProcessMessageManager::getResourceDirectory() const {
    std::u16string path = appletDIR;
    if (path.empty() || !utilAppendPath(path, u"resource")) return appletDIR;
    return path;
}

}  // namespace vantle
