// Queries: the walk that evaluates plain paths against pugixml's XPath on
// generated documents, and the reads built on it.
#include <gtest/gtest.h>

#include <array>
#include <cstdarg>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/utf.h"
#include "utils/xml_parser.h"
#include "utils/xml_query.h"

namespace vantle {
namespace {

// Every path that the program evaluates.
constexpr std::u16string_view kProgramPaths[] = {
    u"//CommandLineArguments/appletID",
    u"//CommandLineArguments/appletVersion",
    u"//CommandLineArguments/appletInstanceID",
    u"//CommandLineArguments/appletDIR",
    u"//CommandLineArguments/isHighDPI",
    u"//output",
    u"//R7Config/config/namespace",
    u"//localizedData/data",
    u"/xmldata/errorType",
    u"/xmldata/link",
    u"/xmldata/mode",
    u"/xmldata/logInfo",
    u"//assetId",
    u"//category",
    u"//sort",
    u"//action",
    u"//oneUpView",
    u"//isCopyOnly",
    u"//isDownloadOnly",
    u"//filePrefs/fileSync",
    u"//ContinueDownload",
    u"//response",
    u"xmldata/limit",
    u"xmldata/date",
    u"//response/status",
    u"//response/storage/free",
    u"//profileData/AccessToken",
    u"//profileData/UserGuid",
    u"//requestType",
    u"//requestPayload",
    u"//message//clouds",
    u"//uiInstanceID",
    u"//query",
    u"//user_action",
    u"//libraryName",
    u"//libraryId",
    u"//elementId",
    u"//feature-response/feature-entry",
};

// A path counts as plain when it compiles into steps; an empty `steps` in a case means that the
// query must hold none and leave the work to XPath. The check goes both ways, so a case fails if a
// plain path falls back as well as if a foreign one is accepted.
TEST(XQueryTest, PlainPathsAreCompiledIntoStepsAndAllElseGoesToXPath) {
    struct Case {
        std::u16string_view expression;
        std::u16string_view steps;  // each step as "/" or "//" and its name; empty: XPath
    };
    // The cases mark the edges of the plain form. A relative path starts with a child step, so
    // "a//b" gives "/a//b". Names are ASCII, may hold digits, dots and hyphens but not start with
    // a digit or hyphen, so "//1a" and "//-a" go to XPath. Spaces, prefixes, predicates and a
    // trailing slash do too. "//text" is a name while "//text()" is a node test. Sixteen steps
    // still compile, seventeen do not.
    const Case cases[] = {
        {u"//a", u"//a"},
        {u"/a/b", u"/a/b"},
        {u"a/b", u"/a/b"},
        {u"a//b", u"/a//b"},
        {u"//message//clouds", u"//message//clouds"},
        {u"//feature-response/feature-entry", u"//feature-response/feature-entry"},
        {u"//_a.b-c9", u"//_a.b-c9"},
        {u"//text", u"//text"},
        {u"", u""},
        {u"/", u""},
        {u"//", u""},
        {u"///a", u""},
        {u"//a/", u""},
        {u"//a//", u""},
        {u"// a", u""},
        {u"//a ", u""},
        {u"//*", u""},
        {u"//a[1]", u""},
        {u"//a/@b", u""},
        {u"//text()", u""},
        {u"//p:a", u""},
        {u"//a|//b", u""},
        {u"..//a", u""},
        {u"//1a", u""},
        {u"//-a", u""},
        {u"//\u00e9", u""},
        {u"count(//a)", u""},
        {u"/a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p", u"/a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p"},
        {u"/a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q", u""},  // longer than kMaxSteps
    };
    for (const Case& c : cases) {
        const XQuery query(c.expression);
        std::u16string steps;
        // Writes the compiled steps back as text, so that one string comparison covers their
        // number, order, names and axes.
        for (const XQuery::Step& step : query.steps())
            steps += (step.descendant ? u"//" : u"/") + utf::toUtf16(step.name);
        EXPECT_EQ(steps, c.steps) << utf::toUtf8(c.expression);
        EXPECT_EQ(query.isPlainPath(), !c.steps.empty());
        if (query.isPlainPath()) {
            // A plain path must not carry a compiled pugixml query as well.
            EXPECT_EQ(query.compiled(), nullptr);
        }
    }
    // A program path that falls back to XPath would still give right results, so only this loop
    // notices when one leaves the plain form.
    for (std::u16string_view path : kProgramPaths)
        EXPECT_TRUE(XQuery(path).isPlainPath()) << utf::toUtf8(path);
}

// Random documents and paths over a tiny alphabet, so that same names nest
// in every way; text, CDATA, attributes, comments and processing instructions
// between the elements.
class Generator {
public:
    // "a" and "ab" tell a name from its prefix; "text" and "div" are names
    // that XPath also knows as node tests and operators.
    static constexpr const char* kTinyNames[] = {"a", "a", "b", "b", "c", "ab", "text", "div"};

