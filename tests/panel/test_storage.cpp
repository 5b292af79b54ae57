// The library storage service and the user's clouds, through the C boundary.
#include <functional>
#include <thread>

#include "panel_world.h"

namespace vantle::test {
namespace {

constexpr char16_t kDesignLibraryOn[] =
    u"<feature-response><feature-entry id=\"com.talvo.oobe.zev.v1.vantle.designLibrary\" "
    u"state=\"true\"/></feature-response>";
constexpr char16_t kDesignLibraryOff[] =
    u"<feature-response><feature-entry id=\"com.talvo.oobe.zev.v1.vantle.designLibrary\" "
    u"state=\"false\"/></feature-response>";
// A plain download request that goes on to ask for the file-sync preference
// once an asset has been downloaded before.
constexpr char16_t kDownload[] =
    u"<xmldata><action>click</action><assetId>asset-1</assetId><category>brushes</category>"
    u"<isDownloadOnly>false</isDownloadOnly></xmldata>";

std::u16string activeCloudNotice(std::u16string_view id) {
    return u"<message><clouds activeCloud=\"" + std::u16string(id) + u"\"/></message>";
}

// Decodes base64 text, skipping line breaks.
std::string decodeBase64(std::string_view text) {
    constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '\r' || c == '\n') continue;
        if (c == '=') break;
        const auto value = kAlphabet.find(c);
        EXPECT_NE(value, std::string_view::npos) << "not base64: " << c;
        bits = (bits << 6) | static_cast<uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

class StorageTest : public PanelTest {
protected:
    host::Reply connect() { return deliver(u"ConnectToStorageServiceRequest", u"ignored"); }

