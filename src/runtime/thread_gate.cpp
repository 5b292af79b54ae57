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

// What the UI turn is: free, held with nobody waiting, or held with a queue
// of waiters. Taking a free turn and giving one up that nobody waits for are
// one atomic step each; the lock is taken only when threads meet.
enum Turn : int { kFree = 0, kHeld = 1, kHeldWithWaiters = 2 };

// A thread waiting for the UI turn, on its own stack and its own condition:
// a release hands the turn to the first waiter and wakes that one alone, so
// the waiters are served first come, first served and no herd wakes up to
// find the turn taken again.
struct Waiter {
    std::condition_variable granted;
    bool handedOver = false;
    Waiter* next = nullptr;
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

    // kFree to kHeld without the lock; every other change under it. Under the
    // lock, kHeldWithWaiters holds exactly while the queue is not empty.
    std::atomic<int> turn{kFree};

    std::mutex mutex;
    std::condition_variable doorOpened;
    bool initializing = false;  // an initialize() runs
    Waiter* first = nullptr;    // the queue for the UI turn, in order of arrival
    Waiter* last = nullptr;
    // The thread that holds the UI turn; none while it is free or being
    // handed over. Only that thread reads it to learn whether it is itself
    // the holder, which no other thread can make true while it runs. (An id
    // rather than a thread-local flag: a thread-local of a library that the
    // host loads and unloads leaves a stale dynamic TLS entry, on which
    // LeakSanitizer's exit scan crashes.)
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
    return gState.uiHolder.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

// Takes the UI turn, in the queue behind earlier askers when it is held.
// Returns whether it was held when this thread asked.
bool take(State& s) {
    int expected = kFree;
    if (s.turn.compare_exchange_strong(expected, kHeld)) {
        s.uiHolder.store(std::this_thread::get_id(), std::memory_order_relaxed);
        return false;
    }
    std::unique_lock lock(s.mutex);
    if (s.turn.exchange(kHeldWithWaiters) == kFree) {
        // Given up between the two steps; nobody is queued while it is free.
        s.turn.store(kHeld);
    } else {
        Waiter self;
        (s.last ? s.last->next : s.first) = &self;
        s.last = &self;
        self.granted.wait(lock, [&] { return self.handedOver; });
    }
    s.uiHolder.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
}

// Gives the UI turn up: to the first waiter if there is one, else free.
void release(State& s) {
    s.uiHolder.store(std::thread::id(), std::memory_order_relaxed);
    int expected = kHeld;
    if (s.turn.compare_exchange_strong(expected, kFree)) return;
    std::lock_guard lock(s.mutex);
    Waiter* next = s.first;
    if (!next) {
        s.turn.store(kFree);
        return;
    }
    s.first = next->next;
    if (!s.first) s.last = nullptr;
    s.turn.store(s.first ? kHeldWithWaiters : kHeld);
    // Woken under the lock: the waiter, and its condition on its stack, stay
    // until it has the lock back.
    next->handedOver = true;
    next->granted.notify_one();
}

// Under the lock: the start-up's sole access ends and waiting messages go in.
void openDoor(State& s) {
    s.soleAccess.store(std::thread::id());
    s.doorClosed.store(false);
    s.doorOpened.notify_all();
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
        gState.doorOpened.wait(lock, [] { return !gState.doorClosed.load(); });
    }
}

MessageTurn::~MessageTurn() {
    counted_->fetch_sub(1);
}

UiTurn::UiTurn() noexcept {
    if (holdsUi()) return;
    waited_ = take(gState);
    taken_ = true;
}

UiTurn::~UiTurn() {
    if (taken_) release(gState);
}

SendPause::SendPause() noexcept {
    if (!holdsUi()) return;
    if (gState.soleAccess.load() == std::this_thread::get_id()) {
        std::lock_guard lock(gState.mutex);
        openDoor(gState);
    }
    release(gState);
    paused_ = true;
}

SendPause::~SendPause() {
    if (paused_) take(gState);
}

InitTurn::InitTurn() noexcept {
    std::lock_guard lock(gState.mutex);
    // The UI turn is free whenever nothing is in flight and no start-up runs;
    // checking it as well covers a call from inside a log callback.
    if (gState.initializing || gState.turn.load() != kFree) return;
    gState.soleAccess.store(std::this_thread::get_id());
    gState.doorClosed.store(true);
    int expected = kFree;
    if (anyInFlight(gState) || !gState.turn.compare_exchange_strong(expected, kHeld)) {
        openDoor(gState);
        return;
    }
    gState.uiHolder.store(std::this_thread::get_id(), std::memory_order_relaxed);
    gState.initializing = true;
    admitted_ = true;
}

InitTurn::~InitTurn() {
    if (!admitted_) return;
    {
        std::lock_guard lock(gState.mutex);
        gState.initializing = false;
        openDoor(gState);
    }
    release(gState);
}

}  // namespace vantle::gate
