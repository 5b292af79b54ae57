#include "utils/string_utils.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "base/log.h"
#include "base/utf.h"
#include "platform/guid.h"
#include "platform/path.h"

namespace vantle {
namespace {

std::string_view untilNul(std::string_view text) {
    return text.substr(0, text.find('\0'));
}

// Four units a step: the texts are whole payloads, many kilobytes at times,
// and the search has no library routine for 16-bit units.
std::u16string_view untilNul(std::u16string_view text) {
    constexpr uint64_t kLowBits = 0x0001000100010001u;
    constexpr uint64_t kHighBits = 0x8000800080008000u;
    const char16_t* s = text.data();
    const char16_t* const end = s + text.size();
    for (; end - s >= 4; s += 4) {
        uint64_t units;
        std::memcpy(&units, s, sizeof units);
        if ((units - kLowBits) & ~units & kHighBits) break;  // some unit is 0
    }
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
Char* encodeGroup(Char* p, const unsigned char* s) {
    const uint32_t v = (uint32_t{s[0]} << 16) | (uint32_t{s[1]} << 8) | s[2];
    p[0] = kBase64Alphabet[v >> 18];
    p[1] = kBase64Alphabet[(v >> 12) & 0x3F];
    p[2] = kBase64Alphabet[(v >> 6) & 0x3F];
    p[3] = kBase64Alphabet[v & 0x3F];
    return p + 4;
}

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
    const std::size_t start = out.size();
    try {
        out.resize(start + groups * 4 + (lines - 1) * 2);
    } catch (const std::exception&) {  // bad_alloc, or length_error past max_size()
        logError(u"Failed in memory allocation in utilEncodeDataInBase64");
        return false;
    }

    const unsigned char* s = data;
    auto* p = out.data() + start;
    std::size_t complete = size / 3;
    std::size_t onLine = 0;  // groups on the current line
    while (complete > 0) {
        const std::size_t run = std::min(complete, kGroupsPerLine - onLine);
        for (std::size_t i = 0; i < run; ++i, s += 3) p = encodeGroup(p, s);
        complete -= run;
        onLine += run;
        if (onLine == kGroupsPerLine && (complete > 0 || size % 3 != 0)) {
            *p++ = '\r';
            *p++ = '\n';
            onLine = 0;
        }
    }
    if (const std::size_t tail = size % 3; tail != 0) {
        const unsigned char last[3] = {s[0], tail == 2 ? s[1] : static_cast<unsigned char>(0), 0};
        p = encodeGroup(p, last);
        p[-1] = '=';
        if (tail == 1) p[-2] = '=';
    }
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
    const std::size_t start = out.size();
    const std::size_t length = groups * 4 + (lines - 1) * 2;
    try {
        out.reserve(start + length + roomAfter);
        out.resize(start + length);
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
    std::size_t onLine = 0;  // groups on the current line
    char16_t* p = out.data() + start;
    auto encode = [&](const unsigned char* group) {
        if (onLine == kGroupsPerLine) {  // a line break only before a further group
            *p++ = '\r';
            *p++ = '\n';
            onLine = 0;
        }
        p = encodeGroup(p, group);
        ++onLine;
    };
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
        for (std::size_t g = 0; g < whole; g += 3) encode(bytes + g);
        carried = filled - whole;
        for (std::size_t k = 0; k < carried; ++k) bytes[k] = bytes[whole + k];
    }
    if (carried != 0) {
        const unsigned char last[3] = {bytes[0], carried == 2 ? bytes[1] : uint8_t{0}, 0};
        encode(last);
        p[-1] = '=';
        if (carried == 1) p[-2] = '=';
    }
    return true;
}

int64_t utilStringToInt64(std::u16string_view text) {
    constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
    std::size_t i = 0;
    const std::size_t n = text.size();

    if (n >= 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
        // Stream extraction stores the largest value when the digits exceed
        // the type, so a hexadecimal value above INT64_MAX saturates there.
        uint64_t value = 0;
        for (i = 2; i < n; ++i) {
            const int d = hexDigit(text[i]);
            if (d < 0) break;
            if (value > (kMax >> 4)) return static_cast<int64_t>(kMax);
            value = (value << 4) | static_cast<uint64_t>(d);
        }
        return static_cast<int64_t>(value);
    }

    while (i < n && isSpace(text[i])) ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    const uint64_t limit = negative ? kMax + 1 : kMax;
    uint64_t magnitude = 0;
    for (; i < n && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        const auto d = static_cast<uint64_t>(text[i] - u'0');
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

int64_t utilStringToInt64(std::string_view text) {
    constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
    std::size_t i = 0;
    const std::size_t n = text.size();

    // Every character that the reading stops at or takes is ASCII, and a
    // byte beyond ASCII is never one: the UTF-8 reads as its UTF-16 does.
    if (n >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        uint64_t value = 0;
        for (i = 2; i < n; ++i) {
            const int d = hexDigit(static_cast<unsigned char>(text[i]));
            if (d < 0) break;
            if (value > (kMax >> 4)) return static_cast<int64_t>(kMax);
            value = (value << 4) | static_cast<uint64_t>(d);
        }
        return static_cast<int64_t>(value);
    }

    while (i < n && isSpace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const uint64_t limit = negative ? kMax + 1 : kMax;
    uint64_t magnitude = 0;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
        const auto d = static_cast<uint64_t>(text[i] - '0');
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