    // The seed fixes the whole sequence of draws for a given standard library; the results of
    // uniform_int_distribution may differ between libraries. The names are only viewed, so their
    // array must outlive the generator.
    explicit Generator(uint32_t seed, std::span<const char* const> names = kTinyNames)
        : random_(seed), names_(names) {}

    // Builds the text from left to right with `open` as the stack of elements not yet closed. Of
    // ten draws, on average four add an element, two close the innermost one and one each adds
    // text, CDATA, a comment or a processing instruction.
    std::string document() {
        std::string xml;
        std::vector<std::string> open;
        element(xml, open);
        const std::size_t nodes = pick(1, 60);
        // Ends early once the document element is closed; going on would put a second root or
        // loose text behind it.
        for (std::size_t i = 0; i < nodes && !open.empty(); ++i) {
            switch (pick(0, 9)) {
                case 0:
                case 1:
                case 2:
                case 3:
                    element(xml, open);
                    break;
                case 4:
                case 5:
                    xml += "</" + open.back() + ">";
                    open.pop_back();
                    break;
                case 6:
                    xml += text();
                    break;
                case 7:
                    xml += "<![CDATA[" + text() + "]]>";
                    break;
                case 8:
                    xml += "<!--" + text() + "-->";
                    break;
                default:
                    xml += "<?pi " + text() + "?>";
            }
        }
        // Closes what is left from the innermost outwards. With "a" and "b" open this adds
        // "</b></a>".
        while (!open.empty()) {
            xml += "</" + open.back() + ">";
            open.pop_back();
        }
        return xml;
    }

    // A plain path of one to four steps: relative, from the root or "//".
    std::u16string path() {
        std::u16string out;
        const std::size_t start = pick(0, 2);
        // Separators are put before names only, so a path never ends in a slash and remains plain.
        // Start 2 with two steps can give "//a/b" or "//a//b".
        out += start == 0 ? u"" : start == 1 ? u"/" : u"//";
        const std::size_t steps = pick(1, 4);
        for (std::size_t i = 0; i < steps; ++i) {
            if (i > 0) out += pick(0, 1) ? u"/" : u"//";
            out += utf::toUtf16(name());
        }
        return out;
    }

private:
    // Both bounds are included, hence the "- 1" where an array is indexed. Each call advances the
    // shared random state, so adding or moving a call changes everything generated after it for
    // the same seed.
    std::size_t pick(std::size_t low, std::size_t high) {
        return std::uniform_int_distribution<std::size_t>(low, high)(random_);
    }
    // A name listed twice is drawn twice as often: in the tiny alphabet "a" and "b" each come up
    // in a quarter of the draws, which makes same-named nesting common.
    std::string name() { return names_[pick(0, names_.size() - 1)]; }
    std::string text() {
        // These strings go unescaped into elements, CDATA, comments, processing instructions and
        // single-quoted attributes. A new one must therefore hold no raw "<" or single quote, no
        // "]]>", "--" or "?>", and must not end in a hyphen, or some documents stop being
        // well-formed. In CDATA "&amp;" stays five characters, in text it becomes one.
        static const char* const texts[] = {"x", "yz",   "&amp;", "1 2",       "\xC3\xA9",  "t",
                                            " ", "\t\n", "-12",   "&#x1F600;", "&lt;b&gt;", "0x1f"};
        return texts[pick(0, std::size(texts) - 1)];
    }
    // An element, left open unless it is empty; the document element is
    // always left open.
    void element(std::string& xml, std::vector<std::string>& open) {
        // The name is kept because the same string goes into the tag and onto the stack, from
        // which the closing tag is later written.
        const std::string n = name();
        xml += "<" + n;
        if (pick(0, 3) == 0) {
            const std::string attribute = name();
            const std::string value = text();
            xml.append(" ").append(attribute).append("='").append(value).append("'");
        }
        // The stack is empty only for the document element, which is why it cannot become "/>";
        // document() relies on that to enter its loop. Later elements are empty one time in five.
        if (!open.empty() && pick(0, 4) == 0) {
            xml += "/>";
            return;
        }
        xml += ">";
        open.push_back(n);
    }

