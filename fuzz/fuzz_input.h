// A fuzzer's input read as a sequence of operations: an operation byte, then
// its fields, each ended by the unit separator 0x1F (or by the end of the
// input). Seed files stay readable: most fields are plain UTF-8 text.
//
// Text fields decode UTF-8 leniently: the encoded surrogates U+D800..U+DFFF
// (ED A0 80 ..) are kept as single units, so that unpaired surrogates reach
// the library; any other byte that is not well-formed UTF-8 becomes the unit
// of the same value (U+0080..U+00FF).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace vantle::fuzz {

inline constexpr unsigned char kSeparator = 0x1F;

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}

    bool empty() const { return p_ == end_; }

    // The next byte, 0 at the end.
    uint8_t byte() { return p_ == end_ ? 0 : *p_++; }

    // Whether the next byte is `b`; it is consumed when it is.
    bool take(uint8_t b) {
        if (p_ == end_ || *p_ != b) return false;
        ++p_;
        return true;
    }

    // The raw bytes up to the next separator, which is consumed.
    std::string_view field() {
        const uint8_t* start = p_;
        while (p_ != end_ && *p_ != kSeparator) ++p_;
        std::string_view out(reinterpret_cast<const char*>(start),
                             static_cast<std::size_t>(p_ - start));
        if (p_ != end_) ++p_;
        return out;
    }

    std::u16string text() { return decode(field()); }

    // A field read as a small number: its first byte, 0 when empty.
    uint8_t number() {
        const std::string_view f = field();
        return f.empty() ? 0 : static_cast<uint8_t>(f[0]);
    }

    static std::u16string decode(std::string_view bytes) {
        std::u16string out;
        out.reserve(bytes.size());
        const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
        const auto* end = s + bytes.size();
        while (s < end) {
            const unsigned char b = *s;
            int need = b >= 0xF0 && b <= 0xF4 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 && b < 0xE0 ? 1 : 0;
            if (b < 0x80 || need == 0 || end - s <= need) {
                out.push_back(b);
                ++s;
                continue;
            }
            char32_t cp = b & (0x3F >> need);
            bool ok = true;
            for (int k = 1; k <= need; ++k) {
                if ((s[k] & 0xC0) != 0x80) ok = false;
                cp = (cp << 6) | (s[k] & 0x3F);
            }
            if (!ok || cp > 0x10FFFF || (need == 2 && cp < 0x800) || (need == 3 && cp < 0x10000)) {
                out.push_back(b);
                ++s;
                continue;
            }
            s += need + 1;
            if (cp >= 0x10000) {
                cp -= 0x10000;
                out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
                out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
            } else {
                out.push_back(static_cast<char16_t>(cp));
            }
        }
        return out;
    }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

// A broken invariant: stop here so that the fuzzer keeps the input.
[[noreturn]] inline void fail() {
    std::abort();
}
inline void check(bool condition) {
    if (!condition) fail();
}

}  // namespace vantle::fuzz
