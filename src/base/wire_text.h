// WireText: a text that a wire record points at, with its length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantle {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VANTLE_TEXT_LENGTH_SCALAR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VANTLE_TEXT_LENGTH_SCALAR 1
#endif
#endif

// The length of a NUL-terminated text, four units a step: every message in
// and every reply passes its texts through here. Reads stop at the NUL.
inline std::size_t textLengthByUnits(const char16_t* text) {
    const char16_t* p = text;
    for (;; p += 4) {
        if (!p[0]) break;
        if (!p[1]) return static_cast<std::size_t>(p + 1 - text);
        if (!p[2]) return static_cast<std::size_t>(p + 2 - text);
        if (!p[3]) return static_cast<std::size_t>(p + 3 - text);
    }
    return static_cast<std::size_t>(p - text);
}

// Eight units a step where there is SSE2, through the aligned blocks of 16
// bytes that hold the text. Such a block never crosses a page, so the block
// that holds the NUL can be read to its end, but a sanitizer takes the bytes
// read around the text for a fault of the library: built with one, the text
// is read a unit at a time.
inline std::size_t textLength(const char16_t* text) {
#if defined(__SSE2__) && !defined(VANTLE_TEXT_LENGTH_SCALAR)
    const auto address = reinterpret_cast<std::uintptr_t>(text);
    if (address % 2 == 0) {
        const __m128i zero = _mm_setzero_si128();
        auto nuls = [&](const __m128i* block) {
            return static_cast<unsigned>(
                _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(block), zero)));
        };
        const auto* block = reinterpret_cast<const __m128i*>(address & ~std::uintptr_t{15});
        unsigned found = nuls(block) >> (address % 16);
        if (found != 0) return static_cast<std::size_t>(__builtin_ctz(found)) / 2;
        do found = nuls(++block);
        while (found == 0);
        return (reinterpret_cast<std::uintptr_t>(block) - address + __builtin_ctz(found)) / 2;
    }
#endif
    return textLengthByUnits(text);
}

// A text that a wire record can point at as it is: NUL-terminated and alive
// for the whole call. It comes from a literal, a string or a host's text, so
// neither a send nor a handler needs a copy of the texts it is given; a
// string may be a temporary of the call's own expression.
class WireText {
public:
    constexpr WireText() = default;
    template <std::size_t N>
    constexpr WireText(const char16_t (&literal)[N]) : text_(literal), size_(N - 1) {}
    WireText(const std::u16string& text) : text_(text.c_str()), size_(text.size()) {}
    // A NUL-terminated text chosen at run time; null reads as empty.
    explicit WireText(const char16_t* text) : text_(text ? text : u""), size_(textLength(text_)) {}
    // A text whose length is known: text[size] is its NUL.
    WireText(const char16_t* text, std::size_t size) : text_(text), size_(size) {}

    const char16_t* c_str() const { return text_; }
    std::u16string_view view() const { return {text_, size_}; }
    operator std::u16string_view() const { return view(); }

private:
    const char16_t* text_ = u"";
    std::size_t size_ = 0;
};

}  // namespace vantle
