#include "utils/xml_gate.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "utils/utf.h"

namespace vantle::xml {
namespace {

// Comments, processing instructions, the declaration and the DOCTYPE are
// dropped; blank text is not kept. Fragment mode keeps text beside the root,
// so that isOneDocument can refuse it.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_fragment;

// A parsed document and the text it was parsed from in place: pugixml's
// nodes point into the text, so both live and die together.
struct ParsedDocument {
    std::string text;
    pugi::xml_document document;
};

constexpr std::size_t npos = std::string_view::npos;

// A loop rather than compare(): the prefixes are short literals, and this
// runs at every tag.
inline bool startsWith(std::string_view s, std::size_t at, std::string_view prefix) {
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
    for (unsigned char c : {'"', '\''}) ends[c] |= kEndsValue | kEndsWord;
    for (unsigned char c : {' ', '\t', '\n', '\r', '=', '/', '>'}) ends[c] |= kEndsWord;
    return ends;
}();

bool endsRun(char c, uint8_t where) {
    return kRunEnds[static_cast<unsigned char>(c)] & where;
}

int digitValue(char c, bool hex) {
    if (c >= '0' && c <= '9') return c - '0';
    if (!hex) return -1;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Length of the reference at s[at] ('&'); 0 when it is neither one of the
// five predefined entities nor a character reference to a character that XML
// allows.
std::size_t referenceLength(std::string_view s, std::size_t at) {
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

// Position of the first '<' or '&' at or after `i`, or the end. Most texts
// are short, where a loop beats a call of memchr; long ones are searched with
// memchr in growing windows, so that the search for one byte never runs far
// past the other (a long text with many references stays linear).
std::size_t findMarkupOrReference(std::string_view s, std::size_t i) {
    for (const std::size_t shortEnd = std::min(s.size(), i + 64); i < shortEnd; ++i)
        if (endsRun(s[i], kEndsText)) return i;
    for (std::size_t window = 256; i < s.size(); window *= 2) {
        const std::size_t end = s.size() - i < window ? s.size() : i + window;
        const std::size_t stop = findIn(s, i, findIn(s, i, end, '<'), '&');
        if (stop != end) return stop;
        i = end;
    }
    return s.size();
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
// not end, names an attribute twice, or has a '<' or a bad reference in a
// value. The attribute names are the words just before an '=' outside the
// values.
std::size_t scanStartTag(std::string_view s, std::size_t i, std::vector<std::string_view>& names) {
    names.clear();
    std::string_view last;
    while (i < s.size()) {
        const std::size_t word = i;
        while (i < s.size() && !endsRun(s[i], kEndsWord)) ++i;
        if (i > word) last = std::string_view(s.data() + word, i - word);
        if (i == s.size()) break;
        const char c = s[i];
        if (c == '=') {
            if (!last.empty()) names.push_back(last);
            last = {};
        } else if (c == '>') {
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
            if (i == s.size()) break;
            last = {};
        }
        ++i;
    }
    return npos;
}

// Position after the DOCTYPE whose body starts at `i`: quoted literals, and
// comments and processing instructions of the internal subset, may hold '>'
// and ']'.
std::size_t skipDoctype(std::string_view s, std::size_t i) {
    bool subset = false;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '"' || c == '\'') {
            i = s.find(c, i + 1);
            if (i == npos) return i;
        } else if (subset && startsWith(s, i, "<!--")) {
            i = skipPast(s, i + 4, "-->");
            if (i == npos) return i;
            continue;
        } else if (subset && startsWith(s, i, "<?")) {
            i = skipPast(s, i + 2, "?>");
            if (i == npos) return i;
            continue;
        } else if (c == '[' || c == ']') {
            subset = c == '[';
        } else if (c == '>' && !subset) {
            return i + 1;
        }
        ++i;
    }
    return npos;
}

}  // namespace

bool isXmlChar(uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

bool isXmlText(std::u16string_view text) {
    return std::all_of(text.begin(), text.end(), isXmlUnit);
}

// The lexical checks of XML that pugixml does not make, in one pass over the
// text before it is parsed:
// - every '&' of the text and of the attribute values begins a declared
//   reference: one of the five predefined entities, or a character reference
//   to a character that XML allows. pugixml keeps a stray '&' or an unknown
//   entity as text. Entities that a DTD declares are not expanded, so a
//   document that uses one is refused;
// - no start tag names an attribute twice (pugixml keeps both), and no
//   attribute value holds a '<' (pugixml takes it as text).
// Comments, CDATA sections, processing instructions and the DOCTYPE are
// skipped: an '&' there is content, or belongs to the DTD. Tags are read with
// their quoting, so that a '>' or "<!--" in a value is not taken for markup.
// Markup that does not end is refused here, as the parser would refuse it.
// Text is skipped with memchr; the pass costs a fraction of the parse.
bool passesLexicalChecks(std::string_view s) {
    std::vector<std::string_view> names;
    std::size_t depth = 0;
    std::size_t i = 0;
    for (;;) {
        i = findMarkupOrReference(s, i);
        if (i == s.size()) return true;
        if (s[i] == '&') {
            const std::size_t length = referenceLength(s, i);
            if (length == 0) return false;
            i += length;
            continue;
        }
        if (++i == s.size()) return false;
        switch (s[i]) {
            case '!':
                if (startsWith(s, i, "!--"))
                    i = skipPast(s, i + 3, "-->");
                else if (startsWith(s, i, "![CDATA["))
                    i = skipPast(s, i + 8, "]]>");
                else if (startsWith(s, i, "!DOCTYPE"))
                    i = skipDoctype(s, i + 8);
                else
                    return false;
                break;
            case '?':
                i = skipPast(s, i + 1, "?>");
                break;
            case '/':  // an end tag holds its name only
                while (++i < s.size() && s[i] != '>') {
                }
                i = i == s.size() ? npos : i + 1;
                if (depth > 0) --depth;
                break;
            default:
                i = scanStartTag(s, i, names);
                if (i != npos && s[i - 2] != '/' && ++depth > kMaxDepth) return false;
                break;
        }
        if (i == npos) return false;
    }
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
    // XML has no way to hold some characters, raw or as references.
    auto parsed = std::make_shared<ParsedDocument>();
    if (!utf::appendXmlUtf8(xml, parsed->text)) return nullptr;
    if (!passesLexicalChecks(parsed->text)) return nullptr;
    const pugi::xml_parse_result result = parsed->document.load_buffer_inplace(
        parsed->text.data(), parsed->text.size(), kParseOptions, pugi::encoding_utf8);
    if (result.status == pugi::status_out_of_memory) throw std::bad_alloc();
    if (!result || !isOneDocument(parsed->document)) return nullptr;
    return std::shared_ptr<pugi::xml_document>(parsed, &parsed->document);
}

}  // namespace vantle::xml
