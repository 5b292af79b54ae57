// The checks of `applet-host validate`, one table. Each runs in a child
// process of its own (validate.cpp) and talks to the library only through
// its three entry points, with our host (tools/host) and the simulated peers.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "applet_host.h"
#include "output/output.h"
#include "scenario/demo.h"
#include "scenario/scenario.h"
#include "scenario/std_regex.h"
#include "scenario/world.h"
#include "session/library_file.h"
#include "session/runner.h"
#include "session/session.h"
#include "session/watch.h"
#include "validate/validate.h"

namespace vantle::tool {
namespace {

using host::toUtf16;
using host::toUtf8;

// The forty messages the panel registers, as the host names them.
constexpr const char* kHandled[] = {
    "Init",
    "ShowView",
    "OnUIQuit",
    "WillShowPreview",
    "SigningOut",
    "WillStartDownload",
    "GetAuthToken",
    "Search",
    "FilterChanged",
    "AssetDownloadAnalytics",
    "UserContextData",
    "AlertResponseDownloadVantleAsset",
    "AlertResponseFileSync",
    "AlertResponseFreeUser",
    "ErrorDownloadUnauthorized",
    "ErrorDownloadLimitReached",
    "AlertResponseStorageLimitReached",
    "ErrorVantleCustomerSupportClicked",
    "ErrorNoNetwork",
    "NoInternetScrimClick",
    "SignInComplete",
    "ShowingProxyDialog",
    "ShowDesignLibrarySyncStatusBar",
    "HideDesignLibrarySyncStatusBar",
    "OpenURL",
    "ErrorLearnMoreClicked",
    "DumpUILogs",
    "LearnMoreClickedOnMaskScreen",
    "UpdateUserProfile",
    "SendMessageToOstrel",
    "ConnectToStorageServiceRequest",
    "freezePanel",
    "unFreezePanel",
    "UpdateCloudList",
    "OneUpLearnMoreClick",
    "qova.files.QuotaResponse",
    "qova.files.QuotaPush",
    "lmlibraries.service.QueryResponse",
    "lmlibraries.service.Initialized",
    "any.drov.app.UpdateActiveCloudCompleted",
};

// These spellings must match their entries in kHandled: sender() compares message names with them
// by text, and a difference would send the notice under the user interface's name instead of the
// files panel's.
constexpr char kQuotaResponse[] = "qova.files.QuotaResponse";
constexpr char kQuotaPush[] = "qova.files.QuotaPush";
constexpr char kActiveCloud[] = "any.drov.app.UpdateActiveCloudCompleted";

// The reply each handler gives for a payload that is not well-formed XML
// (empty, or nested deeper than the library reads), in the states these
// checks put the panel in: started, "Init" delivered, then each handler with
// each payload in turn. A handler that does not parse its payload gives its
// usual reply (the two dialog answers "Success" while no download is parked).
// None: the reply is the host's own, or does not depend on the payload.
const char* notXmlReply(std::string_view name) {
    // Built on the first call and kept. The replies are string literals, so the pointer handed
    // back stays valid after the function returns.
    static const std::pair<std::string_view, const char*> kReplies[] = {
        {"Init", "<error/>"},
        {"ShowView", "<error/>"},
        {"OnUIQuit", "0"},
        {"WillShowPreview", "Success"},
        {"SigningOut", "Success"},
        {"WillStartDownload", "<error/>"},
        {"GetAuthToken", ""},
        {"Search", "<error/>"},
        {"FilterChanged", ""},
        {"AssetDownloadAnalytics", ""},
        {"UserContextData", "Failure"},
        {"AlertResponseDownloadVantleAsset", "Success"},
        {"AlertResponseFileSync", "Success"},
        {"AlertResponseFreeUser", "<error/>"},
        {"ErrorDownloadUnauthorized", ""},
        {"ErrorDownloadLimitReached", ""},
        {"AlertResponseStorageLimitReached", ""},
        {"ErrorVantleCustomerSupportClicked",
         nullptr},  // the container's reply to the page request
        {"ErrorNoNetwork", ""},
        {"NoInternetScrimClick", ""},
        {"SignInComplete", "Success"},
        {"ShowingProxyDialog", ""},
        {"ShowDesignLibrarySyncStatusBar", "Success"},
        {"HideDesignLibrarySyncStatusBar", "Success"},
        {"OpenURL", ""},
        {"ErrorLearnMoreClicked", ""},
        {"DumpUILogs", ""},
        {"LearnMoreClickedOnMaskScreen", ""},
        {"UpdateUserProfile", "Success"},
        {"SendMessageToOstrel", "Success"},
        {"ConnectToStorageServiceRequest", nullptr},  // ignores its payload; the flags decide
        {"freezePanel", "Success"},
        {"unFreezePanel", "Success"},
        {"UpdateCloudList", "Success"},
        {"OneUpLearnMoreClick", "Success"},
        {"qova.files.QuotaResponse", "Failure"},
        {"qova.files.QuotaPush", "Failure"},
        {"lmlibraries.service.QueryResponse", "Success"},
        {"lmlibraries.service.Initialized", "Success"},
        {"any.drov.app.UpdateActiveCloudCompleted", "Failure"},
    };
    // A linear search over forty rows, which costs nothing beside the delivery it judges. A
    // handler added to kHandled needs a row here too, otherwise its reply is not compared.
    for (const auto& [handler, reply] : kReplies)
        if (handler == name) return reply;
    // A name without a row gives the same null as a row that holds nullptr, and
    // throughEveryHandler skips the comparison for both.
    return nullptr;
}

// Makes a text fit for one line of a report. The width counts bytes of UTF-8, not characters; a
// text of exactly 80 bytes is shown whole, and one of 81 is cut to 80 and gets the ellipsis.
std::string shown(std::string_view text, std::size_t width = 80) {
    std::string out(text.substr(0, width));
    // Line breaks and other control bytes become spaces, so that a reply cannot break up the
    // report. The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be -61 there,
    // count as less than 0x20 and be blanked.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return "\"" + out + (text.size() > width ? "…" : "") + "\"";
}

// The one source of the start-up arguments. Probe::start() and the raw calls in checkInitialize
// both take them from here, so a repeated initialize differs from the first in nothing but its
// order.
std::string startup() {
    return toUtf8(host::startupArguments(u"VantlePanel_BL", u"1.0", u"VantlePanel_BL-1",
                                         u"/opt/talvo/applets/VantlePanel"));
}

// A message record whose texts live as long as it does.
struct Record {
    // The defaults describe a message from the panel's user interface to its logic, so a check
    // sets just the name, the payload and sometimes the sender. The texts left empty still yield a
    // valid pointer to a terminator, which is what separates an empty text from a null one at the
    // boundary.
    std::u16string kind = u"Applet", target = u"VantlePanel_BL", targetVersion = u"1.0",
                   targetInstance, source = u"VantlePanel_UI", sourceVersion = u"1.0",
                   sourceInstance, name, payload, extra;

    // The result holds pointers into this record's strings. Assigning to one of them afterwards,
    // or letting the record go, leaves the wire form dangling, so set all the texts first and keep
    // the record until the call is over.
    WireMessage wire(int32_t version = 3) const {
        WireMessage w{};
        // The version changes this number alone: the later fields are filled in for version 1 as
        // well. A check that wants a record that really ends early has to cut it, as
        // checkRecordVersions does.
        w.version = version;
        w.targetKind = kind.c_str();
        w.targetAppletID = target.c_str();
        w.targetAppletVersion = targetVersion.c_str();
        w.targetInstanceID = targetInstance.c_str();
        w.sourceAppletID = source.c_str();
        w.sourceAppletVersion = sourceVersion.c_str();
        w.sourceInstanceID = sourceInstance.c_str();
        w.messageName = name.c_str();
        w.payload = payload.c_str();
        w.wireFlag41 = 1;
        w.extraText = extra.c_str();
        return w;
    }
};

// The version-1 texts, each of which must not be null.
constexpr const char16_t* WireMessage::*kTexts[] = {
    &WireMessage::targetKind,       &WireMessage::targetAppletID, &WireMessage::targetAppletVersion,
    &WireMessage::targetInstanceID, &WireMessage::sourceAppletID, &WireMessage::sourceAppletVersion,
    &WireMessage::sourceInstanceID, &WireMessage::messageName,    &WireMessage::payload};
// In the same order as kTexts, because checkNullArguments uses one index for both. A field added
// to one array belongs at the same place in the other, or a failure names the wrong text.
constexpr const char* kTextNames[] = {"targetKind",       "targetAppletID", "targetAppletVersion",
                                      "targetInstanceID", "sourceAppletID", "sourceAppletVersion",
                                      "sourceInstanceID", "messageName",    "payload"};

// Serves by its address alone. A check puts it into the release slot before a call; if it is still
// there afterwards, the library wrote nothing. Null could not mark this, since a library may write
// null for a reply that needs no release.
bool sentinelRelease(void*) {
    return true;
}

// The library loaded into our host, answering every send with an empty
// text unless told otherwise; each delivery is announced to the watch.
class Probe {
public:
    explicit Probe(const std::string& library) : host_(library) {
        // Throws instead of reporting a failed check, so code that holds a Probe can count on a
        // loaded library.
        if (!host_.loaded()) throw ToolError{explainLoadFailure(library, host_.error())};
        // Set in the constructor, ahead of any start(), because the library may already send while
        // it initializes. A check that needs a real answer for one message adds its own responder,
        // as checkNotices does.
        host_.respondByDefault(
            [](const host::RecordedMessage&) { return std::optional<std::u16string>(u""); });
    }

