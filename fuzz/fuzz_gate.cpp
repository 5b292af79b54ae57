// Differential fuzzing of the well-formedness gate, with expat as the oracle
// of well-formedness. One input is one payload: its bytes read as UTF-8
// leniently (FuzzInput::decode), so that unpaired surrogates and characters
// that XML does not allow reach the gate.
//
// The oracle is expat created for UTF-8 (the encoding that a declaration
// names is ignored: the payload came as UTF-16), reading the very UTF-8 that
// the gate reads (an unpaired surrogate is U+FFFD there, a leading U+FEFF a
// byte order mark to both), with its default settings and no handler that
// would change what it accepts: nothing external is loaded, so a document
// that names an external DTD is judged on what it holds itself. The gate
// must accept exactly what expat accepts, except for its deliberate
// refusals, which a second reading by expat finds:
//   - elements nested deeper than kMaxDepth;
//   - a reference to an entity other than the five predefined ones, in
//     content or in an attribute value: a DTD declares it (the gate does not
//     expand DTD entities), or an unread external DTD might;
//   - a start tag whose attributes the DTD changes: it adds a default, or
//     normalises a value by its declared type (the gate's parse, which does
//     not read the DTD, would give other attributes). The second reading
//     compares each start tag in the source, CDATA-normalised here, with the
//     attributes that expat reports.
// And every document that the gate accepts must parse into the tree that
// expat reads: the same elements, attributes in order with their values,
// and texts. pugixml keeps no text that is white space in the source, so
// neither side counts it; CDATA is text to both.
#include <expat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "base/utf.h"
#include "fuzz_input.h"
#include "utils/xml_gate.h"

namespace {

using vantle::fuzz::FuzzInput;

struct ParserFree {
    void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};
using Parser = std::unique_ptr<XML_ParserStruct, ParserFree>;

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The bytes of expat's current event in the document.
std::string_view currentBytes(XML_Parser parser, std::string_view document) {
    const XML_Index at = XML_GetCurrentByteIndex(parser);
    const int count = XML_GetCurrentByteCount(parser);
    if (at < 0 || count <= 0 || static_cast<std::size_t>(at) + count > document.size()) return {};
    return document.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(count));
}

// The tree as one text: "<name a=v\x01...>" children "</>", the texts of an
// element between two children (or its ends) as one "T(...)".
void appendStart(std::string& out, std::string_view name) {
    out += '<';
    out += name;
}
void appendAttribute(std::string& out, std::string_view name, std::string_view value) {
    out += ' ';
    out += name;
    out += '=';
    out += value;
    out += '\x01';
}
void appendText(std::string& out, std::string& text) {
    if (text.empty()) return;
    out += "T(";
    out += text;
    out += ')';
    text.clear();
}

// The first reading: expat's verdict, and the tree it reads.
struct TreeReading {
    XML_Parser parser = nullptr;
    std::string_view document;
    std::string tree;
    std::string text;     // the current element's text since its last child
    std::string segment;  // the text since the last markup
    bool segmentKept = false;
    bool inCdata = false;
    std::size_t depth = 0;

    void endSegment() {
        if (segmentKept) text += segment;
        segment.clear();
        segmentKept = false;
    }
};

TreeReading& tree(void* data) {
    return *static_cast<TreeReading*>(data);
}

void XMLCALL treeStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    TreeReading& t = tree(data);
    t.endSegment();
    appendText(t.tree, t.text);
    appendStart(t.tree, name);
    for (const XML_Char** a = attributes; *a; a += 2) appendAttribute(t.tree, a[0], a[1]);
    t.tree += '>';
    ++t.depth;
}

void XMLCALL treeEnd(void* data, const XML_Char* /*name*/) {
    TreeReading& t = tree(data);
    t.endSegment();
    appendText(t.tree, t.text);
    t.tree += "</>";
    --t.depth;
}

void XMLCALL treeText(void* data, const XML_Char* text, int length) {
    TreeReading& t = tree(data);
    if (t.depth == 0) return;
    t.segment.append(text, static_cast<std::size_t>(length));
    if (t.inCdata) {
        t.segmentKept = true;
        return;
    }
    for (char c : currentBytes(t.parser, t.document))
        if (!isSpace(c)) t.segmentKept = true;
}

void XMLCALL treeCdataStart(void* data) {
    TreeReading& t = tree(data);
    t.endSegment();
    t.inCdata = true;
    t.segmentKept = true;
}

void XMLCALL treeCdataEnd(void* data) {
    TreeReading& t = tree(data);
    t.endSegment();
    t.inCdata = false;
}

void XMLCALL treeComment(void* data, const XML_Char* /*text*/) {
    tree(data).endSegment();
}

void XMLCALL treeInstruction(void* data, const XML_Char* /*target*/, const XML_Char* /*body*/) {
    tree(data).endSegment();
}

