#include "utils/xml_query.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/log.h"
#include "base/utf.h"

namespace vantle {
namespace {

bool isNameStart(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
}
bool isNamePart(char16_t c) {
    return isNameStart(c) || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.';
}

// The steps of `expression` when it is a plain path: an optional "/" or "//",
// then ASCII names (no prefixes) joined by "/" or "//", without white space.
// Empty for anything else, which XPath then reads.
std::vector<XQuery::Step> plainPathSteps(std::u16string_view expression) {
    std::vector<XQuery::Step> steps;
    std::size_t i = 0;
    bool descendant = false;
    for (;;) {
        if (expression.substr(i).starts_with(u"//")) {
            descendant = true;
            i += 2;
        } else if (expression.substr(i).starts_with(u"/")) {
            descendant = false;
            i += 1;
        } else if (i != 0) {
            return {};
        }
        const std::size_t start = i;
        if (i == expression.size() || !isNameStart(expression[i])) return {};
        while (i < expression.size() && isNamePart(expression[i])) ++i;
        if (steps.size() == XQuery::kMaxSteps) return {};
        XQuery::Step& step = steps.emplace_back();
        step.name.assign(expression.begin() + start, expression.begin() + i);  // ASCII
        step.descendant = descendant;
        descendant = false;
        if (i == expression.size()) return steps;
    }
}

}  // namespace

XQuery::XQuery(std::u16string_view expression)
    : text_(expression), steps_(plainPathSteps(expression)) {
    // A NUL would cut the expression short where pugixml reads it.
    if (!steps_.empty() || expression.find(u'\0') != std::u16string_view::npos) return;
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

// Several plain paths, evaluated together by one walk. Each path of n steps
// owns n + 1 consecutive bits of a 64-bit set: its first bit stands for the
// document (no step matched yet), bit k for its first k steps matched. While
// walking, each open element carries which of these prefixes end at the
// element itself (matched) and at it or any ancestor (reached): a child step
// continues a prefix matched by the parent, a descendant step one reached by
// it. An element that matches a path's last step is one that the path
// selects. So each element costs a few operations on two words and a name
// comparison per step that could match there, whatever the nesting.
class Walk {
public:
    static constexpr std::size_t kBits = 64;

    // Adds `query`'s steps under `index`; false when its bits do not fit.
    bool add(const XQuery& query, std::size_t index) {
        const std::size_t n = query.steps().size();
        if (used_ + n + 1 > kBits) return false;
        const std::size_t first = used_;
        base_ |= bit(first);
        for (std::size_t k = 1; k <= n; ++k) {
            const XQuery::Step& step = query.steps()[k - 1];
            (step.descendant ? descendant_ : child_) |= bit(first + k);
            names_[first + k] = step.name.c_str();
        }
        last_ |= bit(first + n);
        index_[first + n] = index;
        queryBits_[first + n] = ((bit(first + n) << 1) - 1) & ~(bit(first) - 1);
        used_ += n + 1;
        return true;
    }
    bool empty() const { return used_ == 0; }

    // Visits in document order each element that one of the paths selects:
    // `selected(element, index)` for each such path, which returns whether
    // that path wants more elements. The walk ends when no path does.
    template <class Selected>
    void run(const pugi::xml_document& document, Selected&& selected) const {
        uint64_t active = ~uint64_t{0};
        Stack open;
        const Level top{base_, next(base_, base_, active)};
        if (!top.candidates) return;
        open.push(top);
        pugi::xml_node node = document.first_child();
        if (!node) return;
        // Each step asks pugixml once for each link it follows: the calls
        // are most of the walk's cost.
        for (;;) {
            if (node.type() == pugi::node_element) {
                const Level parent = open.top();
                const uint64_t candidates = parent.candidates & active;
                uint64_t matched = candidates ? matching(node.name(), candidates) : 0;
                for (uint64_t done = matched & last_; done; done &= done - 1) {
                    const int b = std::countr_zero(done);
                    if (!selected(node, index_[b])) active &= ~queryBits_[b];
                }
                if (!(active & last_)) return;
                matched &= active;
                const uint64_t reached = parent.reached | matched;
                const Level here{reached, next(matched, reached, active)};
                if (here.candidates) {
                    // An element that holds one text, or nothing, has no
                    // element to select below it.
                    const pugi::xml_node child = node.first_child();
                    if (child && (child.type() == pugi::node_element || child.next_sibling())) {
                        open.push(here);
                        node = child;
                        continue;
                    }
                }
            }
            pugi::xml_node sibling = node.next_sibling();
            while (!sibling) {
                node = node.parent();
                if (node == document) return;
                open.pop();
                sibling = node.next_sibling();
            }
            node = sibling;
        }
    }

private:
    struct Level {
        uint64_t reached;     // prefixes matched at the element or an ancestor
        uint64_t candidates;  // steps that a child of the element may match
    };
    // The levels of the open elements: the first ones in place, deeper ones
    // (a document may nest as deep as it likes once built) on the heap.
    class Stack {
    public:
        void push(const Level& level) {
            if (size_ < inPlace_.size()) {
                inPlace_[size_] = level;
            } else {
                deeper_.push_back(level);
            }
            ++size_;
        }
        const Level& top() const {
            return size_ <= inPlace_.size() ? inPlace_[size_ - 1] : deeper_.back();
        }
        void pop() {
            if (size_ > inPlace_.size()) deeper_.pop_back();
            --size_;
        }

    private:
        std::array<Level, 64> inPlace_;
        std::vector<Level> deeper_;
        std::size_t size_ = 0;
    };

    static constexpr uint64_t bit(std::size_t b) { return uint64_t{1} << b; }

    uint64_t next(uint64_t matched, uint64_t reached, uint64_t active) const {
        return (((matched << 1) & child_) | ((reached << 1) & descendant_)) & active;
    }
    // The candidate steps whose name is `name`, compared as UTF-8 bytes.
    uint64_t matching(const char* name, uint64_t candidates) const {
        uint64_t matched = 0;
        for (; candidates; candidates &= candidates - 1) {
            const int b = std::countr_zero(candidates);
            const char* stepName = names_[b];
            if (name[0] == stepName[0] && std::strcmp(name, stepName) == 0) matched |= bit(b);
        }
        return matched;
    }

    uint64_t base_ = 0, child_ = 0, descendant_ = 0, last_ = 0;
    std::size_t used_ = 0;
    // Read only at the bits that add() set, so left unset elsewhere: a walk
    // is made for every read.
    std::array<const char*, kBits> names_;
    std::array<std::size_t, kBits> index_;   // at a last bit: the path's index
    std::array<uint64_t, kBits> queryBits_;  // at a last bit: all the path's bits
};

pugi::xpath_node firstOfPath(const XQuery& query, const pugi::xml_document& document) {
    Walk walk;
    walk.add(query, 0);
    pugi::xpath_node first;
    walk.run(document, [&](pugi::xml_node element, std::size_t) {
        first = pugi::xpath_node(element);
        return false;
    });
    return first;
}

// Whether the query can select nodes, without a log line.
bool canSelect(const XQuery& query) {
    if (query.isPlainPath()) return true;
    const pugi::xpath_query* compiled = query.compiled();
    return compiled && compiled->return_type() == pugi::xpath_type_node_set;
}

}  // namespace

bool selects(const XQuery& query) {
    if (canSelect(query)) return true;
    log::utility(log::kError, log::component::kXml,
                 u"Caught exception in ... nodeExistsXQuery. com error:%x  system error:%d",
                 kErrorFail, errno);
    return false;
}

bool anyMatch(const XQuery& query, const pugi::xml_document& document) {
    if (query.isPlainPath()) return static_cast<bool>(firstOfPath(query, document));
    // A node-set expression as a boolean stops at the first node found.
    return query.compiled()->evaluate_boolean(document);
}

pugi::xpath_node firstMatch(const XQuery& query, const pugi::xml_document& document) {
    if (query.isPlainPath()) return firstOfPath(query, document);
    return query.compiled()->evaluate_node(document);
}

std::vector<pugi::xpath_node> allMatches(const XQuery& query, const pugi::xml_document& document) {
    if (query.isPlainPath()) {
        Walk walk;
        walk.add(query, 0);
        std::vector<pugi::xpath_node> selected;
        walk.run(document, [&](pugi::xml_node element, std::size_t) {
            // Lists are short: one allocation, not one per doubling.
            if (selected.empty()) selected.reserve(8);
            selected.emplace_back(element);
            return true;
        });
        return selected;
    }
    pugi::xpath_node_set selected = query.compiled()->evaluate_node_set(document);
    // A set gathered over several context nodes may be unsorted.
    selected.sort();
    return std::vector<pugi::xpath_node>(selected.begin(), selected.end());
}

void forEachMatchingElement(const XQuery& query, const pugi::xml_document& document,
                            ElementVisitor visit) {
    if (query.isPlainPath()) {
        Walk walk;
        walk.add(query, 0);
        walk.run(document, [&](pugi::xml_node element, std::size_t) { return visit(element); });
        return;
    }
    pugi::xpath_node_set selected = query.compiled()->evaluate_node_set(document);
    selected.sort();
    for (const pugi::xpath_node& item : selected) {
        const pugi::xml_node node = item.node();
        if (node.type() == pugi::node_element && !visit(node)) return;
    }
}

void firstMatches(std::span<const XQuery* const> queries, const pugi::xml_document& document,
                  std::span<pugi::xpath_node> first) {
    auto record = [&](pugi::xml_node element, std::size_t index) {
        first[index] = pugi::xpath_node(element);
        return false;
    };
    Walk walk;
    for (std::size_t i = 0; i < queries.size(); ++i) {
        first[i] = pugi::xpath_node();
        if (!queries[i] || !canSelect(*queries[i])) continue;
        const XQuery& query = *queries[i];
        if (!query.isPlainPath()) {
            first[i] = firstMatch(query, document);
            continue;
        }
        if (walk.add(query, i)) continue;
        // Sixty-four bits hold a handful of paths; more take another walk.
        walk.run(document, record);
        walk = Walk();
        walk.add(query, i);
    }
    if (!walk.empty()) walk.run(document, record);
}

std::size_t firstStringValues(std::span<const XQuery* const> queries,
                              const pugi::xml_document& document, std::span<std::u16string> values,
                              std::span<bool> found) {
    const std::size_t n = queries.size();
    if (values.size() != n || found.size() != n) return 0;
    std::fill(found.begin(), found.end(), false);
    for (const XQuery* query : queries)
        if (query) selects(*query);  // logs an invalid one, which then finds nothing
    // A request has a handful of fields: room for them here, more on the heap.
    constexpr std::size_t kInPlace = 16;
    std::array<pugi::xpath_node, kInPlace> firstInPlace;
    std::array<std::u16string, kInPlace> readInPlace;
    std::vector<pugi::xpath_node> firstOnHeap;
    std::vector<std::u16string> readOnHeap;
    if (n > kInPlace) {
        firstOnHeap.resize(n);
        readOnHeap.resize(n);
    }
    const std::span<pugi::xpath_node> first =
        n > kInPlace ? std::span(firstOnHeap) : std::span(firstInPlace).first(n);
    const std::span<std::u16string> read =
        n > kInPlace ? std::span(readOnHeap) : std::span(readInPlace).first(n);
    firstMatches(queries, document, first);
    // Every value is read before any changes, so that a failure changes none.
    for (std::size_t i = 0; i < n; ++i)
        if (first[i]) read[i] = stringValue(first[i]);
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!first[i]) continue;
        values[i] = std::move(read[i]);
        found[i] = true;
        ++count;
    }
    return count;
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

