// The download flow through the C boundary: "WillStartDownload" from the UI,
// the checks it runs in order, and the orders and dialogs it sends.
#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#include "panel_world.h"

namespace vantle::test {
namespace {

// A "WillStartDownload" payload; an absent field is left out.
struct Request {
    std::optional<std::u16string> action = u"Download";
    std::optional<std::u16string> assetId = u"A1";
    std::optional<std::u16string> category = u"icons";
    std::optional<std::u16string> oneUpView = u"false";
    std::optional<std::u16string> isCopyOnly = u"true";
    std::optional<std::u16string> isDownloadOnly = u"false";

    std::u16string xml() const {
        std::u16string out = u"<xmldata>";
        auto add = [&](const char16_t* name, const std::optional<std::u16string>& value) {
            if (value) out += u"<" + std::u16string(name) + u">" + *value + u"</" + name + u">";
        };
        add(u"action", action);
        add(u"assetId", assetId);
        add(u"sort", u"featured");
        add(u"category", category);
        add(u"oneUpView", oneUpView);
        add(u"isCopyOnly", isCopyOnly);
        add(u"isDownloadOnly", isDownloadOnly);
        return out + u"</xmldata>";
    }
};

std::u16string features(bool designLibrary, bool enterprise) {
    return std::u16string(
               u"<feature-response>"
               u"<feature-entry id=\"com.talvo.oobe.zev.v1.vantle.designLibrary\" state=\"") +
           (designLibrary ? u"true" : u"false") +
           u"\"/><feature-entry id=\"com.talvo.oobe.zev.v1.lmePrivate\" state=\"" +
           (enterprise ? u"ENABLED" : u"DISABLED") + u"\"/></feature-response>";
}

class DownloadTest : public PanelTest {
protected:
    // The panel with its UI up, the preferences of `world` read, and the
    // features as given; the record of messages starts empty.
    void startWith(bool designLibrary = false, bool enterprise = false) {
        startPanel();
        init();
        deliver(u"UserContextData", features(designLibrary, enterprise));
        host().clear();
    }

    host::Reply download(const Request& request = {}) {
        return deliver(u"WillStartDownload", request.xml());
    }

