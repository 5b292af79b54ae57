#include "utils/xml_gate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "base/utf.h"
#include "utils/xml_judge.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantle::xml {
namespace {

// Comments, processing instructions and the declaration are dropped (a
// DOCTYPE never reaches pugixml); blank text is not kept. Fragment mode keeps text beside the root,
// so that isOneDocument can refuse it.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_fragment;

// A parsed document and the text it was parsed from in place: pugixml's
// nodes point into the text, so both live and die together. Most payloads
// are short, and their text lives in the document's own block, which saves
// an allocation per parse.
struct ParsedDocument {
    static constexpr std::size_t kInPlace = 512;

    ParsedDocument() {}  // the buffers are written before they are read

    char inPlace[kInPlace];
    // A mid-sized payload's UTF-8, at three bytes a unit.
    std::unique_ptr<char[]> wide;
    std::string onHeap;
    pugi::xml_document document;
};

constexpr std::size_t npos = std::string_view::npos;

// A loop rather than compare(): the prefixes are short literals, and this
// runs at every tag.
template <class Text>
inline bool startsWith(Text s, std::size_t at, std::string_view prefix) {
    if (s.size() - at < prefix.size()) return false;
    for (std::size_t k = 0; k < prefix.size(); ++k)
        if (s[at + k] != prefix[k]) return false;
    return true;
}

// Position of the first `c` in s[from, to), or `to` without one.
std::size_t findIn(std::string_view s, std::size_t from, std::size_t to, char c) {
    const void* at = std::memchr(s.data() + from, c, to - from);
    return at ? static_cast<std::size_t>(static_cast<const char*>(at) - s.data()) : to;
}

// Position just after the first `end` at or after `from`, npos without one.
std::size_t skipPast(std::string_view s, std::size_t from, std::string_view end) {
    const std::size_t at = s.find(end, from);
    return at == npos ? at : at + end.size();
}

// Bytes that end a run in the lexical pass, by where the run is.
enum : uint8_t { kEndsText = 1, kEndsValue = 2, kEndsWord = 4 };
constexpr std::array<uint8_t, 256> kRunEnds = [] {
    std::array<uint8_t, 256> ends{};
    for (unsigned char c : {'<', '&'}) ends[c] |= kEndsText | kEndsValue;
    ends['>'] |= kEndsText;  // for "]]>"
    for (unsigned char c : {'"', '\''}) ends[c] |= kEndsValue | kEndsWord;
    for (unsigned char c : {' ', '\t', '\n', '\r', '=', '/', '>'}) ends[c] |= kEndsWord;
    return ends;
}();

bool endsRun(char c, uint8_t where) {
    return kRunEnds[static_cast<unsigned char>(c)] & where;
}

int digitValue(char32_t c, bool hex) {
    if (c >= '0' && c <= '9') return c - '0';
    if (!hex) return -1;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Length of the reference at s[at] ('&'); 0 when it is neither one of the
// five predefined entities nor a character reference to a character that XML
// allows.
template <class Text>
std::size_t referenceLength(Text s, std::size_t at) {
    if (s.size() - at < 4) return 0;
    switch (s[at + 1]) {
        case 'l':
            return startsWith(s, at, "&lt;") ? 4 : 0;
        case 'g':
            return startsWith(s, at, "&gt;") ? 4 : 0;
        case 'a':
            return startsWith(s, at, "&amp;") ? 5 : startsWith(s, at, "&apos;") ? 6 : 0;
        case 'q':
            return startsWith(s, at, "&quot;") ? 6 : 0;
        case '#':
            break;
        default:
            return 0;
    }
    std::size_t i = at + 2;
    const bool hex = s[i] == 'x';
    if (hex) ++i;
    const std::size_t digits = i;
    uint32_t value = 0;
    for (; i < s.size() && s[i] != ';'; ++i) {
        const int digit = digitValue(s[i], hex);
        if (digit < 0) return 0;
        value = value * (hex ? 16u : 10u) + static_cast<uint32_t>(digit);
        if (value > 0x10FFFF) return 0;
    }
    if (i == s.size() || i == digits || !isXmlChar(value)) return 0;
    return i + 1 - at;
}

// Position of the first '<', '&' or '>' at or after `i`, or the end. Most
// texts are short, where a loop beats a call of memchr; long ones are
// searched with memchr in growing windows, so that the search for one byte
// never runs far past the others (a long text with many references stays
// linear).
std::size_t findTextStop(std::string_view s, std::size_t i) {
    for (const std::size_t shortEnd = std::min(s.size(), i + 64); i < shortEnd; ++i)
        if (endsRun(s[i], kEndsText)) return i;
    for (std::size_t window = 256; i < s.size(); window *= 2) {
        const std::size_t end = s.size() - i < window ? s.size() : i + window;
        const std::size_t stop = findIn(s, i, findIn(s, i, findIn(s, i, end, '<'), '&'), '>');
        if (stop != end) return stop;
        i = end;
    }
    return s.size();
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Bytes beyond ASCII count as name characters here, as pugixml counts them;
// a name that has one is left to expat, which knows which characters XML
// allows in names.
bool isNameStart(char c) {
    return isAsciiLetter(c) || c == '_' || c == ':' || (c & 0x80);
}
bool isNameChar(char c) {
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Position after the name at `i`; `i` when none begins there. `foreign` is
// set when the name has a byte beyond ASCII.
std::size_t skipName(std::string_view s, std::size_t i, bool& foreign) {
    if (i == s.size() || !isNameStart(s[i])) return i;
    unsigned char high = 0;
    for (; i < s.size() && isNameChar(s[i]); ++i) high |= static_cast<unsigned char>(s[i]);
    if (high & 0x80) foreign = true;
    return i;
}

// One pseudo-attribute of the XML declaration at d[i] (S name S? '=' S?
// quoted value), read as expat reads it: the value holds only letters,
// digits, '.', '_' and '-'.
enum class Pseudo : uint8_t { kEnd, kOne, kBad };
Pseudo nextPseudoAttribute(std::string_view d, std::size_t& i, std::string_view& name,
                           std::string_view& value) {
    if (i == d.size()) return Pseudo::kEnd;
    if (!isSpace(d[i])) return Pseudo::kBad;
    while (i < d.size() && isSpace(d[i])) ++i;
    if (i == d.size()) return Pseudo::kEnd;
    const std::size_t nameAt = i;
    while (i < d.size() && d[i] != '=' && !isSpace(d[i])) ++i;
    name = d.substr(nameAt, i - nameAt);
    while (i < d.size() && isSpace(d[i])) ++i;
    if (name.empty() || i == d.size() || d[i] != '=') return Pseudo::kBad;
    ++i;
    while (i < d.size() && isSpace(d[i])) ++i;
    if (i == d.size() || (d[i] != '"' && d[i] != '\'')) return Pseudo::kBad;
    const char quote = d[i++];
    const std::size_t valueAt = i;
    for (; i < d.size() && d[i] != quote; ++i) {
        const char c = d[i];
        if (!isAsciiLetter(c) && !(c >= '0' && c <= '9') && c != '.' && c != '_' && c != '-')
            return Pseudo::kBad;
    }
    if (i == d.size()) return Pseudo::kBad;
    value = d.substr(valueAt, i++ - valueAt);
    return Pseudo::kOne;
}

// Whether `d`, what stands between "<?xml" and "?>", is the body of an XML
// declaration: version, then optionally encoding (a name that begins with a
// letter), then optionally standalone ("yes" or "no"), each after a space,
// in this order and once. The encoding names no bytes here: payloads arrive
// as UTF-16 text.
bool isXmlDeclaration(std::string_view d) {
    std::size_t i = 0;
    std::string_view name, value;
    if (nextPseudoAttribute(d, i, name, value) != Pseudo::kOne || name != "version") return false;
    Pseudo next = nextPseudoAttribute(d, i, name, value);
    if (next == Pseudo::kOne && name == "encoding") {
        if (value.empty() || !isAsciiLetter(value.front())) return false;
        next = nextPseudoAttribute(d, i, name, value);
    }
    if (next == Pseudo::kOne && name == "standalone") {
        if (value != "yes" && value != "no") return false;
        while (i < d.size() && isSpace(d[i])) ++i;
        next = i == d.size() ? Pseudo::kEnd : Pseudo::kBad;
    }
    return next == Pseudo::kEnd;
}

// Position after the processing instruction whose target begins at `i`;
// npos when it is not one. The target "xml" (in any case) is a declaration
// out of its place, or a reserved name.
std::size_t skipProcessingInstruction(std::string_view s, std::size_t i, bool& foreign) {
    const std::size_t end = skipName(s, i, foreign);
    if (end == i) return npos;
    if (end - i == 3 && (s[i] | 0x20) == 'x' && (s[i + 1] | 0x20) == 'm' &&
        (s[i + 2] | 0x20) == 'l')
        return npos;
    if (startsWith(s, end, "?>")) return end + 2;
    if (end == s.size() || !isSpace(s[end])) return npos;
    return skipPast(s, end, "?>");
}

// Position after the comment whose body begins at `i`; npos when it does not
// end, or holds "--" (which also refuses one that ends in "--->").
std::size_t skipComment(std::string_view s, std::size_t i) {
    const std::size_t dashes = s.find("--", i);
    if (dashes == npos || dashes + 2 == s.size() || s[dashes + 2] != '>') return npos;
    return dashes + 3;
}

bool namesAreUnique(std::vector<std::string_view>& names) {
    if (names.size() <= 8) {
        for (std::size_t a = 0; a < names.size(); ++a)
            for (std::size_t b = a + 1; b < names.size(); ++b)
                if (names[a] == names[b]) return false;
        return true;
    }
    std::sort(names.begin(), names.end());
    return std::adjacent_find(names.begin(), names.end()) == names.end();
}

// Position after the start tag whose name begins at `i`; npos when it does
// not end, names an attribute twice, has a '<' or a bad reference in a
// value, or no space after a value. The attribute names are the words just
// before an '=' outside the values; `foreign` is set when a name has a byte
// beyond ASCII.
std::size_t scanStartTag(std::string_view s, std::size_t i, std::vector<std::string_view>& names,
                         bool& foreign) {
    names.clear();
    std::string_view last;
    unsigned char high = 0;
    while (i < s.size()) {
        const std::size_t word = i;
        for (; i < s.size() && !endsRun(s[i], kEndsWord); ++i)
            high |= static_cast<unsigned char>(s[i]);
        if (i > word) last = std::string_view(s.data() + word, i - word);
        if (i == s.size()) break;
        const char c = s[i];
        if (c == '=') {
            if (!last.empty()) names.push_back(last);
            last = {};
        } else if (c == '>') {
            if (high & 0x80) foreign = true;
            return namesAreUnique(names) ? i + 1 : npos;
        } else if (c == '"' || c == '\'') {
            for (++i; i < s.size(); ++i) {
                while (i < s.size() && !endsRun(s[i], kEndsValue)) ++i;
                if (i == s.size() || s[i] == c) break;
                if (s[i] == '<') return npos;
                if (s[i] != '&') continue;  // the other quote
                const std::size_t length = referenceLength(s, i);
                if (length == 0) return npos;
                i += length - 1;
            }
            if (i + 1 >= s.size()) break;
            const char after = s[i + 1];
            if (!isSpace(after) && after != '/' && after != '>') return npos;
            last = {};
        }
        ++i;
    }
    return npos;
}

// The fused pass: the checks of checkLexically made on the UTF-16 text as it
// is written out as UTF-8, for the shapes that payloads have: elements with
// a few attributes of ASCII names, text and references. Anything else (a
// comment, CDATA, a processing instruction, an XML declaration, a DOCTYPE, a
// byte order mark, a name beyond ASCII, more attributes than fit the small
// table) is handed back, for the two passes to judge from the start. It
// refuses the units that XML cannot hold as it meets them, as
// xmlUtf8Length does.
//
// Units below 0x80 are classed by one table.
enum : uint8_t {
    kStopsText = 1,    // '<', '&', '>'
    kStopsWord = 2,    // what ends a word of a tag (kEndsWord)
    kStopsValue = 4,   // '<', '&', and both quotes
    kNotXml = 8,       // a control character other than tab, line feed, carriage return
    kStopsEndTag = 16  // '>'
};
constexpr std::array<uint8_t, 128> kUnitClass = [] {
    std::array<uint8_t, 128> classes{};
    for (unsigned c = 0; c < 0x20; ++c)
        if (c != '\t' && c != '\n' && c != '\r') classes[c] |= kNotXml;
    for (unsigned char c : {'<', '&', '>'}) classes[c] |= kStopsText;
    for (unsigned char c : {'<', '&', '"', '\''}) classes[c] |= kStopsValue;
    for (unsigned c = 0; c < 128; ++c)
        if ((kRunEnds[c] & kEndsWord) || (classes[c] & kNotXml)) classes[c] |= kStopsWord;
    classes['>'] |= kStopsEndTag;
    for (unsigned c = 0; c < 128; ++c)
        if (classes[c] & kNotXml) classes[c] |= kStopsText | kStopsValue | kStopsEndTag;
    return classes;
}();

class FusedPass {
public:
    // `blocks`: whether the SSE2 build takes a window of units a step where it
    // can (the tests compare it with the pass unit by unit).
    FusedPass(std::u16string_view in, char* out, bool blocks)
        : begin_(in.data()), s_(in.data()), end_(in.data() + in.size()), p_(out), blocks_(blocks) {}

    Fused run() {
        if (s_ < end_ && *s_ == 0xFEFF) return Fused::kUnusual;
        std::size_t depth = 0;
        for (;;) {
            if (depth == 0) {  // only white space beside the root
                while (s_ < end_ && isSpace16(*s_)) *p_++ = static_cast<char>(*s_++);
                if (s_ < end_ && *s_ != '<') return Fused::kMalformed;
            }
#if defined(__SSE2__)
            if (blocks_ && end_ - s_ >= kWindow) {
                const Fused verdict = runWindows(depth);
                if (verdict != kBackToUnits) return verdict;
                if (s_ == end_) return Fused::kPasses;  // most often, after the root
                depth = 0;
                continue;
            }
#endif
            if (!copyUntil<kStopsText>()) return Fused::kMalformed;
            if (s_ == end_) break;
            const char16_t c = *s_;
            if (c == '&') {
                if (!copyReference()) return Fused::kMalformed;
                continue;
            }
            if (c == '>') {  // in text, as tags are read whole
                if (s_ - begin_ >= 2 && s_[-1] == ']' && s_[-2] == ']') return Fused::kMalformed;
                *p_++ = '>';
                ++s_;
                continue;
            }
            if (c != '<') return Fused::kMalformed;  // a unit XML cannot hold
            *p_++ = '<';
            if (++s_ == end_) return Fused::kMalformed;
            const char16_t next = *s_;
            if (next == '!' || next == '?') return Fused::kUnusual;
            if (next == '/') {  // an end tag holds its name only
                if (!copyUntil<kStopsEndTag>() || s_ == end_ || *s_ != '>')
                    return Fused::kMalformed;
                *p_++ = '>';
                ++s_;
                if (depth > 0) --depth;
                continue;
            }
            const Fused tag = copyStartTag();
            if (tag != Fused::kPasses) return tag;
            if (s_[-2] != '/' && ++depth > kMaxDepth) return Fused::kMalformed;
        }
        return Fused::kPasses;
    }

    char* end() const {
        return p_;
    }

private:
#if defined(__SSE2__)
    // Thirty-two units a step: each window of units is packed to bytes and
    // stored as it stands (right for every unit that is ASCII; a unit beyond
    // ASCII is converted apart, and its window loaded again after it), and
    // bit masks mark the units where the pass has something to do: in text
    // and end tags, and in start tags and their values. The pass jumps from
    // one to the next with a bit scan, and what happens at each is what
    // happens unit by unit.
    static constexpr std::ptrdiff_t kWindow = 32;
    static constexpr Fused kBackToUnits = static_cast<Fused>(0xFF);  // at depth 0, after a tag
    // What the pass finds at the end of the text: a control character, which
    // every place refuses but text, which ends there.
    static constexpr char16_t kTheEnd = 0;

    // The stops of a window: bit n for its nth unit.
    struct Stops {
        uint64_t text;    // '<', '&', '>'
        uint64_t markup;  // those, both quotes, '=', ' ' and '/'
    };

    // The first `n` (at most kWindow) bytes at `from`, without a call.
    static void copyShort(char* to, const char* from, std::ptrdiff_t n) {
        const auto copy = [&](std::ptrdiff_t at, auto bytes) {
            std::memcpy(&bytes, from + at, sizeof bytes);
            std::memcpy(to + at, &bytes, sizeof bytes);
        };
        if (n >= 16) {
            copy(0, __m128i{});
            copy(n - 16, __m128i{});
        } else if (n >= 8) {
            copy(0, uint64_t{});
            copy(n - 8, uint64_t{});
        } else if (n >= 4) {
            copy(0, uint32_t{});
            copy(n - 4, uint32_t{});
        } else {
            for (std::ptrdiff_t i = 0; i < n; ++i) to[i] = from[i];
        }
    }

    // Sixteen units as bytes, and their stops.
    static void classifyHalf(const char16_t* at, __m128i& bytes, uint64_t& text, uint64_t& markup) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 8));
        bytes = _mm_packus_epi16(low, high);
        const auto is = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
        // A unit beyond ASCII packs to 0, or to a byte of 0x80 or more: with
        // the control characters, all below 0x20 as signed bytes. With bit 1
        // set, '<' is '>', and ' ' is '"'.
        const __m128i odd = _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20));
        const __m128i two = _mm_or_si128(bytes, _mm_set1_epi8(2));
        const __m128i inText = _mm_or_si128(_mm_or_si128(odd, is(two, '>')), is(bytes, '&'));
        const __m128i inTags = _mm_or_si128(_mm_or_si128(is(two, '"'), is(bytes, '\'')),
                                            _mm_or_si128(is(bytes, '='), is(bytes, '/')));
        text = static_cast<uint32_t>(_mm_movemask_epi8(inText));
        markup = static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(inText, inTags)));
    }

    // The length of the reference at `at`, as referenceLength gives it;
    // "&lt;" and "&gt;", the most frequent by far, told by one comparison
    // of four units each (x86 is little-endian). Out of line, which keeps
    // the registers of the loops of the pass for their own.
    [[gnu::noinline]] static std::size_t referenceAt(const char16_t* begin, const char16_t* at,
                                                     const char16_t* end) {
        constexpr auto pack = [](std::u16string_view r) {
            return uint64_t{r[0]} | uint64_t{r[1]} << 16 | uint64_t{r[2]} << 32 |
                   uint64_t{r[3]} << 48;
        };
        if (end - at >= 4) {
            uint64_t units;
            std::memcpy(&units, at, sizeof units);
            if (units == pack(u"&lt;") || units == pack(u"&gt;")) return 4;
        }
        return referenceLength(std::u16string_view(begin, static_cast<std::size_t>(end - begin)),
                               static_cast<std::size_t>(at - begin));
    }

    // The start of the first sixteen units from `s` that hold a stop of
    // text, or that are fewer than sixteen; those before are stored at `p`.
    // The way through a long text, without the stops of markup.
    static const char16_t* skipText(const char16_t* s, char* p, const char16_t* end) {
        for (; end - s >= 16; s += 16, p += 16) {
            const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
            const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8));
            const __m128i bytes = _mm_packus_epi16(low, high);
            const __m128i two = _mm_or_si128(bytes, _mm_set1_epi8(2));
            const __m128i stop =
                _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)),
                                          _mm_cmpeq_epi8(two, _mm_set1_epi8('>'))),
                             _mm_cmpeq_epi8(bytes, _mm_set1_epi8('&')));
            if (_mm_movemask_epi8(stop) != 0) break;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), bytes);
        }
        return s;
    }

    // The kWindow units at `at`, packed to bytes, are stored at `out` as
    // they stand (right for every unit that is ASCII), all but the first
    // `skip`; no further than the text's own UTF-8 reaches, as every unit
    // takes a byte at least.
    [[gnu::noinline]] static Stops classify(const char16_t* at, char* out, std::ptrdiff_t skip) {
        __m128i low, high;
        uint64_t text, markup, highText, highMarkup;
        classifyHalf(at, low, text, markup);
        classifyHalf(at + 16, high, highText, highMarkup);
        if (skip == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), low);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), high);
        } else {
            alignas(16) char last[kWindow];
            _mm_store_si128(reinterpret_cast<__m128i*>(last), low);
            _mm_store_si128(reinterpret_cast<__m128i*>(last + 16), high);
            copyShort(out, last + skip, kWindow - skip);
        }
        return {text | highText << 16, markup | highMarkup << 16};
    }

    // The pass from s_ (in text, or at a '<' at depth 0) window by window,
    // as far as a verdict, or back to depth 0 after a tag (kBackToUnits):
    // the units beside the root are the unit pass's. One loop for each place
    // (text, start tag, value, end tag), that jumps to the next; the checks
    // at each stop are those of the pass unit by unit.
    Fused runWindows(std::size_t depth) {
        char16_t quote = 0;
        // The start tag's, as copyStartTag keeps them.
        const char16_t* nameAt[kMostAttributes];  // written before they are read
        std::size_t nameLength[kMostAttributes];
        std::size_t count = 0;
        const char16_t* from = nullptr;  // where the tag's words begin, or begin again
        const char16_t* word = nullptr;  // the current word
        const char16_t* at = nullptr;
        char16_t c = 0;

        const char16_t* const begin = begin_;
        const char16_t* const end = end_;
        // The window: its first unit, where that unit's UTF-8 goes while the
        // units before are ASCII, its stops, and the next unit to look at.
        const char16_t* window = nullptr;
        char* out = nullptr;
        Stops stops{};
        std::ptrdiff_t k = 0;
        // The window from `s` (whose UTF-8 goes at `p`); with fewer than
        // kWindow units left, the last kWindow units, where those before `s`
        // count for nothing.
        const auto load = [&](const char16_t* s, char* p) {
            window = end - s >= kWindow ? s : end - kWindow;
            k = s - window;
            out = p - k;
            stops = classify(window, p, k);
        };
        const auto sync = [&] {
            s_ = window + k;
            p_ = out + k;
        };
        const auto reload = [&] { load(s_, p_); };
        // The next stop of a place, windows further when need be; kTheEnd
        // at the end.
        const auto next = [&](const uint64_t& of) {
            for (;;) {
                const uint64_t ahead = of >> k;
                if (ahead != 0) {
                    k += std::countr_zero(ahead);
                    return window + k;
                }
                if (window + kWindow == end) {
                    k = kWindow;
                    return &kTheEnd;
                }
                load(window + kWindow, out + kWindow);
            }
        };
        // In text; a window without a stop there is most often followed by
        // more of the same, which is skipped without the stops of markup.
        const auto nextInText = [&] {
            for (;;) {
                const uint64_t ahead = stops.text >> k;
                if (ahead != 0) {
                    k += std::countr_zero(ahead);
                    return window + k;
                }
                if (window + kWindow == end) {
                    k = kWindow;
                    return &kTheEnd;
                }
                const char16_t* s = window + kWindow;
                char* p = out + kWindow;
                if (stops.text == 0) {
                    const char16_t* const plain = skipText(s, p, end);
                    p += plain - s;
                    s = plain;
                }
                load(s, p);
            }
        };
        // A reference is ASCII: stored with its window, unless it runs past it.
        const auto reference = [&] {
            const std::size_t length = referenceAt(begin, at, end);
            if (length == 0) return false;
            if (k + static_cast<std::ptrdiff_t>(length) <= kWindow) {
                k += static_cast<std::ptrdiff_t>(length);
                return true;
            }
            sync();
            copyReference();
            reload();
            return true;
        };
        // Units beyond ASCII, converted with the run they stand in.
        const auto convert = [&](auto copy) {
            sync();
            if (!(this->*copy)()) return false;
            reload();
            return true;
        };

        load(s_, p_);
    text:
        for (;;) {
            at = nextInText();
            c = *at;
            if (c == '<') {
                if (at + 1 == end) return Fused::kMalformed;
                const char16_t after = at[1];
                ++k;
                if (after == '/') goto endTag;
                if (after == '!' || after == '?') [[unlikely]]
                    return Fused::kUnusual;
                // A name alone, the start tag's loop in short: nothing of
                // markup before its '>' in the window.
                if (const uint64_t inTag = stops.markup >> k; inTag != 0) {
                    const std::ptrdiff_t close = k + std::countr_zero(inTag);
                    if (window[close] == '>') {
                        k = close + 1;
                        if (++depth > kMaxDepth) return Fused::kMalformed;
                        continue;
                    }
                }
                count = 0;
                from = word = at + 1;
                goto tag;
            }
            if (c == '&') [[unlikely]] {
                if (!reference()) return Fused::kMalformed;
                continue;
            }
            if (c >= 0x80) [[unlikely]] {
                if (!convert(&FusedPass::copyUntil<kStopsText>)) return Fused::kMalformed;
                continue;
            }
            if (c == '>') {  // in text, as tags are read whole
                if (at - begin >= 2 && at[-1] == ']' && at[-2] == ']') return Fused::kMalformed;
            } else if (!isSpace16(c)) {
                if (at != &kTheEnd) return Fused::kMalformed;
                sync();
                return Fused::kPasses;
            }
            ++k;
        }

    tag:
        for (;;) {
            at = next(stops.markup);
            c = *at;
            ++k;
            if (c == '>') {
                if (at[-1] != '/' && ++depth > kMaxDepth) return Fused::kMalformed;
                if (depth == 0) {
                    sync();
                    return kBackToUnits;
                }
                goto text;
            }
            if (c >= 0x80) [[unlikely]]
                return Fused::kUnusual;  // a name beyond ASCII
            if (c == '<' || c == '&') [[unlikely]]
                continue;  // in a word
            if (c < 0x20 && !isSpace16(c)) [[unlikely]]
                return Fused::kMalformed;
            if (c == '=') {
                // The name is the last word before the '=', white space
                // aside, since the tag's words began or began again.
                const char16_t* name = word;
                const char16_t* nameEnd = at;
                if (at == word) [[unlikely]] {
                    while (nameEnd > from && isWordSpace(nameEnd[-1])) --nameEnd;
                    name = nameEnd;
                    while (name > from && !isWordSpace(name[-1])) --name;
                }
                if (nameEnd > name) {
                    const auto length = static_cast<std::size_t>(nameEnd - name);
                    if (count == kMostAttributes) [[unlikely]]
                        return Fused::kUnusual;
                    for (std::size_t n = 0; n < count; ++n)
                        if (nameLength[n] == length &&
                            std::memcmp(nameAt[n], name, length * sizeof(char16_t)) == 0)
                            return Fused::kMalformed;
                    nameAt[count] = name;
                    nameLength[count++] = length;
                }
                from = word = at + 1;
                // Most often the value's quote, taken here if it is in the window.
                if (k < kWindow && (at[1] == '"' || at[1] == '\'')) {
                    quote = at[1];
                    word = at + 2;
                    ++k;
                    goto value;
                }
            } else if (c == '"' || c == '\'') {
                quote = c;
                goto value;
            } else {
                word = at + 1;  // after white space or a '/'
            }
        }

    value:
        for (;;) {
            at = next(stops.markup);
            c = *at;
            if (c == quote) {
                if (end - at <= 1) return Fused::kMalformed;
                const char16_t after = at[1];
                from = at + 1;
                // The unit after, taken here as the tag's loop would take it
                // when it is in the window.
                if (after == ' ' && k + 1 < kWindow) {
                    k += 2;
                    word = at + 2;
                    goto tag;
                }
                if (after == '>' && k + 1 < kWindow) {
                    k += 2;
                    if (++depth > kMaxDepth) return Fused::kMalformed;
                    goto text;
                }
                if (after == '/' && k + 2 < kWindow && at[2] == '>') {  // an empty element
                    k += 3;
                    if (depth == 0) {
                        sync();
                        return kBackToUnits;
                    }
                    goto text;
                }
                if (after != '/' && after != '>' && !isSpace16(after)) return Fused::kMalformed;
                ++k;
                word = at + 1;
                goto tag;
            }
            if (c == '&') [[unlikely]] {
                if (!reference()) return Fused::kMalformed;
                continue;
            }
            if (c >= 0x80) [[unlikely]] {
                if (!convert(&FusedPass::copyUntil<kStopsValue>)) return Fused::kMalformed;
                continue;
            }
            // The other quote is content, and so is the rest of markup.
            if (c == '<' || (c < 0x20 && !isSpace16(c))) return Fused::kMalformed;
            ++k;
        }

    endTag:
        for (;;) {
            at = next(stops.text);
            c = *at;
            if (c == '>') {
                ++k;
                if (depth > 0) --depth;
                if (depth == 0) {
                    sync();
                    return kBackToUnits;
                }
                goto text;
            }
            if (c >= 0x80) [[unlikely]] {
                if (!convert(&FusedPass::copyUntil<kStopsEndTag>)) return Fused::kMalformed;
                continue;
            }
            // '<' and '&' stand in an end tag as any other unit.
            if (c != '<' && c != '&' && !isSpace16(c)) return Fused::kMalformed;
            ++k;
        }
    }
