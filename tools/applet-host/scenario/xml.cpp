#include "scenario/xml.h"

#include <sstream>

namespace vantle::tool {

bool parseXml(pugi::xml_document& doc, std::string_view text) {
    if (text.empty()) return false;
    auto result =
        doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
    return static_cast<bool>(result) && doc.document_element();
}

std::string payloadProblem(std::string_view payload) {
    if (payload.empty()) return {};
    pugi::xml_document doc;
    const auto result =
        doc.load_buffer(payload.data(), payload.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!result)
        return std::string("the payload is not well-formed XML: ") + result.description() +
               " at byte " + std::to_string(result.offset) + "; delivered as it is";
    if (!doc.document_element()) return "the payload holds no XML element; delivered as it is";
    return {};
}

std::string xmlText(std::string_view text, const char* path) {
    pugi::xml_document doc;
    if (!parseXml(doc, text)) return {};
    try {
        return pugi::xpath_query(path).evaluate_string(doc);
    } catch (const pugi::xpath_exception&) {
        return {};
    }
}

std::string escapeXml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string prettyXml(std::string_view text) {
    pugi::xml_document doc;
    if (!parseXml(doc, text)) return std::string(text);
    std::ostringstream out;
    doc.save(out, "  ", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
    std::string pretty = out.str();
    while (!pretty.empty() && pretty.back() == '\n') pretty.pop_back();
    return pretty;
}

}  // namespace vantle::tool