    void expectOrder(const host::RecordedMessage& order, const char* assetId,
                     const char* header = "bearer tok-123") {
        EXPECT_EQ(order.targetAppletID, u"VantlePanel_UI");
        EXPECT_EQ(order.targetAppletVersion, u"1.0");
        EXPECT_EQ(order.async, 0);
        Xml xml(order.payload);
        EXPECT_EQ(xml.childNames("/xmldata"), (std::vector<std::string>{"assetId", "header"}));
        EXPECT_EQ(xml.text("/xmldata/assetId"), assetId);
        EXPECT_EQ(xml.text("/xmldata/header"), header);
        EXPECT_EQ(xml.text("/xmldata/header/@param"), "Authorization");
    }
};

TEST_F(DownloadTest, TheFirstDownloadWaitsForTheUsersConsent) {
    startWith();
    auto reply = download({.oneUpView = u"true"});
    EXPECT_EQ(reply.text, u"");
    EXPECT_FALSE(reply.releasable);
    EXPECT_EQ(sentNames(), (std::vector<std::string>{kEvent, "ShowNoAssetDownloadedDialog"}));

    auto click = last(u"qova.analytics.ets.sendEvent");
    EXPECT_EQ(click.targetAppletID, u"Analytics_CoreExt");
    EXPECT_EQ(click.async, 1);
    EXPECT_EQ(Xml(click.payload).text("/event/eventCode"), "QOVA_ASSETS_VANTLE_OBJECT_CLICK");
    EXPECT_EQ(eventParams(click),
              (Params{{"QOVA_ASSETS_VANTLE_OBJECT_CLICK_PVALUE", "Download"},
                      {"QOVA_ASSETS_VANTLE_OBJECT_PROPERTIES", "icons,A1"},
                      {"QOVA_ASSETS_VANTLE_OBJECT_1UPVIEW_CLICK_PVALUE", "true"}}));
    auto dialog = last(u"ShowNoAssetDownloadedDialog");
    EXPECT_EQ(dialog.targetAppletID, u"VantlePanel_UI");
    EXPECT_EQ(dialog.payload, u"<data/>");
    EXPECT_EQ(dialog.async, 0);

    // Accepted: the preference, then the file-sync check, then the order.
    host().clear();
    EXPECT_EQ(deliver(u"AlertResponseDownloadVantleAsset",
                      u"<xmldata><ContinueDownload>Accept</ContinueDownload></xmldata>")
                  .text,
              u"Success");
    EXPECT_EQ(sentNames(), (std::vector<std::string>{kEvent, "SetValue", "GetFileSyncPref",
                                                     "GetUserProfileXml", "StartDownload"}));
    auto answer = last(u"qova.analytics.ets.sendEvent");
    EXPECT_EQ(Xml(answer.payload).text("/event/eventCode"), "QOVA_ASSETS_VANTLE_DL_NOTIFICATION");
    EXPECT_EQ(eventParams(answer), (Params{{"QOVA_ASSETS_VANTLE_DL_NOTIFICATION_PVALUE", "Accept"},
                                           {"QOVA_ASSETS_VANTLE_OBJECT_PROPERTIES", "icons,A1"}}));
    Xml preference(last(u"SetValue").payload);
    EXPECT_EQ(preference.text("//appID"), "com.talvo.zev.vantle");
    EXPECT_EQ(preference.text("//key"), "anyAssetDownloadedYet");
    EXPECT_EQ(preference.text("//value"), "true");
    expectOrder(last(u"StartDownload"), "A1");

    // Nothing is parked any more, and the next download needs no consent and
    // writes no preference.
    host().clear();
    EXPECT_EQ(deliver(u"AlertResponseDownloadVantleAsset",
                      u"<xmldata><ContinueDownload>Accept</ContinueDownload></xmldata>")
                  .text,
              u"Success");
    EXPECT_TRUE(sentNames().empty());
    EXPECT_EQ(download({.assetId = u"A2"}).text, u"Success");
    EXPECT_EQ(sentNames(), (std::vector<std::string>{kEvent, "GetFileSyncPref", "GetUserProfileXml",
                                                     "StartDownload"}));
    expectOrder(last(u"StartDownload"), "A2");
}

TEST_F(DownloadTest, ADeclinedFirstDownloadIsDroppedAndABadAnswerKeepsIt) {
    startWith();
    download({.assetId = u"A1"});
    download({.assetId = u"A2", .category = u"photos"});  // replaces A1
    host().clear();

    for (const char16_t* bad :
         {u"Accept", u"<xmldata/>", u"<xmldata><ContinueDownload></ContinueDownload></xmldata>"}) {
        EXPECT_EQ(deliver(u"AlertResponseDownloadVantleAsset", bad).text, u"<error/>") << u8(bad);
    }
    EXPECT_TRUE(sentNames().empty());

    EXPECT_EQ(deliver(u"AlertResponseDownloadVantleAsset",
                      u"<xmldata><ContinueDownload>Decline</ContinueDownload></xmldata>")
                  .text,
              u"Success");
    EXPECT_EQ(sentNames(), (std::vector<std::string>{kEvent}));
    EXPECT_EQ(eventParams(last(u"qova.analytics.ets.sendEvent")),
              (Params{{"QOVA_ASSETS_VANTLE_DL_NOTIFICATION_PVALUE", "Decline"},
                      {"QOVA_ASSETS_VANTLE_OBJECT_PROPERTIES", "photos,A2"}}));
    EXPECT_FALSE(world.prefs.contains(u"anyAssetDownloadedYet"));

    host().clear();
    EXPECT_EQ(deliver(u"AlertResponseDownloadVantleAsset",
                      u"<xmldata><ContinueDownload>Accept</ContinueDownload></xmldata>")
                  .text,
              u"Success");
    EXPECT_TRUE(sentNames().empty());
}

TEST_F(DownloadTest, WhichPathsRun) {
    // "DL" is the design-library order, "plain" the file-sync check and the
    // plain order; "-" an absent field.
    const std::vector<std::string> event{kEvent};
    const std::vector<std::string> dl{"GetUserProfileXml", "StartDesignLibraryDownload"};
    const std::vector<std::string> plain{"GetFileSyncPref", "GetUserProfileXml", "StartDownload"};
    auto join = [](std::vector<std::vector<std::string>> parts) {
        std::vector<std::string> out;
        for (auto& part : parts) out.insert(out.end(), part.begin(), part.end());
        return out;
    };
    struct Case {
        std::optional<std::u16string> downloadOnly;
        std::optional<std::u16string> copyOnly;
        bool feature;
        std::vector<std::string> sent;
    } cases[] = {
        {u"false", u"false", true, join({event, dl, plain})},
        {u"false", u"true", true, join({event, plain})},
        {u"false", std::nullopt, true, join({event, plain})},
        {u"false", u"False", true, join({event, plain})},
        {u"false", u"false", false, join({event, plain})},
        {u"false", u"true", false, join({event, plain})},
        {u"true", u"false", true, dl},
        {u"true", u"true", true, dl},
        {u"true", std::nullopt, true, dl},
        {u"true", u"false", false, {}},
        {std::nullopt, u"false", true, dl},
        {u"TRUE", u"false", true, dl},
        {std::nullopt, u"false", false, {}},
        {std::nullopt, u"true", true, {}},
        {std::nullopt, std::nullopt, true, {}},
        {u"", u"yes", false, {}},
    };
    world.prefs[u"anyAssetDownloadedYet"] = u"true";
    world.prefs[u"designLibraryOneUpShown"] = u"true";
    startWith();
    for (const Case& c : cases) {
        deliver(u"UserContextData", features(c.feature, false));
        host().clear();
        EXPECT_EQ(download({.isCopyOnly = c.copyOnly, .isDownloadOnly = c.downloadOnly}).text,
                  u"Success");
        EXPECT_EQ(sentNames(), c.sent)
            << "isDownloadOnly " << u8(c.downloadOnly.value_or(u"-")) << ", isCopyOnly "
            << u8(c.copyOnly.value_or(u"-")) << ", feature " << c.feature;
    }
    for (auto& order : sentNamed(u"StartDesignLibraryDownload")) expectOrder(order, "A1");
}

TEST_F(DownloadTest, DesignLibraryDownloadsRememberTheOneUpExplanationOncePerAccountKind) {
    struct Case {
        bool enterprise;
        const char16_t* written;
        const char16_t* untouched;
    } cases[] = {
        {false, u"designLibraryOneUpShown", u"designLibraryOneUpShownForLMEP"},
        {true, u"designLibraryOneUpShownForLMEP", u"designLibraryOneUpShown"},
    };
    for (const Case& c : cases) {
        world.prefs.clear();
        startWith(true, c.enterprise);
        // A design library is not limited by the storage quota.
        deliver(u"qova.files.QuotaResponse",
                u"<response><status>success</status><storage><free>0</free></storage></response>");
        host().clear();

        EXPECT_EQ(download({.isDownloadOnly = u"true"}).text, u"Success");
        EXPECT_EQ(sentNames(), (std::vector<std::string>{"SetValue", "GetUserProfileXml",
                                                         "StartDesignLibraryDownload"}));
        EXPECT_EQ(Xml(last(u"SetValue").payload).text("//key"), u8(c.written));
        EXPECT_EQ(world.prefs[c.written], u"true");
        EXPECT_FALSE(world.prefs.contains(c.untouched));
        EXPECT_FALSE(world.prefs.contains(u"anyAssetDownloadedYet"));
        expectOrder(last(u"StartDesignLibraryDownload"), "A1");

        host().clear();
        download({.assetId = u"A2", .isDownloadOnly = u"true"});
        EXPECT_EQ(sentNames(),
                  (std::vector<std::string>{"GetUserProfileXml", "StartDesignLibraryDownload"}));
        expectOrder(last(u"StartDesignLibraryDownload"), "A2");
    }
}

TEST_F(DownloadTest, TheClickEventReportsTheRequestAsRead) {
    struct Case {
        Request request;
        Params params;
    } cases[] = {
        {{.category = std::nullopt},
         {{"QOVA_ASSETS_VANTLE_OBJECT_CLICK_PVALUE", "Download"},
          {"QOVA_ASSETS_VANTLE_OBJECT_PROPERTIES", "all_categories,A1"},
          {"QOVA_ASSETS_VANTLE_OBJECT_1UPVIEW_CLICK_PVALUE", "false"}}},
        {{.action = std::nullopt, .oneUpView = u"TRUE"},
         {{"QOVA_ASSETS_VANTLE_OBJECT_CLICK_PVALUE", ""},
          {"QOVA_ASSETS_VANTLE_OBJECT_PROPERTIES", "icons,A1"},
          {"QOVA_ASSETS_VANTLE_OBJECT_1UPVIEW_CLICK_PVALUE", "false"}}},
        {{.assetId = u"x&amp;y", .oneUpView = u"true"},
         {{"QOVA_ASSETS_VANTLE_OBJECT_CLICK_PVALUE", "Download"},
          {"QOVA_ASSETS_VANTLE_OBJECT_PROPERTIES", "icons,x&y"},
          {"QOVA_ASSETS_VANTLE_OBJECT_1UPVIEW_CLICK_PVALUE", "true"}}},
    };
    world.prefs[u"anyAssetDownloadedYet"] = u"true";
    startWith();
    for (const Case& c : cases) {
        host().clear();
        download(c.request);
        EXPECT_EQ(eventParams(last(u"qova.analytics.ets.sendEvent")), c.params);
    }
}

TEST_F(DownloadTest, ARequestWithoutAnAssetIsRefusedAndOnlyTheFieldsReadSoFarAreLogged) {
    const std::u16string allLines[] = {
        u"WillStartDownload: action not available",
        u"WillStartDownload: assetId not available",
        u"WillStartDownload: sort not available",
        u"WillStartDownload: category not available",
        u"WillStartDownload: oneUpView not available",
        u"WillStartDownload: isCopyOnly flag not available",
        u"WillStartDownload: isDownloadOnly flag not available",
    };
    struct Case {
        std::u16string payload;
        const char16_t* reply;
        std::vector<std::size_t> logged;  // indexes into allLines
    } cases[] = {
        {u"<xmldata><sort>s</sort></xmldata>", u"<error/>", {0, 1}},
        {u"<xmldata><action>a</action><assetId/></xmldata>", u"<error/>", {1}},
        {u"<xmldata><assetId>A1", u"<error/>", {}},
        {u"<xmldata><assetId>A1</assetId></xmldata>", u"Success", {0, 2, 3, 4, 5, 6}},
    };
    startWith();
    for (const Case& c : cases) {
        host().clear();
        EXPECT_EQ(deliver(u"WillStartDownload", c.payload).text, c.reply) << u8(c.payload);
        EXPECT_TRUE(sentNames().empty()) << u8(c.payload);
        for (std::size_t i = 0; i < std::size(allLines); ++i) {
            const bool expected = std::find(c.logged.begin(), c.logged.end(), i) != c.logged.end();
            auto lines = logsWith(allLines[i]);
            EXPECT_EQ(lines.size(), expected ? 1u : 0u) << u8(c.payload) << ": " << u8(allLines[i]);
            for (auto& line : lines) EXPECT_EQ(line.level, 10);
        }
    }
}

TEST_F(DownloadTest, FileSyncOffOrPausedAsksToResumeItFirst) {
    struct Case {
        const char16_t* state;
        const char* sync;
    } cases[] = {{u"off", "OFF"}, {u"paused", "ON"}};
    world.prefs[u"anyAssetDownloadedYet"] = u"true";
    startWith();
    for (const Case& c : cases) {
        world.fileSync = c.state;
        host().clear();
        EXPECT_EQ(download().text, u"Success");
        EXPECT_EQ(sentNames(),
                  (std::vector<std::string>{kEvent, "GetFileSyncPref", "ShowResumeSyncDialog"}));
        auto dialog = last(u"ShowResumeSyncDialog");
        EXPECT_EQ(dialog.targetAppletID, u"VantlePanel_UI");
        EXPECT_EQ(Xml(dialog.payload).childNames("/xmldata"), (std::vector<std::string>{"sync"}));
        EXPECT_EQ(Xml(dialog.payload).text("/xmldata/sync"), c.sync);

        // Accepted: sync goes on before the order, and the state is not
        // asked again.
        host().clear();
        EXPECT_EQ(deliver(u"AlertResponseFileSync",
                          u"<xmldata><ContinueDownload>Accept</ContinueDownload></xmldata>")
                      .text,
                  u"Success");
        EXPECT_EQ(sentNames(), (std::vector<std::string>{kEvent, "TurnFileSyncOn",
                                                         "GetUserProfileXml", "StartDownload"}));
        auto answer = last(u"qova.analytics.ets.sendEvent");
        EXPECT_EQ(Xml(answer.payload).text("/event/eventCode"),
                  "QOVA_ASSETS_VANTLE_FILESYNC_NOTIFICATION");
        EXPECT_EQ(eventParams(answer),
                  (Params{{"QOVA_ASSETS_VANTLE_FILESYNC_NOTIFICATION_PVALUE", "Accept"},
                          {"QOVA_ASSETS_VANTLE_OBJECT_PROPERTIES", "icons,A1"}}));
        Xml turnOn(last(u"TurnFileSyncOn").payload);
        EXPECT_EQ(turnOn.childNames("/filePrefs"),
                  (std::vector<std::string>{"fileSync", "source", "cloudId"}));
        EXPECT_EQ(turnOn.text("/filePrefs/fileSync"), "ON");
        EXPECT_EQ(turnOn.text("/filePrefs/source"), "Vantle");
        expectOrder(last(u"StartDownload"), "A1");
    }
}

TEST_F(DownloadTest, AnAcceptedFirstDownloadWithSyncOffWaitsAgainAndADeclinedResumeDropsIt) {
    world.fileSync = u"off";
    startWith();
    download();
    deliver(u"AlertResponseDownloadVantleAsset",
            u"<xmldata><ContinueDownload>Accept</ContinueDownload></xmldata>");
    EXPECT_EQ(sentNames(),
              (std::vector<std::string>{kEvent, "ShowNoAssetDownloadedDialog", kEvent, "SetValue",
                                        "GetFileSyncPref", "ShowResumeSyncDialog"}));
    host().clear();
    for (const char16_t* bad : {u"", u"<xmldata><other>Accept</other></xmldata>"})
        EXPECT_EQ(deliver(u"AlertResponseFileSync", bad).text, u"<error/>");
    EXPECT_TRUE(sentNames().empty());

    EXPECT_EQ(deliver(u"AlertResponseFileSync",
                      u"<xmldata><ContinueDownload>Later</ContinueDownload></xmldata>")
                  .text,
              u"Success");
    EXPECT_EQ(sentNames(), (std::vector<std::string>{kEvent}));
    EXPECT_EQ(eventParams(last(u"qova.analytics.ets.sendEvent"))[0].second, "Later");
    host().clear();
    EXPECT_EQ(deliver(u"AlertResponseFileSync",
                      u"<xmldata><ContinueDownload>Accept</ContinueDownload></xmldata>")
                  .text,
              u"Success");
    EXPECT_TRUE(sentNames().empty());
}

TEST_F(DownloadTest, AnUnreadableFileSyncStateLetsTheDownloadGoOn) {
    const std::optional<std::u16string> replies[] = {
        std::nullopt,
        u"",
        u"off",
        u"<filePrefs/>",
        u"<filePrefs><fileSync>OFF</fileSync></filePrefs>",
    };
    world.prefs[u"anyAssetDownloadedYet"] = u"true";
    startWith();
    for (const auto& r : replies) {
        host().respond(u"FilesPanel_BL", u"GetFileSyncPref",
                       [&](const host::RecordedMessage&) { return r; });
        host().clear();
        download();
        EXPECT_EQ(sentNamed(u"StartDownload").size(), 1u) << u8(r.value_or(u"(null)"));
        EXPECT_TRUE(sentNamed(u"ShowResumeSyncDialog").empty());
    }
}

TEST_F(DownloadTest, AnyProfileReplyStillGivesAnOrder) {
    struct Case {
        std::optional<std::u16string> profile;
        const char* header;
    } cases[] = {{u"", "bearer "}, {std::nullopt, "bearer "}, {u"<profileData>", "Failure"}};
    world.prefs[u"anyAssetDownloadedYet"] = u"true";
    startWith();
    for (const Case& c : cases) {
        host().respond(u"R7Container_BL", u"GetUserProfileXml",
                       [&](const host::RecordedMessage&) { return c.profile; });
        host().clear();
        EXPECT_EQ(download().text, u"Success");
        expectOrder(last(u"StartDownload"), "A1", c.header);
    }
}

TEST_F(DownloadTest, FullStorageShowsTheOutOfStorageDialogUntilAQuotaFreesIt) {
    // The design-library feature lets the first download through without the
    // consent dialog, so the preference shows whether an order went out.
    startWith(true);
    EXPECT_EQ(deliver(u"qova.files.QuotaPush",
                      u"<response><status>success</status><storage><free>5</free></storage>"
                      u"</response>")
                  .text,
              u"Success");
    host().clear();

    EXPECT_EQ(download().text, u"Success");
    EXPECT_EQ(sentNames(),
              (std::vector<std::string>{kEvent, "GetFileSyncPref", "OutOfStorageDialog"}));
    EXPECT_EQ(last(u"OutOfStorageDialog").payload, u"<data/>");
    EXPECT_EQ(logsWith(u"ShowWarningQuotaLimitExceeded").size(), 1u);
    EXPECT_FALSE(world.prefs.contains(u"anyAssetDownloadedYet"));

    EXPECT_EQ(deliver(u"qova.files.QuotaResponse",
                      u"<response><status>success</status><storage><free>0x20</free></storage>"
                      u"</response>")
                  .text,
              u"Success");
    host().clear();
    EXPECT_EQ(download({.assetId = u"A2"}).text, u"Success");
    EXPECT_EQ(sentNames(), (std::vector<std::string>{kEvent, "GetFileSyncPref", "GetUserProfileXml",
                                                     "SetValue", "StartDownload"}));
    EXPECT_EQ(world.prefs[u"anyAssetDownloadedYet"], u"true");
    expectOrder(last(u"StartDownload"), "A2");
}

TEST_F(DownloadTest, TheAccessTokenNeverReachesALogLine) {
    world.profile = u"<profileData><AccessToken>SECRET-TOKEN-42</AccessToken></profileData>";
    startWith(true);
    download({.isCopyOnly = u"false"});
    ASSERT_EQ(sentNamed(u"StartDownload").size(), 1u);
    for (auto& line : host().logs())
        EXPECT_EQ(line.text.find(u"SECRET-TOKEN-42"), std::u16string::npos) << u8(line.text);
}

}  // namespace
}  // namespace vantle::test
