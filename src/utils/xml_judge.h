// The exact path of the well-formedness gate: expat judges the documents
// that the lexical pass cannot judge alone (a DOCTYPE, a name beyond ASCII).
#pragma once

#include <cstddef>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantle::xml {

// The attributes of one element as expat read them, defaults of the DTD
// included and values normalised by their declared types; `element` is the
// element's place in document order.
struct ReadAttributes {
    std::size_t element = 0;
    std::vector<std::pair<std::string, std::string>> attributes;
};

// Whether expat finds `text` (UTF-8) one well-formed XML 1.0 document that
// the gate may take: nothing external is loaded, and besides what expat
// refuses it refuses
// - a reference to an entity that a DTD declares, or that an unread external
//   DTD might declare, in content (attribute values are left to the lexical
//   pass that follows, which refuses every such reference);
// - elements nested deeper than kMaxDepth.
// When it takes the text and it has a DOCTYPE, which begins at `doctype` (the
// lexical pass found it there), the DOCTYPE is overwritten with spaces up to
// its end as expat reports it, so that pugixml never reads a DTD. `read`
// receives the attributes of each element whose attributes the DTD declares,
// for sameAttributes to hold against pugixml's parse.
// Throws std::bad_alloc when memory runs out.
bool judgeWithExpat(std::string& text, std::size_t doctype, std::vector<ReadAttributes>& read);

// Whether expat takes `name` (UTF-8) for the name of an element.
bool isNameToExpat(std::string_view name);

// Whether the elements of `document` named in `read` have exactly those
// attributes: pugixml, which has not seen the DTD, neither adds its defaults
// nor normalises values by their declared types, so a document whose DTD
// changes its attributes is refused.
bool sameAttributes(const pugi::xml_document& document, const std::vector<ReadAttributes>& read);

}  // namespace vantle::xml
