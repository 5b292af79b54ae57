#include "posix/remote_library.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include "base/utf.h"
#include "probe_protocol.h"

extern char** environ;

namespace vantle::host::remote {
namespace {

using probe::Fields;

// The probe process and what crosses between it and this one.
struct Probe {
    std::string path;
    pid_t pid = -1;
    int toProbe = -1;
    int fromProbe = -1;
    std::thread reader;

    std::mutex mutex;
    std::condition_variable arrived;
    std::map<long long, std::deque<std::string>> queues;  // by channel
    bool ended = false;
    std::string exception;  // the code of an "E" line

    std::mutex writing;

    // The host's callbacks, as given to the last initialize that took them.
    std::atomic<HostSendFn> hostSend{nullptr};
    std::atomic<HostLogFn> hostLog{nullptr};

    std::mutex replies;
    // The host's replies handed to the applet, by id, until it releases them.
    std::map<long long, std::pair<const char16_t*, ReleaseFn>> hostReplies;
    long long nextId = 1;
    ReleaseFn lastHostRelease = nullptr;
    // The applet's replies handed to the host (our copies), with the probe's id.
    std::map<const void*, long long> appletReplies;
};

Probe* gProbe = nullptr;
std::atomic<long long> gNextChannel{1};

// The texts of the applet's constant replies, here: a host may tell a
// constant from a heap copy by its lying in a loaded image, and this array
// does (it is in our own).
char16_t gConstants[1 << 15];
std::size_t gConstantsUsed = 0;
std::map<std::u16string, const char16_t*> gConstantIndex;
std::mutex gConstantsMutex;

const char16_t* constant(const std::u16string& text) {
    std::lock_guard lock(gConstantsMutex);
    if (auto it = gConstantIndex.find(text); it != gConstantIndex.end()) return it->second;
    if (gConstantsUsed + text.size() + 1 > std::size(gConstants)) return nullptr;
    char16_t* at = gConstants + gConstantsUsed;
    std::memcpy(at, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    gConstantsUsed += text.size() + 1;
    gConstantIndex.emplace(text, at);
    return at;
}

char16_t* heapCopy(const std::u16string& text) {
    auto* copy = new char16_t[text.size() + 1];
    std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    return copy;
}

void writeLine(std::string line) {
    line += '\n';
    std::lock_guard lock(gProbe->writing);
    for (std::size_t at = 0; at < line.size();) {
        const ssize_t n = ::write(gProbe->toProbe, line.data() + at, line.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the probe is gone: the reader says so
        at += static_cast<std::size_t>(n);
    }
}

void readLines(Probe* p) {
    std::string buffer;
    std::size_t scanned = 0;
    char chunk[1 << 16];
    for (;;) {
        const ssize_t n = ::read(p->fromProbe, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (std::size_t end;
             (end = buffer.find('\n', std::max(start, scanned))) != std::string::npos;
             start = end + 1) {
            std::string line = buffer.substr(start, end - start);
            const Fields f(line);
            std::lock_guard lock(p->mutex);
            if (f.at(0) == "E") {
                p->exception = std::string(f.at(1));
            } else {
                p->queues[f.at(0) == "ready" ? 0 : f.number(1)].push_back(std::move(line));
            }
            p->arrived.notify_all();
        }
        buffer.erase(0, start);
        scanned = buffer.size();  // a long line is searched once, not again per chunk
    }
    std::lock_guard lock(p->mutex);
    p->ended = true;
    p->arrived.notify_all();
}

// What an exception code is called, and the signal that stands for it here.
std::pair<const char*, int> describe(unsigned long code) {
    switch (code) {
        case 0xC0000005:
            return {"access violation", SIGSEGV};
        case 0xC00000FD:
            return {"stack overflow", SIGSEGV};
        case 0xC000001D:
            return {"illegal instruction", SIGILL};
        case 0xC0000094:
            return {"integer division by zero", SIGFPE};
        case 0x80000003:
            return {"breakpoint", SIGTRAP};
        case 0xC0000409:
            return {"stack buffer overrun (fail fast)", SIGABRT};
        default:
            return {"exception", SIGABRT};
    }
}

// The probe ended while a call was in the applet: said, then this process
// ends by the signal that stands for the exception, as it would have with the
// applet loaded in it.
[[noreturn]] void probeEnded(const char* where) {
    std::string code;
    {
        std::lock_guard lock(gProbe->mutex);
        code = gProbe->exception;
    }
    int status = 0;
    if (gProbe->pid > 0) waitpid(gProbe->pid, &status, 0);
    int sig = SIGABRT;
    if (code == "abort") {
        std::fprintf(stderr, "applet-host: the applet aborted in %s (applet-probe.exe, Wine)\n",
                     where);
    } else if (!code.empty()) {
        const unsigned long value = std::stoul(code, nullptr, 16);
        const auto [name, signal] = describe(value);
        sig = signal;
        std::fprintf(stderr,
                     "applet-host: the applet raised exception 0x%08lX (%s) in %s "
                     "(applet-probe.exe, Wine)\n",
                     value, name, where);
    } else {
        std::fprintf(stderr, "applet-host: applet-probe.exe ended in %s (%s %d) without a reply\n",
                     where, WIFSIGNALED(status) ? "signal" : "exit status",
                     WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
    }
    std::fflush(stderr);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    _exit(128 + sig);
}

// This thread's channel; the probe's thread for it ends with this one.
struct Channel {
    long long id = gNextChannel.fetch_add(1);
    ~Channel() {
        if (gProbe && !gProbe->ended) writeLine("Z " + std::to_string(id));
    }
};

long long channel() {
    thread_local Channel tChannel;
    return tChannel.id;
}

std::string nextLine(long long c, const char* where) {
    std::unique_lock lock(gProbe->mutex);
    gProbe->arrived.wait(lock, [&] { return !gProbe->queues[c].empty() || gProbe->ended; });
    if (gProbe->queues[c].empty()) {
        lock.unlock();
        probeEnded(where);
    }
    std::string line = std::move(gProbe->queues[c].front());
    gProbe->queues[c].pop_front();
    return line;
}

// ----------------------------------------------------------- the applet's calls

void answerSend(long long c, const Fields& f) {
    probe::WireCopy wire;
    wire.read(f, 2);
    std::string line = "r " + std::to_string(c);
    const HostSendFn send = gProbe->hostSend.load();
    ReleaseFn slot = nullptr;
    const char16_t* reply = send ? send(wire.build(), &slot) : nullptr;
    probe::appendText(line, reply);
    long long id = 0;
    if (slot) {
        std::lock_guard lock(gProbe->replies);
        id = gProbe->nextId++;
        gProbe->hostReplies[id] = {reply, slot};
        gProbe->lastHostRelease = slot;
    }
    probe::appendNumber(line, slot ? 1 : 0);
    probe::appendNumber(line, id);
    writeLine(std::move(line));
}

void answerRelease(long long c, const Fields& f) {
    const long long id = f.number(2);
    static char16_t foreign[1];
    const char16_t* text = id == 0 ? nullptr : foreign;
    ReleaseFn release = nullptr;
    {
        std::lock_guard lock(gProbe->replies);
        release = gProbe->lastHostRelease;
        if (auto it = gProbe->hostReplies.find(id); it != gProbe->hostReplies.end()) {
            std::tie(text, release) = it->second;
            gProbe->hostReplies.erase(it);
        }
    }
    const bool result = release ? release(const_cast<char16_t*>(text)) : true;
    writeLine("Y " + std::to_string(c) + (result ? " 1" : " 0"));
}

using LogArg = std::variant<const char16_t*, int32_t>;

template <class... Done>
void callLog(HostLogFn log, int32_t level, const char16_t* const (&t)[5],
             const std::vector<LogArg>& args, std::size_t i, Done... done) {
    if constexpr (sizeof...(Done) < 5) {
        if (i < args.size()) {
            std::visit([&](auto a) { callLog(log, level, t, args, i + 1, done..., a); }, args[i]);
            return;
        }
    }
    log(level, t[0], t[1], t[2], t[3], t[4], done...);
}

void forwardLog(const Fields& f) {
    const HostLogFn log = gProbe->hostLog.load();
    if (!log) return;
    std::optional<std::u16string> texts[5];
    for (int i = 0; i < 5; ++i) texts[i] = f.text(3 + static_cast<std::size_t>(i));
    const char16_t* const pointers[5] = {
        texts[0] ? texts[0]->c_str() : nullptr, texts[1] ? texts[1]->c_str() : nullptr,
        texts[2] ? texts[2]->c_str() : nullptr, texts[3] ? texts[3]->c_str() : nullptr,
        texts[4] ? texts[4]->c_str() : nullptr};
    std::vector<std::optional<std::u16string>> strings;
    strings.reserve(f.size());
    std::vector<LogArg> args;
    for (std::size_t i = 8; i < f.size(); ++i) {
        const std::string_view field = f.at(i);
        if (field.empty()) continue;
        if (field[0] == 's') {
            strings.push_back(Fields(field.substr(1)).text(0));
            args.emplace_back(strings.back() ? strings.back()->c_str() : nullptr);
        } else {
            args.emplace_back(static_cast<int32_t>(std::stoll(std::string(field.substr(1)))));
        }
    }
    callLog(log, static_cast<int32_t>(f.number(2)), pointers, args, 0);
}

// Sends `request` on this thread's channel and serves what the applet does
// meanwhile (sends, logs, releases) until the answer of kind `answer`.
Fields call(std::string request, char answer, const char* where, std::string& line) {
    const long long c = channel();
    request.insert(1, " " + std::to_string(c));
    writeLine(std::move(request));
    for (;;) {
        line = nextLine(c, where);
        const Fields f(line);
        const char kind = f.at(0).empty() ? '?' : f.at(0)[0];
        if (kind == answer) return f;
        if (kind == 's')
            answerSend(c, f);
        else if (kind == 'l')
            forwardLog(f);
        else if (kind == 'y')
            answerRelease(c, f);
    }
}

// The language preference in the host's stand-in store, the file that the
// Linux library reads instead of the registry (src/platform/posix/user_store.h).
std::optional<std::u16string> storedLanguagePreference() {
    std::string base;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
        base = config;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::string(home) + "/.config";
    else
        return std::nullopt;
    std::ifstream file(base + "/Talvo/registry.ini", std::ios::binary);
    bool inSection = false;
    for (std::string line; std::getline(file, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            inSection = line == "[Software\\Talvo\\XLCID]";
            continue;
        }
        if (inSection && line.rfind("LMLangPref=", 0) == 0) return utf::toUtf16(line.substr(11));
    }
    return std::nullopt;
}

Fields call(std::string request, char answer, const char* where, std::string& line);

// Hands the probe the stand-in store's language preference when it changed.
void syncUserStore() {
    static std::mutex mutex;
    static bool synced = false;
    static std::optional<std::u16string> last;
    const std::optional<std::u16string> now = storedLanguagePreference();
    {
        std::lock_guard lock(mutex);
        if (synced && now == last) return;
        synced = true;
        last = now;
    }
    std::string request = "K";
    probe::appendText(request, u"Software\\Talvo\\XLCID");
    probe::appendText(request, u"LMLangPref");
    probe::appendText(request, now ? now->c_str() : nullptr);
    std::string line;
    call(std::move(request), 'k', "setting the language preference", line);
}

bool VANTLE_CALL releaseAppletReply(void* text) noexcept {
    long long id = text ? -1 : 0;
    if (text) {
        std::lock_guard lock(gProbe->replies);
        if (auto it = gProbe->appletReplies.find(text); it != gProbe->appletReplies.end()) {
            id = it->second;
            gProbe->appletReplies.erase(it);
        }
    }
    try {
        std::string line;
        const Fields f = call("X " + std::to_string(id), 'x', "the release function", line);
        if (id > 0) delete[] static_cast<char16_t*>(text);
        return f.number(2) != 0;
    } catch (...) {
        return false;
    }
}

std::string windowsPath(const std::string& path) {
    std::string out = "Z:" + std::filesystem::absolute(path).lexically_normal().string();
    for (char& ch : out)
        if (ch == '/') ch = '\\';
    return out;
}

// Runs `argv` with its input and output on /dev/null and waits for it.
void runQuietly(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd ? O_WRONLY : O_RDONLY, 0);
    // Nothing else of ours: the server outlives us, and a pipe it held open
    // (a validate check's report, say) would not end with us.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0)
        waitpid(pid, nullptr, 0);
    posix_spawn_file_actions_destroy(&actions);
}

bool onPath(const char* program) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const std::size_t colon = std::min(rest.find(':'), rest.size());
        if (::access((std::string(rest.substr(0, colon)) + "/" + program).c_str(), X_OK) == 0)
            return true;
        rest.remove_prefix(std::min(colon + 1, rest.size()));
    }
    return false;
}

}  // namespace

bool isPortableExecutable(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    char magic[2] = {};
    return file.read(magic, 2) && magic[0] == 'M' && magic[1] == 'Z';
}

bool open(const std::string& path, std::string& error) {
    // A child forked with a probe open does not share it: the pipes and the
    // reader thread are the parent's. It opens one of its own if it needs one.
    static const int forgetInChild = pthread_atfork(nullptr, nullptr, [] {
        if (!gProbe) return;
        ::close(gProbe->toProbe);
        ::close(gProbe->fromProbe);
        gProbe = nullptr;  // its thread and locks were the parent's: left as they are
    });
    (void)forgetInChild;
    if (gProbe) {
        error = "another Windows DLL is open in this process";
        return false;
    }
    const std::filesystem::path dll = std::filesystem::absolute(path);
    std::filesystem::path probePath = dll.parent_path() / "applet-probe.exe";
    if (const char* given = std::getenv("VANTLE_PROBE"); given && *given) probePath = given;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(probePath, ec)) {
        error =
            "it is a Windows DLL, which runs through applet-probe.exe under Wine, and there "
            "is no " +
            probePath.string() +
            ": build the win32 preset (cmake --build --preset win32), or name the probe "
            "with VANTLE_PROBE";
        return false;
    }
    if (!onPath("wine")) {
        error =
            "it is a Windows DLL, which runs under Wine, and wine is not installed: run "
            "scripts/bootstrap.sh --win32";
        return false;
    }
    // The DLL's build folder holds the prefix the suite uses, unless one is given.
    setenv("WINEPREFIX", (dll.parent_path() / "wineprefix").c_str(), 0);
    setenv("WINEARCH", "win32", 0);
    setenv("WINEDEBUG", "-all", 0);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d", 0);
    std::filesystem::create_directories(std::getenv("WINEPREFIX"), ec);
    // The server, and the services that the prefix's first process starts,
    // started with their input and output on /dev/null: started by the probe
    // instead, they would keep its output pipe open after it ended. The server
    // ends by itself half a minute after its last process.
    runQuietly({"wineserver", "-p30"});
    runQuietly({"wine", "wineboot"});

    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        error = "cannot make the pipes to applet-probe.exe";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // the pipes are 0 and 1 now
    std::string wine = "wine", probeArg = probePath.string(), dllArg = windowsPath(path);
    char* argv[] = {wine.data(), probeArg.data(), dllArg.data(), nullptr};
    auto* p = new Probe;
    p->path = path;
    const int spawned = posix_spawnp(&p->pid, "wine", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(in[1]);
        ::close(out[0]);
        delete p;
        error = "cannot start wine for applet-probe.exe";
        return false;
    }
    p->toProbe = in[1];
    p->fromProbe = out[0];
    gProbe = p;
    p->reader = std::thread(readLines, p);

