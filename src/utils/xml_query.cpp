#include "utils/xml_query.h"

#include <cerrno>
#include <cstdint>

#include "runtime/log.h"
#include "utils/utf.h"

namespace vantle {

XQuery::XQuery(std::u16string_view expression) : text_(expression) {
    // A NUL would cut the expression short where pugixml reads it.
    if (expression.find(u'\0') != std::u16string_view::npos) return;
    outOfMemory_ = !compile();
}

bool XQuery::compile() const {
    try {
        compiled_ = std::make_unique<pugi::xpath_query>(utf::toUtf8(text_).c_str());
        ready_.store(compiled_.get(), std::memory_order_release);
    } catch (const pugi::xpath_exception&) {
        // An invalid expression: the query stays null and each use reports it.
    } catch (...) {
        return false;
    }
    return true;
}

const pugi::xpath_query* XQuery::compiled() const {
    if (const pugi::xpath_query* query = ready_.load(std::memory_order_acquire)) return query;
    if (!outOfMemory_.load(std::memory_order_acquire)) return nullptr;
    std::lock_guard lock(compiling_);
    if (outOfMemory_.load(std::memory_order_relaxed))
        outOfMemory_.store(!compile(), std::memory_order_release);
    return ready_.load(std::memory_order_acquire);
}

XQuery::~XQuery() = default;

namespace xml {
namespace {
constexpr uint32_t kErrorFail = 0x80004005;  // logged as "com error" for a bad expression
}  // namespace

// The compiled query if it can select nodes; otherwise logs the line of an
// invalid expression and gives null.
const pugi::xpath_query* selection(const XQuery& query) {
    const pugi::xpath_query* compiled = query.compiled();
    if (compiled && compiled->return_type() == pugi::xpath_type_node_set) return compiled;
    log::utility(log::kError, log::component::kXml,
                 u"Caught exception in ... nodeExistsXQuery. com error:%x  system error:%d",
                 kErrorFail, errno);
    return nullptr;
}

bool anyMatch(const pugi::xpath_query& query, const pugi::xml_document& document) {
    // A node-set expression as a boolean stops at the first node found.
    return query.evaluate_boolean(document);
}

pugi::xpath_node firstMatch(const pugi::xpath_query& query, const pugi::xml_document& document) {
    return query.evaluate_node(document);
}

std::vector<pugi::xpath_node> allMatches(const pugi::xpath_query& query,
                                         const pugi::xml_document& document) {
    pugi::xpath_node_set selected = query.evaluate_node_set(document);
    // A set gathered over several context nodes may be unsorted.
    selected.sort();
    return std::vector<pugi::xpath_node>(selected.begin(), selected.end());
}

// Walking with it keeps every pass free of recursion, since
// a payload may nest as deep as it likes.
pugi::xml_node nextInSubtree(pugi::xml_node node, pugi::xml_node root) {
    if (pugi::xml_node child = node.first_child()) return child;
    while (node != root) {
        if (pugi::xml_node sibling = node.next_sibling()) return sibling;
        node = node.parent();
    }
    return {};
}

// The XPath string-value of a node: the text of an attribute, text or other
// leaf node; for an element or the document, the text and CDATA of all its
// descendants in document order.
void appendTextContent(const pugi::xpath_node& item, std::string& out) {
    if (pugi::xml_attribute attribute = item.attribute()) {
        out += attribute.value();
        return;
    }
    const pugi::xml_node node = item.node();
    const pugi::xml_node_type type = node.type();
    if (type != pugi::node_element && type != pugi::node_document) {
        out += node.value();
        return;
    }
    for (pugi::xml_node n = nextInSubtree(node, node); n; n = nextInSubtree(n, node))
        if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) out += n.value();
}

// The string-value of a node when it is one node's text, as it nearly always
// is (an attribute, a text node, an element holding only text): then it needs
// no gathering into a copy first. Null otherwise.
const char* singleText(const pugi::xpath_node& item) {
    if (pugi::xml_attribute attribute = item.attribute()) return attribute.value();
    const pugi::xml_node node = item.node();
    const pugi::xml_node_type type = node.type();
    if (type != pugi::node_element && type != pugi::node_document) return node.value();
    const pugi::xml_node child = node.first_child();
    if (!child) return "";
    if (child.next_sibling()) return nullptr;
    const pugi::xml_node_type childType = child.type();
    return childType == pugi::node_pcdata || childType == pugi::node_cdata ? child.value()
                                                                           : nullptr;
}

}  // namespace xml
}  // namespace vantle
