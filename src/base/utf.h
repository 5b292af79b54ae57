// UTF-16 <-> UTF-8 conversion, the one converter of the library.
//
// Neither direction rejects input: an unpaired surrogate, or an ill-formed
// UTF-8 sequence (each maximal ill-formed subpart), becomes U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantle::utf {

void appendUtf8(std::u16string_view in, std::string& out);
void appendUtf16(std::string_view in, std::u16string& out);

// utf8Length for a text that is to be parsed as XML: std::string::npos when
// `in` holds a unit that XML 1.0 cannot hold, raw or otherwise (NUL and the
// other control characters but tab, line feed and carriage return, U+FFFE,
// U+FFFF). The check rides on the length pass.
std::size_t xmlUtf8Length(std::u16string_view in);

// The size in bytes of the UTF-8 form of `in`.
std::size_t utf8Length(std::u16string_view in);
// Writes the UTF-8 form of `in` at `out`, which has room for utf8Length(in)
// bytes; returns the end of what it wrote.
char* writeUtf8(std::u16string_view in, char* out);

inline std::string toUtf8(std::u16string_view in) {
    std::string out;
    appendUtf8(in, out);
    return out;
}

inline std::u16string toUtf16(std::string_view in) {
    std::u16string out;
    appendUtf16(in, out);
    return out;
}

}  // namespace vantle::utf
