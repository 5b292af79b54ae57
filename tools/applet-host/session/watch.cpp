#include "session/watch.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "scenario/interrupt.h"

namespace vantle::tool::watch {
namespace {

using Clock = std::chrono::steady_clock;

struct Open {
    std::string name;
    Clock::time_point started;
};

// Everything the watch keeps; the watchdog thread is stopped and joined when
// the process exits normally, so that nothing of it is left behind.
struct State {
    std::mutex mutex;
    std::condition_variable stopping;
    bool stop = false;
    std::vector<Open> open;  // outermost first
    double timeout = 0;
    int reportFd = -1;
    std::thread watchdog;

    ~State() {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        stopping.notify_all();
        if (watchdog.joinable()) watchdog.join();
    }
};

State gState;
char gCurrent[160] = "initialize";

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
    removeTemporaryFolderFromSignal();
    _exit(kHungExit);
}

void watchdog() {
    blockStopSignals();
    std::unique_lock lock(gState.mutex);
    while (!gState.stop) {
        gState.stopping.wait_for(lock, std::chrono::milliseconds(50));
        if (gState.timeout <= 0) continue;
        const auto limit = std::chrono::duration<double>(gState.timeout);
        // The outermost message is the first to run out of time; a nested one
        // that runs out on its own is named just the same.
        for (const Open& open : gState.open)
            if (Clock::now() - open.started > limit) hung(open, gState.timeout);
    }
}

// Tells the supervising process what runs now: the innermost open call, or
// nothing ("@ " alone), so that what happens between calls is blamed on none.
void reportOpen() {
    if (gState.reportFd < 0) return;
    std::string line = "@ " + (gState.open.empty() ? std::string() : gState.open.back().name);
    std::replace(line.begin(), line.end(), '\n', ' ');
    line += '\n';
    (void)!write(gState.reportFd, line.data(), line.size());
}

}  // namespace

void begin(const std::string& name) {
    std::lock_guard lock(gState.mutex);
    gState.open.push_back({name, Clock::now()});
    copyCurrent(name);
    reportOpen();
}

void end() {
    std::lock_guard lock(gState.mutex);
    if (!gState.open.empty()) gState.open.pop_back();
    reportOpen();
}

const char* current() {
    return gCurrent;
}

void setTimeout(double seconds) {
    std::lock_guard lock(gState.mutex);
    gState.timeout = seconds;
    if (seconds > 0 && !gState.watchdog.joinable()) gState.watchdog = std::thread(watchdog);
}

void reportTo(int fd) {
    std::lock_guard lock(gState.mutex);
    gState.reportFd = fd;
}

}  // namespace vantle::tool::watch
