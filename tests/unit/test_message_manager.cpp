// The message manager on its own: identity from the start-up arguments, the
// sender fields of outbound messages, discovery of the relative, dispatch
// order, and the owning record's wire view.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/message_manager.h"
#include "test_paths.h"

namespace vantle {
namespace {

struct Sent {
    std::u16string targetKind, targetAppletID, targetAppletVersion;
    std::u16string sourceAppletID, sourceAppletVersion, sourceInstanceID;
    std::u16string messageName, payload;
    int32_t version;
    uint8_t async, wireFlag41;
};

std::vector<Sent> gSent;
std::u16string gRelationReply;
int gUnreleased = 0;

bool releaseReply(void* text) {
    delete[] static_cast<char16_t*>(text);
    --gUnreleased;
    return true;
}

const char16_t* recordSend(const WireMessage* m, ReleaseFn* slot) {
    gSent.push_back({m->targetKind, m->targetAppletID, m->targetAppletVersion, m->sourceAppletID,
                     m->sourceAppletVersion, m->sourceInstanceID, m->messageName, m->payload,
                     m->version, m->async, m->wireFlag41});
    if (std::u16string(m->messageName) != u"GetAppletRelation" || gRelationReply.empty())
        return nullptr;
    auto* copy = new char16_t[gRelationReply.size() + 1];
    std::memcpy(copy, gRelationReply.c_str(), (gRelationReply.size() + 1) * sizeof(char16_t));
    ++gUnreleased;
    *slot = &releaseReply;
    return copy;
}

class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        gSent.clear();
        gRelationReply.clear();
        gUnreleased = 0;
    }
    void TearDown() override { EXPECT_EQ(gUnreleased, 0); }

    void start(const char16_t* arguments) {
        HostInitRecord record{};
        record.hostSend = &recordSend;
        manager.init(arguments, record);
    }

    ProcessMessageManager manager;
};

TEST_F(ManagerTest, IdentityComesFromTheStartupArguments) {
    start(
        u"<CommandLineArguments><appletID>VantlePanel_BL</appletID>"
        u"<appletVersion>2.5</appletVersion><appletInstanceID>i-1</appletInstanceID>"
        u"<appletDIR>/opt/VantlePanel</appletDIR><isHighDPI>1</isHighDPI></CommandLineArguments>");
    EXPECT_EQ(manager.appletID, u"VantlePanel_BL");
    EXPECT_EQ(manager.appletVersion, u"2.5");
    EXPECT_EQ(manager.appletInstanceID, u"i-1");
    EXPECT_EQ(manager.appletDIR, u"/opt/VantlePanel");
    EXPECT_TRUE(manager.isHighDPI);
    EXPECT_EQ(manager.getResourceDirectory(), test::joinedPath(u"/opt/VantlePanel", {u"resource"}));
}

TEST_F(ManagerTest, OnlyTheTextOneMeansHighDPI) {
    struct Case {
        const char16_t* arguments;
        bool highDPI;
    } cases[] = {
        {u"<CommandLineArguments><isHighDPI>1</isHighDPI></CommandLineArguments>", true},
        {u"<CommandLineArguments><isHighDPI>true</isHighDPI></CommandLineArguments>", false},
        {u"<CommandLineArguments><isHighDPI> 1</isHighDPI></CommandLineArguments>", false},
        {u"<CommandLineArguments/>", false},
        {u"not xml", false},
    };
    for (const Case& c : cases) {
        ProcessMessageManager m;
        HostInitRecord record{};
        m.init(c.arguments, record);
        EXPECT_EQ(m.isHighDPI, c.highDPI) << std::string(c.arguments, c.arguments + 10);
    }
}

TEST_F(ManagerTest, WithoutArgumentsIdentityStaysEmptyAndSendersAreEmpty) {
    start(u"<other><appletID>x</appletID></other>");
    EXPECT_EQ(manager.appletID, u"");
    EXPECT_EQ(manager.getResourceDirectory(), u"");
    manager.sendToCore(u"Ping", u"");
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(gSent[0].sourceAppletID, u"");
    EXPECT_EQ(gSent[0].sourceInstanceID, u"");
}

TEST_F(ManagerTest, SendOperationsSetKindTargetAndAsync) {
    start(
        u"<CommandLineArguments><appletID>A</appletID><appletVersion>V</appletVersion>"
        u"<appletInstanceID>I</appletInstanceID></CommandLineArguments>");
    manager.sendToCore(u"m1", u"p1");
    manager.sendToCoreAsync(u"m2", u"");
    manager.sendToContainer(u"m3", u"");
    manager.sendToContainerAsync(u"m4", u"");
    manager.sendToApplet(u"T", u"1.0", u"m5", u"p5");
    manager.sendToAppletAsync(u"T", u"1.0", u"m6", u"");
    struct Expect {
        const char16_t* kind;
        const char16_t* target;
        uint8_t async;
    } expected[] = {{u"Core", u"", 0},      {u"Core", u"", 1},    {u"Container", u"", 0},
                    {u"Container", u"", 1}, {u"Applet", u"T", 0}, {u"Applet", u"T", 1}};
    ASSERT_EQ(gSent.size(), std::size(expected));
    for (std::size_t i = 0; i < gSent.size(); ++i) {
        EXPECT_EQ(gSent[i].targetKind, expected[i].kind) << i;
        EXPECT_EQ(gSent[i].targetAppletID, expected[i].target) << i;
        EXPECT_EQ(gSent[i].async, expected[i].async) << i;
        EXPECT_EQ(gSent[i].sourceAppletID, u"A") << i;
        EXPECT_EQ(gSent[i].sourceAppletVersion, u"V") << i;
        EXPECT_EQ(gSent[i].sourceInstanceID, u"I") << i;
        EXPECT_EQ(gSent[i].version, 3) << i;
        EXPECT_EQ(gSent[i].wireFlag41, 1) << i;
    }
    EXPECT_EQ(gSent[4].payload, u"p5");
}

