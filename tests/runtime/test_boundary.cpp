// The C boundary: argument checks, the wire versions, reply marshalling and
// the release rule, the life cycle of initialize and finalize.
#include <cstdio>
#include <cstring>

#include "host_fixture.h"

namespace vantle::test {
namespace {

// Feeds the library hand-built wire records and ordinary deliveries, then checks the reply text,
// the release slot and the recorded log lines. WireFixture builds a complete version-3 record
// whose pointers refer to its own strings, so it must outlive the call, and a copy would still
// point into the original. Each raw test then spoils the part it is about. Tests that care about
// the release slot fill it with sentinelRelease first, which tells a slot left alone from one the
// library set to null.
struct WireFixture {
    std::u16string empty;
    std::u16string kind = u"Applet", name = u"NoSuchMessage", payload = u"<data/>";
    WireMessage wire{};

    WireFixture() {
        wire.version = 3;
        wire.targetKind = kind.c_str();
        wire.targetAppletID = empty.c_str();
        wire.targetAppletVersion = empty.c_str();
        wire.targetInstanceID = empty.c_str();
        wire.sourceAppletID = empty.c_str();
        wire.sourceAppletVersion = empty.c_str();
        wire.sourceInstanceID = empty.c_str();
        wire.messageName = name.c_str();
        wire.payload = payload.c_str();
        wire.extraText = empty.c_str();
    }
};

// Only its address matters: the tests compare the slot with it and never call it.
bool sentinelRelease(void*) {
    return true;
}

using BoundaryTest = HostTest;

TEST_F(BoundaryTest, NullMessageOrAnyNullTextIsInvalidArgumentsAndLeavesTheSlot) {
    start();
    ReleaseFn slot = &sentinelRelease;
    EXPECT_EQ(std::u16string(host().processRaw(nullptr, &slot)), u"InvalidArguments");
    EXPECT_EQ(slot, &sentinelRelease);

    // These nine texts lie within the part of the record that version 1 has too; extraText comes
    // after it and is not in the list.
    const char16_t* WireMessage::*texts[] = {&WireMessage::targetKind,
                                             &WireMessage::targetAppletID,
                                             &WireMessage::targetAppletVersion,
                                             &WireMessage::targetInstanceID,
                                             &WireMessage::sourceAppletID,
                                             &WireMessage::sourceAppletVersion,
                                             &WireMessage::sourceInstanceID,
                                             &WireMessage::messageName,
                                             &WireMessage::payload};
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        // A fresh record each round leaves texts[i] as the only null. With a shared one, the nulls
        // of earlier rounds would hide a missing check on a later text.
        WireFixture f;
        f.wire.*texts[i] = nullptr;
        slot = &sentinelRelease;
        EXPECT_EQ(std::u16string(host().processRaw(&f.wire, &slot)), u"InvalidArguments")
            << "text " << i;
        EXPECT_EQ(slot, &sentinelRelease) << "text " << i;
    }
    // No handler has this name, so a record that got past the argument check with its name intact
    // would have logged this warning. An empty result shows that the refusal comes before the
    // lookup.
    EXPECT_TRUE(logsWith(u"WARN: NoSuchMessage message is not defined").empty());
}

TEST_F(BoundaryTest, ANullReleaseSlotIsRefused) {
    start();
    WireFixture f;
    // The record itself is complete, so the null slot is the only ground for the refusal.
    EXPECT_EQ(std::u16string(host().processRaw(&f.wire, nullptr)), u"InvalidArguments");
}

TEST_F(BoundaryTest, VersionOneIsServedWithoutReadingTheLaterFields) {
    start();
    WireFixture f;
    f.wire.version = 1;
    // A version-1 host's record ends at offset 44; whatever lies beyond must
    // not be read.
    f.wire.extraText = reinterpret_cast<const char16_t*>(uintptr_t{0x1});
    // The null expected below must therefore have been written by the library: a served message
    // clears the slot even when its reply is empty, while a refused one leaves it as it was.
    ReleaseFn slot = &sentinelRelease;
    EXPECT_EQ(std::u16string(host().processRaw(&f.wire, &slot)), u"");
    EXPECT_EQ(slot, nullptr);
}

TEST_F(BoundaryTest, UnknownMessageGetsTheEmptyConstantAndOneWarning) {
    start();
    // Start-up logs and sends messages of its own. Dropping them makes the single warning and the
    // empty sent() below speak for this message alone.
    host().clear();
    auto reply = deliver(u"NoSuchMessage", u"<data/>");
    EXPECT_EQ(reply.text, u"");
    EXPECT_FALSE(reply.releasable);
    auto warnings = logsWith(u"WARN: NoSuchMessage message is not defined");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, 20);
    EXPECT_EQ(warnings[0].module, u"VantleAppBL");
    EXPECT_EQ(warnings[0].component, u"ProcessMessageManager");
    // The name shows up in the formatted text but not in the format, so it was passed as the
    // argument for %s.
    EXPECT_EQ(warnings[0].format, u"WARN: %s message is not defined");
    EXPECT_EQ(warnings[0].reserved1, u"");
    EXPECT_EQ(warnings[0].reserved2, u"");
    EXPECT_TRUE(host().sent().empty());
}

