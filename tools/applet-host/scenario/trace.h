// The session trace: every delivery to the applet, every message it sent,
// every log line and every note of the simulated peers, in the one order the
// host saw them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantle::tool {

enum class EventKind {
    Delivery,  // a message delivered to the applet (or initialize / finalize)
    Send,      // a message the applet sent through the host
    Log,       // a line the applet logged
    Note,      // something a simulated peer or the host wants the reader to know
};

struct TraceEvent {
    EventKind kind = EventKind::Note;
    uint64_t sequence = 0;
    uint64_t parent = 0;  // the delivery it happened in; 0 for none
    int depth = 0;        // how many deliveries it is nested in
    uint64_t end = 0;     // deliveries: the sequence taken after the reply came back

    std::string from, to;  // applet IDs, or a kind ("Core", "CmdCtr") where there is none
    std::string targetKind;
    std::string name, payload;
    bool async = false;
    bool worker = false;               // delivered on a worker thread
    bool lifecycle = false;            // initialize or finalize rather than processMessage
    std::optional<std::string> reply;  // none: no reply (null), or not delivered at all
    std::string summary;               // sends: what the receiving peer made of it

    int level = 0;  // log lines
    std::string module, component, text;

    // Microseconds on the monotonic clock since the tool started: when the
    // event happened (a delivery: when the call began).
    uint64_t timeUs = 0;
    // Deliveries: from the call to its return; none when it was not made.
    std::optional<uint64_t> durationUs;
};

// The origin of every event's time: the tool's start. A child process of
// --isolate inherits it, and the clock is the system's monotonic one, so the
// times of all processes of a run compare.
inline const std::chrono::steady_clock::time_point kTraceOrigin = std::chrono::steady_clock::now();

inline uint64_t traceMicros(std::chrono::steady_clock::time_point at) {
    const auto since = std::chrono::duration_cast<std::chrono::microseconds>(at - kTraceOrigin);
    return since.count() < 0 ? 0 : static_cast<uint64_t>(since.count());
}

inline uint64_t traceMicrosNow() {
    return traceMicros(std::chrono::steady_clock::now());
}

// What one step of a session caused: its deliveries (the first is the step's
// own, the others came from the peers afterwards) and every event inside.
struct StepTrace {
    uint64_t first = 0, last = 0;  // sequence range, both ends included
    bool delivered = false;        // false when the host refused to route the message
    std::optional<std::string> reply;
};

inline const char* kindName(EventKind kind) {
    switch (kind) {
        case EventKind::Delivery:
            return "delivery";
        case EventKind::Send:
            return "send";
        case EventKind::Log:
            return "log";
        case EventKind::Note:
            return "note";
    }
    return "note";
}

}  // namespace vantle::tool
