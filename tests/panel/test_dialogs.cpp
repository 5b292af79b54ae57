// The dialogs in front of a download, their answers, the links behind their
// buttons and the storage quota, through the C boundary.
#include <optional>
#include <utility>

#include "panel_world.h"

namespace vantle::test {
namespace {

std::u16string quota(std::u16string_view status, std::optional<std::u16string_view> free) {
    std::u16string out = u"<response><status>" + std::u16string(status) + u"</status>";
    if (free) out += u"<storage><free>" + std::u16string(*free) + u"</free></storage>";
    return out + u"</response>";
}

class DialogTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        world.prefs[u"anyAssetDownloadedYet"] = u"true";
    }

    void startWithUI() {
        startPanel();
        init();
        host().clear();
    }

    // Whether a download now meets the out-of-storage dialog.
    bool downloadIsRefused() {
        host().clear();
        deliver(u"WillStartDownload",
                u"<xmldata><assetId>A1</assetId><isDownloadOnly>false</isDownloadOnly></xmldata>");
        const bool refused = !sentNamed(u"OutOfStorageDialog").empty();
        EXPECT_NE(refused, !sentNamed(u"StartDownload").empty());
        return refused;
    }
};

TEST_F(DialogTest, AFreeUserLearnsAboutThePlansAndThenClosesTheDialog) {
    startWithUI();
    auto reply = deliver(u"ErrorDownloadUnauthorized",
                         u"<xmldata><assetId>B7</assetId><category>photos</category></xmldata>");
    EXPECT_EQ(reply.text, u"");
    EXPECT_EQ(sentNames(), (std::vector<std::string>{"ShowFreeUserDialog"}));
    EXPECT_EQ(last(u"ShowFreeUserDialog").targetAppletID, u"VantlePanel_UI");
    EXPECT_EQ(last(u"ShowFreeUserDialog").payload, u"<data/>");

    // "Learn" opens the plans page and keeps the request.
    host().clear();
    reply = deliver(u"AlertResponseFreeUser", u"<xmldata><response>Learn</response></xmldata>");
    EXPECT_EQ(reply.text, u"opened");
    EXPECT_EQ(sentNames(), (std::vector<std::string>{kEvent, "LocalizeData", "LaunchKyroJumpURL"}));
    auto learn = last(u"qova.analytics.ets.sendEvent");
    EXPECT_EQ(Xml(learn.payload).text("/event/eventCode"),
              "QOVA_ASSETS_VANTLE_FREEUSERS_NOTIFICATION");
    EXPECT_EQ(eventParams(learn),
              (Params{{"QOVA_ASSETS_VANTLE_FREEUSERS_NOTIFICATION_PVALUE", "Learn"},
                      {"QOVA_ASSETS_VANTLE_OBJECT_PROPERTIES", "photos,B7"}}));
    EXPECT_EQ(Xml(last(u"LocalizeData").payload).text("//data"),
              "$$$/QOVA/VantlePanel/UpgradeNowURL");
    auto page = last(u"LaunchKyroJumpURL");
    EXPECT_EQ(page.targetAppletID, u"R7Container_BL");
    EXPECT_EQ(page.payload, u"https://www.vantle.example/plans");

    // A bad answer changes nothing.
    host().clear();
    for (const char16_t* bad : {u"Close", u"<xmldata/>", u"<xmldata><response/></xmldata>"})
        EXPECT_EQ(deliver(u"AlertResponseFreeUser", bad).text, u"<error/>") << u8(bad);
    EXPECT_TRUE(sentNames().empty());

    // Any other answer reports the request again and drops it.
    reply = deliver(u"AlertResponseFreeUser", u"<xmldata><response>Close</response></xmldata>");
    EXPECT_EQ(reply.text, u"");
    EXPECT_EQ(sentNames(), (std::vector<std::string>{kEvent}));
    EXPECT_EQ(eventParams(last(u"qova.analytics.ets.sendEvent")),
              (Params{{"QOVA_ASSETS_VANTLE_FREEUSERS_NOTIFICATION_PVALUE", "Close"},
                      {"QOVA_ASSETS_VANTLE_OBJECT_PROPERTIES", "photos,B7"}}));

    // Without a request: no event, but "Learn" still opens the page.
    host().clear();
    EXPECT_EQ(
        deliver(u"AlertResponseFreeUser", u"<xmldata><response>Close</response></xmldata>").text,
        u"");
    EXPECT_EQ(
        deliver(u"AlertResponseFreeUser", u"<xmldata><response>Learn</response></xmldata>").text,
        u"opened");
    EXPECT_EQ(sentNames(), (std::vector<std::string>{"LaunchKyroJumpURL"}));
}

