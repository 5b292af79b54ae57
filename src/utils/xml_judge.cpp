#include "utils/xml_judge.h"

#include <expat.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string_view>
#include <unordered_set>

#include "utils/xml_gate.h"

namespace vantle::xml {
namespace {

struct ParserFree {
    void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};
using Parser = std::unique_ptr<XML_ParserStruct, ParserFree>;

// What the handlers learn while expat reads.
struct Reading {
    XML_Parser parser = nullptr;
    std::size_t depth = 0;
    std::size_t elements = 0;
    std::unordered_set<std::string> declaring;  // elements that an attribute declaration names
    std::vector<ReadAttributes>* read = nullptr;
    bool outOfMemory = false;
    bool hasDoctype = false;
    XML_Index doctypeEnd = -1;
};

Reading& reading(void* data) {
    return *static_cast<Reading*>(data);
}

void refuse(Reading& r) {
    XML_StopParser(r.parser, XML_FALSE);
}

// Handlers run inside expat's C code: nothing may be thrown through it.
void outOfMemory(Reading& r) {
    r.outOfMemory = true;
    refuse(r);
}

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    Reading& r = reading(data);
    const std::size_t element = r.elements++;
    if (++r.depth > kMaxDepth) return refuse(r);
    if (r.declaring.empty()) return;
    try {
        if (!r.declaring.contains(name)) return;
        ReadAttributes& one = r.read->emplace_back();
        one.element = element;
        for (const XML_Char** a = attributes; *a; a += 2) one.attributes.emplace_back(a[0], a[1]);
    } catch (const std::bad_alloc&) {
        outOfMemory(r);
    }
}

void XMLCALL onEnd(void* data, const XML_Char* /*name*/) {
    --reading(data).depth;
}

// Text needs no look; without this handler it would reach onDefault.
void XMLCALL onText(void* /*data*/, const XML_Char* /*text*/, int /*length*/) {}

// With a default handler set, expat does not expand entities in content: it
// hands a reference to an external entity here (an internal one to
// onSkipped), so that no replacement text is ever read.
void XMLCALL onDefault(void* data, const XML_Char* text, int length) {
    Reading& r = reading(data);
    if (r.depth > 0 && length > 0 && text[0] == '&') refuse(r);
}

// A reference to a general entity that is not expanded: one that the
// internal subset declares, or one that an unread external DTD might.
// Parameter entities that are not read stay inside the DTD.
void XMLCALL onSkipped(void* data, const XML_Char* /*name*/, int isParameterEntity) {
    if (!isParameterEntity) refuse(reading(data));
}

void XMLCALL onAttlist(void* data, const XML_Char* element, const XML_Char* /*attribute*/,
                       const XML_Char* /*type*/, const XML_Char* /*fallback*/, int /*required*/) {
    Reading& r = reading(data);
    try {
        r.declaring.emplace(element);
    } catch (const std::bad_alloc&) {
        outOfMemory(r);
    }
}

void XMLCALL onDoctypeStart(void* data, const XML_Char* /*name*/, const XML_Char* /*system*/,
                            const XML_Char* /*public*/, int /*hasInternalSubset*/) {
    reading(data).hasDoctype = true;
}

// Called at the DOCTYPE's final '>'.
void XMLCALL onDoctypeEnd(void* data) {
    Reading& r = reading(data);
    r.doctypeEnd = XML_GetCurrentByteIndex(r.parser) + XML_GetCurrentByteCount(r.parser);
}

}  // namespace

bool judgeWithExpat(std::string& text, std::size_t doctype, std::vector<ReadAttributes>& read) {
    // The text is UTF-8 whatever its declaration says: it came as UTF-16.
    Parser parser(XML_ParserCreate("UTF-8"));
    if (!parser) throw std::bad_alloc();
    Reading r;
    r.parser = parser.get();
    r.read = &read;
    XML_SetUserData(r.parser, &r);
    XML_SetElementHandler(r.parser, onStart, onEnd);
    XML_SetCharacterDataHandler(r.parser, onText);
    XML_SetDefaultHandler(r.parser, onDefault);
    XML_SetSkippedEntityHandler(r.parser, onSkipped);
    XML_SetAttlistDeclHandler(r.parser, onAttlist);
    XML_SetDoctypeDeclHandler(r.parser, onDoctypeStart, onDoctypeEnd);

    // XML_Parse takes an int length: a text past 1 GiB goes in pieces.
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    std::size_t at = 0;
    do {
        const std::size_t length = std::min(text.size() - at, kPiece);
        const bool last = at + length == text.size();
        if (XML_Parse(r.parser, text.data() + at, static_cast<int>(length), last) !=
            XML_STATUS_OK) {
            if (r.outOfMemory || XML_GetErrorCode(r.parser) == XML_ERROR_NO_MEMORY)
                throw std::bad_alloc();
            return false;
        }
        at += length;
    } while (at < text.size());

    if (!r.hasDoctype) return true;
    // The lexical pass stopped at the first "<!DOCTYPE" outside comments and
    // processing instructions; in a well-formed document that is where the
    // DOCTYPE begins.
    if (doctype == std::string::npos || r.doctypeEnd < 0) return false;
    const auto end = static_cast<std::size_t>(r.doctypeEnd);
    if (end <= doctype || end > text.size() || text.compare(doctype, 9, "<!DOCTYPE") != 0 ||
        text[end - 1] != '>')
        return false;
    std::fill(text.begin() + static_cast<std::ptrdiff_t>(doctype),
              text.begin() + static_cast<std::ptrdiff_t>(end), ' ');
    return true;
}

bool isNameToExpat(std::string_view name) {
    Parser parser(XML_ParserCreate("UTF-8"));
    if (!parser) throw std::bad_alloc();
    std::string element;
    element.reserve(name.size() + 3);
    element.append("<").append(name).append("/>");
    return XML_Parse(parser.get(), element.data(), static_cast<int>(element.size()), XML_TRUE) ==
           XML_STATUS_OK;
}

bool sameAttributes(const pugi::xml_document& document, const std::vector<ReadAttributes>& read) {
    auto next = read.begin();
    std::size_t element = 0;
    // Document order without recursion: elements nest up to kMaxDepth.
    for (pugi::xml_node node = document.first_child(); node && next != read.end();) {
        if (node.type() == pugi::node_element && element++ == next->element) {
            auto a = node.first_attribute();
            for (const auto& [name, value] : next->attributes) {
                if (!a || name != a.name() || value != a.value()) return false;
                a = a.next_attribute();
            }
            if (a) return false;
            ++next;
        }
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node && !node.next_sibling()) node = node.parent();
        if (node) node = node.next_sibling();
    }
    return next == read.end();
}

}  // namespace vantle::xml