    // The cloud ID of the next file-sync request.
    std::string cloudIdOfNextFileSyncRequest() {
        host().clear();
        deliver(u"WillStartDownload", kDownload);
        return Xml(last(u"GetFileSyncPref").payload).text("//cloudId");
    }
};

TEST_F(StorageTest, ARunningServiceIsConnectedAtOnce) {
    world.storageServiceRunning = true;
    startPanel();
    deliver(u"UserContextData", kDesignLibraryOn);
    host().clear();
    EXPECT_EQ(connect().text, u"Success");
    EXPECT_EQ(sentNames(), (std::vector<std::string>{"isAppRunning", "ConnectToStorageService"}));
    auto running = last(u"isAppRunning");
    EXPECT_EQ(running.targetKind, u"CmdCtr");
    EXPECT_EQ(running.payload, u"lmlibraries");
    EXPECT_EQ(running.async, 0);
    auto connectNow = last(u"ConnectToStorageService");
    EXPECT_EQ(connectNow.targetAppletID, u"VantlePanel_UI");
    EXPECT_EQ(connectNow.targetAppletVersion, u"1.0");
    EXPECT_EQ(connectNow.payload, u"<data/>");
    EXPECT_EQ(connectNow.async, 1);
    EXPECT_EQ(logsWith(u"StorageService already running, sending request to ui to connect").size(),
              1u);
}

TEST_F(StorageTest, AServiceThatIsNotRunningIsLaunchedAndConnectedWhenItHasStarted) {
    startPanel();
    deliver(u"UserContextData", kDesignLibraryOn);
    // Only "1" means running.
    for (std::optional<std::u16string> answer :
         {std::optional<std::u16string>(u"0"), std::optional<std::u16string>(u"true"),
          std::optional<std::u16string>(u""), std::optional<std::u16string>()}) {
        host().respond(u"CmdCtr", u"isAppRunning",
                       [answer](const host::RecordedMessage&) { return answer; });
        host().clear();
        EXPECT_EQ(connect().text, u"Success");
        EXPECT_EQ(sentNames(), (std::vector<std::string>{"isAppRunning", "launchApp"}));
        auto launch = last(u"launchApp");
        EXPECT_EQ(launch.targetKind, u"CmdCtr");
        EXPECT_EQ(launch.targetAppletID, u"");
        EXPECT_EQ(launch.async, 1);
        Xml request(launch.payload);
        EXPECT_EQ(request.childNames("/xmlData"),
                  (std::vector<std::string>{"specifier", "focus", "cmdLine"}));
        EXPECT_EQ(request.text("/xmlData/specifier"), "lmlibraries");
        EXPECT_EQ(request.text("/xmlData/focus"), "0");
        EXPECT_EQ(request.text("/xmlData/cmdLine"), "");
    }

    host().clear();
    EXPECT_EQ(deliver(u"lmlibraries.service.Initialized", u"ignored").text, u"Success");
    EXPECT_EQ(sentNames(), (std::vector<std::string>{"ConnectToStorageService"}));
    EXPECT_EQ(last(u"ConnectToStorageService").payload, u"<data/>");
    EXPECT_EQ(last(u"ConnectToStorageService").async, 1);
}

TEST_F(StorageTest, AFrozenPanelOrAPanelWithoutDesignLibrariesRefusesToConnect) {
    world.storageServiceRunning = true;
    startPanel();
    auto feature = [this](const char16_t* response) { deliver(u"UserContextData", response); };
    struct Case {
        const char* what;
        std::function<void()> setUp;
        const char16_t* reply;
    } cases[] = {
        // First: the panel has heard nothing yet.
        {"no feature response yet", [] {}, u"Failure"},
        {"feature off", [&] { feature(kDesignLibraryOff); }, u"Failure"},
        {"feature on, frozen",
         [&] {
             feature(kDesignLibraryOn);
             EXPECT_EQ(deliver(u"freezePanel", u"ignored").text, u"Success");
         },
         u"Failure"},
        {"feature on, unfrozen again",
         [&] {
             feature(kDesignLibraryOn);
             deliver(u"freezePanel");
             EXPECT_EQ(deliver(u"unFreezePanel", u"ignored").text, u"Success");
         },
         u"Success"},
    };
    for (const Case& c : cases) {
        c.setUp();
        host().clear();
        EXPECT_EQ(connect().text, c.reply) << c.what;
        const bool refused = c.reply == std::u16string(u"Failure");
        EXPECT_EQ(host().sent().empty(), refused) << c.what;
        EXPECT_EQ(logsWith(u"Inside ConnectToStorageServiceRequest").empty(), refused) << c.what;
    }
}

TEST_F(StorageTest, ARelayRequestGoesToTheServiceWithoutItsPrefix) {
    startPanel();
    struct Case {
        std::u16string request;
        std::optional<std::u16string> name;  // what reaches the service, if anything
    } cases[] = {
        {u"<xmldata><requestType>ostrel.SuiteMessage.lib.getElements</requestType>"
         u"<requestPayload>&lt;q lib=\"Bibliothèque ✓ 𝄞\"/&gt;</requestPayload>"
         u"<responseType>ignored</responseType></xmldata>",
         u"lib.getElements"},
        {u"<xmldata><requestType>ostrel.SuiteMessage.a.ostrel.SuiteMessage.b</requestType>"
         u"<requestPayload>&lt;q lib=\"Bibliothèque ✓ 𝄞\"/&gt;</requestPayload></xmldata>",
         u"a.b"},
        {u"<xmldata><requestType>lib.plain</requestType>"
         u"<requestPayload>&lt;q lib=\"Bibliothèque ✓ 𝄞\"/&gt;</requestPayload></xmldata>",
         u"lib.plain"},
        {u"<xmldata><requestType>ostrel.SuiteMessage.</requestType></xmldata>", std::nullopt},
        {u"<xmldata><requestPayload>x</requestPayload></xmldata>", std::nullopt},
        {u"<xmldata><requestType>lib.get", std::nullopt},
    };
    for (const Case& c : cases) {
        host().clear();
        EXPECT_EQ(deliver(u"SendMessageToOstrel", c.request).text, u"Success");
        EXPECT_EQ(logsWith(u"Inside SendMessageToOstrel").size(), 1u);
        if (!c.name) {
            EXPECT_TRUE(host().sent().empty()) << u8(c.request);
            continue;
        }
        ASSERT_EQ(host().sent().size(), 1u);
        auto relayed = host().sent().front();
        EXPECT_EQ(relayed.messageName, *c.name);
        EXPECT_EQ(relayed.payload, u"<q lib=\"Bibliothèque ✓ 𝄞\"/>");
        EXPECT_EQ(relayed.targetKind, u"CmdCtr");
        EXPECT_EQ(relayed.targetAppletID, u"LIBS");
        EXPECT_EQ(relayed.targetAppletVersion, u"");
        EXPECT_EQ(relayed.targetInstanceID, u"");
        EXPECT_EQ(relayed.sourceAppletID, u"VantlePanel_BL");
        EXPECT_EQ(relayed.async, 1);
    }
}

TEST_F(StorageTest, AServiceReplyReachesTheUIAsBase64OfItsUTF8Bytes) {
    startPanel();
    // Longer than 57 bytes, so the base64 text spans lines.
    const std::u16string answer =
        u"<response><library name=\"Bibliothèque ✓ 𝄞\">Éléments: 12 — « été »</library>"
        u"</response>";
    EXPECT_EQ(deliver(u"lmlibraries.service.QueryResponse", answer).text, u"Success");
    auto relayed = last(u"QueryResponseFromStorageService");
    EXPECT_EQ(relayed.targetAppletID, u"VantlePanel_UI");
    EXPECT_EQ(relayed.async, 1);
    EXPECT_EQ(Xml(relayed.payload).childNames("/xmldata"), (std::vector<std::string>{"data"}));

    // The line breaks are read from the raw text: an XML reader would turn
    // CR LF into LF.
    const std::string raw = u8(relayed.payload);
    const auto begin = raw.find("<data>") + 6;
    const std::string base64 = raw.substr(begin, raw.find("</data>") - begin);
    EXPECT_EQ(base64.find("\r\n"), 76u);
    EXPECT_EQ(decodeBase64(base64), u8(answer));
}

TEST_F(StorageTest, AnEmptyServiceReplyIsNotRelayed) {
    startPanel();
    host().clear();
    EXPECT_EQ(deliver(u"lmlibraries.service.QueryResponse", u"").text, u"Success");
    EXPECT_TRUE(host().sent().empty());
}

TEST_F(StorageTest, TheActiveCloudIsToldToTheUI) {
    startPanel();
    struct Case {
        const char16_t* notice;
        const char* id;
    } cases[] = {
        {u"<message><clouds activeCloud=\"cloud-7\" other=\"x\"/></message>", "cloud-7"},
        {u"<root><message><user><clouds activeCloud=\"cloud-8\"/></user></message></root>",
         "cloud-8"},
        {u"<message><clouds/></message>", ""},
        {u"<clouds activeCloud=\"outside\"/>", ""},
    };
    for (const Case& c : cases) {
        host().clear();
        EXPECT_EQ(deliver(u"any.drov.app.UpdateActiveCloudCompleted", c.notice).text, u"Success");
        auto told = last(u"UpdateActiveCloudCompleted");
        EXPECT_EQ(told.targetAppletID, u"VantlePanel_UI");
        EXPECT_EQ(told.async, 1);
        Xml payload(told.payload);
        EXPECT_EQ(payload.childNames("/data"), (std::vector<std::string>{"activeCloudId"}));
        EXPECT_EQ(payload.text("/data/activeCloudId"), c.id);
    }

    host().clear();
    EXPECT_EQ(deliver(u"any.drov.app.UpdateActiveCloudCompleted", u"<message>").text, u"Failure");
    EXPECT_TRUE(host().sent().empty());
}

TEST_F(StorageTest, TheNextFileSyncRequestCarriesTheActiveCloud) {
    world.prefs[u"anyAssetDownloadedYet"] = u"true";
    startPanel();
    init();
    deliver(u"any.drov.app.UpdateActiveCloudCompleted", activeCloudNotice(u"cloud-7"));
    EXPECT_EQ(cloudIdOfNextFileSyncRequest(), "cloud-7");
    // A notice that is not XML changes nothing; one without an ID clears it.
    deliver(u"any.drov.app.UpdateActiveCloudCompleted", u"<message>");
    EXPECT_EQ(cloudIdOfNextFileSyncRequest(), "cloud-7");
    deliver(u"any.drov.app.UpdateActiveCloudCompleted", u"<message/>");
    EXPECT_EQ(cloudIdOfNextFileSyncRequest(), "");
}

// The host delivers the active-cloud notice off its main thread: a file-sync
// request made meanwhile carries one whole ID, never a mixture.
TEST_F(StorageTest, AFileSyncRequestBesideACloudChangeSeesOneWholeID) {
    world.prefs[u"anyAssetDownloadedYet"] = u"true";
    startPanel();
    init();
    const std::u16string ids[] = {u"c", u"a-much-longer-cloud-identifier-than-the-other"};
    constexpr int kRounds = 200;
    std::thread notices([&] {
        for (int i = 0; i < kRounds; ++i)
            deliver(u"any.drov.app.UpdateActiveCloudCompleted", activeCloudNotice(ids[i % 2]));
    });
    for (int i = 0; i < kRounds; ++i) deliver(u"WillStartDownload", kDownload);
    notices.join();
    auto requests = sentNamed(u"GetFileSyncPref");
    ASSERT_EQ(requests.size(), static_cast<std::size_t>(kRounds));
    for (auto& request : requests) {
        const std::u16string id = host::toUtf16(Xml(request.payload).text("//cloudId"));
        EXPECT_TRUE(id.empty() || id == ids[0] || id == ids[1]) << u8(id);
    }
}

TEST_F(StorageTest, ACloudListChangeRereadsThePrivateCloudAndAnnouncesTheState) {
    world.masked = true;
    startPanel();
    world.privateCloud = u"true";
    host().clear();
    // No UI yet: the answer is kept, nothing is announced.
    EXPECT_EQ(deliver(u"UpdateCloudList", u"ignored").text, u"Success");
    EXPECT_EQ(sentNames(), (std::vector<std::string>{"IsPrivateCloudAvailable"}));
    auto question = last(u"IsPrivateCloudAvailable");
    EXPECT_EQ(question.targetAppletID, u"FilesPanel_BL");
    EXPECT_EQ(question.payload, u"");
    EXPECT_EQ(question.async, 0);

    struct Case {
        std::optional<std::u16string> answer;
        const char* announced;
    } cases[] = {{u"false", "DisableVantle"},
                 {u"true", "EnableVantle"},
                 {u"True", "DisableVantle"},
                 {std::nullopt, "DisableVantle"}};
    init();
    for (const Case& c : cases) {
        host().respond(u"FilesPanel_BL", u"IsPrivateCloudAvailable",
                       [answer = c.answer](const host::RecordedMessage&) { return answer; });
        host().clear();
        EXPECT_EQ(deliver(u"UpdateCloudList").text, u"Success");
        EXPECT_EQ(sentNames(), (std::vector<std::string>{"IsPrivateCloudAvailable", c.announced}));
    }
}

}  // namespace
}  // namespace vantle::test
