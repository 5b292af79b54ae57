// A new GUID from the platform's generator: CoCreateGuid on Windows, the
// kernel's random source elsewhere.
#pragma once

#include <array>

namespace vantle::platform {

// The 16 bytes of a random version-4 GUID in the order its registry form
// prints them (Data1 and the two short groups most significant byte first).
std::array<unsigned char, 16> newGuid() noexcept;

}  // namespace vantle::platform