std::u16string stringValue(const pugi::xpath_node& item) {
    if (const char* text = singleText(item)) return utf::toUtf16(text);
    std::string gathered;
    appendTextContent(item, gathered);
    return utf::toUtf16(gathered);
}

std::string_view stringView(const pugi::xpath_node& item, std::string& gathered) {
    if (const char* text = singleText(item)) return text;
    gathered.clear();
    appendTextContent(item, gathered);
    return gathered;
}

namespace {

// stringView for an element that a walk selected.
std::string_view elementTextView(pugi::xml_node element, std::string& gathered) {
    const pugi::xml_node child = element.first_child();
    if (!child) return {};
    if (!child.next_sibling()) {
        const pugi::xml_node_type type = child.type();
        if (type == pugi::node_pcdata || type == pugi::node_cdata) return child.value();
    }
    gathered.clear();
    appendTextContent(pugi::xpath_node(element), gathered);
    return gathered;
}

}  // namespace

// The walk hands each selected element straight to its view: no list of
// nodes in between.
std::size_t firstStringViews(std::span<const XQuery* const> queries,
                             const pugi::xml_document& document, std::span<std::string_view> values,
                             std::span<std::string> gathered, std::span<bool> found) {
    const std::size_t n = queries.size();
    if (values.size() != n || gathered.size() != n || found.size() != n) return 0;
    std::fill(found.begin(), found.end(), false);
    std::fill(values.begin(), values.end(), std::string_view());
    try {
        auto record = [&](pugi::xml_node element, std::size_t index) {
            values[index] = elementTextView(element, gathered[index]);
            found[index] = true;
            return false;
        };
        Walk walk;
        for (std::size_t i = 0; i < n; ++i) {
            const XQuery* query = queries[i];
            if (!query || !selects(*query)) continue;  // an invalid one is logged, finds nothing
            if (!query->isPlainPath()) {
                if (const pugi::xpath_node first = firstMatch(*query, document)) {
                    values[i] = stringView(first, gathered[i]);
                    found[i] = true;
                }
                continue;
            }
            if (walk.add(*query, i)) continue;
            // Sixty-four bits hold a handful of paths; more take another walk.
            walk.run(document, record);
            walk = Walk();
            walk.add(*query, i);
        }
        if (!walk.empty()) walk.run(document, record);
    } catch (...) {
        std::fill(found.begin(), found.end(), false);
        std::fill(values.begin(), values.end(), std::string_view());
        throw;
    }
    return static_cast<std::size_t>(std::count(found.begin(), found.end(), true));
}

Utf16Value::Utf16Value(std::string_view utf8) {
    if (utf8.size() <= kInPlace) {
        std::size_t i = 0;
        for (; i < utf8.size(); ++i) {
            const auto byte = static_cast<unsigned char>(utf8[i]);
            if (byte >= 0x80) break;
            inPlace_[i] = byte;
        }
        if (i == utf8.size()) {
            inPlace_[i] = u'\0';
            data_ = inPlace_.data();
            size_ = i;
            return;
        }
    }
    utf::appendUtf16(utf8, converted_);
    data_ = converted_.c_str();
    size_ = converted_.size();
}

const char* attributeValue(pugi::xml_node element, std::string_view name) {
    if (element.type() != pugi::node_element || name.empty() ||
        name.find('\0') != std::string_view::npos)
        return nullptr;
    for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
        // strncmp stops at the end of the shorter name; the terminator check
        // then tells "ab" from "abc".
        const char* attributeName = a.name();
        if (std::strncmp(attributeName, name.data(), name.size()) == 0 &&
            attributeName[name.size()] == '\0')
            return a.value();
    }
    return nullptr;
}

}  // namespace xml
}  // namespace vantle
