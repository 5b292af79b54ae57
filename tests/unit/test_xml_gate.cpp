// The well-formedness gate: the documents it refuses though pugixml would
// take them, the DOCTYPEs it lets expat judge, and the trees it gives for
// the documents it takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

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

// The fused pass against the two passes it stands in for (the conversion,
// then the lexical pass over the UTF-8), on generated documents made of the
// pieces where the checks differ: attributes (repeated, unquoted, with
// references, '<' or no space after them), references good and bad, "]]>",
// text beside the root, text beyond ASCII and unpaired surrogates, end tags
// that do not end, and the shapes handed back (comments, CDATA, processing
// instructions, declarations, DOCTYPEs, names beyond ASCII, many
// attributes). Where the fused pass judges, its verdict and UTF-8 are the
// two passes'; the whole gate gives the tree that the two passes and
// pugixml give.
namespace generated {

std::string twoPassTree(std::u16string_view xml) {
    const std::size_t length = utf::xmlUtf8Length(xml);
    if (length == std::string::npos) return "refused";
    std::string text(length, '\0');
    utf::writeUtf8(xml, text.data());
    const LexicalResult lexical = checkLexically(text);
    if (lexical.verdict != Lexical::kPasses) return "refused";
    pugi::xml_document document;
    if (!document.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_fragment,
                              pugi::encoding_utf8) ||
        !isOneDocument(document))
        return "refused";
    return written(document);
}

// Mostly well-formed pieces, and now and then one that is not, or that the
// fused pass hands back.
struct Generator {
    uint32_t state;
    uint32_t next(uint32_t bound) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % bound;
    }
    using Pieces = std::initializer_list<std::u16string_view>;
    std::u16string pick(Pieces pieces) {
        return std::u16string(*(pieces.begin() + next(static_cast<uint32_t>(pieces.size()))));
    }
    std::u16string pick(Pieces good, Pieces odd) {
        return !clean && next(12) == 0 ? pick(odd) : pick(good);
    }
    bool clean = false;  // only the well-formed pieces

    std::u16string attributes() {
        std::u16string out;
        const uint32_t count = next(40) == 0 ? (clean ? 9 : 9 + next(3)) : next(4);
        for (uint32_t k = 0; k < count; ++k) {
            out += pick({u" ", u"  ", u"\t", u"\n"}, {u""});
            out += pick({u"a", u"b", u"id", u"x:y", u"n1"}, {u"\u00e9", u"1a"});
            out += run(u'n');
            out += std::u16string(1, static_cast<char16_t>(u'0' + k % 10));
            if (!clean && next(30) == 0) out.pop_back();  // perhaps the name of an earlier one
            out += pick({u"=", u" = "}, {u""});
            const std::u16string quote = pick({u"\"", u"'"}, {u""});
            out += quote;
            out += pick(
                {u"v", u"", u"&amp;", u"&#x41;", u"\u00fcber", u"1 &lt; 2", u">", u"\U0001F600"},
                {u"&#0;", u"&bad;", u"<", u"a'b", u"a\"b", u"&"});
            out += quote;
        }
        out += clean ? pick({u"", u" "}) : pick({u"", u" ", u"/"}, {u"x"});
        return out;
    }

    // Now and then a run of some length, so that the pieces after it meet
    // the pass's windows at any offset.
    std::u16string run(char16_t c) { return std::u16string(next(3) == 0 ? next(24) : 0, c); }

    std::u16string text() {
        return run(u'w') +
               pick({u"", u"x", u"plain text", u"&lt;&gt;&amp;&apos;&quot;", u"&#65;&#x10FFFF;",
                     u"]>", u"a]]b", u"\u00e9t\u00e9", u"\u8a2d\u8a08", u"\U0001F600", u">",
                     u"  \r\n\t",
                     u"a long run of plain ASCII text, longer than one block of eight units"},
                    {u"&#xD800;", u"&nope;", u"&", u"]]>", std::u16string(1, char16_t(0xD800)),
                     std::u16string(1, char16_t(0xDC00)) + u"x", u"<!-- c -->",
                     u"<![CDATA[ <x> ]]>", u"<?pi x?>", u"<!DOCTYPE a>", u"<!bad>"});
    }

    void element(std::u16string& out, int depth) {
        const std::u16string name =
            pick({u"a", u"b", u"item", u"x:y", u"n-1"}, {u"\u00e9l", u"a b", u"", u"a\u0002"});
        out += u"<" + name + attributes();
        const uint32_t shape = next(16);
        if (shape < 3) {
            out += u"/>";
            return;
        }
        if (!clean && shape == 3 && next(4) == 0) return;  // a tag that does not end
        out += u">";
        const uint32_t children = depth > 4 ? 0 : next(4);
        for (uint32_t k = 0; k < children; ++k) {
            out += text();
            element(out, depth + 1);
        }
        out += text();
        out += !clean && shape == 4 && next(4) == 0 ? u"</" + name : u"</" + name + u">";
    }

    std::u16string document() {
        std::u16string out =
            pick({u"", u"  "}, {u"\uFEFF", u"<?xml version=\"1.0\"?>", u"x", u"<!-- c -->"});
        element(out, 0);
        out += pick({u"", u"\n"}, {u"x", u"<b/>", u"<!-- c -->", u"&amp;"});
        return out;
    }
};

}  // namespace generated

