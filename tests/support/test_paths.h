// Paths as the library joins them on the platform the tests run on.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform_fixtures.h"

namespace vantle::test {

// `base` and each of `parts`, joined by the platform's separator.
inline std::string joinedPath(std::string base, std::initializer_list<std::string_view> parts) {
    for (std::string_view part : parts) (base += kPathSeparator) += part;
    return base;
}

inline std::u16string joinedPath(std::u16string base,
                                 std::initializer_list<std::u16string_view> parts) {
    for (std::u16string_view part : parts) (base += char16_t(kPathSeparator)) += part;
    return base;
}

}  // namespace vantle::test