// The second reading, of a document that expat accepted: whether the gate
// may refuse it on purpose. A default handler keeps expat from expanding
// entities in content, so every reference in content shows, and each start
// tag is looked at in the source for references in its values.
struct RefusalReading {
    XML_Parser parser = nullptr;
    std::string_view document;
    std::size_t depth = 0;
    bool tooDeep = false;
    bool entityReference = false;
    bool treeChangingDeclaration = false;
};

RefusalReading& refusal(void* data) {
    return *static_cast<RefusalReading*>(data);
}

void appendUtf8(std::string& out, unsigned long c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// An attribute value of the source as XML gives it without a DTD (CDATA
// normalisation): references replaced, each white space character (and each
// CR LF) a space. False at a reference to another entity than the five.
bool normalised(std::string_view raw, std::string& out) {
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
        if (c == '\t' || c == '\n' || c == '\r') {
            out += ' ';
        } else if (c != '&') {
            out += c;
        } else {
            const std::size_t end = raw.find(';', i);
            const std::string_view name = raw.substr(i + 1, end - i - 1);
            if (name == "lt")
                out += '<';
            else if (name == "gt")
                out += '>';
            else if (name == "amp")
                out += '&';
            else if (name == "apos")
                out += '\'';
            else if (name == "quot")
                out += '"';
            else if (name.starts_with("#x"))
                appendUtf8(out, std::stoul(std::string(name.substr(2)), nullptr, 16));
            else if (name.starts_with('#'))
                appendUtf8(out, std::stoul(std::string(name.substr(1))));
            else
                return false;
            i = end;
        }
    }
    return true;
}

// Whether a start tag of the source, which expat found well-formed, means
// other attributes than `attributes` (expat's, DTD applied), or references
// an entity.
enum class TagReading { kSame, kChanged, kEntity };
TagReading readTag(std::string_view tag, const XML_Char** attributes) {
    std::size_t i = 1;
    while (i < tag.size() && !isSpace(tag[i]) && tag[i] != '/' && tag[i] != '>') ++i;
    const XML_Char** a = attributes;
    for (;;) {
        while (i < tag.size() && isSpace(tag[i])) ++i;
        if (i == tag.size() || tag[i] == '/' || tag[i] == '>') break;
        const std::size_t nameAt = i;
        while (tag[i] != '=' && !isSpace(tag[i])) ++i;
        const std::string_view name = tag.substr(nameAt, i - nameAt);
        i = tag.find_first_of("\"'", i);
        const std::size_t close = tag.find(tag[i], i + 1);
        std::string value;
        if (!normalised(tag.substr(i + 1, close - i - 1), value)) return TagReading::kEntity;
        i = close + 1;
        if (!*a || name != a[0] || value != a[1]) return TagReading::kChanged;
        a += 2;
    }
    return *a ? TagReading::kChanged : TagReading::kSame;
}

void XMLCALL refusalStart(void* data, const XML_Char* /*name*/, const XML_Char** attributes) {
    RefusalReading& r = refusal(data);
    if (++r.depth > vantle::xml::kMaxDepth) r.tooDeep = true;
    const std::string_view tag = currentBytes(r.parser, r.document);
    if (tag.empty()) return;
    switch (readTag(tag, attributes)) {
        case TagReading::kSame:
            break;
        case TagReading::kChanged:
            r.treeChangingDeclaration = true;
            break;
        case TagReading::kEntity:
            r.entityReference = true;
            break;
    }
}

void XMLCALL refusalEnd(void* data, const XML_Char* /*name*/) {
    --refusal(data).depth;
}

void XMLCALL refusalText(void* /*data*/, const XML_Char* /*text*/, int /*length*/) {}

void XMLCALL refusalDefault(void* data, const XML_Char* text, int length) {
    RefusalReading& r = refusal(data);
    if (r.depth > 0 && length > 0 && text[0] == '&') r.entityReference = true;
}

void XMLCALL refusalSkipped(void* data, const XML_Char* /*name*/, int isParameterEntity) {
    if (!isParameterEntity) refusal(data).entityReference = true;
}

bool parseAll(XML_Parser parser, std::string_view document) {
    return XML_Parse(parser, document.data(), static_cast<int>(document.size()), XML_TRUE) ==
           XML_STATUS_OK;
}

// The tree that pugixml parsed, in the form of TreeReading's.
void appendTree(pugi::xml_node node, std::string& out) {
    std::string text;
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            text += child.value();
        } else if (child.type() == pugi::node_element) {
            appendText(out, text);
            appendStart(out, child.name());
            for (pugi::xml_attribute a : child.attributes())
                appendAttribute(out, a.name(), a.value());
            out += '>';
            appendTree(child, out);
            out += "</>";
        }
    }
    appendText(out, text);
}

[[noreturn]] void mismatch(const char* what, std::string_view document, const char* detail) {
    std::fprintf(stderr, "gate/expat: %s (%s)\ndocument: %.*s\n", what, detail,
                 static_cast<int>(std::min<std::size_t>(document.size(), 2000)), document.data());
    vantle::fuzz::fail();
}

