/*
 * Delivers messages to one loaded applet and records what passes between it and the peers as
 * events numbered by the host's sequence counter. While deliverOne is calling the applet, its
 * sends come back through onSend, which gets the peers' answer, runs matching triggers as nested
 * deliveries and queues later ones. deliver and lifecycle then finish the block, which merges in
 * the log lines, sorts it and passes it to the sink, and afterwards drain the queue. The stack of
 * open deliveries gives each event its parent and depth, and mutex_ guards the state shared with
 * worker threads.
 */
#include "session/session.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <thread>

#include "scenario/input_limits.h"
#include "scenario/interrupt.h"
#include "session/watch.h"

namespace vantle::tool {
namespace {

using host::toUtf16;
using host::toUtf8;

// True only on the threads deliverOne creates for worker deliveries. onSend copies it into the
// event, so a send is marked by the thread it was made on; each such thread is new, so nothing has
// to reset it.
thread_local bool tWorker = false;

// The message the applet is handling, for the crash report: a fixed buffer,
// since a signal handler may not allocate.
char gCurrent[160] = "initialize";
// A depth rather than a flag: a delivery nested in another raises it to 2, and leaving the inner
// one still counts as being inside the applet. onSend sets it to 0 while the peers work and then
// restores it.
volatile std::sig_atomic_t gInApplet = 0;

void setCurrent(const std::string& name) {
    // One byte is kept for the terminator, so a name longer than 159 bytes is cut.
    std::size_t n = std::min(name.size(), sizeof gCurrent - 1);
    std::memcpy(gCurrent, name.data(), n);
    gCurrent[n] = '\0';
}

// Restricted to write, strlen and fixed buffers, because the heap or the stdio locks may be in any
// state when the signal arrives.
extern "C" void onFatalSignal(int signal) {
    const char* what = signal == SIGSEGV  ? "SIGSEGV"
                       : signal == SIGBUS ? "SIGBUS"
                       : signal == SIGFPE ? "SIGFPE"
                       : signal == SIGILL ? "SIGILL"
                                          : "SIGABRT";
    auto put = [](const char* s) { (void)!write(STDERR_FILENO, s, std::strlen(s)); };
    put("\napplet-host: the process died of ");
    put(what);
    if (gInApplet) {
        put(" while the applet was handling \"");
        put(gCurrent);
        put("\".\nThe trace above ends where it happened; run the same command under gdb, or\n"
            "with the asan build (build/asan/applet-host), to see where in the library.\n");
    } else {
        put(" outside the applet: this is a bug of applet-host itself.\n");
    }
    // Death by a signal runs no destructors, so the cleanup has to be asked for here.
    removeTemporaryFolderFromSignal();
    // With the default action restored, raising the signal again ends the process by that same
    // signal, so the parent sees the true cause and a core dump remains possible.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

void installCrashReport() {
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(s, onFatalSignal);
}

Session::Session(const std::string& library, Identity identity, Peers& peers, BlockSink sink)
    : identity_(std::move(identity)), peers_(peers), sink_(std::move(sink)) {
    host_ = std::make_unique<host::AppletHost>(library);
    if (!host_->loaded()) return;
    // The handler captures this, so the session must stay at its address for as long as the host
    // can call it.
    host_->respondByDefault([this](const host::RecordedMessage& m) { return onSend(m); });
}

Session::~Session() = default;

// Returns an index, not a reference, because events pushed by nested calls can move the vector's
// storage. The index holds until the block is finished, when sorting may shift events.
std::size_t Session::pushEvent(TraceEvent event) {
    // Zero keeps everything. Only the stored event is shortened: the parameter is a copy, so
    // onSend goes on to test its triggers against the full payload. Replies are not cut.
    if (keptTextBytes_ > 0) {
        for (std::string* text : {&event.payload, &event.summary, &event.text})
            if (text->size() > keptTextBytes_) *text = clipText(*text, keptTextBytes_);
    }
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    return events_.size() - 1;
}

void Session::note(const std::string& text) {
    TraceEvent event;
    event.kind = EventKind::Note;
    event.sequence = host_->nextSequence();
    event.timeUs = traceMicrosNow();
    event.text = text;
    placeInDelivery(event);
    pushEvent(std::move(event));
    // Between deliveries a note is a block of its own and reaches the sink at once. During one it
    // waits for that delivery's block, since finishing a block early would re-sort events whose
    // indexes are still in use.
    if (open_.empty()) finishBlock(events_.back().sequence);
}

void Session::addTrigger(Trigger trigger) {
    std::lock_guard lock(mutex_);
    triggers_.push_back(std::move(trigger));
}

void Session::clearTriggers() {
    std::lock_guard lock(mutex_);
    triggers_.clear();
}

void Session::placeInDelivery(TraceEvent& event) const {
    std::lock_guard lock(mutex_);
    // The innermost open delivery is the parent, named by its sequence; 0 stands for the top
    // level, where the depth is 0 as well.
    event.parent = open_.empty() ? 0 : open_.back();
    event.depth = static_cast<int>(open_.size());
}

std::optional<std::u16string> Session::onSend(const host::RecordedMessage& m) {
    TraceEvent event;
    event.kind = EventKind::Send;
    event.sequence = m.sequence;
    event.timeUs = traceMicrosNow();
    event.from = toUtf8(m.sourceAppletID);
    // A request to the host's core names the applet it is about ("LoadApplet"):
    // the core receives it.
    event.to = m.targetKind == u"Core" ? std::string(peer_id::kCore) : toUtf8(m.target());
    event.targetKind = toUtf8(m.targetKind);
    event.name = toUtf8(m.messageName);
    event.payload = toUtf8(m.payload);
    event.async = m.async != 0;
    event.worker = tWorker;
    placeInDelivery(event);

    Outbound out{event.sequence, event.targetKind, event.to,   event.from,
                 event.name,     event.payload,    event.async};
    Answer answer;
    // The peers are the tool's code: a crash in them is not the applet's.
    const std::sig_atomic_t inApplet = gInApplet;
    gInApplet = 0;
    // The applet is the caller here, so a failure of the peers becomes a note in the trace instead
    // of an exception passing up through the applet's code.
    try {
        answer = peers_.answer(out);
    } catch (const ToolError& e) {
        answer.notes.push_back(e.message);
    } catch (const std::exception& e) {
        answer.notes.push_back(std::string("the peer failed: ") + e.what());
    }
    gInApplet = inApplet;
    event.reply = answer.reply;
    event.summary = answer.summary;

    // Filled under the lock but delivered after it is released. A nested delivery on a worker
    // thread needs the mutex for its own events, and this thread would be waiting to join it while
    // still holding the lock.
    std::vector<Delivery> nested;
    {
        std::lock_guard lock(mutex_);
        pushEvent(event);
        for (const auto& text : answer.notes) {
            TraceEvent note;
            note.kind = EventKind::Note;
            note.sequence = host_->nextSequence();
            note.timeUs = traceMicrosNow();
            note.parent = event.parent;
            note.depth = event.depth;
            note.text = text;
            events_.push_back(std::move(note));
        }
        for (auto& later : answer.later) {
            // A missing instance is filled in when the delivery is queued, not when it is finally
            // made.
            if (later.instance.empty()) later.instance = peers_.defaultInstance(later.from);
            pending_.push_back(std::move(later));
        }
        for (auto& trigger : triggers_) {
            if (trigger.fired || !trigger.when(event)) continue;
            // Marked before the nested delivery runs, so a matching send the applet makes while
            // handling it does not fire the trigger again. One send can fire several triggers,
            // which are delivered in the order they were added.
            trigger.fired = true;
            nested.push_back(trigger.delivery);
        }
    }
    // Asked for by the scenario: delivered while this send is still under way.
    for (const auto& delivery : nested) {
        bool delivered = false;
        deliverOne(delivery, delivered);
    }
    if (!answer.reply) return std::nullopt;
    return toUtf16(*answer.reply);
}

std::optional<std::string> Session::deliverOne(const Delivery& d, bool& delivered) {
    const Route route = peers_.route(d.name);
    TraceEvent event;
    event.kind = EventKind::Delivery;
    event.sequence = host_->nextSequence();
    event.timeUs = traceMicrosNow();
    event.from = d.from;
    event.to = identity_.appletID;
    event.targetKind = "Applet";
    event.name = d.name;
    event.payload = d.payload;
    placeInDelivery(event);

    // The attempt is still recorded, with the reason as a note one level below it, but the applet
    // is not called and the delivery is never put on the open stack.
    if (route.viaCommandCentre && !route.registered) {
        const uint64_t parent = event.sequence;
        const std::size_t index = pushEvent(event);
        TraceEvent why;
        why.kind = EventKind::Note;
        why.sequence = host_->nextSequence();
        why.timeUs = traceMicrosNow();
        why.parent = parent;
        why.depth = event.depth + 1;
        why.text = "not delivered: the applet has not registered \"" + route.type +
                   "\" with the command centre, so the host does not route it";
        pushEvent(std::move(why));
        {
            std::lock_guard lock(mutex_);
            events_[index].end = host_->nextSequence();
        }
        delivered = false;
        return std::nullopt;
    }

    // A thread chosen by the delivery itself takes precedence over the one its registration
    // implies.
    event.worker = d.worker.value_or(route.offMainThread);
    const bool worker = event.worker;
    const std::size_t index = pushEvent(event);
    {
        std::lock_guard lock(mutex_);
        // Must precede the call, so that the applet's sends and nested deliveries are placed
        // beneath this one.
        open_.push_back(event.sequence);
    }

    host::Inbound in;
    in.name = toUtf16(d.name);
    in.payload = toUtf16(d.payload);
    in.sourceAppletID = toUtf16(d.from);
    in.sourceAppletVersion = toUtf16(d.fromVersion);
    in.sourceInstanceID = toUtf16(d.instance);
    host::Reply reply;
    setCurrent(d.name);
    const watch::Scope watched(d.name);
    uint64_t began = 0, returned = 0;
    std::string fault;  // a reply the host could not read
    auto call = [&] {
        gInApplet = gInApplet + 1;
        began = traceMicrosNow();
        try {
            reply = host_->deliver(in);
        } catch (const host::BoundaryFault& e) {
            // Kept as text rather than thrown on: an exception leaving the function of a
            // std::thread would end the process. It is raised again below, on the calling thread,
            // once the delivery is off the stack.
            fault = e.what();
        } catch (const std::exception&) {
            reply.text = u"";
        }
        returned = traceMicrosNow();
        gInApplet = gInApplet - 1;
    };
    if (worker) {
        // Registered with sendMessageViaMainThread="false": the host delivers it
        // from one of its own threads. We wait for it, so steps stay in order.
        std::thread thread([&] {
            blockStopSignals();
            tWorker = true;
            call();
        });
        thread.join();
    } else {
        call();
    }

    std::lock_guard lock(mutex_);
    open_.pop_back();
    if (!fault.empty()) throw ToolError{"the applet broke the boundary: " + fault};
    events_[index].reply = toUtf8(reply.text);
    // Taken after everything the call caused, so the sequences of nested events and log lines lie
    // between the delivery's own and this one; collectLogs relies on that.
    events_[index].end = host_->nextSequence();
    // The delivery's time is when the call began: what it caused lies within.
    events_[index].timeUs = began;
    events_[index].durationUs = returned - began;
    delivered = true;
    return events_[index].reply;
}

// What the peers set off: each after the call that caused it has returned,
// as a block of its own.
void Session::drainPending() {
    while (true) {
        Delivery next;
        {
            std::lock_guard lock(mutex_);
            if (pending_.empty()) break;
            // Copied out and removed before delivering, because the delivery can add to the queue.
            // Those additions go to the back and are handled by a later turn of this loop.
            next = pending_.front();
            pending_.erase(pending_.begin());
        }
        const uint64_t start = host_->nextSequence();
        bool delivered = false;
        deliverOne(next, delivered);
        finishBlock(start);
    }
}

StepTrace Session::deliver(const Delivery& delivery) {
    StepTrace step;
    step.first = host_->nextSequence();
    const uint64_t blockStart = step.first;
    step.reply = deliverOne(delivery, step.delivered);
    finishBlock(blockStart);
    drainPending();
    // Read after the queue is drained, so the step's range also covers the follow-up deliveries,
    // although each went to the sink as a separate block. The step's reply remains that of its own
    // message.
    step.last = host_->nextSequence();
    return step;
}

// Records a library call as a delivery from the host, without routing or a worker thread. The
// integer result becomes the reply as text, so a result of 0 is checked as "0"; a nonzero result
// still counts as delivered.
StepTrace Session::lifecycle(const std::string& name, const std::string& argument,
                             const std::function<int32_t()>& call) {
    StepTrace step;
    step.first = host_->nextSequence();
    TraceEvent event;
    event.kind = EventKind::Delivery;
    event.lifecycle = true;
    event.sequence = host_->nextSequence();
    event.timeUs = traceMicrosNow();
    event.from = peer_id::kHost;
    event.to = identity_.appletID;
    event.name = name;
    event.payload = argument;
    const std::size_t index = pushEvent(event);
    {
        std::lock_guard lock(mutex_);
        open_.push_back(event.sequence);
    }
    setCurrent(name);
    gInApplet = gInApplet + 1;
    const uint64_t began = traceMicrosNow();
    // The inner scope ends the watch as soon as the call returns, before the bookkeeping below.
    const int32_t result = [&] {
        const watch::Scope watched(name);
        return call();
    }();
    const uint64_t returned = traceMicrosNow();
    gInApplet = gInApplet - 1;
    {
        std::lock_guard lock(mutex_);
        open_.pop_back();
        events_[index].reply = std::to_string(result);
        events_[index].end = host_->nextSequence();
        events_[index].timeUs = began;
        events_[index].durationUs = returned - began;
    }
    step.delivered = true;
    step.reply = std::to_string(result);
    finishBlock(step.first);
    drainPending();
    step.last = host_->nextSequence();
    return step;
}

StepTrace Session::start(const std::optional<std::string>& given) {
    const std::u16string arguments =
        given
            ? toUtf16(*given)
            : host::startupArguments(toUtf16(identity_.appletID), toUtf16(identity_.appletVersion),
                                     toUtf16(identity_.instanceID), toUtf16(identity_.folder));
    return lifecycle("initialize", toUtf8(arguments), [&] { return host_->initialize(arguments); });
}

StepTrace Session::stop() {
    const std::u16string text = u"applet-host done";
    return lifecycle("finalize", toUtf8(text), [&] { return host_->finalize(text); });
}

// Takes the log lines written since the last call into the events of the
// block under way. Only that block can hold them (every call has returned
// when it is finished), so the work is in the block's size, not the session's.
void Session::collectLogs() {
    const auto logs = host_->logs();
    // The host keeps what it recorded until told otherwise; the session keeps
    // its own copy, so the host's records are let go at once.
    host_->clear();
    std::lock_guard lock(mutex_);
    const std::size_t blockEnd = events_.size();
    for (const auto& line : logs) {
        TraceEvent event;
        event.kind = EventKind::Log;
        event.sequence = line.sequence;
        event.timeUs = traceMicros(line.at);
        event.level = line.level;
        event.module = toUtf8(line.module);
        event.component = toUtf8(line.component);
        event.text = toUtf8(line.text);
        // Inside the innermost delivery that was under way when it was written.
        for (std::size_t i = blockStart_; i < blockEnd; ++i) {
            const TraceEvent& other = events_[i];
            if (other.kind != EventKind::Delivery) continue;
            // Picks the deepest delivery whose span holds the line. With one delivery spanning 10
            // to 20 and a nested one spanning 13 to 17, a line at 15 first gets parent 10 and
            // depth 1, then parent 13 and depth 2; a line at 18 stays with parent 10. A line
            // outside every delivery keeps its defaults.
            if (other.sequence < event.sequence && event.sequence < other.end &&
                other.depth + 1 > event.depth) {
                event.parent = other.sequence;
                event.depth = other.depth + 1;
            }
        }
        events_.push_back(std::move(event));
    }
    // Everything before the block is in order and earlier than all of it.
    std::stable_sort(
        events_.begin() + static_cast<std::ptrdiff_t>(blockStart_), events_.end(),
        [](const TraceEvent& a, const TraceEvent& b) { return a.sequence < b.sequence; });
}

void Session::finishBlock(uint64_t first) {
    // The log lines have to be in place before the block is copied, or the sink would not receive
    // them.
    collectLogs();
    std::vector<TraceEvent> block = events(first, host_->nextSequence());
    {
        std::lock_guard lock(mutex_);
        // The block is closed from here on: later sorting starts at this index and leaves
        // everything before it in place.
        blockStart_ = events_.size();
    }
    if (sink_ && !block.empty()) sink_(block);
}

std::vector<TraceEvent> Session::events(uint64_t first, uint64_t last) const {
    std::lock_guard lock(mutex_);
    // The events are in the order of their sequences.
    auto bySequence = [](const TraceEvent& e, uint64_t s) { return e.sequence < s; };
    const auto from = std::lower_bound(events_.begin(), events_.end(), first, bySequence);
    // The last sequence is included, hence the search for one past it: with sequences 3, 5 and 8,
    // asking for 3 to 5 looks for 6, stops at 8 and copies 3 and 5.
    const auto to = std::lower_bound(from, events_.end(), last + 1, bySequence);
    return {from, to};
}

}  // namespace vantle::tool
