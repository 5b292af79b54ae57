// WireText: a text that a wire record points at, with its length.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantle {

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
    explicit WireText(const char16_t* text)
        : text_(text ? text : u""), size_(std::char_traits<char16_t>::length(text_)) {}

    const char16_t* c_str() const { return text_; }
    std::u16string_view view() const { return {text_, size_}; }
    operator std::u16string_view() const { return view(); }

private:
    const char16_t* text_ = u"";
    std::size_t size_ = 0;
};

}  // namespace vantle
