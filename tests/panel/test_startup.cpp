// Start-up of the panel: initialize, then "Init" from the UI, end to end
// through the C boundary.
#include "panel_world.h"
#include "test_paths.h"

namespace vantle::test {
namespace {

using StartupTest = PanelTest;

TEST_F(StartupTest, InitializeRegistersAtTheCommandCentreReadsTheConfigurationAndAsksForMasking) {
    world.configXml =
        u"<R7Config><config><namespace name=\"qova.panel.vantle\">"
        u"<entry name=\"designLibraryStageStorageHostName\">stage.libraries.example</entry>"
        u"</namespace></config></R7Config>";
    startPanel();
    EXPECT_EQ(sentNames(), (std::vector<std::string>{"QOVA.CmdCntr.registerMsg",
                                                     "GetLocalConfigXmlPath", "IsPanelMasked"}));
    auto registration = last(u"QOVA.CmdCntr.registerMsg");
    EXPECT_EQ(registration.targetKind, u"CmdCtr");
    EXPECT_EQ(registration.async, 1);
    EXPECT_EQ(registration.targetAppletID, u"");
    EXPECT_EQ(registration.sourceAppletID, u"VantlePanel_BL");
    EXPECT_EQ(registration.sourceAppletVersion, u"2.5");
    EXPECT_EQ(registration.sourceInstanceID, u"inst-7");
    const std::u16string indent = u"\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t ";
    EXPECT_EQ(
        registration.payload,
        u"<msgTypes>" + indent + u"<msgType>qova.app.UserContextData</msgType>" + indent +
            u"<msgType>lmlibraries.service.Initialized</msgType>" + indent +
            u"<msgType>lmlibraries.service.QueryResponse</msgType>" + indent +
            u"<msgType sendMessageViaMainThread=\"false\">qova.files.QuotaResponse</msgType>" +
            indent + u"<msgType sendMessageViaMainThread=\"false\">qova.files.QuotaPush</msgType>" +
            indent +
            u"<msgType sendMessageViaMainThread=\"false\">"
            u"any.drov.app.UpdateActiveCloudCompleted</msgType>" +
            indent + u"</msgTypes>");

    auto masked = last(u"IsPanelMasked");
    EXPECT_EQ(masked.targetAppletID, u"R7Container_BL");
    EXPECT_EQ(masked.targetAppletVersion, u"2.5");  // the applet's own version
    EXPECT_EQ(masked.payload, u"VantlePanel_UI");
    EXPECT_EQ(masked.async, 0);
    EXPECT_EQ(logsWith(u"Is Vantle Panel masked - 0").size(), 1u);

    init();
    EXPECT_EQ(Xml(last(u"INIT").payload).text("//storageHostName"), "stage.libraries.example");
}

TEST_F(StartupTest, OnlyTheReplyTrueMasksThePanel) {
    struct Case {
        const char16_t* reply;
        const char* disabled;
    } cases[] = {{u"true", "true"}, {u"True", "false"}, {u"1", "false"}, {u"", "false"}};
    for (const Case& c : cases) {
        host().reply(u"R7Container_BL", u"IsPanelMasked", c.reply);
        host().clear();
        start();
        init();
        EXPECT_EQ(Xml(last(u"INIT").payload).text("//isPanelDisabled"), c.disabled) << u8(c.reply);
        EXPECT_EQ(logsWith(std::u16string(u"Is Vantle Panel masked - ") +
                           (c.reply == std::u16string(u"true") ? u"1" : u"0"))
                      .size(),
                  1u);
    }
}

TEST_F(StartupTest, InitSendsItsRequestsInOrderAndTheStartupData) {
    startPanel();
    host().clear();
    EXPECT_EQ(init().text, u"Success");

    auto names = sentNames();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "LoadApplet");
    // One localisation request per distinct key of the string table.
    EXPECT_EQ(std::count(names.begin(), names.end(), "LocalizeData"), 89);
    std::vector<std::string> rest;
    for (auto& n : names)
        if (n != "LocalizeData") rest.push_back(n);
    EXPECT_EQ(rest, (std::vector<std::string>{"LoadApplet", "GetValue", "GetValue", "GetValue",
                                              "IsPrivateCloudAvailable", "getKyroClientID",
                                              "GetUserProfileXml", "GetUserProfileXml",
                                              "GetCurrentApplicationVersion", "INIT"}));

