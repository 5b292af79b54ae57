/*
 * Exercises XMLParser, XQuery and utilReadUTF8File on literal, generated and on-disk documents,
 * checking return values, output parameters and log lines together. The fixture installs
 * captureLog as the utility sink; it appends to the global logLines under logMutex, and takeLog
 * hands those lines over and empties the list, so a check sees what was logged since the previous
 * take. Output parameters are often prefilled with a sentinel, which tells a value left alone from
 * one that was cleared. TempFile, SpecialFiles and AllocationFailure undo their effect in their
 * destructors, so their scope decides how long it lasts.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/utf.h"
#include "platform_fixtures.h"
#include "utils/xml_parser.h"

namespace vantle {
namespace {

using namespace std::string_view_literals;

// One line of the utility log, its arguments rendered as text (%x in hex).
struct LogLine {
    int32_t level;
    // The format is kept unexpanded, so tests can compare it exactly while paths and error numbers
    // vary from run to run.
    std::u16string format;
    // One entry per %s, %d or %x, in the order of the format.
    std::vector<std::u16string> args;
};

// Guards logLines while captureLog appends and takeLog empties it.
std::mutex logMutex;
std::vector<LogLine> logLines;

// Stands in for the real log sink. It walks the format itself because the strings are UTF-16, and
// turns each argument into text at once, since the pointers passed in need not outlive the call.
void captureLog(int32_t level, const char16_t* module, const char16_t* component,
                const char16_t* /*reserved1*/, const char16_t* /*reserved2*/,
                const char16_t* format, ...) {
    EXPECT_EQ(std::u16string(module), u"VADOZovuv");
    EXPECT_EQ(std::u16string(component), u"XMLParser");
    LogLine line{level, format, {}};
    va_list args;
    va_start(args, format);
    // The walk must take the arguments in step with the format: va_arg moves on by one argument of
    // the named type, so a conversion not handled here would take none and shift the ones after
    // it. For "com error:%x  system error:%d" it stores two entries, hex first and decimal second.
    for (const char16_t* p = format; *p; ++p) {
        if (*p != u'%') continue;
        ++p;
        if (*p == u's') {
            line.args.emplace_back(va_arg(args, const char16_t*));
        } else if (*p == u'd') {
            line.args.push_back(utf::toUtf16(std::to_string(va_arg(args, int32_t))));
        } else if (*p == u'x') {
            // A 32-bit value has at most eight hex digits, so 16 bytes hold it with its
            // terminator.
            char hex[16];
            std::snprintf(hex, sizeof hex, "%x", va_arg(args, uint32_t));
            line.args.push_back(utf::toUtf16(hex));
        }
    }
    va_end(args);
    // The line is complete before the lock is taken, so only the append is serialised between
    // logging threads.
    std::lock_guard lock(logMutex);
    logLines.push_back(std::move(line));
}

// Parsers built from small literal documents, and the log of each test.
class XmlParserTest : public ::testing::Test {
protected:
    void SetUp() override {
        // logLines is global and outlives a test, so lines that an earlier test did not take are
        // dropped before this one starts.
        logLines.clear();
        log::setSink(log::Sink::kUtility, captureLog);
    }
    void TearDown() override { log::setSink(log::Sink::kUtility, nullptr); }

    static XMLParser parsed(std::u16string_view xml) {
        XMLParser parser;
        // EXPECT rather than ASSERT, because ASSERT needs a function that returns void. After a
        // failure the caller goes on with whatever state the parser is in.
        EXPECT_TRUE(parser.initWithXMLString(xml)) << utf::toUtf8(xml);
        return parser;
    }
    // Answers nullopt when the query fails, so that a missing node differs from a node with empty
    // text. On failure it also checks that the parser left the output string as it was.
    static std::optional<std::u16string> value(const XMLParser& parser, std::u16string_view path) {
        std::u16string out = u"untouched";
        if (!parser.stringValueForXQuery(XQuery(path), out)) {
            EXPECT_EQ(out, u"untouched");
            return std::nullopt;
        }
        return out;
    }
    static std::u16string serialised(const XMLParser& parser) {
        std::u16string out;
        EXPECT_TRUE(parser.getXMLString(out));
        return out;
    }
    static std::vector<LogLine> takeLog() {
        std::lock_guard lock(logMutex);
        // The exchange empties the list in the same locked step as it reads it, so no line is lost
        // or seen twice.
        return std::exchange(logLines, {});
    }
    // The log holds exactly one line, with this format and level.
    static void expectOneLine(std::u16string_view format, int32_t level) {
        // Takes the log, so a second check after this one starts from an empty list. The size is
        // asserted because the next lines index the first entry; a failed ASSERT leaves only this
        // helper, and the calling test goes on.
        const std::vector<LogLine> lines = takeLog();
        ASSERT_EQ(lines.size(), 1u) << utf::toUtf8(format);
        EXPECT_EQ(lines[0].format, format);
        EXPECT_EQ(lines[0].level, level);
    }
    static XmlElement root(const XMLParser& parser) {
        XmlElement out;
        EXPECT_TRUE(parser.getRootNode(out));
        return out;
    }
};

TEST_F(XmlParserTest, RefusesWhatIsNotOneWellFormedDocumentSilently) {
    std::u16string manyAttributes = u"<a";
    // Gives forty different names, n0 to n39. The array below adds n17 once more, so the repeated
    // name has to be found among many attributes and not just next to its twin.
    for (int i = 0; i < 40; ++i) manyAttributes += u" n" + utf::toUtf16(std::to_string(i)) + u"=''";
    // Covers structure, references and attributes. In the entry with y='x=1' the text inside the
    // quotes is no attribute; what makes it malformed is the second x, written with a line feed
    // and a tab around its equals sign. The DOCTYPE entry declares e, yet &e; is refused: only the
    // five predefined names and character references are taken.
    const std::u16string malformed[] = {
        u"",
        u"  \n ",
        u"<!-- only a comment -->",
        u"<?xml version=\"1.0\"?>",
        u"<a/><b/>",
        u"<a/>text",
        u"text<a/>",
        u"<a/><![CDATA[x]]>",
        u"<a x='1' x='2'/>",
        u"<a><b x='1' y='2' x='3'/></a>",
        manyAttributes + u" n17='again'/>",
        u"<a>&</a>",
        u"<a>fish & chips</a>",
        u"<a>&nbsp;</a>",
        u"<a>&amp</a>",
        u"<a>&#;</a>",
        u"<a>&#x;</a>",
        u"<a>&#xZ;</a>",
        u"<a>&#12a;</a>",
        u"<a>&#0;</a>",
        u"<a>&#xD800;</a>",
        u"<a>&#x110000;</a>",
        u"<a>&#99999999999;</a>",
        u"<a x='&'/>",
        u"<a x=\"&foo;\"/>",
        u"<a x='<'/>",
        u"<a x='<!--'>&bad;<!-- --></a>",
        u"<a x='>' x='1'/>",
        u"<a x = '1' y='x=1' x\n=\t\"3\"/>",
        u"<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>",
        u"<a>",
        u"<a></b>",
        u"</a>",
        u"<a",
        u"<1a/>",
        u"<a><!-- not closed </a>",
        u"<a><![CDATA[ not closed </a>",
    };
    for (const std::u16string& xml : malformed) {
        // The parser starts with a document so that the loop can show that a refused one does not
        // replace it: //old must still read "kept".
        XMLParser parser = parsed(u"<old>kept</old>");
        EXPECT_FALSE(parser.initWithXMLString(xml)) << utf::toUtf8(xml);
        EXPECT_EQ(value(parser, u"//old"), u"kept") << utf::toUtf8(xml);
    }
    // Malformed input to initWithXMLString is reported by the return value alone; the log line for
    // it comes from initWithXMLPath.
    EXPECT_TRUE(takeLog().empty());
    EXPECT_FALSE(XMLParser().initWithXMLString(u"<a>&</a>"));
    EXPECT_FALSE(XMLParser().isInitialized());
}

