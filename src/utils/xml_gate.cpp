#include "utils/xml_gate.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "base/utf.h"
#include "utils/xml_judge.h"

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
    static constexpr std::size_t kInPlace = 256;

    ParsedDocument() {}  // the buffers are written before they are read

    char inPlace[kInPlace];
    std::string onHeap;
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
    ends['>'] |= kEndsText;  // for "]]>"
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
    const std::size_t length = utf::xmlUtf8Length(xml);
    if (length == std::string::npos) return nullptr;
    auto parsed = std::make_shared<ParsedDocument>();
    char* text = parsed->inPlace;
    if (length > ParsedDocument::kInPlace) {
        parsed->onHeap.resize(length);
        text = parsed->onHeap.data();
    }
    utf::writeUtf8(xml, text);
    LexicalResult lexical = checkLexically({text, length});
    std::vector<ReadAttributes> read;
    if (lexical.verdict == Lexical::kNeedsJudge) {
        // Judged as a string, which the judge edits (it blanks the DOCTYPE).
        if (text == parsed->inPlace) {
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
