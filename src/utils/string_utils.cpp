#include "utils/string_utils.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <limits>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/log.h"
#include "base/utf.h"
#include "platform/guid.h"
#include "platform/path.h"

namespace vantle {
namespace {

std::string_view untilNul(std::string_view text) {
    return text.substr(0, text.find('\0'));
}

// The texts are whole payloads, many kilobytes at times, and the search has
// no library routine for 16-bit units: sixteen units a step where there is
// SSE2, four elsewhere.
std::u16string_view untilNul(std::u16string_view text) {
    const char16_t* s = text.data();
    const char16_t* const end = s + text.size();
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    auto nuls = [&](const char16_t* at) {
        return _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), zero);
    };
    for (; end - s >= 16; s += 16)
        if (_mm_movemask_epi8(_mm_or_si128(nuls(s), nuls(s + 8))) != 0) break;
    for (; end - s >= 8; s += 8) {
        if (const int found = _mm_movemask_epi8(nuls(s)); found != 0) {
            s += __builtin_ctz(static_cast<unsigned>(found)) / 2;
            return text.substr(0, static_cast<std::size_t>(s - text.data()));
        }
    }
#else
    constexpr uint64_t kLowBits = 0x0001000100010001u;
    constexpr uint64_t kHighBits = 0x8000800080008000u;
    for (; end - s >= 4; s += 4) {
        uint64_t units;
        std::memcpy(&units, s, sizeof units);
        if ((units - kLowBits) & ~units & kHighBits) break;  // some unit is 0
    }
#endif
    while (s < end && *s != u'\0') ++s;
    return text.substr(0, static_cast<std::size_t>(s - text.data()));
}

void logError(log::Format format) {
    log::utility(log::kError, log::component::kStrings, format);
}

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t kGroupsPerLine = 19;  // 76 characters

template <class Char>
void encodeGroup(Char* p, const unsigned char* s) {
    const uint32_t v = (uint32_t{s[0]} << 16) | (uint32_t{s[1]} << 8) | s[2];
    p[0] = kBase64Alphabet[v >> 18];
    p[1] = kBase64Alphabet[(v >> 12) & 0x3F];
    p[2] = kBase64Alphabet[(v >> 6) & 0x3F];
    p[3] = kBase64Alphabet[v & 0x3F];
}

#if defined(__SSE2__)
int load32(const unsigned char* at) {
    int word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// Four groups, the twelve bytes at `s` (and nothing past them), as sixteen
// characters, one a byte. Each group's bytes go into a lane as b0 | b1 << 8
// | b2 << 16; its four sextets are moved to the lane's four bytes in order,
// then mapped to the alphabet by their ranges, without a table.
[[gnu::always_inline]] inline __m128i encodeFour(const unsigned char* s) {
    const __m128i x = _mm_set_epi32(static_cast<int>(static_cast<unsigned>(load32(s + 8)) >> 8),
                                    load32(s + 6), load32(s + 3), load32(s));
    auto bits = [](__m128i v, int mask) { return _mm_and_si128(v, _mm_set1_epi32(mask)); };
    const __m128i first = bits(_mm_srli_epi32(x, 2), 0x3F);
    const __m128i second =
        _mm_or_si128(bits(_mm_slli_epi32(x, 12), 0x3000), bits(_mm_srli_epi32(x, 4), 0x0F00));
    const __m128i third =
        _mm_or_si128(bits(_mm_slli_epi32(x, 10), 0x3C0000), bits(_mm_srli_epi32(x, 6), 0x030000));
    const __m128i fourth = bits(_mm_slli_epi32(x, 8), 0x3F000000);
    const __m128i sextets = _mm_or_si128(_mm_or_si128(first, second), _mm_or_si128(third, fourth));

    auto where = [](__m128i mask, char add) { return _mm_and_si128(mask, _mm_set1_epi8(add)); };
    __m128i c = _mm_add_epi8(sextets, _mm_set1_epi8('A'));
    c = _mm_add_epi8(c, where(_mm_cmpgt_epi8(sextets, _mm_set1_epi8(25)), 'a' - 26 - 'A'));
    c = _mm_add_epi8(c, where(_mm_cmpgt_epi8(sextets, _mm_set1_epi8(51)), '0' - 52 - ('a' - 26)));
    c = _mm_add_epi8(c, where(_mm_cmpeq_epi8(sextets, _mm_set1_epi8(62)), '+' - ('0' + 10)));
    c = _mm_add_epi8(c, where(_mm_cmpeq_epi8(sextets, _mm_set1_epi8(63)), '/' - ('0' + 11)));
    return c;
}

void store(char* p, __m128i characters) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), characters);
}

void store(char16_t* p, __m128i characters) {
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_unpacklo_epi8(characters, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 8), _mm_unpackhi_epi8(characters, zero));
}
#endif

// Writes base64 into a small buffer and appends the buffer to the text each
// time it fills: the text is never first filled with zeros to be written
// over. CR LF goes in only before a group that begins a further line, so the
// text never ends with one. The text is given its room beforehand, so the
// appends do not allocate.
template <class Text>
class Base64Appender {
public:
    using Char = typename Text::value_type;

