#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>

#include "base/utf.h"
#include "generated_texts.h"

using namespace vantle;

namespace {

std::string hex(std::string_view bytes) {
    std::string out;
    for (unsigned char b : bytes)
        out += "0123456789ABCDEF"[b >> 4], out += "0123456789ABCDEF"[b & 15];
    return out;
}

// The length, the writer and the conversion to UTF-16 as they were before
// they went through SSE2: the reference the converter is checked against.
namespace reference {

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
        for (; end - s >= kBlock; s += kBlock, p += kBlock) {
            Units v;
            loadUnits(s, v);
            if (any(v >= 0x80)) break;
            const Bytes bytes = __builtin_convertvector(v, Bytes);
            std::memcpy(p, &bytes, sizeof bytes);
        }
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

const unsigned char* skipAscii(const unsigned char* s, const unsigned char* end) {
    while (end - s >= 8 && (load64(s) & kNonAsciiBytes) == 0) s += 8;
    while (s < end && *s < 0x80) ++s;
    return s;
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

}  // namespace reference

}  // namespace

// The length and the UTF-8 of every generated text as the reference makes
// them, and the writer never writes past the length it was given.
TEST(Utf, LengthAndWriterAsTheUnitAtATimeOnes) {
    GeneratedTexts texts(u"\x7F\x80\xE9\u07FF\u0800\u20AC\uD7FF\uE000\uFFFD\uFFFF");
    const std::size_t count = texts.forEach([](std::u16string_view text) {
        const std::size_t length = reference::utf8Length(text);
        ASSERT_EQ(utf::utf8Length(text), length) << "text of " << text.size() << " units";
        std::string expected(length, '\0');
        reference::writeUtf8(text, expected.data());
        const auto written = std::make_unique<char[]>(length);
        ASSERT_EQ(utf::writeUtf8(text, written.get()), written.get() + length);
        ASSERT_EQ(std::string_view(written.get(), length), expected)
            << "text of " << text.size() << " units";
    });
    std::printf("compared %zu texts\n", count);
}

// UTF-8 to UTF-16 as the reference converts it: every length to 200 with a
// sequence well-formed or not at every position, random mixes and a few long
// texts, each at the end of its own allocation at every alignment.
TEST(Utf, Utf16AsTheUnitAtATimeConversion) {
    const std::string_view pieces[] = {"\x7F",
                                       "\x80",
                                       "\xC2\xA9",
                                       "\xDF\xBF",
                                       "\xE2\x82\xAC",
                                       "\xEF\xBF\xBF",
                                       "\xF0\x9F\x98\x80",
                                       "\xF4\x8F\xBF\xBF",
                                       "\xC0\x80",
                                       "\xED\xA0\x80",
                                       "\xE2\x82",
                                       "\xF0\x9F",
                                       "\xF5",
                                       "\xFF",
                                       std::string_view("\0", 1)};
    std::size_t count = 0;
    auto check = [&](const std::string& text) {
        const std::size_t offset = count++ % 16;
        const auto storage = std::make_unique<char[]>(offset + text.size());
        text.copy(storage.get() + offset, text.size());
        const std::string_view placed(storage.get() + offset, text.size());
        std::u16string got = u"x", expected = u"x";
        utf::appendUtf16(placed, got);
        reference::appendUtf16(placed, expected);
        ASSERT_EQ(got, expected) << "text of " << text.size() << " bytes";
    };
    auto plain = [](std::size_t length) {
        std::string text(length, 'a');
        for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + i % 26);
        return text;
    };
    for (std::size_t length = 0; length <= 200; ++length) {
        check(plain(length));
        for (std::string_view piece : pieces)
            for (std::size_t at = 0; at + piece.size() <= length; ++at) {
                std::string text = plain(length);
                for (std::size_t k = 0; k < piece.size(); ++k) text[at + k] = piece[k];
                check(text);
            }
    }
    std::mt19937 random(5);
    for (std::size_t length : {30u, 100u, 300u, 5000u}) {
        for (int n = 0; n < 200; ++n) {
            std::string text;
            while (text.size() < length)
                text +=
                    random() % 4 ? std::string_view("abc") : pieces[random() % std::size(pieces)];
            check(text);
        }
    }
    std::printf("compared %zu texts\n", count);
}

