// Limits through the C boundary: every handler gets a payload of 16 Mi UTF-16
// units, documents nested 1,000 and 100,000 elements deep, and 1,000 nested
// elements of a name that its queries descend through around a million
// siblings. Nothing may crash or overflow the stack; what is accepted and what
// is refused is the README's "Limits" section.
#include <string>
#include <string_view>

#include "handler_names.h"
#include "panel_world.h"

namespace vantle::test {
namespace {

constexpr std::size_t kPayloadUnits = std::size_t{16} << 20;
constexpr std::size_t kAcceptedDepth = 1000;
constexpr std::size_t kRefusedDepth = 100'000;

// The fields that the handlers read, each holding `fill` (a text, or an
// attribute value for the cloud).
std::u16string fields(const std::u16string& fill) {
    return u"<message><clouds activeCloud=\"" + fill +
           u"\"/></message>"
           u"<response><status>success</status><storage><free>" +
           fill +
           u"</free></storage></response>"
           u"<feature-response><feature-entry id=\"com.talvo.oobe.zev.v1.vantle.designLibrary\" "
           u"state=\"true\"><data>" +
           fill +
           u"</data></feature-entry></feature-response>"
           u"<assetId>" +
           fill + u"</assetId><category>" + fill +
           u"</category>"
           u"<isDownloadOnly>false</isDownloadOnly><isCopyOnly>true</isCopyOnly>"
           u"<ContinueDownload>Accept</ContinueDownload><logInfo>" +
           fill +
           u"</logInfo>"
           u"<query>" +
           fill + u"</query><link>" + fill + u"</link><limit>" + fill + u"</limit><date>" + fill +
           u"</date><requestType>" + fill + u"</requestType><requestPayload>" + fill +
           u"</requestPayload><uiInstanceID>" + fill + u"</uiInstanceID>";
}
constexpr std::size_t kFilledFields = 13;

// A document of at least kPayloadUnits units, most of it in the fields.
std::u16string largePayload() {
    const std::u16string fill(kPayloadUnits / kFilledFields + 1, u'x');
    return u"<xmldata>" + fields(fill) + u"</xmldata>";
}

// The fields at the bottom of `depth` nested elements.
std::u16string nestedPayload(std::size_t depth) {
    std::u16string xml;
    xml.reserve(depth * 7 + 2048);
    for (std::size_t i = 1; i < depth; ++i) xml += u"<a>";
    xml += u"<xmldata>" + fields(u"7") + u"</xmldata>";
    for (std::size_t i = 1; i < depth; ++i) xml += u"</a>";
    return xml;
}

// The name that each handler's queries descend through, or look for
// anywhere; handlers that read nothing of the payload get "xmldata".
std::u16string_view descendedName(std::u16string_view handler) {
    struct Row {
        std::u16string_view handler, name;
    };
    static constexpr Row rows[] = {
        {u"Init", u"uiInstanceID"},
        {u"WillShowPreview", u"assetId"},
        {u"WillStartDownload", u"assetId"},
        {u"Search", u"query"},
        {u"FilterChanged", u"category"},
        {u"AssetDownloadAnalytics", u"user_action"},
        {u"UserContextData", u"feature-response"},
        {u"AlertResponseDownloadVantleAsset", u"ContinueDownload"},
        {u"AlertResponseFileSync", u"ContinueDownload"},
        {u"AlertResponseFreeUser", u"response"},
        {u"SendMessageToOstrel", u"requestType"},
        {u"qova.files.QuotaResponse", u"response"},
        {u"qova.files.QuotaPush", u"response"},
        {u"any.drov.app.UpdateActiveCloudCompleted", u"message"},
    };
    for (const Row& row : rows)
        if (row.handler == handler) return row.name;
    return u"xmldata";
}

// 1,000 nested `name` elements around 1 Mi empty siblings and then the
// fields: 4 Mi units, of which XPath's "//message//clouds" reads the siblings
// once per enclosing "message".
constexpr std::size_t kSameNameDepth = 1000;
constexpr std::size_t kSiblings = std::size_t{1} << 20;
std::u16string sameNamesPayload(std::u16string_view name) {
    const std::u16string open = u"<" + std::u16string(name) + u">";
    const std::u16string close = u"</" + std::u16string(name) + u">";
    std::u16string xml;
    xml.reserve(kSameNameDepth * (open.size() + close.size()) + kSiblings * 4 + 4096);
    for (std::size_t i = 0; i < kSameNameDepth; ++i) xml += open;
    for (std::size_t i = 0; i < kSiblings; ++i) xml += u"<a/>";
    xml += u"<xmldata>" + fields(u"7") + u"</xmldata>";
    for (std::size_t i = 0; i < kSameNameDepth; ++i) xml += close;
    return xml;
}

class LimitsTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        world.prefs[u"anyAssetDownloadedYet"] = u"true";
        startPanel();
        init();
        host().clear();
    }

