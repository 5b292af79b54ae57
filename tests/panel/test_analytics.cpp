// The analytics of the user's actions in the catalogue, through the C
// boundary: previews, searches, filter changes and design-library downloads.
#include <utility>

#include "panel_world.h"

namespace vantle::test {
namespace {

class AnalyticsTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        startPanel();
        host().clear();
    }

    // The one event that the last message raised.
    host::RecordedMessage onlyEvent() const {
        auto events = sentNamed(u"qova.analytics.ets.sendEvent");
        EXPECT_EQ(events.size(), 1u);
        if (events.empty()) return {};
        EXPECT_EQ(events[0].targetAppletID, u"Analytics_CoreExt");
        EXPECT_EQ(events[0].async, 1);
        return events[0];
    }
};

TEST_F(AnalyticsTest, APreviewIsAViewClickOutsideTheOneUpView) {
    struct Case {
        std::u16string payload;
        const char* properties;
    } cases[] = {
        {u"<xmldata><assetId>A9</assetId><category>photos</category></xmldata>", "photos,A9"},
        {u"<xmldata><assetId>A9</assetId></xmldata>", "all_categories,A9"},
        {u"not xml", "all_categories,"},
    };
    for (const Case& c : cases) {
        host().clear();
        EXPECT_EQ(deliverRecord(u"WillShowPreview", c.payload, u"ui-1").text, u"Success");
        auto event = onlyEvent();
        EXPECT_EQ(Xml(event.payload).text("/event/eventCode"), "QOVA_ASSETS_VANTLE_OBJECT_CLICK");
        EXPECT_EQ(eventParams(event),
                  (Params{{"QOVA_ASSETS_VANTLE_OBJECT_CLICK_PVALUE", "View"},
                          {"QOVA_ASSETS_VANTLE_OBJECT_PROPERTIES", c.properties},
                          {"QOVA_ASSETS_VANTLE_OBJECT_1UPVIEW_CLICK_PVALUE", "false"}}))
            << u8(c.payload);
    }
}

TEST_F(AnalyticsTest, ASearchIsReportedAndPassedOnToTheUI) {
    // Beyond ASCII and longer than a short text, the query goes on whole.
    std::u16string longQuery;
    for (int i = 0; i < 40; ++i) longQuery += u"\u00e9a";
    struct Case {
        std::u16string payload;
        std::string query;
    } cases[] = {
        {u"<xmldata><query>blue &amp; gold</query></xmldata>", "blue & gold"},
        {u"<xmldata/>", ""},
        {u"<xmldata><query>" + longQuery + u"</query></xmldata>", u8(longQuery)},
        {u"<xmldata><query>" + std::u16string(100, u'q') + u"</query></xmldata>",
         std::string(100, 'q')},
    };
    world.uiReply = u"<searched/>";
    for (const Case& c : cases) {
        host().clear();
        auto reply = deliver(u"Search", c.payload);
        EXPECT_EQ(reply.text, u"<searched/>");
        EXPECT_TRUE(reply.releasable);
        EXPECT_EQ(sentNames(),
                  (std::vector<std::string>{"qova.analytics.ets.sendEvent", "Search"}));
        auto event = onlyEvent();
        EXPECT_EQ(Xml(event.payload).text("/event/eventCode"), "QOVA_ASSETS_VANTLE_SEARCH_CLICK");
        EXPECT_EQ(eventParams(event),
                  (Params{{"QOVA_ASSETS_VANTLE_SEARCH_CLICK_PVALUE", c.query}}));
        auto search = last(u"Search");
        EXPECT_EQ(search.targetAppletID, u"VantlePanel_UI");
        EXPECT_EQ(search.targetAppletVersion, u"1.0");
        EXPECT_EQ(search.async, 0);
        Xml forwarded(search.payload);
        EXPECT_EQ(forwarded.childNames("/xmldata"), (std::vector<std::string>{"query"}));
        EXPECT_EQ(forwarded.text("/xmldata/query"), c.query);
    }

    host().clear();
    EXPECT_EQ(deliver(u"Search", u"<xmldata><query>x</query>").text, u"<error/>");
    EXPECT_TRUE(sentNames().empty());
}

