#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "in_process_host.h"
#include "services/command_centre_client.h"
#include "services/peers.h"

using namespace vantle;
using namespace vantle::test;

namespace {

class CommandCentreTest : public ServiceTest {
protected:
    HostLink link{gHost.initRecord().hostSend};
    CommandCentreClient client{&link, kTestAppletID, kTestAppletVersion, kTestInstanceID};

    static void answer(std::u16string_view name, std::optional<std::u16string> reply) {
        gHost.answer(target_kind::kCommandCentre, std::u16string(name), std::move(reply));
    }

    static void expectFromPanel(const SentMessage& m) {
        EXPECT_EQ(u8(m.targetKind), "CmdCtr");
        EXPECT_EQ(u8(m.sourceAppletID), u8(kTestAppletID));
        EXPECT_EQ(u8(m.sourceAppletVersion), u8(kTestAppletVersion));
        EXPECT_EQ(u8(m.sourceInstanceID), u8(kTestInstanceID));
    }
};

TEST_F(CommandCentreTest, EmptyNameOrSpecifierSendsNothing) {
    EXPECT_FALSE(client.sendCommandCentreMessage(u"", u"<msgTypes/>", u"", u"", u""));
    EXPECT_FALSE(client.launchApp(u"", true, u"", true));
    EXPECT_FALSE(client.isAppRunning(u""));
    EXPECT_TRUE(gHost.sent.empty());
}

TEST_F(CommandCentreTest, RegistrationCarriesEmptyTargetsAndTheFullSender) {
    const std::u16string types =
        u"<msgTypes><msgType>" + std::u16string(msg::kQuotaPush) + u"</msgType></msgTypes>";
    answer(peer::command_centre::kRegisterMsg, u"false");
    EXPECT_TRUE(
        client.sendCommandCentreMessage(peer::command_centre::kRegisterMsg, types, u"", u"", u""));

    const SentMessage& m = onlySent();
    expectFromPanel(m);
    EXPECT_EQ(u8(m.messageName), u8(peer::command_centre::kRegisterMsg));
    EXPECT_EQ(m.payload, types);
    EXPECT_EQ(u8(m.targetAppletID), "");
    EXPECT_EQ(u8(m.targetAppletVersion), "");
    EXPECT_EQ(u8(m.targetInstanceID), "");
    EXPECT_EQ(m.async, 1);
}

TEST_F(CommandCentreTest, RelayCarriesItsTargetsAndIsAlwaysAsync) {
    EXPECT_TRUE(client.sendCommandCentreMessage(u"RelayedRequest", u"<q/>",
                                                peer::command_centre::kStorageServiceAppletID,
                                                u"2.0", u"inst-9"));
    const SentMessage& m = onlySent();
    expectFromPanel(m);
    EXPECT_EQ(u8(m.targetAppletID), u8(peer::command_centre::kStorageServiceAppletID));
    EXPECT_EQ(u8(m.targetAppletVersion), "2.0");
    EXPECT_EQ(u8(m.targetInstanceID), "inst-9");
    EXPECT_EQ(m.async, 1);
}

TEST_F(CommandCentreTest, LaunchAppPayloadAndFocus) {
    for (const bool focus : {true, false}) {
        gHost.reset();
        client.launchApp(peer::command_centre::kStorageServiceSpecifier, focus, u"--quiet & <x>",
                         true);
        const SentMessage& m = onlySent();
        expectFromPanel(m);
        EXPECT_EQ(u8(m.messageName), u8(peer::command_centre::kLaunchApp));
        EXPECT_EQ(u8(m.targetAppletID), "");
        EXPECT_EQ(u8(m.targetAppletVersion), "");
        EXPECT_EQ(u8(m.targetInstanceID), "");
        EXPECT_EQ(m.async, 1);
        const Payload payload = parsePayload(m.payload);
        EXPECT_EQ(payload.root, "xmlData");
        EXPECT_EQ(payload.rows,
                  (Rows{{"specifier", u8(peer::command_centre::kStorageServiceSpecifier)},
                        {"focus", focus ? "1" : "0"},
                        {"cmdLine", "--quiet & <x>"}}));
    }
}

TEST_F(CommandCentreTest, OnlyTheReplyOneCountsAsYes) {
    struct Case {
        std::optional<std::u16string> reply;
        bool yes;
    };
    const Case cases[] = {
        {u"1", true},   {u"true", false}, {u"0", false},
        {u" 1", false}, {u"", false},     {std::nullopt, false},
    };
    for (const Case& c : cases) {
        gHost.reset();
        answer(peer::command_centre::kLaunchApp, c.reply);
        answer(peer::command_centre::kIsAppRunning, c.reply);
        const std::string label = u8(c.reply.value_or(u"(null)"));
        EXPECT_EQ(client.launchApp(u"app", false, u"", false), c.yes) << label;
        EXPECT_TRUE(client.launchApp(u"app", false, u"", true)) << label;
        EXPECT_EQ(client.isAppRunning(peer::command_centre::kStorageServiceSpecifier), c.yes)
            << label;

        ASSERT_EQ(gHost.sent.size(), 3u);
        EXPECT_EQ(gHost.sent[0].async, 0);
        EXPECT_EQ(gHost.sent[1].async, 1);
        const SentMessage& running = gHost.sent[2];
        expectFromPanel(running);
        EXPECT_EQ(u8(running.messageName), u8(peer::command_centre::kIsAppRunning));
        EXPECT_EQ(running.payload, peer::command_centre::kStorageServiceSpecifier);
        EXPECT_EQ(u8(running.targetAppletID), "");
        EXPECT_EQ(running.async, 0);
    }
}

}  // namespace