#endif

    static constexpr std::size_t kMostAttributes = 8;

    static bool isSpace16(char16_t c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r';
    }
    // What stands between the words of a tag that are not names or values.
    static bool isWordSpace(char16_t c) {
        return c == '/' || isSpace16(c);
    }
    static bool stops(char16_t c, uint8_t stop) {
        return c < 0x80 && (kUnitClass[c] & stop);
    }

    // Copies units up to the next one of class `stop` (a unit XML cannot
    // hold stops every run), or the end; false at U+FFFE or U+FFFF. Eight
    // units a step while they are ASCII and none of '<', '&', '>' or a
    // control character; units beyond ASCII are converted with the run they
    // stand in, whose ends lie at ASCII units, so that no pair is cut.
    template <uint8_t stop>
    bool copyUntil() {
        using Units = uint16_t __attribute__((vector_size(16)));
        using Bytes = uint8_t __attribute__((vector_size(8)));
        constexpr std::ptrdiff_t kBlock = sizeof(Units) / sizeof(char16_t);
        // Locals: a store through the char pointer could alias the members.
        const char16_t* s = s_;
        const char16_t* const end = end_;
        if (s < end && stops(*s, stop)) return true;  // most often between two tags
        char* p = p_;
        for (; end - s >= kBlock; s += kBlock, p += kBlock) {
            Units v;
            std::memcpy(&v, s, sizeof v);
            auto odd = (v >= 0x80) | (v < 0x20);
            if constexpr (stop == kStopsText) odd |= (v == 0x3C) | (v == 0x26) | (v == 0x3E);
            if constexpr (stop == kStopsValue)
                odd |= (v == 0x3C) | (v == 0x26) | (v == 0x22) | (v == 0x27);
            if constexpr (stop == kStopsEndTag) odd |= v == 0x3E;
            uint64_t halves[2];
            std::memcpy(halves, &odd, sizeof halves);
            if ((halves[0] | halves[1]) != 0) break;
            const Bytes bytes = __builtin_convertvector(v, Bytes);
            std::memcpy(p, &bytes, sizeof bytes);
        }
        bool fine = true;
        for (;;) {
            for (; s < end && *s < 0x80; ++s) {
                if (kUnitClass[*s] & stop) goto done;
                *p++ = static_cast<char>(*s);
            }
            if (s == end) break;
            const char16_t* run = s;
            while (run < end && !stops(*run, stop)) {
                if (*run >= 0xFFFE) {
                    fine = false;
                    goto done;
                }
                ++run;
            }
            p = utf::writeUtf8({s, static_cast<std::size_t>(run - s)}, p);
            s = run;
            if (s == end || stops(*s, stop)) break;
        }
    done:
        s_ = s;
        p_ = p;
        return fine;
    }

    bool copyReference() {
        const std::size_t length =
            referenceLength(std::u16string_view(begin_, static_cast<std::size_t>(end_ - begin_)),
                            static_cast<std::size_t>(s_ - begin_));
        if (length == 0) return false;
        for (const char16_t* end = s_ + length; s_ < end; ++s_)
            *p_++ = static_cast<char>(*s_);  // a reference is ASCII throughout
        return true;
    }

    // The start tag whose name begins at s_, as scanStartTag reads it.
    Fused copyStartTag() {
        const char16_t* nameAt[kMostAttributes];  // written before they are read
        std::size_t nameLength[kMostAttributes];
        std::size_t count = 0;
        const char16_t* last = nullptr;
        std::size_t lastLength = 0;
        while (s_ < end_) {
            // A word, copied with locals: a store through the char pointer
            // could alias the members.
            const char16_t* const word = s_;
            const char16_t* s = s_;
            const char16_t* const end = end_;
            char* p = p_;
            for (; s < end; ++s) {
                const char16_t c = *s;
                if (c >= 0x80) return Fused::kUnusual;
                if (kUnitClass[c] & kStopsWord) break;
                *p++ = static_cast<char>(c);
            }
            s_ = s;
            p_ = p;
            if (s_ > word) {
                last = word;
                lastLength = static_cast<std::size_t>(s_ - word);
            }
            if (s_ == end_) break;
            const char16_t c = *s_;
            if (kUnitClass[c] & kNotXml) return Fused::kMalformed;
            *p_++ = static_cast<char>(c);
            if (c == '=') {
                if (last) {
                    if (count == kMostAttributes) return Fused::kUnusual;
                    for (std::size_t k = 0; k < count; ++k)
                        if (nameLength[k] == lastLength &&
                            std::memcmp(nameAt[k], last, lastLength * sizeof(char16_t)) == 0)
                            return Fused::kMalformed;
                    nameAt[count] = last;
                    nameLength[count++] = lastLength;
                }
                last = nullptr;
            } else if (c == '>') {
                ++s_;
                return Fused::kPasses;
            } else if (c == '"' || c == '\'') {
                ++s_;
                if (!copyValue(c)) return Fused::kMalformed;
                if (end_ - s_ <= 1) break;
                const char16_t after = s_[1];
                if (!isSpace16(after) && after != '/' && after != '>') return Fused::kMalformed;
                *p_++ = static_cast<char>(c);  // the closing quote
                last = nullptr;
            }
            ++s_;
        }
        return Fused::kMalformed;
    }

    // An attribute value up to its closing quote, which is left at s_.
    bool copyValue(char16_t quote) {
        for (;;) {
            for (;;) {
                if (!copyUntil<kStopsValue>()) return false;
                if (s_ == end_ || *s_ == quote || *s_ != (quote == '"' ? '\'' : '"')) break;
                *p_++ = static_cast<char>(*s_++);  // the other quote
            }
            if (s_ == end_ || *s_ != '&') return s_ < end_ && *s_ == quote;
            if (!copyReference()) return false;
        }
    }

    const char16_t* begin_;
    const char16_t* s_;
    const char16_t* end_;
    char* p_;
    bool blocks_;
};

}  // namespace