TEST_F(DialogTest, ANewRefusalReplacesTheOneWaiting) {
    startWithUI();
    deliver(u"ErrorDownloadUnauthorized", u"<xmldata><assetId>B1</assetId></xmldata>");
    deliver(u"ErrorDownloadUnauthorized", u"not xml");
    host().clear();
    deliver(u"AlertResponseFreeUser", u"<xmldata><response>Close</response></xmldata>");
    EXPECT_EQ(eventParams(last(u"qova.analytics.ets.sendEvent"))[1].second, "all_categories,");
}

TEST_F(DialogTest, TheDownloadLimitDialogCarriesTheTranslatedLimitAndResetDate) {
    world.translations[u"$$$/QOVA/VantlePanel/DownloadLimitDlgHeader"] =
        u"Du hast {0} Downloads erreicht";
    world.translations[u"$$$/QOVA/VantlePanel/DownloadLimitDlgDesc"] =
        u"{0} Downloads; neue ab {1}.";
    startWithUI();
    auto reply = deliver(u"ErrorDownloadLimitReached",
                         u"<xmldata><limit>5</limit><date>2017-03-15T00:00:00Z</date></xmldata>");
    EXPECT_EQ(reply.text, u"");
    EXPECT_EQ(sentNames(), (std::vector<std::string>{"LocalizeData", "LocalizeData",
                                                     "DownloadLimitReachedDialog"}));
    EXPECT_EQ(Xml(sentNamed(u"LocalizeData")[0].payload).text("//data"),
              "$$$/QOVA/VantlePanel/DownloadLimitDlgHeader");
    auto dialog = last(u"DownloadLimitReachedDialog");
    EXPECT_EQ(dialog.targetAppletID, u"VantlePanel_UI");
    Xml xml(dialog.payload);
    EXPECT_EQ(xml.childNames("/xmldata"),
              (std::vector<std::string>{"downloadLimitDlgHeader", "downloadLimitDlgDesc"}));
    EXPECT_EQ(xml.text("/xmldata/downloadLimitDlgHeader"), "Du hast 5 Downloads erreicht");
    EXPECT_EQ(xml.text("/xmldata/downloadLimitDlgDesc"), "5 Downloads; neue ab 03/15/2017.");

    // Missing limit and date leave their placeholders empty.
    deliver(u"ErrorDownloadLimitReached", u"<xmldata/>");
    Xml empty(last(u"DownloadLimitReachedDialog").payload);
    EXPECT_EQ(empty.text("/xmldata/downloadLimitDlgHeader"), "Du hast  Downloads erreicht");
    EXPECT_EQ(empty.text("/xmldata/downloadLimitDlgDesc"), " Downloads; neue ab .");
}

TEST_F(DialogTest, WithoutATranslationTheDialogShowsTheEntryNames) {
    startWithUI();
    deliver(u"ErrorDownloadLimitReached", u"not xml");
    Xml xml(last(u"DownloadLimitReachedDialog").payload);
    EXPECT_EQ(xml.text("/xmldata/downloadLimitDlgHeader"), "DownloadLimitDlgHeader");
    EXPECT_EQ(xml.text("/xmldata/downloadLimitDlgDesc"), "DownloadLimitDlgDesc");
}

TEST_F(DialogTest, TheResetDateIsShownMonthFirstOnlyWhenItReadsAsAnIsoDate) {
    struct Case {
        const char16_t* date;
        const char* shown;
    } cases[] = {
        {u"2017-03-15T00:00:00Z", "03/15/2017"},
        {u"2017-3-5T1", "3/5/2017"},
        {u"-03-15T", "03/15/"},
        {u"15.03.2017", "15.03.2017"},
        {u"2017-03", "2017-03"},
        {u"2017-03-15", "2017-03-15"},
        {u"T2017-03-15", "T2017-03-15"},
        {u"", ""},
    };
    world.translations[u"$$$/QOVA/VantlePanel/DownloadLimitDlgDesc"] = u"{1}";
    startWithUI();
    for (const Case& c : cases) {
        deliver(u"ErrorDownloadLimitReached",
                u"<xmldata><limit>5</limit><date>" + std::u16string(c.date) + u"</date></xmldata>");
        EXPECT_EQ(Xml(last(u"DownloadLimitReachedDialog").payload).text("//downloadLimitDlgDesc"),
                  c.shown)
            << u8(c.date);
    }
}