    explicit Base64Appender(Text& out) : out_(out) {}

    // `count` whole groups, the 3 * count bytes at `s`.
    void groups(const unsigned char* s, std::size_t count) {
        while (count > 0) {
            if (onLine_ == kGroupsPerLine) {
                room(2);
                *p_++ = '\r';
                *p_++ = '\n';
                onLine_ = 0;
            }
            const std::size_t run = std::min(count, kGroupsPerLine - onLine_);
            room(run * 4 + 12);
            std::size_t done = 0;
#if defined(__SSE2__)
            // The last step of a line may encode up to three groups of the
            // next: they land in the buffer's room beyond the line, which
            // the CR LF and the next line write over.
            for (; done < run && count - done >= 4; done += 4)
                store(p_ + 4 * done, encodeFour(s + 3 * done));
            done = std::min(done, run);
#endif
            for (; done < run; ++done) encodeGroup(p_ + 4 * done, s + 3 * done);
            p_ += 4 * run;
            s += 3 * run;
            count -= run;
            onLine_ += run;
        }
    }

    // The last one or two bytes, padded; nothing for none.
    void last(const unsigned char* s, std::size_t size) {
        if (size == 0) return;
        const unsigned char group[3] = {s[0], size == 2 ? s[1] : uint8_t{0}, 0};
        groups(group, 1);
        p_[-1] = '=';
        if (size == 1) p_[-2] = '=';
    }

    // Hands what is in the buffer to the text.
    void flush() {
        out_.append(buffer_, static_cast<std::size_t>(p_ - buffer_));
        p_ = buffer_;
    }

private:
    void room(std::size_t units) {
        if (static_cast<std::size_t>(std::end(buffer_) - p_) < units) flush();
    }

    Text& out_;
    // Under 2 KiB: a copy that size is made with vector moves, not rep movsb.
    Char buffer_[768];
    Char* p_ = buffer_;
    std::size_t onLine_ = 0;  // groups on the current line
};

constexpr int hexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// The C locale's white space, as strtoll skips it.
constexpr bool isSpace(char16_t c) {
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

constexpr bool isPathSeparator(char16_t c) {
    return c == u'/' || c == u'\\';
}

}  // namespace

bool utilConvertNativeToUTF8(std::u16string_view in, std::string& out) {
    try {
        std::string converted = utf::toUtf8(untilNul(in));
        out = std::move(converted);
        return true;
    } catch (const std::exception&) {  // bad_alloc, or length_error past max_size()
    }
    logError(u"Error allocating memory while converting Native string to UTF8 string");
    return false;
}

bool utilConvertUTF8ToNative(std::string_view in, std::u16string& out) {
    try {
        std::u16string converted = utf::toUtf16(untilNul(in));
        out = std::move(converted);
        return true;
    } catch (const std::exception&) {  // bad_alloc, or length_error past max_size()
    }
    logError(u"Error allocating memory while converting UTF8 string to Native string");
    return false;
}

// The text never ends with a line break: CR LF stands only between lines, also
// when the input fills its last line exactly. Sizes are computed in size_t, so
// every positive 32-bit count is accepted; only a failed allocation refuses.
namespace {

template <class Text>
bool appendBase64(const unsigned char* data, int32_t count, Text& out) {
    if (data == nullptr || count <= 0) {
        logError(u"Invalid arguments to utilEncodeDataInBase64");
        return false;
    }
    const auto size = static_cast<std::size_t>(count);
    const std::size_t groups = (size + 2) / 3;
    const std::size_t lines = (groups + kGroupsPerLine - 1) / kGroupsPerLine;
    try {
        out.reserve(out.size() + groups * 4 + (lines - 1) * 2);
    } catch (const std::exception&) {  // bad_alloc, or length_error past max_size()
        logError(u"Failed in memory allocation in utilEncodeDataInBase64");
        return false;
    }
    Base64Appender writer(out);
    writer.groups(data, size / 3);
    writer.last(data + size / 3 * 3, size % 3);
    writer.flush();
    return true;
}

}  // namespace

bool utilEncodeDataInBase64(const unsigned char* data, int32_t count, std::string& out) {
    std::string text;
    if (!appendBase64(data, count, text)) return false;
    out = std::move(text);
    return true;
}

bool utilAppendBase64(const unsigned char* data, int32_t count, std::u16string& out) {
    return appendBase64(data, count, out);
}

