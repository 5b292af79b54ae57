#include "utils/payload_writer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/log.h"
#include "base/utf.h"
#include "utils/xml_parser.h"

namespace vantle {
namespace {

// What a unit below 0x80 needs where it is written.
enum : uint8_t { kInText = 1, kInAttribute = 2, kNotXml = 4 };
constexpr std::array<uint8_t, 128> kAsciiClass = [] {
    std::array<uint8_t, 128> classes{};
    for (unsigned c = 0; c < 0x20; ++c) classes[c] = kNotXml;
    for (unsigned c : {0x9u, 0xAu, 0xDu}) classes[c] = kInAttribute;
    for (unsigned c : {'&', '<'}) classes[c] = kInText | kInAttribute;
    classes['>'] = kInText;
    classes['"'] = kInAttribute;
    return classes;
}();

constexpr char16_t kReplacement = u'\uFFFD';

bool isHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool isLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// The escape of an ASCII unit that needs one where `where` says.
std::u16string_view escapeOf(char16_t c) {
    switch (c) {
        case u'&':
            return u"&amp;";
        case u'<':
            return u"&lt;";
        case u'>':
            return u"&gt;";
        case u'"':
            return u"&quot;";
        case u'\t':
            return u"&#09;";
        case u'\n':
            return u"&#10;";
        default:
            return u"&#13;";
    }
}

// Whether a unit needs a look where `where` says: an ASCII unit that is
// escaped or replaced, or a surrogate or non-character. Every other unit is
// written as it is.
template <uint8_t where>
bool needsLook(char16_t c) {
    return c < 0x80 ? (kAsciiClass[c] & (where | kNotXml)) != 0 : c >= 0xD800;
}

#if defined(__SSE2__)
constexpr std::size_t kBlock = 8;

// Of the eight units at `at`, those that may need a look, with all bits set.
// A control character or a unit from U+D800 on is one compare: adding
// 0x8000 - 0x20 puts exactly those above 0x57DF, signed. The three
// characters escaped where `where` says are two more, as two of them differ
// in a single bit. Tab, line feed and carriage return are let through to the
// unit's own look: in text they are written as they are.
template <uint8_t where>
__m128i lookUnits(const char16_t* at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i shifted = _mm_add_epi16(v, _mm_set1_epi16(0x8000 - 0x20));
    const __m128i outside = _mm_cmpgt_epi16(shifted, _mm_set1_epi16(0x57DF));
    __m128i escaped;
    if constexpr (where == kInText)  // '&', and '<' or '>' (0x3C, 0x3E)
        escaped =
            _mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16('&')),
                         _mm_cmpeq_epi16(_mm_or_si128(v, _mm_set1_epi16(2)), _mm_set1_epi16('>')));
    else  // '<', and '"' or '&' (0x22, 0x26)
        escaped =
            _mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16('<')),
                         _mm_cmpeq_epi16(_mm_or_si128(v, _mm_set1_epi16(4)), _mm_set1_epi16('&')));
    return _mm_or_si128(outside, escaped);
}

// The same as two bits a unit.
template <uint8_t where>
unsigned lookMask(const char16_t* at) {
    return static_cast<unsigned>(_mm_movemask_epi8(lookUnits<where>(at)));
}
#endif

// The first unit from `i` on that needs a look, or `size`. Values are mostly
// long runs of plain units (an access token, a URL, base64): sixteen, then
// eight at a time where there is SSE2, the short rest through the last whole
// block.
template <uint8_t where>
[[gnu::always_inline]] inline std::size_t nextLook(const char16_t* data, std::size_t i,
                                                   std::size_t size) {
#if defined(__SSE2__)
    if (size >= kBlock) {
        for (; size - i >= 2 * kBlock; i += 2 * kBlock) {
            const __m128i look =
                _mm_or_si128(lookUnits<where>(data + i), lookUnits<where>(data + i + kBlock));
            if (_mm_movemask_epi8(look) != 0) break;
        }
        for (; size - i >= kBlock; i += kBlock)
            if (const unsigned mask = lookMask<where>(data + i); mask != 0)
                return i + static_cast<std::size_t>(__builtin_ctz(mask)) / 2;
        if (i == size) return size;
        const std::size_t last = size - kBlock;
        const unsigned mask = lookMask<where>(data + last) >> (2 * (i - last));
        return mask != 0 ? i + static_cast<std::size_t>(__builtin_ctz(mask)) / 2 : size;
    }
#endif
    while (i < size && !needsLook<where>(data[i])) ++i;
    return i;
}