bool isXmlChar(uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

bool isXmlText(std::u16string_view text) {
    return std::all_of(text.begin(), text.end(), isXmlUnit);
}

bool isXmlName(std::string_view name) {
    bool foreign = false;
    if (name.empty() || skipName(name, 0, foreign) != name.size()) return false;
    return !foreign || isNameToExpat(name);
}

// The lexical checks of XML that pugixml does not make, in one pass over the
// text before it is parsed:
// - every '&' of the text and of the attribute values begins a declared
//   reference: one of the five predefined entities, or a character reference
//   to a character that XML allows. pugixml keeps a stray '&' or an unknown
//   entity as text. Entities that a DTD declares are not expanded, so a
//   document that uses one is refused;
// - no start tag names an attribute twice (pugixml keeps both), no
//   attribute value holds a '<' (pugixml takes it as text), and a space
//   follows each value;
// - no text holds "]]>";
// - comments hold no "--"; a processing instruction has a target, not "xml"
//   in any case, and a space or its end after it; the XML declaration comes
//   first (after a byte order mark) and follows its grammar;
// - elements nest at most kMaxDepth deep;
// - beside the root there is only markup and white space. pugixml keeps
//   such text in fragment mode (isOneDocument refuses it), but takes the
//   last byte for its terminator, so that a single byte there is not seen.
// CDATA sections are skipped, and the bodies of comments and processing
// instructions: an '&' there is content. Tags are read with their quoting,
// so that a '>' or "<!--" in a value is not taken for markup. Markup that
// does not end is refused here, as the parser would refuse it. pugixml checks
// the rest: the names (exactly, as far as ASCII goes), the shape of tags and
// their nesting. A DOCTYPE, and a name beyond ASCII, are left to expat.
// Text is skipped with memchr; the pass costs a fraction of the parse.
LexicalResult checkLexically(std::string_view s, bool judged) {
    constexpr LexicalResult kMalformed{};
    std::vector<std::string_view> names;
    std::size_t depth = 0;
    bool foreign = false;
    std::size_t i = startsWith(s, 0, "\xEF\xBB\xBF") ? 3 : 0;
    if (startsWith(s, i, "<?xml") && s.size() > i + 5 && (isSpace(s[i + 5]) || s[i + 5] == '?')) {
        const std::size_t end = s.find("?>", i + 5);
        if (end == npos || !isXmlDeclaration(s.substr(i + 5, end - i - 5))) return kMalformed;
        i = end + 2;
    }
    for (;;) {
        if (depth == 0) {  // only white space beside the root
            while (i < s.size() && isSpace(s[i])) ++i;
            if (i < s.size() && s[i] != '<') return kMalformed;
        }
        i = findTextStop(s, i);
        if (i == s.size()) break;
        if (s[i] == '&') {
            const std::size_t length = referenceLength(s, i);
            if (length == 0) return kMalformed;
            i += length;
            continue;
        }
        if (s[i] == '>') {  // in text, as tags are read whole
            if (i >= 2 && s[i - 1] == ']' && s[i - 2] == ']') return kMalformed;
            ++i;
            continue;
        }
        if (++i == s.size()) return kMalformed;
        switch (s[i]) {
            case '!':
                if (startsWith(s, i, "!--")) {
                    i = skipComment(s, i + 3);
                } else if (startsWith(s, i, "![CDATA[")) {
                    i = skipPast(s, i + 8, "]]>");
                } else if (startsWith(s, i, "!DOCTYPE")) {
                    if (judged) return kMalformed;  // blanked out, or a second one
                    return {Lexical::kNeedsJudge, i - 1};
                } else {
                    return kMalformed;
                }
                break;
            case '?':
                i = skipProcessingInstruction(s, i + 1, foreign);
                break;
            case '/':  // an end tag holds its name only
                while (++i < s.size() && s[i] != '>') {
                }
                i = i == s.size() ? npos : i + 1;
                if (depth > 0) --depth;
                break;
            default:
                i = scanStartTag(s, i, names, foreign);
                if (i != npos && s[i - 2] != '/' && ++depth > kMaxDepth) return kMalformed;
                break;
        }
        if (i == npos) return kMalformed;
    }
    return {foreign && !judged ? Lexical::kNeedsJudge : Lexical::kPasses, npos};
}

FusedResult checkAndConvert(std::u16string_view text, char* out) {
    FusedPass pass(text, out, true);
    const Fused verdict = pass.run();
    return {verdict, pass.end()};
}

FusedResult checkAndConvertByUnits(std::u16string_view text, char* out) {
    FusedPass pass(text, out, false);
    const Fused verdict = pass.run();
    return {verdict, pass.end()};
}

// What pugixml accepts beyond XML at the top: any number of elements, and
// text or CDATA beside them (kept in fragment mode; blank text is dropped, so
// any text here is not blank).
bool isOneDocument(const pugi::xml_document& document) {
    bool root = false;
    for (pugi::xml_node child = document.first_child(); child; child = child.next_sibling()) {
        const pugi::xml_node_type type = child.type();
        if (type == pugi::node_pcdata || type == pugi::node_cdata) return false;
        if (type == pugi::node_element && std::exchange(root, true)) return false;
    }
    return root;
}

// The document of `xml`, or null when it is not one well-formed document.
// Throws std::bad_alloc when memory runs out.
std::shared_ptr<pugi::xml_document> parseDocument(std::u16string_view xml) {
    auto parsed = std::make_shared<ParsedDocument>();
    char* text = parsed->inPlace;
    std::size_t length = 0;
    // A short payload fits in place at three bytes a unit, and a mid-sized
    // one gets room for that much: both are measured by the pass that
    // writes them. One that may still fit in place, and a long one, are
    // measured first, which also refuses the units XML cannot hold.
    constexpr std::size_t kUnmeasuredMostUnits = 16 * 1024;
    const std::size_t units = xml.size();
    const bool measured =
        (units > ParsedDocument::kInPlace / 3 && units <= ParsedDocument::kInPlace) ||
        units > kUnmeasuredMostUnits;
    if (!measured && units > ParsedDocument::kInPlace) {
        parsed->wide.reset(new char[units * 3]);
        text = parsed->wide.get();
    } else if (measured) {
        length = utf::xmlUtf8Length(xml);
        if (length == std::string::npos) return nullptr;
        if (length > ParsedDocument::kInPlace) {
            parsed->onHeap.resize(length);
            text = parsed->onHeap.data();
        }
    }
    // One pass checks and converts the usual payload; the rest is converted,
    // then checked from the start.
    LexicalResult lexical{Lexical::kPasses};
    const FusedResult fused = checkAndConvert(xml, text);
    switch (fused.verdict) {
        case Fused::kMalformed:
            return nullptr;
        case Fused::kPasses:
            length = static_cast<std::size_t>(fused.end - text);
            break;
        case Fused::kUnusual:
            if (!measured) {
                length = utf::xmlUtf8Length(xml);
                if (length == std::string::npos) return nullptr;
            }
            utf::writeUtf8(xml, text);
            lexical = checkLexically({text, length});
            break;
    }
    std::vector<ReadAttributes> read;
    if (lexical.verdict == Lexical::kNeedsJudge) {
        // Judged as a string, which the judge edits (it blanks the DOCTYPE).
        if (text != parsed->onHeap.data()) {
            parsed->onHeap.assign(text, length);
            text = parsed->onHeap.data();
        }
        if (!judgeWithExpat(parsed->onHeap, lexical.doctype, read)) return nullptr;
        lexical = checkLexically({text, length}, true);
    }
    if (lexical.verdict != Lexical::kPasses) return nullptr;
    const pugi::xml_parse_result result =
        parsed->document.load_buffer_inplace(text, length, kParseOptions, pugi::encoding_utf8);
    if (result.status == pugi::status_out_of_memory) throw std::bad_alloc();
    if (!result || !isOneDocument(parsed->document)) return nullptr;
    if (!read.empty() && !sameAttributes(parsed->document, read)) return nullptr;
    return std::shared_ptr<pugi::xml_document>(parsed, &parsed->document);
}

}  // namespace vantle::xml
