// applet-probe.exe: loads the applet DLL and calls it for a host on another
// system (applet-host on Linux, through Wine), over the line protocol of
// probe_protocol.h on standard input and output. Each channel of the host is
// served by a thread of its own here, so that the applet sees the host's
// threads as threads, and a delivery from inside a send nests on its thread.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <condition_variable>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/utf.h"
#include "library_handle.h"
#include "probe_protocol.h"

namespace {

using vantle::probe::Fields;

std::mutex gWriting;
HANDLE gOut = INVALID_HANDLE_VALUE;

void writeRaw(const std::string& bytes) {
    std::lock_guard lock(gWriting);
    for (std::size_t at = 0; at < bytes.size();) {
        DWORD wrote = 0;
        if (!WriteFile(gOut, bytes.data() + at, static_cast<DWORD>(bytes.size() - at), &wrote,
                       nullptr) ||
            wrote == 0)
            return;
        at += wrote;
    }
}

void writeLine(std::string line) {
    line += '\n';
    writeRaw(line);
}

// An exception that nothing caught, or an abort: the host is told its code,
// then the probe ends as it would have.
LONG WINAPI onUnhandled(EXCEPTION_POINTERS* info) {
    char line[32];
    std::snprintf(line, sizeof line, "E %08lX\n",
                  static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode));
    writeRaw(line);
    return EXCEPTION_EXECUTE_HANDLER;
}

void onAbort(int) {
    writeRaw("E abort\n");
    _exit(3);
}

struct Channel {
    long long id = 0;
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<std::string> lines;
    bool closed = false;
    std::thread thread;
    // Replies of the host without a release function: kept until the call
    // that received them is over.
    std::vector<std::u16string> kept;
};

std::unique_ptr<vantle::host::LibraryHandle> gLibrary;

std::mutex gReleasesMutex;
std::map<long long, std::pair<const char16_t*, ReleaseFn>> gAppletReplies;  // by id
long long gNextId = 1;
ReleaseFn gLastAppletRelease = nullptr;
std::map<const void*, long long> gHostReplies;  // our copies, with the host's id

thread_local Channel* tChannel = nullptr;

std::string nextLine(Channel& c) {
    std::unique_lock lock(c.mutex);
    c.arrived.wait(lock, [&] { return !c.lines.empty() || c.closed; });
    if (c.lines.empty()) return {};
    std::string line = std::move(c.lines.front());
    c.lines.pop_front();
    return line;
}

std::string head(char kind, const Channel& c) {
    return std::string(1, kind) + " " + std::to_string(c.id);
}

Fields serve(Channel& c, char until, std::string& line);

// ------------------------------------------------------ the host's callbacks

bool VANTLE_CALL releaseHostReply(void* text) {
    Channel& c = *tChannel;
    long long id = text ? -1 : 0;
    if (text) {
        std::lock_guard lock(gReleasesMutex);
        if (auto it = gHostReplies.find(text); it != gHostReplies.end()) {
            id = it->second;
            gHostReplies.erase(it);
        }
    }
    std::string line = head('y', c);
    vantle::probe::appendNumber(line, id);
    writeLine(std::move(line));
    std::string answer;
    const Fields f = serve(c, 'Y', answer);
    if (id > 0) delete[] static_cast<char16_t*>(text);
    return f.number(2) != 0;
}

const char16_t* VANTLE_CALL hostSend(const WireMessage* message, ReleaseFn* slot) {
    Channel& c = *tChannel;
    std::string line = head('s', c);
    vantle::probe::appendWire(line, *message);
    writeLine(std::move(line));
    std::string answer;
    const Fields f = serve(c, 'r', answer);
    const std::optional<std::u16string> reply = f.text(2);
    const bool releasable = f.number(3) != 0;
    if (releasable && slot) *slot = &releaseHostReply;
    if (!reply) return nullptr;
    if (releasable) {
        auto* copy = new char16_t[reply->size() + 1];
        std::memcpy(copy, reply->c_str(), (reply->size() + 1) * sizeof(char16_t));
        std::lock_guard lock(gReleasesMutex);
        gHostReplies[copy] = f.number(4);
        return copy;
    }
    c.kept.push_back(*reply);
    return c.kept.back().c_str();
}