TEST_F(XmlParserTest, AcceptsWellFormedDocuments) {
    struct Case {
        std::u16string_view xml;
        std::u16string_view text;  // the string-value of the document
    };
    // Comments and processing instructions add nothing to the string-value, while CDATA and
    // decoded references do: &#65; and &#x42; give A and B, and &#x1F600; gives a surrogate pair.
    // Quotes, brackets and '>' inside the DOCTYPE's comment and instruction must not end the
    // DOCTYPE early. A line break written as CR LF reads back as LF.
    const Case cases[] = {
        {u"<a/>", u""},
        {u"\uFEFF  <a>x</a>\n  ", u"x"},
        {u"<?xml version=\"1.0\"?><!-- c --><?pi & ?><a>x</a><!-- d -->", u"x"},
        {u"<a>&lt;&gt;&amp;&apos;&quot;&#65;&#x42;&#x1F600;</a>", u"<>&'\"AB\U0001F600"},
        {u"<a><!-- & < --><![CDATA[ & < ]]><?pi & < ?></a>", u" & < "},
        {u"<!DOCTYPE a [<!ENTITY e \"&#38;\"> <!-- ' ] > --> <?p ]?>]><a x='\"&amp;\"'>y</a>",
         u"y"},
        {u"<a x='a>b' y=\"'\">z</a>", u"z"},
        {u"<a x='1' xx='2' y='x=1' z = \"x\" />", u""},
        {u"<a\r\n x='1'>l1\r\nl2</a>", u"l1\nl2"},
        // Blank text between elements is not kept.
        {u"<a><b>1</b> <b>2</b></a>", u"12"},
        {u"<r:a xmlns:r='urn:r' é='1'>\u00e9\u4e2d</r:a>", u"\u00e9\u4e2d"},
    };
    for (const Case& c : cases) {
        XMLParser parser = parsed(c.xml);
        // The path "/" selects the document node, whose string-value joins all text below it, as
        // in "1" and "2" giving "12".
        EXPECT_EQ(value(parser, u"/"), c.text) << utf::toUtf8(c.xml);
    }
}

// An operation with its not-initialised (or refusal) line; `call` answers
// whether the operation returned its failure value.
struct Expectation {
    std::u16string_view format;
    int32_t level;
    // A plain function pointer, so the lambdas in the tables cannot capture; they reach what they
    // need through the parser argument and static helpers.
    bool (*call)(XMLParser&);
};

// A node and a node list of another, initialised parser.
const XMLParser& otherParser() {
    // Built at the first call and kept until the process ends, so handles taken from it stay
    // usable in any test.
    static const XMLParser other = [] {
        XMLParser p;
        p.initWithXMLString(u"<o><c>1</c></o>");
        return p;
    }();
    return other;
}
XmlElement otherNode() {
    return otherParser().getNodeForXQuery(XQuery(u"/o"));
}
XmlNodeList otherList() {
    return otherParser().getNodeListForXQuery(XQuery(u"//c"));
}

TEST_F(XmlParserTest, WithoutDocumentEachOperationWarnsOnceAndFails) {
    // Outputs start with a value that failure must either keep or reset: strings stay "x", while
    // the count goes from 5 to 0 and an XmlElement stays null. Some lines are shared or differ:
    // getNodeAtIndexFromNodeList logs the line of getNodeListForXQuery, and addAttributeToNode has
    // its own wording at kHighest.
    const Expectation expectations[] = {
        {u"stringValueForXQuery ... XMLParser not Initialized ...", log::kWarning,
         [](XMLParser& p) {
             std::u16string out = u"x";
             return !p.stringValueForXQuery(XQuery(u"//c"), out) && out == u"x";
         }},
        {u"getNodeForXQuery ... XMLParser not Initialized ...", log::kWarning,
         [](XMLParser& p) { return !p.getNodeForXQuery(XQuery(u"//c")); }},
        {u"getNodeListForXQuery ... XMLParser not Initialized ...", log::kWarning,
         [](XMLParser& p) {
             std::size_t count = 5;
             return !p.getNodeListForXQuery(XQuery(u"//c"), &count) && count == 0;
         }},
        {u"getNodeListForXQuery ... XMLParser not Initialized ...", log::kWarning,
         [](XMLParser& p) { return !p.getNodeAtIndexFromNodeList(otherList(), 0); }},
        {u"getAttrsMapOfNode ... XMLParser not Initialized ...", log::kWarning,
         [](XMLParser& p) { return p.getAttrsMapOfNode(otherNode()).empty(); }},
        {u"getMapFromNode ... XMLParser not Initialized ...", log::kWarning,
         [](XMLParser& p) { return p.getMapFromNode(otherNode()).empty(); }},
        {u"getRootNode ... XMLParser not Initialized ...", log::kWarning,
         [](XMLParser& p) {
             XmlElement out;
             return !p.getRootNode(out) && !out;
         }},
        {u"addChildToNode ... XMLParser not Initialized ...", log::kWarning,
         [](XMLParser& p) { return !p.addChildToNode(otherNode(), otherNode()); }},
        {u"addChildToNode ... XMLParser not Initialized ...", log::kWarning,
         [](XMLParser& p) {
             XmlElement out;
             return !p.addChildToNode(u"n", u"v", otherNode(), out) && !out;
         }},
        {u"addChildToNode ... XMLParser not Initialized ...", log::kWarning,
         [](XMLParser& p) { return !p.addChildToNode(u"n", u"v", otherNode()); }},
        {u"xmldoc not initialized", log::kHighest,
         [](XMLParser& p) { return !p.addAttributeToNode(otherNode(), u"n", u"v"); }},
        {u"getNodeXMLString ... XMLParser not Initialized ...", log::kWarning,
         [](XMLParser& p) {
             std::u16string out = u"x";
             return !p.getNodeXMLString(otherNode(), out) && out == u"x";
         }},
        {u"getXMLString ... XMLParser not Initialized ...", log::kWarning,
         [](XMLParser& p) {
             std::u16string out = u"x";
             return !p.getXMLString(out) && out == u"x";
         }},
    };
    // The handles must be valid; a null one could make an operation fail for its argument instead
    // of for the missing document.
    ASSERT_TRUE(otherNode() && otherList());
    for (const Expectation& e : expectations) {
        // A fresh parser for each entry, so that no earlier call can have changed its state.
        XMLParser parser;
        EXPECT_TRUE(e.call(parser)) << utf::toUtf8(e.format);
        expectOneLine(e.format, e.level);
    }
    // The two silent ones.
    XMLParser parser;
    // Prefilled to show that getChildNodeList resets the count even though it logs nothing.
    std::size_t count = 5;
    EXPECT_FALSE(parser.nodeExistsXQuery(XQuery(u"//c")));
    EXPECT_FALSE(parser.getChildNodeList(otherNode(), &count));
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(takeLog().empty());
    // Nor does the other parser mind.
    EXPECT_EQ(value(otherParser(), u"//c"), u"1");
}

