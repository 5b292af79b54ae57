#include "scenario/interrupt.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace vantle::tool {
namespace {

// Two buffers each: the writer fills the one not in use, then switches, so a
// handler never reads half a text.
struct SignalText {
    char text[2][4400] = {};
    std::atomic<int> current{0};

    void set(const char* value) {
        const int next = 1 - current.load();
        std::snprintf(text[next], sizeof text[next], "%s", value);
        current.store(next);
    }
    const char* get() const { return text[current.load()]; }
};

SignalText gFolder;
SignalText gProgress;

// What progressStep adds its counts to.
std::string gFile;
int gPassedBefore = 0, gFailedBefore = 0;

void put(const char* s) {
    (void)!write(STDERR_FILENO, s, std::strlen(s));
}

// Removes `name` under the directory `parent` with its contents, by system
// calls alone. Entries removed while a directory is read can hide others
// from the same read, so each directory is read again until it is empty.
void removeTree(int parent, const char* name, int depth) {
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        unlinkat(parent, name, 0);
        return;
    }
    if (depth < 32) {
        alignas(dirent64) char buffer[4096];
        for (int pass = 0; pass < 64; ++pass) {
            bool removed = false;
            lseek(fd, 0, SEEK_SET);
            for (;;) {
                const ssize_t n = getdents64(fd, buffer, sizeof buffer);
                if (n <= 0) break;
                for (ssize_t at = 0; at < n;) {
                    const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
                    at += entry->d_reclen;
                    const char* child = entry->d_name;
                    if (std::strcmp(child, ".") == 0 || std::strcmp(child, "..") == 0) continue;
                    if (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN)
                        removeTree(fd, child, depth + 1);
                    else
                        unlinkat(fd, child, 0);
                    removed = true;
                }
            }
            if (!removed) break;
        }
    }
    close(fd);
    unlinkat(parent, name, AT_REMOVEDIR);
}

const sigset_t& handledSignals() {
    static const sigset_t set = [] {
        sigset_t s;
        sigemptyset(&s);
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&s, signal);
        return s;
    }();
    return set;
}

// Ends the process by `signal` itself, so that the caller (a shell, make)
// sees why; 128 + its number should that not end it.
}  // namespace

void endBySignal(int signal) {
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    _exit(128 + signal);
}

namespace {

// Set once an interrupt is handled: the process ends by that signal, and
// no other way of ending (a closed output, seen by the main thread meanwhile)
// comes first.
std::atomic<bool> gInterrupted{false};

// Every other thread is held still while the folder goes, so that none
// writes into it meanwhile (a step of the run, a peer's store). A thread held
// may hold a lock (malloc's): from here on only system calls are made.
std::atomic<int> gHeld{0};

extern "C" void onHold(int) {
    gHeld.fetch_add(1);
    for (;;) pause();
}

int holdSignal() {
    return SIGRTMIN + 1;
}

void holdOtherThreads() {
    struct sigaction action {};
    action.sa_handler = onHold;
    sigfillset(&action.sa_mask);
    sigaction(holdSignal(), &action, nullptr);
    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    const pid_t process = getpid();
    int asked = 0;
    const int fd = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    alignas(dirent64) char buffer[4096];
    for (ssize_t n; (n = getdents64(fd, buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
            if (tid <= 0 || tid == self) continue;
            if (syscall(SYS_tgkill, process, tid, holdSignal()) == 0) ++asked;
        }
    }
    close(fd);
    // A thread inside a system call that cannot be interrupted takes it
    // when the call ends; a moment is all it gets.
    const timespec millisecond{0, 1000000};
    for (int i = 0; i < 200 && gHeld.load() < asked; ++i) nanosleep(&millisecond, nullptr);
}

[[noreturn]] void interrupted(int signal) {
    gInterrupted.store(true);
    holdOtherThreads();
    removeTemporaryFolderFromSignal();
    // The output may be what failed, so the report goes to standard error.
    put("\napplet-host: ");
    const char* progress = gProgress.get();
    if (*progress) {
        put(progress);
    } else {
        put("interrupted (");
        put(signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP");
        put(")\n");
    }
    endBySignal(signal);
}

// The main thread takes SIGINT, SIGTERM and SIGHUP: the threads the tool
// starts block them, and one that takes one all the same (a thread of the
// applet's, started from the main thread with its mask) passes it on to the
// main thread. So the handler runs on one thread only: a second signal waits
// (the handler's mask) and the process ends by the first.
std::atomic<pid_t> gMainThread{0};

pid_t threadId() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

extern "C" void onInterrupt(int signal) {
    const pid_t main = gMainThread.load();
    if (main != 0 && threadId() != main) {
        syscall(SYS_tgkill, getpid(), main, signal);
        return;
    }
    interrupted(signal);
}

void formatProgress(int step, int passed, int failed) {
    char text[4400];
    char where[64] = "before the first step";
    if (step > 0) std::snprintf(where, sizeof where, "in step %d", step);
    std::snprintf(text, sizeof text, "interrupted %s of %s\n%d passed, %d failed\n", where,
                  gFile.c_str(), gPassedBefore + passed, gFailedBefore + failed);
    gProgress.set(text);
}

}  // namespace

void installInterruptHandlers() {
    // A reader that goes away makes a write fail with EPIPE, which ends the
    // output where it is (endForClosedOutput); no signal comes mid-write.
    std::signal(SIGPIPE, SIG_IGN);
    gMainThread.store(threadId());
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action {};
        action.sa_handler = onInterrupt;
        action.sa_mask = handledSignals();
        sigaction(s, &action, nullptr);
    }
    // A mask inherited from whoever started the tool (a job runner, a
    // service manager) could hold them back, and the run would end without
    // removing its folder.
    pthread_sigmask(SIG_UNBLOCK, &handledSignals(), nullptr);
    // A child of fork runs on the thread that forked: that is its main one.
    static const bool once = [] {
        return pthread_atfork(nullptr, nullptr, [] { gMainThread.store(threadId()); }) == 0;
    }();
    (void)once;
}

void endByInterrupt(int signal) {
    interrupted(signal);
}

void blockStopSignals() {
    pthread_sigmask(SIG_BLOCK, &handledSignals(), nullptr);
}

bool outputReaderGone() {
    struct stat st {};
    if (fstat(STDOUT_FILENO, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))
        return false;
    pollfd out{STDOUT_FILENO, POLLOUT, 0};
    return poll(&out, 1, 0) == 1 && (out.revents & (POLLERR | POLLHUP)) != 0;
}

void endForClosedOutput() {
    // An interrupt under way (on another thread, in serve) ends the process,
    // with its report.
    while (gInterrupted.load()) pause();
    removeTemporaryFolderFromSignal();
    endBySignal(SIGPIPE);
}

void setTemporaryFolder(const std::string& path) {
    gFolder.set(path.c_str());
}

void removeTemporaryFolderFromSignal() {
    const char* folder = gFolder.get();
    if (*folder) removeTree(AT_FDCWD, folder, 0);
}

void progressScenario(const std::string& file, int passedBefore, int failedBefore) {
    gFile = file;
    gPassedBefore = passedBefore;
    gFailedBefore = failedBefore;
    formatProgress(0, 0, 0);
}

void progressStep(int step, int passed, int failed) {
    formatProgress(step, passed, failed);
}

void progressClear() {
    gProgress.set("");
}

}  // namespace vantle::tool
