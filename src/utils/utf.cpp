#include "utils/utf.h"

#include <cstdint>
#include <cstring>

namespace vantle::utf {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool isHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool isLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Writes one code point; `p` has room for four bytes.
char* put(char* p, char32_t cp) {
    if (cp < 0x80) {
        *p++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *p++ = static_cast<char>(0xC0 | (cp >> 6));
        *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *p++ = static_cast<char>(0xE0 | (cp >> 12));
        *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *p++ = static_cast<char>(0xF0 | (cp >> 18));
        *p++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return p;
}

// Four UTF-16 units, or eight bytes, at a time: most payloads are ASCII
// almost throughout, and these runs are where conversion spends its time.
constexpr uint64_t kNonAsciiUnits = 0xFF80FF80FF80FF80u;
constexpr uint64_t kNonAsciiBytes = 0x8080808080808080u;

uint64_t load64(const void* at) {
    uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// The first unit at or after `s` that is not ASCII, or `end`.
const char16_t* skipAscii(const char16_t* s, const char16_t* end) {
    while (end - s >= 4 && (load64(s) & kNonAsciiUnits) == 0) s += 4;
    while (s < end && *s < 0x80) ++s;
    return s;
}

const unsigned char* skipAscii(const unsigned char* s, const unsigned char* end) {
    while (end - s >= 8 && (load64(s) & kNonAsciiBytes) == 0) s += 8;
    while (s < end && *s < 0x80) ++s;
    return s;
}

}  // namespace

std::size_t utf8Length(std::u16string_view in) {
    const char16_t* s = in.data();
    const char16_t* const end = s + in.size();
    std::size_t length = 0;
    while (s < end) {
        const char16_t* ascii = skipAscii(s, end);
        length += static_cast<std::size_t>(ascii - s);
        s = ascii;
        if (s == end) break;
        const char16_t c = *s++;
        if (c < 0x800) {
            length += 2;
        } else if (isHighSurrogate(c) && s < end && isLowSurrogate(*s)) {
            length += 4;
            ++s;
        } else {
            length += 3;  // a BMP character, or U+FFFD for an unpaired surrogate
        }
    }
    return length;
}

char* writeUtf8(std::u16string_view in, char* p) {
    const char16_t* s = in.data();
    const char16_t* const end = s + in.size();
    while (s < end) {
        for (const char16_t* ascii = skipAscii(s, end); s < ascii; ++s)
            *p++ = static_cast<char>(*s);
        if (s == end) break;
        char16_t c = *s++;
        if (isHighSurrogate(c) && s < end && isLowSurrogate(*s)) {
            char32_t cp = 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (*s++ - 0xDC00);
            p = put(p, cp);
        } else if (isHighSurrogate(c) || isLowSurrogate(c)) {
            p = put(p, kReplacement);
        } else {
            p = put(p, c);
        }
    }
    return p;
}

namespace {

// Whether any of four ASCII units is a control character: each lane, with
// its top bit set, loses that bit when 0x20 is taken away only if it was
// below 0x20; no lane borrows from the next.
bool hasControlUnit(uint64_t asciiUnits) {
    constexpr uint64_t kTopBits = 0x8000800080008000u;
    constexpr uint64_t kSpaces = 0x0020002000200020u;
    return (~((asciiUnits | kTopBits) - kSpaces) & kTopBits) != 0;
}

bool isXmlControl(char16_t c) {
    return c < 0x20 && c != 0x9 && c != 0xA && c != 0xD;
}

// The UTF-8 length of `in`, or npos when it holds a unit that XML excludes.
std::size_t xmlUtf8Length(std::u16string_view in) {
    const char16_t* s = in.data();
    const char16_t* const end = s + in.size();
    std::size_t length = 0;
    while (s < end) {
        while (end - s >= 4) {
            const uint64_t word = load64(s);
            if ((word & kNonAsciiUnits) != 0) break;
            if (hasControlUnit(word) && (isXmlControl(s[0]) || isXmlControl(s[1]) ||
                                         isXmlControl(s[2]) || isXmlControl(s[3])))
                return std::string::npos;
            s += 4;
            length += 4;
        }
        if (s == end) break;
        const char16_t c = *s++;
        if (c < 0x80) {
            if (isXmlControl(c)) return std::string::npos;
            length += 1;
        } else if (c < 0x800) {
            length += 2;
        } else if (isHighSurrogate(c) && s < end && isLowSurrogate(*s)) {
            length += 4;
            ++s;
        } else if (c >= 0xFFFE) {
            return std::string::npos;
        } else {
            length += 3;  // a BMP character, or U+FFFD for an unpaired surrogate
        }
    }
    return length;
}

}  // namespace

bool appendXmlUtf8(std::u16string_view in, std::string& out) {
    const std::size_t length = xmlUtf8Length(in);
    if (length == std::string::npos) return false;
    const std::size_t start = out.size();
    out.resize(start + length);
    writeUtf8(in, out.data() + start);
    return true;
}

void appendUtf8(std::u16string_view in, std::string& out) {
    // Sized exactly: a worst-case buffer would be written (and zeroed) three
    // times over for ASCII, which is what payloads are made of.
    const std::size_t start = out.size();
    out.resize(start + utf8Length(in));
    writeUtf8(in, out.data() + start);
}

void appendUtf16(std::string_view in, std::u16string& out) {
    const std::size_t start = out.size();
    out.resize(start + in.size());  // never more units than bytes
    char16_t* p = out.data() + start;
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    const auto* const end = s + in.size();
    while (s < end) {
        for (const unsigned char* ascii = skipAscii(s, end); s < ascii; ++s) *p++ = *s;
        if (s == end) break;
        const unsigned char b = *s;
        std::size_t need;
        char32_t cp;
        unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            cp = b & 0x0F;
            if (b == 0xE0) lo = 0xA0;  // no overlong forms
            if (b == 0xED) hi = 0x9F;  // no encoded surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            cp = b & 0x07;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
        } else {
            *p++ = kReplacement;
            ++s;
            continue;
        }
        ++s;
        std::size_t got = 0;
        for (; got < need && s < end; ++got) {
            const unsigned char c = *s;
            const unsigned char min = got == 0 ? lo : 0x80;
            const unsigned char max = got == 0 ? hi : 0xBF;
            if (c < min || c > max) break;
            cp = (cp << 6) | (c & 0x3F);
            ++s;
        }
        if (got < need) {
            *p++ = kReplacement;  // the maximal subpart read so far
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            *p++ = static_cast<char16_t>(0xD800 + (cp >> 10));
            *p++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            *p++ = static_cast<char16_t>(cp);
        }
    }
    out.resize(static_cast<std::size_t>(p - out.data()));
}

}  // namespace vantle::utf
