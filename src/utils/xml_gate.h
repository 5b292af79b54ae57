// The well-formedness gate: whether a payload is one well-formed XML
// document, and its parse. pugixml is lenient where XML is not, so the gate
// makes the checks that pugixml leaves out before it lets pugixml parse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <pugixml.hpp>
#include <string_view>

namespace vantle::xml {

// Deepest nesting of elements that a document may have. Payloads nest a few
// levels, so deeper documents are refused as malformed ones are.
inline constexpr std::size_t kMaxDepth = 1024;

// A character that XML 1.0 allows.
bool isXmlChar(uint32_t c);

// A UTF-16 unit that may stand in a document. Surrogates pass: the converter
// keeps pairs and turns an unpaired one into U+FFFD.
inline bool isXmlUnit(char16_t c) {
    return c >= 0x20 ? c < 0xFFFE : (c == 0x9 || c == 0xA || c == 0xD);
}

bool isXmlText(std::u16string_view text);

// The lexical checks of XML that pugixml does not make, over UTF-8 text.
bool passesLexicalChecks(std::string_view text);

// What pugixml accepts beyond XML at the top: any number of elements, and
// text or CDATA beside them.
bool isOneDocument(const pugi::xml_document& document);

// The document of `xml`, or null when it is not one well-formed document.
// Throws std::bad_alloc when memory runs out.
std::shared_ptr<pugi::xml_document> parseDocument(std::u16string_view xml);

}  // namespace vantle::xml
