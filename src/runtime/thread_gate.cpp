#include "runtime/thread_gate.h"

#include <array>
#include <atomic>
#include <chrono>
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

// What the UI turn is. Taking a free turn that nobody waits for and giving
// one up that nobody waits for are one atomic step each (kFree and kHeld
// flip without the lock); the lock is taken only when threads meet, and
// kHeldWithWaiters and kFreeWithWaiters change only under it.
enum Turn : int { kFree = 0, kHeld = 1, kHeldWithWaiters = 2, kFreeWithWaiters = 3 };

// While threads wait, a thread that asks for a free turn may still take it,
// kBargeBudget times in a row; then the next release hands the turn to the
// first waiter. Each handover wakes a sleeping thread, which takes far
// longer than a turn of a message, so the turn stays with a running thread
// for a while; the budget bounds how long.
constexpr int kBargeBudget = 32;

// The first waiter wakes this often to take a turn that was given up
// without a handover (its holder may stay in a send for long).
constexpr auto kFirstWaiterWatch = std::chrono::microseconds(50);

// A thread waiting for the UI turn, on its own stack and its own condition:
// waiters are served first come, first served, and a release wakes one of
// them at most, never the herd.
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

    // Under the lock, kHeldWithWaiters and kFreeWithWaiters hold exactly
    // while the queue is not empty.
    std::atomic<int> turn{kFree};

    std::mutex mutex;
    std::condition_variable doorOpened;
    bool initializing = false;  // an initialize() runs
    Waiter* first = nullptr;    // the queue for the UI turn, in order of arrival
    Waiter* last = nullptr;
    // Turns that may still be taken past the first waiter; a free turn with
    // waiters always has some left.
    int budget = kBargeBudget;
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

// Under the lock: the first waiter leaves the queue holding the turn, with a
// fresh budget. The next one is woken to watch for free turns in its place.
void dequeueFirst(State& s) {
    s.first = s.first->next;
    if (!s.first) s.last = nullptr;
    s.turn.store(s.first ? kHeldWithWaiters : kHeld);
    s.budget = kBargeBudget;
    if (s.first) s.first->granted.notify_one();
}

// Takes the UI turn: a free one at once while the budget lasts, else in the
// queue behind earlier askers. Returns whether it had to queue.
bool take(State& s) {
    int expected = kFree;
    if (s.turn.compare_exchange_strong(expected, kHeld)) {
        s.uiHolder.store(std::this_thread::get_id(), std::memory_order_relaxed);
        return false;
    }
    std::unique_lock lock(s.mutex);
    const int turn = s.turn.load();
    if (turn == kFreeWithWaiters && s.budget > 0) {
        --s.budget;
        s.turn.store(kHeldWithWaiters);
        s.uiHolder.store(std::this_thread::get_id(), std::memory_order_relaxed);
        return false;
    }
    // Only kFree and kHeld change without the lock, into each other.
    if (turn != kHeldWithWaiters && turn != kFreeWithWaiters) {
        if (s.turn.exchange(kHeldWithWaiters) == kFree) {
            // Given up between the two steps; nobody is queued while it is free.
            s.turn.store(kHeld);
            s.uiHolder.store(std::this_thread::get_id(), std::memory_order_relaxed);
            return false;
        }
        s.budget = kBargeBudget;  // the first waiter of a new queue
    }
    Waiter self;
    (s.last ? s.last->next : s.first) = &self;
    s.last = &self;
    while (!self.handedOver) {
        if (s.first != &self) {
            self.granted.wait(lock);
        } else if (s.turn.load() == kFreeWithWaiters) {
            dequeueFirst(s);
            break;
        } else {
            self.granted.wait_for(lock, kFirstWaiterWatch);
        }
    }
    s.uiHolder.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
}

// Gives the UI turn up: free if nobody waits or the budget lasts (the first
// waiter takes it at its next watch unless another thread asks before),
// else to the first waiter.
void release(State& s) {
    s.uiHolder.store(std::thread::id(), std::memory_order_relaxed);
    int expected = kHeld;
    if (s.turn.compare_exchange_strong(expected, kFree)) return;
    std::lock_guard lock(s.mutex);
    if (s.budget > 0) {
        s.turn.store(kFreeWithWaiters);
        return;
    }
    // Woken under the lock: the waiter, and its condition on its stack, stay
    // until it has the lock back.
    Waiter* next = s.first;
    next->handedOver = true;
    next->granted.notify_one();
    dequeueFirst(s);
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
