#include "scenario/interrupt.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>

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

extern "C" void onInterrupt(int signal) {
    // A second signal while the first is handled ends at once.
    static volatile std::sig_atomic_t handling = 0;
    if (handling) _exit(128 + signal);
    handling = 1;
    removeTemporaryFolderFromSignal();
    if (signal != SIGPIPE) {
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
    }
    // Ends by the signal itself, so that the caller (a shell, make) sees why.
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    _exit(128 + signal);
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
    sigset_t handled;
    sigemptyset(&handled);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&handled, s);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        struct sigaction action {};
        action.sa_handler = onInterrupt;
        action.sa_mask = handled;
        sigaction(s, &action, nullptr);
    }
    // A mask inherited from whoever started the tool (a job runner, a
    // service manager) could hold them back, and the run would end without
    // removing its folder.
    sigprocmask(SIG_UNBLOCK, &handled, nullptr);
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
