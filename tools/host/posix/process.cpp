// What the host needs of the process it runs in, on POSIX: reading a text
// that may run into unmapped memory, and naming a thread.
#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "applet_host.h"

namespace vantle::host {

std::optional<std::size_t> boundedLength(const char16_t* text, std::size_t bound) {
    if (!text) return std::size_t{0};
    // Read through the kernel, which says "unreadable" where a plain read
    // would fault: a page at a time, so that no read crosses into one.
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    char16_t buffer[4096];
    std::size_t at = 0;
    while (at < bound) {
        const auto address = reinterpret_cast<std::uintptr_t>(text + at);
        std::size_t bytes = page - address % page;
        bytes = std::min({bytes, sizeof buffer, (bound - at) * sizeof(char16_t)});
        bytes -= bytes % sizeof(char16_t);
        if (bytes == 0) bytes = sizeof(char16_t);
        iovec local{buffer, bytes};
        iovec remote{const_cast<char16_t*>(text + at), bytes};
        const ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
        if (n < 0 && errno != EFAULT) {
            // The call is not allowed here (a sandbox): read it plainly.
            for (; at < bound; ++at)
                if (text[at] == 0) return at;
            return std::nullopt;
        }
        if (n <= 0) return std::nullopt;
        const std::size_t units = static_cast<std::size_t>(n) / sizeof(char16_t);
        for (std::size_t i = 0; i < units; ++i)
            if (buffer[i] == 0) return at + i;
        if (units == 0) return std::nullopt;
        at += units;
    }
    return std::nullopt;
}

std::string describeThisThread() {
    // The thread by its name, as `ps -L` and a debugger show it.
    char name[32] = "";
    pthread_getname_np(pthread_self(), name, sizeof name);
    const bool main = gettid() == getpid();
    std::string line = main ? "the main thread" : "thread " + std::to_string(gettid());
    if (*name) line.append(" (\"").append(name).append("\")");
    return line;
}

}  // namespace vantle::host
