// Feature flags and masking: "UserContextData" through the C boundary.
#include "panel_world.h"

namespace vantle::test {
namespace {

// These go into an entry's id attribute. What counts differs by entry: the panel and
// design-library entries are read from the state texts "false" and "true", the enterprise entry
// from "ENABLED", and the base URL from the entry's children, with the state left empty.
constexpr char16_t kBaseURL[] = u"com.talvo.oobe.zev.v1.communityassets.baseURL";
constexpr char16_t kPanelEnabled[] = u"com.talvo.oobe.zev.v1.vantlePanelEnabled";
constexpr char16_t kDesignLibrary[] = u"com.talvo.oobe.zev.v1.vantle.designLibrary";
constexpr char16_t kLmePrivate[] = u"com.talvo.oobe.zev.v1.lmePrivate";

// Plain concatenation with no escaping: id, state and children must already be valid XML, and
// markup meant to arrive as text inside the children has to be escaped by the caller.
std::u16string entry(std::u16string_view id, std::u16string_view state,
                     std::u16string_view children = {}) {
    return u"<feature-entry id=\"" + std::u16string(id) + u"\" state=\"" + std::u16string(state) +
           u"\">" + std::u16string(children) + u"</feature-entry>";
}

// Entries keep the order of the list, which matters when one id occurs twice.
std::u16string response(std::initializer_list<std::u16string> entries) {
    std::u16string xml = u"<feature-response>";
    for (auto& e : entries) xml += e;
    return xml + u"</feature-response>";
}

class FeatureTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        startPanel();
    }
    // A UI is up, so changes are announced.
    void withUI() {
        // init() sends messages of its own; dropping them lets a test compare sentNames() with
        // exactly what its deliveries caused. Logs are dropped as well, so counts from logsWith()
        // start at zero too.
        init();
        host().clear();
    }
};

TEST_F(FeatureTest, UnparsableOrEmptyResponses) {
    withUI();
    EXPECT_EQ(deliver(u"UserContextData", u"<feature-response>").text, u"Failure");
    EXPECT_EQ(deliver(u"UserContextData", u"<feature-response/>").text, u"Success");
    EXPECT_EQ(deliver(u"UserContextData", response({entry(u"", u"true")})).text, u"Success");
    // The records are not cleared between the three deliveries, so this one pair is the total for
    // all of them: just one of the three responses was announced, although two were answered with
    // "Success".
    EXPECT_EQ(sentNames(),
              (std::vector<std::string>{"HandleLMEPFeatureFlagChange", "EnableVantle"}));
}

TEST_F(FeatureTest, APanelSwitchedOffIsReportedAndAnnounced) {
    withUI();
    EXPECT_EQ(deliver(u"UserContextData", response({entry(kPanelEnabled, u"false")})).text,
              u"Success");
    EXPECT_EQ(sentNames(),
              (std::vector<std::string>{"qova.analytics.ets.sendEvent",
                                        "HandleLMEPFeatureFlagChange", "DisableVantle"}));
    auto event = last(u"qova.analytics.ets.sendEvent");
    EXPECT_EQ(event.targetAppletID, u"Analytics_CoreExt");
    EXPECT_EQ(event.async, 1);
    Xml e(event.payload);
    EXPECT_EQ(e.childNames("/event"), (std::vector<std::string>{"eventCode", "eventParamData"}));
    EXPECT_EQ(e.text("/event/eventCode"), "QOVA_PANEL_MASKED");
    EXPECT_EQ(e.text("/event/eventParamData/eventParam[@name='PanelName']"), "VANTLE_PANEL");
    Xml lmep(last(u"HandleLMEPFeatureFlagChange").payload);
    EXPECT_EQ(lmep.childNames("/data"), (std::vector<std::string>{"isLMEPEnabled"}));
    EXPECT_EQ(lmep.text("/data/isLMEPEnabled"), "false");
    EXPECT_EQ(last(u"DisableVantle").payload, u"<data/>");

    // A private cloud keeps the panel enabled; the event is still sent.
    world.privateCloud = u"true";
    // The world changes before the UI starts again and the same entry is delivered as above, so
    // the private cloud is what turns DisableVantle into EnableVantle.
    init();
    host().clear();
    deliver(u"UserContextData", response({entry(kPanelEnabled, u"false")}));
    EXPECT_EQ(sentNames(),
              (std::vector<std::string>{"qova.analytics.ets.sendEvent",
                                        "HandleLMEPFeatureFlagChange", "EnableVantle"}));
}

