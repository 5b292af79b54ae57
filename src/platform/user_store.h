// The current user's value store: the registry hive HKEY_CURRENT_USER on
// Windows; elsewhere a file that stands in for it (platform/posix/user_store.h).
#pragma once

#include <string>
#include <string_view>

namespace vantle::platform {

// The text of the value `valueName` under the key `key` (a path below the
// user's hive, such as "Software\Talvo\XLCID"), exactly as stored. Empty when
// the key or the value is missing or cannot be read. Read on each call.
std::u16string readUserValue(std::u16string_view key, std::u16string_view valueName) noexcept;

}  // namespace vantle::platform
