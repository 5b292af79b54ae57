// Reading the text files that peers name (the desktop client's
// configuration file).
#pragma once

#include <string>

namespace vantle {

// Reads a UTF-8 text file (a byte-order mark decides the encoding and is not
// part of the text; CR LF is read as LF). False when it cannot be opened.
bool utilReadUTF8File(const std::u16string& path, std::u16string& out);

}  // namespace vantle
