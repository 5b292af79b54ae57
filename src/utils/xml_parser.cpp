/*
 * Wraps one pugixml tree: strings cross the edge as UTF-16, apart from the two view calls, and the
 * tree itself holds UTF-8. One of the init calls has to succeed first; until then the other calls
 * give back their empty or false result. Queries run through the xml:: matchers, and what they
 * find leaves as converted strings, as views into the tree, or as handles that share ownership of
 * the document. The building calls check names and mend values before they touch the tree.
 * Exceptions from pugixml, conversions and allocation that are caught here become a failure
 * result, while what a visitor throws is carried past the catch to its caller.
 */
#include "utils/xml_parser.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/utf.h"
#include "utils/xml_gate.h"

namespace vantle {
namespace {

using xml::isXmlName;
using xml::isXmlText;
using xml::isXmlUnit;

// Codes logged as "com error" where the document refuses an operation.
constexpr uint32_t kErrorPointer = 0x80004003;      // a null element
constexpr uint32_t kErrorFail = 0x80004005;         // a bad expression; a node that takes no child
constexpr uint32_t kErrorOutOfMemory = 0x8007000E;  // the document could not allocate
constexpr uint32_t kErrorInvalidName = 0x80070057;  // not an XML name

// Longest child name that getMapFromNode takes into its map, in UTF-16 units.
constexpr std::size_t kMaxMapNameLength = 259;

// Raw output adds no indentation or line breaks, which a reader would otherwise see as extra text.
// The second flag keeps save() from putting an XML declaration of its own in front.
constexpr unsigned kFormat = pugi::format_raw | pugi::format_no_declaration;

template <class... Args>
void logXml(int32_t level, log::Format format, const Args&... args) {
    log::utility(level, log::component::kXml, format, args...);
}

// The UTF-8 of a value for the document. A unit that XML cannot hold (NUL and
// the other control characters, U+FFFE, U+FFFF) becomes U+FFFD, as an
// unpaired surrogate does: pugixml would write a control character as a
// reference that no XML parser accepts, and a NUL would cut the value short.
std::string documentText(std::u16string_view value) {
    // A value with nothing to mend is converted directly, without the UTF-16 copy made below.
    if (isXmlText(value)) return utf::toUtf8(value);
    std::u16string held(value);
    // One unit replaces one unit, so nothing around it moves: 'a', U+0001, 'b' becomes 'a',
    // U+FFFD, 'b', which is the five bytes 61 EF BF BD 62 in UTF-8.
    std::replace_if(
        held.begin(), held.end(), [](char16_t c) { return !isXmlUnit(c); }, u'\uFFFD');
    return utf::toUtf8(held);
}

// The DOM's node name: the element's name, or "#text" and the like.
std::u16string nodeName(pugi::xml_node node) {
    switch (node.type()) {
        case pugi::node_element:
        case pugi::node_pi:
            return utf::toUtf16(node.name());
        case pugi::node_pcdata:
            return u"#text";
        case pugi::node_cdata:
            return u"#cdata-section";
        case pugi::node_comment:
            return u"#comment";
        default:
            // Other node types, and a null handle, have no name here. getMapFromNode takes the
            // empty name as the sign to pass over the child.
            return {};
    }
}

// Collects pugixml's output as UTF-8; it is converted once at the end, since
// pugixml may cut a chunk inside a character.
struct Utf8Writer final : pugi::xml_writer {
    std::string text;
    void write(const void* data, std::size_t size) override {
        // A chunk may end in C3 and the next begin with A9, the two bytes of U+00E9. Appending
        // bytes first and converting later puts the character together again.
        text.append(static_cast<const char*>(data), size);
    }
};

// The new element `name` with the text `value` under `parent`, or the code of
// the refusal. Callers log the refusal in their own words.
uint32_t appendElement(std::u16string_view name, std::u16string_view value, pugi::xml_node parent,
                       pugi::xml_node& out) {
    // All checks come before the first change, so a refused call leaves the parent as it was. A
    // bad name is refused, not mended as a value is, since a mended name would be that of another
    // element. The original units are tested besides the UTF-8, because the conversion replaces an
    // unpaired surrogate and the converted name no longer shows it.
    const std::string utf8Name = utf::toUtf8(name);
    if (!isXmlName(utf8Name) || !isXmlText(name)) return kErrorInvalidName;
    // This also catches a null parent, whose type is node_null, and the document node, which could
    // otherwise be given a second root.
    if (parent.type() != pugi::node_element) return kErrorFail;
    // Out of memory, the half-made element is taken away again. Only leaves
    // are ever removed: pugixml's removal recurses into children.
    pugi::xml_node element = parent.append_child(pugi::node_element);
    if (!element) return kErrorOutOfMemory;
    if (!element.set_name(utf8Name.c_str())) {
        parent.remove_child(element);
        return kErrorOutOfMemory;
    }
    // An empty value gets no text node, so the element stays childless; getNodeXMLString, for one,
    // returns false for such an element.
    if (!value.empty()) {
        pugi::xml_node text = element.append_child(pugi::node_pcdata);
        // set_value copies the characters into the document, so the temporary string may go at the
        // end of the statement.
        if (!text || !text.set_value(documentText(value).c_str())) {
            // The text goes first, so that the element is a leaf again when it is removed in turn.
            if (text) element.remove_child(text);
            parent.remove_child(element);
            return kErrorOutOfMemory;
        }
    }
    // Set only on success; after a refusal the caller's handle is what it was before.
    out = element;
    return 0;
}

}  // namespace

bool XMLParser::initWithXMLString(std::u16string_view xml) {
    try {
        std::shared_ptr<pugi::xml_document> parsed = xml::parseDocument(xml);
        if (!parsed) return false;
        // The previous document is let go only now, after the new one has parsed. Element and list
        // handles made from it hold their own share and stay usable.
        document_ = std::move(parsed);
        return true;
    } catch (...) {
        logXml(log::kError, u"Caught exception in ... initWithXMLString. error:%d", errno);
        return false;
    }
}

bool XMLParser::initWithXMLPath(const std::u16string& path) {
    try {
        std::u16string text;
        std::shared_ptr<pugi::xml_document> parsed;
        // An unreadable file and a text that does not parse both leave `parsed` null and meet in
        // one failure branch. Unlike initWithXMLString, that branch logs, and names the path.
        if (utilReadUTF8File(path, text)) parsed = xml::parseDocument(text);
        if (!parsed) {
            logXml(log::kError, u"Failed to load xml %s. system error:%d", path, errno);
            return false;
        }
        document_ = std::move(parsed);
        return true;
    } catch (...) {
        logXml(log::kError, u"Caught exception in ... initWithXMLPath. error:%d", errno);
        return false;
    }
}

bool XMLParser::nodeExistsXQuery(const XQuery& query) const {
    if (!document_) return false;
    // A query that cannot select is turned away before the walk, with the same answer as one that
    // finds nothing.
    if (!xml::selects(query)) return false;
    try {
        return xml::anyMatch(query, *document_);
    } catch (...) {
        logXml(log::kError, u"Caught exception in ... nodeExistsXQuery. error:%d", errno);
        return false;
    }
}

bool XMLParser::stringValueForXQuery(const XQuery& query, std::u16string& out) const {
    if (!document_) {
        logXml(log::kWarning, u"stringValueForXQuery ... XMLParser not Initialized ...");
        return false;
    }
    if (!xml::selects(query)) return false;
    try {
        const pugi::xpath_node first = xml::firstMatch(query, *document_);
        if (!first) return false;
        // Written only after a match, so `out` keeps its old content on a miss. A match whose
        // string-value is empty still returns true, which lets callers tell an empty node from an
        // absent one.
        out = xml::stringValue(first);
        return true;
    } catch (...) {
        logXml(log::kError, u"Caught exception in ... stringValueForXQuery. error:%d", errno);
        return false;
    }
}

std::size_t XMLParser::stringValuesForXQueries(std::span<const XQuery* const> queries,
                                               std::span<std::u16string> values,
                                               std::span<bool> found) const {
    // The sizes are compared before anything is written, so on a mismatch even `found` keeps the
    // caller's old flags.
    if (values.size() != queries.size() || found.size() != queries.size()) return 0;
    // Cleared ahead of the document check, so that without a document the flags read false and not
    // whatever the caller left in them.
    std::fill(found.begin(), found.end(), false);
    if (!document_) {
        logXml(log::kWarning, u"stringValueForXQuery ... XMLParser not Initialized ...");
        return 0;
    }
    try {
        return xml::firstStringValues(queries, *document_, values, found);
    } catch (...) {
        logXml(log::kError, u"Caught exception in ... stringValueForXQuery. error:%d", errno);
        return 0;
    }
}

std::size_t XMLParser::stringViewsForXQueries(std::span<const XQuery* const> queries,
                                              std::span<std::string_view> values,
                                              std::span<std::string> gathered,
                                              std::span<bool> found) const {
    const std::size_t n = queries.size();
    if (values.size() != n || gathered.size() != n || found.size() != n) return 0;
    std::fill(found.begin(), found.end(), false);
    // Old views are cleared as well, since they might point into a document that is already gone.
    // stringValuesForXQueries leaves its values alone because those strings own their text. A view
    // set below may point into gathered[i], so that string has to stay unchanged for as long as
    // the view is used.
    std::fill(values.begin(), values.end(), std::string_view());
    if (!document_) {
        logXml(log::kWarning, u"stringValueForXQuery ... XMLParser not Initialized ...");
        return 0;
    }
    try {
        return xml::firstStringViews(queries, *document_, values, gathered, found);
    } catch (...) {
        logXml(log::kError, u"Caught exception in ... stringValueForXQuery. error:%d", errno);
        return 0;
    }
}

XmlElement XMLParser::getNodeForXQuery(const XQuery& query) const {
    if (!document_) {
        logXml(log::kWarning, u"getNodeForXQuery ... XMLParser not Initialized ...");
        return {};
    }
    if (!xml::selects(query)) return {};
    try {
        const pugi::xml_node first = xml::firstMatch(query, *document_).node();
        // Only the first match counts: if it is a text node and the second an element, the result
        // is still null. An attribute match ends here too, because node() is null for it.
        if (first.type() != pugi::node_element) return {};
        return XmlElement(document_, first);
    } catch (...) {
        logXml(log::kError, u"Caught exception in ... getNodeForXQuery. error:%d", errno);
        return {};
    }
}

XmlNodeList XMLParser::getNodeListForXQuery(const XQuery& query, std::size_t* count) const {
    // Zeroed before any check, so that each early return below leaves a count that agrees with the
    // null list.
    if (count) *count = 0;
    if (!document_) {
        logXml(log::kWarning, u"getNodeListForXQuery ... XMLParser not Initialized ...");
        return {};
    }
    if (!xml::selects(query)) return {};
    try {
        std::vector<pugi::xpath_node> selected = xml::allMatches(query, *document_);
        // An XmlNodeList built from an empty vector would still test true, as its constructor
        // always allocates its data. Returning the default handle makes "nothing selected" test
        // false.
        if (selected.empty()) return {};
        XmlNodeList list(document_, std::move(selected));
        if (count) *count = list.size();
        return list;
    } catch (...) {
        logXml(log::kError, u"Caught exception in ... getNodeListForXQuery. error:%d", errno);
        return {};
    }
}

bool XMLParser::forEachElement(const XQuery& query, xml::ElementVisitor visit) const {
    if (!document_) {
        logXml(log::kWarning, u"getNodeListForXQuery ... XMLParser not Initialized ...");
        return false;
    }
    if (!xml::selects(query)) return false;
    // Only the walk's own failure is the list's; the visitor's is the caller's.
    std::exception_ptr visitFailed;
    try {
        // The visitor's exception is caught inside the callback and kept. Left to fly, it would
        // land in the catch below, be logged as a failure of the list and never reach the caller.
        // Returning false then ends the walk, just as when the visitor wants no more.
        xml::forEachMatchingElement(query, *document_, [&](pugi::xml_node node) {
            try {
                return visit(node);
            } catch (...) {
                visitFailed = std::current_exception();
                return false;
            }
        });
    } catch (...) {
        logXml(log::kError, u"Caught exception in ... getNodeListForXQuery. error:%d", errno);
        return false;
    }
    // Rethrown outside the try block, so that the catch above cannot take it.
    if (visitFailed) std::rethrow_exception(visitFailed);
    // A visitor that stops early also ends here: true means that the walk itself worked, not that
    // each element was visited.
    return true;
}

XmlElement XMLParser::getNodeAtIndexFromNodeList(const XmlNodeList& list, std::size_t index) const {
    if (!list) {
        logXml(log::kWarning, u"getNodeAtIndexFromNodeList ... NodeList is null.");
        return {};
    }
    if (!document_) {
        logXml(log::kWarning, u"getNodeListForXQuery ... XMLParser not Initialized ...");
        return {};
    }
    if (index >= list.size()) return {};
    const pugi::xml_node node = list[index].node();
    if (node.type() != pugi::node_element) return {};
    // The handle takes the list's document, not this parser's. The list may come from another
    // parser, and the handle must keep alive the tree that owns its node.
    return XmlElement(list.document(), node);
}

XmlNodeList XMLParser::getChildNodeList(const XmlElement& node, std::size_t* count) const {
    if (!count) return {};
    *count = 0;
    // A node without children gives a null list and a count of 0, not an empty list that tests
    // true.
    if (!document_ || !node || !node.node().first_child()) return {};
    try {
        std::vector<pugi::xpath_node> children;
        // Text, comments and other nodes are taken along with elements, so an index counts them
        // too: in "<a>x<b/></a>" the element b is item 1.
        for (pugi::xml_node child : node.node().children()) children.emplace_back(child);
        XmlNodeList list(node.document(), std::move(children));
        *count = list.size();
        return list;
    } catch (...) {
        return {};
    }
}

StringMap XMLParser::getAttrsMapOfNode(const XmlElement& node) const {
    if (!document_) {
        logXml(log::kWarning, u"getAttrsMapOfNode ... XMLParser not Initialized ...");
        return {};
    }
    if (!node) {
        logXml(log::kWarning, u"getMapFromNode ... Node is null.");
        return {};
    }
    try {
        StringMap attributes;
        // The map is sorted by name, so the order of the attributes in the document is lost.
        for (pugi::xml_attribute a : node.node().attributes())
            attributes.emplace(utf::toUtf16(a.name()), utf::toUtf16(a.value()));
        return attributes;
    } catch (...) {
        logXml(log::kError, u"Caught exception in ... getAttrsMapOfNode. error:%d", errno);
        return {};
    }
}

bool XMLParser::getAttributeOfNode(const XmlElement& node, std::u16string_view name,
                                   std::u16string& out) const {
    if (!document_) {
        logXml(log::kWarning, u"getAttrsMapOfNode ... XMLParser not Initialized ...");
        return false;
    }
    if (!node) {
        logXml(log::kWarning, u"getMapFromNode ... Node is null.");
        return false;
    }
    try {
        // Only the name is converted for the search; the value is converted once it is found, and
        // the element's other attributes are not converted at all.
        const char* value = xml::attributeValue(node.node(), utf::toUtf8(name));
        if (!value) return false;
        out = utf::toUtf16(value);
        return true;
    } catch (...) {
        logXml(log::kError, u"Caught exception in ... getAttrsMapOfNode. error:%d", errno);
        return false;
    }
}

std::string_view XMLParser::attributeView(const XmlElement& node, std::string_view name) const {
    if (!document_) {
        logXml(log::kWarning, u"getAttrsMapOfNode ... XMLParser not Initialized ...");
        return {};
    }
    if (!node) {
        logXml(log::kWarning, u"getMapFromNode ... Node is null.");
        return {};
    }
    const char* value = xml::attributeValue(node.node(), name);
    // A string_view must not be built from a null pointer, hence the test. An attribute that is
    // missing and one with an empty value look alike here; getAttributeOfNode tells them apart.
    // Setting the same attribute again through addAttributeToNode can overwrite or release the
    // characters the view points to.
    return value ? std::string_view(value) : std::string_view();
}

bool XMLParser::childTextView(const XmlElement& node, std::string_view name, std::string& gathered,
                              std::string_view& out) const {
    if (!document_) {
        logXml(log::kWarning, u"getMapFromNode ... XMLParser not Initialized ...");
        return false;
    }
    if (!node) {
        logXml(log::kWarning, u"getMapFromNode ... Node is null.");
        return false;
    }
    // The map keeps the first same-named child whose text is not empty.
    for (pugi::xml_node child : node.node().children()) {
        const pugi::xml_node_type type = child.type();
        // Only elements and processing instructions carry a name in the tree, so unlike the map
        // this search finds nothing under "#text".
        if ((type != pugi::node_element && type != pugi::node_pi) || name != child.name()) continue;
        const pugi::xpath_node item(child);
        // Text held in a single node is viewed in place. Otherwise the pieces are joined in
        // `gathered`, which the caller must then keep unchanged for as long as it uses `out`.
        if (const char* single = xml::singleText(item)) {
            out = single;
        } else {
            // Drops what an earlier call left in the caller's buffer, since appendTextContent adds
            // to the end.
            gathered.clear();
            xml::appendTextContent(item, gathered);
            out = gathered;
        }
        // An empty child does not end the search. In "<a><b/><b>x</b></a>" the first b gives an
        // empty view, the second gives "x", and "x" is returned.
        if (!out.empty()) return true;
    }
    // On false, `out` is an empty view if a child of that name was empty, and untouched if there
    // was no such child.
    return false;
}

StringMap XMLParser::getMapFromNode(const XmlElement& node) const {
    if (!document_) {
        logXml(log::kWarning, u"getMapFromNode ... XMLParser not Initialized ...");
        return {};
    }
    if (!node) {
        logXml(log::kWarning, u"getMapFromNode ... Node is null.");
        return {};
    }
    try {
        StringMap children;
        std::string text;
        for (pugi::xml_node child : node.node().children()) {
            // The name is settled first, so that no text is gathered for a child that will be left
            // out anyway.
            std::u16string name = nodeName(child);
            // A name longer than 259 units is left out rather than shortened:
            // no payload has one, and a shortened name could pass for the name
            // of another child.
            if (name.empty() || name.size() > kMaxMapNameLength || children.contains(name))
                continue;
            // One buffer serves all children and keeps its capacity from one to the next.
            text.clear();
            xml::appendTextContent(child, text);
            // Since an empty text is not stored, it does not claim the name either:
            // "<a>x<b/><b>1</b><b>2</b></a>" gives "#text" = "x" and "b" = "1".
            if (!text.empty()) children.emplace(std::move(name), utf::toUtf16(text));
        }
        return children;
    } catch (...) {
        logXml(log::kError, u"Caught exception in ... getMapFromNode. error:%d", errno);
        return {};
    }
}

bool XMLParser::getRootNode(XmlElement& out) const {
    if (!document_) {
        logXml(log::kWarning, u"getRootNode ... XMLParser not Initialized ...");
        return false;
    }
    // The handle shares the document, so it stays usable after this parser is destroyed or loads
    // another text.
    out = XmlElement(document_, document_->document_element());
    return true;
}

// The tree that changes is the one `parent` belongs to; this parser's document is only checked for
// presence. `newNode` stays where it is, and later changes to it do not show in the copy.
bool XMLParser::addChildToNode(const XmlElement& newNode, const XmlElement& parent) {
    if (!document_) {
        logXml(log::kWarning, u"addChildToNode ... XMLParser not Initialized ...");
        return false;
    }
    if (!newNode || !parent) {
        logXml(log::kWarning, u"addChildToNode ... newNode or node is null!");
        return false;
    }
    try {
        // A copy, so that the node may come from another document; pugixml
        // copies without recursion, and into the node's own subtree too.
        if (parent.node().type() != pugi::node_element ||
            !parent.node().append_copy(newNode.node())) {
            logXml(log::kError,
                   u"Caught exception in ... addChildToNode. com error:%x  system error:%d",
                   kErrorFail, errno);
            return false;
        }
        return true;
    } catch (...) {
        logXml(log::kError, u"Caught exception in ... addChildToNode. error:%d", errno);
        return false;
    }
}

bool XMLParser::addChildToNode(std::u16string_view name, std::u16string_view value,
                               const XmlElement& parent, XmlElement& out) {
    if (!document_) {
        logXml(log::kWarning, u"addChildToNode ... XMLParser not Initialized ...");
        return false;
    }
    if (!parent) {
        logXml(log::kWarning, u"addChildToNode ... node is null!");
        return false;
    }
    try {
        pugi::xml_node element;
        // The code 0 means success and skips the branch; any other value is logged as the com
        // error.
        if (const uint32_t error = appendElement(name, value, parent.node(), element)) {
            logXml(log::kError,
                   u"Caught exception in ... addChildToNode. com error:%x  system error:%d", error,
                   errno);
            return false;
        }
        // Tied to the parent's document, which owns the new element, even if that is not this
        // parser's own.
        out = XmlElement(parent.document(), element);
        return true;
    } catch (...) {
        logXml(log::kError, u"Caught exception in ... addChildToNode error:%d", errno);
        return false;
    }
}

bool XMLParser::addChildToNode(std::u16string_view name, std::u16string_view value,
                               const XmlElement& parent) {
    if (!document_) {
        logXml(log::kWarning, u"addChildToNode ... XMLParser not Initialized ...");
        return false;
    }
    if (!parent) {
        logXml(log::kWarning, u"addChildToNode ... node is null!");
        return false;
    }
    try {
        pugi::xml_node element;
        // Works as the overload above does, but the handle of the new element is not handed out.
        if (const uint32_t error = appendElement(name, value, parent.node(), element)) {
            logXml(log::kError,
                   u"Caught exception in ... addChildToNode. com error:%x  system error:%d", error,
                   errno);
            return false;
        }
        return true;
    } catch (...) {
        logXml(log::kError, u"Caught exception in ... addChildToNode. error:%d", errno);
        return false;
    }
}

bool XMLParser::addAttributeToNode(const XmlElement& element, std::u16string_view name,
                                   std::u16string_view value) {
    if (!document_) {
        logXml(log::kHighest, u"xmldoc not initialized");
        return false;
    }
    if (!element) {
        logXml(log::kHighest, u"Error Occured. com error:%x system error:%d\n", kErrorPointer,
               errno);
        return false;
    }
    try {
        const std::string utf8Name = utf::toUtf8(name);
        pugi::xml_node node = element.node();
        bool set = false;
        // A bad name, a node that is not an element and a failed allocation inside pugixml all
        // leave `set` false and share one log line.
        if (isXmlName(utf8Name) && isXmlText(name) && node.type() == pugi::node_element) {
            // Looked up before appending, because append_attribute does not check for duplicates,
            // and an element with two attributes of one name is not well-formed XML.
            pugi::xml_attribute attribute = node.attribute(utf8Name.c_str());
            if (!attribute) attribute = node.append_attribute(utf8Name.c_str());
            set = attribute && attribute.set_value(documentText(value).c_str());
        }
        if (!set) {
            logXml(log::kHighest, u"Failed to add Attribute to XML error :%d", errno);
            return false;
        }
        return true;
    } catch (...) {
        logXml(log::kHighest, u"Error Occured. com error:%x system error:%d\n", kErrorOutOfMemory,
               errno);
        return false;
    }
}

bool XMLParser::getNodeXMLString(const XmlElement& node, std::u16string& out) const {
    if (!document_) {
        logXml(log::kWarning, u"getNodeXMLString ... XMLParser not Initialized ...");
        return false;
    }
    if (!node) {
        logXml(log::kWarning, u"getNodeXMLString ... node is null!");
        return false;
    }
    try {
        // Later siblings are not written: for "<a><b/>t</a>" the result is "<b/>" alone. If the
        // first child is text, the result is that text in its escaped form.
        const pugi::xml_node first = node.node().first_child();
        if (!first) return false;
        Utf8Writer writer;
        // The encoding is named because Utf8Writer's bytes are read back as UTF-8 in the next
        // step.
        first.print(writer, "", kFormat, pugi::encoding_utf8);
        out = utf::toUtf16(writer.text);
        return true;
    } catch (...) {
        logXml(log::kError, u"Caught exception in ... getNodeXMLString. error:%d", errno);
        return false;
    }
}

bool XMLParser::getXMLString(std::u16string& out) const {
    if (!document_) {
        logXml(log::kWarning, u"getXMLString ... XMLParser not Initialized ...");
        return false;
    }
    try {
        Utf8Writer writer;
        document_->save(writer, "", kFormat, pugi::encoding_utf8);
        // Assigned last, so a failure while the output is being collected leaves `out` unchanged.
        out = utf::toUtf16(writer.text);
        return true;
    } catch (...) {
        logXml(log::kError, u"Caught exception in ... getXMLString. error:%d", errno);
        return false;
    }
}

}  // namespace vantle
