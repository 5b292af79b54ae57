// A host for the applet: loads the shared library, supplies the send and log
// callbacks, records every outbound message and log line, answers sends from
// scripted replies, and delivers inbound messages through processMessage.
//
// The callbacks carry no context, so one host is active per process at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "VantlePanel_BL.h"
#include "library_handle.h"

namespace vantle::host {

std::string toUtf8(std::u16string_view text);
std::u16string toUtf16(std::string_view text);

// One message as the applet sent it, with the reply the host gave.
struct RecordedMessage {
    int32_t version = 0;
    std::u16string targetKind, targetAppletID, targetAppletVersion, targetInstanceID;
    std::u16string sourceAppletID, sourceAppletVersion, sourceInstanceID;
    std::u16string messageName, payload, extraText;
    uint8_t async = 0, wireFlag41 = 0, wireFlag42 = 0, padding43 = 0;
    uint8_t wireFlag48 = 0, wireFlag49 = 0, wireFlag50 = 0, padding51 = 0;
    std::optional<std::u16string> reply;  // none: the host answered null
    // The record's bytes as the host received them; `wire` points at the
    // record itself while a responder runs, and is null afterwards.
    std::vector<unsigned char> raw;
    const WireMessage* wire = nullptr;
    // Place in the host's one order of sends and log lines, taken when the
    // send began (before the reply was made).
    uint64_t sequence = 0;

    // The applet ID, or the kind for messages without one ("Core", ...).
    std::u16string target() const { return targetAppletID.empty() ? targetKind : targetAppletID; }
};

struct LogLine {
    int32_t level = 0;
    std::u16string module, component, reserved1, reserved2, format, text;
    uint64_t sequence = 0;                       // place in the host's order of sends and log lines
    std::chrono::steady_clock::time_point at{};  // when the applet logged it
};

// An inbound message for the applet.
struct Inbound {
    std::u16string name;
    std::u16string payload;
    std::u16string sourceAppletID = u"VantlePanel_UI";
    std::u16string sourceAppletVersion = u"1.0";
    std::u16string sourceInstanceID;
    std::u16string targetInstanceID;
    std::u16string targetKind = u"Applet";
    int32_t version = 3;
    uint8_t async = 0;
};

// What processMessage returned.
struct Reply {
    std::u16string text;
    bool releasable = false;  // the applet handed a release function with it
};

// How the release rule was kept, both ways, since the host was made.
struct ReleaseAudit {
    int hostReplies = 0;      // replies the host handed the applet
    int hostReleased = 0;     // of those, released through the host's function
    int foreignReleases = 0;  // the host's function called with a pointer it did not hand out
                              // (or handed out and already released)
    int libraryReplies = 0;
    int libraryReleased = 0;  // replies that came with a release function, released by it
    int releaseFailed = 0;    // the library's release function returned false
    int nullReplies = 0;      // processMessage returned null
    int unreleasable = 0;     // no release function, yet not a constant of a loaded object
    std::vector<std::string> problems;    // the first few, in words
    std::vector<std::string> unreleased;  // messages whose replies from the host are still out
    // Sends and log lines made while no entry point was running on any
    // thread, the first few, each with the thread that made it.
    std::vector<std::string> outside;
    int outsideCalls = 0;
};

// A reply the library handed back that the host cannot read: one without its
// terminator within the bound (it may run into memory that is not mapped).
class BoundaryFault : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How far a reply is searched for its terminator, in UTF-16 units: the
// largest payload the host passes on.
inline constexpr std::size_t kReplyBound = std::size_t{64} << 20;

// The length of `text` if its terminator comes within `bound` units, read
// without touching memory that is not readable; none otherwise.
std::optional<std::size_t> boundedLength(const char16_t* text, std::size_t bound);

// This thread in words for a note: "the main thread", or "thread N" and its
// name where the platform keeps one.
std::string describeThisThread();

// Formats a log line the way the library's formats expect: "%s" takes a
// const char16_t*, "%d" an int32_t, "%x" a uint32_t.
std::u16string formatLog(const char16_t* format, va_list args);

// Start-up arguments XML for initialize().
std::u16string startupArguments(std::u16string_view appletID, std::u16string_view version,
                                std::u16string_view instanceID, std::u16string_view dir,
                                std::u16string_view highDPI = u"0");

class AppletHost {
public:
    // A responder returns the reply text, or nothing for a null reply.
    using Responder = std::function<std::optional<std::u16string>(const RecordedMessage&)>;

    // Loads the library; `error()` says why when it could not.
    explicit AppletHost(const std::string& libraryPath);
    ~AppletHost();
    AppletHost(const AppletHost&) = delete;
    AppletHost& operator=(const AppletHost&) = delete;

    bool loaded() const { return library_.ok(); }
    const std::string& error() const { return library_.error(); }
    // Whether the library at `path` is still mapped into the process.
    static bool isLoaded(const std::string& path);

    // Scripted replies, keyed by target (applet ID, or kind) and message name.
    void reply(std::u16string target, std::u16string name, std::u16string text);
    void respond(std::u16string target, std::u16string name, Responder responder);
    // Used when no scripted reply matches; the default answers null.
    void respondByDefault(Responder responder);

    int32_t initialize(const std::u16string& arguments, bool withLog = true, bool withSend = true);
    int32_t finalize(const std::u16string& text);
    Reply deliver(const Inbound& message);
    // Raw access for boundary tests.
    const char16_t* processRaw(const WireMessage* message, ReleaseFn* slot);
    int32_t initializeRaw(const char16_t* arguments, const HostInitRecord* record);
    static HostSendFn sendCallback() { return &AppletHost::onSend; }
    static HostLogFn logCallback() { return &AppletHost::onLog; }

    std::vector<RecordedMessage> sent() const;
    std::vector<LogLine> logs() const;
    void clear();
    // Replies handed to the applet that it has not released yet.
    int outstandingReplies() const;
    ReleaseAudit audit() const;
    // Takes the next place in the order that sends and log lines are stamped
    // with, so that a caller can place its own events (deliveries) among them.
    uint64_t nextSequence() { return ++sequence_; }

private:
    static const char16_t* VANTLE_CALL onSend(const WireMessage* message, ReleaseFn* slot);
    static void VANTLE_CALL onLog(int32_t level, const char16_t* module, const char16_t* component,
                                  const char16_t* reserved1, const char16_t* reserved2,
                                  const char16_t* format, ...);
    static bool VANTLE_CALL releaseHostReply(void* text);
    // Throws BoundaryFault when the reply to `name` has no terminator in reach.
    static void checkTerminated(const char16_t* reply, std::u16string_view name);
    void noteOutside(const std::u16string& what);
    // Counts the entry points under way, on every thread.
    class Running {
    public:
        explicit Running(AppletHost& host) : host_(host) { ++host_.running_; }
        ~Running() { --host_.running_; }
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;

    private:
        AppletHost& host_;
    };
    void auditReply(const std::u16string& name, const char16_t* text, bool releasable,
                    bool released);

    LibraryHandle library_;

    mutable std::mutex mutex_;
    std::map<std::pair<std::u16string, std::u16string>, Responder> responders_;
    Responder fallback_;
    std::vector<RecordedMessage> sent_;
    std::vector<LogLine> logs_;
    // The replies handed to the applet and not released yet, with the message
    // each answered: the release function frees only these, so that a foreign
    // or repeated release is counted instead of freeing what is not ours.
    std::map<const void*, std::u16string> live_;
    ReleaseAudit audit_;
    std::atomic<uint64_t> sequence_{0};
    std::atomic<int> running_{0};
};

}  // namespace vantle::host
