// rand_s is declared only on request.
#define _CRT_RAND_S
#include "platform/guid.h"

#include <objbase.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>

namespace vantle::platform {

std::array<unsigned char, 16> newGuid() noexcept {
    std::array<unsigned char, 16> bytes{};
    GUID guid{};
    if (SUCCEEDED(CoCreateGuid(&guid))) {
        for (int i = 0; i < 4; ++i)
            bytes[i] = static_cast<unsigned char>(guid.Data1 >> (24 - 8 * i));
        bytes[4] = static_cast<unsigned char>(guid.Data2 >> 8);
        bytes[5] = static_cast<unsigned char>(guid.Data2);
        bytes[6] = static_cast<unsigned char>(guid.Data3 >> 8);
        bytes[7] = static_cast<unsigned char>(guid.Data3);
        for (int i = 0; i < 8; ++i) bytes[8 + i] = guid.Data4[i];
        return bytes;
    }
    // CoCreateGuid fails only without a random source; the CRT's is the next best.
    for (auto& b : bytes) {
        unsigned int value = 0;
        rand_s(&value);
        b = static_cast<unsigned char>(value);
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return bytes;
}

}  // namespace vantle::platform
