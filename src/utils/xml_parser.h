// XMLParser: the XML document wrapper through which every payload is read and
// built. Failures are reported by results (false, a null handle, an empty map,
// a count of 0) and a log line of the utility library; nothing throws.
//
// A parser is a short-lived local of one operation and belongs to one thread
// at a time. Node handles share ownership of their document, so a node of one
// parser can be appended into another parser's document.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utils/xml_file.h"
#include "utils/xml_query.h"

namespace vantle {

// Map results: name to text, ordered by UTF-16 units.
using StringMap = std::map<std::u16string, std::u16string>;

// An element handle: null when empty. Keeps its document alive.
class XmlElement {
public:
    XmlElement() = default;
    XmlElement(std::shared_ptr<pugi::xml_document> document, pugi::xml_node node)
        : document_(std::move(document)), node_(node) {}

    explicit operator bool() const { return static_cast<bool>(node_); }
    pugi::xml_node node() const { return node_; }
    const std::shared_ptr<pugi::xml_document>& document() const { return document_; }

private:
    std::shared_ptr<pugi::xml_document> document_;
    pugi::xml_node node_;
};

// A node-list handle: null when empty. Items are in document order; they may
// be elements, text, attributes or other nodes.
class XmlNodeList {
public:
    XmlNodeList() = default;
    XmlNodeList(std::shared_ptr<pugi::xml_document> document, std::vector<pugi::xpath_node> items)
        : data_(std::make_shared<Data>(Data{std::move(document), std::move(items)})) {}

    explicit operator bool() const { return static_cast<bool>(data_); }
    std::size_t size() const { return data_ ? data_->items.size() : 0; }
    const pugi::xpath_node& operator[](std::size_t i) const { return data_->items[i]; }
    const std::shared_ptr<pugi::xml_document>& document() const {
        static const std::shared_ptr<pugi::xml_document> none;
        return data_ ? data_->document : none;
    }

private:
    struct Data {
        std::shared_ptr<pugi::xml_document> document;
        std::vector<pugi::xpath_node> items;
    };
    std::shared_ptr<const Data> data_;
};

class XMLParser {
public:
    XMLParser() = default;

    // Parses `xml` into a new document. A text that is not one well-formed
    // document leaves the parser as it was and returns false without a log.
    bool initWithXMLString(std::u16string_view xml);
    // Loads the file at `path` (UTF-8, or UTF-16 with a byte-order mark).
    bool initWithXMLPath(const std::u16string& path);

    bool isInitialized() const { return static_cast<bool>(document_); }

    // Whether the expression selects anything; false (and silent) without a
    // document.
    bool nodeExistsXQuery(const XQuery& query) const;
    // The text content (string-value) of the first selected node into `out`.
    bool stringValueForXQuery(const XQuery& query, std::u16string& out) const;
    // The string-values of the first nodes that several queries select, read
    // in one walk of the document: for queries[i], found[i] and, when found,
    // values[i] (left unchanged otherwise). The three spans are of one size
    // (otherwise nothing is read). Logs as stringValueForXQuery does: once
    // without a document, once per invalid expression. Returns how many were
    // found.
    std::size_t stringValuesForXQueries(std::span<const XQuery* const> queries,
                                        std::span<std::u16string> values,
                                        std::span<bool> found) const;
    // stringValuesForXQueries as views into the document (or into
    // gathered[i], where a value is put together from several nodes), for
    // values that are only compared or handed on once: empty where nothing
    // is found. Logs as stringValuesForXQueries does.
    std::size_t stringViewsForXQueries(std::span<const XQuery* const> queries,
                                       std::span<std::string_view> values,
                                       std::span<std::string> gathered,
                                       std::span<bool> found) const;
    // The elements of getNodeListForXQuery's list handed to `visit` in
    // order, without the list: `visit(const XmlElement&)` returns whether it
    // wants more. False, with the list's log lines, where the list could not
    // be made (no document, a query that cannot select, memory running out
    // during the walk); what `visit` throws goes to the caller.
    template <class Visit>
    bool forEachElementForXQuery(const XQuery& query, Visit&& visit) const {
        return forEachElement(query, [&](pugi::xml_node node) {
            return static_cast<bool>(visit(XmlElement(document_, node)));
        });
    }
    // The first selected node, or null when it is not an element.
    XmlElement getNodeForXQuery(const XQuery& query) const;
    // The selection, in document order; `count` (if given) is set to its size.
    XmlNodeList getNodeListForXQuery(const XQuery& query, std::size_t* count = nullptr) const;
    // The list's item at `index` as an element, null when out of range or not
    // an element.
    XmlElement getNodeAtIndexFromNodeList(const XmlNodeList& list, std::size_t index) const;
    // All child nodes of `node` (elements, text and others). `count` is
    // required: without it the result is null.
    XmlNodeList getChildNodeList(const XmlElement& node, std::size_t* count) const;
    // Attribute name to value.
    StringMap getAttrsMapOfNode(const XmlElement& node) const;
    // The value of one attribute, found by its name without building the map;
    // false when the element has no such attribute (`out` is then left
    // unchanged). Logs as getAttrsMapOfNode does.
    bool getAttributeOfNode(const XmlElement& node, std::u16string_view name,
                            std::u16string& out) const;
    // Child name to text content, children with empty text left out, the first
    // of two same-named children kept; a text child is keyed "#text". A child
    // whose name is longer than 259 UTF-16 units is left out.
    StringMap getMapFromNode(const XmlElement& node) const;
    // Views into the document, for a value that is only compared or read
    // once; they live as long as the document does.
    // The UTF-8 value of one attribute, empty when the element has none.
    // Logs as getAttributeOfNode does.
    std::string_view attributeView(const XmlElement& node, std::string_view name) const;
    // The text that getMapFromNode maps the child element `name` to, as
    // UTF-8: a view into the document, or into `gathered` when it is put
    // together from several nodes. False when the map would not hold it.
    // Logs as getMapFromNode does.
    bool childTextView(const XmlElement& node, std::string_view name, std::string& gathered,
                       std::string_view& out) const;
    // The document element (null when there is none); true with a document.
    bool getRootNode(XmlElement& out) const;

    // Appends a copy of `newNode` (from any document) as the last child of
    // `parent`.
    bool addChildToNode(const XmlElement& newNode, const XmlElement& parent);
    // Appends the element `name` with the text `value` to `parent`; `out`
    // receives the new element.
    bool addChildToNode(std::u16string_view name, std::u16string_view value,
                        const XmlElement& parent, XmlElement& out);
    bool addChildToNode(std::u16string_view name, std::u16string_view value,
                        const XmlElement& parent);
    // Sets (or replaces) an attribute.
    bool addAttributeToNode(const XmlElement& element, std::u16string_view name,
                            std::u16string_view value);

    // The serialisation of the node's first child (not of the node itself);
    // false for a node without children.
    bool getNodeXMLString(const XmlElement& node, std::u16string& out) const;
    // The serialisation of the whole document, without an XML declaration.
    bool getXMLString(std::u16string& out) const;

private:
    bool forEachElement(const XQuery& query, xml::ElementVisitor visit) const;

    std::shared_ptr<pugi::xml_document> document_;
};

}  // namespace vantle
