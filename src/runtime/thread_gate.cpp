#include "runtime/thread_gate.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace vantle::gate {
namespace {

// One small lock guards the counts below; it is held only to read or change
// them, never across a callback.
struct State {
    std::mutex mutex;
    std::condition_variable changed;
    long inFlight = 0;           // processMessage() calls running, on every thread
    bool initializing = false;   // an initialize() runs
    std::thread::id soleAccess;  // the initialize() thread until its first send; else none
    bool uiHeld = false;         // some thread holds the UI turn
};

State gState;

// Whether this thread holds the UI turn now. Trivial, so that a thread-local
// does not keep the library from being unloaded.
thread_local bool tHoldsUi = false;

bool othersLockedOut(const State& s) {
    return s.soleAccess != std::thread::id() && s.soleAccess != std::this_thread::get_id();
}

void release(State& s) {
    s.uiHeld = false;
    tHoldsUi = false;
    s.changed.notify_all();
}

void take(State& s, std::unique_lock<std::mutex>& lock) {
    s.changed.wait(lock, [&] { return !s.uiHeld; });
    s.uiHeld = true;
    tHoldsUi = true;
}

}  // namespace

MessageTurn::MessageTurn() noexcept {
    std::unique_lock lock(gState.mutex);
    gState.changed.wait(lock, [] { return !othersLockedOut(gState); });
    ++gState.inFlight;
}

MessageTurn::~MessageTurn() {
    std::lock_guard lock(gState.mutex);
    --gState.inFlight;
}

UiTurn::UiTurn() noexcept {
    if (tHoldsUi) return;
    std::unique_lock lock(gState.mutex);
    waited_ = gState.uiHeld;
    take(gState, lock);
    taken_ = true;
}

UiTurn::~UiTurn() {
    if (!taken_) return;
    std::lock_guard lock(gState.mutex);
    release(gState);
}

SendPause::SendPause() noexcept {
    if (!tHoldsUi) return;
    std::lock_guard lock(gState.mutex);
    if (gState.soleAccess == std::this_thread::get_id()) gState.soleAccess = std::thread::id();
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
    if (gState.initializing || gState.inFlight > 0 || gState.uiHeld || tHoldsUi) return;
    gState.initializing = true;
    gState.soleAccess = std::this_thread::get_id();
    gState.uiHeld = true;
    tHoldsUi = true;
    admitted_ = true;
}

InitTurn::~InitTurn() {
    if (!admitted_) return;
    std::lock_guard lock(gState.mutex);
    gState.initializing = false;
    gState.soleAccess = std::thread::id();
    release(gState);
}

}  // namespace vantle::gate