    std::mt19937 random_;
    std::span<const char* const> names_;
};

// The default flags drop comments and processing instructions. Keeping them puts nodes that are
// not elements between the siblings that the walk passes. Text of white space alone is still
// dropped, as the default has it.
constexpr unsigned kParseAll = pugi::parse_default | pugi::parse_comments | pugi::parse_pi;

// The walk and XPath agree on `path` over `document`: whether anything is
// selected, the first node, its string-value and the whole list in document
// order.
void expectSameAsXPath(const pugi::xml_document& document, std::u16string_view path) {
    // The ASSERT macros return from this helper only, so a caller's loop goes on with its next
    // path after a failure.
    const XQuery query(path);
    ASSERT_TRUE(query.isPlainPath());
    ASSERT_TRUE(xml::selects(query));
    const std::string utf8 = utf::toUtf8(path);
    // The same path is evaluated by pugixml as the reference. The context is the document node, so
    // a relative "a/b" selects the same as "/a/b".
    const pugi::xpath_query xpath(utf8.c_str());
    pugi::xpath_node_set expected = xpath.evaluate_node_set(document);
    // pugixml does not promise an ordered set from the evaluation, and the comparison by index
    // below needs document order.
    expected.sort();

    EXPECT_EQ(xml::anyMatch(query, document), xpath.evaluate_boolean(document));
    const pugi::xpath_node first = xml::firstMatch(query, document);
    EXPECT_EQ(first, xpath.evaluate_node(document));
    // With no match there is no node whose string-value could be read, and string() of an empty
    // set would merely be "".
    if (first) {
        // string() applied to a node set takes its first node in document order, the same node
        // that firstMatch() must return.
        const pugi::xpath_query string(("string(" + utf8 + ")").c_str());
        EXPECT_EQ(utf::toUtf8(xml::stringValue(first)), string.evaluate_string(document));
    }
    const std::vector<pugi::xpath_node> all = xml::allMatches(query, document);
    // The sizes must agree before the loop, which indexes both lists with one counter.
    ASSERT_EQ(all.size(), expected.size());
    for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], expected[i]) << i;
}

// Runs 400 documents with 12 paths each, 4800 comparisons. Document and paths come from one
// generator, so a failure is repeated by its seed, and the traces add the XML and the path.
TEST(XQueryTest, TheWalkSelectsWhatXPathSelects) {
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        Generator generate(seed);
        const std::string xml = generate.document();
        pugi::xml_document document;
        ASSERT_TRUE(document.load_string(xml.c_str(), kParseAll)) << xml;
        SCOPED_TRACE(xml);
        for (int i = 0; i < 12; ++i) {
            const std::u16string path = generate.path();
            SCOPED_TRACE(utf::toUtf8(path));
            expectSameAsXPath(document, path);
        }
    }
}