TEST_F(BoundaryTest, AMessageNameIsOnlyEverALogArgument) {
    start();
    host().clear();
    deliver(u"%s%n%x%d", u"");
    // Used as a format, this name would make the log callback fetch arguments nobody passed, and
    // %n would write through one of them. Finding it unexpanded shows it went in through %s.
    EXPECT_EQ(logsWith(u"WARN: %s%n%x%d message is not defined").size(), 1u);
}

TEST_F(BoundaryTest, ProcessMessageBeforeInitializeAnswersEmptyAndLogsNothing) {
    // Init is a message that a started panel answers with Success, so the empty reply here is due
    // to the missing start-up and not to an unknown name.
    auto reply = deliver(u"Init", u"<xmldata/>");
    EXPECT_EQ(reply.text, u"");
    EXPECT_FALSE(reply.releasable);
    EXPECT_TRUE(host().logs().empty());
}

TEST_F(BoundaryTest, InitializeAndFinalizeResults) {
    EXPECT_EQ(host().initialize(u""), 0);  // an empty but non-null text starts up
    HostInitRecord record{};
    {
        // A second reference to the library the host has loaded.
        const host::LibraryHandle library(kLibraryPath);
        ASSERT_TRUE(library.ok()) << library.error();
        // A null text and a null record both count as success. The finalize line expected further
        // down reaches the host's log only if these two calls leave the callbacks of the first
        // initialize() in place.
        EXPECT_EQ(library.initialize(nullptr, &record), 0);
        EXPECT_EQ(library.initialize(u"<x/>", nullptr), 0);
    }

    host().clear();
    EXPECT_EQ(host().finalize(u"bye"), 1);
    EXPECT_EQ(logsWith(u"Finalize called: bye").size(), 1u);
    // Nothing is torn down: messages are still served.
    deliver(u"NoSuchMessage");
    EXPECT_EQ(logsWith(u"WARN: NoSuchMessage message is not defined").size(), 1u);
}

TEST_F(BoundaryTest, InitializeLogsItsArgumentsOnlyAsAnArgument) {
    host().initialize(u"<a>%s%n</a>");
    auto lines = logsWith(u"Initialize called: <a>%s%n</a>");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 30);
    EXPECT_EQ(lines[0].component, u"");
}

TEST_F(BoundaryTest, WithoutLogOrSendCallbacksNothingIsLoggedOrSent) {
    // The two false arguments withhold the callbacks. Start-up and the unknown message would
    // normally use them, so the test also shows that both get through without calling a null
    // pointer.
    host().initialize(host::startupArguments(u"VantlePanel_BL", u"1.0", u"i", u"/x"), false, false);
    deliver(u"NoSuchMessage");
    EXPECT_TRUE(host().logs().empty());
    EXPECT_TRUE(host().sent().empty());
}

}  // namespace
}  // namespace vantle::test
