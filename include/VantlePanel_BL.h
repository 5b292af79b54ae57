/*
 * VantlePanel_BL: the business-logic applet of the Vantle asset panel.
 *
 * The host container framework loads this shared library, calls initialize()
 * once with its callback record, hands it messages through processMessage()
 * and calls finalize() before it stops. The applet answers every message with
 * a reply text and sends its own messages through the host's send callback.
 *
 * All texts are NUL-terminated UTF-16. Message bodies are XML documents.
 *
 * This header compiles as C11 and as C++.
 *
 * Threads. Every function and callback below carries a tag that says on which
 * threads it may be called:
 *   [main-thread]  the host's main thread (the one that runs the user interface);
 *   [thread-safe]  any thread, concurrently with every function tagged so.
 * The library creates no threads and holds no lock across a call of the
 * host's send callback. The log callback may be called while a user-interface
 * handler holds its turn (see processMessage() and HostLogFn).
 */
#ifndef VANTLEPANEL_BL_H
#define VANTLEPANEL_BL_H

#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
extern "C" {
#else
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <uchar.h>
#endif

#if defined(_WIN32)
#define VANTLE_EXPORT __declspec(dllexport)
#else
#define VANTLE_EXPORT __attribute__((visibility("default")))
#endif

/*
 * The calling convention of the three entry points, the release function and
 * both callbacks. On 32-bit Windows it is __cdecl, whatever the host's
 * compiler defaults to (/Gz makes stdcall the default): a stdcall pointer to a
 * cdecl function leaves the stack 4 bytes off per call, and the variadic log
 * callback can only be cdecl. Elsewhere the platform has one convention.
 */
#if defined(_WIN32)
#define VANTLE_CALL __cdecl
#else
#define VANTLE_CALL
#endif

/* The entry points never let an exception out. */
#ifdef __cplusplus
#define VANTLE_NOEXCEPT noexcept
#else
#define VANTLE_NOEXCEPT
#endif

/*
 * Frees a text that was returned across the boundary. Given a null pointer it
 * does nothing. Always returns true.
 *
 * Both directions use it: processMessage() hands the host one with each reply
 * that the library allocated, and the host's send callback may hand the library
 * one with each reply that the host allocated.
 *
 * [thread-safe] The library's function may be called on any thread, also after
 * finalize(). The host's is called on the thread that made the send, right
 * after the send callback returns.
 */
typedef bool(VANTLE_CALL* ReleaseFn)(void* text);

/*
 * The host's message record, used in both directions.
 *
 * Records grow only at the end. Version 1 ends after `wireFlag42`; version 2
 * adds `extraText` and `wireFlag48`; version 3 adds `wireFlag49` and
 * `wireFlag50`. Inbound the library accepts 1, 2 and 3; it always writes 3.
 *
 * Inbound, every text pointer of version 1 must be non-null (empty texts are
 * fine) and stay valid for the duration of the call; the library copies what
 * it keeps.
 */
typedef struct WireMessage {
    /* version 1 */
    int32_t version;
    const char16_t* targetKind; /* "Core", "Container", "Applet", "CmdCtr", ... */
    const char16_t* targetAppletID;
    const char16_t* targetAppletVersion;
    const char16_t* targetInstanceID;
    const char16_t* sourceAppletID;
    const char16_t* sourceAppletVersion;
    const char16_t* sourceInstanceID;
    const char16_t* messageName; /* the key of dispatch */
    const char16_t* payload;     /* normally an XML document; may be empty */
    uint8_t async;               /* 1: the sender does not use the reply */
    uint8_t wireFlag41;          /* 1 in every message the library builds */
    uint8_t wireFlag42;          /* 0 in every message the library builds */
    uint8_t padding43;
    /* version 2 */
    const char16_t* extraText; /* always empty from the library */
    uint8_t wireFlag48;
    /* version 3 */
    uint8_t wireFlag49;
    uint8_t wireFlag50;
    uint8_t padding51;
} WireMessage;

/*
 * The host's send callback. Delivers `message` to its target and returns the
 * receiver's reply, or null for none. The library sets *releaseSlot to null
 * before the call; if the host leaves a function there, the library calls it
 * with the returned pointer once it has copied the text. `message` and its
 * texts are valid only during the call.
 *
 * [thread-safe] Called on the thread of the initialize() or processMessage()
 * call that sends; the notices delivered off the main thread send on theirs,
 * concurrently with other sends. It must not throw.
 *
 * The host may call processMessage() from inside this callback, on the same
 * thread or on another one, also one that the callback waits for: the library
 * holds no lock across a send, and while a user-interface message's handler is
 * inside a send, the turn to run such handlers is free (see processMessage()).
 * A call of initialize() from inside it is refused: a message is in flight.
 */
typedef const char16_t*(VANTLE_CALL* HostSendFn)(const WireMessage* message,
                                                 ReleaseFn* releaseSlot);

/*
 * The host's log callback. `format` is printf-like and always a constant text
 * of the library: "%s" takes a const char16_t*, "%d" an int32_t and "%x" a
 * uint32_t. Texts that came from a message are only ever arguments. The two
 * reserved texts are always empty. Levels: 10 detail, 20 warning, 30 life cycle
 * and trace, 40 error, 50 the highest used.
 *
 * [thread-safe] Called on the thread of the entry point that logs, from several
 * threads at once. The texts are valid only during the call. It must not throw,
 * must not call the library's entry points and must not wait for a thread that
 * does: a handler may be running its own code when it logs.
 */
typedef void(VANTLE_CALL* HostLogFn)(int32_t level, const char16_t* module,
                                     const char16_t* component, const char16_t* reserved1,
                                     const char16_t* reserved2, const char16_t* format, ...);

/*
 * The host's callback record, owned by the host. initialize() copies what it
 * needs and keeps no pointer to it. `hostLog` may be null: then nothing is
 * logged. `hostSend` may be null: then every send yields an empty reply.
 */
typedef struct HostInitRecord {
    uintptr_t hostWord0; /* not read */
    HostSendFn hostSend;
    HostLogFn hostLog;
    uintptr_t hostWord3; /* carried beside hostSend, never used */
    uintptr_t hostWord4; /* carried beside hostSend, never used */
} HostInitRecord;

/*
 * Starts the applet. `arguments` is the host's start-up XML for this instance
 * (CommandLineArguments with appletID, appletVersion, appletInstanceID,
 * appletDIR, isHighDPI). Sends the applet's start-up messages through
 * `record->hostSend` before it returns.
 *
 * Returns 0: for null arguments (then nothing happens), after a start-up and
 * after a refusal alike.
 *
 * [main-thread] Call it before other threads deliver messages; calling it again
 * repeats the start-up. A call made while any processMessage() call is still
 * running, on any thread (a call from inside a send callback included), or
 * while another initialize() runs, is refused: it logs, through the record's
 * log callback, the warning "WARN: Initialize refused: a message or another
 * start-up is being handled", changes nothing else and returns 0; call it
 * again once deliveries have stopped. While an admitted call reads the arguments and sets up,
 * messages from other threads wait for it; from its first send on they are served as usual.
 */
VANTLE_EXPORT int32_t VANTLE_CALL initialize(const char16_t* arguments,
                                             const HostInitRecord* record) VANTLE_NOEXCEPT;

/*
 * Handles one message and returns its reply; never null.
 *
 * A null message, or a null text pointer among its version-1 texts, gets the
 * constant "InvalidArguments" and *releaseSlot is left untouched. Otherwise
 * *releaseSlot is set: null for a constant reply (which the host must not
 * free), or the function that frees the returned copy.
 *
 * [thread-safe] The message types that the applet registers for delivery off
 * the host's main thread ("qova.files.QuotaResponse", "qova.files.QuotaPush",
 * "any.drov.app.UpdateActiveCloudCompleted") are handled concurrently with
 * everything else. Every other message is a user-interface message, meant for
 * the main thread; their handlers run one at a time, and a second thread's
 * user-interface message is serialised, never refused: it waits until the
 * running handler finishes or calls the send callback, and a warning naming
 * it is logged ("WARN: %s message arrived while another thread's message was
 * handled; it waited its turn"). While a handler is inside the send callback
 * the turn is free, so a message that the host delivers from inside the
 * callback, on the same thread or on one that the callback waits for, is
 * handled at once, as a nested call. A handler thus sees the panel's state as
 * others left it after each of its sends. No wait depends on the host's send
 * callback: the thread waited for is running the library's own code (or its
 * log callback, which must not wait in turn).
 */
VANTLE_EXPORT const char16_t* VANTLE_CALL processMessage(const WireMessage* message,
                                                         ReleaseFn* releaseSlot) VANTLE_NOEXCEPT;

/*
 * Logs `text` and returns 1; 0 for a null text. Nothing is torn down: later
 * messages are still served.
 *
 * [thread-safe] It touches no state that handlers use, so it may be called on
 * any thread, also while messages are being handled.
 */
VANTLE_EXPORT int32_t VANTLE_CALL finalize(const char16_t* text) VANTLE_NOEXCEPT;

/* The layouts that the host relies on. */
#ifdef __cplusplus
#define VANTLE_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define VANTLE_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#if UINTPTR_MAX == 0xFFFFFFFFu
/* The host's 32-bit process: pointers are 4 bytes wide. */
VANTLE_STATIC_ASSERT(sizeof(WireMessage) == 52, "WireMessage is 52 bytes");
VANTLE_STATIC_ASSERT(offsetof(WireMessage, targetKind) == 4, "targetKind at 4");
VANTLE_STATIC_ASSERT(offsetof(WireMessage, sourceAppletID) == 20, "sourceAppletID at 20");
VANTLE_STATIC_ASSERT(offsetof(WireMessage, messageName) == 32, "messageName at 32");
VANTLE_STATIC_ASSERT(offsetof(WireMessage, payload) == 36, "payload at 36");
VANTLE_STATIC_ASSERT(offsetof(WireMessage, async) == 40, "async at 40");
VANTLE_STATIC_ASSERT(offsetof(WireMessage, wireFlag42) == 42, "wireFlag42 at 42");
VANTLE_STATIC_ASSERT(offsetof(WireMessage, extraText) == 44, "extraText at 44");
VANTLE_STATIC_ASSERT(offsetof(WireMessage, wireFlag48) == 48, "wireFlag48 at 48");
VANTLE_STATIC_ASSERT(offsetof(WireMessage, wireFlag50) == 50, "wireFlag50 at 50");
VANTLE_STATIC_ASSERT(sizeof(HostInitRecord) == 20, "HostInitRecord is 20 bytes");
VANTLE_STATIC_ASSERT(offsetof(HostInitRecord, hostSend) == 4, "hostSend at 4");
VANTLE_STATIC_ASSERT(offsetof(HostInitRecord, hostLog) == 8, "hostLog at 8");
VANTLE_STATIC_ASSERT(offsetof(HostInitRecord, hostWord4) == 16, "hostWord4 at 16");
#elif UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
/* The same field order in the natural 64-bit layout. */
VANTLE_STATIC_ASSERT(sizeof(WireMessage) == 104, "WireMessage is 104 bytes");
VANTLE_STATIC_ASSERT(offsetof(WireMessage, targetKind) == 8, "targetKind at 8");
VANTLE_STATIC_ASSERT(offsetof(WireMessage, payload) == 72, "payload at 72");
VANTLE_STATIC_ASSERT(offsetof(WireMessage, async) == 80, "async at 80");
VANTLE_STATIC_ASSERT(offsetof(WireMessage, extraText) == 88, "extraText at 88");
VANTLE_STATIC_ASSERT(offsetof(WireMessage, wireFlag48) == 96, "wireFlag48 at 96");
VANTLE_STATIC_ASSERT(offsetof(WireMessage, wireFlag50) == 98, "wireFlag50 at 98");
VANTLE_STATIC_ASSERT(sizeof(HostInitRecord) == 40, "HostInitRecord is 40 bytes");
#endif

#undef VANTLE_STATIC_ASSERT

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* VANTLEPANEL_BL_H */