void VANTLE_CALL hostLog(int32_t level, const char16_t* module, const char16_t* component,
                         const char16_t* reserved1, const char16_t* reserved2,
                         const char16_t* format, ...) {
    Channel* c = tChannel;
    if (!c) return;
    std::string line = head('l', *c);
    vantle::probe::appendNumber(line, level);
    for (const char16_t* t : {module, component, reserved1, reserved2, format})
        vantle::probe::appendText(line, t);
    va_list args;
    va_start(args, format);
    // The conversions the library's formats use: %s, %d, %x.
    for (const char16_t* p = format; p && *p; ++p) {
        if (*p != u'%' || !p[1]) continue;
        ++p;
        if (*p == u's') {
            std::string text;
            vantle::probe::appendText(text, va_arg(args, const char16_t*));
            line += " s" + text.substr(1);
        } else if (*p == u'd') {
            line += " d" + std::to_string(va_arg(args, int32_t));
        } else if (*p == u'x') {
            line += " x" + std::to_string(static_cast<int32_t>(va_arg(args, uint32_t)));
        }
    }
    va_end(args);
    writeLine(std::move(line));
}

// ------------------------------------------------------ the host's requests

// What the release slot holds until the applet writes it.
bool VANTLE_CALL untouchedMark(void*) {
    return true;
}

void handle(Channel& c, const Fields& f) {
    const char kind = f.at(0)[0];
    auto& lib = *gLibrary;
    if (kind == 'I') {
        const std::optional<std::u16string> arguments = f.text(2);
        HostInitRecord record{};
        record.hostWord0 = static_cast<uintptr_t>(f.number(4));
        record.hostWord3 = static_cast<uintptr_t>(f.number(5));
        record.hostWord4 = static_cast<uintptr_t>(f.number(6));
        record.hostSend = f.number(7) ? &hostSend : nullptr;
        record.hostLog = f.number(8) ? &hostLog : nullptr;
        const int32_t result = lib.initialize(arguments ? arguments->c_str() : nullptr,
                                              f.number(3) ? &record : nullptr);
        std::string line = head('i', c);
        vantle::probe::appendNumber(line, result);
        writeLine(std::move(line));
    } else if (kind == 'P') {
        vantle::probe::WireCopy wire;
        const bool hasWire = f.at(2) != "-";
        if (hasWire) wire.read(f, 2);
        const bool hasSlot = f.number(hasWire ? 21 : 3) != 0;
        ReleaseFn slot = &untouchedMark;
        const char16_t* reply =
            lib.processMessage(hasWire ? wire.build() : nullptr, hasSlot ? &slot : nullptr);
        const bool leftAlone = slot == &untouchedMark;
        const bool releasable = !leftAlone && slot != nullptr;
        long long id = 0;
        if (releasable && reply) {
            std::lock_guard lock(gReleasesMutex);
            id = gNextId++;
            gAppletReplies[id] = {reply, slot};
            gLastAppletRelease = slot;
        }
        std::string line = head('p', c);
        vantle::probe::appendText(line, reply);
        vantle::probe::appendNumber(line, releasable ? 1 : 0);
        vantle::probe::appendNumber(
            line, reply && vantle::host::LibraryHandle::inLoadedImage(reply) ? 1 : 0);
        vantle::probe::appendNumber(line, id);
        vantle::probe::appendNumber(line, leftAlone ? 1 : 0);
        writeLine(std::move(line));
    } else if (kind == 'F') {
        const std::optional<std::u16string> text = f.text(2);
        std::string line = head('f', c);
        vantle::probe::appendNumber(line, lib.finalize(text ? text->c_str() : nullptr));
        writeLine(std::move(line));
    } else if (kind == 'K') {
        // The host's stand-in store, as the registry value the applet reads.
        const std::optional<std::u16string> key = f.text(2), name = f.text(3), value = f.text(4);
        if (key && name) {
            const std::wstring k(key->begin(), key->end()), n(name->begin(), name->end());
            // Volatile, as the probe's own hive below which it lies.
            HKEY written = nullptr;
            if (RegCreateKeyExW(HKEY_CURRENT_USER, k.c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                                KEY_SET_VALUE, nullptr, &written, nullptr) == ERROR_SUCCESS) {
                if (value) {
                    const std::wstring v(value->begin(), value->end());
                    RegSetValueExW(written, n.c_str(), 0, REG_SZ,
                                   reinterpret_cast<const BYTE*>(v.c_str()),
                                   static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t)));
                } else {
                    RegDeleteValueW(written, n.c_str());
                }
                RegCloseKey(written);
            }
        }
        writeLine(head('k', c));
    } else if (kind == 'X') {
        const long long id = f.number(2);
        bool result = true;
        if (id >= 0) {
            const char16_t* text = nullptr;
            ReleaseFn release = nullptr;
            {
                std::lock_guard lock(gReleasesMutex);
                release = gLastAppletRelease;
                if (auto it = gAppletReplies.find(id); it != gAppletReplies.end()) {
                    std::tie(text, release) = it->second;
                    gAppletReplies.erase(it);
                }
            }
            if (release && (id == 0 || text)) result = release(const_cast<char16_t*>(text));
        }
        std::string line = head('x', c);
        vantle::probe::appendNumber(line, result ? 1 : 0);
        writeLine(std::move(line));
    }
}