TEST_F(FeatureTest, OnlyTheExactStateTextsCount) {
    withUI();
    // The rows share one panel, so each starts from the state the previous one left. The empty
    // state comes right after "false" and therefore shows the panel coming back on, not merely
    // staying on.
    struct Case {
        std::u16string response;
        const char* expected;  // the announcement
    } cases[] = {
        {response({entry(kPanelEnabled, u"FALSE")}), "EnableVantle"},
        {response({entry(kPanelEnabled, u"false")}), "DisableVantle"},
        {response({entry(kPanelEnabled, u"")}), "EnableVantle"},
        // The last occurrence of an entry wins.
        {response({entry(kPanelEnabled, u"false"), entry(kPanelEnabled, u"true")}), "EnableVantle"},
    };
    for (auto& c : cases) {
        host().clear();
        deliver(u"UserContextData", c.response);
        auto names = sentNames();
        // Just the last message is compared, because a row that switches the panel off also sends
        // the analytics event ahead of the announcement.
        EXPECT_EQ(names.back(), c.expected) << u8(c.response);
    }
}

TEST_F(FeatureTest, TheDesignLibraryEntryAndItsNotice) {
    withUI();
    deliver(u"UserContextData", response({entry(kDesignLibrary, u"true")}));
    EXPECT_EQ(sentNames(), (std::vector<std::string>{"HandleLMEPFeatureFlagChange", "EnableVantle",
                                                     "HandleDesignLibraryFeatureFlagChange"}));
    EXPECT_EQ(logsWith(u"DesignLibrary Feature Flag Value true").size(), 1u);
    Xml notice(last(u"HandleDesignLibraryFeatureFlagChange").payload);
    EXPECT_EQ(notice.childNames("/xmldata"),
              (std::vector<std::string>{"designLibraryFeatureFlag", "assets"}));
    EXPECT_EQ(notice.text("/xmldata/designLibraryFeatureFlag"), "true");
    EXPECT_EQ(notice.doc().select_nodes("/xmldata/assets/type").size(), 3u);

    // The same list under a flag that changes and then repeats: each notice
    // carries its own response's flag.
    for (const char16_t* state : {u"false", u"true", u"true"}) {
        // Without this, last() would find the previous pass's notice if the repeated "true" sent
        // none.
        host().clear();
        deliver(u"UserContextData", response({entry(kDesignLibrary, state)}));
        Xml again(last(u"HandleDesignLibraryFeatureFlagChange").payload);
        EXPECT_EQ(again.text("/xmldata/designLibraryFeatureFlag"), u8(state));
        EXPECT_EQ(again.doc().select_nodes("/xmldata/assets/type").size(), 3u);
    }

    // A new asset type list replaces the old one, in the notice and at start-up.
    host().clear();
    // The list is escaped, so it reaches the panel as the text of "data" and is parsed as XML in a
    // second step. The state "on" is not "true" and gives the flag "false", yet the list is still
    // taken over: it does not depend on the flag.
    deliver(u"UserContextData",
            response({entry(kDesignLibrary, u"on",
                            u"<data>&lt;assets&gt;&lt;type mimetype=\"x/y\"&gt;z&lt;/type&gt;"
                            u"&lt;/assets&gt;</data>")}));
    Xml replaced(last(u"HandleDesignLibraryFeatureFlagChange").payload);
    EXPECT_EQ(replaced.text("/xmldata/designLibraryFeatureFlag"), "false");
    EXPECT_EQ(replaced.text("/xmldata/assets/type/@mimetype"), "x/y");
    init();
    EXPECT_EQ(Xml(last(u"INIT").payload).text("/xmldata/assets/type/@mimetype"), "x/y");

    // A response without the entry sends no notice after EnableVantle.
    host().clear();
    deliver(u"UserContextData", response({entry(kLmePrivate, u"DISABLED")}));
    EXPECT_EQ(sentNames(),
              (std::vector<std::string>{"HandleLMEPFeatureFlagChange", "EnableVantle"}));
}