TEST(XQueryTest, TheProgramsPathsSelectWhatXPathSelects) {
    // Payloads with the program's names nested in one another, repeated and
    // out of place.
    const char* const documents[] = {
        "<xmldata><link>l1</link><a><link>l2</link></a><link>l3</link><limit>7</limit>"
        "<date>d</date><mode>m</mode><logInfo>i<b>j</b></logInfo><errorType/></xmldata>",
        "<message><message><clouds activeCloud='1'/></message><clouds activeCloud='2'/>"
        "<a><message/><clouds/></a></message>",
        "<response><response><status>s1</status></response><storage><free>9</free></storage>"
        "<status>s2</status></response>",
        "<R7Config><config><namespace name='n'/><config><namespace name='m'/></config></config>"
        "<namespace name='outside'/></R7Config>",
        "<a><CommandLineArguments><appletID>x</appletID><CommandLineArguments><appletID>y"
        "</appletID></CommandLineArguments></CommandLineArguments></a>",
        "<xmldata><assetId>A<![CDATA[B]]></assetId><category><assetId>C</assetId></category>"
        "<feature-response><feature-entry id='1'/><x><feature-entry id='2'/></x>"
        "</feature-response><sort/><profileData><AccessToken>t</AccessToken></profileData>"
        "</xmldata>",
    };
    for (const char* xml : documents) {
        pugi::xml_document document;
        ASSERT_TRUE(document.load_string(xml, kParseAll)) << xml;
        SCOPED_TRACE(xml);
        // Each path runs against each document, also where it selects nothing, so that an empty
        // result is compared too.
        for (std::u16string_view path : kProgramPaths) {
            SCOPED_TRACE(utf::toUtf8(path));
            expectSameAsXPath(document, path);
        }
    }
}

// Same-named elements nested far deeper than any parse allows (a document
// that the program builds may nest so): the walk keeps its levels on the heap
// and never recurses.
TEST(XQueryTest, TheWalkDoesNotCareHowDeepTheDocumentNests) {
    // The document is r, then 200,000 nested message elements with one clouds in the innermost,
    // then an empty message as the last child of r. It is loaded by pugixml directly, not through
    // XMLParser.
    constexpr std::size_t kDepth = 200'000;
    std::string xml;
    for (std::size_t i = 0; i < kDepth; ++i) xml += "<message>";
    xml += "<clouds activeCloud='deep'/>";
    for (std::size_t i = 0; i < kDepth; ++i) xml += "</message>";
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(("<r>" + xml + "<message/></r>").c_str()));

    const XQuery clouds(u"//message//clouds");
    const pugi::xml_node first = xml::firstMatch(clouds, document).node();
    ASSERT_TRUE(first);
    EXPECT_STREQ(xml::attributeValue(first, "activeCloud"), "deep");
    const std::vector<pugi::xpath_node> messages = xml::allMatches(XQuery(u"//message"), document);
    // The nested elements plus the trailing sibling. In document order the outermost comes first,
    // the innermost is at kDepth - 1 with clouds as its child, and the sibling is last. A walk
    // that lost a level while climbing back would miss that sibling or misplace it.
    ASSERT_EQ(messages.size(), kDepth + 1);
    EXPECT_EQ(messages.front().node().parent(), document.document_element());
    EXPECT_EQ(messages[kDepth - 1].node().first_child(), first);
    EXPECT_EQ(messages.back().node().parent(), document.document_element());
    // Here clouds exists, but as a distant descendant of r, and a child step must not accept it.
    EXPECT_FALSE(xml::anyMatch(XQuery(u"/r/clouds"), document));
}

TEST(XQueryTest, FirstMatchesOfSeveralQueriesAreEachQuerysFirstMatch) {
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        Generator generate(seed);
        pugi::xml_document document;
        // The generated string is a temporary that lives to the end of this statement; that is
        // enough, since load_string() parses a copy of its own.
        ASSERT_TRUE(document.load_string(generate.document().c_str(), kParseAll));
        // Enough paths to need more than one walk, and some XPath among them.
        std::vector<std::unique_ptr<XQuery>> owned;
        // Held by pointer so that the queries stay at their addresses while `queries` points at
        // them, however often `owned` grows.
        for (int i = 0; i < 30; ++i) owned.push_back(std::make_unique<XQuery>(generate.path()));
        owned.push_back(std::make_unique<XQuery>(u"//b[1]"));
        owned.push_back(std::make_unique<XQuery>(u"//text()"));
        std::vector<const XQuery*> queries;
        for (const auto& q : owned) queries.push_back(q.get());
        // The null entry goes last, so that `owned`, `queries` and `first` share their indices in
        // the loop below. Its slot in the results must stay empty.
        queries.push_back(nullptr);
        std::vector<pugi::xpath_node> first(queries.size());
        xml::firstMatches(queries, document, first);
        for (std::size_t i = 0; i < owned.size(); ++i)
            EXPECT_EQ(first[i], xml::firstMatch(*owned[i], document))
                << utf::toUtf8(owned[i]->text());
        EXPECT_FALSE(first.back());
    }
}

