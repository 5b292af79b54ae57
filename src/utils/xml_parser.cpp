#include "utils/xml_parser.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/log.h"
#include "utils/utf.h"

namespace vantle {
namespace {

// Codes logged as "com error" where the document refuses an operation.
constexpr uint32_t kErrorPointer = 0x80004003;      // a null element
constexpr uint32_t kErrorFail = 0x80004005;         // a bad expression; a node that takes no child
constexpr uint32_t kErrorOutOfMemory = 0x8007000E;  // the document could not allocate
constexpr uint32_t kErrorInvalidName = 0x80070057;  // not an XML name

// Deepest nesting of elements that a document may have. Nothing here
// recurses on depth, but some location paths ("//a//b") take time that grows
// with the square of it; payloads nest a few levels, so deeper documents are
// refused as malformed ones are.
constexpr std::size_t kMaxDepth = 1024;

// Longest child name that getMapFromNode takes into its map, in UTF-16 units.
constexpr std::size_t kMaxMapNameLength = 259;

// Comments, processing instructions, the declaration and the DOCTYPE are
// dropped; blank text is not kept. Fragment mode keeps text beside the root,
// so that isOneDocument can refuse it.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_fragment;
constexpr unsigned kFormat = pugi::format_raw | pugi::format_no_declaration;

template <class... Args>
void logXml(int32_t level, log::Format format, const Args&... args) {
    log::utility(level, log::component::kXml, format, args...);
}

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

bool isXmlChar(uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// A UTF-16 unit that may stand in a document. Surrogates pass: the converter
// keeps pairs and turns an unpaired one into U+FFFD.
bool isXmlUnit(char16_t c) {
    return c >= 0x20 ? c < 0xFFFE : (c == 0x9 || c == 0xA || c == 0xD);
}

bool isXmlText(std::u16string_view text) {
    return std::all_of(text.begin(), text.end(), isXmlUnit);
}

// The UTF-8 of a value for the document. A unit that XML cannot hold (NUL and
// the other control characters, U+FFFE, U+FFFF) becomes U+FFFD, as an
// unpaired surrogate does: pugixml would write a control character as a
// reference that no XML parser accepts, and a NUL would cut the value short.
std::string documentText(std::u16string_view value) {
    if (isXmlText(value)) return utf::toUtf8(value);
    std::u16string held(value);
    std::replace_if(
        held.begin(), held.end(), [](char16_t c) { return !isXmlUnit(c); }, u'\uFFFD');
    return utf::toUtf8(held);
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

// The node after `node` in document order within the subtree of `root`;
// null at the end. Walking with it keeps every pass free of recursion, since
// a payload may nest as deep as it likes.
pugi::xml_node nextInSubtree(pugi::xml_node node, pugi::xml_node root) {
    if (pugi::xml_node child = node.first_child()) return child;
    while (node != root) {
        if (pugi::xml_node sibling = node.next_sibling()) return sibling;
        node = node.parent();
    }
    return {};
}

// The document of `xml`, or null when it is not one well-formed document.
// Throws std::bad_alloc when memory runs out.
std::shared_ptr<pugi::xml_document> parseDocument(std::u16string_view xml) {
    // XML has no way to hold these characters, raw or as references.
    if (!isXmlText(xml)) return nullptr;
    auto parsed = std::make_shared<ParsedDocument>();
    utf::appendUtf8(xml, parsed->text);
    if (!passesLexicalChecks(parsed->text)) return nullptr;
    const pugi::xml_parse_result result = parsed->document.load_buffer_inplace(
        parsed->text.data(), parsed->text.size(), kParseOptions, pugi::encoding_utf8);
    if (result.status == pugi::status_out_of_memory) throw std::bad_alloc();
    if (!result || !isOneDocument(parsed->document)) return nullptr;
    return std::shared_ptr<pugi::xml_document>(parsed, &parsed->document);
}

// The XPath string-value of a node: the text of an attribute, text or other
// leaf node; for an element or the document, the text and CDATA of all its
// descendants in document order.
void appendTextContent(const pugi::xpath_node& item, std::string& out) {
    if (pugi::xml_attribute attribute = item.attribute()) {
        out += attribute.value();
        return;
    }
    const pugi::xml_node node = item.node();
    const pugi::xml_node_type type = node.type();
    if (type != pugi::node_element && type != pugi::node_document) {
        out += node.value();
        return;
    }
    for (pugi::xml_node n = nextInSubtree(node, node); n; n = nextInSubtree(n, node))
        if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) out += n.value();
}

// The string-value of a node when it is one node's text, as it nearly always
// is (an attribute, a text node, an element holding only text): then it needs
// no gathering into a copy first. Null otherwise.
const char* singleText(const pugi::xpath_node& item) {
    if (pugi::xml_attribute attribute = item.attribute()) return attribute.value();
    const pugi::xml_node node = item.node();
    const pugi::xml_node_type type = node.type();
    if (type != pugi::node_element && type != pugi::node_document) return node.value();
    const pugi::xml_node child = node.first_child();
    if (!child) return "";
    if (child.next_sibling()) return nullptr;
    const pugi::xml_node_type childType = child.type();
    return childType == pugi::node_pcdata || childType == pugi::node_cdata ? child.value()
                                                                           : nullptr;
}

// The DOM's node name: the element's name, or "#text" and the like.
std::u16string nodeName(pugi::xml_node node) {
    switch (node.type()) {
        case pugi::node_element:
        case pugi::node_pi:
            return utf::toUtf16(node.name());
        case pugi::node_pcdata:
            return u"#text";
        case pugi::node_cdata:
            return u"#cdata-section";
        case pugi::node_comment:
            return u"#comment";
        default:
            return {};
    }
}

// XML names, exact for ASCII; every non-ASCII character is taken as a name
// character, which is what pugixml's parser does too.
bool isXmlName(std::string_view name) {
    auto isStart = [](unsigned char c) {
        return c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
               c == ':';
    };
    auto isPart = [&](unsigned char c) {
        return isStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
    };
    if (name.empty() || !isStart(static_cast<unsigned char>(name.front()))) return false;
    return std::all_of(name.begin() + 1, name.end(),
                       [&](char c) { return isPart(static_cast<unsigned char>(c)); });
}

// Collects pugixml's output as UTF-8; it is converted once at the end, since
// pugixml may cut a chunk inside a character.
struct Utf8Writer final : pugi::xml_writer {
    std::string text;
    void write(const void* data, std::size_t size) override {
        text.append(static_cast<const char*>(data), size);
    }
};

// The compiled query if it can select nodes; otherwise logs the line of an
// invalid expression and gives null.
const pugi::xpath_query* selection(const XQuery& query) {
    const pugi::xpath_query* compiled = query.compiled();
    if (compiled && compiled->return_type() == pugi::xpath_type_node_set) return compiled;
    logXml(log::kError, u"Caught exception in ... nodeExistsXQuery. com error:%x  system error:%d",
           kErrorFail, errno);
    return nullptr;
}

// The new element `name` with the text `value` under `parent`, or the code of
// the refusal. Callers log the refusal in their own words.
uint32_t appendElement(std::u16string_view name, std::u16string_view value, pugi::xml_node parent,
                       pugi::xml_node& out) {
    const std::string utf8Name = utf::toUtf8(name);
    if (!isXmlName(utf8Name) || !isXmlText(name)) return kErrorInvalidName;
    if (parent.type() != pugi::node_element) return kErrorFail;
    // Out of memory, the half-made element is taken away again. Only leaves
    // are ever removed: pugixml's removal recurses into children.
    pugi::xml_node element = parent.append_child(pugi::node_element);
    if (!element) return kErrorOutOfMemory;
    if (!element.set_name(utf8Name.c_str())) {
        parent.remove_child(element);
        return kErrorOutOfMemory;
    }
    if (!value.empty()) {
        pugi::xml_node text = element.append_child(pugi::node_pcdata);
        if (!text || !text.set_value(documentText(value).c_str())) {
            if (text) element.remove_child(text);
            parent.remove_child(element);
            return kErrorOutOfMemory;
        }
    }
    out = element;
    return 0;
}

// Replaces every CR LF of `text` by LF.
template <class Text>
void foldLineEnds(Text& text) {
    using Char = typename Text::value_type;
    if (text.find(Char('\r')) == Text::npos) return;
    auto out = text.begin();
    for (auto in = text.begin(); in != text.end(); ++in) {
        if (*in == Char('\r') && in + 1 != text.end() && in[1] == Char('\n')) continue;
        *out++ = *in;
    }
    text.erase(out, text.end());
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// All bytes of the file at `path`; false (with errno set) when it cannot be
// opened or read.
bool readBytes(const std::u16string& path, std::string& out) {
    if (path.find(u'\0') != std::u16string::npos) {
        errno = EINVAL;
        return false;
    }
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(utf::toUtf8(path).c_str(), "rb"));
    if (!file) return false;
    constexpr std::size_t kChunk = 64 * 1024;
    std::size_t size = 0;
    for (;;) {
        out.resize(size + kChunk);
        const std::size_t got = std::fread(out.data() + size, 1, kChunk, file.get());
        size += got;
        if (got < kChunk) break;
    }
    out.resize(size);
    return !std::ferror(file.get());
}

void appendUtf16Bytes(std::string_view bytes, bool bigEndian, std::u16string& out) {
    out.reserve(out.size() + bytes.size() / 2 + 1);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto first = static_cast<unsigned char>(bytes[i]);
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        out.push_back(
            static_cast<char16_t>(bigEndian ? (first << 8) | second : (second << 8) | first));
    }
    // A lone last byte is no character; keep a mark of it rather than lose it.
    if (bytes.size() % 2 != 0) out.push_back(u'\uFFFD');
}

}  // namespace

XQuery::XQuery(std::u16string_view expression) : text_(expression) {
    // A NUL would cut the expression short where pugixml reads it.
    if (expression.find(u'\0') != std::u16string_view::npos) return;
    outOfMemory_ = !compile();
}

bool XQuery::compile() const {
    try {
        compiled_ = std::make_unique<pugi::xpath_query>(utf::toUtf8(text_).c_str());
        ready_.store(compiled_.get(), std::memory_order_release);
    } catch (const pugi::xpath_exception&) {
        // An invalid expression: the query stays null and each use reports it.
    } catch (...) {
        return false;
    }
    return true;
}

const pugi::xpath_query* XQuery::compiled() const {
    if (const pugi::xpath_query* query = ready_.load(std::memory_order_acquire)) return query;
    if (!outOfMemory_.load(std::memory_order_acquire)) return nullptr;
    std::lock_guard lock(compiling_);
    if (outOfMemory_.load(std::memory_order_relaxed))
        outOfMemory_.store(!compile(), std::memory_order_release);
    return ready_.load(std::memory_order_acquire);
}

XQuery::~XQuery() = default;

bool XMLParser::initWithXMLString(std::u16string_view xml) {
    try {
        std::shared_ptr<pugi::xml_document> parsed = parseDocument(xml);
        if (!parsed) return false;
        document_ = std::move(parsed);
        return true;
    } catch (...) {
        logXml(log::kError, u"Caught exception in ... initWithXMLString. error:%d", errno);
        return false;
    }
}

bool XMLParser::initWithXMLPath(const std::u16string& path) {
    try {
        std::u16string text;
        std::shared_ptr<pugi::xml_document> parsed;
        if (utilReadUTF8File(path, text)) parsed = parseDocument(text);
        if (!parsed) {
            logXml(log::kError, u"Failed to load xml %s. system error:%d", path, errno);
            return false;
        }
        document_ = std::move(parsed);
        return true;
    } catch (...) {
        logXml(log::kError, u"Caught exception in ... initWithXMLPath. error:%d", errno);
        return false;
    }
}

bool XMLParser::nodeExistsXQuery(const XQuery& query) const {
    if (!document_) return false;
    const pugi::xpath_query* compiled = selection(query);
    if (!compiled) return false;
    try {
        // A node-set expression as a boolean stops at the first node found.
        return compiled->evaluate_boolean(*document_);
    } catch (...) {
        logXml(log::kError, u"Caught exception in ... nodeExistsXQuery. error:%d", errno);
        return false;
    }
}

bool XMLParser::stringValueForXQuery(const XQuery& query, std::u16string& out) const {
    if (!document_) {
        logXml(log::kWarning, u"stringValueForXQuery ... XMLParser not Initialized ...");
        return false;
    }
    const pugi::xpath_query* compiled = selection(query);
    if (!compiled) return false;
    try {
        const pugi::xpath_node first = compiled->evaluate_node(*document_);
        if (!first) return false;
        if (const char* text = singleText(first)) {
            out = utf::toUtf16(text);
        } else {
            std::string gathered;
            appendTextContent(first, gathered);
            out = utf::toUtf16(gathered);
        }
        return true;
    } catch (...) {
        logXml(log::kError, u"Caught exception in ... stringValueForXQuery. error:%d", errno);
        return false;
    }
}

XmlElement XMLParser::getNodeForXQuery(const XQuery& query) const {
    if (!document_) {
        logXml(log::kWarning, u"getNodeForXQuery ... XMLParser not Initialized ...");
        return {};
    }
    const pugi::xpath_query* compiled = selection(query);
    if (!compiled) return {};
    try {
        const pugi::xml_node first = compiled->evaluate_node(*document_).node();
        if (first.type() != pugi::node_element) return {};
        return XmlElement(document_, first);
    } catch (...) {
        logXml(log::kError, u"Caught exception in ... getNodeForXQuery. error:%d", errno);
        return {};
    }
}

XmlNodeList XMLParser::getNodeListForXQuery(const XQuery& query, std::size_t* count) const {
    if (count) *count = 0;
    if (!document_) {
        logXml(log::kWarning, u"getNodeListForXQuery ... XMLParser not Initialized ...");
        return {};
    }
    const pugi::xpath_query* compiled = selection(query);
    if (!compiled) return {};
    try {
        pugi::xpath_node_set selected = compiled->evaluate_node_set(*document_);
        if (selected.empty()) return {};
        // A set gathered over several context nodes may be unsorted.
        selected.sort();
        XmlNodeList list(document_,
                         std::vector<pugi::xpath_node>(selected.begin(), selected.end()));
        if (count) *count = list.size();
        return list;
    } catch (...) {
        logXml(log::kError, u"Caught exception in ... getNodeListForXQuery. error:%d", errno);
        return {};
    }
}

XmlElement XMLParser::getNodeAtIndexFromNodeList(const XmlNodeList& list, std::size_t index) const {
    if (!list) {
        logXml(log::kWarning, u"getNodeAtIndexFromNodeList ... NodeList is null.");
        return {};
    }
    if (!document_) {
        logXml(log::kWarning, u"getNodeListForXQuery ... XMLParser not Initialized ...");
        return {};
    }
    if (index >= list.size()) return {};
    const pugi::xml_node node = list[index].node();
    if (node.type() != pugi::node_element) return {};
    return XmlElement(list.document(), node);
}

XmlNodeList XMLParser::getChildNodeList(const XmlElement& node, std::size_t* count) const {
    if (!count) return {};
    *count = 0;
    if (!document_ || !node || !node.node().first_child()) return {};
    try {
        std::vector<pugi::xpath_node> children;
        for (pugi::xml_node child : node.node().children()) children.emplace_back(child);
        XmlNodeList list(node.document(), std::move(children));
        *count = list.size();
        return list;
    } catch (...) {
        return {};
    }
}

StringMap XMLParser::getAttrsMapOfNode(const XmlElement& node) const {
    if (!document_) {
        logXml(log::kWarning, u"getAttrsMapOfNode ... XMLParser not Initialized ...");
        return {};
    }
    if (!node) {
        logXml(log::kWarning, u"getMapFromNode ... Node is null.");
        return {};
    }
    try {
        StringMap attributes;
        for (pugi::xml_attribute a : node.node().attributes())
            attributes.emplace(utf::toUtf16(a.name()), utf::toUtf16(a.value()));
        return attributes;
    } catch (...) {
        logXml(log::kError, u"Caught exception in ... getAttrsMapOfNode. error:%d", errno);
        return {};
    }
}

StringMap XMLParser::getMapFromNode(const XmlElement& node) const {
    if (!document_) {
        logXml(log::kWarning, u"getMapFromNode ... XMLParser not Initialized ...");
        return {};
    }
    if (!node) {
        logXml(log::kWarning, u"getMapFromNode ... Node is null.");
        return {};
    }
    try {
        StringMap children;
        std::string text;
        for (pugi::xml_node child : node.node().children()) {
            std::u16string name = nodeName(child);
            // A name longer than 259 units is left out rather than shortened:
            // no payload has one, and a shortened name could pass for the name
            // of another child.
            if (name.empty() || name.size() > kMaxMapNameLength || children.contains(name))
                continue;
            text.clear();
            appendTextContent(child, text);
            if (!text.empty()) children.emplace(std::move(name), utf::toUtf16(text));
        }
        return children;
    } catch (...) {
        logXml(log::kError, u"Caught exception in ... getMapFromNode. error:%d", errno);
        return {};
    }
}

bool XMLParser::getRootNode(XmlElement& out) const {
    if (!document_) {
        logXml(log::kWarning, u"getRootNode ... XMLParser not Initialized ...");
        return false;
    }
    out = XmlElement(document_, document_->document_element());
    return true;
}

bool XMLParser::addChildToNode(const XmlElement& newNode, const XmlElement& parent) {
    if (!document_) {
        logXml(log::kWarning, u"addChildToNode ... XMLParser not Initialized ...");
        return false;
    }
    if (!newNode || !parent) {
        logXml(log::kWarning, u"addChildToNode ... newNode or node is null!");
        return false;
    }
    try {
        // A copy, so that the node may come from another document; pugixml
        // copies without recursion, and into the node's own subtree too.
        if (parent.node().type() != pugi::node_element ||
            !parent.node().append_copy(newNode.node())) {
            logXml(log::kError,
                   u"Caught exception in ... addChildToNode. com error:%x  system error:%d",
                   kErrorFail, errno);
            return false;
        }
        return true;
    } catch (...) {
        logXml(log::kError, u"Caught exception in ... addChildToNode. error:%d", errno);
        return false;
    }
}

bool XMLParser::addChildToNode(std::u16string_view name, std::u16string_view value,
                               const XmlElement& parent, XmlElement& out) {
    if (!document_) {
        logXml(log::kWarning, u"addChildToNode ... XMLParser not Initialized ...");
        return false;
    }
    if (!parent) {
        logXml(log::kWarning, u"addChildToNode ... node is null!");
        return false;
    }
    try {
        pugi::xml_node element;
        if (const uint32_t error = appendElement(name, value, parent.node(), element)) {
            logXml(log::kError,
                   u"Caught exception in ... addChildToNode. com error:%x  system error:%d", error,
                   errno);
            return false;
        }
        out = XmlElement(parent.document(), element);
        return true;
    } catch (...) {
        logXml(log::kError, u"Caught exception in ... addChildToNode error:%d", errno);
        return false;
    }
}

bool XMLParser::addChildToNode(std::u16string_view name, std::u16string_view value,
                               const XmlElement& parent) {
    if (!document_) {
        logXml(log::kWarning, u"addChildToNode ... XMLParser not Initialized ...");
        return false;
    }
    if (!parent) {
        logXml(log::kWarning, u"addChildToNode ... node is null!");
        return false;
    }
    try {
        pugi::xml_node element;
        if (const uint32_t error = appendElement(name, value, parent.node(), element)) {
            logXml(log::kError,
                   u"Caught exception in ... addChildToNode. com error:%x  system error:%d", error,
                   errno);
            return false;
        }
        return true;
    } catch (...) {
        logXml(log::kError, u"Caught exception in ... addChildToNode. error:%d", errno);
        return false;
    }
}

bool XMLParser::addAttributeToNode(const XmlElement& element, std::u16string_view name,
                                   std::u16string_view value) {
    if (!document_) {
        logXml(log::kHighest, u"xmldoc not initialized");
        return false;
    }
    if (!element) {
        logXml(log::kHighest, u"Error Occured. com error:%x system error:%d\n", kErrorPointer,
               errno);
        return false;
    }
    try {
        const std::string utf8Name = utf::toUtf8(name);
        pugi::xml_node node = element.node();
        bool set = false;
        if (isXmlName(utf8Name) && isXmlText(name) && node.type() == pugi::node_element) {
            pugi::xml_attribute attribute = node.attribute(utf8Name.c_str());
            if (!attribute) attribute = node.append_attribute(utf8Name.c_str());
            set = attribute && attribute.set_value(documentText(value).c_str());
        }
        if (!set) {
            logXml(log::kHighest, u"Failed to add Attribute to XML error :%d", errno);
            return false;
        }
        return true;
    } catch (...) {
        logXml(log::kHighest, u"Error Occured. com error:%x system error:%d\n", kErrorOutOfMemory,
               errno);
        return false;
    }
}

bool XMLParser::getNodeXMLString(const XmlElement& node, std::u16string& out) const {
    if (!document_) {
        logXml(log::kWarning, u"getNodeXMLString ... XMLParser not Initialized ...");
        return false;
    }
    if (!node) {
        logXml(log::kWarning, u"getNodeXMLString ... node is null!");
        return false;
    }
    try {
        const pugi::xml_node first = node.node().first_child();
        if (!first) return false;
        Utf8Writer writer;
        first.print(writer, "", kFormat, pugi::encoding_utf8);
        out = utf::toUtf16(writer.text);
        return true;
    } catch (...) {
        logXml(log::kError, u"Caught exception in ... getNodeXMLString. error:%d", errno);
        return false;
    }
}

bool XMLParser::getXMLString(std::u16string& out) const {
    if (!document_) {
        logXml(log::kWarning, u"getXMLString ... XMLParser not Initialized ...");
        return false;
    }
    try {
        Utf8Writer writer;
        document_->save(writer, "", kFormat, pugi::encoding_utf8);
        out = utf::toUtf16(writer.text);
        return true;
    } catch (...) {
        logXml(log::kError, u"Caught exception in ... getXMLString. error:%d", errno);
        return false;
    }
}

// A byte-order mark decides the encoding: UTF-8, or UTF-16 of either byte
// order; without one the file is UTF-8. A file that opens but cannot be read
// to its end (a directory, an I/O error) counts as not read.
bool utilReadUTF8File(const std::u16string& path, std::u16string& out) {
    out.clear();
    try {
        std::string bytes;
        if (!readBytes(path, bytes)) return false;
        std::u16string text;
        const std::string_view view = bytes;
        if (view.starts_with("\xFF\xFE") || view.starts_with("\xFE\xFF")) {
            appendUtf16Bytes(view.substr(2), view[0] == '\xFE', text);
        } else {
            utf::appendUtf16(view.substr(view.starts_with("\xEF\xBB\xBF") ? 3 : 0), text);
        }
        foldLineEnds(text);
        out = std::move(text);
        return true;
    } catch (...) {
        out.clear();
        return false;
    }
}

}  // namespace vantle
