// Fuzzes the text utilities: UTF-16 to UTF-8 and back, UTF-8 to UTF-16 and
// back, base64, and utilStringToInt64, each checked against a plain reading of
// its contract. The first byte picks the operation; the rest is its input.
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "fuzz_input.h"
#include "utils/string_utils.h"

namespace {

using vantle::fuzz::check;

// Whether `s` is well-formed UTF-8.
bool isUtf8(std::string_view s) {
    std::u16string units;
    if (!vantle::utilConvertUTF8ToNative(s, units)) return false;
    std::string back;
    return vantle::utilConvertNativeToUTF8(units, back) && back == s;
}

bool hasUnpairedSurrogate(std::u16string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char16_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF)
                ++i;
            else
                return true;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return true;
        }
    }
    return false;
}

template <class S>
S untilNul(const S& s) {
    return s.substr(0, s.find(typename S::value_type{}));
}

// UTF-16 units as they arrive from the host: pairs of bytes, little-endian.
std::u16string units(std::string_view bytes) {
    std::u16string out;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                            static_cast<unsigned char>(bytes[i + 1]) << 8));
    return out;
}

void nativeToUtf8(std::string_view bytes) {
    const std::u16string in = units(bytes);
    std::string utf8 = "unchanged";
    check(vantle::utilConvertNativeToUTF8(in, utf8));
    check(utf8.find('\0') == std::string::npos);
    std::u16string back;
    check(vantle::utilConvertUTF8ToNative(utf8, back));
    const std::u16string head = untilNul(in);
    // Well-formed input comes back as it was; an unpaired surrogate comes back
    // as U+FFFD, one for one.
    if (!hasUnpairedSurrogate(head)) {
        check(back == head);
    } else {
        check(back.size() == head.size());
    }
}

void utf8ToNative(std::string_view bytes) {
    std::u16string native = u"unchanged";
    check(vantle::utilConvertUTF8ToNative(bytes, native));
    check(!hasUnpairedSurrogate(native));
    std::string back;
    check(vantle::utilConvertNativeToUTF8(native, back));
    const std::string head = untilNul(std::string(bytes));
    if (isUtf8(head)) check(back == head);
    check(native.size() <= head.size());
}

int value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

void base64(std::string_view bytes) {
    std::string text = "unchanged";
    const bool encoded =
        vantle::utilEncodeDataInBase64(reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int32_t>(bytes.size()), text);
    if (bytes.empty()) {
        check(!encoded && text == "unchanged");
        return;
    }
    check(encoded);
    // Lines of 76 characters joined by CR LF, none after the last one.
    std::string joined;
    std::size_t line = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            check(line == 76 && i + 2 < text.size() && text[i + 1] == '\n');
            ++i;
            line = 0;
            continue;
        }
        ++line;
        check(line <= 76);
        joined += text[i];
    }
    check(joined.size() == (bytes.size() + 2) / 3 * 4);
    std::string decoded;
    for (std::size_t i = 0; i < joined.size(); i += 4) {
        uint32_t v = 0;
        int pad = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = joined[i + k];
            const bool last = i + 4 == joined.size();
            if (c == '=') {
                check(last && k >= 2);
                ++pad;
                v <<= 6;
                continue;
            }
            check(pad == 0 && value(c) >= 0);
            v = (v << 6) | static_cast<uint32_t>(value(c));
        }
        decoded += static_cast<char>(v >> 16);
        if (pad < 2) decoded += static_cast<char>((v >> 8) & 0xFF);
        if (pad < 1) decoded += static_cast<char>(v & 0xFF);
    }
    check(decoded == bytes);
}

// strtoll/strtoull on the ASCII reading of the text: the contract's decimal
// and hexadecimal rules.
int64_t expectedInt64(std::u16string_view text) {
    std::string ascii;
    for (char16_t c : text) ascii += c > 0 && c < 0x80 ? static_cast<char>(c) : '\x7f';
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    if (ascii.size() >= 2 && ascii[0] == '0' && (ascii[1] == 'x' || ascii[1] == 'X')) {
        std::size_t end = 2;
        while (end < ascii.size() && std::isxdigit(static_cast<unsigned char>(ascii[end]))) ++end;
        if (end == 2) return 0;
        errno = 0;
        const unsigned long long v = std::strtoull(ascii.substr(2, end - 2).c_str(), nullptr, 16);
        return errno == ERANGE || v > static_cast<unsigned long long>(kMax)
                   ? kMax
                   : static_cast<int64_t>(v);
    }
    return std::strtoll(ascii.c_str(), nullptr, 10);
}

void stringToInt64(std::string_view bytes) {
    const std::u16string text = vantle::fuzz::FuzzInput::decode(bytes);
    check(vantle::utilStringToInt64(text) == expectedInt64(text));
    // The UTF-8 reading, of the text's UTF-8 and of the bytes as they came
    // (the conversions stop at a NUL, so texts with one are left out).
    std::string utf8;
    if (text.find(u'\0') == std::u16string::npos && vantle::utilConvertNativeToUTF8(text, utf8))
        check(vantle::utilStringToInt64(utf8) == vantle::utilStringToInt64(text));
    std::u16string fromBytes;
    if (bytes.find('\0') == std::string_view::npos &&
        vantle::utilConvertUTF8ToNative(bytes, fromBytes))
        check(vantle::utilStringToInt64(bytes) == vantle::utilStringToInt64(fromBytes));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
        case 0:
            nativeToUtf8(rest);
            break;
        case 1:
            utf8ToNative(rest);
            break;
        case 2:
            base64(rest);
            break;
        default:
            stringToInt64(rest);
    }
    return 0;
}
