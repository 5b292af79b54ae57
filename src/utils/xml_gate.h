// The well-formedness gate: whether a payload is one well-formed XML
// document, and its parse. pugixml is lenient where XML is not, so the gate
// makes the checks that pugixml leaves out before it lets pugixml parse.
//
// Two paths. The common one is a single lexical pass over the UTF-8 text
// that checks every production pugixml lets through (references, attribute
// names and values, comments, processing instructions, the XML declaration
// and its place, "]]>" in text, the depth), then pugixml's parse. Most
// payloads (elements, a few attributes of ASCII names, text, references) are
// checked by the fused pass instead, while their UTF-16 is converted, and
// the UTF-8 pass runs only on what it hands back. A document
// that the pass cannot judge alone (one with a DOCTYPE, or a name with a
// character beyond ASCII, which pugixml takes without looking) is judged by
// expat first (xml_judge.h); its DOCTYPE is then blanked out, and the rest
// takes the common path, so that pugixml never reads a DTD.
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

// Whether `name` (UTF-8) is an XML name as the gate reads names: exact for
// ASCII, and a name with a character beyond ASCII is asked of expat, whose
// tables of name characters the gate follows. A document built with other
// names would not parse again.
bool isXmlName(std::string_view name);

// What the lexical pass makes of a text.
enum class Lexical : uint8_t {
    kMalformed,   // not well-formed, or refused on purpose
    kPasses,      // nothing pugixml lets through is wrong: pugixml may parse it
    kNeedsJudge,  // a DOCTYPE, or a name beyond ASCII: expat must judge it first
};

struct LexicalResult {
    Lexical verdict = Lexical::kMalformed;
    // Where the first "<!DOCTYPE" outside comments and processing
    // instructions begins (kNeedsJudge), npos without one.
    std::size_t doctype = std::string_view::npos;
};

// The lexical checks of XML that pugixml does not make, over UTF-8 text.
// `judged`: expat has found the text well-formed and its DOCTYPE is blanked
// out, so names beyond ASCII pass and a DOCTYPE is refused.
LexicalResult checkLexically(std::string_view text, bool judged = false);

// What the fused pass makes of a text.
enum class Fused : uint8_t {
    kMalformed,  // refused: checkLexically would refuse it, or a unit XML cannot hold
    kPasses,     // checkLexically would pass it, and its UTF-8 is written
    kUnusual,    // a shape the pass leaves to checkLexically; what it wrote is void
};
struct FusedResult {
    Fused verdict = Fused::kMalformed;
    char* end = nullptr;  // the end of the UTF-8 written (kPasses)
};

// checkLexically's checks, and xmlUtf8Length's refusal of the units XML
// cannot hold, made on UTF-16 text while it is written as UTF-8 at `out`,
// which has room for three bytes a unit (or for the UTF-8, when that is
// known: the pass writes no further). Elements with a few attributes of
// ASCII names, text and references are judged here; a comment, CDATA, a
// processing instruction, an XML declaration, a DOCTYPE, a byte order mark,
// a name beyond ASCII or many attributes in one tag make it kUnusual.
FusedResult checkAndConvert(std::u16string_view text, char* out);

// The same pass a unit at a time, as it runs where SSE2 is not at hand: for
// the tests that compare the two.
FusedResult checkAndConvertByUnits(std::u16string_view text, char* out);

// What pugixml accepts beyond XML at the top: any number of elements, and
// text or CDATA beside them.
bool isOneDocument(const pugi::xml_document& document);

// The document of `xml`, or null when it is not one well-formed document.
// Throws std::bad_alloc when memory runs out.
std::shared_ptr<pugi::xml_document> parseDocument(std::u16string_view xml);

}  // namespace vantle::xml
