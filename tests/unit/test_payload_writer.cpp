// The payload writer against the document wrapper: the same tree, built with
// XMLParser and serialised, must be the same text, unit for unit.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/utf.h"
#include "generated_texts.h"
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

// The escape as it was before it went through SSE2, eight units compared in
// the compiler's vectors and the rest a unit at a time: the reference the
// writer's escape is checked against.
namespace reference {

constexpr char16_t kReplacement = u'\uFFFD';

bool isHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool isLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

enum : uint8_t { kInText = 1, kInAttribute = 2, kNotXml = 4 };
constexpr std::array<uint8_t, 128> kAsciiClass = [] {
    std::array<uint8_t, 128> classes{};
    for (unsigned c = 0; c < 0x20; ++c) classes[c] = kNotXml;
    for (unsigned c : {0x9u, 0xAu, 0xDu}) classes[c] = kInAttribute;
    for (unsigned c : {'&', '<'}) classes[c] = kInText | kInAttribute;
    classes['>'] = kInText;
    classes['"'] = kInAttribute;
    return classes;
}();

// The escape of an ASCII unit that needs one where `where` says.
std::u16string_view escapeOf(char16_t c) {
    switch (c) {
        case u'&':
            return u"&amp;";
        case u'<':
            return u"&lt;";
        case u'>':
            return u"&gt;";
        case u'"':
            return u"&quot;";
        case u'\t':
            return u"&#09;";
        case u'\n':
            return u"&#10;";
        default:
            return u"&#13;";
    }
}

// Eight units at a time: values are mostly long runs of plain ASCII (an
// access token, a URL, base64), and these runs are where the writer spends
// its time. The compiler's vectors take SIMD instructions where the target
// has them and plain ones elsewhere.
using Units = uint16_t __attribute__((vector_size(16)));
constexpr std::size_t kBlock = sizeof(Units) / sizeof(char16_t);

// Whether none of the eight units at `at` needs anything where `where` says.
// The units are compared with plain character literals: clang 14 crashes on a
// vector compared with a char16_t one.
template <uint8_t where>
bool isPlainBlock(const char16_t* at) {
    Units v;
    std::memcpy(&v, at, sizeof v);
    auto attention = (v >= 0x80) | (v == '&') | (v == '<');
    if constexpr (where == kInText)
        attention |= ((v < 0x20) & (v != '\t') & (v != '\n') & (v != '\r')) | (v == '>');
    else
        attention |= (v < 0x20) | (v == '"');
    uint64_t halves[2];
    std::memcpy(halves, &attention, sizeof halves);
    return (halves[0] | halves[1]) == 0;
}

// Writes `value` with the escapes of `where`: runs of units that need nothing
// go out in one append. Units that XML cannot hold become U+FFFD, as the
// document wrapper makes them.
template <uint8_t where>
void appendEscaped(std::u16string_view value, std::u16string& out) {
    const char16_t* const data = value.data();
    const std::size_t size = value.size();
    std::size_t run = 0;
    for (std::size_t i = 0; i < size; ++i) {
        while (size - i >= kBlock && isPlainBlock<where>(data + i)) i += kBlock;
        // A short rest is plain when the last whole block, which ends it, is.
        if (i == size ||
            (size - i < kBlock && size >= kBlock && isPlainBlock<where>(data + size - kBlock))) {
            i = size;
            break;
        }
        const char16_t c = data[i];
        if (c < 0x80) {
            const uint8_t cls = kAsciiClass[c];
            if ((cls & (where | kNotXml)) == 0) continue;
            out.append(data + run, i - run);
            if (cls & kNotXml)
                out.push_back(kReplacement);
            else
                out.append(escapeOf(c));
            run = i + 1;
        } else if (c >= 0xD800) {
            if (isHighSurrogate(c) && i + 1 < size && isLowSurrogate(data[i + 1])) {
                ++i;
                continue;
            }
            if (c < 0xE000 || c >= 0xFFFE) {  // unpaired, or not a character
                out.append(data + run, i - run);
                out.push_back(kReplacement);
                run = i + 1;
            }
        }
    }
    out.append(data + run, size - run);
}

}  // namespace reference

// The escapes of text and of attribute values, unit for unit as the
// reference writes them, on every generated text.
TEST(PayloadWriter, EscapesAsTheUnitAtATimeEscape) {
    // The escaped units, their neighbours in value, the controls and the
    // bounds of the ranges of units written as they are.
    GeneratedTexts texts(
        u"&<>\"'$=? \t\n\r\x01\x08\x0B\x1F\x7F\x80\xE9\u20AC\uD7FF\uE000\uFFFD\uFFFE\uFFFF");
    const std::size_t count = texts.forEach([&](std::u16string_view text) {
        std::u16string got(1, u'x'), expected(1, u'x');
        PayloadWriter::appendEscapedText(text, got);
        reference::appendEscaped<reference::kInText>(text, expected);
        ASSERT_EQ(got, expected) << "text of " << text.size() << " units";
        std::u16string gotAttribute(1, u'x'), expectedAttribute(1, u'x');
        PayloadWriter::appendEscapedAttribute(text, gotAttribute);
        reference::appendEscaped<reference::kInAttribute>(text, expectedAttribute);
        ASSERT_EQ(gotAttribute, expectedAttribute) << "attribute of " << text.size() << " units";
    });
    std::printf("compared %zu texts, each as text and as attribute\n", count);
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

// A notice of one value written straight, in place or on the heap, against
// the writer: values of up to three times the room, escapes at its edge.
TEST(PayloadWriter, OneValuePayloadIsTheWritersPayload) {
    for (uint32_t seed = 0; seed < 4000; ++seed) {
        Generator generate(seed);
        std::u16string value;
        const std::size_t parts = seed % 4 == 0 ? 1 + seed % 19 : 1;
        for (std::size_t i = 0; i < parts; ++i) value += generate.value();
        const OneValuePayload payload(u"data", u"activeCloudId", value);
        const WireText text = payload.text();
        EXPECT_EQ(text.view(), PayloadWriter(u"data").add(u"activeCloudId", value).text())
            << "seed " << seed;
        EXPECT_EQ(text.c_str()[text.view().size()], u'\0') << "seed " << seed;
    }
}

}  // namespace
}  // namespace vantle
