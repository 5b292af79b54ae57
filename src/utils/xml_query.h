// Location paths: compiled once, evaluated over a parsed document, and the
// XPath string-value of what they select.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

// A location path, compiled once. Queries are few and fixed: declare each as
// a `static const XQuery` next to its use. An expression that does not compile
// is kept uncompiled; evaluating it, or an expression that gives no node set
// ("count(//a)"), fails the way an invalid expression fails (the
// nodeExistsXQuery exception line). Evaluation is const and may run on several
// threads at once.
//
// A compilation that ran out of memory is tried again at the next use, so
// that a query (most are statics) is not lost for the life of the library.
// Without memory for its text the constructor throws std::bad_alloc, as a
// string would; a static is then constructed again at its next use.
class XQuery {
public:
    explicit XQuery(std::u16string_view expression);
    ~XQuery();
    XQuery(const XQuery&) = delete;
    XQuery& operator=(const XQuery&) = delete;

    const std::u16string& text() const { return text_; }
    // Null when the expression did not compile (or, for now, could not).
    const pugi::xpath_query* compiled() const;

private:
    // Compiles into compiled_; false when memory ran out.
    bool compile() const;

    std::u16string text_;
    mutable std::unique_ptr<pugi::xpath_query> compiled_;
    mutable std::atomic<const pugi::xpath_query*> ready_{nullptr};
    mutable std::atomic<bool> outOfMemory_{false};
    mutable std::mutex compiling_;
};

namespace xml {

// The compiled query if it can select nodes; otherwise logs the line of an
// invalid expression and gives null.
const pugi::xpath_query* selection(const XQuery& query);

// Evaluation over `document` of a query that `selection` gave. Each throws
// std::bad_alloc when memory runs out.
bool anyMatch(const pugi::xpath_query& query, const pugi::xml_document& document);
pugi::xpath_node firstMatch(const pugi::xpath_query& query, const pugi::xml_document& document);
// Every selected node, in document order.
std::vector<pugi::xpath_node> allMatches(const pugi::xpath_query& query,
                                         const pugi::xml_document& document);

// The node after `node` in document order within the subtree of `root`;
// null at the end.
pugi::xml_node nextInSubtree(pugi::xml_node node, pugi::xml_node root);

// Appends the XPath string-value of a node to `out`.
void appendTextContent(const pugi::xpath_node& item, std::string& out);
// The string-value of a node when it is one node's text; null otherwise.
const char* singleText(const pugi::xpath_node& item);

}  // namespace xml
}  // namespace vantle
