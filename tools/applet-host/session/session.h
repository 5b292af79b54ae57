// A session: the applet loaded into our host, the simulated peers behind the
// send callback, and the trace of everything that passed. Deliveries that the
// peers cause (the storage service announcing itself, answering a relayed
// request) are made after the current call returns, as their own blocks;
// a scenario may ask for a delivery from inside a send instead (a trigger).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "applet_host.h"
#include "scenario/peers.h"
#include "scenario/trace.h"

namespace vantle::tool {

// Who the applet is told it is at start-up.
struct Identity {
    std::string appletID = "VantlePanel_BL";
    std::string appletVersion = "1.0";
    std::string instanceID = "VantlePanel_BL-1";
    std::string folder = "/opt/talvo/applets/VantlePanel";
};

// A delivery to make from inside the first send that `when` accepts.
struct Trigger {
    std::function<bool(const TraceEvent&)> when;
    Delivery delivery;
    bool fired = false;
};

class Session {
public:
    // Receives each finished block: one top-level delivery with all it caused.
    using BlockSink = std::function<void(const std::vector<TraceEvent>&)>;

    Session(const std::string& library, Identity identity, Peers& peers, BlockSink sink);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool loaded() const { return host_->loaded(); }
    const std::string& error() const { return host_->error(); }
    const host::AppletHost& host() const { return *host_; }

    // initialize, with start-up arguments built from the identity unless given.
    StepTrace start(const std::optional<std::string>& arguments = std::nullopt);
    StepTrace deliver(const Delivery& delivery);
    StepTrace stop();  // finalize
    // A line of the tool's own in the trace, e.g. a change of the world.
    void note(const std::string& text);

    void addTrigger(Trigger trigger);
    void clearTriggers();

    // The events whose sequence lies in [first, last], in order.
    std::vector<TraceEvent> events(uint64_t first, uint64_t last) const;
    const std::vector<TraceEvent>& events() const { return events_; }
    const Identity& identity() const { return identity_; }

    // From now on the trace keeps at most `bytes` of each payload and text
    // (clipped as the diagram clips); replies whole. 0: every byte, as a run
    // needs for its expectations.
    void keepTextsUpTo(std::size_t bytes) { keptTextBytes_ = bytes; }

private:
    std::optional<std::u16string> onSend(const host::RecordedMessage& message);
    std::optional<std::string> deliverOne(const Delivery& delivery, bool& delivered);
    StepTrace lifecycle(const std::string& name, const std::string& argument,
                        const std::function<int32_t()>& call);
    void finishBlock(uint64_t first);
    void drainPending();
    void collectLogs();
    void placeInDelivery(TraceEvent& event) const;
    std::size_t pushEvent(TraceEvent event);  // returns its index

    Identity identity_;
    Peers& peers_;
    BlockSink sink_;
    std::unique_ptr<host::AppletHost> host_;

    mutable std::recursive_mutex mutex_;
    std::vector<TraceEvent> events_;
    std::vector<uint64_t> open_;  // sequences of the deliveries under way, innermost last
    std::vector<Delivery> pending_;
    std::vector<Trigger> triggers_;
    std::size_t blockStart_ = 0;  // index of the first event of the block under way
    std::size_t keptTextBytes_ = 0;
};

// Reports a crash inside the applet (the message it was handling) before the
// process dies, so that the user knows it was not the tool.
void installCrashReport();

}  // namespace vantle::tool