// Where an escape goes that is known to fit: the units after `at`.
struct UnitsAt {
    void append(const char16_t* units, std::size_t n) {
        std::memcpy(at, units, n * sizeof(char16_t));
        at += n;
    }
    void append(std::u16string_view units) { append(units.data(), units.size()); }
    void push_back(char16_t c) { *at++ = c; }

    char16_t* at;
};

// Writes `value` with the escapes of `where`: runs of units that need nothing
// go out in one append. Units that XML cannot hold become U+FFFD, as the
// document wrapper makes them.
template <uint8_t where, class Out>
void appendEscaped(std::u16string_view value, Out& out) {
    const char16_t* const data = value.data();
    const std::size_t size = value.size();
    std::size_t run = 0;
    for (std::size_t i = nextLook<where>(data, 0, size); i < size;
         i = nextLook<where>(data, i, size)) {
        const char16_t c = data[i];
        if (c < 0x80) {
            if ((kAsciiClass[c] & (where | kNotXml)) == 0) {
                ++i;
                continue;
            }
            out.append(data + run, i - run);
            if (kAsciiClass[c] & kNotXml)
                out.push_back(kReplacement);
            else
                out.append(escapeOf(c));
            run = ++i;
        } else if (isHighSurrogate(c) && i + 1 < size && isLowSurrogate(data[i + 1])) {
            i += 2;
        } else if (c < 0xE000 || c >= 0xFFFE) {  // unpaired, or not a character
            out.append(data + run, i - run);
            out.push_back(kReplacement);
            run = ++i;
        } else {
            ++i;
        }
    }
    out.append(data + run, size - run);
}

}  // namespace

SerializedElement serializeElement(std::u16string_view xml) {
    XMLParser document;
    if (!document.initWithXMLString(xml)) return std::nullopt;
    // The serialisation of the document is that of its one element: the
    // wrapper keeps neither a declaration nor anything beside the root.
    std::u16string text;
    if (!document.getXMLString(text)) return std::nullopt;
    return text;
}

void PayloadWriter::appendEscapedText(std::u16string_view value, std::u16string& out) {
    appendEscaped<kInText>(value, out);
}

char16_t* PayloadWriter::writeEscapedText(std::u16string_view value, char16_t* out) {
    UnitsAt written{out};
    appendEscaped<kInText>(value, written);
    return written.at;
}

void PayloadWriter::appendEscapedAttribute(std::u16string_view value, std::u16string& out) {
    appendEscaped<kInAttribute>(value, out);
}

PayloadWriter::PayloadWriter(std::u16string_view root) {
    // Most payloads fit: one allocation rather than one per doubling.
    out_.reserve(256);
    open(root);
}

void PayloadWriter::endStartTag() {
    if (startOpen_) out_.push_back(u'>');
    startOpen_ = false;
}

PayloadWriter& PayloadWriter::add(std::u16string_view name, std::u16string_view value) {
    endStartTag();
    out_.push_back(u'<');
    out_.append(name);
    if (value.empty()) {
        out_.append(u"/>");
        return *this;
    }
    out_.push_back(u'>');
    appendEscapedText(value, out_);
    out_.append(u"</");
    out_.append(name);
    out_.push_back(u'>');
    return *this;
}

PayloadWriter& PayloadWriter::open(std::u16string_view name) {
    endStartTag();
    out_.push_back(u'<');
    out_.append(name);
    if (depth_ < openInPlace_.size())
        openInPlace_[depth_] = name;
    else
        openDeeper_.push_back(name);
    ++depth_;
    startOpen_ = true;
    return *this;
}

PayloadWriter& PayloadWriter::attribute(std::u16string_view name, std::u16string_view value) {
    if (!startOpen_) return *this;
    out_.push_back(u' ');
    out_.append(name);
    out_.append(u"=\"");
    appendEscapedAttribute(value, out_);
    out_.push_back(u'"');
    return *this;
}

PayloadWriter& PayloadWriter::text(std::u16string_view value) {
    if (value.empty()) return *this;
    endStartTag();
    appendEscapedText(value, out_);
    return *this;
}

