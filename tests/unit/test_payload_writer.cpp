// The payload writer against the document wrapper: the same tree, built with
// XMLParser and serialised, must be the same text, unit for unit.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/utf.h"
#include "panel/payload.h"
#include "utils/payload_writer.h"
#include "utils/xml_parser.h"

namespace vantle {
namespace {

// A generated element: attributes, then its text, then its children.
struct Node {
    std::u16string name;
    std::vector<std::pair<std::u16string, std::u16string>> attributes;
    std::u16string value;
    std::vector<Node> children;
    // A stored document appended after the children, as the panel appends
    // the asset list it keeps.
    std::u16string appended;
};

// Values from the units that need care: escapes of text and attributes,
// controls, surrogates paired and not, the two non-characters, and plain
// text of every width.
class Generator {
public:
    explicit Generator(uint32_t seed) : random_(seed) {}

    std::u16string value() {
        static const char16_t kUnits[] = {u'a',   u'Z',   u' ',   u'&',   u'<',   u'>',   u'"',
                                          u'\'',  u'\t',  u'\n',  u'\r',  0x01,   0x1F,   0x7F,
                                          0xE9,   0x20AC, 0xD83D, 0xDE00, 0xDBFF, 0xDC00, 0xFFFE,
                                          0xFFFF, 0xFFFD, 0xFEFF, u';',   u'#',   u']'};
        // Short values of any units, and long ones of plain text with a few
        // units of care at any offset of the writer's four-unit steps.
        std::u16string text;
        const bool plain = pick(2) == 0;
        const std::size_t length = plain ? pick(40) : pick(8);
        for (std::size_t i = 0; i < length; ++i)
            text.push_back(plain && pick(8) != 0 ? u'a' + char16_t(pick(26))
                                                 : kUnits[pick(std::size(kUnits))]);
        return text;
    }

    Node node(int depth) {
        static const char16_t* const kNames[] = {u"a", u"header", u"eventParam", u"x.y", u"_n-1"};
        Node n;
        n.name = kNames[pick(std::size(kNames))];
        const std::size_t attributes = pick(3);
        for (std::size_t i = 0; i < attributes; ++i)
            n.attributes.emplace_back(std::u16string(u"p") + char16_t(u'0' + i), value());
        n.value = pick(3) ? value() : std::u16string();
        if (depth < 3) {
            const std::size_t children = pick(4);
            for (std::size_t i = 0; i < children; ++i) n.children.push_back(node(depth + 1));
        }
        if (pick(4) == 0) n.appended = document();
        return n;
    }