    auto load = last(u"LoadApplet");
    EXPECT_EQ(load.targetKind, u"Core");
    EXPECT_EQ(load.targetAppletID, u"VantlePanel_UI");
    EXPECT_EQ(load.sourceAppletID, u"VantlePanel_BL");
    EXPECT_EQ(load.sourceAppletVersion, u"1.0");  // fixed, not the start-up version 2.5
    EXPECT_EQ(load.sourceInstanceID, u"inst-7");
    EXPECT_EQ(load.payload, u"<applet appletID=\"VantlePanel_UI\" appletVersion=\"1.0\"></applet>");
    // The rest as a record with those texts and the default flags has it.
    EXPECT_EQ(load.version, 3);
    EXPECT_EQ(load.targetAppletVersion, u"1.0");
    EXPECT_EQ(load.targetInstanceID, u"");
    EXPECT_EQ(load.extraText, u"");
    EXPECT_EQ((std::vector<int>{load.async, load.wireFlag41, load.wireFlag42, load.wireFlag48,
                                load.wireFlag49, load.wireFlag50}),
              (std::vector<int>{0, 1, 0, 0, 0, 0}));

    auto initMessage = last(u"INIT");
    EXPECT_EQ(initMessage.targetAppletID, u"VantlePanel_UI");
    EXPECT_EQ(initMessage.async, 0);
    Xml data(initMessage.payload);
    ASSERT_TRUE(data.ok());
    EXPECT_EQ(data.childNames(),
              (std::vector<std::string>{"tabDisplayName", "isPanelDisabled", "isLMEPEnabled",
                                        "localizedStrings", "initURL", "cpAPIkey", "userGuid",
                                        "accessToken", "locale", "appDescription",
                                        "designLibraryFeatureFlag", "isAnyAssetDownloadedYet",
                                        "isDesignLibraryOneUpShown", "storageHostName", "assets"}));
    EXPECT_EQ(data.text("/xmldata/tabDisplayName"), "Vantle");
    EXPECT_EQ(data.text("/xmldata/isPanelDisabled"), "false");
    EXPECT_EQ(data.text("/xmldata/isLMEPEnabled"), "false");
    EXPECT_EQ(data.text("/xmldata/initURL"),
              "https://catalogue.vantle.example:443/api/v1/vantle/assets?page=1&sort=featured");
    EXPECT_EQ(data.text("/xmldata/cpAPIkey"), "client-42");
    EXPECT_EQ(data.text("/xmldata/userGuid"), "{5A1B2C3D-0000-4000-8000-000000000001}");
    EXPECT_EQ(data.text("/xmldata/accessToken"), "tok-123");
    EXPECT_FALSE(data.text("/xmldata/locale").empty());
    EXPECT_EQ(data.text("/xmldata/appDescription"), "VRKS-27.1");
    EXPECT_EQ(data.text("/xmldata/designLibraryFeatureFlag"), "false");
    EXPECT_EQ(data.text("/xmldata/isAnyAssetDownloadedYet"), "true");
    EXPECT_EQ(data.text("/xmldata/isDesignLibraryOneUpShown"), "false");
    EXPECT_EQ(data.text("/xmldata/storageHostName"), "libraries.vantle.example");
    EXPECT_EQ(data.doc().select_nodes("/xmldata/assets/type").size(), 3u);
    EXPECT_EQ(data.text("/xmldata/assets/type[1]/@mimetype"), "image/x-talvo-rastrel-brush");
}

TEST_F(StartupTest, LocalizedStringsFollowTheTableAndTheWelcomeRule) {
    startPanel();
    init();
    Xml first(last(u"INIT").payload);
    auto locs = first.doc().select_nodes("/xmldata/localizedStrings/loc");
    // 23 published slot texts (8 of them welcome texts) and 65 keyed ones.
    EXPECT_EQ(locs.size(), 23u + 65u);
    std::vector<std::string> ids;
    for (auto& n : locs) ids.push_back(n.node().attribute("id").value());
    EXPECT_EQ(ids[0], "searchPlaceholder");
    EXPECT_EQ(ids[2], "welcomeHeader");
    auto at = [&](const std::string& id) { return std::find(ids.begin(), ids.end(), id); };
    EXPECT_LT(at("reportText"), at("byNameText"));
    EXPECT_EQ(*(at("DecimalSeperator") + 1), "AddTo");  // keyed part in key order
    EXPECT_EQ(ids.back(), "ViewArchivedFiles");
    EXPECT_TRUE(std::is_sorted(at("AddTo"), ids.end()));
    auto text = [&](const char* id) {
        return first.text((std::string("/xmldata/localizedStrings/loc[@id='") + id + "']").c_str());
    };
    EXPECT_EQ(text("BytesText"), "{0} bytes");
    EXPECT_EQ(text("DecimalSeperator"), ".");
    EXPECT_EQ(text("VantlePanelNavBarSeperator"), "/");
    EXPECT_EQ(text("VantleTabText"), "Vantle");
    EXPECT_EQ(text("searchResultHeader"), "Results({0})");
    EXPECT_EQ(text("CloudErrorTitle"), "$$$/QOVA/VantlePanel/CloudErrorTitle");
    EXPECT_EQ(text("ReloadCloud"), "$$$/QOVA/VantlePanel/CloudErrorReload");

    // After the first download the welcome texts are no longer sent, and a
    // second start-up asks the dictionary nothing.
    world.prefs[u"anyAssetDownloadedYet"] = u"true";
    host().clear();
    init();
    EXPECT_TRUE(sentNamed(u"LocalizeData").empty());
    Xml second(last(u"INIT").payload);
    EXPECT_EQ(second.doc().select_nodes("/xmldata/localizedStrings/loc").size(), 23u - 8u + 65u);
    EXPECT_FALSE(second.has("//loc[@id='welcomeHeader']"));
    EXPECT_EQ(second.text("/xmldata/isAnyAssetDownloadedYet"), "false");
}

TEST_F(StartupTest, TranslationsReachTheSlotsAndTheKeyedTexts) {
    world.translations[u"$$$/QOVA/VantlePanel/TabName"] = u"Vantle (de)";
    world.translations[u"$$$/QOVA/VantlePanel/Cancel"] = u"Abbrechen";
    startPanel();
    init();
    Xml data(last(u"INIT").payload);
    EXPECT_EQ(data.text("/xmldata/tabDisplayName"), "Vantle (de)");
    EXPECT_EQ(data.text("//loc[@id='VantleTabText']"), "Vantle (de)");
    EXPECT_EQ(data.text("//loc[@id='CancelText']"), "Abbrechen");
    auto request = sentNamed(u"LocalizeData").front();
    Xml r(request.payload);
    EXPECT_EQ(r.childNames("/localize"),
              (std::vector<std::string>{"appletID", "appletVersion", "path", "localizeData"}));
    EXPECT_EQ(r.text("/localize/path"),
              joinedPath("/opt/talvo/applets/VantlePanel", {"resource", "Dictionary"}));
    EXPECT_EQ(r.text("/localize/localizeData/data"), "$$$/QOVA/VantlePanel/TabName");
}

TEST_F(StartupTest, PreferencesAndAccountDecideTheOneUpFlag) {
    struct Case {
        bool lmep;
        const char16_t* oneUp;
        const char16_t* oneUpLMEP;
        const char* expected;
    } cases[] = {
        {false, u"true", u"false", "true"},
        {false, u"false", u"true", "false"},
        {true, u"true", u"false", "false"},
        {true, u"false", u"true", "true"},
    };
    startPanel();
    for (const Case& c : cases) {
        world.prefs[u"designLibraryOneUpShown"] = c.oneUp;
        world.prefs[u"designLibraryOneUpShownForLMEP"] = c.oneUpLMEP;
        deliver(u"UserContextData",
                std::u16string(u"<feature-response><feature-entry id=\"com.talvo.oobe.zev.v1."
                               u"lmePrivate\" state=\"") +
                    (c.lmep ? u"ENABLED" : u"DISABLED") + u"\"/></feature-response>");
        init();
        Xml data(last(u"INIT").payload);
        EXPECT_EQ(data.text("//isDesignLibraryOneUpShown"), c.expected);
        EXPECT_EQ(data.text("//isLMEPEnabled"), c.lmep ? "true" : "false");
    }
}

TEST_F(StartupTest, ThePrivateCloudKeepsAMaskedPanelEnabled) {
    world.masked = true;
    world.privateCloud = u"true";
    startPanel();
    init();
    EXPECT_EQ(Xml(last(u"INIT").payload).text("//isPanelDisabled"), "false");
}

TEST_F(StartupTest, SilentPeersLeaveEmptyFieldsAndAGeneratedGuid) {
    startPanel();
    host().respondByDefault({});
    for (auto [target, name] : {std::pair{u"R7Container_BL", u"getKyroClientID"},
                                {u"R7Container_BL", u"GetUserProfileXml"},
                                {u"Core", u"GetCurrentApplicationVersion"},
                                {u"FilesPanel_BL", u"IsPrivateCloudAvailable"},
                                {u"R7Prefs_CoreExt", u"GetValue"},
                                {u"LocManager_CoreExt", u"LocalizeData"}})
        host().respond(target, name, [](const host::RecordedMessage&) { return std::nullopt; });
    EXPECT_EQ(init().text, u"Success");
    Xml data(last(u"INIT").payload);
    EXPECT_EQ(data.text("//cpAPIkey"), "");
    EXPECT_EQ(data.text("//appDescription"), "VRKS-");
    EXPECT_EQ(data.text("//accessToken"), "");
    EXPECT_EQ(data.text("//isAnyAssetDownloadedYet"), "true");
    EXPECT_EQ(data.text("//tabDisplayName"), "Vantle");
    const std::string guid = data.text("//userGuid");
    ASSERT_EQ(guid.size(), 38u);
    EXPECT_EQ(guid.front(), '{');
    EXPECT_EQ(guid[15], '4');
}

TEST_F(StartupTest, AnUnparsableInitStillLoadsButSendsNoStartupData) {
    startPanel();
    host().clear();
    EXPECT_EQ(deliver(u"Init", u"<xmldata>").text, u"<error/>");
    EXPECT_FALSE(sentNamed(u"LoadApplet").empty());
    EXPECT_EQ(sentNamed(u"GetValue").size(), 3u);
    EXPECT_TRUE(sentNamed(u"INIT").empty());
    // No instance was recorded, so feature changes are not announced.
    deliver(u"UserContextData",
            u"<feature-response><feature-entry id=\"com.talvo.oobe.zev.v1.vantlePanelEnabled\" "
            u"state=\"true\"/></feature-response>");
    EXPECT_TRUE(sentNamed(u"EnableVantle").empty());
}

TEST_F(StartupTest, UIInstancesComeAndGo) {
    startPanel();
    const std::u16string enable =
        u"<feature-response><feature-entry id=\"com.talvo.oobe.zev.v1.vantlePanelEnabled\" "
        u"state=\"true\"/></feature-response>";
    deliver(u"Init", u"<xmldata/>");  // no uiInstanceID: the empty text is registered
    deliver(u"Init", u"<xmldata><uiInstanceID>ui-2</uiInstanceID></xmldata>");
    deliver(u"Init", u"<xmldata><uiInstanceID>ui-2</uiInstanceID></xmldata>");
    auto quit = [&](std::u16string id) {
        host::Inbound in;
        in.name = u"OnUIQuit";
        in.payload = std::move(id);
        return host().deliver(in);
    };
    EXPECT_EQ(quit(u"unknown").text, u"0");
    EXPECT_EQ(quit(u"").text, u"0");
    host().clear();
    deliver(u"UserContextData", enable);
    EXPECT_EQ(sentNamed(u"EnableVantle").size(), 1u);  // ui-2 is still up
    EXPECT_EQ(quit(u"ui-2").text, u"0");
    host().clear();
    deliver(u"UserContextData", enable);
    EXPECT_TRUE(sentNamed(u"EnableVantle").empty());
}

TEST_F(StartupTest, ShowViewIsForwardedToTheRelative) {
    startPanel();
    host().clear();
    EXPECT_EQ(deliver(u"ShowView", u"<view id=\"1\"/>").text, u"Success");
    EXPECT_EQ(sentNames(), (std::vector<std::string>{"GetAppletRelation", "ShowView"}));
    auto forwarded = last(u"ShowView");
    EXPECT_EQ(forwarded.targetAppletID, u"R7Container_UI");
    EXPECT_EQ(forwarded.payload, u"<view id=\"1\"/>");
    EXPECT_EQ(forwarded.async, 1);
    host().clear();
    EXPECT_EQ(deliver(u"ShowView", u"not xml").text, u"<error/>");
    EXPECT_TRUE(host().sent().empty());
}

TEST_F(StartupTest, TheIndexingStatusBarIsShownAndHidden) {
    startPanel();
    init();
    host().clear();
    EXPECT_EQ(deliver(u"ShowDesignLibrarySyncStatusBar", u"ignored").text, u"Success");
    EXPECT_EQ(deliver(u"HideDesignLibrarySyncStatusBar").text, u"Success");
    auto shown = last(u"ShowStatusBar");
    EXPECT_EQ(shown.targetAppletID, u"R7Container_UINative");
    EXPECT_EQ(shown.targetKind, u"Applet");
    EXPECT_EQ(shown.async, 1);
    Xml bar(shown.payload);
    EXPECT_EQ(bar.text("/StatusBar/imageType"), "spinner");
    EXPECT_EQ(bar.text("/StatusBar/message"), "Indexing Lumora Libraries");
    EXPECT_EQ(bar.text("/StatusBar/actionType"), "none");
    EXPECT_EQ(bar.text("/StatusBar/ActionReceiverClientInfo/instanceId"), "inst-7");
    auto hidden = last(u"HideStatusBar");
    EXPECT_EQ(hidden.payload, u"<container/>");
    EXPECT_EQ(hidden.targetAppletVersion, u"1.0");
}

}  // namespace
}  // namespace vantle::test