// The gate's fused pass judges most payloads in one pass over the UTF-16
// text: where it judges, it must give the verdict and the UTF-8 of the two
// passes it stands in for (which expat checks, through the gate); and the
// pass by windows must give what the pass unit by unit gives. Each writes
// into a block of just the room it is given (the UTF-8's length when that is
// known), so that AddressSanitizer sees a byte written past it.
void checkFusedPass(std::u16string_view payload, const std::string& document) {
    const std::size_t length = vantle::utf::xmlUtf8Length(payload);
    const std::size_t room = length == std::string::npos ? payload.size() * 3 : length;
    const auto fused = std::make_unique<char[]>(room);
    const auto units = std::make_unique<char[]>(room);
    const vantle::xml::FusedResult result = vantle::xml::checkAndConvert(payload, fused.get());
    const vantle::xml::FusedResult byUnits =
        vantle::xml::checkAndConvertByUnits(payload, units.get());
    const vantle::xml::Fused verdict = result.verdict;
    if (verdict != byUnits.verdict)
        mismatch("the fused pass by windows and unit by unit differ", document, "fused");
    if (length == std::string::npos) {
        if (verdict == vantle::xml::Fused::kPasses)
            mismatch("the fused pass passes a unit that XML cannot hold", document, "fused");
        return;
    }
    if (verdict == vantle::xml::Fused::kUnusual) return;
    const vantle::xml::Lexical lexical = vantle::xml::checkLexically(document).verdict;
    if (verdict == vantle::xml::Fused::kMalformed && lexical != vantle::xml::Lexical::kMalformed)
        mismatch("the fused pass refuses what the lexical pass does not", document, "fused");
    if (verdict == vantle::xml::Fused::kPasses) {
        if (lexical != vantle::xml::Lexical::kPasses)
            mismatch("the fused pass passes what the lexical pass does not", document, "fused");
        const std::string_view written(fused.get(),
                                       static_cast<std::size_t>(result.end - fused.get()));
        const std::string_view writtenByUnits(units.get(),
                                              static_cast<std::size_t>(byUnits.end - units.get()));
        if (written != document) mismatch("the fused pass wrote other UTF-8", document, "fused");
        if (writtenByUnits != document)
            mismatch("the fused pass unit by unit wrote other UTF-8", document, "fused");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::u16string payload =
        FuzzInput::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    std::shared_ptr<pugi::xml_document> gate;
    try {
        gate = vantle::xml::parseDocument(payload);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    const std::string document = vantle::utf::toUtf8(payload);
    checkFusedPass(payload, document);

    TreeReading t;
    Parser first(XML_ParserCreate("UTF-8"));
    if (!first) return 0;
    t.parser = first.get();
    t.document = document;
    XML_SetUserData(t.parser, &t);
    XML_SetElementHandler(t.parser, treeStart, treeEnd);
    XML_SetCharacterDataHandler(t.parser, treeText);
    XML_SetCdataSectionHandler(t.parser, treeCdataStart, treeCdataEnd);
    XML_SetCommentHandler(t.parser, treeComment);
    XML_SetProcessingInstructionHandler(t.parser, treeInstruction);
    const bool wellFormed = parseAll(t.parser, document);
    const char* error = wellFormed ? "well-formed" : XML_ErrorString(XML_GetErrorCode(t.parser));

    bool expected = wellFormed;
    const char* reason = error;
    if (wellFormed) {
        RefusalReading r;
        Parser second(XML_ParserCreate("UTF-8"));
        if (!second) return 0;
        r.parser = second.get();
        r.document = document;
        XML_SetUserData(r.parser, &r);
        XML_SetElementHandler(r.parser, refusalStart, refusalEnd);
        XML_SetCharacterDataHandler(r.parser, refusalText);
        XML_SetDefaultHandler(r.parser, refusalDefault);
        XML_SetSkippedEntityHandler(r.parser, refusalSkipped);
        parseAll(r.parser, document);
        if (r.tooDeep) reason = "refused on purpose: too deep";
        if (r.entityReference) reason = "refused on purpose: an entity reference";
        if (r.treeChangingDeclaration) reason = "refused on purpose: the DTD changes attributes";
        expected = !r.tooDeep && !r.entityReference && !r.treeChangingDeclaration;
    }

    if (gate && !expected) mismatch("the gate accepts what it must refuse", document, reason);
    if (!gate && expected) mismatch("the gate refuses a well-formed document", document, reason);
    if (gate) {
        std::string parsed;
        appendTree(*gate, parsed);
        if (parsed != t.tree) {
            const std::string both = "pugixml: " + parsed + "\nexpat:   " + t.tree;
            mismatch("the trees differ", document, both.c_str());
        }
    }
    return 0;
}