TEST_F(DialogTest, TheDialogButtonsOpenTheirPages) {
    struct Case {
        const char16_t* message;
        const char* entry;
        const char16_t* page;
        const char16_t* reply;
    } cases[] = {
        {u"AlertResponseStorageLimitReached", "$$$/QOVA/VantlePanel/ViewArchivedFilesUrl",
         u"https://files.vantle.example/archived", u""},
        {u"ErrorVantleCustomerSupportClicked", "$$$/QOVA/VantlePanel/ContactCustomerSupportURL",
         u"https://help.vantle.example/support", u"opened"},
    };
    startWithUI();
    for (const Case& c : cases) {
        host().clear();
        EXPECT_EQ(deliver(c.message, u"not read").text, c.reply) << u8(c.message);
        EXPECT_EQ(sentNames(), (std::vector<std::string>{"LocalizeData", "LaunchKyroJumpURL"}));
        EXPECT_EQ(Xml(last(u"LocalizeData").payload).text("//data"), c.entry);
        EXPECT_EQ(last(u"LaunchKyroJumpURL").payload, c.page);
    }
}

TEST_F(DialogTest, OnlyAKnownQuotaDecidesWhetherTheStorageIsFull) {
    // `full` none: the message leaves the storage as it was.
    struct Case {
        const char16_t* message;
        std::u16string payload;
        const char16_t* reply;
        std::optional<bool> full;
    } cases[] = {
        {u"qova.files.QuotaResponse", quota(u"success", u"9"), u"Success", true},
        {u"qova.files.QuotaPush", quota(u"success", u"10"), u"Success", false},
        {u"qova.files.QuotaResponse", quota(u"success", u"0x20"), u"Success", false},
        {u"qova.files.QuotaPush", quota(u"success", u"0X9"), u"Success", true},
        {u"qova.files.QuotaResponse", quota(u"success", u"-1"), u"Success", true},
        {u"qova.files.QuotaPush", quota(u"success", std::nullopt), u"Success", true},
        {u"qova.files.QuotaResponse", quota(u"success", u"plenty"), u"Success", true},
        {u"qova.files.QuotaPush", quota(u"success", u"9223372036854775807"), u"Success", false},
        {u"qova.files.QuotaResponse", quota(u"Success", u"0"), u"Failure", std::nullopt},
        {u"qova.files.QuotaPush", quota(u"failed", u"100"), u"Failure", std::nullopt},
        {u"qova.files.QuotaResponse", u"<response><storage><free>0</free></storage></response>",
         u"Failure", std::nullopt},
        {u"qova.files.QuotaPush", u"<response><status>success", u"Failure", std::nullopt},
    };
    startWithUI();
    for (const Case& c : cases) {
        for (bool before : {false, true}) {
            deliver(u"qova.files.QuotaResponse", quota(u"success", before ? u"0" : u"100"));
            EXPECT_EQ(deliver(c.message, c.payload).text, c.reply) << u8(c.payload);
            EXPECT_EQ(downloadIsRefused(), c.full.value_or(before))
                << u8(c.payload) << ", full before: " << before;
        }
    }
}

TEST_F(DialogTest, TheQuotaIsLoggedAsItCame) {
    startWithUI();
    const std::u16string payload = quota(u"success", u"0x20");
    deliver(u"qova.files.QuotaResponse", payload);
    auto received = logsWith(u"Received quota response from Drovik: " + payload);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].level, 10);
    EXPECT_EQ(received[0].component, u"VANTLE_PANEL");
    auto freeSpace = logsWith(u"Received freeSpace:'0x20' in quota response from Drovik.");
    ASSERT_EQ(freeSpace.size(), 1u);
    EXPECT_EQ(freeSpace[0].level, 30);

    // The value as the document holds it: references read, characters beyond
    // ASCII and a value longer than a short text kept whole.
    const std::u16string digits(100, u'7');
    const std::u16string_view longer = u"\u00e9\U0001F600 12";
    struct Case {
        std::u16string free, logged;
    } cases[] = {{u"&lt;9&gt; &amp;", u"<9> &"},
                 {digits, digits},
                 {std::u16string(longer), std::u16string(longer)}};
    for (const Case& c : cases) {
        deliver(u"qova.files.QuotaPush", quota(u"success", c.free));
        EXPECT_EQ(logsWith(u"Received freeSpace:'" + c.logged + u"' in quota response from Drovik.")
                      .size(),
                  1u)
            << u8(c.free);
    }
}

}  // namespace
}  // namespace vantle::test