    // Documents as peers send them, and texts that are not documents.
    std::u16string document() {
        static const char16_t* const kDocuments[] = {
            u"<types><type id='1'>icons &amp; fonts</type><type/></types>",
            u"<?xml version=\"1.0\"?><!-- c --><a b=\"&#10;&#9;x\"><![CDATA[<raw>]]>t&gt;</a>",
            u"<a>  <b>\r\n</b>  </a>",
            u"<a><b></b>&#xE9;\u20AC</a>",
            u"not xml",
            u"",
        };
        return kDocuments[pick(std::size(kDocuments))];
    }

private:
    std::size_t pick(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
    }
    std::mt19937 random_;
};

// The tree built with the wrapper's own operations.
void build(XMLParser& document, const Node& node, const XmlElement& parent) {
    XmlElement element;
    document.addChildToNode(node.name, node.value, parent, element);
    for (const auto& [name, value] : node.attributes)
        document.addAttributeToNode(element, name, value);
    for (const Node& child : node.children) build(document, child, element);
    if (!node.appended.empty()) {
        XMLParser other;
        other.initWithXMLString(node.appended);
        XmlElement root;
        if (other.getRootNode(root) && root) document.addChildToNode(root, element);
    }
}

void write(PayloadWriter& writer, const Node& node) {
    writer.open(node.name);
    for (const auto& [name, value] : node.attributes) writer.attribute(name, value);
    writer.text(node.value);
    for (const Node& child : node.children) write(writer, child);
    if (!node.appended.empty()) writer.append(serializeElement(node.appended));
    writer.close();
}

TEST(PayloadWriter, WritesWhatTheWrapperSerialises) {
    for (uint32_t seed = 0; seed < 3000; ++seed) {
        Generator generate(seed);
        std::vector<Node> children;
        const int count = static_cast<int>(seed % 5);
        for (int i = 0; i < count; ++i) children.push_back(generate.node(0));

        XMLParser document;
        ASSERT_TRUE(document.initWithXMLString(u"<xmldata/>"));
        XmlElement root;
        document.getRootNode(root);
        for (const Node& child : children) build(document, child, root);
        std::u16string expected;
        ASSERT_TRUE(document.getXMLString(expected));

        PayloadWriter writer(u"xmldata");
        for (const Node& child : children) write(writer, child);
        EXPECT_EQ(writer.text(), expected) << "seed " << seed;
    }
}

TEST(PayloadWriter, ShapesOfTheLibrarysPayloads) {
    struct Case {
        const char* what;
        std::u16string written;
        std::u16string expected;
    };
    const Case cases[] = {
        {"an empty root", PayloadWriter(u"data").text(), u"<data/>"},
        {"an empty child", PayloadWriter(u"r").add(u"a", u"").text(), u"<r><a/></r>"},
        {"attribute and text",
         PayloadWriter(u"r")
             .open(u"header")
             .attribute(u"param", u"Authorization")
             .text(u"bearer t&k")
             .close()
             .text(),
         u"<r><header param=\"Authorization\">bearer t&amp;k</header></r>"},
        {"attribute alone", PayloadWriter(u"r").open(u"e").attribute(u"n", u"a\"b>").text(),
         u"<r><e n=\"a&quot;b>\"/></r>"},
        {"a stored element",
         PayloadWriter(u"r")
             .add(u"f", u"true")
             .append(serializeElement(u"<t a='1'> x </t>"))
             .text(),
         u"<r><f>true</f><t a=\"1\"> x </t></r>"},
        {"a text that is not a document",
         PayloadWriter(u"r").append(serializeElement(u"<t>")).text(), u"<r/>"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.written, c.expected) << c.what;
}

TEST(PayloadWriter, PlainTextWrittenInPlace) {
    auto writing = [](const char16_t* text, bool ok) {
        return [=](std::u16string& out) {
            out += text;
            return ok;
        };
    };
    PayloadWriter payload(u"xmldata");
    EXPECT_TRUE(payload.addPlain(u"data", writing(u"QUJD\r\nRA==", true)));
    EXPECT_TRUE(payload.addPlain(u"empty", writing(u"", true)));
    EXPECT_FALSE(payload.addPlain(u"failed", writing(u"half", false)));
    EXPECT_EQ(payload.text(), u"<xmldata><data>QUJD\r\nRA==</data><empty/></xmldata>");
}

}  // namespace
}  // namespace vantle

namespace vantle {
namespace {

// Deeper than the writer holds in place: the names of the outer elements
// still close in order.
TEST(PayloadWriter, DeepNestingClosesInOrder) {
    // Names are held as views: they must outlive the writer, as constants do.
    std::vector<std::u16string> names;
    for (char16_t letter = u'a'; letter < u'a' + 12; ++letter) names.push_back({u'e', letter});
    PayloadWriter payload(u"r");
    std::u16string expected = u"<r>";
    for (const std::u16string& name : names) {
        payload.open(name);
        expected.append(u"<").append(name).append(u">");
    }
    payload.text(u"x");
    expected += u"x";
    for (auto name = names.rbegin(); name != names.rend(); ++name)
        expected.append(u"</").append(*name).append(u">");
    expected += u"</r>";
    EXPECT_EQ(payload.text(), expected);
}

}  // namespace
}  // namespace vantle

namespace vantle {
namespace {

// UTF-8 as documents hold it and as they should not: plain runs longer than
// the writer's sixteen-byte steps with a byte of care at any offset, the
// escapes, controls, sequences of two to four bytes, and broken ones.
std::string generatedUtf8(std::mt19937& random) {
    static const char* const kPieces[] = {
        "&",    "<",    ">",           "\"",       "'",        "\t",           "\n",
        "\r",   "\x01", "\x1F",        "\x7F",     "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
        "\x80", "\xFF", "\xC3",        "\xE2\x82", "\xC0\x80", "\xED\xA0\x80", "\xEF\xBF\xBE",
        ";",    "#",    "\xEF\xBB\xBF"};
    auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    std::string text;
    const std::size_t length = pick(4) == 0 ? 900 + pick(200) : pick(70);
    const std::size_t care = pick(3) == 0 ? 0 : pick(12) + 1;  // one piece in `care`, or none
    for (std::size_t i = 0; i < length; ++i) {
        if (care != 0 && pick(care * 4) == 0)
            text += kPieces[pick(std::size(kPieces))];
        else
            text.push_back(static_cast<char>('a' + pick(26)));
    }
    return text;
}

// The text written from UTF-8 in one step against the value converted to
// UTF-16 and then escaped, the way the header was written before.
TEST(PayloadWriter, TextFromUtf8IsTheConvertedTextEscaped) {
    std::mt19937 random(7);
    for (int i = 0; i < 4000; ++i) {
        const std::string value = generatedUtf8(random);
        std::u16string converted;
        utf::appendUtf16(value, converted);
        std::u16string expected = u"<";
        PayloadWriter::appendEscapedText(converted, expected);
        std::u16string written = u"<";
        PayloadWriter::appendEscapedTextFromUtf8(value, written);
        ASSERT_EQ(written, expected) << "case " << i;

        const std::u16string header = PayloadWriter(u"xmldata")
                                          .open(u"header")
                                          .attribute(u"param", u"Authorization")
                                          .text(u"bearer " + converted)
                                          .close()
                                          .text();
        EXPECT_EQ(PayloadWriter(u"xmldata")
                      .open(u"header")
                      .attribute(u"param", u"Authorization")
                      .text(u"bearer ")
                      .textFromUtf8(value)
                      .close()
                      .text(),
                  header)
            << "case " << i;
    }
}

// A notice of one value written straight against the writer.
TEST(PayloadWriter, OneValuePayloadIsTheWritersPayload) {
    for (uint32_t seed = 0; seed < 2000; ++seed) {
        Generator generate(seed);
        const std::u16string value = generate.value();
        EXPECT_EQ(oneValuePayload(u"data", u"activeCloudId", value),
                  PayloadWriter(u"data").add(u"activeCloudId", value).text())
            << "seed " << seed;
    }
}

}  // namespace
}  // namespace vantle