// The utility log, as format and first argument.
std::vector<std::pair<std::u16string, int32_t>> gLog;
// Records the format unexpanded and ignores the variable arguments, so tests compare messages with
// their "%x" and "%d" still in place. A plain function has no state of its own, hence the global
// gLog.
void captureLog(int32_t level, const char16_t*, const char16_t*, const char16_t*, const char16_t*,
                const char16_t* format, ...) {
    gLog.emplace_back(format, level);
}

class XmlReadTest : public ::testing::Test {
protected:
    // The log is emptied before the sink is set, because tests compare the whole of gLog with the
    // lines they expect.
    void SetUp() override {
        gLog.clear();
        log::setSink(log::Sink::kUtility, captureLog);
    }
    void TearDown() override { log::setSink(log::Sink::kUtility, nullptr); }
};

TEST_F(XmlReadTest, SeveralStringValuesInOneCall) {
    static const XQuery kAssetId{u"//assetId"};
    static const XQuery kCategory{u"//category"};
    static const XQuery kSort{u"//sort"};
    static const XQuery kMissing{u"//isCopyOnly"};
    static const XQuery kXPath{u"//assetId/text()"};
    static const XQuery kInvalid{u"//["};
    const std::array<const XQuery*, 6> queries = {&kAssetId, &kMissing, &kCategory,
                                                  &kInvalid, &kSort,    &kXPath};
    std::array<std::u16string, 6> values;
    // The marker tells a value that was left alone from one that was set to empty: the missing
    // query keeps "unchanged", while <sort/> is found and gives "".
    values.fill(u"unchanged");
    std::array<bool, 6> found{};

    XMLParser parser;
    // Without a document the call reports nothing found and warns once, not once for each query.
    EXPECT_EQ(parser.stringValuesForXQueries(queries, values, found), 0u);
    EXPECT_EQ(gLog, (decltype(gLog){{u"stringValueForXQuery ... XMLParser not Initialized ...",
                                     log::kWarning}}));
    gLog.clear();

    ASSERT_TRUE(parser.initWithXMLString(
        u"<xmldata><category><b>c</b>d</category><assetId>A-1</assetId><sort/>"
        u"<assetId>A-2</assetId></xmldata>"));
    // Four of six are found: the first assetId, the category whose nested text "c" and "d" joins
    // to "cd", the empty sort and the XPath text node. A repeated element gives its first value,
    // so "A-2" does not appear.
    EXPECT_EQ(parser.stringValuesForXQueries(queries, values, found), 4u);
    EXPECT_EQ(values, (std::array<std::u16string, 6>{u"A-1", u"unchanged", u"cd", u"unchanged", u"",
                                                     u"A-1"}));
    EXPECT_EQ(found, (std::array<bool, 6>{true, false, true, false, true, true}));
    // Only the invalid expression leaves a line in the log; a valid query without a match leaves
    // none.
    EXPECT_EQ(
        gLog,
        (decltype(gLog){{u"Caught exception in ... nodeExistsXQuery. com error:%x  system error:%d",
                         log::kError}}));

    // Spans of different sizes read nothing.
    EXPECT_EQ(parser.stringValuesForXQueries(queries, std::span(values).first(5), found), 0u);
}

