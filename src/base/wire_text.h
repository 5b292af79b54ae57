// WireText: a text that a wire record points at, with its length.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantle {

// The length of a NUL-terminated text, four units a step: every message in
// and every reply passes its texts through here. Reads stop at the NUL.
inline std::size_t textLength(const char16_t* text) {
    const char16_t* p = text;
    for (;; p += 4) {
        if (!p[0]) break;
        if (!p[1]) return static_cast<std::size_t>(p + 1 - text);
        if (!p[2]) return static_cast<std::size_t>(p + 2 - text);
        if (!p[3]) return static_cast<std::size_t>(p + 3 - text);
    }
    return static_cast<std::size_t>(p - text);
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

    const char16_t* c_str() const { return text_; }
    std::u16string_view view() const { return {text_, size_}; }
    operator std::u16string_view() const { return view(); }

private:
    const char16_t* text_ = u"";
    std::size_t size_ = 0;
};

}  // namespace vantle
