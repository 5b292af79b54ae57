// Fuzzes the XML wrapper: parsing, each kind of query with the program's own
// expressions and fuzzed ones, maps, building, serialising, and appending
// nodes across documents. One input is a sequence of operations on three
// parsers and a small pool of node handles:
//
//   'P' parser, text            initWithXMLString
//   'Q' parser, kind, pick, expression   a query: kind 0 nodeExists, 1
//       stringValue, 2 getNode (into the pool), 3 getNodeList and every
//       item of it; pick selects one of the program's expressions, or past
//       their end the expression field itself
//   'C' parser, handle          getChildNodeList and every item of it
//   'A' parser, handle          getAttrsMapOfNode and getMapFromNode
//   'r' parser                  getRootNode (into the pool)
//   'N' parser, name, value, handle, keep   addChildToNode by name and value
//   'n' parser, handle, handle  addChildToNode of one handle under another,
//       from any document into any other, a node's own ancestors included
//   't' parser, handle, name, value   addAttributeToNode
//   'S' parser, handle          getNodeXMLString
//   'X' parser                  getXMLString
//   'W' parser, path            a plain path (the field itself when it is one,
//       otherwise one made of its bytes: per byte the axis and a name from
//       a small set) evaluated by the walk and by pugixml's XPath
//   'M' parser, paths           the first string-values of several paths read
//       in one walk, each against its own stringValueForXQuery
//
// Invariants: whatever a parser serialises parses again, a parser never
// answers after it has refused a document as if it held another one, and the
// walk selects exactly what XPath selects, in the same order.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf.h"
#include "fuzz_input.h"
#include "utils/xml_parser.h"
#include "utils/xml_query.h"

namespace {

using vantle::XmlElement;
using vantle::XmlNodeList;
using vantle::XMLParser;
using vantle::XQuery;
using vantle::fuzz::check;

// Every expression the program uses, and a few that it does not.
const char16_t* const kExpressions[] = {
    u"//CommandLineArguments/appletID",
    u"//CommandLineArguments/isHighDPI",
    u"//ContinueDownload",
    u"//R7Config/config/namespace",
    u"//action",
    u"//assetId",
    u"//category",
    u"//feature-response/feature-entry",
    u"//filePrefs/fileSync",
    u"//localizedData/data",
    u"//message//clouds",
    u"//output",
    u"//profileData/AccessToken",
    u"//requestType",
    u"//response",
    u"//response/status",
    u"//response/storage/free",
    u"/xmldata/link",
    u"/xmldata/logInfo",
    u"xmldata/date",
    u"xmldata/limit",
    u"//*",
    u"//text()",
    u"//@*",
    u"/*",
    u"/",
    u"//a//b",
    u"count(//a)",
};

const std::vector<std::unique_ptr<XQuery>>& programQueries() {
    static const auto queries = [] {
        std::vector<std::unique_ptr<XQuery>> out;
        for (const char16_t* e : kExpressions) out.push_back(std::make_unique<XQuery>(e));
        return out;
    }();
    return queries;
}

constexpr std::size_t kPoolSize = 8;

struct State {
    std::array<XMLParser, 3> parsers;
    std::array<XmlElement, kPoolSize> pool;
    std::size_t next = 0;

