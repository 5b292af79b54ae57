// What the host needs of the process it runs in, on Windows: reading a text
// that may run into memory that is not readable, and naming a thread.
#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "applet_host.h"

namespace vantle::host {
namespace {

bool readable(DWORD protect) {
    if (protect & (PAGE_NOACCESS | PAGE_GUARD)) return false;
    return (protect & (PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                       PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY)) != 0;
}

}  // namespace

// Each region is asked of VirtualQuery before it is read, so that no read
// crosses into memory that would fault.
std::optional<std::size_t> boundedLength(const char16_t* text, std::size_t bound) {
    if (!text) return std::size_t{0};
    std::size_t at = 0;
    while (at < bound) {
        MEMORY_BASIC_INFORMATION region{};
        if (VirtualQuery(text + at, &region, sizeof region) == 0 || region.State != MEM_COMMIT ||
            !readable(region.Protect))
            return std::nullopt;
        const auto end = reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize;
        const auto here = reinterpret_cast<std::uintptr_t>(text + at);
        const std::size_t units = std::max<std::size_t>((end - here) / sizeof(char16_t), 1);
        for (std::size_t i = 0; i < units && at < bound; ++i, ++at)
            if (text[at] == 0) return at;
    }
    return std::nullopt;
}

std::string describeThisThread() {
    return "thread " + std::to_string(GetCurrentThreadId());
}

}  // namespace vantle::host
