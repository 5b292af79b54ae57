// Reading a whole file that a peer names.
#pragma once

#include <cstddef>
#include <string>

namespace vantle::platform {

// The largest file read, in bytes: as many as the largest payload the
// library is known to take (16 Mi UTF-16 units).
inline constexpr std::size_t kMaxFileBytes = std::size_t{32} << 20;

// All bytes of the regular file at `path`, opened by its UTF-16 name. A
// directory, device, FIFO or socket is refused without being read (it could
// block for ever, or never end), as is a file of more than kMaxFileBytes, each
// with a log line that says why. False, with errno set, when the file cannot
// be opened or read or is refused.
bool readFile(const std::u16string& path, std::string& out);

}  // namespace vantle::platform