TEST_F(XmlParserTest, RefusalsLogTheirLine) {
    // Here the parser has a document and the arguments are at fault. Names that XML does not allow
    // count as such: the empty one, "a b" with its space, and "1n", which begins with a digit.
    // getAttrsMapOfNode logs the getMapFromNode line for a null node.
    const Expectation expectations[] = {
        {u"addChildToNode ... newNode or node is null!", log::kWarning,
         [](XMLParser& p) { return !p.addChildToNode(XmlElement(), root(p)); }},
        {u"addChildToNode ... newNode or node is null!", log::kWarning,
         [](XMLParser& p) { return !p.addChildToNode(root(p), XmlElement()); }},
        {u"addChildToNode ... node is null!", log::kWarning,
         [](XMLParser& p) { return !p.addChildToNode(u"n", u"v", XmlElement()); }},
        {u"addChildToNode ... node is null!", log::kWarning,
         [](XMLParser& p) {
             XmlElement out;
             return !p.addChildToNode(u"n", u"v", XmlElement(), out) && !out;
         }},
        {u"Caught exception in ... addChildToNode. com error:%x  system error:%d", log::kError,
         [](XMLParser& p) { return !p.addChildToNode(u"", u"v", root(p)); }},
        {u"Caught exception in ... addChildToNode. com error:%x  system error:%d", log::kError,
         [](XMLParser& p) {
             XmlElement out;
             return !p.addChildToNode(u"a b", u"v", root(p), out) && !out;
         }},
        {u"Error Occured. com error:%x system error:%d\n", log::kHighest,
         [](XMLParser& p) { return !p.addAttributeToNode(XmlElement(), u"n", u"v"); }},
        {u"Failed to add Attribute to XML error :%d", log::kHighest,
         [](XMLParser& p) { return !p.addAttributeToNode(root(p), u"1n", u"v"); }},
        {u"getMapFromNode ... Node is null.", log::kWarning,
         [](XMLParser& p) { return p.getMapFromNode(XmlElement()).empty(); }},
        {u"getMapFromNode ... Node is null.", log::kWarning,
         [](XMLParser& p) { return p.getAttrsMapOfNode(XmlElement()).empty(); }},
        {u"getNodeXMLString ... node is null!", log::kWarning,
         [](XMLParser& p) {
             std::u16string out = u"x";
             return !p.getNodeXMLString(XmlElement(), out) && out == u"x";
         }},
        {u"getNodeAtIndexFromNodeList ... NodeList is null.", log::kWarning,
         [](XMLParser& p) { return !p.getNodeAtIndexFromNodeList(XmlNodeList(), 0); }},
    };
    for (const Expectation& e : expectations) {
        XMLParser parser = parsed(u"<r/>");
        // Drops anything logged while setting up, so that expectOneLine counts only the lines of
        // the call under test.
        takeLog();
        EXPECT_TRUE(e.call(parser)) << utf::toUtf8(e.format);
        expectOneLine(e.format, e.level);
        // A refused change must leave the tree as it was, with no half-added child or attribute.
        EXPECT_EQ(serialised(parser), u"<r/>") << utf::toUtf8(e.format);
    }
    XMLParser parser = parsed(u"<r/>");
    parser.addAttributeToNode(XmlElement(), u"n", u"v");
    // The first argument belongs to %x, which captureLog renders in lower-case hex without a
    // prefix. at() throws if the line or the argument is missing, which fails the test instead of
    // reading past the end.
    EXPECT_EQ(takeLog().at(0).args.at(0), u"80004003");
}

TEST_F(XmlParserTest, InvalidExpressionsFailAsNodeExistsReportsThem) {
    // "1 + 1" and "count(//a)" are correct XPath but give a number, not a node-set, and are
    // refused like the broken "//[". The last view has an explicit length of 5, because a length
    // taken from the literal's pointer would stop at the NUL and leave the valid "//a".
    const std::u16string_view expressions[] = {u"//[", u"", u"1 + 1", u"count(//a)",
                                               std::u16string_view(u"//a\0b", 5)};
    XMLParser parser = parsed(u"<a>1</a>");
    for (std::u16string_view expression : expressions) {
        const XQuery query(expression);
        // The query keeps its text unchanged even if it cannot be compiled, NUL included.
        EXPECT_EQ(query.text(), expression);
        EXPECT_FALSE(parser.nodeExistsXQuery(query));
        std::u16string out = u"x";
        EXPECT_FALSE(parser.stringValueForXQuery(query, out));
        EXPECT_EQ(out, u"x");
        EXPECT_FALSE(parser.getNodeForXQuery(query));
        std::size_t count = 3;
        EXPECT_FALSE(parser.getNodeListForXQuery(query, &count));
        EXPECT_EQ(count, 0u);
        const std::vector<LogLine> lines = takeLog();
        // Four calls, four lines: whichever method runs the query, the line names
        // nodeExistsXQuery. Unlike on an uninitialised parser, nodeExistsXQuery is not silent
        // here.
        ASSERT_EQ(lines.size(), 4u);
        for (const LogLine& line : lines) {
            EXPECT_EQ(line.format,
                      u"Caught exception in ... nodeExistsXQuery. com error:%x  system error:%d");
            EXPECT_EQ(line.level, log::kError);
        }
    }
    EXPECT_EQ(XQuery(u"//[").compiled(), nullptr);
}

