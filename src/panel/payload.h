// Small helpers that the panel's handlers share for reading and building
// payloads.
#pragma once

#include <string>
#include <string_view>

#include "utils/xml_parser.h"

namespace vantle {

inline const char16_t* boolText(bool value) {
    return value ? u"true" : u"false";
}

// The value under `key`, empty when absent.
inline std::u16string valueOf(const StringMap& map, std::u16string_view key) {
    auto it = map.find(std::u16string(key));
    return it == map.end() ? std::u16string() : it->second;
}

// The text at `query`, empty when the payload has none.
inline std::u16string textAt(const XMLParser& parser, const XQuery& query) {
    std::u16string value;
    parser.stringValueForXQuery(query, value);
    return value;
}

// The paths of a request about an asset, shared by the download flow and the
// analytics of the user's actions.
inline const XQuery& assetIdQuery() {
    static const XQuery query{u"//assetId"};
    return query;
}
inline const XQuery& categoryQuery() {
    static const XQuery query{u"//category"};
    return query;
}
inline const XQuery& sortQuery() {
    static const XQuery query{u"//sort"};
    return query;
}

// A request without a category is about all of them.
inline constexpr char16_t kAllCategories[] = u"all_categories";

inline std::u16string categoryOrAll(std::u16string category) {
    return category.empty() ? std::u16string(kAllCategories) : category;
}

// The payload of a message to the UI that carries nothing but its name.
inline constexpr char16_t kNoDataPayload[] = u"<data/>";

// A payload built the usual way: a root literal parsed into a document, then
// child elements appended under the root in order, then serialised.
class PayloadBuilder {
public:
    explicit PayloadBuilder(std::u16string_view rootXml) {
        document_.initWithXMLString(rootXml);
        document_.getRootNode(root_);
    }

    PayloadBuilder& add(std::u16string_view name, std::u16string_view value) {
        document_.addChildToNode(name, value, root_);
        return *this;
    }

    // Appends an element and returns it, for attributes or children.
    XmlElement addElement(std::u16string_view name, std::u16string_view value) {
        XmlElement element;
        document_.addChildToNode(name, value, root_, element);
        return element;
    }

    // Appends the root element of another document, with everything under it.
    PayloadBuilder& appendDocument(std::u16string_view xml) {
        XMLParser other;
        other.initWithXMLString(xml);
        XmlElement otherRoot;
        other.getRootNode(otherRoot);
        document_.addChildToNode(otherRoot, root_);
        return *this;
    }

    XMLParser& document() { return document_; }
    const XmlElement& root() const { return root_; }

    std::u16string text() const {
        std::u16string out;
        document_.getXMLString(out);
        return out;
    }

private:
    XMLParser document_;
    XmlElement root_;
};

// The "header" element that carries the user's authorisation to the UI.
inline void addAuthorizationHeader(PayloadBuilder& payload, std::u16string_view authorization) {
    XmlElement header = payload.addElement(u"header", authorization);
    payload.document().addAttributeToNode(header, u"param", u"Authorization");
}

}  // namespace vantle