// A reply read in place: the reader sees the host's text itself, while the
// host still holds it, and the host gets it back once afterwards; the same
// message goes out as with a copied reply.
TEST_F(ManagerTest, AReplyReadInPlaceIsTheHostsTextAndIsReleasedAfter) {
    start(u"<CommandLineArguments><appletID>A</appletID></CommandLineArguments>");
    gRelationReply = u"<relation><relative_name>R</relative_name></relation>";
    const std::u16string copied = manager.sendToApplet(u"T", u"1.0", u"GetAppletRelation", u"p");
    EXPECT_EQ(gUnreleased, 0);
    std::u16string read;
    int reads = 0, unreleasedWhileRead = 0;
    manager.sendToAppletReading(u"T", u"1.0", u"GetAppletRelation", u"p",
                                [&](std::u16string_view reply) {
                                    read = reply;
                                    unreleasedWhileRead = gUnreleased;
                                    ++reads;
                                });
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(read, copied);
    EXPECT_EQ(unreleasedWhileRead, 1);
    EXPECT_EQ(gUnreleased, 0);
    ASSERT_EQ(gSent.size(), 2u);
    EXPECT_EQ(gSent[1].targetKind, gSent[0].targetKind);
    EXPECT_EQ(gSent[1].targetAppletID, u"T");
    EXPECT_EQ(gSent[1].payload, u"p");
    EXPECT_EQ(gSent[1].async, gSent[0].async);
    EXPECT_EQ(gSent[1].version, gSent[0].version);

    // No reply at all reads as empty, as a copy would.
    manager.sendToAppletReading(u"T", u"1.0", u"Other", u"", [&](std::u16string_view reply) {
        read = reply;
        ++reads;
    });
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(read, u"");
}

TEST_F(ManagerTest, SendMessageKeepsSenderFieldsThatAreSet) {
    start(
        u"<CommandLineArguments><appletID>A</appletID><appletInstanceID>I</appletInstanceID>"
        u"</CommandLineArguments>");
    MessageRecord record;
    record.sourceAppletID = u"Other";
    record.messageName = u"m";
    manager.sendMessage(record);
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(gSent[0].sourceAppletID, u"Other");
    EXPECT_EQ(gSent[0].sourceInstanceID, u"I");
    EXPECT_EQ(gSent[0].targetKind, u"Invalid");
}

TEST_F(ManagerTest, TheRelativeIsDiscoveredOnceAndThenKept) {
    start(u"<CommandLineArguments/>");
    gRelationReply =
        u"<relation><relative_name>Files_UI</relative_name><relative_version>3.0</relative_version>"
        u"</relation>";
    manager.sendToRelative(u"ShowView", u"<v/>", true);
    manager.sendToRelative(u"ShowView", u"<v/>", false);
    ASSERT_EQ(gSent.size(), 3u);
    EXPECT_EQ(gSent[0].messageName, u"GetAppletRelation");
    EXPECT_EQ(gSent[0].targetKind, u"Core");
    EXPECT_EQ(gSent[1].targetAppletID, u"Files_UI");
    EXPECT_EQ(gSent[1].targetAppletVersion, u"3.0");
    EXPECT_EQ(gSent[1].async, 1);
    EXPECT_EQ(gSent[2].targetAppletID, u"Files_UI");
    EXPECT_EQ(gSent[2].async, 0);
}

TEST_F(ManagerTest, AnUnknownRelativeIsAskedForAgainAndTheMessageStillGoes) {
    start(u"<CommandLineArguments/>");
    gRelationReply = u"not xml";
    manager.sendToRelative(u"ShowView", u"", true);
    manager.sendToRelative(u"ShowView", u"", true);
    ASSERT_EQ(gSent.size(), 4u);
    EXPECT_EQ(gSent[2].messageName, u"GetAppletRelation");
    EXPECT_EQ(gSent[3].targetAppletID, u"");
}

TEST_F(ManagerTest, WithoutASendCallbackEverySendIsEmpty) {
    HostInitRecord record{};
    manager.init(u"<CommandLineArguments/>", record);
    EXPECT_EQ(manager.sendToCore(u"m", u""), u"");
    EXPECT_EQ(manager.getExtension(), nullptr);
}

