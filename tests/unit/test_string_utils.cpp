/*
 * Tests the string utilities: UTF-8 and UTF-16 conversion, base64, integer parsing, GUID text,
 * file names, trimming and replacing. Most tests walk a table of inputs and results, while the
 * conversion and base64 ones also compare the library with the plain scalar code in the reference
 * namespace or with a second route to the same result. Random inputs come from fixed seeds, so a
 * failing round can be repeated. Tests of error reporting use a fixture that routes the utility
 * log into the global gLogged, which must be cleared before each call whose lines are counted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/utf.h"
#include "generated_texts.h"
#include "utils/string_utils.h"

using namespace vantle;

namespace {

struct LogLine {
    int32_t level;
    std::u16string module, component, format;
};

std::vector<LogLine> gLogged;

// Stores the format string as passed, without expanding the variable arguments, so tests compare
// the template and not a finished message. The two unnamed parameters are dropped.
void captureLog(int32_t level, const char16_t* module, const char16_t* component, const char16_t*,
                const char16_t*, const char16_t* format, ...) {
    gLogged.push_back({level, module, component, format});
}

// Captures the utility library's log lines for the duration of a test.
class StringUtilsLog : public ::testing::Test {
protected:
    void SetUp() override {
        // The sink is process-wide state, so the current one is kept for TearDown to put back.
        // gLogged outlives each test too, hence the clearing.
        previous_ = log::sink(log::Sink::kUtility);
        log::setSink(log::Sink::kUtility, captureLog);
        gLogged.clear();
    }
    void TearDown() override { log::setSink(log::Sink::kUtility, previous_); }

    static void expectOneError(std::u16string_view format) {
        // Must be the asserting form: it leaves this helper before gLogged[0] is read from an
        // empty vector. It does not end the calling test.
        ASSERT_EQ(gLogged.size(), 1u);
        EXPECT_EQ(gLogged[0].level, 40);
        EXPECT_EQ(gLogged[0].module, u"VADOZovuv");
        EXPECT_EQ(gLogged[0].component, u"StringUtils");
        EXPECT_EQ(gLogged[0].format, format);
    }

private:
    HostLogFn previous_ = nullptr;
};

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Independent inverse of the encoder. Each character adds six bits, and a byte is taken out as
// soon as eight are held. For "YWI=" the values 24, 22 and 8 give 18 bits: the bytes 'a' and 'b',
// with two filler bits left over and dropped. Older bits that shift off the top of the word have
// already been emitted.
std::vector<unsigned char> decodeBase64(std::string_view text) {
    std::vector<unsigned char> bytes;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '\r' || c == '\n' || c == '=') continue;
        const std::size_t value = kAlphabet.find(c);
        EXPECT_NE(value, std::string_view::npos) << "unexpected character " << int(c);
        bits = (bits << 6) | static_cast<uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes.push_back(static_cast<unsigned char>(bits >> count));
        }
    }
    return bytes;
}

// Splits at CR LF pairs. Text without a break gives one line, and text ending in a break gives an
// empty last line, which is how the round-trip test notices a trailing break.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    return lines;
}

// The encoding, checked to be the same text in both of its forms.
std::string encode(std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto count = static_cast<int32_t>(bytes.size());
    std::string out;
    std::u16string wide = u"<data>";
    EXPECT_TRUE(utilEncodeDataInBase64(data, count, out));
    EXPECT_TRUE(utilAppendBase64(data, count, wide));
    // Copying char by char into UTF-16 is enough because base64 is pure ASCII. The prefix shows
    // that the wide form appends to what is there.
    EXPECT_EQ(wide, u"<data>" + std::u16string(out.begin(), out.end()));
    return out;
}

// The NUL search and the encoder as they were before they went through SSE2
// (the encoder wrote into a text first sized with zeros): the reference they
// are checked against, without the log lines.
namespace reference {

std::u16string_view untilNul(std::u16string_view text) {
    constexpr uint64_t kLowBits = 0x0001000100010001u;
    constexpr uint64_t kHighBits = 0x8000800080008000u;
    const char16_t* s = text.data();
    const char16_t* const end = s + text.size();
    // Tests four units at once for a zero. Subtracting 1 from a zero unit sets its top bit, while
    // ~units rules out units that had the top bit already: 0x0041 becomes 0x0040 and passes,
    // 0x0000 becomes 0xFFFF and is caught. A borrow can mark the unit above a zero by mistake, but
    // only when a real zero sits below it, so the yes-or-no answer is exact. The unit loop that
    // follows finds the position.
    for (; end - s >= 4; s += 4) {
        uint64_t units;
        // Copying avoids reading the units through a uint64_t pointer, which would break the
        // alignment and aliasing rules.
        std::memcpy(&units, s, sizeof units);
        if ((units - kLowBits) & ~units & kHighBits) break;  // some unit is 0
    }
    while (s < end && *s != u'\0') ++s;
    return text.substr(0, static_cast<std::size_t>(s - text.data()));
}

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t kGroupsPerLine = 19;

template <class Char>
Char* encodeGroup(Char* p, const unsigned char* s) {
    // Packs three bytes into 24 bits and cuts them into four 6-bit indexes, highest first. It
    // always reads s[0] to s[2], so a short tail must be copied into a padded array first.
    const uint32_t v = (uint32_t{s[0]} << 16) | (uint32_t{s[1]} << 8) | s[2];
    p[0] = kBase64Alphabet[v >> 18];
    p[1] = kBase64Alphabet[(v >> 12) & 0x3F];
    p[2] = kBase64Alphabet[(v >> 6) & 0x3F];
    p[3] = kBase64Alphabet[v & 0x3F];
    return p + 4;
}

template <class Text>
bool appendBase64(const unsigned char* data, int32_t count, Text& out) {
    if (data == nullptr || count <= 0) {
        return false;
    }
    const auto size = static_cast<std::size_t>(count);
    // Both divisions round up. For 58 bytes there are 20 groups and 2 lines, so the text grows by
    // 20 * 4 + 2 = 82 characters. The writing loop below has to produce exactly this many, as
    // nothing trims the text afterwards.
    const std::size_t groups = (size + 2) / 3;
    const std::size_t lines = (groups + kGroupsPerLine - 1) / kGroupsPerLine;
    const std::size_t start = out.size();
    try {
        out.resize(start + groups * 4 + (lines - 1) * 2);
    } catch (const std::exception&) {  // bad_alloc, or length_error past max_size()
        return false;
    }

    const unsigned char* s = data;
    auto* p = out.data() + start;
    std::size_t complete = size / 3;
    std::size_t onLine = 0;  // groups on the current line
    while (complete > 0) {
        // Encodes either what still fits on the current line or all remaining complete groups,
        // whichever is fewer.
        const std::size_t run = std::min(complete, kGroupsPerLine - onLine);
        for (std::size_t i = 0; i < run; ++i, s += 3) p = encodeGroup(p, s);
        complete -= run;
        onLine += run;
        // A break is written only when more output follows. With 57 bytes the line is full but
        // nothing is left, so there is none. With 58 the one-byte tail still has to come, so there
        // is one. This keeps the breaks at lines - 1, as sized above.
        if (onLine == kGroupsPerLine && (complete > 0 || size % 3 != 0)) {
            *p++ = '\r';
            *p++ = '\n';
            onLine = 0;
        }
    }
    if (const std::size_t tail = size % 3; tail != 0) {
        // With one byte left, s[1] lies past the input and must not be read, so zeros stand in.
        // The byte 'a' encodes as "YQAA", and the last two characters are then overwritten to give
        // "YQ==".
        const unsigned char last[3] = {s[0], tail == 2 ? s[1] : static_cast<unsigned char>(0), 0};
        p = encodeGroup(p, last);
        p[-1] = '=';
        if (tail == 1) p[-2] = '=';
    }
    return true;
}

}  // namespace reference

}  // namespace

// --- UTF-16 <-> UTF-8 ------------------------------------------------------

TEST(StringUtilsConvert, BothDirectionsStopAtTheFirstNul) {
    struct Case {
        std::u16string native;
        std::string utf8;
        std::u16string nativeBack;  // what the UTF-8 converts back to
    };
    // Embedded NULs need the explicit lengths, since a plain literal would be cut at the first
    // one. nativeBack differs from native where the conversion loses something: what follows a
    // NUL, or a lone surrogate, which comes back as U+FFFD.
    const Case cases[] = {
        {u"", "", u""},
        {u"Vantle", "Vantle", u"Vantle"},
        {u"caf\u00e9 \u20ac \U0001F600", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         u"caf\u00e9 \u20ac \U0001F600"},
        {std::u16string(u"ab\0cd", 5), "ab", u"ab"},
        {std::u16string(u"\0x", 2), "", u""},
        {u"a\xD800z", "a\xEF\xBF\xBDz", u"a\uFFFDz"},  // unpaired surrogate replaced
    };
    for (const Case& c : cases) {
        // Starting from old content proves that the conversion replaces its output, even when the
        // result is empty.
        std::string utf8 = "stale";
        EXPECT_TRUE(utilConvertNativeToUTF8(c.native, utf8));
        EXPECT_EQ(utf8, c.utf8);
        std::u16string native = u"stale";
        EXPECT_TRUE(utilConvertUTF8ToNative(utf8, native));
        EXPECT_EQ(native, c.nativeBack);
    }
}

// The conversion and the base64 of the UTF-8 stop at the first NUL and make
// what the reference search, conversion and encoder make, on every generated
// text, appended after what the payload holds.
TEST(StringUtilsConvert, NulSearchAndBase64OfUtf8AsTheReference) {
    // The length is given because the first unit is a NUL, which would otherwise end the string at
    // once.
    GeneratedTexts texts(std::u16string(u"\0\x7F\x80\xE9\u0800\u20AC\uFFFF", 7));
    const std::size_t count = texts.forEach([](std::u16string_view text) {
        const std::string utf8 = utf::toUtf8(reference::untilNul(text));
        std::string converted = "old";
        ASSERT_TRUE(utilConvertNativeToUTF8(text, converted));
        ASSERT_EQ(converted, utf8) << "text of " << text.size() << " units";
        std::u16string expected = u"<data>", got = u"<data>";
        const bool encoded =
            reference::appendBase64(reinterpret_cast<const unsigned char*>(utf8.data()),
                                    static_cast<int32_t>(utf8.size()), expected);
        // The return values are compared as well: a text that is empty up to its first NUL must be
        // refused by both sides, leaving only the prefix.
        ASSERT_EQ(utilAppendBase64OfUtf8(text, got, 7), encoded);
        ASSERT_EQ(got, expected) << "text of " << text.size() << " units";
    });
    std::printf("compared %zu texts\n", count);
}

TEST(StringUtilsConvert, Utf8InputStopsAtNulAndReplacesIllFormedBytes) {
    std::u16string native;
    EXPECT_TRUE(utilConvertUTF8ToNative(std::string("ok\0\xFF", 4), native));
    EXPECT_EQ(native, u"ok");
    // 0xC3 announces a second byte, but '(' cannot be one. Only the lead byte is replaced and '('
    // survives as itself.
    EXPECT_TRUE(utilConvertUTF8ToNative("a\xC3(\xFF", native));
    EXPECT_EQ(native, u"a\uFFFD(\uFFFD");
}

// --- Base64 ------------------------------------------------------------------

TEST(Base64, KnownEncodings) {
    struct Case {
        std::string_view bytes;
        std::string_view text;
    };
    const Case cases[] = {
        {"a", "YQ=="},
        {"ab", "YWI="},
        {"abc", "YWJj"},
        {"foobar", "Zm9vYmFy"},
        {"fooba", "Zm9vYmE="},
        {"foob", "Zm9vYg=="},
        {std::string_view("\0", 1), "AA=="},
        {"\xFB\xFF", "+/8="},
        {"\xFF\xFF\xFF", "////"},
    };
    for (const Case& c : cases) EXPECT_EQ(encode(c.bytes), c.text) << c.bytes;
}

TEST(Base64, LinesOf76JoinedByCrLfWithoutTrailingBreak) {
    struct Case {
        int count;
        std::vector<std::size_t> lineLengths;
        std::string_view padding;
    };
    // A line holds 19 groups, that is 57 input bytes, so the cases sit on both sides of multiples
    // of 57. For 1140 bytes, 20 * 57, there are twenty full lines and no padding.
    const Case cases[] = {
        {1, {4}, "=="},
        {56, {76}, "="},  // the tail group completes the line exactly
        {57, {76}, ""},
        {58, {76, 4}, "=="},
        {59, {76, 4}, "="},
        {61, {76, 8}, "=="},
        {114, {76, 76}, ""},
        {115, {76, 76, 4}, "=="},
        {1140, std::vector<std::size_t>(20, 76), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        const std::string bytes(static_cast<std::size_t>(c.count), 'v');
        const std::string text = encode(bytes);
        std::vector<std::size_t> lengths;
        for (const std::string& line : splitLines(text)) lengths.push_back(line.size());
        EXPECT_EQ(lengths, c.lineLengths);
        // Without padding, find returns npos, and substr would throw on that. The min turns it
        // into the text's size, which gives an empty string to match the empty padding.
        EXPECT_EQ(text.substr(std::min(text.find('='), text.size())), c.padding);
        EXPECT_FALSE(text.ends_with("\n"));
    }
}

// Both forms of the encoding as the reference writes them: every count to
// 300 and a few long ones, bytes of every value, from every alignment,
// appended after what the text holds.
TEST(Base64, AsTheReferenceEncoder) {
    std::mt19937 random(11);
    std::vector<std::size_t> counts;
    for (std::size_t n = 1; n <= 300; ++n) counts.push_back(n);
    for (std::size_t n : {1023u, 1024u, 1025u, 4332u, 4333u, 70000u}) counts.push_back(n);
    std::size_t compared = 0;
    for (std::size_t count : counts) {
        // Short buffers are tried at all sixteen offsets, those over 300 bytes only at 0, 5, 10
        // and 15 to limit the work.
        for (std::size_t offset = 0; offset<16; offset += count> 300 ? 5 : 1) {
            // The allocation ends exactly at the last input byte, so a memory checker can notice
            // an encoder that reads further.
            const auto storage = std::make_unique<unsigned char[]>(offset + count);
            unsigned char* const bytes = storage.get() + offset;
            // Odd offsets get random bytes and even ones a fixed pattern. As 7 and 256 share no
            // factor, the pattern runs through all 256 byte values once count reaches 256.
            for (std::size_t k = 0; k < count; ++k)
                bytes[k] = static_cast<unsigned char>(offset % 2 ? random() : k * 7 + count);
            const auto n = static_cast<int32_t>(count);
            std::string narrow = "x", narrowExpected = "x";
            std::u16string wide = u"x", wideExpected = u"x";
            ASSERT_TRUE(utilEncodeDataInBase64(bytes, n, narrow));
            ASSERT_TRUE(reference::appendBase64(bytes, n, narrowExpected));
            // The narrow form replaces its output while the reference appends, hence the "x" put
            // back in front. The wide form appends and is compared directly.
            ASSERT_EQ("x" + narrow, narrowExpected) << count << " bytes";
            ASSERT_TRUE(utilAppendBase64(bytes, n, wide));
            ASSERT_TRUE(reference::appendBase64(bytes, n, wideExpected));
            ASSERT_EQ(wide, wideExpected) << count << " bytes";
            ++compared;
        }
    }
    std::printf("compared %zu buffers, each in both forms\n", compared);
}

TEST(Base64, RandomBuffersRoundTrip) {
    std::mt19937 random(20240229);
    for (int round = 0; round < 200; ++round) {
        // Sizes run from 1 to 700. Zero is left out because the encoder refuses empty input.
        std::vector<unsigned char> bytes(1 + random() % 700);
        for (auto& b : bytes) b = static_cast<unsigned char>(random());
        std::string text;
        ASSERT_TRUE(utilEncodeDataInBase64(bytes.data(), static_cast<int32_t>(bytes.size()), text));
        EXPECT_EQ(decodeBase64(text), bytes);
        const std::vector<std::string> lines = splitLines(text);
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 76u);
        EXPECT_FALSE(lines.back().empty());
        // Four characters for each started group of three bytes plus two for each line break.
        EXPECT_EQ(text.size(), (bytes.size() + 2) / 3 * 4 + 2 * (lines.size() - 1));
    }
}

TEST_F(StringUtilsLog, Base64RefusesAbsentOrEmptyInput) {
    const unsigned char byte = 'a';
    struct Case {
        const unsigned char* data;
        int32_t count;
    };
    const Case cases[] = {
        {nullptr, 3}, {&byte, 0}, {&byte, -1}, {&byte, std::numeric_limits<int32_t>::min()}};
    for (const Case& c : cases) {
        gLogged.clear();
        // A refused call must leave the output as it was, besides logging one error.
        std::string out = "untouched";
        EXPECT_FALSE(utilEncodeDataInBase64(c.data, c.count, out));
        EXPECT_EQ(out, "untouched");
        expectOneError(u"Invalid arguments to utilEncodeDataInBase64");
    }
}

// The base64 of a text's UTF-8 made straight from the text, a slice at a
// time, against the conversion to UTF-8 followed by the encoder: texts of
// every length around the slices and lines, with pairs cut at a slice's end,
// unpaired surrogates, characters of two and three bytes and a NUL.
TEST(Base64, OfUtf8StraightFromTheTextAsAfterTheConversion) {
    std::mt19937 random(7);
    const char16_t pieces[] = {u'a', u'Z', u'0', 0x00E9, 0x8A2D, 0xD83D, 0xDE00, 0xDC00, u'+'};
    std::vector<std::size_t> lengths = {1, 2, 3, 4, 56, 57, 58, 1023, 1024, 1025, 2047, 2048, 3073};
    for (int n = 0; n < 300; ++n) lengths.push_back(random() % 5000 + 1);
    for (std::size_t length : lengths) {
        std::u16string text;
        for (std::size_t k = 0; k < length; ++k) {
            const unsigned pick = random() % 16;
            // Picks 0 to 8 index the nine pieces, 9 adds a whole pair and 10 to 15 add filler. The
            // surrogate pieces are drawn singly, so they end up unpaired or form a pair by chance.
            // As a pair is two units, the text can be longer than length.
            if (pick < 9) {
                text += pieces[pick];
            } else if (pick == 9) {
                text += u"\U0001F600";  // a pair, which may fall on a slice's end
            } else {
                text += u'x';
            }
        }
        // Only lengths of 7 and up divide evenly, so at least three units stay in front of the NUL
        // and the text is never empty to the encoder. Length 56, for example, is cut at index 28.
        if (length % 7 == 0) text[length / 2] = u'\0';
        std::string utf8;
        ASSERT_TRUE(utilConvertNativeToUTF8(text, utf8));
        std::u16string expected = u"<data>", got = u"<data>";
        ASSERT_TRUE(utilAppendBase64(reinterpret_cast<const unsigned char*>(utf8.data()),
                                     static_cast<int32_t>(utf8.size()), expected));
        ASSERT_TRUE(utilAppendBase64OfUtf8(text, got, 7));
        EXPECT_EQ(got, expected) << "length " << length;
        // The last argument asks for spare room: after the append, seven more units must fit
        // without a reallocation.
        EXPECT_GE(got.capacity(), got.size() + 7);
    }
}

TEST_F(StringUtilsLog, Base64OfUtf8RefusesAnEmptyText) {
    std::u16string out = u"kept";
    EXPECT_FALSE(utilAppendBase64OfUtf8(u"", out));
    expectOneError(u"Invalid arguments to utilEncodeDataInBase64");
    gLogged.clear();
    // A text that starts with NUL counts as empty whatever follows it. The log is cleared first
    // because expectOneError wants exactly one line.
    EXPECT_FALSE(utilAppendBase64OfUtf8(std::u16string(1, u'\0') + u"after", out));
    expectOneError(u"Invalid arguments to utilEncodeDataInBase64");
    EXPECT_EQ(out, u"kept");
}

// Ill-formed input is repaired by replacement and still counts as success: neither the lone
// surrogate nor the UTF-8 bytes of an encoded one may log an error.
TEST_F(StringUtilsLog, SuccessfulOperationsLogNothing) {
    std::string utf8;
    std::u16string native;
    EXPECT_TRUE(utilConvertNativeToUTF8(u"a\xDC00", utf8));
    EXPECT_TRUE(utilConvertUTF8ToNative("\xED\xA0\x80", native));
    EXPECT_TRUE(utilEncodeDataInBase64(reinterpret_cast<const unsigned char*>("x"), 1, utf8));
    EXPECT_TRUE(gLogged.empty());
}

// --- Numbers -----------------------------------------------------------------

TEST(StringToInt64, HexadecimalAndDecimalRules) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    struct Case {
        std::u16string_view text;
        int64_t value;
    };
    // Parsing keeps the value read up to the first character that is not a digit, so "0x1Fz9"
    // gives 1 * 16 + 15 = 31. A sign before the prefix makes the text decimal: "-0x10" stops at
    // the x with 0. Values out of range clamp to the nearer limit.
    const Case cases[] = {
        {u"", 0},
        {u"0x1A", 26},
        {u"0X1a", 26},
        {u"0xff", 255},
        {u"0x", 0},
        {u"0xg1", 0},
        {u"0x10 ", 16},
        {u"0x1Fz9", 31},
        {u"0x7FFFFFFFFFFFFFFF", kMax},
        {u"0x8000000000000000", kMax},  // saturates rather than wrapping
        {u"0xFFFFFFFFFFFFFFFFFFFF", kMax},
        {u"0x-1", 0},
        {u" 0x10", 0},  // the prefix counts only at the first position
        {u"-0x10", 0},
        {u"1A", 1},
        {u"x10", 0},
        {u"10x", 10},
        {u"-42", -42},
        {u"+42", 42},
        {u" \t\n\v\f\r42", 42},
        {u"-", 0},
        {u"- 1", 0},
        {u"12 34", 12},
        {u"00012", 12},
        {u"9223372036854775807", kMax},
        {u"9223372036854775808", kMax},
        {u"123456789012345678901234567890", kMax},
        {u"-9223372036854775808", kMin},
        {u"-9223372036854775809", kMin},
        {u"-123456789012345678901234567890", kMin},
        {u"\uFF11\uFF12", 0},  // full-width digits are not digits here
        {std::u16string_view(u"7\0"
                             u"8",
                             3),
         7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(utilStringToInt64(c.text), c.value) << std::string(c.text.begin(), c.text.end());
}

// The reading of a UTF-8 value against the reading of its UTF-16 form, on
// texts put together from signs, spaces, digits around the limits, hex
// prefixes, characters beyond ASCII, a NUL and a byte that is not UTF-8.
TEST(StringToInt64, Utf8ReadsAsItsUtf16Does) {
    const std::string_view pieces[] = {"0",
                                       "1",
                                       "7",
                                       "9",
                                       "x",
                                       "X",
                                       "a",
                                       "F",
                                       "g",
                                       " ",
                                       "\t",
                                       "\n",
                                       "\v",
                                       "\f",
                                       "\r",
                                       "+",
                                       "-",
                                       "0x",
                                       "0X",
                                       "\xC2\xA0",          // no-break space
                                       "\xEF\xBC\x91",      // full-width digit one
                                       "\xE2\x80\x83",      // em space
                                       "\xF0\x9F\x98\x80",  // beyond the BMP
                                       "\xFF",
                                       std::string_view("\0", 1),
                                       "9223372036854775807",
                                       "9223372036854775808",
                                       "922337203685477580",
                                       "18446744073709551616",
                                       "7FFFFFFFFFFFFFFF",
                                       "8000000000000000",
                                       "fffffffffffffffff"};
    std::mt19937 random(7);
    auto pick = [&](std::size_t n) {
        // The distribution includes both ends, hence n - 1 to keep the result a valid index.
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    for (int n = 0; n < 20000; ++n) {
        std::string text;
        // The piece count is drawn once, from 0 to 6, so empty texts are covered too.
        for (std::size_t k = pick(7); k > 0; --k) text += pieces[pick(std::size(pieces))];
        // The two overloads must agree even on the byte that is not UTF-8: it turns into a
        // replacement character in UTF-16, which is no digit there either.
        ASSERT_EQ(utilStringToInt64(text), utilStringToInt64(utf::toUtf16(text))) << text;
    }
}

// --- GUIDs -------------------------------------------------------------------

TEST(Guid, RegistryFormVersion4AndDistinct) {
    std::set<std::u16string> seen;
    for (int i = 0; i < 100; ++i) {
        std::u16string guid;
        ASSERT_TRUE(utilCreateGuidString(guid));
        // 32 hexadecimal digits, four hyphens and two braces.
        ASSERT_EQ(guid.size(), 38u);
        for (std::size_t pos = 0; pos < guid.size(); ++pos) {
            const char16_t c = guid[pos];
            if (pos == 0)
                EXPECT_EQ(c, u'{');
            else if (pos == 37)
                EXPECT_EQ(c, u'}');
            else if (pos == 9 || pos == 14 || pos == 19 || pos == 24)
                EXPECT_EQ(c, u'-');
            else
                EXPECT_TRUE((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F')) << pos;
        }
        // Index 15 opens the third group and holds the version digit. Index 20 opens the fourth,
        // where the variant's top bits 10 leave only 8, 9, A or B.
        EXPECT_EQ(guid[15], u'4');
        EXPECT_NE(std::u16string_view(u"89AB").find(guid[20]), std::u16string_view::npos);
        seen.insert(guid);
    }
    EXPECT_EQ(seen.size(), 100u);
}

// --- Paths and substrings ------------------------------------------------------

TEST(StringUtilsPath, FileNameKeepsATrailingSeparator) {
    struct Case {
        std::u16string_view path;
        std::u16string_view name;
    };
    // Separators at the end belong to the name, even several of them, so "dir//" comes back whole.
    // Both slashes and the drive colon separate, and a path of just "/" is its own name.
    const Case cases[] = {
        {u"C:\\Apps\\VantlePanel\\", u"VantlePanel\\"},
        {u"/opt/apps/VantlePanel/", u"VantlePanel/"},
        {u"C:\\Apps\\VantlePanel", u"VantlePanel"},
        {u"/opt/apps/file.txt", u"file.txt"},
        {u"mixed/dir\\file", u"file"},
        {u"C:file", u"file"},
        {u"dir//", u"dir//"},
        {u"name", u"name"},
        {u"/", u"/"},
        {u"", u""},
    };
    for (const Case& c : cases) {
        std::u16string name = u"stale";
        EXPECT_TRUE(utilGetFileName(c.path, name));
        EXPECT_EQ(name, c.name);
    }
}

TEST(StringUtilsTrim, RemovesSetFromBothEnds) {
    struct Case {
        std::u16string_view text, set, result;
    };
    // Only the ends are trimmed: the slash inside "a/b" and the space between two words stay. An
    // empty set removes nothing, and text made up wholly of set characters becomes empty.
    const Case cases[] = {
        {u"\\VantlePanel/", u"/\\", u"VantlePanel"},
        {u"//\\/", u"/\\", u""},
        {u"", u"/\\", u""},
        {u"a/b", u"/\\", u"a/b"},
        {u"  two words  ", u" ", u"two words"},
        {u"keep", u"", u"keep"},
    };
    for (const Case& c : cases) EXPECT_EQ(utilTrim(c.text, c.set), c.result);

    // The two helpers combined: the file name keeps its trailing separator, and trimming then
    // removes it.
    std::u16string name;
    utilGetFileName(u"C:\\Apps\\VantlePanel\\", name);
    EXPECT_EQ(utilTrim(name, u"/\\"), u"VantlePanel");
}

TEST(StringUtilsReplaceAll, ReplacesLeftToRightWithoutRescanning) {
    struct Case {
        std::u16string text;
        std::u16string_view find, replacement, result;
    };
    // Inserted text is not searched again, or replacing "a" with "aa" would never finish. Matches
    // are taken from the left without overlap, so "aaa" with "aa" replaced by "b" gives "ba" and
    // not "ab".
    const Case cases[] = {
        {u"Sign  In Now", u" ", u"", u"SignInNow"},
        {u"aa", u"a", u"aa", u"aaaa"},
        {u"aaa", u"aa", u"b", u"ba"},
        {u"ab", u"b", u"bb", u"abb"},
        {u"qova.files.QuotaResponse", u"qova.files.", u"", u"QuotaResponse"},
        {u"none here", u"x", u"y", u"none here"},
        {u"", u"x", u"y", u""},
        {u"abc", u"", u"y", u"abc"},  // an empty pattern changes nothing
    };
    // Taken by value because the replacement works in place and the table is const.
    for (Case c : cases) {
        utilReplaceAll(c.text, c.find, c.replacement);
        EXPECT_EQ(c.text, c.result);
    }
}
