#include "runtime/thread_gate.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantle::gate {
namespace {

// The calls in flight are counted on stripes of their own cache line, chosen
// by the calling thread (threads beyond the stripes share them), so that
// threads delivering notices side by side do not contend for one counter.
constexpr std::size_t kStripes = 16;
struct alignas(64) Stripe {
    std::atomic<long> count{0};
};

// While threads wait, a thread that asks for a free turn may still take it,
// kBargeBudget times in a row. Then the first waiter is called: woken to
// claim the turn, while the holder goes on for up to kWakeGrace more turns.
// Waking a thread takes from a few to a few thousand microseconds, far
// longer than a turn; a turn handed to a sleeping thread stands idle for
// all of it, and one handed to a thread that claimed it awake changes hands
// at the cost of a cache line. Each handover also moves the state that the
// handlers touch to another core, so the turn stays with a running thread
// for a while; the two budgets bound how long in turns.
constexpr unsigned kBargeBudget = 256;
constexpr unsigned kWakeGrace = 4096;

// The first waiter wakes this often to learn whether its holder stays in a
// send: a turn left free, with none taken past the queue since the last
// watch, is taken. A called waiter that claimed the turn watches for the
// handover awake for a while before it sleeps until then.
constexpr auto kFirstWaiterWatch = std::chrono::microseconds(50);
constexpr auto kClaimSpin = std::chrono::microseconds(20);

// The UI turn is one word: whether it is held, whether threads queue for it,
// whether the first of them was called and whether it claimed the turn, and
// the budget of turns that may still be taken past the first waiter. Taking
// or giving up a turn nobody waits for, and taking or giving up one past the
// waiters while the budget lasts, are one atomic step each. The lock is
// taken to queue, to claim the turn and to hand it over; while the turn is
// held, its word changes only by its holder or under the lock.
constexpr unsigned kHeldBit = 1;
constexpr unsigned kWaitersBit = 2;   // under the lock: set exactly while the queue is not empty
constexpr unsigned kClaimedBit = 4;   // the next release hands the turn to the first waiter
constexpr unsigned kCalledBit = 8;    // the budget ran out; the first waiter was woken to claim it
constexpr unsigned kBudgetUnit = 16;  // the bits above count the budget
constexpr unsigned kFree = 0;
constexpr unsigned kHeld = kHeldBit;

constexpr unsigned budgetOf(unsigned turn) {
    return turn / kBudgetUnit;
}

// The word of a turn that its first waiter has just been given.
constexpr unsigned heldByFirstWaiter(bool othersQueue) {
    return othersQueue ? kHeldBit | kWaitersBit | kBargeBudget * kBudgetUnit : kHeld;
}

// A thread waiting for the UI turn, on its own stack and its own condition:
// waiters are served first come, first served, and a release wakes one of
// them at most, never the herd.
struct Waiter {
    std::condition_variable granted;
    // Set by the releaser as its last touch of a waiter that watches awake;
    // once the waiter sees it, it leaves without the lock.
    std::atomic<bool> handedOver{false};
    bool awake = false;  // under the lock: watching `handedOver`, not `granted`
    // The budget at the first waiter's last watch: none is taken past the
    // queue while it stays the same.
    unsigned budgetSeen = ~0u;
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

