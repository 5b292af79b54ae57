// Location paths: compiled once, evaluated over a parsed document, and the
// XPath string-value of what they select.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <pugixml.hpp>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vantle {

// A location path, compiled once. Queries are few and fixed: declare each as
// a `static const XQuery` next to its use. An expression that does not compile
// is kept uncompiled; evaluating it, or an expression that gives no node set
// ("count(//a)"), fails the way an invalid expression fails (the
// nodeExistsXQuery exception line). Evaluation is const and may run on several
// threads at once.
//
// Every path that the program uses is a plain path: child ("/") and
// descendant ("//") steps with name tests, from the root ("/a/b", "//a//b")
// or relative to the document ("a/b"). Such a path is compiled into its steps
// and evaluated by one walk of the document in document order, which costs
// time linear in the document whatever its nesting and names; XPath's own
// evaluation of "//a//b" grows with the square of the nesting of "a". Any
// other expression is compiled by pugixml and evaluated by its XPath.
//
// A pugixml compilation that ran out of memory is tried again at the next
// use, so that a query (most are statics) is not lost for the life of the
// library. Without memory for its text or its steps the constructor throws
// std::bad_alloc, as a string would; a static is then constructed again at
// its next use.
class XQuery {
public:
    // One step of a plain path: the name (UTF-8, as the document holds names)
    // and whether it is a descendant step.
    struct Step {
        std::string name;
        bool descendant = false;
    };
    // Plain paths have at most this many steps; longer ones go to XPath.
    static constexpr std::size_t kMaxSteps = 16;

    explicit XQuery(std::u16string_view expression);
    ~XQuery();
    XQuery(const XQuery&) = delete;
    XQuery& operator=(const XQuery&) = delete;

    const std::u16string& text() const { return text_; }
    // The steps of a plain path; empty for any other expression.
    const std::vector<Step>& steps() const { return steps_; }
    bool isPlainPath() const { return !steps_.empty(); }
    // pugixml's compilation of an expression that is not a plain path; null
    // for a plain path, and when the expression did not compile (or, for
    // now, could not).
    const pugi::xpath_query* compiled() const;

private:
    // Compiles into compiled_; false when memory ran out.
    bool compile() const;

    std::u16string text_;
    std::vector<Step> steps_;
    mutable std::unique_ptr<pugi::xpath_query> compiled_;
    mutable std::atomic<const pugi::xpath_query*> ready_{nullptr};
    mutable std::atomic<bool> outOfMemory_{false};
    mutable std::mutex compiling_;
};

namespace xml {

// Whether the query can select nodes: a plain path, or an XPath expression
// that compiled and gives a node set. Otherwise logs the line of an invalid
// expression and gives false.
bool selects(const XQuery& query);

// Evaluation over `document` of a query that `selects`. Each throws
// std::bad_alloc when memory runs out.
bool anyMatch(const XQuery& query, const pugi::xml_document& document);
// The first selected node in document order; null when there is none.
pugi::xpath_node firstMatch(const XQuery& query, const pugi::xml_document& document);
// Every selected node, in document order.
std::vector<pugi::xpath_node> allMatches(const XQuery& query, const pugi::xml_document& document);

// A view of a callable that takes each element a walk selects and returns
// whether it wants more; it lives for the call it is handed to.
class ElementVisitor {
public:
    template <class Visit,
              class = std::enable_if_t<!std::is_same_v<std::decay_t<Visit>, ElementVisitor>>>
    ElementVisitor(Visit&& visit)  // NOLINT: a view of the caller's callable
        : callable_(const_cast<void*>(static_cast<const void*>(&visit))),
          call_([](void* callable, pugi::xml_node element) {
              return static_cast<bool>(
                  (*static_cast<std::remove_reference_t<Visit>*>(callable))(element));
          }) {}
    bool operator()(pugi::xml_node element) const { return call_(callable_, element); }

private:
    void* callable_;
    bool (*call_)(void*, pugi::xml_node);
};

// The elements among allMatches, in document order, handed to `visit` one by
// one without a list of them (a selected node that is no element is passed
// over); the walk ends where `visit` wants no more. Throws std::bad_alloc
// when memory runs out.
void forEachMatchingElement(const XQuery& query, const pugi::xml_document& document,
                            ElementVisitor visit);

// The first node that each query selects, into `first` (null where it selects
// nothing, where the query is null or cannot select). The plain paths among
// them are evaluated together by one walk of the document. Throws
// std::bad_alloc when memory runs out.
void firstMatches(std::span<const XQuery* const> queries, const pugi::xml_document& document,
                  std::span<pugi::xpath_node> first);

// The string-values of the first nodes that several queries select, by one
// walk for the plain paths among them: for queries[i], found[i] and, when
// found, values[i]. An invalid expression is logged (as by `selects`) and
// finds nothing; so does a null query. Spans of different sizes read nothing.
// Returns how many were found. Throws std::bad_alloc when memory runs out,
// and then has changed no value.
std::size_t firstStringValues(std::span<const XQuery* const> queries,
                              const pugi::xml_document& document, std::span<std::u16string> values,
                              std::span<bool> found);

// The node after `node` in document order within the subtree of `root`;
// null at the end.
pugi::xml_node nextInSubtree(pugi::xml_node node, pugi::xml_node root);

// Appends the XPath string-value of a node to `out`.
void appendTextContent(const pugi::xpath_node& item, std::string& out);
// The string-value of a node when it is one node's text; null otherwise.
const char* singleText(const pugi::xpath_node& item);
// The XPath string-value of a node.
std::u16string stringValue(const pugi::xpath_node& item);

// The value of the attribute `name` (UTF-8, compared byte for byte) of an
// element, without building a map of its attributes; null when it has none.
const char* attributeValue(pugi::xml_node element, std::string_view name);

// The string-value of a node as UTF-8 without a copy where it can be: a view
// of the document when it is one node's text, otherwise of `gathered`, which
// then holds it put together. Throws std::bad_alloc only while gathering.
std::string_view stringView(const pugi::xpath_node& item, std::string& gathered);

// firstStringValues as views (see stringView), for values that are only
// compared or handed on once: values[i] is empty where nothing is found, and
// points into the document or gathered[i]. All spans of one size, otherwise
// nothing is read. Throws std::bad_alloc when memory runs out, and then has
// found none.
std::size_t firstStringViews(std::span<const XQuery* const> queries,
                             const pugi::xml_document& document, std::span<std::string_view> values,
                             std::span<std::string> gathered, std::span<bool> found);

// A UTF-8 value as UTF-16 for handing on once (to a payload, as a log
// argument): an ASCII value of up to kInPlace units is widened in place, any
// other converted into a string of its own. NUL-terminated.
class Utf16Value {
public:
    static constexpr std::size_t kInPlace = 63;

    explicit Utf16Value(std::string_view utf8);
    Utf16Value(const Utf16Value&) = delete;
    Utf16Value& operator=(const Utf16Value&) = delete;

    std::u16string_view view() const { return {data_, size_}; }
    const char16_t* c_str() const { return data_; }
    operator std::u16string_view() const { return view(); }

private:
    std::array<char16_t, kInPlace + 1> inPlace_;
    std::u16string converted_;
    const char16_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace xml
}  // namespace vantle