// What the fused pass makes of `xml`: the verdict and the UTF-8 of the pass
// unit by unit (which the SSE2 build leaves to the ends of its windows), and
// where it judges, those of the two passes; through the whole gate, the
// tree of the two passes. Both passes write into room for the text's UTF-8
// exactly, behind which they must leave the guard bytes as they are.
struct Tally {
    int cases = 0, judged = 0, passed = 0, handedBack = 0, refusedUnits = 0;
};
void expectFusedAsTwoPasses(std::u16string_view xml, Tally& tally, bool throughGate = true) {
    SCOPED_TRACE(utf::toUtf8(xml.substr(0, 400)));
    ++tally.cases;
    constexpr std::size_t kGuard = 32;
    const std::string guard(kGuard, '\x7f');
    const std::size_t length = utf::xmlUtf8Length(xml);
    const std::size_t room = length == std::string::npos ? xml.size() * 3 : length;
    std::string blocks(room + kGuard, '\x7f'), units(room + kGuard, '\x7f');
    const FusedResult byBlocks = checkAndConvert(xml, blocks.data());
    const FusedResult byUnits = checkAndConvertByUnits(xml, units.data());
    EXPECT_EQ(byBlocks.verdict, byUnits.verdict);
    EXPECT_EQ(blocks.substr(room), guard) << "written past the room for the UTF-8";
    EXPECT_EQ(units.substr(room), guard) << "written past the room for the UTF-8";
    if (length == std::string::npos) {
        ++tally.refusedUnits;
        EXPECT_NE(byBlocks.verdict, Fused::kPasses);
        if (throughGate) {
            EXPECT_EQ(parseDocument(xml), nullptr);
        }
        return;
    }
    std::string twoPass(length, '\0');
    utf::writeUtf8(xml, twoPass.data());
    const Lexical lexical = checkLexically(twoPass).verdict;
    switch (byBlocks.verdict) {
        case Fused::kMalformed:
            ++tally.judged;
            EXPECT_EQ(lexical, Lexical::kMalformed);
            break;
        case Fused::kPasses:
            ++tally.judged;
            ++tally.passed;
            EXPECT_EQ(lexical, Lexical::kPasses);
            EXPECT_EQ(byBlocks.end, blocks.data() + length);
            EXPECT_EQ(blocks.substr(0, length), twoPass);
            EXPECT_EQ(byUnits.end, units.data() + length);
            EXPECT_EQ(units.substr(0, length), twoPass);
            break;
        case Fused::kUnusual:
            ++tally.handedBack;
            break;
    }
    // A document that needs expat takes the same path as before.
    if (throughGate && lexical != Lexical::kNeedsJudge) {
        const auto document = parseDocument(xml);
        EXPECT_EQ(document ? written(*document) : "refused", generated::twoPassTree(xml));
    }
}

