// The exact path of the well-formedness gate: expat judges the documents
// that the lexical pass cannot judge alone (a DOCTYPE, a name beyond ASCII).
#pragma once

#include <cstddef>
#include <string>

namespace vantle::xml {

// Whether expat finds `text` (UTF-8) one well-formed XML 1.0 document that
// the gate may take: nothing external is loaded, and besides what expat
// refuses it refuses
// - a reference to an entity that a DTD declares, or that an unread external
//   DTD might declare, in content (attribute values are left to the lexical
//   pass that follows, which refuses every such reference);
// - a DTD's attribute declaration that would change the tree: a default
//   value (the parse would not add the attribute) or a type other than
//   CDATA (the parse would not normalise the value);
// - elements nested deeper than kMaxDepth.
// When it takes the text and it has a DOCTYPE, which begins at `doctype` (the
// lexical pass found it there), the DOCTYPE is overwritten with spaces up to
// its end as expat reports it, so that pugixml never reads a DTD.
// Throws std::bad_alloc when memory runs out.
bool judgeWithExpat(std::string& text, std::size_t doctype);

}  // namespace vantle::xml