    XMLParser& parser(vantle::fuzz::FuzzInput& in) { return parsers[in.number() % parsers.size()]; }
    XmlElement& handle(vantle::fuzz::FuzzInput& in) { return pool[in.number() % kPoolSize]; }
    void keep(const XmlElement& e) {
        if (e) pool[next++ % kPoolSize] = e;
    }
    // After a change: a node may have gone into any parser's document.
    void checkAllReparse() const;
};

// Elements on the longest path from `root` down.
std::size_t depth(pugi::xml_node root) {
    std::size_t deepest = 0, here = 0;
    for (pugi::xml_node n = root; n;) {
        if (n.type() == pugi::node_element) deepest = std::max(deepest, ++here);
        if (n.first_child()) {
            n = n.first_child();
            continue;
        }
        if (n.type() == pugi::node_element) --here;
        while (n != root && !n.next_sibling()) {
            n = n.parent();
            if (n.type() == pugi::node_element) --here;
        }
        n = n == root ? pugi::xml_node() : n.next_sibling();
    }
    return deepest;
}

// Nodes in the subtree of `root`, itself included.
std::size_t nodes(pugi::xml_node root) {
    std::size_t count = 0;
    for (pugi::xml_node n = root; n;) {
        ++count;
        if (n.first_child()) {
            n = n.first_child();
            continue;
        }
        while (n != root && !n.next_sibling()) n = n.parent();
        n = n == root ? pugi::xml_node() : n.next_sibling();
    }
    return count;
}
constexpr std::size_t kMaxNodes = 20'000;

// The wrapper refuses to parse documents nested deeper than this, though it
// can build them.
constexpr std::size_t kMaxDepth = 1024;

// The parser's serialisation parses again.
void checkReparses(const XMLParser& parser) {
    XmlElement root;
    if (!parser.getRootNode(root) || !root || depth(root.node()) > kMaxDepth) return;
    std::u16string text;
    check(parser.getXMLString(text));
    XMLParser again;
    check(again.initWithXMLString(text));
}

void State::checkAllReparse() const {
    for (const XMLParser& p : parsers) checkReparses(p);
}

void walk(State& s, const XMLParser& parser, const XmlNodeList& list, std::size_t count) {
    check(list.size() == count);
    for (std::size_t i = 0; i <= count; ++i) {
        XmlElement item = parser.getNodeAtIndexFromNodeList(list, i);
        if (i == count) check(!item);
        s.keep(item);
    }
}

void query(State& s, vantle::fuzz::FuzzInput& in) {
    XMLParser& parser = s.parser(in);
    const uint8_t kind = in.number();
    const std::size_t pick = in.number();
    const std::u16string expression = in.text();
    const auto& program = programQueries();
    std::unique_ptr<XQuery> own;
    const XQuery* q;
    if (pick < program.size()) {
        q = program[pick].get();
    } else {
        own = std::make_unique<XQuery>(expression);
        q = own.get();
    }
    switch (kind % 4) {
        case 0:
            parser.nodeExistsXQuery(*q);
            break;
        case 1: {
            std::u16string out = u"unchanged";
            if (!parser.stringValueForXQuery(*q, out)) check(out == u"unchanged");
            break;
        }
        case 2:
            s.keep(parser.getNodeForXQuery(*q));
            break;
        default: {
            std::size_t count = 99;
            XmlNodeList list = parser.getNodeListForXQuery(*q, &count);
            if (!list) check(count == 0);
            walk(s, parser, list, count);
        }
    }
}

// A plain path from a fuzzed field: the field when it is one, otherwise a path
// of one step per byte (at most six), its axis from the low bit and its name
// from a set in which names nest and one is the prefix of another.
std::u16string plainPath(const std::u16string& field) {
    if (XQuery(field).isPlainPath()) return field;
    static const char16_t* const names[] = {u"a", u"b", u"ab", u"message", u"clouds", u"xmldata"};
    std::u16string path;
    for (std::size_t i = 0; i < field.size() && i < 6; ++i) {
        const unsigned unit = field[i];
        if (i > 0 || unit & 2) path += (unit & 1) ? u"//" : u"/";
        path += names[(unit >> 2) % std::size(names)];
    }
    return path.empty() ? u"//a" : path;
}

// The walk selects what pugixml's XPath selects, in document order.
void compareWithXPath(const XMLParser& parser, const std::u16string& path) {
    XmlElement root;
    if (!parser.getRootNode(root) || !root.document()) return;
    const pugi::xml_document& document = *root.document();
    const XQuery query(path);
    check(query.isPlainPath());
    const pugi::xpath_query xpath(vantle::utf::toUtf8(path).c_str());
    check(static_cast<bool>(xpath));
    pugi::xpath_node_set expected = xpath.evaluate_node_set(document);
    expected.sort();
    const std::vector<pugi::xpath_node> all = vantle::xml::allMatches(query, document);
    check(all.size() == expected.size());
    for (std::size_t i = 0; i < all.size(); ++i) check(all[i] == expected[i]);
    check(vantle::xml::anyMatch(query, document) == !expected.empty());
    check(vantle::xml::firstMatch(query, document) == xpath.evaluate_node(document));
}

// Several string-values in one walk are each query's own.
void compareBatch(const XMLParser& parser, vantle::fuzz::FuzzInput& in) {
    const std::size_t n = 1 + in.number() % 8;
    std::vector<std::unique_ptr<XQuery>> owned;
    std::vector<const XQuery*> queries;
    for (std::size_t i = 0; i < n; ++i) {
        const std::u16string field = in.text();
        // Now and then an expression of another shape, or an invalid one.
        owned.push_back(std::make_unique<XQuery>(i % 3 == 2 ? field : plainPath(field)));
        queries.push_back(owned.back().get());
    }
    std::vector<std::u16string> values(n, u"unchanged");
    std::unique_ptr<bool[]> found(new bool[n]());
    const std::size_t count =
        parser.stringValuesForXQueries(queries, values, std::span<bool>(found.get(), n));
    std::size_t expectedCount = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::u16string value = u"unchanged";
        const bool one = parser.stringValueForXQuery(*queries[i], value);
        check(one == found[i]);
        check(value == values[i]);
        expectedCount += one;
    }
    check(count == expectedCount);

