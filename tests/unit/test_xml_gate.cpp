// The well-formedness gate: the documents it refuses though pugixml would
// take them, the DOCTYPEs it lets expat judge, and the trees it gives for
// the documents it takes.
#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "base/utf.h"
#include "utils/xml_gate.h"

namespace vantle::xml {
namespace {

std::u16string nested(std::u16string_view prefix, int depth, std::u16string_view inside = u"") {
    std::u16string out(prefix);
    for (int i = 0; i < depth; ++i) out += u"<a>";
    out += inside;
    for (int i = 0; i < depth; ++i) out += u"</a>";
    return out;
}

// The document as pugixml wrote it, without declaration or indentation.
std::string written(const pugi::xml_document& document) {
    struct Writer final : pugi::xml_writer {
        std::string text;
        void write(const void* data, std::size_t size) override {
            text.append(static_cast<const char*>(data), size);
        }
    } writer;
    document.save(writer, "", pugi::format_raw | pugi::format_no_declaration);
    return writer.text;
}

TEST(XmlGateTest, RefusesWhatBreaksXmlThoughPugixmlTakesIt) {
    const std::u16string refused[] = {
        // Comments.
        u"<a><!-- x -- y --></a>",
        u"<a><!-- x ---></a>",
        u"<!-- x -- --><a/>",
        // The XML declaration: its place, and its grammar.
        u"<?xml version=\"1.0\"?><?xml version=\"1.0\"?><a/>",
        u" <?xml version=\"1.0\"?><a/>",
        u"<a/><?xml version=\"1.0\"?>",
        u"<?xml VERSION=\"1.0\"?><a/>",
        u"<?xml encoding=\"UTF-8\"?><a/>",
        u"<?xml version=\"1.0\" standalone=\"yes\" encoding=\"UTF-8\"?><a/>",
        u"<?xml version=\"1.0\"encoding=\"UTF-8\"?><a/>",
        u"<?xml version=\"1.0'?><a/>",
        u"<?xml version=\"1.0\" version=\"1.0\"?><a/>",
        u"<?xml version=\"1.0\" other=\"x\"?><a/>",
        u"<?xml version=\"1.0\" standalone=\"YES\"?><a/>",
        u"<?xml version=\"1.0\" encoding=\"8bit\"?><a/>",
        u"<?xml?><a/>",
        // Processing instructions.
        u"<a><?XML x?></a>",
        u"<a><?Xml?></a>",
        u"<a><?x?y?></a>",
        u"<a><? x?></a>",
        // "]]>" in text.
        u"<a>]]></a>",
        u"<a>]]]></a>",
        u"<a>x]]>y</a>",
        u"<a>" + std::u16string(5000, u'x') + u"]]>" + std::u16string(5000, u'y') + u"</a>",
        // No space between attributes.
        u"<a b=\"1\"c=\"2\"/>",
        // Names that XML does not allow, which pugixml takes.
        u"<\u00b7a/>",
        u"<a \u00d7=\"1\"/>",
        u"<\U00010000/>",
        u"<a><?\u00b7 x?></a>",
        // A DOCTYPE no longer switches the gate off: what follows it is
        // checked as without it.
        u"<!DOCTYPE r [><xmldata><query x=\"1\" x=\"2\">&bogus;q</query>]</xmldata>",
        u"<!DOCTYPE r [>" + nested(u"", 200000) + u"]",
        nested(u"<!DOCTYPE a>", 200000),
        u"<!DOCTYPE r [>]<a><!-- -- --></a>",
        u"<!DOCTYPE a><!DOCTYPE a><a/>",
        u"<a><!DOCTYPE a></a>",
        u"<a/><!DOCTYPE a>",
        u"<!doctype a><a/>",
        // A DTD that is not well-formed.
        u"<!DOCTYPE a [<!ELEMENT a (b|c,d)>]><a/>",
        u"<!DOCTYPE a [<!ATTLIST a x CDATA>]><a/>",
        u"<!DOCTYPE a [<!ENTITY e \"x\" junk>]><a/>",
        u"<!DOCTYPE a [<![INCLUDE[<!ELEMENT a ANY>]]>]><a/>",
        u"<!DOCTYPE a [<!ENTITY % p \"x\"> <!ELEMENT a %p;>]><a/>",
        // Refused on purpose: references to entities of a DTD, a DTD that
        // changes attributes (pugixml does not read it), and depth behind a
        // DOCTYPE too.
        u"<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>",
        u"<!DOCTYPE a [<!ENTITY e \"x\">]><a b=\"&e;\"/>",
        u"<!DOCTYPE a SYSTEM \"a.dtd\"><a>&e;</a>",
        u"<!DOCTYPE a [<!ENTITY e SYSTEM \"e.xml\">]><a>&e;</a>",
        u"<!DOCTYPE a [<!ATTLIST a x CDATA \"1\">]><a/>",
        u"<!DOCTYPE a [<!ATTLIST a x CDATA #FIXED \"1\">]><a/>",
        u"<!DOCTYPE a [<!ATTLIST a x NMTOKEN #IMPLIED>]><a x=\" t \"/>",
        u"<!DOCTYPE a [<!ATTLIST b x (p|q) 'p'>]><a><b/></a>",
        u"<!DOCTYPE a [<!ATTLIST a x NMTOKENS #IMPLIED>]><a x='p&#32; q'/>",
        nested(u"<!DOCTYPE a>", 1025),
    };
    for (const std::u16string& xml : refused)
        EXPECT_EQ(parseDocument(xml), nullptr) << utf::toUtf8(xml);
}

TEST(XmlGateTest, TakesWellFormedDocumentsOfEveryProduction) {
    struct Case {
        std::u16string xml;
        std::string tree;  // as pugixml writes it again
    };
    const Case cases[] = {
        {u"<?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"no\" ?><a/>", "<a/>"},
        {u"<?xml\tversion = '1.0'\nencoding='x-y_z.1'?><a/>", "<a/>"},
        {u"\uFEFF<?xml version=\"1.0\"?><a/>", "<a/>"},
        {u"<!----><a><!-- - x - --><!---->b</a><!-- -->", "<a>b</a>"},
        {u"<?p?><a><?q  ? > ?><?xml-stylesheet x?><?xmlx?>b</a>", "<a>b</a>"},
        {u"<a>]] > ]>]</a>", "<a>]] &gt; ]&gt;]</a>"},
        {u"<a>" + std::u16string(5000, u'x') + u"]>]</a>",
         "<a>" + std::string(5000, 'x') + "]&gt;]</a>"},
        {u"<a><![CDATA[]]]]></a>", "<a><![CDATA[]]]]></a>"},
        {u"<a b=\"1\"\tc='2'\n/>", "<a b=\"1\" c=\"2\"/>"},
        {u"<\u00e9l\u00e8ve \u4e2d\u0300=\"1\"/>", "<\u00e9l\u00e8ve \u4e2d\u0300=\"1\"/>"},
        // The DOCTYPE is judged by expat and never reaches pugixml.
        {u"<!DOCTYPE a><a/>", "<a/>"},
        {u"<?xml version=\"1.0\"?>\n<!DOCTYPE a SYSTEM \"a>b.dtd\">\n<a>x</a>", "<a>x</a>"},
        {u"<!-- <!DOCTYPE x> --><?p <!DOCTYPE y>?><!DOCTYPE a [\n"
         u"<!ELEMENT a (b*, (c|d)+)> <!ELEMENT b EMPTY> <!ELEMENT c ANY>\n"
         u"<!ELEMENT d (#PCDATA|b)*> <!ATTLIST a x CDATA #IMPLIED y CDATA #REQUIRED>\n"
         u"<!ENTITY e \"<b>\"> <!ENTITY f SYSTEM \"f.xml\"> <!ENTITY g SYSTEM \"g\" NDATA n>\n"
         u"<!NOTATION n PUBLIC \"-//n\"> <!ENTITY % p \"<!ELEMENT x ANY>\"> %p;\n"
         u"<!ENTITY % ext SYSTEM \"x.ent\"> %ext; <!-- ] > --> <?pi ]> ?>\n"
         u"]><a y='&lt;!DOCTYPE'><c/></a>",
         "<a y=\"&lt;!DOCTYPE\"><c/></a>"},
        // Attribute declarations that leave the attributes as they are.
        {u"<!DOCTYPE a [<!ATTLIST a x CDATA '1' y NMTOKEN #IMPLIED z (p|q) 'p'>]>"
         u"<a z='q' y='t' x='2'/>",
         "<a z=\"q\" y=\"t\" x=\"2\"/>"},
        {u"<!DOCTYPE a [<!ATTLIST b x CDATA '1'>]><a x=' 1 '/>", "<a x=\" 1 \"/>"},
        {nested(u"<!DOCTYPE a>", 1024), ""},
    };
    for (const Case& c : cases) {
        const auto document = parseDocument(c.xml);
        ASSERT_NE(document, nullptr) << utf::toUtf8(c.xml);
        if (!c.tree.empty()) {
            EXPECT_EQ(written(*document), c.tree) << utf::toUtf8(c.xml);
        }
    }
}

TEST(XmlGateTest, TheLexicalPassLeavesDoctypesAndForeignNamesToExpat) {
    EXPECT_EQ(checkLexically("<a b='1'>x</a>").verdict, Lexical::kPasses);
    const LexicalResult doctype = checkLexically("<?xml version='1.0'?><!--x--><!DOCTYPE a><a/>");
    EXPECT_EQ(doctype.verdict, Lexical::kNeedsJudge);
    EXPECT_EQ(doctype.doctype, std::size_t{29});
    EXPECT_EQ(checkLexically("<\xc3\xa9/>").verdict, Lexical::kNeedsJudge);
    EXPECT_EQ(checkLexically("<\xc3\xa9/>", true).verdict, Lexical::kPasses);
    // Once expat has judged and the DOCTYPE is blanked out, another is wrong.
    EXPECT_EQ(checkLexically("<!DOCTYPE a><a/>", true).verdict, Lexical::kMalformed);
}

// The names that a built document may use are the names that the gate
// takes when the document comes back.
TEST(XmlGateTest, NamesAreTheNamesThatTheGateTakes) {
    const std::string_view names[] = {
        "a",
        "_a",
        ":a",
        "a:b-c.d_1",
        "\u00e9l\u00e8ve",
        "\u4e2d\u0300",
        "1a",
        "-a",
        ".a",
        "a b",
        "a>",
        "",
        "\u00b7a",
        "a\u00d7",
        "pa\u0095ram",
        "a\uFFFD",
        "\U00010000",
        "a\u037e",
    };
    for (std::string_view name : names) {
        std::string element = "<";
        element.append(name).append("/>");
        const bool taken = parseDocument(utf::toUtf16(element)) != nullptr;
        EXPECT_EQ(isXmlName(name), taken) << element;
    }
    EXPECT_TRUE(isXmlName("a\u00b7"));
    EXPECT_FALSE(isXmlName("pa\u0095ram"));
}

}  // namespace
}  // namespace vantle::xml
