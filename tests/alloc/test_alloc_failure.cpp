// Allocation failure through the C boundary: allocation number N of a whole
// start-up and download journey fails, for every N. The library may not let
// an exception out, may not crash, replies as it does for any other failure,
// and serves the same journey again once memory is back.
//
// This executable replaces the global operator new family and exports it
// (-rdynamic), so the library that our host dlopen's allocates through it;
// pugixml's allocations, made in the shared libpugixml that the library also
// uses, go through the same counter. Only what the library does inside an
// entry point counts: the host's own callbacks are left alone.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "applet_host.h"
#include "handler_names.h"
#include "host_fixture.h"
#include "platform_fixtures.h"

namespace {

// Inside an entry point of the library, and not inside a host callback.
thread_local bool tInLibrary = false;
thread_local bool tInHost = false;

long gCount = 0;            // allocations counted so far in this journey
long gFailAt = 0;           // the one to refuse; 0 for none
long gFailed = 0;           // how many were refused
long gOperatorNewSeen = 0;  // of the counted ones, how many came through operator new

bool refuse(bool operatorNew) {
    if (!tInLibrary || tInHost) return false;
    ++gCount;
    if (operatorNew) ++gOperatorNewSeen;
    if (gCount != gFailAt) return false;
    ++gFailed;
    return true;
}

void* allocate(std::size_t size, bool nothrow) {
    void* p = refuse(true) ? nullptr : std::malloc(size ? size : 1);
    if (!p && !nothrow) throw std::bad_alloc();
    return p;
}

void* allocateAligned(std::size_t size, std::align_val_t align, bool nothrow) {
    const auto a = static_cast<std::size_t>(align);
    void* p = refuse(true) ? nullptr : vantle::test::allocateAlignedBlock(a, size);
    if (!p && !nothrow) throw std::bad_alloc();
    return p;
}

void* pugiAllocate(std::size_t size) {
    return refuse(false) ? nullptr : std::malloc(size);
}

// Marks the library's side of an entry point.
struct InLibrary {
    InLibrary() { tInLibrary = true; }
    ~InLibrary() { tInLibrary = false; }
};
struct InHost {
    InHost() { tInHost = true; }
    ~InHost() { tInHost = false; }
};

}  // namespace

#include "failing_operator_new.inc"

namespace vantle::test {
namespace {

const char16_t* hostSend(const WireMessage* message, ReleaseFn* slot) {
    InHost host;
    return host::AppletHost::sendCallback()(message, slot);
}

// The error lines that an entry point logs when it caught a failure.
long gBoundaryErrors = 0;

// Log lines are formatted, as a host would, and dropped; the entry points'
// error lines are counted.
void hostLog(int32_t, const char16_t*, const char16_t*, const char16_t*, const char16_t*,
             const char16_t* format, ...) {
    InHost host;
    const std::u16string_view text(format);
    if (text == u"ERROR: %s message failed part way; the reply is empty" ||
        text == u"ERROR: Initialize failed part way; the start-up is incomplete")
        ++gBoundaryErrors;
    va_list args;
    va_start(args, format);
    host::formatLog(format, args);
    va_end(args);
}

constexpr char16_t kDownload[] =
    u"<xmldata><action>Download</action><assetId>asset-1</assetId><sort>featured</sort>"
    u"<category>icons</category><oneUpView>false</oneUpView><isCopyOnly>true</isCopyOnly>"
    u"<isDownloadOnly>false</isDownloadOnly></xmldata>";

constexpr char kOrder[] =
    "<xmldata><assetId>asset-1</assetId><header param=\"Authorization\">bearer tok-123</header>"
    "</xmldata>";

// The library loaded afresh, with peers under which a download ends in an
// order: an asset has been downloaded before, file sync is on, storage is not
// full, the storage service is not running.
class Library {
public:
    Library() : host_(kLibraryPath) {
        host_.reply(u"R7Container_BL", u"IsPanelMasked", u"false");
        host_.reply(u"R7Container_BL", u"GetUserProfileXml",
                    u"<profileData><AccessToken>tok-123</AccessToken><UserGuid>{5A1B2C3D-0000-"
                    u"4000-8000-000000000001}</UserGuid></profileData>");
        host_.reply(u"R7Container_BL", u"getKyroClientID", u"client-42");
        host_.reply(u"R7Prefs_CoreExt", u"GetValue", u"true");
        host_.reply(u"R7Prefs_CoreExt", u"GetLocalConfigXmlPath", u"<r7prefs><output/></r7prefs>");
        host_.reply(u"LocManager_CoreExt", u"LocalizeData", u"<localizedData/>");
        host_.reply(u"FilesPanel_BL", u"IsPrivateCloudAvailable", u"false");
        host_.reply(u"FilesPanel_BL", u"GetFileSyncPref",
                    u"<filePrefs><fileSync>on</fileSync></filePrefs>");
        host_.reply(u"Core", u"GetCurrentApplicationVersion", u"27.1");
        host_.reply(u"CmdCtr", u"isAppRunning", u"0");
        host_.reply(u"VantlePanel_UI", u"StartDownload", u"ui-ok");
        host_.respondByDefault([](const host::RecordedMessage&) { return std::u16string(); });
    }

    bool loaded() const { return host_.loaded(); }

    void start() {
        HostInitRecord record{};
        record.hostSend = &hostSend;
        record.hostLog = &hostLog;
        const std::u16string arguments = host::startupArguments(
            u"VantlePanel_BL", u"2.5", u"inst-7", u"/opt/talvo/applets/VantlePanel");
        int32_t started;
        {
            InLibrary library;
            started = host_.initializeRaw(arguments.c_str(), &record);
        }
        EXPECT_EQ(started, 0);
    }