    // The same values as views of the document.
    std::vector<std::string_view> views(n);
    std::vector<std::string> gathered(n);
    std::unique_ptr<bool[]> viewFound(new bool[n]());
    check(parser.stringViewsForXQueries(queries, views, gathered,
                                        std::span<bool>(viewFound.get(), n)) == count);
    for (std::size_t i = 0; i < n; ++i) {
        check(viewFound[i] == found[i]);
        check(found[i] ? vantle::utf::toUtf16(views[i]) == values[i] : views[i].empty());
        if (found[i]) check(vantle::xml::Utf16Value(views[i]).view() == values[i]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    vantle::fuzz::FuzzInput in(data, size);
    State s;
    while (!in.empty()) {
        switch (in.byte()) {
            case 'P': {
                XMLParser& parser = s.parser(in);
                const std::u16string text = in.text();
                std::u16string before, after;
                const bool had = parser.getXMLString(before);
                if (parser.initWithXMLString(text)) {
                    checkReparses(parser);
                } else if (had) {
                    check(parser.getXMLString(after) && after == before);  // the old one stays
                }
                break;
            }
            case 'Q':
                query(s, in);
                break;
            case 'C': {
                XMLParser& parser = s.parser(in);
                std::size_t count = 99;
                XmlNodeList list = parser.getChildNodeList(s.handle(in), &count);
                if (!list) check(count == 0);
                walk(s, parser, list, count);
                break;
            }
            case 'A': {
                XMLParser& parser = s.parser(in);
                const XmlElement& node = s.handle(in);
                parser.getAttrsMapOfNode(node);
                for (const auto& [name, text] : parser.getMapFromNode(node))
                    check(!name.empty() && name.size() <= 259 && !text.empty());
                break;
            }
            case 'r': {
                XmlElement root;
                s.parser(in).getRootNode(root);
                s.keep(root);
                break;
            }
            case 'N': {
                XMLParser& parser = s.parser(in);
                const std::u16string name = in.text();
                const std::u16string value = in.text();
                const XmlElement parent = s.handle(in);
                XmlElement made;
                if (in.number() % 2) {
                    if (parser.addChildToNode(name, value, parent, made)) check(bool(made));
                    s.keep(made);
                } else {
                    parser.addChildToNode(name, value, parent);
                }
                s.checkAllReparse();
                break;
            }
            case 'n': {
                XMLParser& parser = s.parser(in);
                const XmlElement node = s.handle(in);
                const XmlElement parent = s.handle(in);
                // Copies into copies double a document each time: keep them
                // small enough to check.
                if (node && parent && nodes(node.node()) + nodes(parent.node().root()) > kMaxNodes)
                    break;
                parser.addChildToNode(node, parent);
                s.checkAllReparse();
                break;
            }
            case 't': {
                XMLParser& parser = s.parser(in);
                const XmlElement element = s.handle(in);
                const std::u16string name = in.text();
                const std::u16string value = in.text();
                parser.addAttributeToNode(element, name, value);
                s.checkAllReparse();
                break;
            }
            case 'S': {
                XMLParser& parser = s.parser(in);
                std::u16string out;
                parser.getNodeXMLString(s.handle(in), out);
                break;
            }
            case 'X':
                checkReparses(s.parser(in));
                break;
            case 'W': {
                const XMLParser& parser = s.parser(in);
                compareWithXPath(parser, plainPath(in.text()));
                break;
            }
            case 'M':
                compareBatch(s.parser(in), in);
                break;
            default:
                break;
        }
    }
    return 0;
}