    std::unique_lock lock(p->mutex);
    p->arrived.wait(lock, [&] { return !p->queues[0].empty() || p->ended; });
    const std::string ready = p->queues[0].empty() ? std::string() : p->queues[0].front();
    lock.unlock();
    if (ready == "ready ok") return true;
    error = ready.empty() ? std::string("applet-probe.exe ended before it loaded the DLL")
                          : utf::toUtf8(Fields(ready).text(1).value_or(u"it did not load"));
    close();
    return false;
}

void close() {
    Probe* p = gProbe;
    if (!p) return;
    ::close(p->toProbe);  // the probe ends at the end of its input
    if (p->reader.joinable()) p->reader.join();
    ::close(p->fromProbe);
    if (p->pid > 0) waitpid(p->pid, nullptr, 0);
    gProbe = nullptr;
    delete p;
}

bool isOpen(const std::string& path) {
    return gProbe && gProbe->path == path;
}

bool isConstant(const void* address) {
    return address >= static_cast<const void*>(gConstants) &&
           address < static_cast<const void*>(gConstants + std::size(gConstants));
}

int32_t VANTLE_CALL initialize(const char16_t* arguments, const HostInitRecord* record) noexcept {
    if (!gProbe) return 0;
    try {
        // The applet keeps the callbacks only from a call with both arguments.
        if (arguments && record) {
            gProbe->hostSend = record->hostSend;
            gProbe->hostLog = record->hostLog;
        }
        syncUserStore();
        std::string request = "I";
        probe::appendText(request, arguments);
        probe::appendNumber(request, record ? 1 : 0);
        probe::appendNumber(request, record ? static_cast<long long>(record->hostWord0) : 0);
        probe::appendNumber(request, record ? static_cast<long long>(record->hostWord3) : 0);
        probe::appendNumber(request, record ? static_cast<long long>(record->hostWord4) : 0);
        probe::appendNumber(request, record && record->hostSend ? 1 : 0);
        probe::appendNumber(request, record && record->hostLog ? 1 : 0);
        std::string line;
        return static_cast<int32_t>(call(std::move(request), 'i', "initialize", line).number(2));
    } catch (...) {
        return 0;
    }
}

const char16_t* VANTLE_CALL processMessage(const WireMessage* message,
                                           ReleaseFn* releaseSlot) noexcept {
    if (!gProbe) return nullptr;
    try {
        syncUserStore();
        std::string request = "P";
        if (message)
            probe::appendWire(request, *message);
        else
            request += " -";
        probe::appendNumber(request, releaseSlot ? 1 : 0);
        std::string where = "processMessage";
        if (message && message->messageName)
            where += " (" + utf::toUtf8(message->messageName) + ")";
        std::string line;
        const Fields f = call(std::move(request), 'p', where.c_str(), line);
        const std::optional<std::u16string> reply = f.text(2);
        const bool releasable = f.number(3) != 0, isConstantReply = f.number(4) != 0;
        const bool untouched = f.number(6) != 0;
        if (releaseSlot && !untouched) *releaseSlot = nullptr;
        if (!reply) return nullptr;
        if (releasable) {
            char16_t* copy = heapCopy(*reply);
            {
                std::lock_guard lock(gProbe->replies);
                gProbe->appletReplies[copy] = f.number(5);
            }
            if (releaseSlot) *releaseSlot = &releaseAppletReply;
            return copy;
        }
        if (isConstantReply)
            if (const char16_t* text = constant(*reply)) return text;
        return heapCopy(*reply);  // no release function for it: it stays
    } catch (...) {
        return nullptr;
    }
}

int32_t VANTLE_CALL finalize(const char16_t* text) noexcept {
    if (!gProbe) return 0;
    try {
        std::string request = "F";
        probe::appendText(request, text);
        std::string line;
        return static_cast<int32_t>(call(std::move(request), 'f', "finalize", line).number(2));
    } catch (...) {
        return 0;
    }
}

}  // namespace vantle::host::remote
