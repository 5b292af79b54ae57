// Reading the text files that peers name (the desktop client's
// configuration file).
#pragma once

#include <cstddef>
#include <string>

#include "platform/file.h"

namespace vantle {

// The largest file read, in bytes: as many as the largest payload the
// library is known to take (16 Mi UTF-16 units). The configuration file is a
// few KiB.
inline constexpr std::size_t kMaxTextFileBytes = platform::kMaxFileBytes;

// Reads a UTF-8 text file (a byte-order mark decides the encoding and is not
// part of the text; CR LF is read as LF). False when it cannot be opened.
//
// A peer names the path, so only a regular file of at most kMaxTextFileBytes
// is read: a directory, device, FIFO or socket is refused without being
// opened for reading (it could block for ever, or never end, as /dev/zero
// does), as is a larger file, each with a log line that says why.
bool utilReadUTF8File(const std::u16string& path, std::u16string& out);

}  // namespace vantle