    host::AppletHost& host() { return host_; }

    // May be called more than once: checkInitialize and checkFinalize do so to see the start-up
    // repeated. The result is returned and not judged here, and the checks that only need a
    // running library ignore it.
    int32_t start() {
        const watch::Scope watched("initialize");
        return host_.initialize(toUtf16(startup()));
    }

    // Delivers and returns the reply; none when it was null.
    std::optional<std::string> deliver(const std::string& name, const std::u16string& payload,
                                       const std::string& from = "VantlePanel_UI") {
        const watch::Scope watched(name);
        // Has to live until processRaw returns, since the wire record points into its strings.
        Record r;
        r.name = toUtf16(name);
        r.payload = payload;
        r.source = toUtf16(from);
        const WireMessage wire = r.wire();
        // Starts as null, so that a library which leaves the slot alone causes no call through a
        // stray pointer below.
        ReleaseFn release = nullptr;
        const char16_t* text = host_.processRaw(&wire, &release);
        std::optional<std::string> reply;
        // Copied and converted before the release function runs, because the library's text may be
        // gone after it.
        if (text) reply = toUtf8(text);
        if (release) release(const_cast<char16_t*>(text));
        return reply;
    }

    int32_t finalize(const std::u16string& text) {
        // The scope object lives until the function returns, so the call in the return statement
        // is still covered by it.
        const watch::Scope watched("finalize");
        return host_.finalize(text);
    }