PayloadWriter& PayloadWriter::textFromUtf8(std::string_view value) {
    if (value.empty()) return *this;
    endStartTag();
    appendEscapedTextFromUtf8(value, out_);
    return *this;
}

PayloadWriter& PayloadWriter::close() {
    if (depth_ == 0) return *this;
    --depth_;
    const std::u16string_view name =
        depth_ < openInPlace_.size() ? openInPlace_[depth_] : openDeeper_.back();
    if (depth_ >= openInPlace_.size()) openDeeper_.pop_back();
    if (startOpen_) {
        out_.append(u"/>");
        startOpen_ = false;
    } else {
        out_.append(u"</");
        out_.append(name);
        out_.push_back(u'>');
    }
    return *this;
}

PayloadWriter& PayloadWriter::append(const SerializedElement& element) {
    if (!element) {
        // What appending the root of a text that does not parse logs.
        log::utility(log::kWarning, log::component::kXml,
                     u"getRootNode ... XMLParser not Initialized ...");
        log::utility(log::kWarning, log::component::kXml,
                     u"addChildToNode ... newNode or node is null!");
        return *this;
    }
    endStartTag();
    out_.append(*element);
    return *this;
}

std::u16string PayloadWriter::text() {
    while (depth_ > 0) close();
    return std::move(out_);
}

namespace {

// Sixteen bytes at a time: a block of ASCII that needs no escape in text is
// widened into place as it is. Read as signed bytes, a byte beyond ASCII is
// negative, so one comparison finds it and the controls; a block with a tab
// or a line end goes byte by byte, as it is rare. '<' and '>' are the two
// bytes that are 0x3E with bit 1 set.
constexpr std::size_t kByteBlock = 16;

#if defined(__SSE2__)
bool widenIfPlain(const unsigned char* s, char16_t* d) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i attention = _mm_or_si128(
        _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(v, _mm_set1_epi8('&'))),
        _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(2)), _mm_set1_epi8('>')));
    if (_mm_movemask_epi8(attention) != 0) return false;
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 8), _mm_unpackhi_epi8(v, zero));
    return true;
}
#else
bool widenIfPlain(const unsigned char* s, char16_t* d) {
    for (std::size_t k = 0; k < kByteBlock; ++k) {
        const auto c = static_cast<signed char>(s[k]);
        if (c < 0x20 || c == '&' || (c | 2) == '>') return false;
    }
    for (std::size_t k = 0; k < kByteBlock; ++k) d[k] = s[k];
    return true;
}
#endif

bool isPlainTextByte(unsigned char c) {
    return c < 0x80 && (kAsciiClass[c] & (kInText | kNotXml)) == 0;
}

}  // namespace

void PayloadWriter::appendEscapedTextFromUtf8(std::string_view value, std::u16string& out) {
    const auto* s = reinterpret_cast<const unsigned char*>(value.data());
    const std::size_t n = value.size();
    // Written in place behind `at`, with room for the rest as plain ASCII;
    // an escape that needs more grows the room by half at least.
    std::size_t at = out.size();
    out.resize(at + n);
    std::size_t i = 0;
    while (i < n) {
        char16_t* d = out.data() + at;
        while (n - i >= kByteBlock && widenIfPlain(s + i, d)) {
            i += kByteBlock;
            d += kByteBlock;
        }
        for (; i < n && isPlainTextByte(s[i]); ++i) *d++ = s[i];
        at = static_cast<std::size_t>(d - out.data());
        if (i == n) break;
        const unsigned char c = s[i];
        if (c >= 0x80) {
            // Beyond ASCII the UTF-16 is made first: it is rare in the values
            // written this way, and pairs need the whole unit.
            out.resize(at);
            std::u16string rest;
            utf::appendUtf16(value.substr(i), rest);
            appendEscapedText(rest, out);
            return;
        }
        ++i;
        const std::u16string_view escape =
            (kAsciiClass[c] & kNotXml) ? std::u16string_view(&kReplacement, 1) : escapeOf(c);
        const std::size_t needed = escape.size() + (n - i);
        if (out.size() - at < needed)
            out.resize(std::max(at + needed, out.size() + out.size() / 2));
        std::memcpy(out.data() + at, escape.data(), escape.size() * sizeof(char16_t));
        at += escape.size();
    }
    out.resize(at);
}

}  // namespace vantle