// More documents where the environment asks for them (a long run by hand).
int documentsToGenerate(int usual) {
    const char* asked = std::getenv("VANTLE_GATE_DOCUMENTS");
    return asked ? std::atoi(asked) : usual;
}

TEST(XmlGateTest, TheFusedPassJudgesAndConvertsAsTheTwoPasses) {
    generated::Generator generator{12345};
    Tally tally;
    const int documents = documentsToGenerate(60000);
    for (int n = 0; n < documents; ++n) {
        expectFusedAsTwoPasses(generator.document(), tally);
        if (HasFailure()) break;
    }
    std::printf(
        "%d documents: %d judged by the fused pass (%d passed), %d handed back, %d with a unit "
        "that XML cannot hold\n",
        tally.cases, tally.judged, tally.passed, tally.handedBack, tally.refusedUnits);
    EXPECT_GT(tally.passed, tally.cases / 20);
    EXPECT_GT(tally.judged - tally.passed, tally.cases / 5);
    EXPECT_GT(tally.handedBack, tally.cases / 10);
    EXPECT_GT(tally.refusedUnits, tally.cases / 50);

    // Payloads past the size up to which the pass measures what it writes
    // (16 Ki units): measured first, then checked and converted alike.
    int large = 0;
    for (int n = 0; n < 40; ++n) {
        generator.clean = n % 4 != 0;
        std::u16string xml = u"<r>";
        while (xml.size() < 20'000) generator.element(xml, 1);
        xml += u"</r>";
        SCOPED_TRACE(utf::toUtf8(xml.substr(0, 200)));
        const auto document = parseDocument(xml);
        if (document) ++large;
        EXPECT_EQ(document ? written(*document) : "refused", generated::twoPassTree(xml));
    }
    std::printf("40 payloads of 20 Ki units: %d taken\n", large);
}

// Each piece where the checks differ, in each place (text, values in either
// quote, start tags, after a name, end tags, after a long text), at every
// offset within the pass's windows and at every distance from the end: a pair of
// surrogates split by a window's edge, a unit beyond ASCII first or last in
// one, a reference that runs past one, a name that ends on one.
TEST(XmlGateTest, TheFusedPassMeetsEveryPieceAtEveryPlaceOfItsWindows) {
    const std::u16string_view pieces[] = {
        u"",
        u"\u00e9",
        u"\u4e2d\u6587",
        u"\U0001F600",
        u"x\U0001F600\U0001F600",
        u"\xD800",
        u"\xDC00",
        u"\xDC00\xD800",
        u"\uFFFE",
        u"\uFFFF",
        u"\u0001",
        u"\u001F",
        u"\t\n\r",
        u"&amp;",
        u"&lt;&gt;&quot;&apos;",
        u"&lt",
        u"&#x1F600;&#65;",
        u"&bad;",
        u"&",
        u"&#xD800;",
        u"]]>",
        u"]>",
        u">",
        u"<",
        u"'\"= /",
        u"<b/>",
        u"</x>",
        u"<b a='1' c=\"\u00e9&lt;\">t</b>",
        u"<b a='1' a=\"2\"/>",
        u"<!-- c -->",
        u"<?p x?>",
        u"<![CDATA[x]]>",
        u"a=\"1\" b='2'",
        u"a=\"1\"b=\"2\"",
        u"\u00e9=\"1\"",
        u"=\"1\"",
        u"a\"1\"",
    };
    const auto fill = [](char16_t c, std::size_t n) { return std::u16string(n, c); };
    using Shape = std::u16string (*)(std::u16string_view, std::u16string, std::u16string);
    const Shape shapes[] = {
        [](std::u16string_view p, std::u16string a, std::u16string b) {
            return u"<r>" + a + std::u16string(p) + b + u"</r>";
        },
        [](std::u16string_view p, std::u16string a, std::u16string b) {
            return u"<r v=\"" + a + std::u16string(p) + b + u"\"/>";
        },
        [](std::u16string_view p, std::u16string a, std::u16string b) {
            return u"<r><s v='" + a + std::u16string(p) + b + u"' w=\"1\">t</s></r>";
        },
        [](std::u16string_view p, std::u16string a, std::u16string b) {
            std::replace(a.begin(), a.end(), u'x', u' ');
            std::replace(b.begin(), b.end(), u'y', u'\t');
            return u"<r><s" + a + std::u16string(p) + b + u"/></r>";
        },
        [](std::u16string_view p, std::u16string a, std::u16string b) {
            std::replace(a.begin(), a.end(), u'x', u'n');
            return u"<r><n" + a + u" id=\"1\">" + std::u16string(p) + u"</n" + a + u">" + b +
                   u"</r>";
        },
        [](std::u16string_view p, std::u16string a, std::u16string b) {
            return u"<r><e>" + a + u"</e" + std::u16string(p) + u">" + b + u"</r>";
        },
        // After windows of plain text, which the pass skips.
        [](std::u16string_view p, std::u16string a, std::u16string b) {
            return u"<r>" + std::u16string(70, u't') + a + std::u16string(p) + b + u"</r>";
        },
    };
    Tally tally;
    for (const Shape shape : shapes)
        for (std::u16string_view piece : pieces)
            for (std::size_t before = 0; before <= 33; ++before)
                for (std::size_t after = 0; after <= 33; ++after) {
                    expectFusedAsTwoPasses(shape(piece, fill(u'x', before), fill(u'y', after)),
                                           tally, after % 4 == 0);
                    if (HasFailure()) return;
                }
    std::printf("%d documents: %d judged (%d passed), %d handed back, %d refused for a unit\n",
                tally.cases, tally.judged, tally.passed, tally.handedBack, tally.refusedUnits);
    EXPECT_GT(tally.passed, tally.cases / 4);
}

// Payloads of every length near the sizes where the gate's buffers change:
// the window, the document's own block (170 units at three bytes a unit,
// 512 measured), and the size up to which the pass measures what it writes.
TEST(XmlGateTest, TheFusedPassTakesPayloadsOfEveryLengthNearItsLimits) {
    std::vector<std::size_t> lengths;
    for (std::size_t n = 1; n <= 80; ++n) lengths.push_back(n);
    for (std::size_t limit : {170u, 171u, 512u, 513u, 16u * 1024})
        for (std::size_t n = limit - 20; n <= limit + 20; ++n) lengths.push_back(n);
    Tally tally;
    for (std::size_t length : lengths) {
        // Text, a value, and short tags, each ending at `length` units; with
        // and without a character beyond ASCII (two units) at the end.
        for (std::u16string_view last : {u"", u"\U0001F600", u"\u00e9"}) {
            const std::size_t frame = std::size(u"<r></r>") - 1 + last.size();
            if (length < frame) continue;
            std::u16string text = u"<r>" + std::u16string(length - frame, u'x');
            text += std::u16string(last) + u"</r>";
            expectFusedAsTwoPasses(text, tally);
            std::u16string tags = u"<r>";
            while (tags.size() + 4 + last.size() + 4 <= length) tags += u"<a/>";
            tags += std::u16string(length - tags.size() - last.size() - 4, u' ');
            tags += std::u16string(last) + u"</r>";
            expectFusedAsTwoPasses(tags, tally);
            if (length >= frame + 5) {
                std::u16string value = u"<r a='" + std::u16string(length - frame - 5, u'v');
                value += std::u16string(last) + u"'></r>";
                expectFusedAsTwoPasses(value, tally);
            }
            if (HasFailure()) return;
        }
    }
    std::printf("%d payloads: %d passed\n", tally.cases, tally.passed);
    EXPECT_GT(tally.passed, tally.cases * 9 / 10);
}

}  // namespace
}  // namespace vantle::xml
