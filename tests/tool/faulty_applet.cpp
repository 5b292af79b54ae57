// An applet library with one deliberate fault: it forwards the three entry
// points to our library (VANTLE_INNER_LIBRARY) and breaks one rule of the
// boundary, chosen when it is built (VANTLE_FAULT_...). applet-host validate
// must fail exactly the check that names the fault, and go on to its end.
#include <dlfcn.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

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

#if defined(VANTLE_FAULT_unterminated)
// A reply with no terminator: its last unit ends where a page that cannot be
// read begins.
const char16_t* unterminatedReply() {
    static const char16_t* const text = [] {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        void* p =
            mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        auto* units = static_cast<char16_t*>(p);
        for (std::size_t i = 0; i < page / sizeof(char16_t); ++i) units[i] = u'x';
        mprotect(static_cast<char*>(p) + page, page, PROT_NONE);
        return units;
    }();
    return text;
}
bool keepReply(void*) {
    return true;
}
#endif

#if defined(VANTLE_FAULT_sends_outside)
// A log dumper of its own: after "DumpUILogs" a thread waits until the host
// has been quiet for a moment, then reports from there, outside every entry
// point. It is stopped and joined when the library is unloaded.
class Dumper {
public:
    ~Dumper() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    void enter() {
        std::lock_guard lock(mutex_);
        ++running_;
    }
    void leave(bool dumpAsked) {
        std::lock_guard lock(mutex_);
        --running_;
        lastLeft_ = std::chrono::steady_clock::now();
        if (dumpAsked && !thread_.joinable()) thread_ = std::thread([this] { report(); });
    }

private:
    void report() {
        pthread_setname_np(pthread_self(), "log-dumper");
        std::unique_lock lock(mutex_);
        while (!stop_) {
            changed_.wait_for(lock, std::chrono::milliseconds(10));
            if (running_ == 0 &&
                std::chrono::steady_clock::now() - lastLeft_ > std::chrono::milliseconds(100))
                break;
        }
        if (stop_ || !gHostSend) return;
        WireMessage m{};
        m.version = 3;
        m.targetKind = u"Applet";
        m.targetAppletID = u"VantlePanel_UI";
        m.targetAppletVersion = u"1.0";
        m.targetInstanceID = u"";
        m.sourceAppletID = u"VantlePanel_BL";
        m.sourceAppletVersion = u"1.0";
        m.sourceInstanceID = u"";
        m.messageName = u"UILogsDumped";
        m.payload = u"<xmldata/>";
        m.async = 1;
        m.extraText = u"";
        ReleaseFn release = nullptr;
        const char16_t* reply = gHostSend(&m, &release);
        if (reply && release) release(const_cast<char16_t*>(reply));
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;
    bool stop_ = false;
    int running_ = 0;
    std::chrono::steady_clock::time_point lastLeft_;
} gDumper;
#endif

#if defined(VANTLE_FAULT_hangs_in_finalize)
// Each load counts itself in the environment, which outlives an unload; from
// the third load in one process on, finalize never returns.
const bool gLoadedBefore = [] {
    const char* before = std::getenv("VANTLE_FAULTY_LOADS");
    const int loads = (before ? std::atoi(before) : 0) + 1;
    setenv("VANTLE_FAULTY_LOADS", std::to_string(loads).c_str(), 1);
    return loads >= 3;
}();
#endif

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
#elif defined(VANTLE_FAULT_crashes_on_search)
        // A search dies, whatever it asks.
        if (name == u"Search") std::raise(SIGSEGV);
#endif
    }
    [[maybe_unused]] const ReleaseFn given = slot ? *slot : nullptr;
#if defined(VANTLE_FAULT_sends_outside)
    const bool dump = message && message->messageName &&
                      std::u16string_view(message->messageName) == u"DumpUILogs";
    gDumper.enter();
    const char16_t* reply = gInner.processMessage(message, slot);
    gDumper.leave(dump);
#else
    const char16_t* reply = gInner.processMessage(message, slot);
#endif
#if defined(VANTLE_FAULT_unterminated)
    // The reply to a search loses its terminator.
    if (reply && slot && message && message->messageName &&
        std::u16string_view(message->messageName) == u"Search") {
        if (*slot && *slot != given) (*slot)(const_cast<char16_t*>(reply));
        *slot = &keepReply;
        return unterminatedReply();
    }
#endif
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
#if defined(VANTLE_FAULT_hangs_in_finalize)
    if (gLoadedBefore && text)
        while (true) pause();
#endif
    return gInner.finalize ? gInner.finalize(text) : 0;
}

}  // extern "C"