// More queries than the walk's 64 bits hold, and than the read keeps in
// place: each value is still the one that the query gives alone.
TEST_F(XmlReadTest, ManyStringValuesAreEachQuerysOwn) {
    for (uint32_t seed = 1; seed <= 100; ++seed) {
        Generator generate(seed);
        const std::string xml = generate.document();
        XMLParser parser;
        ASSERT_TRUE(parser.initWithXMLString(utf::toUtf16(xml))) << xml;
        std::vector<std::unique_ptr<XQuery>> owned;
        std::vector<const XQuery*> queries;
        for (int i = 0; i < 40; ++i) {
            // One attribute query among the plain paths, so that a result that is not an element
            // passes through the same call.
            owned.push_back(std::make_unique<XQuery>(i == 7 ? u"//a/@b" : generate.path()));
            queries.push_back(owned.back().get());
        }
        std::vector<std::u16string> values(queries.size(), u"unchanged");
        // std::vector<bool> packs its bits and offers no array of bool to build a span on, so a
        // plain array is used.
        std::unique_ptr<bool[]> found(new bool[queries.size()]);
        const std::size_t count = parser.stringValuesForXQueries(
            queries, values, std::span<bool>(found.get(), queries.size()));
        std::size_t expected = 0;
        for (std::size_t i = 0; i < queries.size(); ++i) {
            std::u16string value = u"unchanged";
            // The single read is the reference. Its value starts from the same marker, so a
            // missing match must leave both outputs untouched.
            const bool one = parser.stringValueForXQuery(*queries[i], value);
            EXPECT_EQ(found[i], one) << utf::toUtf8(queries[i]->text());
            EXPECT_EQ(values[i], value) << utf::toUtf8(queries[i]->text());
            expected += one;
        }
        EXPECT_EQ(count, expected);
    }
    // Neither way of reading may log anything when a valid query finds nothing.
    EXPECT_TRUE(gLog.empty());
}

// The views against the copies they stand in for, through the parser on
// generated payloads: the tiny alphabet, and the names of the program's own
// paths, missing, repeated and nested in one another, with text beside
// elements, CDATA, references, white space and characters beyond ASCII.
TEST_F(XmlReadTest, StringViewsReadWhatTheCopiesRead) {
    static constexpr const char* kProgramNames[] = {
        "response", "status",   "storage",   "free",  "xmldata",     "action",      "assetId",
        "sort",     "category", "oneUpView", "query", "profileData", "AccessToken", "a"};
    const XQuery invalid(u"//[");
    const XQuery xpath(u"//a/text()");
    std::size_t compared = 0, gatheredValues = 0;
    for (uint32_t seed = 1; seed <= 1000; ++seed) {
        // Odd seeds draw from the program's names, so that the fixed paths find matches; even
        // seeds use the tiny alphabet, which suits the generated paths and "//a/text()".
        Generator generate(seed, seed % 2 ? std::span<const char* const>(kProgramNames)
                                          : std::span<const char* const>(Generator::kTinyNames));
        const std::u16string xml = utf::toUtf16(generate.document());
        XMLParser parser;
        ASSERT_TRUE(parser.initWithXMLString(xml)) << utf::toUtf8(xml);
        std::vector<std::unique_ptr<XQuery>> owned;
        std::vector<const XQuery*> queries;
        for (std::u16string_view path : kProgramPaths) {
            owned.push_back(std::make_unique<XQuery>(path));
            queries.push_back(owned.back().get());
        }
        for (int i = 0; i < 16; ++i) {
            owned.push_back(std::make_unique<XQuery>(generate.path()));
            queries.push_back(owned.back().get());
        }
        // The odd kinds come last: an XPath query, an invalid one and a null pointer, which both
        // calls must treat alike.
        queries.insert(queries.end(), {&xpath, &invalid, nullptr});
        const std::size_t n = queries.size();

        std::vector<std::u16string> values(n);
        std::unique_ptr<bool[]> found(new bool[n]);
        const std::size_t count =
            parser.stringValuesForXQueries(queries, values, std::span<bool>(found.get(), n));
        // Takes the lines of the first call and empties the log in one step, so that the second
        // call's lines can be compared on their own.
        const auto copiesLog = std::exchange(gLog, {});

        // Starts from a marker because the views differ from the copies here: a query without a
        // match must reset its view to empty, where the copying read leaves the value as it was.
        std::vector<std::string_view> views(n, "unchanged");
        // One string for each query, for values that the call has to put together. Views own no
        // text, so this storage and the parser stay in scope for as long as the views are read.
        std::vector<std::string> gathered(n);
        std::unique_ptr<bool[]> viewFound(new bool[n]);
        EXPECT_EQ(parser.stringViewsForXQueries(queries, views, gathered,
                                                std::span<bool>(viewFound.get(), n)),
                  count);
        EXPECT_EQ(std::exchange(gLog, {}), copiesLog);
        for (std::size_t i = 0; i < n; ++i) {
            SCOPED_TRACE(queries[i] ? utf::toUtf8(queries[i]->text()) : "null");
            EXPECT_EQ(viewFound[i], found[i]);
            if (!found[i]) {
                EXPECT_TRUE(views[i].empty());
                continue;
            }
            EXPECT_EQ(utf::toUtf16(views[i]), values[i]);
            // The widened value must equal the copy and also end in a null character, as c_str()
            // is meant for callers that take no length.
            const xml::Utf16Value wide(views[i]);
            EXPECT_EQ(wide.view(), values[i]);
            EXPECT_EQ(wide.c_str()[wide.view().size()], u'\0');
            gatheredValues += !gathered[i].empty();
            ++compared;
        }
        // Stops at the first failing document and prints it once, instead of repeating the failure
        // for the remaining seeds.
        if (HasFailure()) {
            ADD_FAILURE() << utf::toUtf8(xml);
            break;
        }
    }
    // Enough of each kind to mean something.
    EXPECT_GT(compared, 2000u);
    EXPECT_GT(gatheredValues, 800u);
}