// Shared by two tests and shaped for order: p mixes text, an element and CDATA, giving "abcdefgh",
// and the deeper b comes before the b directly under r.
constexpr std::u16string_view kCatalogue =
    u"<r><p>ab<q>cd</q>ef<![CDATA[gh]]></p>"
    u"<item n='1'>first</item><item>second</item>"
    u"<s><b>in-s</b></s><b>after</b></r>";

TEST_F(XmlParserTest, StringValueIsTheTextContentOfTheFirstNodeInDocumentOrder) {
    struct Case {
        std::u16string_view path;
        // nullopt stands for no match, which must also make nodeExistsXQuery answer false.
        std::optional<std::u16string_view> text;
    };
    // The first node is the first in document order, not in the order of the axis or the union.
    // ancestor:: runs from the nearest outwards, so p would come first on the axis, yet r is taken
    // and its whole text returned. In "//b | //item" the item wins for the same reason. "r/item"
    // matches because a relative path starts at the document, and "/item" fails because the root
    // is r.
    const Case cases[] = {
        {u"//p", u"abcdefgh"},
        {u"//item", u"first"},
        {u"//item/@n", u"1"},
        {u"//p/text()", u"ab"},
        {u"r/item", u"first"},
        {u"/r/b", u"after"},
        {u"//r//b", u"in-s"},
        {u"//b | //item", u"first"},
        {u"//q/ancestor::*", u"abcdefghfirstsecondin-safter"},
        {u"//s", u"in-s"},
        {u"//missing", std::nullopt},
        {u"/item", std::nullopt},
    };
    const XMLParser parser = parsed(kCatalogue);
    for (const Case& c : cases) {
        EXPECT_EQ(value(parser, c.path), c.text) << utf::toUtf8(c.path);
        EXPECT_EQ(parser.nodeExistsXQuery(XQuery(c.path)), c.text.has_value());
    }
    // A valid query without a match is an ordinary answer and is not logged.
    EXPECT_TRUE(takeLog().empty());
}

TEST_F(XmlParserTest, NodeQueriesGiveElementsInDocumentOrder) {
    const XMLParser parser = parsed(kCatalogue);
    // Joins the element names of a list into one string, with "-" for an entry that
    // getNodeAtIndexFromNodeList does not return because it is not an element.
    auto names = [&](std::u16string_view path) {
        std::size_t count = 99;
        const XmlNodeList list = parser.getNodeListForXQuery(XQuery(path), &count);
        EXPECT_EQ(count, list.size());
        std::u16string joined;
        for (std::size_t i = 0; i < count; ++i) {
            const XmlElement element = parser.getNodeAtIndexFromNodeList(list, i);
            joined += element ? utf::toUtf16(element.node().name()) : u"-";
            joined += u' ';
        }
        // An index equal to the count is out of range and gives a null element silently. A null
        // list is skipped here because asking it for an index logs a warning, which would break
        // the empty-log check at the end.
        if (list) {
            EXPECT_FALSE(parser.getNodeAtIndexFromNodeList(list, count));
        }
        return joined;
    };
    EXPECT_EQ(names(u"//b | //item"), u"item item b b ");
    EXPECT_EQ(names(u"//q/ancestor::*"), u"r p ");
    // In document order the matches are the text "ab", the element q, the text "ef", the CDATA
    // "gh" and the attribute n. Only q is an element, hence "- q - - -".
    EXPECT_EQ(names(u"//item/@n | //p/text() | //q"), u"- q - - - ");
    EXPECT_EQ(names(u"//missing"), u"");
    EXPECT_FALSE(parser.getNodeListForXQuery(XQuery(u"//missing")));

    EXPECT_EQ(utf::toUtf16(parser.getNodeForXQuery(XQuery(u"//q/ancestor::*")).node().name()),
              u"r");
    // The attribute exists, but this method returns elements only, so an attribute or a text match
    // gives null just like no match.
    EXPECT_FALSE(parser.getNodeForXQuery(XQuery(u"//item/@n")));
    EXPECT_FALSE(parser.getNodeForXQuery(XQuery(u"//p/text()")));
    EXPECT_FALSE(parser.getNodeForXQuery(XQuery(u"//missing")));
    EXPECT_TRUE(takeLog().empty());
}

TEST_F(XmlParserTest, ChildNodeListHoldsEveryKindOfChild) {
    const XMLParser parser = parsed(u"<r>t<a/><!--dropped--><b>x</b><![CDATA[c]]></r>");
    std::size_t count = 0;
    const XmlNodeList children = parser.getChildNodeList(root(parser), &count);
    // The comment is dropped at parsing, which leaves t, a, b and the CDATA section.
    ASSERT_EQ(count, 4u);
    EXPECT_EQ(children[0].node().type(), pugi::node_pcdata);
    EXPECT_EQ(parser.getNodeAtIndexFromNodeList(children, 1).node().name(), std::string("a"));
    // Index 3 is the CDATA section: it is in the list and counted, but it is not an element, so
    // the accessor returns null.
    EXPECT_FALSE(parser.getNodeAtIndexFromNodeList(children, 3));

    // The count pointer is required here: without it the call fails although the root has
    // children. For getNodeListForXQuery the same pointer may be left out.
    EXPECT_FALSE(parser.getChildNodeList(root(parser), nullptr));
    count = 7;
    EXPECT_FALSE(parser.getChildNodeList(XmlElement(), &count));
    EXPECT_EQ(count, 0u);
    count = 7;
    // An element without children gives the same result as a null element: no list and a count of
    // 0.
    EXPECT_FALSE(parser.getChildNodeList(parser.getNodeForXQuery(XQuery(u"//a")), &count));
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(takeLog().empty());
}

