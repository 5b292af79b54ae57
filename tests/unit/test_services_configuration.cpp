/*
 * Checks how the configuration file named by the host is found, read into a table and used for
 * lookups. A test sets the fake host's reply to the path request, and loading then sends that
 * request, opens the named file and fills a map from namespace to keys and values. The reply and
 * the file must therefore be in place before the load. Later tests go through a started processor,
 * which holds its own configuration and turns to the localization peer when the table has no value
 * for a key.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "in_process_host.h"
#include "panel/processor.h"
#include "platform_fixtures.h"
#include "services/host_configuration.h"
#include "services/peers.h"
#include "utils/xml_file.h"

using namespace vantle;
using namespace vantle::test;

namespace {

// The repeated key "dup" occurs twice in one namespace block and once more in a second block of
// the same name. The other odd entries cover empty values, missing names, an entity and a
// namespace that sits outside the config element.
constexpr char kConfigFile[] = R"(<?xml version="1.0" encoding="utf-8"?>
<R7Config>
  <config>
    <namespace name="qova.panel.vantle">
      <entry name="designLibraryStageStorageHostName">stage.libraries.example</entry>
      <entry name="dup">first</entry>
      <entry name="dup">second</entry>
      <entry name="emptyElement"></entry>
      <entry name="selfClosed"/>
      <!-- a comment between entries -->
      <entry name="amp">a&amp;b</entry>
      <entry>without a name</entry>
    </namespace>
    <namespace name="com.talvo.qova.vantle">
      <link name="LearnMoreUrl_quota">https://help.example/quota?x=1&amp;y=2</link>
    </namespace>
    <namespace name="qova.panel.vantle">
      <entry name="dup">third</entry>
      <entry name="late">merged</entry>
    </namespace>
    <namespace name="empty.namespace"/>
    <namespace><entry name="orphan">in a namespace without a name</entry></namespace>
  </config>
  <namespace name="outside.config"><entry name="k">v</entry></namespace>
</R7Config>
)";

using Table = std::map<std::u16string, HostConfiguration::Namespace>;

// Gives each test a file path of its own and a link to the fake host. No file exists until
// writeConfig is called, so a test can also run without one.
class HostConfigurationTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test's name is part of the file name, so tests running at the same time in separate
        // processes do not overwrite each other's file.
        path_ = std::filesystem::path(::testing::TempDir()) /
                (std::string("vantle_config_") + info->name() + ".xml");
    }
    void TearDown() override {
        // The overload with an error code does not throw on a failed removal, so the base class's
        // TearDown still runs. A test that wrote no file is no error here.
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
        ServiceTest::TearDown();
    }

    // Writes the configuration file and lets the host name it as the path.
    std::u16string writeConfig(std::string_view contents) {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before a loader can open it. Binary mode keeps the line ends as written.
        std::ofstream(path_, std::ios::binary) << contents;
        std::u16string path;
        utilConvertUTF8ToNative(path_.string(), path);
        // The path goes into the XML unescaped, so it must contain no markup characters.
        answerPath(u"<r7prefs><output>" + path + u"</output></r7prefs>");
        return path;
    }
    static void answerPath(std::optional<std::u16string> reply) {
        gHost.answer(peer::prefs::kAppletID, peer::prefs::kGetLocalConfigXmlPath, std::move(reply));
    }

    // This initialiser runs while the fixture is constructed, before SetUp, so the fake host must
    // be able to give its init record by then.
    HostLink link{gHost.initRecord().hostSend};

    HostConfiguration configuration() {
        return HostConfiguration(&link, kTestAppletID, kTestAppletVersion, kTestInstanceID);
    }

private:
    std::filesystem::path path_;
};

// For "dup" the value "first" wins over "second" in the same block and "third" in the later block,
// while "late" from that later block is still added. An entry without a name is kept under the
// empty key. Empty entries, empty namespaces and namespaces without a name leave nothing behind.
TEST_F(HostConfigurationTest, NamespacesMergeAndTheFirstValueStays) {
    writeConfig(kConfigFile);
    HostConfiguration config = configuration();
    EXPECT_TRUE(config.loadHostConfiguration());

    // The whole maps are compared, so a surplus namespace fails the test as well as a missing one.
    // The expected values still hold "&amp;", because entry text is stored without decoding
    // entities.
    EXPECT_EQ(config.namespaces(),
              (Table{
                  {peer::config::kVantleAppID,
                   {{u"LearnMoreUrl_quota", u"https://help.example/quota?x=1&amp;y=2"}}},
                  {u"qova.panel.vantle",
                   {{u"designLibraryStageStorageHostName", u"stage.libraries.example"},
                    {u"dup", u"first"},
                    {u"amp", u"a&amp;b"},
                    {u"", u"without a name"},
                    {u"late", u"merged"}}},
              }));
}

// No path is set here, yet the request returns true with an empty reply. Its result alone
// therefore does not tell that a path was received.
TEST_F(HostConfigurationTest, PathRequestGoesToThePreferenceStore) {
    HostConfiguration config = configuration();
    // Starting from a text that is not empty shows that the call overwrites the reply.
    std::u16string reply = u"unchanged";
    EXPECT_TRUE(config.requestConfigPath(reply));
    EXPECT_EQ(u8(reply), "");

    const SentMessage& m = onlySent();
    EXPECT_EQ(u8(m.messageName), u8(peer::prefs::kGetLocalConfigXmlPath));
    EXPECT_EQ(u8(m.targetKind), "Applet");
    EXPECT_EQ(u8(m.targetAppletID), u8(peer::prefs::kAppletID));
    EXPECT_EQ(u8(m.targetAppletVersion), "1.0");
    EXPECT_EQ(u8(m.sourceAppletID), u8(kTestAppletID));
    EXPECT_EQ(u8(m.sourceAppletVersion), u8(kTestAppletVersion));
    EXPECT_EQ(u8(m.sourceInstanceID), u8(kTestInstanceID));
    EXPECT_EQ(m.async, 0);
    const Payload payload = parsePayload(m.payload);
    EXPECT_EQ(payload.root, "r7prefs");
    EXPECT_EQ(payload.rows, (Rows{{"appID", u8(peer::config::kVantleAppID)}}));
}

// An entry that is empty in the file gives the default just like one that is absent.
// LearnMoreUrl_quota exists, but in another namespace, and is not found through this one.
TEST_F(HostConfigurationTest, LookupsFallBackToTheDefaultAndAddNothing) {
    writeConfig(kConfigFile);
    HostConfiguration config = configuration();
    ASSERT_TRUE(config.loadHostConfiguration());
    // A copy taken before the lookups. A lookup that inserted the missing key, as operator[] on a
    // map does, would make the later comparison fail.
    const Table before = config.namespaces();

    struct Case {
        const char16_t* ns;
        const char16_t* key;
        const char* value;
    };
    const Case cases[] = {
        {u"qova.panel.vantle", u"designLibraryStageStorageHostName", "stage.libraries.example"},
        {u"qova.panel.vantle", u"amp", "a&amp;b"},
        {u"qova.panel.vantle", u"emptyElement", "default"},
        {u"qova.panel.vantle", u"selfClosed", "default"},
        {u"qova.panel.vantle", u"missing", "default"},
        {u"qova.panel.vantle", u"LearnMoreUrl_quota", "default"},
        {u"empty.namespace", u"", "default"},
        {u"outside.config", u"k", "default"},
        {u"missing.namespace", u"dup", "default"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(u8(getConfigValue(&config, c.ns, c.key, u"default")), c.value)
            << u8(c.ns) << " " << u8(c.key);
    EXPECT_EQ(config.namespaces(), before);
    // A null configuration is accepted and gives the default, even for a key that the file holds.
    EXPECT_EQ(u8(getConfigValue(nullptr, u"qova.panel.vantle", u"dup", u"default")), "default");
}

TEST_F(HostConfigurationTest, NoUsableFileLeavesTheTableEmpty) {
    const std::optional<std::u16string> replies[] = {
        std::nullopt,
        u"",
        u"not xml",
        u"<r7prefs/>",
        u"<r7prefs><output></output></r7prefs>",
        u"<r7prefs><output>/nonexistent/vantle/config.xml</output></r7prefs>",
    };
    for (const auto& reply : replies) {
        // The record of sent messages starts empty in each round, so the count of one below
        // belongs to this round's load and shows that a failure is not retried.
        gHost.reset();
        answerPath(reply);
        HostConfiguration config = configuration();
        EXPECT_FALSE(config.loadHostConfiguration()) << u8(reply.value_or(u"(null)"));
        EXPECT_TRUE(config.namespaces().empty());
        EXPECT_EQ(gHost.sent.size(), 1u);
    }
}

// A path that names no regular file, or one over the size limit, is refused
// at once: the first start-up would otherwise read a device that never ends
// until memory runs out, or wait for ever for a FIFO's writer.
TEST_F(HostConfigurationTest, APathToNoRegularFileIsRefusedAtOnce) {
    const std::filesystem::path directory =
        std::filesystem::path(::testing::TempDir()) / "vantle_config_special";
    // Clears leftovers of a run that stopped before its own clean-up; a directory that does not
    // exist is no error.
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);
    std::vector<std::filesystem::path> paths = specialFiles(directory);
    // With an empty list the loop would run for the large file alone and the special files would
    // go untested.
    ASSERT_FALSE(paths.empty());
    const std::filesystem::path large = directory / "large.xml";
    std::ofstream(large) << "<R7Config/>";
    // One byte over the limit, the smallest size that has to be refused.
    std::filesystem::resize_file(large, kMaxTextFileBytes + 1);  // sparse
    paths.push_back(large);

    for (const std::filesystem::path& path : paths) {
        SCOPED_TRACE(path.string());
        std::u16string text;
        utilConvertUTF8ToNative(path.string(), text);
        answerPath(u"<r7prefs><output>" + text + u"</output></r7prefs>");
        HostConfiguration config = configuration();
        EXPECT_FALSE(config.loadHostConfiguration());
        EXPECT_TRUE(config.namespaces().empty());

        // The processor's start-up finishes, with the default storage host.
        VantleAppBLMessageProcessor processor;
        // The path reply set above stays in force for further requests, so the processor meets the
        // same file as the direct load did.
        startManager(processor);
        EXPECT_TRUE(processor.getHostConfiguration().namespaces().empty());
    }
    std::filesystem::remove_all(directory);
}

// Here the reply and the path are good and the load fails at the parsing step.
TEST_F(HostConfigurationTest, FileThatIsNotXmlLeavesTheTableEmpty) {
    writeConfig("this is not < XML");
    HostConfiguration config = configuration();
    EXPECT_FALSE(config.loadHostConfiguration());
    EXPECT_TRUE(config.namespaces().empty());
}

// The result tells whether the file could be read as XML, not whether it held any entry.
TEST_F(HostConfigurationTest, FileWithoutNamespacesLoads) {
    writeConfig("<R7Config><config/></R7Config>");
    HostConfiguration config = configuration();
    EXPECT_TRUE(config.loadHostConfiguration());
    EXPECT_TRUE(config.namespaces().empty());
}

// The first call asks the dictionary, gets no translation and returns its own default. The second
// finds the key already asked for, sends nothing, and still returns its own default instead of the
// first caller's.
TEST_F(HostConfigurationTest, CallersSharingAKeyEachGetTheirOwnDefault) {
    VantleAppBLMessageProcessor processor;
    startManager(processor);
    EXPECT_EQ(u8(processor.resolveConfiguredText(u"LearnMoreUrl_quota", u"https://a.example/")),
              "https://a.example/");
    EXPECT_EQ(u8(processor.resolveConfiguredText(u"LearnMoreUrl_quota", u"https://b.example/")),
              "https://b.example/");
    EXPECT_EQ(gHost.sentNamed(peer::loc::kLocalizeData).size(), 1u);
}

// The configured value comes first, then the translation, then the default text, and with a null
// default the key itself.
TEST_F(HostConfigurationTest, ProcessorLoadsItOnceAndResolvesConfiguredTexts) {
    writeConfig(kConfigFile);
    struct Case {
        const char16_t* key;
        const char16_t* defaultText;
        std::optional<std::u16string> translation;
        const char* result;
        const char* requestedKey;  // null: the dictionary is not asked
    };
    const Case cases[] = {
        {u"LearnMoreUrl_quota", u"https://fallback.example/?a=b", std::nullopt,
         "https://help.example/quota?x=1&amp;y=2", nullptr},
        {u"LearnMoreUrl_plan", u"https://fallback.example/?a=b", std::nullopt,
         "https://fallback.example/?a=b", "$$$/QOVA/VantlePanel/LearnMoreUrl_plan"},
        {u"LearnMoreUrl_plan", u"https://fallback.example/",
         u"<localizedData><data>https://hilfe.example/</data></localizedData>",
         "https://hilfe.example/", "$$$/QOVA/VantlePanel/LearnMoreUrl_plan"},
        {u"LearnMoreUrl_plan", nullptr, std::nullopt, "LearnMoreUrl_plan",
         "$$$/QOVA/VantlePanel/LearnMoreUrl_plan"},
    };
    for (const Case& c : cases) {
        // Clears just the recorded messages, so the path reply set by writeConfig holds for all
        // cases.
        gHost.sent.clear();
        gHost.answer(peer::loc::kAppletID, peer::loc::kLocalizeData, c.translation);
        VantleAppBLMessageProcessor processor;
        startManager(processor);
        EXPECT_EQ(u8(processor.resolveConfiguredText(c.key, c.defaultText)), c.result);
        // The repeated call must give the same text without a further request; the counts below
        // cover both calls.
        EXPECT_EQ(u8(processor.resolveConfiguredText(c.key, c.defaultText)), c.result);

        EXPECT_EQ(gHost.sentNamed(peer::prefs::kGetLocalConfigXmlPath).size(), 1u);
        const auto requests = gHost.sentNamed(peer::loc::kLocalizeData);
        // Has to stop the test on a mismatch, because requests[0] is read next.
        ASSERT_EQ(requests.size(), c.requestedKey ? 1u : 0u) << u8(c.key);
        if (c.requestedKey) {
            EXPECT_EQ(parsePayload(requests[0].payload).rows.back().second, c.requestedKey);
        }
    }
}

// A failed load is final for this processor. The valid file written afterwards is not picked up,
// and the message count shows that the path is not requested again.
TEST_F(HostConfigurationTest, ProcessorKeepsAFailedConfigurationEmpty) {
    VantleAppBLMessageProcessor processor;
    startManager(processor);
    EXPECT_TRUE(processor.getHostConfiguration().namespaces().empty());
    writeConfig(kConfigFile);
    EXPECT_TRUE(processor.getHostConfiguration().namespaces().empty());
    EXPECT_EQ(gHost.sent.size(), 1u);
}

}  // namespace