// A value handed on as UTF-16: widened in place or converted, the same text.
// The elements handed to the visitor against the list of the same query, on
// generated payloads: plain paths and XPath, the list's log lines, and a
// visitor that stops part way.
TEST_F(XmlReadTest, VisitedElementsAreTheListsElements) {
    // The union selects text nodes besides elements, so the list and the visitor must both cope
    // with results that are not elements.
    const XQuery xpath(u"//a/text() | //b");
    const XQuery invalid(u"//[");
    std::size_t compared = 0;
    for (uint32_t seed = 1; seed <= 1000; ++seed) {
        Generator generate(seed);
        const std::u16string xml = utf::toUtf16(generate.document());
        XMLParser parser;
        ASSERT_TRUE(parser.initWithXMLString(xml)) << utf::toUtf8(xml);
        std::vector<std::unique_ptr<XQuery>> owned;
        for (int i = 0; i < 8; ++i) owned.push_back(std::make_unique<XQuery>(generate.path()));
        std::vector<const XQuery*> queries{&xpath, &invalid};
        for (const auto& query : owned) queries.push_back(query.get());
        for (const XQuery* query : queries) {
            SCOPED_TRACE(utf::toUtf8(query->text()));
            std::size_t count = 0;
            const XmlNodeList list = parser.getNodeListForXQuery(*query, &count);
            std::vector<pugi::xml_node> listed;
            // Positions that give no element are passed over, so `listed` can be shorter than
            // `count`. The visitor must make the same selection in the same order.
            for (std::size_t i = 0; i < count; ++i)
                if (XmlElement e = parser.getNodeAtIndexFromNodeList(list, i))
                    listed.push_back(e.node());
            const auto listLog = std::exchange(gLog, {});

            std::vector<pugi::xml_node> visited;
            const bool walked = parser.forEachElementForXQuery(*query, [&](const XmlElement& e) {
                EXPECT_EQ(e.document(), list ? list.document() : e.document());
                visited.push_back(e.node());
                return true;
            });
            EXPECT_EQ(std::exchange(gLog, {}), listLog);
            // The result tells whether the query could be run, not whether it matched: a valid
            // query that visits nothing still returns true.
            EXPECT_EQ(walked, query != &invalid);
            EXPECT_EQ(visited, listed);
            compared += listed.size();

            // Stopped after the first: only the first.
            std::size_t calls = 0;
            // The comparison is false from the first call on, since the counter is raised before
            // it is tested. The visitor thus asks to stop at once, and `calls` shows whether the
            // walk obeyed.
            parser.forEachElementForXQuery(*query, [&](const XmlElement&) { return ++calls == 0; });
            EXPECT_EQ(calls, listed.empty() ? 0u : 1u);
            // The second run can log again for the invalid query, and those lines must not reach
            // the next round's comparison.
            gLog.clear();
        }
        if (HasFailure()) {
            ADD_FAILURE() << utf::toUtf8(xml);
            break;
        }
    }
    EXPECT_GT(compared, 3000u);

    XMLParser none;
    EXPECT_FALSE(none.forEachElementForXQuery(xpath, [](const XmlElement&) { return true; }));
    // The visitor logs under the name of the list call, so both give the same warning.
    EXPECT_EQ(gLog, (decltype(gLog){{u"getNodeListForXQuery ... XMLParser not Initialized ...",
                                     log::kWarning}}));
    gLog.clear();
}