TEST_F(XmlParserTest, MapFromNodeTakesTheFirstNonEmptyTextOfEachName) {
    // The two lengths lie on either side of the limit for a name: a child whose name has 259 units
    // is mapped, and one with 260 is left out without failing the call.
    const std::u16string name259(259, u'n');
    const std::u16string name260(260, u'n');
    struct Case {
        std::u16string xml;
        StringMap map;
    };
    // For <a/><a>2</a> the empty first child is passed over and "2" is taken, while <a>1</a>
    // followed by <a>2</a> keeps "1". Text directly under the node is mapped as "#text" and CDATA
    // as "#cdata-section"; "tail" is dropped because "lead" already holds that key. The text of a
    // child includes its descendants, so "deep" and "er" give "deeper".
    const Case cases[] = {
        {u"<r><a>1</a><b/><a>2</a></r>", {{u"a", u"1"}}},
        {u"<r><a/><a>2</a></r>", {{u"a", u"2"}}},
        {u"<r>lead<a x='1'><c>deep</c>er</a><b></b>tail</r>",
         {{u"#text", u"lead"}, {u"a", u"deeper"}}},
        {u"<r><![CDATA[x]]></r>", {{u"#cdata-section", u"x"}}},
        {u"<r><" + name259 + u">k</" + name259 + u"><" + name260 + u">s</" + name260 + u"></r>",
         {{name259, u"k"}}},
        {u"<r/>", {}},
    };
    for (const Case& c : cases) {
        const XMLParser parser = parsed(c.xml);
        EXPECT_EQ(parser.getMapFromNode(root(parser)), c.map) << utf::toUtf8(c.xml);
    }
    const XMLParser parser = parsed(u"<r b='2' a='1&amp;' c=''><x>1</x></r>");
    // Attributes differ from children: one with an empty value keeps its entry, as c shows.
    // References in values are already decoded.
    EXPECT_EQ(parser.getAttrsMapOfNode(root(parser)),
              (StringMap{{u"a", u"1&"}, {u"b", u"2"}, {u"c", u""}}));
    EXPECT_TRUE(takeLog().empty());
}

// The views against the copies they stand in for, on generated elements: a
// child's text as getMapFromNode maps it (the first same-named child with
// text, gathered from several nodes or one, CDATA, references, characters
// beyond ASCII) and an attribute's value as getAttributeOfNode gives it.
TEST_F(XmlParserTest, ViewsReadWhatTheCopiesHold) {
    const std::u16string_view children[] = {u"<data>plain</data>",
                                            u"<data/>",
                                            u"<data></data>",
                                            u"<data>a<b>c</b>d</data>",
                                            u"<data><![CDATA[<x>]]></data>",
                                            u"<data>&lt;t&gt; \u00e9\U0001F600</data>",
                                            u"<other>o</other>",
                                            u"text",
                                            u"<datax>no</datax>",
                                            u"<data a='1'>attr</data>",
                                            u"<b><data>deep</data></b>",
                                            u"<data><b/></data>",
                                            u"<data> </data>"};
    // Each at most once in a tag: "id" and "state" with a value, empty or
    // beyond ASCII, and names that only begin like them.
    const std::u16string_view attributes[] = {u" id='x'", u" state='&amp;\u00e9'", u" idx='no'",
                                              u" x=''", u" stat='s'"};
    // A fixed seed, so every run builds the same 3000 documents and a failure can be repeated.
    uint32_t state = 99;
    auto next = [&state](uint32_t bound) {
        // A linear congruential step; the unsigned arithmetic wraps at 32 bits by definition. The
        // low bits of such a generator repeat after a few steps, so the result is drawn from the
        // bits above the lowest eight.
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % bound;
    };
    int found = 0;
    for (int n = 0; n < 3000; ++n) {
        std::u16string xml = u"<r";
        for (std::u16string_view attribute : attributes)
            if (next(2) == 0) xml += attribute;
        xml += u">";
        // Between zero and four children, repeats allowed, so that one name can occur empty first
        // and with text later.
        for (uint32_t k = next(5); k > 0; --k) xml += children[next(std::size(children))];
        xml += u"</r>";
        const XMLParser parser = parsed(xml);
        const XmlElement element = root(parser);
        ASSERT_TRUE(element) << utf::toUtf8(xml);
        const StringMap map = parser.getMapFromNode(element);
        for (std::string_view name : {"data", "other", "b"}) {
            // Owned by the caller because the view may point into it: it must live, unchanged,
            // until the view has been compared.
            std::string gathered;
            std::string_view view;
            const bool has = parser.childTextView(element, name, gathered, view);
            const auto it = map.find(utf::toUtf16(name));
            // Both sides must agree on absence too: a child that is present but has no text counts
            // as missing for the view and for the map.
            EXPECT_EQ(has, it != map.end()) << utf::toUtf8(xml) << " " << name;
            if (has && it != map.end()) {
                ++found;
                EXPECT_EQ(utf::toUtf16(view), it->second) << utf::toUtf8(xml);
            }
        }
        for (std::u16string_view name : {u"id", u"state", u"x"}) {
            std::u16string copy;
            // The result is not looked at: if the attribute is missing, the view has to match what
            // copy then holds, and copy starts out empty.
            parser.getAttributeOfNode(element, name, copy);
            EXPECT_EQ(utf::toUtf16(parser.attributeView(element, utf::toUtf8(name))), copy)
                << utf::toUtf8(xml);
        }
        // Stops at the first document that fails, as the remaining ones would flood the output.
        if (HasFailure()) break;
    }
    // Keeps the test from passing on nothing: more than a thousand comparisons must have had text
    // on both sides.
    EXPECT_GT(found, 1000);
    EXPECT_TRUE(takeLog().empty());
}

TEST_F(XmlParserTest, BuildsDocumentsThatReadBack) {
    const std::u16string text = u"1 < 2 & 3 > 0 \"q\" 'a' \u00e9";
    XMLParser builder = parsed(u"<xmldata></xmldata>");
    const XmlElement data = root(builder);
    // Filled by the four-argument addChildToNode with the new element, which the attribute calls
    // then change in place.
    XmlElement empty;
    ASSERT_TRUE(builder.addChildToNode(u"a", text, data));
    ASSERT_TRUE(builder.addChildToNode(u"e", u"", data, empty));
    ASSERT_TRUE(builder.addAttributeToNode(empty, u"k", u"first"));
    // Setting a name again replaces its value: the output below holds k once, with the second
    // text.
    ASSERT_TRUE(builder.addAttributeToNode(empty, u"k", text));
    ASSERT_TRUE(builder.addAttributeToNode(data, u"v", u"2"));
    EXPECT_TRUE(takeLog().empty());

    const std::u16string xml = serialised(builder);
    // Escaping depends on the place. In text '>' becomes &gt; and the quotes stay as they are; in
    // an attribute '>' stays and the double quote becomes &quot;, because double quotes enclose
    // the value.
    EXPECT_EQ(xml,
              u"<xmldata v=\"2\"><a>1 &lt; 2 &amp; 3 &gt; 0 \"q\" 'a' \u00e9</a>"
              u"<e k=\"1 &lt; 2 &amp; 3 > 0 &quot;q&quot; 'a' \u00e9\"/></xmldata>");
    const XMLParser reader = parsed(xml);
    EXPECT_EQ(value(reader, u"/xmldata/a"), text);
    EXPECT_EQ(reader.getAttrsMapOfNode(reader.getNodeForXQuery(XQuery(u"//e"))),
              (StringMap{{u"k", text}}));
    std::size_t count = 0;
    // Adding a child with empty text creates no text node, so e has no children and is written as
    // <e .../>.
    EXPECT_FALSE(reader.getChildNodeList(reader.getNodeForXQuery(XQuery(u"//e")), &count));
    EXPECT_EQ(reader.getAttrsMapOfNode(root(reader)), (StringMap{{u"v", u"2"}}));
}

