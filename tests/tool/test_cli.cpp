// applet-host as a user runs it: exit codes, the closing line, errors that
// say what went wrong, JSON lines, the help of each subcommand.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tool_support.h"

namespace vantle::tool::test {
namespace {

// The unnamed namespace keeps this constant private to its source file, so another test source can
// define the same name without a clash at link time.
const std::string kScenarios = std::string(VANTLE_SOURCE_DIR) + "/scenarios/";

TEST(Cli, RunEndsWithTheClosingLineAndExitsByTheResult) {
    // Two files in one run: the closing line counts the checks of both together, and an
    // expectation added to either scenario changes the 15 below.
    auto ran = appletHost(
        {"--no-color", "run", kScenarios + "no-network.yaml", kScenarios + "ui-logs.yaml"});
    EXPECT_EQ(ran.exit, 0) << ran.out;
    const auto all = lines(ran.out);
    // back() on an empty vector is undefined, so an empty output has to end the test here.
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back(), "15 passed, 0 failed");

    TempDir dir;
    const auto failing = dir.file("failing.yaml",
                                  "steps:\n"
                                  "  - send: Init\n"
                                  "    expect:\n"
                                  "      reply: Failure\n"
                                  "      sent:\n"
                                  "        - {to: VantlePanel_UI, name: INIT}\n");
    ran = appletHost({"--no-color", "run", failing});
    EXPECT_EQ(ran.exit, 1) << ran.out;
    EXPECT_EQ(lines(ran.out).back(), "1 passed, 1 failed");
    EXPECT_NE(ran.out.find(failing + ":4"), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("the reply was \"Success\""), std::string::npos) << ran.out;
}

TEST(Cli, ABadScenarioIsNamedWithItsLineAndNothingRuns) {
    TempDir dir;
    const auto good = kScenarios + "ui-logs.yaml";
    const auto bad = dir.file(
        "bad.yaml", "steps:\n  - send: Init\n    expect:\n      sent:\n        - {to: Nowhere}\n");
    // The good file is named first on purpose of the check on PASS: if files were run as they were
    // read, its result would be printed before the bad one was reached. Exit 2 marks input that
    // could not be used, apart from the 1 of a failed check.
    const auto ran = appletHost({"--no-color", "run", good, bad});
    EXPECT_EQ(ran.exit, 2);
    EXPECT_NE(ran.out.find(bad + ":5: unknown peer \"Nowhere\""), std::string::npos) << ran.out;
    EXPECT_EQ(ran.out.find("PASS"), std::string::npos) << "ran before checking every file";

    // The bracket is never closed, so the YAML parser itself fails; the next lines expect the same
    // exit 2 for that and for a file that does not exist.
    const auto notYaml = dir.file("not.yaml", "steps: [\n");
    EXPECT_EQ(appletHost({"run", notYaml}).exit, 2);
    EXPECT_EQ(appletHost({"run", dir.path().string() + "/missing.yaml"}).exit, 2);
}

TEST(Cli, ALibraryThatDoesNotLoadSaysWhy) {
    // The folder does not exist, so loading fails before any applet code could run.
    const auto ran = appletHost({"--library", "/nonexistent/libNothing.so", "demo"});
    EXPECT_EQ(ran.exit, 2);
    EXPECT_NE(ran.out.find("cannot load /nonexistent/libNothing.so"), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("No such file"), std::string::npos) << ran.out;  // dlopen's own words
    EXPECT_NE(ran.out.find("--library"), std::string::npos) << "what to do";
}

TEST(Cli, EverySubcommandHasHelp) {
    for (const char* sub : {"demo", "run", "send"}) {
        const auto ran = appletHost({sub, "--help"});
        EXPECT_EQ(ran.exit, 0) << sub;
        EXPECT_NE(ran.out.find("--library"), std::string::npos) << sub << ": " << ran.out;
    }
    // An unknown option and an empty command line are usage errors, with exit 2, while asking for
    // help exits 0.
    EXPECT_EQ(appletHost({"--no-such-option", "demo"}).exit, 2);
    EXPECT_EQ(appletHost({}).exit, 2);
}

TEST(Cli, JsonIsOneObjectPerLine) {
    const auto ran = appletHost({"--format", "json", "send", "WillShowPreview",
                                 "<xmldata><assetId>A-1</assetId></xmldata>"},
                                false);
    // If the command failed, its output need not be JSON, and the loop would bury the cause under
    // parse errors.
    ASSERT_EQ(ran.exit, 0) << ran.out;
    int deliveries = 0, sends = 0, summaries = 0;
    for (const auto& line : lines(ran.out)) {
        // Declared outside the assertion because the parse happens inside the macro's own block
        // and the checks after it still need the value.
        nlohmann::json j;
        ASSERT_NO_THROW(j = nlohmann::json::parse(line)) << line;
        ASSERT_TRUE(j.contains("type")) << line;
        if (j["type"] == "delivery") ++deliveries;
        if (j["type"] == "send") ++sends;
        if (j["type"] == "summary") {
            ++summaries;
            // One preview is sent, so the summary has to count one object click.
            EXPECT_EQ(j["analytics"]["QOVA_ASSETS_VANTLE_OBJECT_CLICK"], 1);
        }
        if (j["type"] == "delivery" && j["name"] == "WillShowPreview") {
            EXPECT_EQ(j["reply"], "Success");
        }
    }
    EXPECT_EQ(deliveries, 4);  // initialize, Init, the message, finalize
    // A lower bound, so the panel may send more messages without breaking this test; the
    // deliveries above are counted exactly.
    EXPECT_GT(sends, 90);
    EXPECT_EQ(summaries, 1);
}

TEST(Cli, NoColourWhenNotOnATerminal) {
    // No --no-color here: the output is captured and not shown on a terminal, and that alone must
    // keep the escape character (octal 033) out of it.
    const auto ran = appletHost({"send", "ErrorNoNetwork"});
    EXPECT_EQ(ran.exit, 0);
    EXPECT_EQ(ran.out.find('\033'), std::string::npos);
    EXPECT_NE(ran.out.find("ShowAlert"), std::string::npos);
}

TEST(Cli, SendTakesItsPayloadFromAFile) {
    TempDir dir;
    const auto payload = dir.file("query.xml", "<xmldata><query>tiles</query></xmldata>");
    const auto ran = appletHost({"--no-color", "send", "Search", "@" + payload});
    EXPECT_EQ(ran.exit, 0) << ran.out;
    // The word from inside the file shows that `@` made the command read the file and did not send
    // the path as the payload.
    EXPECT_NE(ran.out.find("query \"tiles\""), std::string::npos) << ran.out;
    EXPECT_EQ(appletHost({"send", "Search", "@" + dir.path().string() + "/none.xml"}).exit, 2);
    // A sender that is not a known peer is refused like the missing payload file above: both exit
    // 2.
    EXPECT_EQ(appletHost({"send", "--from", "Nobody", "Search"}).exit, 2);
}

TEST(Cli, MessagesTheAppletDidNotRegisterAreNotRouted) {
    // The rogue applet registers nothing usable, so the command centre routes
    // no quota notice to it.
    const auto ran = appletHost(
        {"--no-color", "--library", VANTLE_ROGUE_APPLET, "send", "qova.files.QuotaPush"});
    // A message that is not delivered is reported in the output and does not count as an error, so
    // the exit stays 0.
    EXPECT_EQ(ran.exit, 0) << ran.out;
    EXPECT_NE(ran.out.find("not delivered: the applet has not registered \"qova.files.QuotaPush\""),
              std::string::npos)
        << ran.out;
}

}  // namespace
}  // namespace vantle::tool::test