    // The raw call, for records the check builds itself.
    const char16_t* raw(const WireMessage* wire, ReleaseFn* slot, const std::string& what) {
        // Unlike deliver(), this neither copies nor releases the reply. The caller inspects the
        // slot and calls the function in it, and `what` does no more than name the call for the
        // watch.
        const watch::Scope watched(what);
        return host_.processRaw(wire, slot);
    }

private:
    // Held by value, so the host goes when the probe does. checkReload depends on that: it ends
    // the probe's scope before it asks whether the library is still loaded.
    host::AppletHost host_;
};

// Gives each message a plausible sender, since a handler can see who sent it. Names that are
// neither a files-panel notice nor a library-service message fall through to the user interface.
std::string sender(std::string_view name) {
    if (name == kQuotaResponse || name == kQuotaPush) return "FilesPanel_BL";
    if (name == kActiveCloud) return "FilesPanel_BL";
    // rfind with start position 0 can match only at the beginning, so this is a prefix test:
    // "lmlibraries.service.Initialized" passes, and a name with the prefix further in does not.
    if (name.rfind("lmlibraries.", 0) == 0) return "LIBS";
    return "VantlePanel_UI";
}

// ---------------------------------------------------------------- boundary

void checkExports(const CheckInput& in, CheckReport& r) {
    // Works from the symbol listing and makes no Probe, so nothing of the library is called in
    // this check.
    const LibraryFile file = inspectLibrary(in.library);
    // Does not return: the comparisons below still run on whatever exports were read, so an
    // unreadable file is also reported as lacking entry points.
    if (!file.error.empty()) r.fail("its symbols cannot be read: " + file.error);
    std::vector<std::string> extra, missing;
    // set_difference needs both ranges sorted in the same order, so kEntryPoints has to stay
    // sorted, as do the exports of the listing. The first call finds what is exported beyond the
    // contract, the second, with the ranges swapped, what is lacking.
    std::set_difference(file.exports.begin(), file.exports.end(), kEntryPoints.begin(),
                        kEntryPoints.end(), std::back_inserter(extra));
    std::set_difference(kEntryPoints.begin(), kEntryPoints.end(), file.exports.begin(),
                        file.exports.end(), std::back_inserter(missing));
    for (const auto& m : missing) r.fail("it does not export " + m);
    if (!extra.empty()) {
        std::string names;
        // Names at most ten, since a library built without hidden symbols may export thousands.
        // With 12 extra symbols the message says 12, lists the first ten and ends in an ellipsis.
        for (std::size_t i = 0; i < extra.size() && i < 10; ++i)
            names += (names.empty() ? "" : ", ") + extra[i];
        r.fail("it exports " + std::to_string(extra.size()) +
               " symbols beyond the three entry points (" + names +
               (extra.size() > 10 ? ", …" : "") +
               "): they can clash with the host's and other applets' symbols; hide them (a "
               "version script with local: *;)");
    }
}

// `reply` must be the constant "InvalidArguments", with the slot untouched.
void expectInvalid(CheckReport& r, const char16_t* reply, ReleaseFn slot, const std::string& what) {
    // Null is tested first because a string view made from a null pointer is undefined behaviour.
    if (!reply)
        r.fail(what + ": the reply is null, not \"InvalidArguments\"");
    else if (std::u16string_view(reply) != u"InvalidArguments")
        r.fail(what + ": the reply is " + shown(toUtf8(reply)) + ", not \"InvalidArguments\"");
    if (slot != &sentinelRelease) r.fail(what + ": the release slot was written");
}

void checkNullArguments(const CheckInput& in, CheckReport& r) {
    Probe probe(in.library);
    // The library is started so that the refusals below come from the arguments and not from a
    // panel that was never initialized. Whether the start itself succeeds is left to
    // checkInitialize.
    probe.start();
    ReleaseFn slot = &sentinelRelease;
    expectInvalid(r, probe.raw(nullptr, &slot, "(a null message)"), slot, "a null message");
    Record record;
    record.name = u"Search";
    record.payload = u"<xmldata><query>q</query></xmldata>";
    const WireMessage whole = record.wire();
    // Here the message is whole and the slot is missing, so only the reply can be judged. Nothing
    // can be released either: the library had nowhere to put a release function.
    const char16_t* reply = probe.raw(&whole, nullptr, "Search");
    if (!reply || std::u16string_view(reply) != u"InvalidArguments")
        r.fail("a null release slot: the reply is not \"InvalidArguments\"");
    // Three versions times nine texts make 27 records, each lacking exactly one text.
    for (int32_t version : {1, 2, 3}) {
        for (std::size_t i = 0; i < std::size(kTexts); ++i) {
            // A new wire record each time, so the text nulled in the last round is back. The copy
            // points into `record`, which outlives both loops.
            WireMessage wire = record.wire(version);
            wire.*kTexts[i] = nullptr;
            slot = &sentinelRelease;
            const std::string what =
                "version " + std::to_string(version) + ", " + kTextNames[i] + " null";
            // Written ahead of the call, because a library that dereferences the null text ends
            // this process and leaves no later chance to say which text it was.
            r.trace(what);
            expectInvalid(r, probe.raw(&wire, &slot, "Search"), slot, what);
        }
    }
    // Refusing them changed nothing: a whole record is still served.
    slot = &sentinelRelease;
    reply = probe.raw(&whole, &slot, "Search");
    // Served means three things here: a reply, not the refusal, and a slot the library has
    // written, be it with a function or with null for a reply that needs no release.
    if (!reply || std::u16string_view(reply) == u"InvalidArguments" || slot == &sentinelRelease)
        r.fail("after the refused records, a whole \"Search\" was not served");
    else if (slot)
        slot(const_cast<char16_t*>(reply));
}

// Two pages, the second inaccessible: a record placed to end at the boundary
// shows whether the library reads beyond the version it was given.
class GuardedPage {
public:
    // The page size is asked for and not assumed, because protection applies to whole pages and
    // differs between systems.
    GuardedPage() {
        size_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        // Mapped as one region, so that the two pages are adjacent. Two separate mappings could
        // lie apart, and a read past the first would then not be certain to hit the protected one.
        void* p =
            mmap(nullptr, 2 * size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw ToolError{"cannot map a guarded page"};
        base_ = static_cast<unsigned char*>(p);
        mprotect(base_ + size_, size_, PROT_NONE);
    }
    ~GuardedPage() { munmap(base_, 2 * size_); }
    // A copy would share the mapping, and both destructors would unmap it.
    GuardedPage(const GuardedPage&) = delete;
    GuardedPage& operator=(const GuardedPage&) = delete;

    // The first `bytes` of `wire`, ending where the page does.
    const WireMessage* place(const WireMessage& wire, std::size_t bytes) {
        // With a page of 4096 bytes and a record of 80, the record starts at offset 4016 and its
        // last byte is at 4095, so reading one byte more faults. `bytes` may not exceed a page. It
        // should also be a multiple of the record's alignment, which holds for the offset of a
        // pointer field and for the size of the whole struct.
        unsigned char* at = base_ + size_ - bytes;
        // Copies the record's pointers and not the texts behind them, so the Record must stay
        // alive. A further call overwrites the same end of the page, so only the latest placed
        // record is usable.
        std::memcpy(at, &wire, bytes);
        return reinterpret_cast<const WireMessage*>(at);
    }

private:
    unsigned char* base_ = nullptr;
    std::size_t size_ = 0;
};

void checkRecordVersions(const CheckInput& in, CheckReport& r) {
    Probe probe(in.library);
    probe.start();
    GuardedPage page;
    // A version-1 record ends before extraText: a library that reads the
    // version-2 fields of it faults on the guard page.
    for (const char* name : kHandled) {
        // Declared inside the loop and alive until the reply is released at its end. The wire
        // record itself is a temporary, but its bytes are on the guarded page before it goes.
        Record record;
        record.name = toUtf16(name);
        record.payload = u"<xmldata/>";
        record.source = toUtf16(sender(name));
        // The offset of extraText is the length of a version-1 record, so the guard page begins
        // exactly where that field would be.
        const WireMessage* wire = page.place(record.wire(1), offsetof(WireMessage, extraText));
        r.trace(std::string("version 1, ") + name);
        ReleaseFn slot = &sentinelRelease;
        const char16_t* reply = probe.raw(wire, &slot, name);
        // Without a reply there is no text to compare and nothing to release, so the rest of the
        // round is skipped.
        if (!reply) {
            r.fail(std::string("a version-1 \"") + name + "\": the reply is null");
            continue;
        }
        if (std::u16string_view(reply) == u"InvalidArguments")
            r.fail(std::string("a version-1 \"") + name + "\" was refused as invalid");
        // A slot set to null is accepted: it marks a reply the host does not release. Only a slot
        // that still holds the sentinel counts as unset.
        if (slot == &sentinelRelease)
            r.fail(std::string("a version-1 \"") + name + "\": the release slot was not set");
        else if (slot)
            slot(const_cast<char16_t*>(reply));
    }
    // Versions 2 and 3 carry extraText, which a host may leave null.
    for (int32_t version : {2, 3}) {
        Record record;
        record.name = u"Search";
        record.payload = u"<xmldata><query>q</query></xmldata>";
        WireMessage whole = record.wire(version);
        // The null goes into the wire record after it is built, since wire() gives an empty text
        // and not a null one.
        whole.extraText = nullptr;
        ReleaseFn slot = &sentinelRelease;
        // Placed with its full size, so these versions are guarded as well: a read beyond the end
        // of the whole struct faults.
        const char16_t* reply = probe.raw(page.place(whole, sizeof whole), &slot, "Search");
        if (!reply)
            r.fail("version " + std::to_string(version) + " with a null extraText: a null reply");
        else if (slot && slot != &sentinelRelease)
            slot(const_cast<char16_t*>(reply));
    }
}

void checkInitialize(const CheckInput& in, CheckReport& r) {
    Probe probe(in.library);
    host::AppletHost& h = probe.host();
    // Filled with the host's real callbacks, so that a library which wrongly starts up on a null
    // argument has a way to send, and the sends show up in the list checked below.
    HostInitRecord record{};
    record.hostSend = host::AppletHost::sendCallback();
    record.hostLog = host::AppletHost::logCallback();
    const std::u16string arguments = toUtf16(startup());
    if (int32_t result = h.initializeRaw(nullptr, &record); result != 0)
        r.fail("initialize(null, record) returned " + std::to_string(result) + ", not 0");
    if (int32_t result = h.initializeRaw(arguments.c_str(), nullptr); result != 0)
        r.fail("initialize(arguments, null) returned " + std::to_string(result) + ", not 0");
    // The two calls above are the first on this fresh host, so an entry here can only come from
    // loading the library or from them.
    if (!h.sent().empty())
        r.fail("initialize with a null argument sent " + std::to_string(h.sent().size()) +
               " messages; it must do nothing");
    r.trace("initialize, first time");
    if (int32_t result = probe.start(); result != 0)
        r.fail("initialize returned " + std::to_string(result) + ", not 0");
    // The host's list keeps growing across both starts, so the second count is a difference: with
    // 4 messages after the first start and 8 after the second, `second` is 4. The check asks only
    // that it is not zero, not that both are equal.
    const std::size_t first = h.sent().size();
    r.trace("initialize, second time");
    if (int32_t result = probe.start(); result != 0)
        r.fail("a second initialize returned " + std::to_string(result) + ", not 0");
    const std::size_t second = h.sent().size() - first;
    if (first > 0 && second == 0)
        r.fail("a second initialize sent nothing; it repeats the start-up (" +
               std::to_string(first) + " messages the first time)");
    // deliver() gives an empty optional for a null reply, so this tests that there was a reply and
    // not what it said.
    if (!probe.deliver("Init", u"<xmldata/>"))
        r.fail("after a second initialize, \"Init\" got a null reply");
    // Without callbacks the library may neither log nor send, nor crash.
    HostInitRecord bare{};
    // This comes after two starts with real callbacks on purpose: a library that keeps the earlier
    // pointers when it is given null ones is caught by the last test, because the host would
    // record those calls.
    r.trace("initialize without callbacks");
    // Drops what the earlier starts sent and logged, without which the emptiness test at the end
    // would fail for every library that sends at start-up.
    h.clear();
    if (int32_t result = h.initializeRaw(arguments.c_str(), &bare); result != 0)
        r.fail("initialize without callbacks returned " + std::to_string(result));
    probe.deliver("Init", u"<xmldata/>");
    if (!h.sent().empty() || !h.logs().empty())
        r.fail("with null send and log callbacks, the library still called the host's");
}

void checkFinalize(const CheckInput& in, CheckReport& r) {
    Probe probe(in.library);
    probe.start();
    probe.deliver("Init", u"<xmldata/>");
    int32_t finalized = 0;
    { finalized = probe.finalize(u"validate"); }
    // A text gives 1 where a null gives 0; checkFinalizeNull covers the other half.
    if (finalized != 1) r.fail("finalize(text) returned " + std::to_string(finalized) + ", not 1");
    // Runs all forty handlers on the finalized library. Their replies are not compared with a
    // fixed text: what counts is that there is one and that it is not the refusal.
    for (const char* name : kHandled) {
        r.trace(std::string("after finalize: ") + name);
        const auto reply = probe.deliver(name, u"<xmldata/>", sender(name));
        if (!reply) r.fail(std::string("after finalize, \"") + name + "\" got a null reply");
        if (reply && *reply == "InvalidArguments")
            r.fail(std::string("after finalize, \"") + name + "\" was refused as invalid");
    }
    if (int32_t result = probe.finalize(u"again"); result != 1)
        r.fail("a second finalize returned " + std::to_string(result) + ", not 1");
    // The last step of the cycle: a start after two finalizes, judged by whether "Init" is
    // answered.
    probe.start();
    if (!probe.deliver("Init", u"<xmldata/>"))
        r.fail("initialize after finalize: \"Init\" got a null reply");
}

void checkFinalizeNull(const CheckInput& in, CheckReport& r) {
    // Uses the plain library handle because Probe::finalize takes a string reference, which cannot
    // be null. It also means that finalize is called here on a library that was never initialized.
    host::LibraryHandle library(in.library);
    if (!library.ok()) throw ToolError{explainLoadFailure(in.library, library.error())};
    const watch::Scope watched("finalize");
    if (int32_t result = library.finalize(nullptr); result != 0)
        r.fail("finalize(null) returned " + std::to_string(result) + ", not 0");
}

long threadCount() {
    // Linux lists one entry per thread in this folder. The overloads taking an error code do not
    // throw, so on a failure the function returns what it has counted, which is 0 if the folder
    // cannot be opened.
    long n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

// The host's callbacks are for the library's calls: a send or a log line
// while no entry point runs (from a thread of its own, after a reply) may
// meet a host that is unloading it, or gone.
void checkOutsideCalls(const CheckInput& in, CheckReport& r) {
    Probe probe(in.library);
    probe.start();
    probe.deliver("Init", u"<xmldata/>");
    // Taken after the start-up, so threads the library keeps for its whole life are part of the
    // baseline and the wait below does not run out on them.
    const long settled = threadCount();
    for (const char* name : kHandled) {
        r.trace(std::string("deliver ") + name);
        probe.deliver(name, u"<xmldata/>", sender(name));
    }
    // What the library's own threads do once the host is quiet: they have
    // a moment, until their number is back where it was.
    r.trace("waiting for the library's threads");
    // An upper bound for a library that leaves an additional thread running. The check does not
    // fail when the five seconds pass; only a call made outside an entry point counts.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (threadCount() > settled && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Waited even when the number of threads never rose, so that a call made late by a long-lived
    // thread still falls into the quiet period.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    probe.finalize(u"validate");
    const host::ReleaseAudit a = probe.host().audit();
    if (a.outsideCalls == 0) return;
    std::string calls;
    // Each recorded call goes on a line of its own below the message, after the total.
    for (const auto& line : a.outside) calls += "\n" + line;
    r.fail("the library called the host outside an entry point (" + std::to_string(a.outsideCalls) +
           (a.outsideCalls == 1 ? " call" : " calls") +
           "); a host may be unloading it by then:" + calls);
}

// ---------------------------------------------------------------- sessions

// A scripted session with the simulated peers: the demo's steps, each trace
// block also written as a line to the report.
struct Played {
    // Copies, because the session, the world and the state folder object are locals of play() and
    // are gone when a check looks at the results. The token and the folder's path are kept as
    // texts to search for.
    std::vector<TraceEvent> events;
    host::ReleaseAudit audit;
    std::string token, stateDir;
};

std::string traceLine(const TraceEvent& e) {
    // Two spaces per level, so a delivery made inside a send stands to the right of it: depth 2
    // gives four spaces.
    std::string indent(static_cast<std::size_t>(e.depth) * 2, ' ');
    switch (e.kind) {
        case EventKind::Delivery:
            return indent + "▶ " + e.from + " → " + e.name;
        case EventKind::Send:
            return indent + e.from + " → " + e.to + "  " + e.name;
        case EventKind::Log:
            return indent + "· log " + std::to_string(e.level) + " " + e.component;
        case EventKind::Note:
            return indent + "! " + e.text;
    }
    // Reached only for a value that is none of the four kinds. As the switch has no default, a
    // compiler can warn when a new kind is added without a case.
    return {};
}

using Setup = std::function<void(Session&, Peers&)>;

Played play(const std::string& library, CheckReport& r, const Setup& setup = {}) {
    // The demo scenario is compiled in, so these checks run without any scenario folder.
    const Scenario demo = parseScenario(kDemoScenario, "(demo)", ".");
    Played out;
    // The order of these locals matters: they are destroyed in reverse, so the session goes first,
    // then the peers, and last the world, the secrets and the state folder they were built on.
    StateDir state("");
    World world;
    if (demo.world) applyWorld(world, *demo.world, demo.file, demo.folder);
    Secrets secrets;
    Peers peers(world, state.path(), secrets);
    peers.prepare();
    Session session(library, Identity{}, peers, [&](const std::vector<TraceEvent>& block) {
        // Called with each block as the session produces it, so the report already holds the steps
        // before a crash. Log events are left out of it, but stay in session.events().
        for (const auto& e : block)
            if (e.kind != EventKind::Log) r.trace(traceLine(e));
    });
    if (!session.loaded()) throw ToolError{explainLoadFailure(library, session.error())};
    // After loading and before the start, so that a trigger added here can also fire on sends made
    // during start-up.
    if (setup) setup(session, peers);
    session.start();
    for (const Step& step : demo.steps) {
        // A step may change the world and send as well. The change comes first and the peers are
        // prepared again, so that the delivery is completed from, and answered in, the new state.
        if (step.world) {
            applyWorld(world, *step.world, demo.file, demo.folder);
            peers.prepare();
        }
        if (step.send) session.deliver(completeDelivery(*step.send, peers));
    }
    session.stop();
    // Collected after stop(), so that what the library does while stopping is part of the trace
    // and of the audit.
    out.events = session.events();
    out.audit = session.host().audit();
    out.token = world.profile.accessToken;
    out.stateDir = state.path().string();
    return out;
}

void checkHostReplies(const CheckInput& in, CheckReport& r) {
    const host::ReleaseAudit a = play(in.library, r).audit;
    if (a.foreignReleases > 0)
        r.fail(std::to_string(a.foreignReleases) +
               " calls of the host's release function with a pointer the host did not hand "
               "out, or had handed out and was given back already");
    if (!a.unreleased.empty()) {
        // Groups the names so that a reply leaked in a loop takes one entry: A, B, A becomes "A
        // ×2, B", in alphabetical order because the map is sorted.
        std::map<std::string, int> by;
        for (const auto& name : a.unreleased) ++by[name];
        std::string which;
        for (const auto& [name, n] : by)
            which += (which.empty() ? "" : ", ") + name + (n > 1 ? " ×" + std::to_string(n) : "");
        r.fail(std::to_string(a.unreleased.size()) + " of " + std::to_string(a.hostReplies) +
               " replies of the host were never released through the function the host gave "
               "with them (replies to: " +
               which + ")");
    }
    // Without this, a library that sends nothing would pass with no release ever observed.
    if (a.hostReplies == 0) r.fail("the session made no send that the host answered");
    r.trace(std::to_string(a.hostReplies) + " host replies, " + std::to_string(a.hostReleased) +
            " released");
}

void checkLibraryReplies(const CheckInput& in, CheckReport& r) {
    host::ReleaseAudit a = play(in.library, r).audit;
    {
        // Every handler once more, outside a session's order.
        Probe probe(in.library);
        // A separate library instance and host, so its audit starts at zero and is added to that
        // of the session. Only the counts about the library's own replies are merged, since
        // checkHostReplies judges the rest.
        probe.start();
        for (const char* name : kHandled) {
            host::Inbound message;
            message.name = toUtf16(name);
            message.payload = u"<xmldata/>";
            message.sourceAppletID = toUtf16(sender(name));
            // Set by hand, because this goes to the host directly and bypasses Probe::deliver,
            // which would announce the name.
            const watch::Scope watched(name);
            probe.host().deliver(message);
        }
        const host::ReleaseAudit b = probe.host().audit();
        a.libraryReplies += b.libraryReplies;
        a.nullReplies += b.nullReplies;
        a.releaseFailed += b.releaseFailed;
        a.unreleasable += b.unreleasable;
        a.problems.insert(a.problems.end(), b.problems.begin(), b.problems.end());
    }
    if (a.nullReplies > 0) r.fail(std::to_string(a.nullReplies) + " replies were null");
    if (a.releaseFailed > 0)
        r.fail(std::to_string(a.releaseFailed) + " release functions returned false");
    if (a.unreleasable > 0)
        r.fail(std::to_string(a.unreleasable) + " of " + std::to_string(a.libraryReplies) +
               " replies came without a release function but lie outside every loaded object "
               "(on the heap): the host cannot free them, so each leaks");
    // The details are added only if one of the totals above has failed the check, and at most four
    // of them, so that a leak in each reply does not flood the report.
    for (std::size_t i = 0; i < a.problems.size() && i < 4 && r.failed(); ++i)
        r.fail("  e.g. " + a.problems[i]);
}

void checkToken(const CheckInput& in, CheckReport& r) {
    const Played p = play(in.library, r);
    int lines = 0, leaks = 0;
    for (const auto& e : p.events) {
        if (e.kind != EventKind::Log) continue;
        ++lines;
        // The text, the module and the component are each searched, as the token could be logged
        // through any of them. The break at the end leaves this loop after the first hit, so a log
        // line counts once even if two fields hold the token.
        for (const std::string* text : {&e.text, &e.module, &e.component}) {
            if (text->find(p.token) == std::string::npos) continue;
            // Counts each such line but describes only the first three. With 7 there are three
            // detailed failures and a fourth that gives the total.
            if (++leaks <= 3) {
                // Masked before it is reported, so the report does not spread the token. Each pass
                // replaces one occurrence and searches again, so a line that holds it twice is
                // masked in both places.
                std::string masked = *text;
                for (auto at = masked.find(p.token); at != std::string::npos;
                     at = masked.find(p.token))
                    masked.replace(at, p.token.size(), "[the token]");
                r.fail("a log line of level " + std::to_string(e.level) + " holds the access " +
                       "token: " + shown(masked, 160));
            }
            break;
        }
    }
    if (leaks > 3) r.fail(std::to_string(leaks) + " log lines in all hold the token");
    // A session without log lines passes, as there is nothing to leak into. The trace records it
    // so that the pass can be read for what it is.
    if (lines == 0) r.trace("the session logged nothing");
}

// The trace of a session as lines to compare: GUIDs, the state folder and
// times vary between runs and are masked.
std::vector<std::string> comparable(const Played& p) {
    // Compiled once, as building a std::regex is slow compared with using it. It matches
    // hexadecimal groups of 8, 4, 4, 4 and 12 digits in either case.
    static const std::regex guid(
        "[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}");
    std::vector<std::string> lines;
    for (const auto& e : p.events) {
        // Puts all compared parts of an event on one line, so that comparing two sessions is
        // comparing strings. A null reply is spelled out, which keeps it distinct from an empty
        // one.
        std::string line = std::string(kindName(e.kind)) + " " + std::to_string(e.depth) + " " +
                           e.from + " → " + e.to + " " + e.name + " " + e.payload +
                           (e.reply ? " ⇒ " + *e.reply : std::string(" ⇒ (null)")) + " " +
                           std::to_string(e.level) + " " + e.component + " " + e.text;
        line = std::regex_replace(line, guid, "<guid>");
        // The test for an empty path is not decoration: searching for an empty text succeeds at
        // position 0 each time, and the loop would insert the mask without end.
        for (auto at = line.find(p.stateDir); !p.stateDir.empty() && at != std::string::npos;
             at = line.find(p.stateDir))
            line.replace(at, p.stateDir.size(), "<state>");
        lines.push_back(std::move(line));
    }
    return lines;
}

void checkDeterminism(const CheckInput& in, CheckReport& r) {
    const auto first = comparable(play(in.library, r));
    const auto second = comparable(play(in.library, r));
    // Only the part that both traces have can be compared event by event. A difference in length
    // is looked at afterwards.
    const std::size_t n = std::min(first.size(), second.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (first[i] == second[i]) continue;
        r.fail("the traces part at event " + std::to_string(i + 1) + " of " +
               std::to_string(first.size()) + ":\n  first:  " + shown(first[i], 200) +
               "\n  second: " + shown(second[i], 200));
        // Stops at the first difference, because the events after it are likely to be shifted or
        // to follow from it and would only bury the cause.
        return;
    }
    if (first.size() != second.size())
        r.fail("the first session has " + std::to_string(first.size()) + " events, the second " +
               std::to_string(second.size()));
}

// Deliveries from inside the send callback, on the same thread or on a
// thread joined inside it; a lock held across a send would hang here.
void reentrant(const CheckInput& in, CheckReport& r, bool otherThread) {
    // Builds a delivery from a name alone; completeDelivery supplies the rest with the help of the
    // peers. The worker flag is the single difference between the two re-entry checks.
    auto nested = [&](Peers& peers, const std::string& name) {
        StepDelivery step;
        step.delivery.name = name;
        Delivery d = completeDelivery(step, peers);
        d.worker = otherThread;
        return d;
    };
    const Played p = play(in.library, r, [&](Session& session, Peers& peers) {
        auto on = [&](const std::string& send, const std::string& name) {
            Trigger t;
            // Captures the name by copy, since the trigger is kept by the session and outlives
            // this call and its reference parameter.
            t.when = [send](const TraceEvent& e) { return e.name == send; };
            t.delivery = nested(peers, name);
            session.addTrigger(std::move(t));
        };
        // Five deliveries hang on four sends, with two of them on GetFileSyncPref. The messages
        // are chosen to arrive at different points of the session; a library that does not make
        // one of these sends simply skips that trigger.
        on("IsPanelMasked", kQuotaPush);        // during start-up
        on("GetFileSyncPref", kQuotaResponse);  // during a download
        on("GetFileSyncPref", kActiveCloud);
        on("ShowNoAssetDownloadedDialog", "Search");  // inside the UI's answer
        on("LocalizeData", "UserContextData");
    });
    int nestedDeliveries = 0;
    for (const auto& e : p.events) {
        // Depth 0 is a step of the script. Anything deeper was made while the library was inside
        // another call, which is what this check is about.
        if (e.kind != EventKind::Delivery || e.depth == 0) continue;
        ++nestedDeliveries;
        if (!e.reply) r.fail("\"" + e.name + "\", delivered from inside a send, got no reply");
        if (e.reply && *e.reply == "InvalidArguments")
            r.fail("\"" + e.name + "\", delivered from inside a send, was refused");
    }
    // Guards against an empty pass: if no trigger fired, nothing about re-entry has been tested.
    if (nestedDeliveries == 0)
        r.fail(
            "no delivery could be made from inside a send: the library sent none of "
            "IsPanelMasked, GetFileSyncPref, ShowNoAssetDownloadedDialog, LocalizeData");
    r.trace(std::to_string(nestedDeliveries) + " deliveries from inside sends");
}

// CheckDef::run is a plain function pointer and cannot carry the flag, so each variant has a
// function of its own.
void checkReentrantSameThread(const CheckInput& in, CheckReport& r) {
    reentrant(in, r, false);
}
void checkReentrantJoinedThread(const CheckInput& in, CheckReport& r) {
    reentrant(in, r, true);
}

// The three notices the host may deliver off its main thread, from several
// threads at once, beside the user interface's traffic on this one.
void checkNotices(const CheckInput& in, CheckReport& r) {
    Probe probe(in.library);
    host::AppletHost& h = probe.host();
    // A specific answer for this one request, in place of the probe's empty default. It is
    // registered before the start and before the threads exist, so the responders do not change
    // while they run.
    h.respond(u"FilesPanel_BL", u"GetFileSyncPref", [](const host::RecordedMessage&) {
        return std::optional<std::u16string>(u"<filePrefs><fileSync>on</fileSync></filePrefs>");
    });
    probe.start();
    probe.deliver("Init", u"<xmldata/>");
    // One letter repeated 300 times makes a damaged copy easy to spot, as its run has another
    // length. At this size the text also lies well beyond the small in-object buffer of a
    // std::u16string, so copying it involves the heap.
    const std::u16string ids[] = {std::u16string(300, u'A'), std::u16string(300, u'B'),
                                  std::u16string(300, u'C')};
    constexpr int kThreads = 3, kEach = 1500, kUi = 150;
    // Failures are counted here and reported after the join, because CheckReport keeps its failed
    // state in a plain bool that several threads may not write at once.
    std::atomic<int> bad{0}, delivered{0};
    std::atomic<bool> stop{false};
    // Goes to processRaw directly and without a watch scope, so the name the watch shows comes
    // from the user-interface messages on the main thread. Each call builds its own record and
    // releases its own reply; only the host and the counters are shared.
    auto deliverOn = [&](const char* name, const std::u16string& payload) {
        Record rec;
        rec.name = toUtf16(name);
        rec.payload = payload;
        rec.source = u"FilesPanel_BL";
        const WireMessage wire = rec.wire();
        ReleaseFn release = nullptr;
        const char16_t* reply = h.processRaw(&wire, &release);
        if (!reply || std::u16string_view(reply) == u"InvalidArguments") ++bad;
        if (release) release(const_cast<char16_t*>(reply));
        ++delivered;
    };
    std::vector<std::thread> threads;
    // The index is captured by copy, since the loop changes it while the threads run. The rest is
    // captured by reference, which is valid because all threads are joined before these locals go.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach && !stop; ++i) {
                // The offset by thread makes the three start on different notices: at i = 0,
                // thread 0 sends the quota response, thread 1 the quota push and thread 2 the
                // cloud change. Over 1500 rounds each thread sends 500 of each.
                switch ((i + t) % 3) {
                    case 0:
                        // The free space switches between 0 and 1073741824 with the parity of i,
                        // so consecutive responses of a thread report opposite states.
                        deliverOn(kQuotaResponse,
                                  u"<response><status>success</status><storage><free>" +
                                      toUtf16(std::to_string(i % 2 ? 0 : 1 << 30)) +
                                      u"</free></storage></response>");
                        break;
                    case 1:
                        // The value changes with each round (4097 for i = 1, for example), so
                        // successive pushes from one thread are not repeats.
                        deliverOn(kQuotaPush, u"<response><status>success</status><storage><free>" +
                                                  toUtf16(std::to_string(4096 + i)) +
                                                  u"</free></storage></response>");
                        break;
                    default:
                        deliverOn(kActiveCloud, u"<message><clouds activeCloud=\"" +
                                                    ids[(i + t) % 3] + u"\"/></message>");
                }
            }
        });
    for (int i = 0; i < kUi; ++i) {
        // A new asset ID in each round, so no download repeats an earlier one.
        const std::string asset = "AST-" + std::to_string(i);
        probe.deliver("WillStartDownload",
                      toUtf16("<xmldata><assetId>" + asset + "</assetId><isDownloadOnly>false" +
                              "</isDownloadOnly><isCopyOnly>true</isCopyOnly></xmldata>"));
        // Answers the question that the download before it may have raised, so that each round
        // goes through both halves of the exchange while notices arrive.
        probe.deliver("AlertResponseDownloadVantleAsset",
                      u"<xmldata><ContinueDownload>Accept</ContinueDownload></xmldata>");
        // Restarts and sign-outs are mixed in more rarely: 15 times "Init" and 6 times
        // "SigningOut" in 150 rounds. They are not part of the number of messages traced at the
        // end, which counts the 300 of the download exchange.
        if (i % 10 == 0) probe.deliver("Init", u"<xmldata/>");
        if (i % 25 == 0) probe.deliver("SigningOut", u"<xmldata/>");
    }
    // Joined before the counters and the list of sent messages are read, so nothing is still
    // writing to them.
    for (auto& t : threads) t.join();
    if (bad > 0)
        r.fail(std::to_string(bad.load()) + " of " + std::to_string(delivered.load()) +
               " notices got a null or \"InvalidArguments\" reply");
    // A cloud ID the library passes on is one a notice set, never parts of two.
    int torn = 0;
    for (const auto& m : h.sent()) {
        for (const char16_t letter : {u'A', u'B', u'C'}) {
            // Twenty equal letters in a row are taken as the start of an ID, since ordinary text
            // does not contain them. The run is then measured: from 40 to 340 it is 300 and whole,
            // from 40 to 220 it is 180 and counts as torn. If it reaches the end of the payload,
            // the payload's size stands in for its end.
            const auto at = m.payload.find(std::u16string(20, letter));
            if (at == std::u16string::npos) continue;
            const auto run = m.payload.find_first_not_of(letter, at);
            if ((run == std::u16string::npos ? m.payload.size() : run) - at != 300) ++torn;
        }
    }
    if (torn > 0)
        r.fail(std::to_string(torn) + " messages carried a cloud ID that no notice set (a mix " +
               "of two, or a part of one)");
    r.trace(std::to_string(delivered.load()) + " notices from " + std::to_string(kThreads) +
            " threads beside " + std::to_string(kUi * 2) + " UI messages");
}

// ---------------------------------------------------------------- payloads

// Every field that a handler reads, each holding `fill`.
std::u16string fields(const std::u16string& fill) {
    // A fragment without a single root, so callers put it inside an element. The fill is inserted
    // unescaped, and markup in it would change the structure. The status, the two flags and the
    // download answer keep fixed values, so that handlers get past them to the fields that carry
    // the fill.
    return u"<message><clouds activeCloud=\"" + fill +
           u"\"/></message><response><status>success</status><storage><free>" + fill +
           u"</free></storage></response><feature-response><feature-entry "
           u"id=\"com.talvo.oobe.zev.v1.vantle.designLibrary\" state=\"true\"><data>" +
           fill + u"</data></feature-entry></feature-response><assetId>" + fill +
           u"</assetId><category>" + fill +
           u"</category><isDownloadOnly>false</isDownloadOnly><isCopyOnly>true</isCopyOnly>"
           u"<ContinueDownload>Accept</ContinueDownload><logInfo>" +
           fill + u"</logInfo><query>" + fill + u"</query><link>" + fill + u"</link><limit>" +
           fill + u"</limit><date>" + fill + u"</date><requestType>" + fill +
           u"</requestType><requestPayload>" + fill + u"</requestPayload><uiInstanceID>" + fill +
           u"</uiInstanceID><mode>" + fill + u"</mode><errorType>" + fill + u"</errorType>";
}
// The number of places where fields() inserts the fill. Only the size of the huge payload depends
// on it: a field added above without a change here makes that payload larger than intended.
constexpr std::size_t kFields = 15;

// Two levels of "a" around "x" give <a><a>x</a></a>. Built with loops and not by recursion,
// because at the depth used here recursion could exhaust the tool's own stack.
std::u16string nested(std::u16string_view name, std::size_t depth, const std::u16string& inner) {
    std::u16string open = u"<" + std::u16string(name) + u">",
                   close = u"</" + std::u16string(name) + u">";
    std::u16string xml;
    // The exact final length, 2 × (3 + 4) + 1 = 15 units in that example, so the text is not moved
    // while it grows to a megabyte or more.
    xml.reserve(depth * (open.size() + close.size()) + inner.size());
    for (std::size_t i = 0; i < depth; ++i) xml += open;
    xml += inner;
    for (std::size_t i = 0; i < depth; ++i) xml += close;
    return xml;
}

constexpr std::size_t kDeep = 100'000;
// 16 × 1048576 = 16777216 UTF-16 units, or 32 MiB of memory per copy.
constexpr std::size_t kHugeUnits = std::size_t{16} << 20;

// The names the handlers' queries descend through.
constexpr const char16_t* kQueryNames[] = {u"xmldata",      u"response", u"storage",
                                           u"message",      u"clouds",   u"feature-response",
                                           u"feature-entry"};

// With asNotXml false, the only demands on the reply are that it is not null and not the refusal,
// since the right reply then depends on the handler and its state.
struct Hostile {
    std::string what;
    std::u16string payload;
    bool asNotXml;  // the reply must be the one for a payload that is not XML
};

using Payloads = std::vector<Hostile> (*)();

// Delivers each of the payloads to every handler, after a start-up.
void throughEveryHandler(const CheckInput& in, CheckReport& r, Payloads payloads) {
    // One library instance serves all the payloads, so state carries over from one message to the
    // next. The replies in notXmlReply hold for this order, and reordering kHandled may change
    // what some handlers answer.
    Probe probe(in.library);
    probe.start();
    probe.deliver("Init", u"<xmldata/>");
    using Clock = std::chrono::steady_clock;
    double slowest = 0;
    std::string slowestName;
    // Built once ahead of the loops. The large payloads are thus not made again for each of the
    // forty handlers, and making them is not part of the time measured.
    const std::vector<Hostile> hostile = payloads();
    for (const char* name : kHandled) {
        for (const Hostile& h : hostile) {
            r.trace(std::string(name) + ": " + h.what);
            // Measures the whole of Probe::deliver, with its copy of the payload and the
            // conversion of the reply. The slowest is only traced; a limit on time is not applied
            // here.
            const auto started = Clock::now();
            const auto reply = probe.deliver(name, h.payload, sender(name));
            const double took = std::chrono::duration<double>(Clock::now() - started).count();
            if (took > slowest) {
                slowest = took;
                slowestName = std::string(name) + " (" + h.what + ")";
            }
            if (!reply) {
                r.fail(std::string("\"") + name + "\" with " + h.what + ": a null reply");
                continue;
            }
            if (*reply == "InvalidArguments")
                r.fail(std::string("\"") + name + "\" with " + h.what +
                       ": refused as invalid arguments");
            // Null stands for a handler whose reply cannot be predicted from the payload, and
            // leaves it with the two general tests above.
            const char* expected = notXmlReply(name);
            if (h.asNotXml && expected && *reply != expected)
                r.fail(std::string("\"") + name + "\" with " + h.what + ": the reply is " +
                       shown(*reply) + ", not " + shown(expected) +
                       " (the reply for a payload that is not XML)");
        }
    }
    r.trace("slowest: " + slowestName + ", " + std::to_string(slowest) + " s");
    // What the library sent and logged meanwhile stays well-formed UTF-16 and
    // never used a text from a message as a format.
    auto lone = [](const std::u16string& text) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char16_t c = text[i];
            // A high surrogate is fine only with a low one right behind it, and then both are
            // skipped: D83D DE00 passes, D83D followed by "a" does not. The bound on i + 1 makes a
            // high one at the very end count as unpaired.
            if (c >= 0xD800 && c <= 0xDBFF) {
                if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                    ++i;
                    continue;
                }
                return true;
            }
            // A low surrogate that belongs to a pair was stepped over above, so one met here has
            // no partner.
            if (c >= 0xDC00 && c <= 0xDFFF) return true;
        }
        return false;
    };
    // A payload relayed as it came (e.g. "ShowView") is the sender's.
    std::vector<std::u16string> given;
    // Leaves out the long payloads, because each one kept is copied and then searched for in the
    // messages sent. The surrogate payloads are far shorter than 4096 units and are kept.
    for (const Hostile& h : hostile)
        if (h.payload.size() < 4096) given.push_back(h.payload);
    auto relayed = [&](const std::u16string& payload) {
        return std::any_of(given.begin(), given.end(), [&](const std::u16string& g) {
            return payload.find(g) != std::u16string::npos;
        });
    };
    int unpaired = 0;
    for (const auto& m : probe.host().sent())
        if (lone(m.payload) && !relayed(m.payload)) {
            // Reports the first such message only; a library that passes text on unrepaired would
            // otherwise fail once per handler.
            if (++unpaired == 1)
                r.fail("the library sent \"" + toUtf8(m.messageName) +
                       "\" with an unpaired surrogate in its payload; every payload it sends "
                       "must be well-formed UTF-16 (an unpaired surrogate reads as U+FFFD)");
        }
    for (const auto& line : probe.host().logs())
        if (line.format.find(u"%n") != std::u16string::npos) {
            r.fail("a text from a message became a log format: " + shown(toUtf8(line.format)));
            break;
        }
}

