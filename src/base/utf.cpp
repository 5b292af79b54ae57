#include "base/utf.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Eight units at a time in the compiler's vectors, which take SIMD
// instructions where the target has them. Compared with plain literals:
// clang 14 does not take a vector compared with a char16_t one.
using Units = uint16_t __attribute__((vector_size(16)));
using Bytes = uint8_t __attribute__((vector_size(8)));
constexpr std::ptrdiff_t kBlock = sizeof(Units) / sizeof(char16_t);

// Vectors go by reference: a target without SIMD registers passes them by
// value in another way than one with them (not that these calls cross any
// boundary).
void loadUnits(const char16_t* at, Units& v) {
    std::memcpy(&v, at, sizeof v);
}

template <class Mask>
bool any(const Mask& mask) {
    uint64_t halves[2];
    static_assert(sizeof mask == sizeof halves);
    std::memcpy(halves, &mask, sizeof halves);
    return (halves[0] | halves[1]) != 0;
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

#if defined(__SSE2__)
__m128i loadBlock(const char16_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// Two bits a unit (those of its high byte) set where the unit is not ASCII.
unsigned nonAscii(__m128i units) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_adds_epu16(units, _mm_set1_epi16(0x7F80)))) &
           0xAAAAu;
}

bool anySurrogate(__m128i units) {
    const __m128i top = _mm_and_si128(units, _mm_set1_epi16(static_cast<short>(0xF800)));
    return _mm_movemask_epi8(_mm_cmpeq_epi16(top, _mm_set1_epi16(static_cast<short>(0xD800)))) != 0;
}
#endif

// The length of one unit, or of a pair, at `s`, which it passes.
std::size_t unitLength(const char16_t*& s, const char16_t* end) {
    const char16_t c = *s++;
    if (c < 0x80) return 1;
    if (c < 0x800) return 2;
    if (isHighSurrogate(c) && s < end && isLowSurrogate(*s)) {
        ++s;
        return 4;
    }
    return 3;  // a BMP character, or U+FFFD for an unpaired surrogate
}

}  // namespace

std::size_t utf8Length(std::u16string_view in) {
    const char16_t* s = in.data();
    const char16_t* const end = s + in.size();
    std::size_t length = 0;
#if defined(__SSE2__)
    // A block without surrogates takes a byte a unit, one more from U+0080
    // and another from U+0800: counted in the lanes and summed by psadbw. A
    // block with a surrogate goes a unit at a time.
    __m128i wider = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi16(1);
    for (;;) {
        for (; end - s >= kBlock; s += kBlock, length += kBlock) {
            const __m128i v = loadBlock(s);
            if (nonAscii(v) == 0) continue;
            if (anySurrogate(v)) break;
            const __m128i extra = _mm_add_epi16(_mm_min_epi16(_mm_srli_epi16(v, 7), one),
                                                _mm_min_epi16(_mm_srli_epi16(v, 11), one));
            wider = _mm_add_epi64(wider, _mm_sad_epu8(extra, _mm_setzero_si128()));
        }
        if (s == end) break;
        const char16_t* const stop = end - s > kBlock ? s + kBlock : end;
        while (s < stop) length += unitLength(s, end);
    }
    length += static_cast<std::size_t>(_mm_cvtsi128_si32(wider)) +
              static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(wider, wider)));
#else
    while (s < end) {
        const char16_t* ascii = skipAscii(s, end);
        length += static_cast<std::size_t>(ascii - s);
        s = ascii;
        if (s != end) length += unitLength(s, end);
    }
#endif
    return length;
}

char* writeUtf8(std::u16string_view in, char* p) {
    const char16_t* s = in.data();
    const char16_t* const end = s + in.size();
    while (s < end) {
#if defined(__SSE2__)
        // Eight units go out as eight bytes, ASCII or not: the ones that are
        // not are written over below. The room is there, as every unit left
        // takes at least a byte.
        while (end - s >= kBlock) {
            const __m128i v = loadBlock(s);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v));
            const unsigned wide = nonAscii(v);
            if (wide == 0) {
                s += kBlock;
                p += kBlock;
                continue;
            }
            const auto ascii = static_cast<std::ptrdiff_t>(__builtin_ctz(wide) / 2);
            s += ascii;
            p += ascii;
            break;
        }
#else
        for (; end - s >= kBlock; s += kBlock, p += kBlock) {
            Units v;
            loadUnits(s, v);
            if (any(v >= 0x80)) break;
            const Bytes bytes = __builtin_convertvector(v, Bytes);
            std::memcpy(p, &bytes, sizeof bytes);
        }
#endif
        for (const char16_t* ascii = skipAscii(s, end); s < ascii; ++s)
            *p++ = static_cast<char>(*s);
        // A run of wider characters (a word of accented or CJK text) a unit
        // at a time, then back to the blocks.
        while (s < end && *s >= 0x80) {
            const char16_t c = *s++;
            if (isHighSurrogate(c) && s < end && isLowSurrogate(*s)) {
                char32_t cp =
                    0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (*s++ - 0xDC00);
                p = put(p, cp);
            } else if (isHighSurrogate(c) || isLowSurrogate(c)) {
                p = put(p, kReplacement);
            } else {
                p = put(p, c);
            }
        }
    }
    return p;
}

namespace {

bool isXmlControl(char16_t c) {
    return c < 0x20 && c != 0x9 && c != 0xA && c != 0xD;
}

}  // namespace

std::size_t xmlUtf8Length(std::u16string_view in) {
    const char16_t* s = in.data();
    const char16_t* const end = s + in.size();
    std::size_t length = 0;
    while (s < end) {
        for (; end - s >= kBlock; s += kBlock, length += kBlock) {
            Units v;
            loadUnits(s, v);
            const auto control = (v < 0x20) & (v != 0x9) & (v != 0xA) & (v != 0xD);
            if (any(control)) return std::string::npos;
            if (any(v >= 0x80)) break;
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
#if defined(__SSE2__)
        // Sixteen bytes go out as sixteen units, ASCII or not: the ones that
        // are not are written over below. The room is there, as no unit
        // written takes less than a byte.
        while (end - s >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
            const __m128i zero = _mm_setzero_si128();
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_unpacklo_epi8(bytes, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 8), _mm_unpackhi_epi8(bytes, zero));
            const int wide = _mm_movemask_epi8(bytes);
            if (wide == 0) {
                s += 16;
                p += 16;
                continue;
            }
            const int ascii = __builtin_ctz(static_cast<unsigned>(wide));
            s += ascii;
            p += ascii;
            break;
        }
#endif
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
