#include "runtime/thread_gate.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace vantle::gate {
namespace {

// The calls in flight are counted on stripes of their own cache line, chosen
// by the calling thread (threads beyond the stripes share them), so that
// threads delivering notices side by side do not contend for one counter.
constexpr std::size_t kStripes = 16;
struct alignas(64) Stripe {
    std::atomic<long> count{0};
};

// Every message passes the door, so it costs two atomic steps on its
// thread's stripe and no lock while no start-up has sole access. The small
// lock guards the rest; it is held only to read or change the state, never
// across a callback.
struct State {
    std::array<Stripe, kStripes> inFlight;  // processMessage() calls running
    // Set while an initialize() has sole access, that is until its first send.
    std::atomic<bool> doorClosed{false};
    std::atomic<std::thread::id> soleAccess{};  // that initialize()'s thread

    std::mutex mutex;
    std::condition_variable changed;
    bool initializing = false;  // an initialize() runs
    // The thread that holds the UI turn; none while it is free. Changed under
    // the lock; a thread may read it without, to learn whether it is itself
    // the holder, which only it can change. (An id rather than a
    // thread-local flag: a thread-local of a library that the host loads and
    // unloads leaves a stale dynamic TLS entry, on which LeakSanitizer's exit
    // scan crashes.)
    std::atomic<std::thread::id> uiHolder{};
};

State gState;

std::atomic<long>& stripeOfThisThread() {
    const std::size_t thread = std::hash<std::thread::id>{}(std::this_thread::get_id());
    return gState.inFlight[thread % kStripes].count;
}

bool anyInFlight(const State& s) {
    for (const Stripe& stripe : s.inFlight)
        if (stripe.count.load() > 0) return true;
    return false;
}

bool holdsUi() {
    return gState.uiHolder.load() == std::this_thread::get_id();
}

void release(State& s) {
    s.uiHolder.store(std::thread::id());
    s.changed.notify_all();
}

void take(State& s, std::unique_lock<std::mutex>& lock) {
    s.changed.wait(lock, [&] { return s.uiHolder.load() == std::thread::id(); });
    s.uiHolder.store(std::this_thread::get_id());
}

// Under the lock: the start-up's sole access ends and waiting messages go in.
void openDoor(State& s) {
    s.soleAccess.store(std::thread::id());
    s.doorClosed.store(false);
    s.changed.notify_all();
}

}  // namespace

MessageTurn::MessageTurn() noexcept {
    // Counted first, then the door checked; initialize() closes the door
    // first, then checks the count. With both in one total order at least one
    // of them sees the other: either the start-up is refused or the message
    // waits.
    std::atomic<long>& inFlight = stripeOfThisThread();
    counted_ = &inFlight;
    for (;;) {
        inFlight.fetch_add(1);
        if (!gState.doorClosed.load()) return;
        // A message from inside the start-up's own log callback goes in.
        if (gState.soleAccess.load() == std::this_thread::get_id()) return;
        inFlight.fetch_sub(1);
        std::unique_lock lock(gState.mutex);
        gState.changed.wait(lock, [] { return !gState.doorClosed.load(); });
    }
}

MessageTurn::~MessageTurn() {
    counted_->fetch_sub(1);
}

UiTurn::UiTurn() noexcept {
    if (holdsUi()) return;
    std::unique_lock lock(gState.mutex);
    waited_ = gState.uiHolder.load() != std::thread::id();
    take(gState, lock);
    taken_ = true;
}

UiTurn::~UiTurn() {
    if (!taken_) return;
    std::lock_guard lock(gState.mutex);
    release(gState);
}

SendPause::SendPause() noexcept {
    if (!holdsUi()) return;
    std::lock_guard lock(gState.mutex);
    if (gState.soleAccess.load() == std::this_thread::get_id()) openDoor(gState);
    release(gState);
    paused_ = true;
}

SendPause::~SendPause() {
    if (!paused_) return;
    std::unique_lock lock(gState.mutex);
    take(gState, lock);
}

InitTurn::InitTurn() noexcept {
    std::lock_guard lock(gState.mutex);
    // The UI turn is free whenever nothing is in flight and no start-up runs;
    // checking it as well covers a call from inside a log callback.
    if (gState.initializing || gState.uiHolder.load() != std::thread::id()) return;
    gState.soleAccess.store(std::this_thread::get_id());
    gState.doorClosed.store(true);
    if (anyInFlight(gState)) {
        openDoor(gState);
        return;
    }
    gState.initializing = true;
    gState.uiHolder.store(std::this_thread::get_id());
    admitted_ = true;
}

InitTurn::~InitTurn() {
    if (!admitted_) return;
    std::lock_guard lock(gState.mutex);
    gState.initializing = false;
    openDoor(gState);
    release(gState);
}

}  // namespace vantle::gate
