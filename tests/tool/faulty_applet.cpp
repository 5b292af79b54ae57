// An applet library with one deliberate fault: it forwards the three entry
// points to our library (VANTLE_INNER_LIBRARY) and breaks one rule of the
// boundary, chosen when it is built (VANTLE_FAULT_...). applet-host validate
// must fail exactly the check that names the fault, and go on to its end.
#include <dlfcn.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "VantlePanel_BL.h"

namespace {

// Our library, loaded with this one and unloaded with it.
struct Inner {
    void* handle = dlopen(VANTLE_INNER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    decltype(&::initialize) initialize =
        handle ? reinterpret_cast<decltype(initialize)>(dlsym(handle, "initialize")) : nullptr;
    decltype(&::processMessage) processMessage =
        handle ? reinterpret_cast<decltype(processMessage)>(dlsym(handle, "processMessage"))
               : nullptr;
    decltype(&::finalize) finalize =
        handle ? reinterpret_cast<decltype(finalize)>(dlsym(handle, "finalize")) : nullptr;
    ~Inner() {
        if (handle) dlclose(handle);
    }
} gInner;

HostSendFn gHostSend = nullptr;
HostLogFn gHostLog = nullptr;

[[maybe_unused]] bool freeCopy(void* text) {
    delete[] static_cast<char16_t*>(text);
    return true;
}

[[maybe_unused]] char16_t* copyOf(const char16_t* text) {
    const std::size_t n = std::char_traits<char16_t>::length(text) + 1;
    auto* out = new char16_t[n];
    std::memcpy(out, text, n * sizeof(char16_t));
    return out;
}

// Between our library and the host's send callback.
const char16_t* wrappedSend(const WireMessage* message, ReleaseFn* slot) {
#if defined(VANTLE_FAULT_never_releases)
    // The host's reply is copied and never handed back to the host's release.
    ReleaseFn hostRelease = nullptr;
    const char16_t* reply = gHostSend(message, &hostRelease);
    if (!reply) return nullptr;
    *slot = &freeCopy;
    return copyOf(reply);
#elif defined(VANTLE_FAULT_logs_token)
    // The user's profile, access token and all, goes to the log.
    const char16_t* reply = gHostSend(message, slot);
    if (reply && message && message->messageName &&
        std::u16string_view(message->messageName) == u"GetUserProfileXml" && gHostLog)
        gHostLog(30, u"VantleAppBL", u"", u"", u"", u"user profile: %s", reply);
    return reply;
#else
    return gHostSend(message, slot);
#endif
}

}  // namespace

extern "C" {

VANTLE_EXPORT int32_t initialize(const char16_t* arguments,
                                 const HostInitRecord* record) VANTLE_NOEXCEPT {
    if (!gInner.initialize) return 0;
    if (!record) return gInner.initialize(arguments, record);
    HostInitRecord mine = *record;
    gHostSend = record->hostSend;
    gHostLog = record->hostLog;
    if (mine.hostSend) mine.hostSend = &wrappedSend;
    return gInner.initialize(arguments, &mine);
}

VANTLE_EXPORT const char16_t* processMessage(const WireMessage* message,
                                             ReleaseFn* slot) VANTLE_NOEXCEPT {
    if (!gInner.processMessage) return u"InvalidArguments";
    if (message && message->messageName && message->payload) {
        [[maybe_unused]] const std::u16string_view name(message->messageName);
        [[maybe_unused]] const std::u16string_view payload(message->payload);
#if defined(VANTLE_FAULT_crashes)
        // One handler dies on a payload with an unpaired surrogate.
        if (name == u"SendMessageToOstrel" && payload.find(char16_t(0xD800)) != payload.npos)
            std::raise(SIGSEGV);
#elif defined(VANTLE_FAULT_hangs)
        // One handler never returns when a payload holds a format.
        if (name == u"OpenURL" && payload.find(u"%n") != payload.npos)
            while (true) pause();
#elif defined(VANTLE_FAULT_aborts)
        // The same handler aborts instead.
        if (name == u"OpenURL" && payload.find(u"%n") != payload.npos) std::abort();
#endif
    }
    [[maybe_unused]] const ReleaseFn given = slot ? *slot : nullptr;
    const char16_t* reply = gInner.processMessage(message, slot);
#if defined(VANTLE_FAULT_unreleasable)
    // A copy on the heap, handed back as if it were a constant.
    if (reply && slot && *slot && *slot != given) {
        char16_t* copy = copyOf(reply);
        (*slot)(const_cast<char16_t*>(reply));
        *slot = nullptr;
        return copy;
    }
#endif
    return reply;
}

VANTLE_EXPORT int32_t finalize(const char16_t* text) VANTLE_NOEXCEPT {
    return gInner.finalize ? gInner.finalize(text) : 0;
}

}  // extern "C"
