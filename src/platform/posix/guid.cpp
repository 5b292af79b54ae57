#include "platform/guid.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <random>

namespace vantle::platform {

std::array<unsigned char, 16> newGuid() noexcept {
    std::array<unsigned char, 16> bytes{};
    ssize_t got;
    do {
        got = getrandom(bytes.data(), bytes.size(), 0);
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(bytes.size())) {
        try {
            std::random_device device;
            for (auto& b : bytes) b = static_cast<unsigned char>(device());
        } catch (const std::exception&) {
            // No entropy source at all: still a well-formed, unlikely-to-repeat GUID.
            std::mt19937_64 engine(static_cast<uint64_t>(
                std::chrono::high_resolution_clock::now().time_since_epoch().count()));
            for (auto& b : bytes) b = static_cast<unsigned char>(engine());
        }
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return bytes;
}

}  // namespace vantle::platform