TEST_F(XmlParserTest, SerialisesRawWithoutDeclaration) {
    // Declaration, indentation and blank text are not part of the output, and attribute values
    // come out in double quotes whatever the input used.
    EXPECT_EQ(serialised(parsed(u"<?xml version='1.0'?>\n<event/>")), u"<event/>");
    EXPECT_EQ(serialised(parsed(u"<r>\n  <a x='1'>t</a>\n  <b/>\n</r>")),
              u"<r><a x=\"1\">t</a><b/></r>");

    const XMLParser parser = parsed(u"<r><c/><d>1</d></r>");
    std::u16string out = u"untouched";
    EXPECT_TRUE(parser.getNodeXMLString(root(parser), out));
    // For a node the result is the XML of its first child, not of the node itself: r gives "<c/>"
    // and leaves out d.
    EXPECT_EQ(out, u"<c/>");
    out = u"untouched";
    // c has no child to write, so the call fails and the output keeps its old value.
    EXPECT_FALSE(parser.getNodeXMLString(parser.getNodeForXQuery(XQuery(u"//c")), out));
    EXPECT_EQ(out, u"untouched");
    EXPECT_TRUE(parser.getNodeXMLString(parser.getNodeForXQuery(XQuery(u"//d")), out));
    EXPECT_EQ(out, u"1");
    EXPECT_TRUE(takeLog().empty());
}

TEST_F(XmlParserTest, AppendsCopiesAcrossDocuments) {
    XMLParser target = parsed(u"<list/>");
    XmlElement item;
    {
        const XMLParser source = parsed(u"<items><item id='7'><n>x</n></item></items>");
        item = source.getNodeForXQuery(XQuery(u"//item"));
    }
    // The handle keeps its document alive beyond its parser.
    ASSERT_TRUE(target.addChildToNode(item, root(target)));
    // Adding the same handle twice works because each call inserts a copy and leaves the source
    // where it is.
    ASSERT_TRUE(target.addChildToNode(item, root(target)));
    XmlElement copy = target.getNodeForXQuery(XQuery(u"/list/item"));
    // The query returned the first of the two copies, so only that one changes to 8; the second
    // copy and the source item both keep 7.
    ASSERT_TRUE(target.addAttributeToNode(copy, u"id", u"8"));
    EXPECT_EQ(serialised(target),
              u"<list><item id=\"8\"><n>x</n></item><item id=\"7\"><n>x</n></item></list>");
    EXPECT_EQ(item.node().attribute("id").value(), std::string("7"));

    // Into its own subtree: the copy is of the tree as it was.
    XMLParser self = parsed(u"<r><c/></r>");
    // The source contains the target, so a copy that followed the growing tree would never end.
    // Copying <r><c/></r> as it stood puts exactly one more r inside c.
    ASSERT_TRUE(self.addChildToNode(root(self), self.getNodeForXQuery(XQuery(u"//c"))));
    EXPECT_EQ(serialised(self), u"<r><c><r><c/></r></c></r>");
    EXPECT_TRUE(takeLog().empty());
}

TEST_F(XmlParserTest, DeepAndLargeDocumentsDoNotCrash) {
    // Builds depth nested a elements around one b, so the document is depth + 1 levels deep.
    auto nested = [](int depth) {
        std::u16string deep;
        // Each level takes three units for "<a>" and four for "</a>"; the extra 16 cover the eight
        // of "<b>x</b>".
        deep.reserve(static_cast<std::size_t>(depth) * 7 + 16);
        for (int i = 0; i < depth; ++i) deep += u"<a>";
        deep += u"<b>x</b>";
        for (int i = 0; i < depth; ++i) deep += u"</a>";
        return deep;
    };
    // Up to 1024 levels, the <b> inside included, everything works.
    const std::u16string deep = nested(1023);
    {
        XMLParser parser = parsed(deep);
        EXPECT_EQ(value(parser, u"//b"), u"x");
        EXPECT_EQ(value(parser, u"//a//b"), u"x");
        EXPECT_EQ(value(parser, u"/"), u"x");
        std::size_t count = 0;
        EXPECT_TRUE(parser.getNodeListForXQuery(XQuery(u"//a"), &count));
        EXPECT_EQ(count, std::size_t{1023});
        EXPECT_EQ(parser.getMapFromNode(root(parser)), (StringMap{{u"a", u"x"}}));
        EXPECT_EQ(serialised(parser).size(), deep.size());
        XMLParser copy = parsed(u"<r/>");
        // Under r the copied tree is 1025 levels deep, one more than the parser accepts from text,
        // and its string-value can still be read.
        ASSERT_TRUE(copy.addChildToNode(root(parser), root(copy)));
        EXPECT_EQ(value(copy, u"/r"), u"x");
    }
    // Deeper documents are refused like malformed ones, quickly and silently.
    for (int depth : {1024, 100000}) {
        // 1024 nested a elements plus the b make 1025 levels, the smallest depth that is refused.
        XMLParser parser;
        EXPECT_FALSE(parser.initWithXMLString(nested(depth))) << depth;
    }
    EXPECT_TRUE(takeLog().empty());

    // 10 MiB of text with a reference every hundred units.
    std::u16string large = u"<r>";
    std::u16string expected;
    // 95 letters and the five units of "&amp;" make 100 units of input, which decode to 96 units
    // of expected text.
    const std::u16string run = std::u16string(95, u'y') + u"&amp;";
    while (large.size() < 10 * 1024 * 1024) {
        large += run;
        expected += std::u16string(95, u'y') + u"&";
    }
    large += u"</r>";
    XMLParser parser = parsed(large);
    EXPECT_EQ(value(parser, u"/r"), expected);
}

TEST_F(XmlParserTest, OneQueryServesSeveralThreads) {
    // Static and therefore usable in the lambda without a capture; all four threads evaluate this
    // one compiled query, each against its own parser.
    static const XQuery query(u"//message//id");
    std::vector<std::thread> threads;
    // One slot per thread and no resizing while they run, so the counters need no lock.
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &mismatches] {
            // Each thread looks for its own number, so a result that leaked from another thread's
            // evaluation shows up as a mismatch.
            const std::u16string id = utf::toUtf16(std::to_string(t));
            XMLParser parser;
            if (!parser.initWithXMLString(u"<message><body><id>" + id + u"</id></body></message>"))
                return;
            for (int i = 0; i < 2000; ++i) {
                std::u16string out;
                if (!parser.stringValueForXQuery(query, out) || out != id) ++mismatches[t];
            }
        });
    }
    // The counters may be read only after every thread has been joined.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

