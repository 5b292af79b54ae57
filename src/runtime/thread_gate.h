// Which host threads may run the library's code at the same time.
//
// The handlers of the user interface's messages share the processor's state
// without locks of their own, so at most one thread runs them at a time: it
// holds the UI turn. A thread gives the turn up for as long as it is inside
// one of the host's send callbacks and takes it back when the callback
// returns. A message that the host delivers from inside a send, on the same
// thread or on one that it joins there, therefore finds the turn free and
// runs, exactly as a nested call; a message from a second thread while the
// holder runs the library's own code waits until the holder reaches a send
// or finishes. Threads that wait for the turn queue for it in the order they
// asked, and a release wakes one of them at most, never the herd. A thread
// that asks while others wait may still take a free turn straight away, up
// to a budget of 256 turns in a row; then the first waiter is called (woken
// to claim the turn) and the running thread goes on until it has claimed
// it, for at most 4,096 turns more, after which the turn goes to the first
// waiter regardless. Waking a thread takes from a few microseconds to a few
// milliseconds, far longer than a turn: a turn handed to a thread that is
// awake to take it changes hands at the cost of a cache line, where one
// handed to a sleeping thread would stand idle for the whole wake-up. The
// first waiter also wakes every 50 µs and takes a turn that was left free,
// with no turn taken past the queue, since its last look: its holder stays
// inside a send. So a thread that joins the queue with W waiters ahead of it
// waits for at most 4,353 × (W + 1) turns of other threads, in practice
// about 256 and a wake-up for each, and a holder that stays long in a send
// keeps nobody waiting. No thread ever waits for another while it is
// inside a host callback, and no thread holds the turn while it is inside a
// send, so no wait here can close a cycle through the host.
//
// The three notices that the host delivers off its main thread take no turn:
// their handlers touch only state that carries its own synchronisation.
//
// initialize() rewrites what every handler reads (the identity, the host
// callbacks, the handler maps). It runs only while no message is in flight
// anywhere, holds the UI turn like a message, and until its first send every
// other thread's message waits at the door.
#pragma once

#include <atomic>

namespace vantle::gate {

// Which threads a handler may run on beside others.
enum class Lane {
    kUserInterface,  // one at a time, under the UI turn
    kAnyThread,      // beside anything
};

// One processMessage() call, counted while it runs. Waits while another
// thread's initialize() is still writing the state that handlers read.
class MessageTurn {
public:
    MessageTurn() noexcept;
    ~MessageTurn();
    MessageTurn(const MessageTurn&) = delete;
    MessageTurn& operator=(const MessageTurn&) = delete;

private:
    std::atomic<long>* counted_ = nullptr;  // the stripe this call is counted on
};

// The UI turn for one handler. On a thread that already holds it (a message
// delivered from inside a log callback) nothing is taken.
class UiTurn {
public:
    UiTurn() noexcept;
    ~UiTurn();
    UiTurn(const UiTurn&) = delete;
    UiTurn& operator=(const UiTurn&) = delete;

    // Whether another thread held the turn when this one asked for it.
    bool waited() const { return waited_; }

private:
    bool taken_ = false;
    bool waited_ = false;
};

// Around one call of the host's send callback: a holder of the UI turn gives
// it up, and ends its start-up's sole access, until the callback returns.
class SendPause {
public:
    SendPause() noexcept;
    ~SendPause();
    SendPause(const SendPause&) = delete;
    SendPause& operator=(const SendPause&) = delete;

private:
    bool paused_ = false;
};

// One initialize() call. Refused while any message is in flight (on any
// thread, a send callback's nested call included) or another start-up runs;
// otherwise it holds the UI turn, and sole access until its first send.
class InitTurn {
public:
    InitTurn() noexcept;
    ~InitTurn();
    InitTurn(const InitTurn&) = delete;
    InitTurn& operator=(const InitTurn&) = delete;

    bool admitted() const { return admitted_; }

private:
    bool admitted_ = false;
};

}  // namespace vantle::gate