TEST_F(FeatureTest, AnAssetListThatIsNotXmlLeavesTheNoticeWithTheFlagAlone) {
    withUI();
    deliver(u"UserContextData", response({entry(kDesignLibrary, u"true", u"<data>oops</data>")}));
    Xml notice(last(u"HandleDesignLibraryFeatureFlagChange").payload);
    EXPECT_EQ(notice.childNames("/xmldata"),
              (std::vector<std::string>{"designLibraryFeatureFlag"}));
    EXPECT_EQ(logsWith(u"addChildToNode ... newNode or node is null!").size(), 1u);
    // Logged again at every notice.
    deliver(u"UserContextData", response({entry(kDesignLibrary, u"true", u"<data>oops</data>")}));
    // There is no clear() in between, so the count is cumulative: one line from each of the two
    // notices.
    EXPECT_EQ(logsWith(u"addChildToNode ... newNode or node is null!").size(), 2u);
}

TEST_F(FeatureTest, TheEnterpriseFlagAndItsNotice) {
    // Set after SetUp() has started the panel but before init(). It adds isDesignLibraryOneUpShown
    // to the notice; APanelSwitchedOffIsReportedAndAnnounced does not set it and finds
    // isLMEPEnabled alone.
    world.prefs[u"designLibraryOneUpShownForLMEP"] = u"true";
    withUI();
    deliver(u"UserContextData", response({entry(kLmePrivate, u"ENABLED")}));
    Xml lmep(last(u"HandleLMEPFeatureFlagChange").payload);
    EXPECT_EQ(lmep.childNames("/data"),
              (std::vector<std::string>{"isLMEPEnabled", "isDesignLibraryOneUpShown"}));
    EXPECT_EQ(lmep.text("/data/isLMEPEnabled"), "true");
    EXPECT_EQ(lmep.text("/data/isDesignLibraryOneUpShown"), "true");
    // The lower-case text follows an accepted "ENABLED", so it has to turn the flag back off to
    // pass.
    deliver(u"UserContextData", response({entry(kLmePrivate, u"enabled")}));
    EXPECT_EQ(Xml(last(u"HandleLMEPFeatureFlagChange").payload).text("/data/isLMEPEnabled"),
              "false");
}

TEST_F(FeatureTest, TheCatalogueBaseURL) {
    // Row order matters, since all rows run on one panel: "unchanged" means that the URL from the
    // first row is still in force. The fourth row empties it, leaving a path with no host, and the
    // fifth sets a new one whose trailing slash is kept, hence the double slash before "api".
    struct Case {
        std::u16string children;
        const char* initURLStart;
    } cases[] = {
        {u"<data>https://other.example:8443</data>", "https://other.example:8443/api/v1/vantle"},
        {u"", "https://other.example:8443/api/v1/vantle"},               // no children: unchanged
        {u"<data></data>", "https://other.example:8443/api/v1/vantle"},  // empty only: unchanged
        {u"<url>https://x.example</url>", "/api/v1/vantle"},             // no "data": emptied
        {u"<data>https://slash.example/</data>", "https://slash.example//api/v1/vantle"},
    };
    for (auto& c : cases) {
        deliver(u"UserContextData", response({entry(kBaseURL, u"", c.children)}));
        // The test sees the base URL through the INIT message, so a UI is started for each row.
        init();
        EXPECT_TRUE(Xml(last(u"INIT").payload).text("//initURL").starts_with(c.initURLStart))
            << u8(c.children) << " gave " << Xml(last(u"INIT").payload).text("//initURL");
    }
}

TEST_F(FeatureTest, BeforeAnyUIFieldsChangeButNothingIsAnnounced) {
    host().clear();
    EXPECT_EQ(deliver(u"UserContextData",
                      response({entry(kPanelEnabled, u"false"), entry(kDesignLibrary, u"true")}))
                  .text,
              u"Success");
    // The analytics event does not need a UI, while the enterprise, panel and design-library
    // notices do.
    EXPECT_EQ(sentNames(), (std::vector<std::string>{"qova.analytics.ets.sendEvent"}));
    init();
    Xml data(last(u"INIT").payload);
    // INIT carries the opposite sense of the entry: state "false" for the panel being enabled
    // becomes "true" here.
    EXPECT_EQ(data.text("//isPanelDisabled"), "true");
    EXPECT_EQ(data.text("//designLibraryFeatureFlag"), "true");
}

}  // namespace
}  // namespace vantle::test
