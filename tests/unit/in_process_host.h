// A tiny host inside the test process for the service clients: its send
// callback records every message the library sends and answers from a table,
// handing each reply back with its own release function so that unreleased
// replies can be counted.
//
// The callback carries no context, so the host is one global, reset by the
// fixture before each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "VantlePanel_BL.h"
#include "runtime/message_manager.h"
#include "services/peers.h"
#include "utils/string_utils.h"
#include "utils/xml_parser.h"

namespace vantle::test {

// One message as the library handed it to the host.
struct SentMessage {
    int32_t version = 0;
    std::u16string targetKind, targetAppletID, targetAppletVersion, targetInstanceID;
    std::u16string sourceAppletID, sourceAppletVersion, sourceInstanceID;
    std::u16string messageName, payload, extraText;
    uint8_t async = 0, wireFlag41 = 0, wireFlag42 = 0;
    uint8_t wireFlag48 = 0, wireFlag49 = 0, wireFlag50 = 0;
};

class InProcessHost {
public:
    // The reply to (target applet ID, or the kind when there is none, message
    // name); none answers null, and so does a message without a row.
    void answer(std::u16string target, std::u16string name, std::optional<std::u16string> reply) {
        replies_[{std::move(target), std::move(name)}] = std::move(reply);
    }

    void reset() {
        replies_.clear();
        sent.clear();
        unreleased = 0;
    }

    HostInitRecord initRecord(HostLogFn log = nullptr) const {
        HostInitRecord record{};
        record.hostSend = &send;
        record.hostLog = log;
        return record;
    }

    std::vector<SentMessage> sentNamed(std::u16string_view name) const {
        std::vector<SentMessage> out;
        for (const SentMessage& message : sent)
            if (message.messageName == name) out.push_back(message);
        return out;
    }

    std::vector<SentMessage> sent;
    int unreleased = 0;

private:
    static std::u16string text(const char16_t* value) { return value ? value : u""; }

    static const char16_t* send(const WireMessage* wire, ReleaseFn* releaseSlot);

    static bool release(void* reply) {
        if (reply == nullptr) return true;
        delete[] static_cast<char16_t*>(reply);
        --instance().unreleased;
        return true;
    }

    static InProcessHost& instance();

    std::map<std::pair<std::u16string, std::u16string>, std::optional<std::u16string>> replies_;
};

inline InProcessHost gHost;

inline InProcessHost& InProcessHost::instance() {
    return gHost;
}

inline const char16_t* InProcessHost::send(const WireMessage* wire, ReleaseFn* releaseSlot) {
    SentMessage m;
    m.version = wire->version;
    m.targetKind = text(wire->targetKind);
    m.targetAppletID = text(wire->targetAppletID);
    m.targetAppletVersion = text(wire->targetAppletVersion);
    m.targetInstanceID = text(wire->targetInstanceID);
    m.sourceAppletID = text(wire->sourceAppletID);
    m.sourceAppletVersion = text(wire->sourceAppletVersion);
    m.sourceInstanceID = text(wire->sourceInstanceID);
    m.messageName = text(wire->messageName);
    m.payload = text(wire->payload);
    m.extraText = text(wire->extraText);
    m.async = wire->async;
    m.wireFlag41 = wire->wireFlag41;
    m.wireFlag42 = wire->wireFlag42;
    m.wireFlag48 = wire->wireFlag48;
    m.wireFlag49 = wire->wireFlag49;
    m.wireFlag50 = wire->wireFlag50;

    InProcessHost& host = instance();
    const std::u16string target = m.targetAppletID.empty() ? m.targetKind : m.targetAppletID;
    host.sent.push_back(std::move(m));
    auto row = host.replies_.find({target, host.sent.back().messageName});
    if (row == host.replies_.end() || !row->second) return nullptr;

    const std::u16string& reply = *row->second;
    auto* copy = new char16_t[reply.size() + 1];
    reply.copy(copy, reply.size());
    copy[reply.size()] = u'\0';
    ++host.unreleased;
    *releaseSlot = &release;
    return copy;
}

// The identity that the tests start their managers with.
inline constexpr const char16_t* kTestAppletID = peer::panel::kAppletID;
inline constexpr char16_t kTestAppletVersion[] = u"2.5";
inline constexpr char16_t kTestInstanceID[] = u"inst-7";
inline constexpr char16_t kTestAppletDIR[] = u"/opt/talvo/applets/VantlePanel";

// Identity and host link only: the base init, whatever a derived init does.
inline void startManager(ProcessMessageManager& manager,
                         std::u16string_view appletDIR = kTestAppletDIR) {
    std::u16string arguments = u"<CommandLineArguments><appletID>";
    arguments.append(kTestAppletID).append(u"</appletID><appletVersion>");
    arguments.append(kTestAppletVersion).append(u"</appletVersion><appletInstanceID>");
    arguments.append(kTestInstanceID).append(u"</appletInstanceID><appletDIR>");
    arguments.append(appletDIR).append(u"</appletDIR></CommandLineArguments>");
    manager.ProcessMessageManager::init(arguments.c_str(), gHost.initRecord());
}

// gtest prints UTF-16 poorly; tests compare UTF-8.
inline std::string u8(std::u16string_view text) {
    std::string out;
    utilConvertNativeToUTF8(text, out);
    return out;
}

// A document's elements below its root in document order: ("a/b", text) for
// each element (empty for one with child elements) and ("a/b/@name", value)
// for each attribute. Order, nesting and texts in one comparable value.
using Rows = std::vector<std::pair<std::string, std::string>>;

inline void collectRows(const pugi::xml_node& node, const std::string& prefix, Rows& rows) {
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        const std::string path = prefix + child.name();
        const bool hasElements = static_cast<bool>(child.find_child(
            [](const pugi::xml_node& n) { return n.type() == pugi::node_element; }));
        rows.emplace_back(path, hasElements ? "" : child.child_value());
        for (const pugi::xml_attribute& attribute : child.attributes())
            rows.emplace_back(path + "/@" + attribute.name(), attribute.value());
        if (hasElements) collectRows(child, path + "/", rows);
    }
}

// The root's name and its rows; an empty root name when `xml` is not XML.
struct Payload {
    std::string root;
    Rows rows;
};

inline Payload parsePayload(std::u16string_view xml) {
    XMLParser parser;
    XmlElement root;
    Payload payload;
    if (!parser.initWithXMLString(xml) || !parser.getRootNode(root) || !root) return payload;
    payload.root = root.node().name();
    collectRows(root.node(), "", payload.rows);
    return payload;
}

// Resets the host before each test and checks that every reply was released.
class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override { gHost.reset(); }
    void TearDown() override { EXPECT_EQ(gHost.unreleased, 0) << "host replies not released"; }

    // The one message the test expects to have been sent.
    static const SentMessage& onlySent() {
        EXPECT_EQ(gHost.sent.size(), 1u);
        static const SentMessage kNone;
        return gHost.sent.empty() ? kNone : gHost.sent.back();
    }
};

}  // namespace vantle::test