TEST_F(AnalyticsTest, AFilterChangeNamesTheSortOrderAndTheCategory) {
    struct Case {
        std::u16string payload;
        const char* value;
    } cases[] = {
        {u"<xmldata><sort>featured</sort><category>photos</category></xmldata>",
         "fil_featured, cat_photos"},
        {u"<xmldata><sort>recent</sort><category/></xmldata>", "fil_recent, cat_all_categories"},
        {u"not xml", "fil_, cat_all_categories"},
    };
    for (const Case& c : cases) {
        host().clear();
        EXPECT_EQ(deliver(u"FilterChanged", c.payload).text, u"");
        auto event = onlyEvent();
        EXPECT_EQ(Xml(event.payload).text("/event/eventCode"),
                  "QOVA_ASSETS_VANTLE_FILTER_CAT_DROPDOWN");
        EXPECT_EQ(eventParams(event),
                  (Params{{"QOVA_ASSETS_VANTLE_FILTER_CAT_DROPDOWN_PVALUE", c.value}}));
    }
}

TEST_F(AnalyticsTest, EachDesignLibraryDownloadStepHasItsParameters) {
    const std::u16string library =
        u"<libraryName>My Lib</libraryName><libraryId>L1</libraryId><elementId>E5</elementId>";
    struct Case {
        std::u16string payload;
        Params params;
    } cases[] = {
        {u"<xmldata><user_action>CreateLibrary</user_action>" + library + u"</xmldata>",
         {{"QOVA_ASSETS_VANTLE_SUBSEQUENTDOWNLOAD_DESIGNLIBRARY_NEW_PVALUE", "True"},
          {"QOVA_ASSETS_VANTLE_SUBSEQUENTDOWNLOAD_DESIGNLIBRARY_PVALUE", "My Lib"},
          {"QOVA_ASSETS_VANTLE_DESIGN_LIBRARYELEMENT_PVALUE", "L1"}}},
        {u"<xmldata><user_action>DownloadAsset</user_action>" + library + u"</xmldata>",
         {{"QOVA_ASSETS_VANTLE_SUBSEQUENTDOWNLOAD_DESIGNLIBRARY_PVALUE", "My Lib"},
          {"QOVA_ASSETS_VANTLE_DESIGN_LIBRARYELEMENT_PVALUE", "L1, E5"}}},
        {u"<xmldata><user_action>DownloadAsset</user_action></xmldata>",
         {{"QOVA_ASSETS_VANTLE_SUBSEQUENTDOWNLOAD_DESIGNLIBRARY_PVALUE", ""},
          {"QOVA_ASSETS_VANTLE_DESIGN_LIBRARYELEMENT_PVALUE", ", "}}},
        {u"<xmldata><user_action>Continue</user_action>" + library + u"</xmldata>",
         {{"QOVA_ASSETS_VANTLE_SUBSEQUENTDOWNLOAD_PVALUE", "Continue"}}},
        {u"<xmldata><user_action>Cancel</user_action></xmldata>",
         {{"QOVA_ASSETS_VANTLE_SUBSEQUENTDOWNLOAD_PVALUE", "Cancel"}}},
        {u"<xmldata><user_action>createlibrary</user_action>" + library + u"</xmldata>", {}},
        {u"<xmldata>" + library + u"</xmldata>", {}},
        {u"not xml", {}},
    };
    for (const Case& c : cases) {
        host().clear();
        EXPECT_EQ(deliver(u"AssetDownloadAnalytics", c.payload).text, u"");
        auto event = onlyEvent();
        Xml xml(event.payload);
        EXPECT_EQ(xml.text("/event/eventCode"), "QOVA_ASSETS_VANTLE_DOWNLOAD");
        EXPECT_EQ(xml.childNames("/event"),
                  (std::vector<std::string>{"eventCode", "eventParamData"}));
        EXPECT_EQ(eventParams(event), c.params) << u8(c.payload);
    }
}

}  // namespace
}  // namespace vantle::test