    // Delivers and checks that a handler ran.
    host::Reply deliverTo(const char16_t* name, const std::u16string& payload) {
        host().clear();
        host::Reply reply = deliver(name, payload);
        EXPECT_TRUE(logsWith(u"WARN: " + std::u16string(name) + u" message is not defined").empty())
            << u8(name);
        return reply;
    }
};

TEST_F(LimitsTest, EveryHandlerTakesA16MiUnitPayload) {
    const std::u16string payload = largePayload();
    ASSERT_GE(payload.size(), kPayloadUnits);
    for (const char16_t* name : kHandlerNames) {
        SCOPED_TRACE(u8(name));
        deliverTo(name, payload);
        // What the handlers that use the fields did with them. The download
        // waits for the first-download dialog (sign-out came before it).
        if (name == std::u16string_view(u"AlertResponseDownloadVantleAsset")) {
            ASSERT_EQ(sentNamed(u"StartDownload").size(), 1u);
            EXPECT_GT(last(u"StartDownload").payload.size(), kPayloadUnits / kFilledFields);
        } else if (name == std::u16string_view(u"DumpUILogs")) {
            ASSERT_EQ(logsWith(std::u16string(kPayloadUnits / kFilledFields + 1, u'x')).size(), 1u);
        } else if (name == std::u16string_view(u"lmlibraries.service.QueryResponse")) {
            // The whole payload, as base64 of its UTF-8 bytes: 4/3 of it, with
            // line breaks.
            EXPECT_GT(last(u"QueryResponseFromStorageService").payload.size(),
                      payload.size() / 3 * 4);
        }
    }
}

// Nesting up to the wrapper's depth limit is read as any document; a deeper
// one is refused as not XML, whatever it holds. Neither recurses.
TEST_F(LimitsTest, EveryHandlerTakesDeeplyNestedPayloads) {
    const std::u16string accepted = nestedPayload(kAcceptedDepth);
    const std::u16string refused = nestedPayload(kRefusedDepth);
    for (const char16_t* name : kHandlerNames) {
        SCOPED_TRACE(u8(name));
        deliverTo(name, accepted);
        const host::Reply notXml = deliverTo(name, u"<xmldata><assetId>7</assetId>");
        EXPECT_EQ(u8(deliverTo(name, refused).text), u8(notXml.text));
    }
    // The accepted document was read to its bottom.
    deliverTo(u"qova.files.QuotaResponse", accepted);
    deliverTo(u"WillStartDownload", accepted);
    EXPECT_EQ(sentNamed(u"OutOfStorageDialog").size(), 1u);  // free space 7 is too little
    EXPECT_EQ(deliverTo(u"qova.files.QuotaResponse", refused).text, u"Failure");
}

// Queries cost time linear in the document whatever its nesting and names;
// the benchmark measures that, this checks that the answers are right.
TEST_F(LimitsTest, EveryHandlerTakesNestedElementsOfTheNamesItsQueriesDescendThrough) {
    std::u16string_view built;
    std::u16string payload;
    for (const char16_t* name : kHandlerNames) {
        SCOPED_TRACE(u8(name));
        if (descendedName(name) != built) {
            built = descendedName(name);
            payload = sameNamesPayload(built);
            ASSERT_GE(payload.size(), std::size_t{4} << 20);
        }
        deliverTo(name, payload);
        if (name == std::u16string_view(u"any.drov.app.UpdateActiveCloudCompleted")) {
            // The first "clouds" inside a "message" is the innermost one.
            const host::Reply reply = deliverTo(name, payload);
            EXPECT_EQ(u8(reply.text), "Success");
            ASSERT_FALSE(sentNamed(u"UpdateActiveCloudCompleted").empty());
            EXPECT_NE(u8(last(u"UpdateActiveCloudCompleted").payload).find(">7<"),
                      std::string::npos);
        }
    }
    // The quota under a thousand "response" elements is read: free space 7 is
    // too little for a download.
    deliverTo(u"qova.files.QuotaResponse", sameNamesPayload(u"response"));
    deliverTo(u"WillStartDownload", sameNamesPayload(u"assetId"));
    EXPECT_EQ(sentNamed(u"OutOfStorageDialog").size(), 1u);
}

}  // namespace
}  // namespace vantle::test