std::vector<Hostile> notXml() {
    // Two ways of not being XML: elements that are never closed, and text with no element at all
    // and with bare markup characters.
    return {{"a payload that is not XML", u"<xmldata><assetId>7</assetId>", true},
            {"plain text", u"not xml & <", true}};
}
std::vector<Hostile> emptyPayload() {
    // Empty but not null: Record still gives a pointer to the terminator, so the library must take
    // it as a payload and not refuse it.
    return {{"an empty payload", u"", true}};
}
std::vector<Hostile> huge() {
    // The fill is 16777216 / 15 + 1 = 1118482 units, and fifteen of them make 16777230, just over
    // the intended size before the tags are counted. The payload is proper XML, so no fixed reply
    // is expected.
    return {{"a 16 Mi-unit payload",
             u"<xmldata>" + fields(std::u16string(kHugeUnits / kFields + 1, u'x')) + u"</xmldata>",
             false}};
}
std::vector<Hostile> deep() {
    // The tags are balanced, but the familiar fields lie below 100,000 levels of an unrelated
    // element. The library is expected to give up on the depth and answer as it does for text that
    // is not XML.
    return {{"100,000 nested elements",
             nested(u"a", kDeep, u"<xmldata>" + fields(u"7") + u"</xmldata>"), true}};
}
std::vector<Hostile> deepNames() {
    // One payload for each of the seven names, so this check makes 280 deliveries. As the element
    // a query looks for is there at each level, a search that descends by recursion or tries each
    // match again is put under more strain than by deep().
    std::vector<Hostile> out;
    for (const char16_t* name : kQueryNames)
        out.push_back(
            {"100,000 nested <" + toUtf8(name) + ">", nested(name, kDeep, fields(u"7")), true});
    return out;
}
std::vector<Hostile> surrogates() {
    // Spelled as numbers because a universal character name for a surrogate is not allowed in a
    // literal. None of them pairs up: D800 is followed by "b", DC00 comes after it, DFFF follows
    // another low one, and D83D is last, before the markup around the field.
    const std::u16string lone = {
        u'a', char16_t(0xD800), u'b', char16_t(0xDC00), char16_t(0xDFFF), char16_t(0xD83D)};
    return {{"lone surrogates in every field", u"<xmldata>" + fields(lone) + u"</xmldata>", false},
            {"a lone surrogate as the whole payload", std::u16string(1, char16_t(0xDC00)), true}};
}
std::vector<Hostile> formats() {
    // Used as a format, %s would read through an argument that is not there and %n would write
    // through one, so a mistake here tends to end the process. If it does not, the scan of the
    // logs finds it.
    return {{"\"%s%n%x\" in every field", u"<xmldata>" + fields(u"%s%n%x") + u"</xmldata>", false},
            {"\"%s%n%x\" as the payload", u"%s%n%x", true}};
}