TEST(Utf16ValueTest, IsTheConversionOfTheValue) {
    // Besides ASCII, the pieces cover UTF-8 sequences of two, three and four bytes and the lone
    // byte 0xFF, which is not valid UTF-8. The converter must treat that byte just as toUtf16()
    // does.
    const std::string_view pieces[] = {
        "a", "Z0 ", "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "&<>\"", "\x7F", "\xFF"};
    std::mt19937 random(3);
    auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    for (int n = 0; n < 3000; ++n) {
        std::string text;
        // Around the in-place room: mostly ASCII, so that both ways are taken.
        const std::size_t length = pick(2 * xml::Utf16Value::kInPlace);
        while (text.size() < length) text += pieces[pick(4) == 0 ? pick(std::size(pieces)) : 0];
        const xml::Utf16Value wide(text);
        ASSERT_EQ(wide.view(), utf::toUtf16(text)) << text;
        ASSERT_EQ(wide.c_str()[wide.view().size()], u'\0');
    }
}

TEST_F(XmlReadTest, OneAttributeByName) {
    XMLParser parser;
    std::u16string value = u"unchanged";
    // The same call is made before and after the parser has a document: first the missing document
    // is reported, later the null node. The two log lines below appear in that order.
    EXPECT_FALSE(parser.getAttributeOfNode(XmlElement(), u"a", value));
    // The order of the attributes matters: "ab" stands before "a" and "activeCloudX" before
    // "activeCloud". A lookup that compared only the length of the wanted name would return '1'
    // for "a" instead of the empty value.
    ASSERT_TRUE(parser.initWithXMLString(
        u"<message><clouds ab='1' activeCloudX='2' activeCloud='\u00e9&amp;' a=''/></message>"));
    const XmlElement clouds = parser.getNodeForXQuery(XQuery(u"//message//clouds"));
    EXPECT_FALSE(parser.getAttributeOfNode(XmlElement(), u"a", value));
    EXPECT_EQ(gLog, (decltype(gLog){
                        {u"getAttrsMapOfNode ... XMLParser not Initialized ...", log::kWarning},
                        {u"getMapFromNode ... Node is null.", log::kWarning}}));
    struct Case {
        std::u16string_view name;
        std::optional<std::u16string_view> value;
    };
    const Case cases[] = {
        {u"activeCloud", u"\u00e9&"},
        {u"ab", u"1"},
        {u"a", u""},
        {u"activeClou", std::nullopt},
        {u"abc", std::nullopt},
        {u"", std::nullopt},
        {std::u16string_view(u"a\0b", 3), std::nullopt},
    };
    for (const Case& c : cases) {
        value = u"unchanged";
        EXPECT_EQ(parser.getAttributeOfNode(clouds, c.name, value), c.value.has_value());
        // An attribute that is absent leaves the marker in place, while a present but empty one
        // returns true and sets the value to "".
        EXPECT_EQ(value, c.value.value_or(u"unchanged"));
    }
}

}  // namespace
}  // namespace vantle