    std::atomic<unsigned> turn{kFree};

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

// Chosen by where the calling thread's stack is: threads' stacks lie
// megabytes apart, and the address costs nothing to get, where hashing the
// thread's id costs as much as the rest of the door.
std::atomic<long>& stripeOfThisThread() {
    const int onThisStack = 0;
    const auto page = reinterpret_cast<std::uintptr_t>(&onThisStack) >> 12;
    const auto stripe = static_cast<std::size_t>((page * 0x9E3779B97F4A7C15ull) >> 60);
    return gState.inFlight[stripe % kStripes].count;
}

bool anyInFlight(const State& s) {
    for (const Stripe& stripe : s.inFlight)
        if (stripe.count.load() > 0) return true;
    return false;
}

bool holdsUi() {
    return gState.uiHolder.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

void becomeHolder(State& s) {
    s.uiHolder.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void relax() {
#if defined(__SSE2__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

// Its sections are short, so a thread spins a little before it sleeps on
// the lock: a holder that slept here would keep every waiter waiting.
std::unique_lock<std::mutex> lockState(State& s) {
    for (int i = 0; i < 128; ++i) {
        if (s.mutex.try_lock()) return std::unique_lock(s.mutex, std::adopt_lock);
        relax();
    }
    return std::unique_lock(s.mutex);
}

// Under the lock: the first waiter leaves the queue; the next one is woken
// to watch in its place.
void dequeueFirst(State& s) {
    s.first = s.first->next;
    if (!s.first) s.last = nullptr;
}

void wakeFirst(State& s) {
    if (s.first) s.first->granted.notify_one();
}

// Under the lock, for the first waiter: takes a turn given up without a
// handover, with a fresh budget.
bool takeFreeAsFirst(State& s) {
    unsigned turn = s.turn.load();
    while (!(turn & kHeldBit))
        if (s.turn.compare_exchange_weak(turn, heldByFirstWaiter(s.first->next != nullptr))) {
            dequeueFirst(s);
            wakeFirst(s);
            return true;
        }
    return false;
}

enum class Claim { kHandedOver, kMissed, kTurnChanged };

// The called first waiter, with the lock: claims the turn and watches for it
// awake for a while without the lock. When it was handed over, the lock is
// given up and the waiter may leave at once.
Claim claimAwake(State& s, Waiter& self, std::unique_lock<std::mutex>& lock) {
    unsigned turn = s.turn.load();
    if (!(turn & kHeldBit) || !s.turn.compare_exchange_strong(turn, turn | kClaimedBit))
        return Claim::kTurnChanged;
    self.awake = true;
    lock.unlock();
    const auto until = std::chrono::steady_clock::now() + kClaimSpin;
    for (int spins = 1;; ++spins) {
        if (self.handedOver.load(std::memory_order_acquire)) return Claim::kHandedOver;
        relax();
        if (spins % 64 == 0 && std::chrono::steady_clock::now() > until) break;
    }
    lock = lockState(s);
    self.awake = false;
    if (!self.handedOver.load(std::memory_order_relaxed)) return Claim::kMissed;
    lock.unlock();
    return Claim::kHandedOver;
}

// One step of a queued thread's wait, with the lock; whether it took the turn.
bool waitStep(State& s, Waiter& self, std::unique_lock<std::mutex>& lock) {
    if (s.first != &self) {
        self.granted.wait(lock);
        return false;
    }
    const unsigned turn = s.turn.load();
    if (turn & kCalledBit) {
        if (takeFreeAsFirst(s)) return true;
        if (turn & kClaimedBit) {
            // Claimed, and watched awake in vain: the handover wakes it.
            self.granted.wait_for(lock, kFirstWaiterWatch);
            return false;
        }
        return claimAwake(s, self, lock) == Claim::kHandedOver;
    }
    // Free since the last watch, and no turn taken: its holder stays in a send.
    if (!(turn & kHeldBit) && budgetOf(turn) == self.budgetSeen && takeFreeAsFirst(s)) return true;
    self.budgetSeen = budgetOf(turn);
    self.granted.wait_for(lock, kFirstWaiterWatch);
    return false;
}

// Takes the UI turn: a free one at once while the budget lasts, else in the
// queue behind earlier askers. Returns whether it had to queue.
bool take(State& s) {
    // Read first, so that a turn free with waiters is taken past them (while
    // the budget lasts) with one atomic step, as a turn nobody waits for is.
    unsigned turn = s.turn.load(std::memory_order_relaxed);
    while (!(turn & kHeldBit) && (turn == kFree || budgetOf(turn) > 0))
        if (s.turn.compare_exchange_weak(turn,
                                         turn == kFree ? kHeld : (turn | kHeldBit) - kBudgetUnit)) {
            becomeHolder(s);
            return false;
        }
    std::unique_lock lock = lockState(s);
    // Under the lock, the turn may still come free before this thread queues.
    for (turn = s.turn.load();;) {
        if (!(turn & kHeldBit) && (turn == kFree || budgetOf(turn) > 0)) {
            if (s.turn.compare_exchange_weak(
                    turn, turn == kFree ? kHeld : (turn | kHeldBit) - kBudgetUnit)) {
                becomeHolder(s);
                return false;
            }
        } else if (turn != kHeld || s.turn.compare_exchange_weak(turn, heldByFirstWaiter(true))) {
            break;  // the queue was there, or this thread starts it
        }
    }
    Waiter self;
    (s.last ? s.last->next : s.first) = &self;
    s.last = &self;
    while (!self.handedOver.load(std::memory_order_relaxed) && !waitStep(s, self, lock)) {
    }
    becomeHolder(s);
    return true;
}

// Under the lock, by the holder: the first waiter gets the turn, with a
// fresh budget. A waiter that watches awake may leave the moment it sees the
// handover, so that store is the last touch of it; one that sleeps stays
// until it has the lock back.
void handOver(State& s) {
    Waiter* next = s.first;
    const bool awake = next->awake;
    dequeueFirst(s);
    s.turn.store(heldByFirstWaiter(s.first != nullptr));
    next->handedOver.store(true, std::memory_order_release);
    if (!awake) next->granted.notify_one();
    wakeFirst(s);
}

// Gives the UI turn up: free if nobody waits, or while the budget lasts and
// the first waiter has not claimed it; else, when the budget ran out, it
// calls the first waiter and stays free for the grace; else (claimed, or the
// grace ran out too) to the first waiter.
void release(State& s) {
    s.uiHolder.store(std::thread::id(), std::memory_order_relaxed);
    unsigned turn = s.turn.load(std::memory_order_relaxed);
    for (;;) {
        unsigned next;
        if (!(turn & kWaitersBit))
            next = kFree;
        else if (!(turn & kClaimedBit) && budgetOf(turn) > 0)
            next = turn & ~kHeldBit;
        else
            break;
        if (s.turn.compare_exchange_weak(turn, next)) return;
    }
    std::unique_lock lock = lockState(s);
    if (s.turn.load() & (kClaimedBit | kCalledBit)) {
        handOver(s);
        return;
    }
    s.turn.store(kWaitersBit | kCalledBit | kWakeGrace * kBudgetUnit);
    s.first->granted.notify_one();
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
        std::unique_lock lock = lockState(gState);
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
    unsigned expected = kFree;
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