// Serves the host's requests on this channel until a line of kind `until`
// (0: until the channel ends).
Fields serve(Channel& c, char until, std::string& line) {
    for (;;) {
        line = nextLine(c);
        if (line.empty()) return Fields("");
        const Fields f(line);
        if (until && f.at(0)[0] == until) return f;
        handle(c, f);
        if (!until) c.kept.clear();
    }
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    _setmode(_fileno(stdin), _O_BINARY);
    gOut = GetStdHandle(STD_OUTPUT_HANDLE);
    SetUnhandledExceptionFilter(onUnhandled);
    std::signal(SIGABRT, onAbort);
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    if (argc < 2) {
        std::fputs("usage: applet-probe.exe DLL (run by applet-host)\n", stderr);
        return 2;
    }
    const std::wstring wide = argv[1];
    gLibrary = std::make_unique<vantle::host::LibraryHandle>(
        vantle::utf::toUtf8(std::u16string(wide.begin(), wide.end())));
    if (!gLibrary->ok()) {
        std::string line = "ready";
        const std::u16string why = vantle::utf::toUtf16(gLibrary->error());
        vantle::probe::appendText(line, why.c_str());
        writeLine(std::move(line));
        return 1;
    }
    // This process's own HKEY_CURRENT_USER, a key of the real one: probes side
    // by side (validate runs four) each keep the values their host wrote.
    const std::wstring own = L"Software\\VantleProbe\\" + std::to_wstring(GetCurrentProcessId());
    HKEY ownKey = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, own.c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &ownKey, nullptr) == ERROR_SUCCESS)
        RegOverridePredefKey(HKEY_CURRENT_USER, ownKey);
    writeLine("ready ok");

    std::map<long long, std::unique_ptr<Channel>> channels;
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    std::string buffer;
    std::size_t scanned = 0;
    std::vector<char> chunk(1 << 16);
    for (bool open = true; open;) {
        DWORD got = 0;
        if (!ReadFile(in, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) ||
            got == 0)
            break;
        buffer.append(chunk.data(), got);
        std::size_t start = 0;
        for (std::size_t end;
             (end = buffer.find('\n', std::max(start, scanned))) != std::string::npos;
             start = end + 1) {
            std::string line = buffer.substr(start, end - start);
            const Fields f(line);
            const long long id = f.number(1);
            auto& slot = channels[id];
            if (!slot) {
                slot = std::make_unique<Channel>();
                slot->id = id;
                Channel* c = slot.get();
                c->thread = std::thread([c] {
                    tChannel = c;
                    std::string ignored;
                    serve(*c, 0, ignored);
                });
            }
            std::lock_guard lock(slot->mutex);
            if (f.at(0) == "Z")
                slot->closed = true;
            else
                slot->lines.push_back(std::move(line));
            slot->arrived.notify_all();
        }
        buffer.erase(0, start);
        scanned = buffer.size();  // a long line is searched once, not again per chunk
    }
    // The host is gone or done: every channel ends, then the DLL is unloaded.
    for (auto& [id, c] : channels) {
        {
            std::lock_guard lock(c->mutex);
            c->closed = true;
        }
        c->arrived.notify_all();
    }
    for (auto& [id, c] : channels)
        if (c->thread.joinable()) c->thread.join();
    gLibrary.reset();
    if (ownKey) {
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        RegCloseKey(ownKey);
        RegDeleteTreeW(HKEY_CURRENT_USER, own.c_str());
    }
    LocalFree(argv);
    return 0;
}