    // The reply, which is one that the message may give when something fails.
    std::u16string deliver(const std::u16string& name, const std::u16string& payload) {
        const std::u16string empty, kind = u"Applet", source = u"VantlePanel_UI";
        WireMessage wire{};
        wire.version = 3;
        wire.targetKind = kind.c_str();
        wire.targetAppletID = u"VantlePanel_BL";
        wire.targetAppletVersion = u"1.0";
        wire.targetInstanceID = empty.c_str();
        wire.sourceAppletID = source.c_str();
        wire.sourceAppletVersion = u"1.0";
        wire.sourceInstanceID = empty.c_str();
        wire.messageName = name.c_str();
        wire.payload = payload.c_str();
        wire.wireFlag41 = 1;
        wire.extraText = empty.c_str();
        ReleaseFn release = nullptr;
        const char16_t* text;
        {
            InLibrary library;
            text = host_.processRaw(&wire, &release);
        }
        EXPECT_NE(text, nullptr);
        std::u16string reply = text ? text : u"";
        if (release) release(const_cast<char16_t*>(text));
        EXPECT_TRUE(reply.empty() || reply == u"Success" || reply == u"Failure" ||
                    reply == u"<error/>" || reply == u"0" || reply == u"ui-ok")
            << u8(name) << ": " << u8(reply);
        return reply;
    }

    // The order of the last download, as the UI received it; empty for none.
    std::string order() const {
        std::string out;
        for (const auto& m : host_.sent())
            if (m.messageName == u"StartDownload") out = u8(m.payload);
        return out;
    }

    int outstandingReplies() const { return host_.outstandingReplies(); }

private:
    host::AppletHost host_;
};

// What runs while allocations may fail, and what must work afterwards in the
// same library, with memory back.
struct Sweep {
    const char* name;
    void (*underFailure)(Library&);
    void (*afterwards)(Library&);
};
void PrintTo(const Sweep& sweep, std::ostream* os) {
    *os << sweep.name;
}

void startAndDownload(Library& library) {
    library.start();
    library.deliver(u"Init", u"<xmldata><uiInstanceID>ui-1</uiInstanceID></xmldata>");
    library.deliver(u"WillStartDownload", kDownload);
}

// A second start-up and download: a failure that the library carried on with
// (a one-time set-up that was never tried again) shows here.
void downloadAgain(Library& library) {
    startAndDownload(library);
    EXPECT_EQ(library.order(), kOrder);
}

// Without a second start-up, every handler once, the storage service's first:
// a start-up cut short must leave no handler that it registered without what
// that handler uses.
void everyHandler(Library& library) {
    library.deliver(u"UserContextData",
                    u"<feature-response><feature-entry id=\"com.talvo.oobe.zev.v1.vantle."
                    u"designLibrary\" state=\"true\"/></feature-response>");
    library.deliver(u"ConnectToStorageServiceRequest", {});
    library.deliver(u"SendMessageToOstrel",
                    u"<xmldata><requestType>ostrel.SuiteMessage.get</requestType>"
                    u"<requestPayload>p</requestPayload></xmldata>");
    for (const char16_t* name : kHandlerNames) library.deliver(name, kDownload);
}

const Sweep kSweeps[] = {
    {"StartUpAndDownloadThenAgain", &startAndDownload, &downloadAgain},
    {"StartUpThenEveryHandler", [](Library& library) { library.start(); }, &everyHandler},
};

class AllocationFailureTest : public ::testing::TestWithParam<Sweep> {};

// Allocation N fails, for every N that the part under failure makes. Each N
// gets a freshly loaded library, so that every run starts from the same state
// and allocates the same way.
TEST_P(AllocationFailureTest, EveryAllocationFailsOnce) {
    const Sweep& sweep = GetParam();
    pugi::set_memory_management_functions(&pugiAllocate, &std::free);

    // Without a failure: how many allocations the part makes.
    long total, operatorNew;
    {
        Library library;
        ASSERT_TRUE(library.loaded());
        gCount = gFailAt = gFailed = gOperatorNewSeen = 0;
        sweep.underFailure(library);
        total = gCount;
        operatorNew = gOperatorNewSeen;
        sweep.afterwards(library);
    }
    // The library really allocates through the replaced operator new, and
    // through pugixml's functions.
    ASSERT_GT(operatorNew, 50);
    ASSERT_LT(operatorNew, total);

    long refused = 0;
    gBoundaryErrors = 0;
    for (long n = 1; n <= total && !HasFailure(); ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total));
        {
            Library library;
            ASSERT_TRUE(library.loaded());
            gCount = gFailed = 0;
            gFailAt = n;
            try {
                sweep.underFailure(library);
            } catch (...) {
                ADD_FAILURE() << "an exception left the library";
            }
            refused += gFailed;
            gFailAt = 0;
            sweep.afterwards(library);
            EXPECT_EQ(library.outstandingReplies(), 0);
        }
        ASSERT_FALSE(host::AppletHost::isLoaded(kLibraryPath));
    }
    EXPECT_EQ(refused, total);  // every N did refuse one allocation
    // Some failures reach the boundary, and what is caught there is logged.
    EXPECT_GT(gBoundaryErrors, 0);
    pugi::set_memory_management_functions(&std::malloc, &std::free);
    std::printf(
        "%s: allocation failure injected at each of N = 1 to %ld; %ld caught at the "
        "boundary\n",
        sweep.name, total, gBoundaryErrors);
}

INSTANTIATE_TEST_SUITE_P(Sweeps, AllocationFailureTest, ::testing::ValuesIn(kSweeps),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace vantle::test
