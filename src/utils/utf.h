// UTF-16 <-> UTF-8 conversion, the one converter of the library.
//
// Neither direction rejects input: an unpaired surrogate, or an ill-formed
// UTF-8 sequence (each maximal ill-formed subpart), becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace vantle::utf {

void appendUtf8(std::u16string_view in, std::string& out);
void appendUtf16(std::string_view in, std::u16string& out);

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
