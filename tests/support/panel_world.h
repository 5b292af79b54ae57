// A panel test: the library loaded by our host, with the peers the panel talks
// to answering from a small world that each test may change.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <pugixml.hpp>
#include <string>
#include <utility>
#include <vector>

#include "host_fixture.h"

namespace vantle::test {

struct World {
    bool masked = false;
    std::u16string profile =
        u"<profileData><AccessToken>tok-123</AccessToken>"
        u"<UserGuid>{5A1B2C3D-0000-4000-8000-000000000001}</UserGuid></profileData>";
    std::map<std::u16string, std::u16string> prefs;         // key -> value
    std::map<std::u16string, std::u16string> translations;  // full key -> text
    std::u16string fileSync = u"on";
    std::u16string privateCloud = u"false";
    std::u16string clientID = u"client-42";
    std::u16string applicationVersion = u"27.1";
    std::u16string configXml;  // written to a file and named by GetLocalConfigXmlPath
    bool storageServiceRunning = false;
    std::u16string uiReply = u"ui-ok";
};

// Parsed XML of a recorded payload, for checks by path.
class Xml {
public:
    explicit Xml(std::u16string_view text) {
        ok_ = static_cast<bool>(doc_.load_string(host::toUtf8(text).c_str()));
    }
    bool ok() const { return ok_; }
    // The string-value of the first node at `path` ("" when none).
    std::string text(const char* path) const {
        auto node = doc_.select_node(path);
        if (!node) return {};
        if (node.attribute()) return node.attribute().value();
        std::string out;
        for (auto n : node.node().select_nodes(".//text()")) out += n.node().value();
        return out;
    }
    bool has(const char* path) const { return static_cast<bool>(doc_.select_node(path)); }
    // Element names of the root's children, in order.
    std::vector<std::string> childNames(const char* path = "/*") const {
        std::vector<std::string> out;
        for (auto child : doc_.select_node(path).node().children())
            if (child.type() == pugi::node_element) out.push_back(child.name());
        return out;
    }
    const pugi::xml_document& doc() const { return doc_; }

private:
    pugi::xml_document doc_;
    bool ok_ = false;
};

// The analytics message, and an event's parameters in order as (name, value).
inline constexpr char kEvent[] = "qova.analytics.ets.sendEvent";
using Params = std::vector<std::pair<std::string, std::string>>;

inline Params eventParams(const host::RecordedMessage& event) {
    Xml xml(event.payload);
    Params out;
    for (auto& p : xml.doc().select_nodes("/event/eventParamData/eventParam"))
        out.emplace_back(p.node().attribute("name").value(), p.node().text().get());
    return out;
}

class PanelTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        installPeers();
    }

    void TearDown() override {
        HostTest::TearDown();
        if (!configPath_.empty()) std::filesystem::remove(configPath_);
    }

    // initialize() with the world as it is now.
    void startPanel() {
        writeConfig();
        start();
    }

    host::Reply init(std::u16string uiInstance = u"ui-1") {
        return deliver(u"Init",
                       u"<xmldata><uiInstanceID>" + uiInstance + u"</uiInstanceID></xmldata>");
    }

    host::Reply deliverRecord(std::u16string name, std::u16string payload,
                              std::u16string sourceInstance) {
        host::Inbound in;
        in.name = std::move(name);
        in.payload = std::move(payload);
        in.sourceInstanceID = std::move(sourceInstance);
        return host().deliver(in);
    }

    // Names of the messages sent since the last clear(), in order.
    std::vector<std::string> sentNames() const {
        std::vector<std::string> out;
        for (auto& m : host().sent()) out.push_back(u8(m.messageName));
        return out;
    }

    // The messages to one target since the last clear().
    std::vector<host::RecordedMessage> sentTo(std::u16string_view target) const {
        std::vector<host::RecordedMessage> out;
        for (auto& m : host().sent())
            if (m.target() == target) out.push_back(m);
        return out;
    }

    // The last message with that name; fails the test when there is none.
    host::RecordedMessage last(std::u16string_view name) const {
        auto all = sentNamed(name);
        EXPECT_FALSE(all.empty()) << "no " << u8(name) << " was sent";
        return all.empty() ? host::RecordedMessage{} : all.back();
    }

    World world;