bool utilAppendBase64OfUtf8(std::u16string_view text, std::u16string& out, std::size_t roomAfter) {
    text = untilNul(text);
    const std::size_t size = utf::utf8Length(text);
    if (size > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) return false;
    if (size == 0) {
        logError(u"Invalid arguments to utilEncodeDataInBase64");
        return false;
    }
    const std::size_t groups = (size + 2) / 3;
    const std::size_t lines = (groups + kGroupsPerLine - 1) / kGroupsPerLine;
    try {
        out.reserve(out.size() + groups * 4 + (lines - 1) * 2 + roomAfter);
    } catch (const std::exception&) {  // bad_alloc, or length_error past max_size()
        logError(u"Failed in memory allocation in utilEncodeDataInBase64");
        return false;
    }

    // The UTF-8 is made a slice at a time in a small buffer, with the one or
    // two bytes of a slice's last group carried over to the next. A slice
    // ends before a unit that would split a surrogate pair.
    constexpr std::size_t kSliceUnits = 1024;
    unsigned char bytes[2 + kSliceUnits * 3];
    std::size_t carried = 0;
    Base64Appender writer(out);
    for (std::size_t at = 0; at < text.size();) {
        std::size_t units = std::min(kSliceUnits, text.size() - at);
        if (at + units < text.size() && text[at + units - 1] >= 0xD800 &&
            text[at + units - 1] <= 0xDBFF)
            --units;  // the pair goes whole into the next slice
        char* const from = reinterpret_cast<char*>(bytes) + carried;
        const char* const to = utf::writeUtf8(text.substr(at, units), from);
        at += units;
        const std::size_t filled = carried + static_cast<std::size_t>(to - from);
        const std::size_t whole = filled / 3 * 3;
        writer.groups(bytes, whole / 3);
        carried = filled - whole;
        for (std::size_t k = 0; k < carried; ++k) bytes[k] = bytes[whole + k];
    }
    writer.last(bytes, carried);
    writer.flush();
    return true;
}

namespace {

// A unit of either form: every character that the reading stops at or takes
// is ASCII, and a UTF-8 byte beyond ASCII is never one, so UTF-8 reads as its
// UTF-16 does.
constexpr char16_t asciiUnit(char c) {
    return static_cast<unsigned char>(c);
}
constexpr char16_t asciiUnit(char16_t c) {
    return c;
}

template <class Char>
int64_t readInt64(std::basic_string_view<Char> text) {
    constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto at = [&](std::size_t k) { return asciiUnit(text[k]); };

    if (n >= 2 && at(0) == u'0' && (at(1) == u'x' || at(1) == u'X')) {
        // Stream extraction stores the largest value when the digits exceed
        // the type, so a hexadecimal value above INT64_MAX saturates there.
        uint64_t value = 0;
        for (i = 2; i < n; ++i) {
            const int d = hexDigit(at(i));
            if (d < 0) break;
            if (value > (kMax >> 4)) return static_cast<int64_t>(kMax);
            value = (value << 4) | static_cast<uint64_t>(d);
        }
        return static_cast<int64_t>(value);
    }

    while (i < n && isSpace(at(i))) ++i;
    bool negative = false;
    if (i < n && (at(i) == u'+' || at(i) == u'-')) negative = at(i++) == u'-';
    const uint64_t limit = negative ? kMax + 1 : kMax;
    uint64_t magnitude = 0;
    for (; i < n && at(i) >= u'0' && at(i) <= u'9'; ++i) {
        const auto d = static_cast<uint64_t>(at(i) - u'0');
        if (magnitude > (limit - d) / 10) {
            magnitude = limit;
            break;
        }
        magnitude = magnitude * 10 + d;
    }
    if (!negative) return static_cast<int64_t>(magnitude);
    return magnitude == kMax + 1 ? std::numeric_limits<int64_t>::min()
                                 : -static_cast<int64_t>(magnitude);
}

}  // namespace

int64_t utilStringToInt64(std::u16string_view text) {
    return readInt64(text);
}

int64_t utilStringToInt64(std::string_view text) {
    return readInt64(text);
}

bool utilCreateGuidString(std::u16string& out) {
    const std::array<unsigned char, 16> bytes = platform::newGuid();

    constexpr char16_t kHex[] = u"0123456789ABCDEF";
    std::u16string guid(38, u'-');
    guid.front() = u'{';
    guid.back() = u'}';
    std::size_t pos = 1;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) ++pos;  // keep the hyphen
        guid[pos++] = kHex[bytes[i] >> 4];
        guid[pos++] = kHex[bytes[i] & 0x0F];
    }
    out = std::move(guid);
    return true;
}

bool utilAppendPath(std::u16string& path, std::u16string_view component) {
    return platform::appendPath(path, component);
}

bool utilGetFileName(std::u16string_view path, std::u16string& name) {
    // The name begins after the last separator that has something other than
    // a slash or backslash after it; a trailing separator thus stays with it.
    std::size_t start = 0;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        const char16_t c = path[i];
        if ((isPathSeparator(c) || c == u':') && !isPathSeparator(path[i + 1])) start = i + 1;
    }
    name.assign(path.substr(start));
    return true;
}

std::u16string utilTrim(std::u16string_view text, std::u16string_view set) {
    const std::size_t first = text.find_first_not_of(set);
    if (first == std::u16string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(set);
    return std::u16string(text.substr(first, last - first + 1));
}

void utilReplaceAll(std::u16string& text, std::u16string_view find,
                    std::u16string_view replacement) {
    if (find.empty()) return;  // nothing to find: an empty pattern would match everywhere
    for (std::size_t pos = text.find(find); pos != std::u16string::npos;
         pos = text.find(find, pos + replacement.size())) {
        text.replace(pos, find.size(), replacement);
    }
}

}  // namespace vantle