// A file of the test's own, removed at the end.
class TempFile {
public:
    explicit TempFile(std::string_view bytes) {
        std::string name = ::testing::TempDir() + "xml_parser_test_XXXXXX";
        // mkstemp replaces the six X characters in place and creates the file, so it needs the
        // writable buffer, and the name is final only after this call.
        const int fd = ::mkstemp(name.data());
        EXPECT_GE(fd, 0);
        ::close(fd);
        path_ = name;
        // Binary mode and an explicit size keep CR, LF and NUL bytes exactly as given. The stream
        // is a temporary, so the file is flushed and closed at the end of this statement, before a
        // test reads it.
        std::ofstream(path_, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }
    ~TempFile() { std::filesystem::remove(path_); }
    std::u16string path() const { return utf::toUtf16(path_.string()); }

private:
    std::filesystem::path path_;
};

TEST_F(XmlParserTest, ReadsTextFilesByTheirByteOrderMark) {
    struct Case {
        std::string_view bytes;
        std::u16string_view text;
    };
    // The UTF-16 entries need the sv suffix: their bytes contain NULs, at which a view made from a
    // plain literal would end. After FF FE the pair 3C 00 is '<', after FE FF it is 00 3C. Without
    // a mark the bytes are read as UTF-8. CR LF becomes LF, but a CR on its own stays.
    const Case cases[] = {
        {"\xEF\xBB\xBF<a>\r\nx</a>\r\n", u"<a>\nx</a>\n"},
        {"caf\xC3\xA9\r\n", u"caf\u00e9\n"},
        {"lone\rcr\r", u"lone\rcr\r"},
        {"\xFF\xFE<\0\xE9\0\r\0\n\0>\0"sv, u"<\u00e9\n>"},
        {"\xFE\xFF\0<\0\xE9\0\r\0\n\0>"sv, u"<\u00e9\n>"},
        {"\xEF\xBB\xBF", u""},
        {"", u""},
    };
    for (const Case& c : cases) {
        const TempFile file(c.bytes);
        // Old content must be replaced even by an empty file, which counts as a successful read.
        std::u16string out = u"old";
        EXPECT_TRUE(utilReadUTF8File(file.path(), out));
        EXPECT_EQ(out, c.text);
    }
    std::u16string out = u"old";
    // A file that cannot be found clears the output and logs nothing here, unlike the refusals for
    // special or oversized files.
    EXPECT_FALSE(utilReadUTF8File(u"/nonexistent/xml_parser_test", out));
    EXPECT_EQ(out, u"");
    EXPECT_TRUE(takeLog().empty());
}

// What a peer's path may name besides a regular file, each refused before it
// is read: a device that never ends would be read until memory runs out, a
// FIFO without a writer would block the open for ever.
class SpecialFiles {
public:
    SpecialFiles() {
        // A unique name from mkstemp, made a folder (mkdtemp is not everywhere).
        std::string name = ::testing::TempDir() + "xml_parser_special_XXXXXX";
        const int fd = ::mkstemp(name.data());
        EXPECT_GE(fd, 0);
        ::close(fd);
        directory_ = name;
        // The file from mkstemp has to go first, because a directory cannot be created while a
        // file holds the name.
        std::filesystem::remove(directory_);
        std::filesystem::create_directory(directory_);
        special_ = test::specialFiles(directory_);
        EXPECT_FALSE(special_.empty());
        // Sparse: no disk is used for them.
        std::filesystem::resize_file(touch(atLimit()), kMaxTextFileBytes);
        std::filesystem::resize_file(touch(overLimit()), kMaxTextFileBytes + 1);
    }
    // Removes the folder with all its entries; links in it are removed themselves, not what they
    // point to.
    ~SpecialFiles() { std::filesystem::remove_all(directory_); }

    // The platform's devices, pipes, links to devices and a directory.
    const std::vector<std::filesystem::path>& special() const { return special_; }
    std::filesystem::path atLimit() const { return directory_ / "at-limit"; }
    std::filesystem::path overLimit() const { return directory_ / "over-limit"; }

private:
    static std::filesystem::path touch(const std::filesystem::path& path) {
        // The unnamed stream creates an empty file, or empties an existing one, and closes it at
        // the end of the statement.
        std::ofstream{path};
        return path;
    }
    std::filesystem::path directory_;
    std::vector<std::filesystem::path> special_;
};

TEST_F(XmlParserTest, ReadsOnlyRegularFilesUpToTheLimit) {
    const SpecialFiles files;
    struct Case {
        std::string path;
        // The format of the line that utilReadUTF8File is expected to log for this path.
        std::u16string_view line;
    };
    const std::u16string_view notRegular =
        u"Not reading %s: not a regular file (a directory, device, FIFO or socket)";
    const std::u16string_view tooLarge = u"Not reading %s: larger than %d bytes";
    std::vector<Case> cases;
    for (const std::filesystem::path& path : files.special())
        cases.push_back({path.string(), notRegular});
    cases.push_back({files.overLimit().string(), tooLarge});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::u16string path = utf::toUtf16(c.path);
        std::u16string out = u"old";
        // The refusal clears the output as a missing file does, but also logs one error whose
        // first argument is the path.
        EXPECT_FALSE(utilReadUTF8File(path, out));
        EXPECT_EQ(out, u"");
        std::vector<LogLine> lines = takeLog();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].format, c.line);
        EXPECT_EQ(lines[0].level, log::kError);
        EXPECT_EQ(lines[0].args.at(0), path);

        EXPECT_FALSE(XMLParser().initWithXMLPath(path));
        lines = takeLog();
        // Two lines in this order: first the reader's reason, then the parser's own load failure.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].format, c.line);
        EXPECT_EQ(lines[1].format, u"Failed to load xml %s. system error:%d");
    }
    std::u16string out;
    EXPECT_TRUE(utilReadUTF8File(utf::toUtf16(files.atLimit().string()), out));
    // The limit is inclusive. The sparse file reads as zero bytes without a byte order mark, and
    // each becomes one UTF-16 unit, so the size in units equals the size in bytes.
    EXPECT_EQ(out.size(), kMaxTextFileBytes);
    EXPECT_TRUE(takeLog().empty());
}