// As with the re-entry checks, the table's function pointer cannot carry a payload list, so each
// list gets a small function.
void checkNotXml(const CheckInput& in, CheckReport& r) {
    throughEveryHandler(in, r, notXml);
}
void checkEmpty(const CheckInput& in, CheckReport& r) {
    throughEveryHandler(in, r, emptyPayload);
}
void checkHuge(const CheckInput& in, CheckReport& r) {
    throughEveryHandler(in, r, huge);
}
void checkDeep(const CheckInput& in, CheckReport& r) {
    throughEveryHandler(in, r, deep);
}
void checkDeepNames(const CheckInput& in, CheckReport& r) {
    throughEveryHandler(in, r, deepNames);
}
void checkSurrogates(const CheckInput& in, CheckReport& r) {
    throughEveryHandler(in, r, surrogates);
}
void checkFormats(const CheckInput& in, CheckReport& r) {
    throughEveryHandler(in, r, formats);
}

// ---------------------------------------------------------------- reload

struct Usage {
    long residentKiB = 0, descriptors = 0, threads = 0, mappings = 0;
};

long entries(const char* folder) {
    // A folder that cannot be read counts as far as it got, without an exception. For the
    // descriptors, the iterator's own open folder is counted too, but equally in both
    // measurements, so it cancels out.
    long n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

Usage usage() {
    Usage u;
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    // The first two numbers of statm are the total and the resident size, both in pages.
    statm >> size >> resident;
    // With pages of 4096 bytes the factor is 4, so 500 resident pages are 2000 KiB.
    u.residentKiB = resident * (sysconf(_SC_PAGESIZE) / 1024);
    u.descriptors = entries("/proc/self/fd");
    u.threads = entries("/proc/self/task");
    std::ifstream maps("/proc/self/maps");
    // The file has one line for each mapping, so counting lines is enough.
    for (std::string line; std::getline(maps, line);) ++u.mappings;
    return u;
}

void checkReload(const CheckInput& in, CheckReport& r) {
    // The first three loads may fill caches and pools that stay for good. Measuring from the end
    // of the third leaves 17 cycles in which a real leak adds up.
    constexpr int kCycles = 20, kWarmUp = 3;
    if (inspectLibrary(in.library).pe)
        r.trace(
            "platform-specific: a Windows DLL loads in a new applet-probe.exe each cycle, so "
            "this measures the host's side of the pipe, not the DLL's process");
    Usage before;
    // Lets the failure be reported once. A library that stays mapped does so in each cycle, and
    // twenty equal messages would say no more.
    bool stayed = false;
    for (int cycle = 1; cycle <= kCycles; ++cycle) {
        {
            r.trace("cycle " + std::to_string(cycle));
            // The inner block ends this probe before the code after it asks whether the library is
            // still mapped and measures the process. In one scope with them, the library would
            // still be loaded at that point.
            Probe probe(in.library);
            probe.start();
            probe.deliver("Init", u"<xmldata/>");
            probe.deliver("Search", u"<xmldata><query>icons</query></xmldata>");
            probe.deliver("WillStartDownload",
                          u"<xmldata><assetId>AST-1</assetId><isDownloadOnly>false"
                          u"</isDownloadOnly></xmldata>");
            probe.deliver(kQuotaPush,
                          u"<response><status>success</status><storage><free>4096"
                          u"</free></storage></response>",
                          "FilesPanel_BL");
            probe.finalize(u"cycle");
        }
        if (!stayed && host::AppletHost::isLoaded(in.library)) {
            stayed = true;
            r.fail("the library stays mapped after dlclose (cycle " + std::to_string(cycle) +
                   "), so a host cannot unload it and it keeps its state across a reload "
                   "(STB_GNU_UNIQUE symbols do this; build with -fno-gnu-unique)");
        }
        // Taken with no probe alive, as is the measurement at the end, so the two compare like
        // with like.
        if (cycle == kWarmUp) before = usage();
    }
    const Usage after = usage();
    auto grew = [&](const char* what, long a, long b, long allowed) {
        // One-sided: a number that shrinks passes. With an allowance of 0, a single descriptor or
        // thread left behind in the 17 cycles is enough to fail.
        if (b - a > allowed)
            r.fail(std::string(what) + " grew from " + std::to_string(a) + " to " +
                   std::to_string(b) + " over " + std::to_string(kCycles - kWarmUp) +
                   " loads and unloads");
    };
    grew("open file descriptors", before.descriptors, after.descriptors, 0);
    grew("threads", before.threads, after.threads, 0);
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's allocator keeps freed memory in quarantine and maps
    // more as it goes: in a sanitizer build of the tool, memory tells nothing.
    r.trace("memory not compared: this applet-host is built with AddressSanitizer");
#else
    // Eight leaves room for the allocator's own mappings, yet one mapping leaked per cycle makes
    // 17 and fails.
    grew("memory mappings", before.mappings, after.mappings, 8);
    // 4096 KiB over 17 cycles is about 240 KiB per cycle; steady growth below that is not told
    // apart from noise.
    constexpr long kGrowthKiB = 4096;
    grew("resident memory (KiB)", before.residentKiB, after.residentKiB, kGrowthKiB);
#endif
    r.trace("resident " + std::to_string(before.residentKiB) + " → " +
            std::to_string(after.residentKiB) + " KiB; descriptors " +
            std::to_string(before.descriptors) + " → " + std::to_string(after.descriptors));
}

// ---------------------------------------------------------------- scenarios

class CollectingSink : public Sink {
public:
    // Keeps a reference, so the report has to outlive the sink. In checkScenario it belongs to the
    // caller and does.
    explicit CollectingSink(CheckReport& r) : r_(r) {}
    void block(const std::vector<TraceEvent>& events) override {
        for (const auto& e : events)
            if (e.kind != EventKind::Log) r_.trace(traceLine(e));
    }
    void check(const CheckResult& c) override {
        // Expectations that hold leave no line of their own; checkScenario traces how many there
        // were.
        if (c.passed) return;
        r_.fail(c.file + ":" + std::to_string(c.line) + ": " + c.step + ": " + c.what +
                (c.detail.empty() ? "" : "\n  " + c.detail));
    }
    // The totals are taken from the result of runScenario, so there is nothing to do here.
    void closing(int, int) override {}

private:
    CheckReport& r_;
};

void checkScenario(const CheckInput& in, CheckReport& r) {
    const Scenario scenario = loadScenario(in.scenario);
    RunSettings settings;
    settings.library = in.library;
    // The verdict comes through this sink: each failed expectation calls fail() on the report as
    // it happens. The counts in the result are only traced and do not decide anything.
    CollectingSink sink(r);
    Secrets secrets;
    const ScenarioResult result = runScenario(scenario, settings, sink, secrets);
    r.trace(std::to_string(result.passed) + " expectations held, " + std::to_string(result.failed) +
            " failed");
}

// ---------------------------------------------------------------- the table

const CheckDef kChecks[] = {
    {"boundary.exports", "exactly the three entry points are exported", checkExports, {}},
    {"boundary.null-arguments",
     "a null message, a null slot, a null text in each place of records of versions 1, 2 and 3: "
     "\"InvalidArguments\", slot untouched",
     checkNullArguments,
     {}},
    {"boundary.record-versions",
     "a version-1 record is read no further than its end; versions 2 and 3 with a null "
     "extraText are served",
     checkRecordVersions,
     {}},
    {"boundary.initialize",
     "initialize with null arguments does nothing and returns 0; twice repeats the start-up; "
     "null callbacks are never called",
     checkInitialize,
     {}},
    {"boundary.finalize",
     "finalize returns 1 and tears nothing down: every message is still served, initialize "
     "works again",
     checkFinalize,
     {}},
    {"boundary.finalize-null", "finalize(null) returns 0", checkFinalizeNull, {}},
    {"boundary.outside-calls",
     "every handler, then a quiet host: the library sends and logs only while an entry point "
     "runs",
     checkOutsideCalls,
     {}},
    {"release.host-replies",
     "a whole session: every host reply is released once, through the function the host gave, "
     "and never a foreign pointer",
     checkHostReplies,
     {}},
    {"release.library-replies",
     "a whole session and every handler: each reply is released by its slot, or is a constant; "
     "none leaks",
     checkLibraryReplies,
     {}},
    {"payload.not-xml",
     "every handler, payloads that are not XML: a reply, the documented one",
     checkNotXml,
     {}},
    {"payload.empty",
     "every handler, an empty payload: the reply for a payload that is not XML",
     checkEmpty,
     {}},
    {"payload.huge",
     "every handler, a 16 Mi-unit payload: a reply within the timeout",
     checkHuge,
     {}},
    {"payload.deep",
     "every handler, 100,000 nested elements: the reply for a payload that is not XML",
     checkDeep,
     {}},
    {"payload.deep-names",
     "every handler, 100,000 nested elements of each name its queries descend through",
     checkDeepNames,
     {}},
    {"payload.surrogates",
     "every handler, lone surrogates: a reply, and only well-formed UTF-16 sent on",
     checkSurrogates,
     {}},
    {"payload.format",
     "every handler, \"%s%n%x\" in every field: a reply, and never a format",
     checkFormats,
     {}},
    {"reentry.same-thread",
     "a whole session with deliveries from inside the send callback, on the same thread",
     checkReentrantSameThread,
     {}},
    {"reentry.joined-thread",
     "the same, delivered on a thread joined inside the send callback",
     checkReentrantJoinedThread,
     {}},
    {"threads.notices",
     "the three off-main notices from three threads beside user-interface traffic",
     checkNotices,
     {}},
    {"reload",
     "dlopen, a short session, dlclose, twenty times: no growth of memory or handles",
     checkReload,
     {}},
    {"logs.token", "a whole session: the access token in no log line", checkToken, {}},
    {"determinism",
     "the same scripted session twice gives the same trace, GUIDs aside",
     checkDeterminism,
     {}},
};

}  // namespace

std::vector<CheckDef> validationChecks(const std::string& scenarioDir) {
    // Starts with a copy of the fixed table, so the built-in checks come first and the scenarios
    // can be appended without touching it.
    std::vector<CheckDef> checks(std::begin(kChecks), std::end(kChecks));
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // A folder that is missing or unreadable is no error here: the list then has just the built-in
    // checks. Subfolders are not searched.
    for (auto it = std::filesystem::directory_iterator(scenarioDir, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const auto& path = it->path();
        if (path.extension() == ".yaml" || path.extension() == ".yml") files.push_back(path);
    }
    // A directory is listed in no particular order, so sorting makes the sequence of checks the
    // same from run to run and from machine to machine.
    std::sort(files.begin(), files.end());
    // The stem gives the name, so a file login.yaml becomes "scenario:login". The full path goes
    // into the last field, as checkScenario needs a file to load and the name alone does not lead
    // back to it.
    for (const auto& file : files)
        checks.push_back({"scenario:" + file.stem().string(),
                          "the scenario " + file.string() + " passes", checkScenario,
                          file.string()});
    return checks;
}

}  // namespace vantle::tool