HandlerReply payloadA(ProcessMessageManager&, WireText) {
    return HandlerReply::withText(u"A");
}
HandlerReply payloadB(ProcessMessageManager&, WireText) {
    return HandlerReply::withText(u"B");
}
HandlerReply recordC(ProcessMessageManager&, const MessageRecord& r) {
    return HandlerReply::withText(r.sourceInstanceID);
}

TEST_F(ManagerTest, PayloadHandlersWinAndLaterRegistrationsReplaceEarlierOnes) {
    ProcessMessageManager::registerRecordHandler(u"Both", &recordC);
    ProcessMessageManager::registerPayloadHandler(u"Both", &payloadA);
    ProcessMessageManager::registerPayloadHandler(u"Both", &payloadB);
    ProcessMessageManager::registerRecordHandler(u"RecordOnly", &recordC);
    MessageRecord record;
    record.sourceInstanceID = u"src";
    HandlerReply reply;
    EXPECT_TRUE(manager.dispatchMessage(u"Both", u"", reply, record));
    EXPECT_EQ(reply.text, u"B");
    EXPECT_TRUE(manager.dispatchMessage(u"RecordOnly", u"", reply, record));
    EXPECT_EQ(reply.text, u"src");
    EXPECT_FALSE(manager.dispatchMessage(u"both", u"", reply, record));  // case-sensitive
    payloadHandlerMap().erase(u"Both");
    recordHandlerMap().erase(u"Both");
    recordHandlerMap().erase(u"RecordOnly");
}

// The handler table against a standard map, over generated names (long ones
// that share their start, names that differ in one unit or in length, the
// empty name) and every operation in random order, past several growths.
TEST(HandlerTableTest, AgreesWithAStandardMap) {
    std::mt19937 random(7);
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    std::vector<std::u16string> names{u""};
    for (int i = 0; i < 400; ++i) {
        std::u16string name = pick(2) ? u"any.drov.app.Update" : u"";
        const std::size_t length = pick(12);
        for (std::size_t k = 0; k < length; ++k) name.push_back(u"aAz.\u00e9\u20ac"[pick(6)]);
        names.push_back(name);
    }
    for (int round = 0; round < 20; ++round) {
        HandlerTable<int> table;
        std::unordered_map<std::u16string, int> expected;
        for (int step = 0; step < 2000; ++step) {
            const std::u16string& name = names[pick(names.size())];
            switch (pick(10)) {
                case 0:
                    table.erase(name);
                    expected.erase(name);
                    break;
                case 1:
                    if (pick(50) == 0) {
                        table.clear();
                        expected.clear();
                    }
                    break;
                case 2:
                case 3:
                case 4:
                    table.insert_or_assign(name, step);
                    expected.insert_or_assign(name, step);
                    break;
                default: {
                    const int* found = table.find(name);
                    const auto it = expected.find(name);
                    ASSERT_EQ(found != nullptr, it != expected.end()) << "round " << round;
                    if (found) {
                        ASSERT_EQ(*found, it->second) << "round " << round;
                    }
                }
            }
            ASSERT_EQ(table.size(), expected.size()) << "round " << round << ", step " << step;
        }
        for (const std::u16string& name : names)
            ASSERT_EQ(table.find(name) != nullptr, expected.count(name) == 1);
    }
}

TEST(MessageRecordTest, ReadsOnlyTheGroupsOfItsVersion) {
    std::u16string a = u"a", e = u"extra";
    WireMessage wire{};
    wire.targetKind = wire.targetAppletID = wire.targetAppletVersion = wire.targetInstanceID =
        a.c_str();
    wire.sourceAppletID = wire.sourceAppletVersion = wire.sourceInstanceID = a.c_str();
    wire.messageName = wire.payload = a.c_str();
    wire.extraText = e.c_str();
    wire.wireFlag48 = wire.wireFlag49 = wire.wireFlag50 = 1;
    for (int32_t version : {1, 2, 3}) {
        wire.version = version;
        MessageRecord record(wire);
        EXPECT_EQ(record.extraText, version >= 2 ? u"extra" : u"") << version;
        EXPECT_EQ(record.wireFlag48, version >= 2 ? 1 : 0) << version;
        EXPECT_EQ(record.wireFlag50, version >= 3 ? 1 : 0) << version;
        MessageRecord copy(record);
        EXPECT_EQ(copy.toWire()->version, 3);
        EXPECT_EQ(copy.extraText, record.extraText);
    }
}

TEST(MessageRecordTest, DefaultsAndTheWireViewPointIntoTheRecord) {
    MessageRecord record;
    EXPECT_EQ(record.targetKind, u"Invalid");
    EXPECT_EQ(record.wireFlag41, 1);
    record.payload = u"<x/>";
    const WireMessage* wire = record.toWire();
    EXPECT_EQ(wire->payload, record.payload.c_str());
    EXPECT_EQ(wire->version, 3);
    EXPECT_EQ(wire->wireFlag41, 1);
    EXPECT_EQ(wire->padding43, 0);
    EXPECT_EQ(std::u16string(wire->extraText), u"");
}

}  // namespace
}  // namespace vantle