TEST_F(XmlParserTest, InitWithXMLPathParsesTheFileOrLogsOnce) {
    const TempFile utf16("\xFF\xFE<\0a\0>\0\xE9\0<\0/\0a\0>\0"sv);
    XMLParser parser;
    ASSERT_TRUE(parser.initWithXMLPath(utf16.path()));
    EXPECT_EQ(value(parser, u"/a"), u"\u00e9");

    const TempFile malformed("<a>&</a>");
    // One file that reads but does not parse and one that cannot be read: both give the same
    // single line, with the path as its first argument.
    const std::u16string paths[] = {malformed.path(), u"/nonexistent/xml_parser_test"};
    for (const std::u16string& path : paths) {
        EXPECT_FALSE(parser.initWithXMLPath(path));
        const std::vector<LogLine> lines = takeLog();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].format, u"Failed to load xml %s. system error:%d");
        EXPECT_EQ(lines[0].level, log::kError);
        EXPECT_EQ(lines[0].args.at(0), path);
    }
    // Neither failed load replaced the document from the first file.
    EXPECT_EQ(value(parser, u"/a"), u"\u00e9");
}

// pugixml's allocations fail while one of these lives.
class AllocationFailure {
public:
    // Saves the current functions before replacing them. They are global to pugixml, so the
    // failure applies to every document and query, not just to those made in this scope.
    AllocationFailure()
        : allocate_(pugi::get_memory_allocation_function()),
          deallocate_(pugi::get_memory_deallocation_function()) {
        // Only allocation is replaced: memory obtained earlier may be released while the object
        // lives, and that must still reach the matching deallocation function.
        pugi::set_memory_management_functions([](std::size_t) -> void* { return nullptr; },
                                              deallocate_);
    }
    ~AllocationFailure() { pugi::set_memory_management_functions(allocate_, deallocate_); }

private:
    pugi::allocation_function allocate_;
    pugi::deallocation_function deallocate_;
};

TEST_F(XmlParserTest, OutOfMemoryInTheDocumentFailsWithoutThrowing) {
    std::u16string many = u"<r>";
    // 5000 small elements make a document that cannot be parsed without asking pugixml's allocator
    // for memory.
    for (int i = 0; i < 5000; ++i) many += u"<i>v</i>";
    many += u"</r>";
    XMLParser parser = parsed(many);
    takeLog();
    {
        const AllocationFailure failure;
        // Compilation fails without a log line: the check two lines below allows exactly one, and
        // that comes from initWithXMLString.
        EXPECT_EQ(XQuery(u"//i[1]").compiled(), nullptr);
        EXPECT_FALSE(XMLParser().initWithXMLString(many));
        expectOneLine(u"Caught exception in ... initWithXMLString. error:%d", log::kError);
    }
    // XPath evaluates in the document's memory; a plain path needs none of it.
    static const XQuery items(u"//i[true()]");
    static const XQuery plainItems(u"//i");
    {
        const AllocationFailure failure;
        // Starts at 1, so the check shows that the failed call resets it to 0.
        std::size_t count = 1;
        EXPECT_FALSE(parser.getNodeListForXQuery(items, &count));
        EXPECT_EQ(count, 0u);
        expectOneLine(u"Caught exception in ... getNodeListForXQuery. error:%d", log::kError);
        EXPECT_TRUE(parser.getNodeListForXQuery(plainItems, &count));
        EXPECT_EQ(count, 5000u);
        EXPECT_TRUE(takeLog().empty());
    }
    // With the allocator restored, the same kind of query works on the same parser, so the failed
    // evaluation did no harm to the document.
    EXPECT_EQ(value(parser, u"//i[true()]"), u"v");
}

// An XPath query whose compilation ran out of memory compiles at its next use: most
// queries are statics, made once for the life of the library.
TEST_F(XmlParserTest, AQueryThatRanOutOfMemoryCompilesLater) {
    const XMLParser parser = parsed(u"<r><i>v</i></r>");
    // Optional, so that the query can be constructed inside the failing scope and still be used
    // after it.
    std::optional<XQuery> query;
    {
        const AllocationFailure failure;
        query.emplace(u"//i[1]");
        EXPECT_EQ(query->compiled(), nullptr);
    }
    // compiled() tries again because the first attempt failed for lack of memory. An expression
    // that is wrong in itself, such as "//[", keeps giving null.
    EXPECT_NE(query->compiled(), nullptr);
    std::u16string out;
    EXPECT_TRUE(parser.stringValueForXQuery(*query, out));
    EXPECT_EQ(out, u"v");
}

// XML has no form for NUL, the other control characters but tab, line feed
// and carriage return, U+FFFE and U+FFFF: a text that holds one raw is not a
// document, and a value given to a document holds U+FFFD in its place, so
// that every serialisation parses again (pugixml would write a control
// character as a reference, which no parser accepts).
TEST_F(XmlParserTest, CharactersThatXmlCannotHold) {
    const std::u16string units = {u'\0', u'\x01', u'\x1F', u'\uFFFE', u'\uFFFF'};
    for (char16_t unit : units) {
        // The string is built from a count and a unit because NUL has to be inside it; appended
        // through a pointer, it would end the text.
        const std::u16string inText = u"<a>x" + std::u16string(1, unit) + u"y</a>";
        EXPECT_FALSE(XMLParser().initWithXMLString(inText)) << int(unit);
        const std::u16string inValue = u"<a b='x" + std::u16string(1, unit) + u"y'/>";
        EXPECT_FALSE(XMLParser().initWithXMLString(inValue)) << int(unit);

        XMLParser builder = parsed(u"<r/>");
        XmlElement child;
        const std::u16string given = u"x" + std::u16string(1, unit) + u"y";
        ASSERT_TRUE(builder.addChildToNode(u"c", given, root(builder), child));
        ASSERT_TRUE(builder.addAttributeToNode(child, u"k", given));
        // Only values get the replacement character. A name holding such a unit is refused and
        // logged, so the builder gains no second child.
        EXPECT_FALSE(builder.addChildToNode(u"c" + std::u16string(1, unit), u"", root(builder)));
        const XMLParser reader = parsed(serialised(builder));
        EXPECT_EQ(value(reader, u"/r/c"), u"x\uFFFDy") << int(unit);
        EXPECT_EQ(value(reader, u"/r/c/@k"), u"x\uFFFDy") << int(unit);
    }
    // Discards the lines logged by the refused names in the loop.
    takeLog();
    // The neighbours that are allowed: tab, line feed and carriage return, U+FFFD given as such,
    // and a character beyond U+FFFF. The CR LF in the text reads back as a single LF.
    const XMLParser kept = parsed(u"<a b='\t\n'>\t\r\n\uFFFD\U0001F600</a>");
    EXPECT_EQ(value(kept, u"/a"), u"\t\n\uFFFD\U0001F600");
}

}  // namespace
}  // namespace vantle
