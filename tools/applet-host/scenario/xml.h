// Small XML helpers of the tool, on pugixml: reading the payloads the applet
// sends, building the replies of the peers, and showing payloads to a person.
#pragma once

#include <pugixml.hpp>
#include <string>
#include <string_view>

namespace vantle::tool {

// Parses `text`; false when it is not an XML document.
bool parseXml(pugi::xml_document& doc, std::string_view text);

// The string-value of the first node that `path` selects in `text`, "" when
// the text is not XML or nothing is selected. `path` must be a valid query.
std::string xmlText(std::string_view text, const char* path);

// Text escaped for an XML element or attribute.
std::string escapeXml(std::string_view text);

// What is wrong with a payload given by hand that is not well-formed XML
// ("not well-formed XML: start-end tags mismatch at byte 6"); empty for XML,
// and for no payload at all.
std::string payloadProblem(std::string_view payload);

// The payload indented for a person, or the text unchanged when it is not XML.
std::string prettyXml(std::string_view text);

}  // namespace vantle::tool
