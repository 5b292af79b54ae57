#include "watch.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace vantle::tool::watch {
namespace {

using Clock = std::chrono::steady_clock;

struct Open {
    std::string name;
    Clock::time_point started;
};

std::mutex gMutex;
std::vector<Open> gOpen;  // outermost first
double gTimeout = 0;
int gReportFd = -1;
char gCurrent[160] = "initialize";
bool gWatching = false;

void copyCurrent(const std::string& name) {
    const std::size_t n = std::min(name.size(), sizeof gCurrent - 1);
    std::memcpy(gCurrent, name.data(), n);
    gCurrent[n] = '\0';
}

// The watchdog cannot cancel a call that hangs inside the applet, so it ends
// the process; the message is written first, with write(2), since the stuck
// thread may hold the stream's lock.
[[noreturn]] void hung(const Open& open, double seconds) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "\napplet-host: the applet did not answer \"%s\" within %g s: it hangs, or is "
                  "far slower than it should be (--timeout S sets the limit; 0 turns it off)\n",
                  open.name.c_str(), seconds);
    (void)!write(STDERR_FILENO, text, std::strlen(text));
    _exit(kHungExit);
}

void watchdog() {
    while (true) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard lock(gMutex);
        if (gTimeout <= 0 || gOpen.empty()) continue;
        const auto limit = std::chrono::duration<double>(gTimeout);
        // The outermost message is the first to run out of time; a nested one
        // that runs out on its own is named just the same.
        for (const Open& open : gOpen)
            if (Clock::now() - open.started > limit) hung(open, gTimeout);
    }
}

}  // namespace

void begin(const std::string& name) {
    std::lock_guard lock(gMutex);
    gOpen.push_back({name, Clock::now()});
    copyCurrent(name);
    if (gReportFd >= 0) {
        std::string line = "@ " + name;
        std::replace(line.begin(), line.end(), '\n', ' ');
        line += '\n';
        (void)!write(gReportFd, line.data(), line.size());
    }
}

void end() {
    std::lock_guard lock(gMutex);
    if (!gOpen.empty()) gOpen.pop_back();
}

const char* current() {
    return gCurrent;
}

void setTimeout(double seconds) {
    std::lock_guard lock(gMutex);
    gTimeout = seconds;
    if (seconds > 0 && !gWatching) {
        gWatching = true;
        std::thread(watchdog).detach();
    }
}

void reportTo(int fd) {
    std::lock_guard lock(gMutex);
    gReportFd = fd;
}

}  // namespace vantle::tool::watch