private:
    void writeConfig() {
        if (world.configXml.empty()) return;
        configPath_ = (std::filesystem::temp_directory_path() /
                       ("vantle-config-" + std::to_string(::getpid()) + ".xml"))
                          .string();
        std::ofstream(configPath_) << host::toUtf8(world.configXml);
    }

    void installPeers() {
        auto& h = host();
        auto text = [](std::u16string s) { return std::optional<std::u16string>(std::move(s)); };
        h.respond(u"R7Container_BL", u"IsPanelMasked", [this, text](const host::RecordedMessage&) {
            return text(world.masked ? u"true" : u"false");
        });
        h.respond(u"R7Container_BL", u"GetUserProfileXml",
                  [this, text](const host::RecordedMessage&) { return text(world.profile); });
        h.respond(u"R7Container_BL", u"getKyroClientID",
                  [this, text](const host::RecordedMessage&) { return text(world.clientID); });
        h.respond(u"R7Container_BL", u"ShowAlert",
                  [text](const host::RecordedMessage&) { return text(u"true"); });
        h.respond(u"R7Container_BL", u"LaunchKyroJumpURL",
                  [text](const host::RecordedMessage&) { return text(u"opened"); });
        h.respond(
            u"Core", u"GetCurrentApplicationVersion",
            [this, text](const host::RecordedMessage&) { return text(world.applicationVersion); });
        h.respond(u"Core", u"GetAppletRelation", [text](const host::RecordedMessage&) {
            return text(
                u"<relation><relative_name>R7Container_UI</relative_name>"
                u"<relative_version>1.0</relative_version></relation>");
        });
        h.respond(u"R7Prefs_CoreExt", u"GetLocalConfigXmlPath",
                  [this, text](const host::RecordedMessage&) -> std::optional<std::u16string> {
                      if (configPath_.empty()) return text(u"<output/>");
                      return text(u"<r7prefs><output>" + host::toUtf16(configPath_) +
                                  u"</output></r7prefs>");
                  });
        h.respond(u"R7Prefs_CoreExt", u"GetValue", [this, text](const host::RecordedMessage& m) {
            Xml request(m.payload);
            auto key = host::toUtf16(request.text("//key"));
            auto it = world.prefs.find(key);
            return text(it != world.prefs.end() ? it->second
                                                : host::toUtf16(request.text("//default")));
        });
        h.respond(u"R7Prefs_CoreExt", u"SetValue", [this, text](const host::RecordedMessage& m) {
            Xml request(m.payload);
            world.prefs[host::toUtf16(request.text("//key"))] =
                host::toUtf16(request.text("//value"));
            return text(u"true");
        });
        h.respond(
            u"LocManager_CoreExt", u"LocalizeData",
            [this, text](const host::RecordedMessage& m) -> std::optional<std::u16string> {
                Xml request(m.payload);
                auto it = world.translations.find(host::toUtf16(request.text("//data")));
                if (it == world.translations.end()) return text(u"<localizedData/>");
                return text(u"<localizedData><data>" + it->second + u"</data></localizedData>");
            });
        h.respond(u"FilesPanel_BL", u"IsPrivateCloudAvailable",
                  [this, text](const host::RecordedMessage&) { return text(world.privateCloud); });
        h.respond(u"FilesPanel_BL", u"GetFileSyncPref", [this, text](const host::RecordedMessage&) {
            return text(u"<filePrefs><fileSync>" + world.fileSync + u"</fileSync></filePrefs>");
        });
        h.respond(u"FilesPanel_BL", u"TurnFileSyncOn", [this, text](const host::RecordedMessage&) {
            world.fileSync = u"on";
            return text(u"true");
        });
        h.respond(u"CmdCtr", u"isAppRunning", [this, text](const host::RecordedMessage&) {
            return text(world.storageServiceRunning ? u"1" : u"0");
        });
        h.respondByDefault(
            [this, text](const host::RecordedMessage& m) -> std::optional<std::u16string> {
                if (m.targetAppletID == u"VantlePanel_UI") return text(world.uiReply);
                return std::nullopt;
            });
    }

    std::string configPath_;
};

}  // namespace vantle::test
