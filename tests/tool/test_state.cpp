// The simulated stores live in the state folder: a second run with the same
// folder remembers what the first one wrote.
#include <gtest/gtest.h>

#include "scenario/world.h"
#include "tool_support.h"

namespace vantle::tool::test {
namespace {

// Checks that what is stored outlives the object or the run that wrote it. PreferenceStore is
// tried directly on a file, StateDir on the lifetime of its folder, and the last test runs the
// tool three times. There the order matters: the second scenario passes only on a folder the first
// one has already used.
TEST(PreferenceStore, KeepsValuesAcrossInstances) {
    TempDir dir;
    const auto file = dir.path() / "preferences.json";
    {
        PreferenceStore store(file);
        EXPECT_FALSE(store.get("com.talvo.zev.vantle", "anyAssetDownloadedYet"));
        store.set("com.talvo.zev.vantle", "anyAssetDownloadedYet", "true");
        store.set("other.app", "k", "a & <b>");
    }
    PreferenceStore again(file);
    EXPECT_EQ(again.get("com.talvo.zev.vantle", "anyAssetDownloadedYet"), "true");
    EXPECT_EQ(again.get("other.app", "k"), "a & <b>");
    EXPECT_FALSE(again.get("other.app", "missing"));
}

// The error must come from the constructor: if it returns, FAIL() ends the test. An exception of
// another type is not caught here and fails the test too.
TEST(PreferenceStore, AFileItDidNotWriteIsAnError) {
    TempDir dir;
    const auto file = dir.file("preferences.json", "{ not json");
    try {
        PreferenceStore store(file);
        FAIL();
    } catch (const ToolError& e) {
        EXPECT_NE(e.message.find(file), std::string::npos);
        EXPECT_NE(e.message.find("--state-dir"), std::string::npos) << "what to do";
    }
}

TEST(StateDir, ATemporaryOneIsRemovedAGivenOneKept) {
    std::filesystem::path temporary;
    {
        StateDir state("");
        // Kept outside the block because the folder is looked for again once the StateDir is gone.
        temporary = state.path();
        EXPECT_TRUE(std::filesystem::is_directory(temporary));
    }
    EXPECT_FALSE(std::filesystem::exists(temporary));
    TempDir dir;
    // Nothing here creates "mine" beforehand, so the final check shows that StateDir makes a given
    // folder as well as leaving it.
    const auto given = dir.path() / "mine";
    { StateDir state(given.string()); }
    EXPECT_TRUE(std::filesystem::is_directory(given));
}

TEST(StateDir, ASecondRunRemembersTheFirstDownload) {
    TempDir dir;
    const std::string state = (dir.path() / "state").string();
    const auto first =
        dir.file("first.yaml",
                 "steps:\n"
                 "  - send: Init\n"
                 "  - send: WillStartDownload\n"
                 "    payload: "
                 "<xmldata><assetId>A</assetId><isDownloadOnly>false</isDownloadOnly></xmldata>\n"
                 "    expect:\n"
                 "      sent: [{name: ShowNoAssetDownloadedDialog}]\n"
                 "  - send: AlertResponseDownloadVantleAsset\n"
                 "    payload: <xmldata><ContinueDownload>Accept</ContinueDownload></xmldata>\n"
                 "    expect:\n"
                 "      sent: [{name: StartDownload}]\n");
    // It asks for asset B where the first run took A, so the dialog must stay away because of any
    // earlier download, not one of the same asset.
    const auto second =
        dir.file("second.yaml",
                 "steps:\n"
                 "  - send: Init\n"
                 "    expect:\n"
                 "      sent:\n"
                 "        - {name: INIT, xpath: {/xmldata/isAnyAssetDownloadedYet: 'false'}}\n"
                 "  - send: WillStartDownload\n"
                 "    payload: "
                 "<xmldata><assetId>B</assetId><isDownloadOnly>false</isDownloadOnly></xmldata>\n"
                 "    expect:\n"
                 "      sent: [{name: StartDownload}]\n"
                 "      not_sent: [{name: ShowNoAssetDownloadedDialog}]\n");
    auto ran = appletHost({"--no-color", "--state-dir", state, "run", first});
    // Stops here on failure, since the second run means nothing without the state the first one
    // leaves.
    ASSERT_EQ(ran.exit, 0) << ran.out;
    ran = appletHost({"--no-color", "--state-dir", state, "run", second});
    EXPECT_EQ(ran.exit, 0) << ran.out;
    // Without the folder, the second run is a new user again.
    ran = appletHost({"--no-color", "run", second});
    // Shows that the second scenario can fail, so its pass above came from the remembered state.
    EXPECT_EQ(ran.exit, 1) << ran.out;
}

}  // namespace
}  // namespace vantle::tool::test