TEST(Utf, Utf16ToUtf8) {
    struct Case {
        std::u16string utf16;
        std::string_view utf8;
    };
    const Case cases[] = {
        {u"", ""},
        {u"plain ASCII", "plain ASCII"},
        {u"\u00e9", "\xC3\xA9"},
        {u"\u07FF\u0800", "\xDF\xBF\xE0\xA0\x80"},
        {u"\u20ac", "\xE2\x82\xAC"},
        {u"\uFFFF", "\xEF\xBF\xBF"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
        {std::u16string(u"a\0b", 3), std::string_view("a\0b", 3)},  // NUL is ordinary here
        {u"\xD800z", "\xEF\xBF\xBDz"},                  // unpaired high surrogate: start
        {u"a\xD800z", "a\xEF\xBF\xBDz"},                // middle
        {u"a\xD800", "a\xEF\xBF\xBD"},                  // end
        {u"\xDC00z", "\xEF\xBF\xBDz"},                  // unpaired low surrogate: start
        {u"a\xDC00z", "a\xEF\xBF\xBDz"},                // middle
        {u"a\xDC00", "a\xEF\xBF\xBD"},                  // end
        {u"\xDC00\xD800", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // reversed pair
        {u"\xD800\xD800\xDC00", "\xEF\xBF\xBD\xF0\x90\x80\x80"},
    };
    for (const Case& c : cases) EXPECT_EQ(hex(utf::toUtf8(c.utf16)), hex(c.utf8));
}

TEST(Utf, Utf8ToUtf16ReplacesEachMaximalIllFormedSubpart) {
    struct Case {
        std::string_view utf8;
        std::u16string utf16;
    };
    const Case cases[] = {
        {"", u""},
        {"plain ASCII", u"plain ASCII"},
        {"\xC3\xA9", u"\u00e9"},
        {"\xE2\x82\xAC", u"\u20ac"},
        {"\xED\x9F\xBF\xEE\x80\x80", u"\uD7FF\uE000"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong two bytes
        {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},            // overlong three bytes
        {"\xF0\x80\x80\xAF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // overlong four bytes
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xF5\x80", u"\uFFFD\uFFFD"},
        {"\xFF", u"\uFFFD"},
        {"\x80\xBF", u"\uFFFD\uFFFD"},  // lone continuation bytes
        {"\xC3", u"\uFFFD"},            // truncated at the end
        {"\xE2\x82", u"\uFFFD"},
        {"\xF0\x9F\x98", u"\uFFFD"},
        {"x\xE2\x82y", u"x\uFFFDy"},  // truncated in the middle
        {"\xE2(\xA1", u"\uFFFD(\uFFFD"},
        {"\xF0\x9F\x98\xC3\xA9", u"\uFFFD\u00e9"},
    };
    for (const Case& c : cases) EXPECT_EQ(utf::toUtf16(c.utf8), c.utf16) << hex(c.utf8);
}

TEST(Utf, AppendKeepsWhatIsThere) {
    std::string bytes = "x";
    utf::appendUtf8(u"\u00e9", bytes);
    EXPECT_EQ(bytes, "x\xC3\xA9");
    std::u16string units = u"x";
    utf::appendUtf16("\xC3\xA9", units);
    EXPECT_EQ(units, u"x\u00e9");
}

TEST(Utf, EveryScalarValueRoundTrips) {
    std::u16string all;
    std::size_t expectedBytes = 0;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        if (cp < 0x10000) {
            all.push_back(static_cast<char16_t>(cp));
        } else {
            all.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            all.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        }
        expectedBytes += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    }
    const std::string utf8 = utf::toUtf8(all);
    EXPECT_EQ(utf8.size(), expectedBytes);
    EXPECT_TRUE(utf::toUtf16(utf8) == all);
}

// The fused pass against the two it replaces: the check of every unit, then
// the length of the conversion. Units placed at every offset of the
// eight-unit steps, over up to three of them.
TEST(Utf, XmlUtf8IsTheCheckThenTheConversion) {
    const char16_t units[] = {u'a',   u' ',   u'\t',  u'\n',  u'\r', 0x00,   0x01,
                              0x1F,   0x20,   0x7F,   0x80,   0x7FF, 0xD800, 0xDC00,
                              0xDBFF, 0xDFFF, 0xFFFD, 0xFFFE, 0xFFFF};
    auto isXml = [](char16_t c) { return c >= 0x20 ? c < 0xFFFE : c == 9 || c == 10 || c == 13; };
    uint32_t state = 1;
    for (int round = 0; round < 20000; ++round) {
        std::u16string text;
        const std::size_t length = round % 29;
        for (std::size_t i = 0; i < length; ++i) {
            state = state * 1103515245u + 12345u;
            // Mostly plain text, so that the eight-unit steps are taken.
            const uint32_t pick = (state >> 16) % (std::size(units) * 3);
            text.push_back(pick < std::size(units) ? units[pick] : u'x');
        }
        const std::size_t fused = utf::xmlUtf8Length(text);
        const bool valid = std::all_of(text.begin(), text.end(), isXml);
        EXPECT_EQ(fused, valid ? utf::utf8Length(text) : std::string::npos) << round;
    }
}
