// Nothing an applet sends or answers can crash the host: a rogue applet that
// sends null texts, records of odd versions, payloads that are not XML or not
// UTF-16, and answers null or ill-formed replies, runs through every command.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tool_support.h"

namespace vantle::tool::test {
namespace {

const std::string kRogue = VANTLE_ROGUE_APPLET;

TEST(RogueApplet, TheDemoRunsToItsEnd) {
    const auto ran = appletHost({"--no-color", "-v", "--library", kRogue, "demo"});
    EXPECT_EQ(ran.signal, 0) << ran.out;
    EXPECT_EQ(ran.exit, 0) << ran.out;
    EXPECT_NE(ran.out.find("no applet \"NoSuchApplet\" runs on this host"), std::string::npos);
    EXPECT_NE(ran.out.find("the message names no receiver"), std::string::npos);
    EXPECT_NE(ran.out.find("finalize returned 1"), std::string::npos);
    EXPECT_NE(ran.out.find("Summary"), std::string::npos);
}

TEST(RogueApplet, JsonStaysJsonAndTheDiagramIsWritten) {
    TempDir dir;
    const std::string page = (dir.path() / "rogue.html").string();
    const auto ran =
        appletHost({"--format", "json", "--diagram", page, "--library", kRogue, "demo"}, false);
    EXPECT_EQ(ran.signal, 0);
    EXPECT_EQ(ran.exit, 0);
    for (const auto& line : lines(ran.out)) {
        nlohmann::json j;
        EXPECT_NO_THROW(j = nlohmann::json::parse(line)) << line;
    }
    std::ifstream in(page);
    const std::string html{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(html.find("</html>"), std::string::npos);
    // Whatever the payloads held, the data cannot end the script early.
    const auto data = html.substr(html.find("id=\"session\">"));
    EXPECT_EQ(data.substr(0, data.find("</script>")).find('<', 1), std::string::npos);
}

TEST(RogueApplet, AScenarioFailsWithoutCrashing) {
    TempDir dir;
    const auto scenario =
        dir.file("journey.yaml",
                 "steps:\n"
                 "  - send: Init\n"
                 "    expect: {reply: Success}\n"
                 "  - send: Search\n"
                 "    payload: <xmldata><query>q</query></xmldata>\n"
                 "    expect: {reply: ok}\n"
                 "  - send: WillStartDownload\n"
                 "    expect:\n"
                 "      sent:\n"
                 "        - {to: VantlePanel_UI, name: StartDownload, xpath: {//assetId: x}}\n");
    const auto ran = appletHost({"--no-color", "--library", kRogue, "run", scenario});
    EXPECT_EQ(ran.signal, 0) << ran.out;
    EXPECT_EQ(ran.exit, 1) << ran.out;
    EXPECT_EQ(lines(ran.out).back(), "0 passed, 3 failed");
    EXPECT_NE(ran.out.find("the payload is not XML"), std::string::npos) << ran.out;
}

}  // namespace
}  // namespace vantle::tool::test
