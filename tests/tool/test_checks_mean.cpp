// Checks and commands that mean what they say: "sent: []" is a check, a
// broken scenario stops validate before it runs anything, replay's filters
// refuse what they cannot mean and warn of what the trace never has, run
// reports JUnit, and the small messages name what went wrong.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <pugixml.hpp>

#include "tool_support.h"

namespace vantle::tool::test {
namespace {

// The folder comes from a compile-time macro, so the tests find the scenarios whatever the working
// directory is. The trailing slash belongs to the value: callers append a bare file name.
const std::string kScenarios = std::string(VANTLE_SOURCE_DIR) + "/scenarios/";

// A scenario that starts the panel, then delivers `name` expecting `expect`.
std::string oneStep(const std::string& name, const std::string& expect) {
    // Both arguments are pasted into the YAML unescaped. `name` may therefore carry more keys of
    // the step, as long as they stand on a new line indented by four spaces, level with `expect`.
    // The lines in `expect` need six spaces and their own line end, or they would not nest under
    // it.
    return "steps:\n  - send: Init\n  - send: " + name + "\n    expect:\n" + expect;
}

// The same expectation, `sent: []`, is put on a step that sends and on one that does not, so a
// check that ignored the empty list would pass the first case and be caught.
TEST(SentNothing, AnEmptyListFailsWhenTheStepSendsSomething) {
    TempDir dir;
    struct Case {
        std::string name, payload;
        int exit;
        std::string said;
    };
    // The payload opens with a line end and four spaces so that oneStep turns it into a key beside
    // `send`. The freezePanel case leaves it empty. Init carries no expectation there, so the one
    // passed check is the empty list itself.
    const std::vector<Case> cases = {
        // Search reports the search and passes it to the UI: two messages.
        {"Search", "\n    payload: <xmldata><query>icons</query></xmldata>", 1,
         "nothing sent\n         the step sent: qova.analytics.ets.sendEvent to "
         "Analytics_CoreExt, Search to VantlePanel_UI"},
        {"freezePanel", "", 0, "1 passed, 0 failed"},
    };
    for (const auto& c : cases) {
        const auto file =
            dir.file(c.name + ".yaml", oneStep(c.name + c.payload, "      sent: []\n"));
        const auto ran = appletHost({"--no-color", "run", file});
        EXPECT_EQ(ran.exit, c.exit) << ran.out;
        // `said` spans two output lines for Search, so the search also fixes the line break and
        // the indent between the verdict and the list of what was sent.
        EXPECT_NE(ran.out.find(c.said), std::string::npos) << ran.out;
    }
}

TEST(SentNothing, ASavedSessionSaysSoOnlyForAStepThatSentNothingAndPasses) {
    TempDir dir;
    const std::string saved = (dir.path() / "saved.yaml").string();
    // The doubled backslashes reach printf as \n, which it turns into line ends, so the shell
    // reads four lines. A pipeline exits with the status of its last command, here the shell's and
    // not printf's. Its output is dropped because the saved file is what gets judged.
    const auto shell =
        runCommand("printf 'Init\\nSearch\\nfreezePanel\\n:save " + saved + "\\n' | " +
                   quote(VANTLE_APPLET_HOST) + " --no-color shell >/dev/null 2>&1");
    ASSERT_EQ(shell.exit, 0);
    std::ifstream in(saved);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // These positions are where the later searches start, so text of an earlier step cannot
    // satisfy them. The two assertions below must come first: a search that starts at npos finds
    // nothing and would blame the wrong thing.
    const auto search = text.find("send: Search"), freeze = text.find("send: freezePanel");
    ASSERT_NE(search, std::string::npos) << text;
    ASSERT_NE(freeze, std::string::npos) << text;
    // The closing brace ends the flow mapping right after the name, so the `send: Search` line
    // cannot match this; it takes an entry in the step's list of sent messages.
    EXPECT_NE(text.find("name: Search}", search), std::string::npos) << text;
    EXPECT_NE(text.find("[]", freeze), std::string::npos) << text;
    // Running the file shows that the written expectations, the empty list among them, hold when
    // the same steps are played again.
    const auto ran = appletHost({"--no-color", "run", saved});
    EXPECT_EQ(ran.exit, 0) << ran.out;
}

TEST(ValidateScenarios, ABrokenScenarioIsNamedWithItsLineAndNoCheckRuns) {
    TempDir dir;
    // A copy of a good scenario goes beside the broken one, so the folder holds something that
    // could run. Without it, the search for a passed check below would succeed for want of
    // anything to pass.
    dir.file("ui-logs.yaml", [] {
        std::ifstream in(kScenarios + "ui-logs.yaml");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }());
    const auto bad = dir.file(
        "bad.yaml", "steps:\n  - send: Init\n    expect:\n      sent:\n        - {to: Nowhere}\n");
    const auto ran = appletHost({"--no-color", "validate", "--scenarios", dir.path().string()});
    EXPECT_EQ(ran.exit, 2) << ran.out;
    EXPECT_NE(ran.out.find(bad + ":5: unknown peer \"Nowhere\""), std::string::npos) << ran.out;
    EXPECT_EQ(ran.out.find("SIGABRT"), std::string::npos) << ran.out;
    EXPECT_EQ(ran.out.find("  pass  "), std::string::npos) << "a check ran:\n" << ran.out;
    EXPECT_NE(ran.out.find("no check was run"), std::string::npos) << ran.out;
}

TEST(ReplayFilters, RefuseWhatTheyCannotMeanWarnOfWhatTheTraceLacksAndCombine) {
    TempDir dir;
    // The trace is recorded here from a demo run, so names and counts in the cases below, such as
    // the 2 deliveries, depend on what the demo sends.
    const std::string trace =
        dir.file("demo.jsonl", appletHost({"--format", "json", "demo"}, false).out);
    // Each text in `said` has to appear in the output and each in `notSaid` has to be absent.
    struct Case {
        std::string filter;
        int exit;
        std::vector<std::string> said, notSaid;
    };
    // Exit 2 is for a term that cannot be read: an unknown kind or an empty value. A readable term
    // that matches nothing in this trace exits 0 with a warning. `:` compares the whole name and
    // its case, so peer:libs misses LIBS and name:Start misses StartDesignLibraryDownload. `~`
    // looks for a part and ignores case, so startdownload finds both StartDownload and
    // WillStartDownload.
    const std::vector<Case> cases = {
        {"foo:bar", 2, {"--filter foo:bar: no filter kind \"foo\" (kinds: peer, name, text"}, {}},
        {"nmae:Search", 2, {"no filter kind \"nmae\": did you mean \"name\"?"}, {}},
        {"peer:", 2, {"a term says nothing"}, {}},
        {"peer:libs",
         0,
         {"warning: --filter peer:libs: the trace has no peer \"libs\": did you mean \"LIBS\"?"},
         {}},
        {"name:Start",
         0,
         {"the trace has no message \"Start\": name~Start matches StartDesignLibraryDownload"},
         {}},
        {"name~startdownload",
         0,
         {"VantlePanel_BL → VantlePanel_UI  StartDownload", "WillStartDownload",
          "Summary of what the filters kept"},
         {"warning", "  LocalizeData  "}},
        // AND and NOT: what LIBS took part in, less the library list itself.
        {"peer:LIBS&!name~getlib",
         0,
         {"LIBS → VantlePanel_BL", "the filters kept 2 deliveries"},
         {"lmlibraries.getLibraries", "warning"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        const auto ran = appletHost({"--no-color", "replay", trace, "--filter", c.filter});
        EXPECT_EQ(ran.exit, c.exit) << ran.out;
        for (const auto& s : c.said)
            EXPECT_NE(ran.out.find(s), std::string::npos) << s << "\n" << ran.out;
        for (const auto& s : c.notSaid)
            EXPECT_EQ(ran.out.find(s), std::string::npos) << s << "\n" << ran.out;
    }
    // Several filters: each says what it matched.
    const auto two = appletHost(
        {"--no-color", "replay", trace, "--filter", "name:Search", "--filter", "peer:LIBS"});
    EXPECT_NE(two.out.find("  name:Search matched "), std::string::npos) << two.out;
    EXPECT_NE(two.out.find("  peer:LIBS matched "), std::string::npos) << two.out;
}

TEST(RunJunit, ATestSuiteAScenarioATestCaseAnExpectation) {
    TempDir dir;
    const auto failing =
        dir.file("failing.yaml",
                 "name: Fails once\nsteps:\n  - send: Init\n    expect:\n      reply: Failure\n"
                 "      sent: [{to: VantlePanel_UI, name: INIT}]\n");
    // The command line is put together by hand because the test reads standard output and standard
    // error separately, with a different redirection added to the same command each time.
    const std::string command = quote(VANTLE_APPLET_HOST) + " --format junit run " +
                                quote(kScenarios + "ui-logs.yaml") + " " + quote(failing);
    const auto ran = runCommand(command + " 2>/dev/null");
    EXPECT_EQ(ran.exit, 1);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(ran.out.c_str())) << ran.out;
    const auto suites = doc.select_nodes("/testsuites/testsuite");
    // This has to stop the test when it fails, since suites[1] is read next. The suites are
    // expected in the order of the files on the command line, so the failing one is second.
    ASSERT_EQ(suites.size(), 2u) << ran.out;
    const auto second = suites[1].node();
    EXPECT_STREQ(second.attribute("name").value(), "Fails once");
    EXPECT_STREQ(second.attribute("file").value(), failing.c_str());
    EXPECT_EQ(second.attribute("tests").as_int(), 2);
    EXPECT_EQ(second.attribute("failures").as_int(), 1);
    // When nothing matches, pugixml hands back an empty node whose parent, attributes and text
    // read as empty strings. The checks below then fail with a message instead of crashing.
    const auto failure = second.select_node("testcase/failure").node();
    EXPECT_NE(std::string(failure.parent().attribute("name").value()).find("5: Init: reply"),
              std::string::npos);
    EXPECT_NE(std::string(failure.text().get()).find("the reply was \"Success\""),
              std::string::npos);
    // The root adds up its suites: the first contributes no failure and the second one.
    EXPECT_EQ(doc.child("testsuites").attribute("failures").as_int(), 1);
    // The person's closing line stays off standard output.
    EXPECT_EQ(ran.out.find(" passed, "), std::string::npos);
    // The order of the redirections matters. Standard error is first pointed at the captured
    // output and then standard output is dropped; the other way round both would be dropped and
    // the closing line lost.
    EXPECT_NE(runCommand(command + " 2>&1 >/dev/null").out.find(" passed, 1 failed\n"),
              std::string::npos);
    EXPECT_EQ(appletHost({"--format", "junit", "demo"}).exit, 2);
}

TEST(SmallMessages, SayWhatWentWrong) {
    TempDir dir;
    const std::string library = VANTLE_LIBRARY_PATH;
    const std::string folder = std::filesystem::path(library).parent_path().string();
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string said;
    };
    // The first folder holds the library, so the message can offer the full path; the temporary
    // one is empty and gets just the general words. The XML lacks its closing xmldata tag, yet the
    // exit is 0: a malformed payload is remarked on and does not fail the command.
    const std::vector<Case> cases = {
        {{"send", "Init", "--library", folder},
         2,
         "cannot load " + folder +
             ": it is a folder, not a library file (the library in it: "
             "--library " +
             folder + "/libVantlePanel_BL.so)"},
        {{"validate", "--library", dir.path().string()}, 2, "it is a folder, not a library file"},
        {{"--no-color", "send", "Search", "<xmldata><query>icons</query>"},
         0,
         "! the payload is not well-formed XML: "},
        {{"list-messages", "--diagram", (dir.path() / "x.html").string()},
         2,
         "list-messages lists the messages and draws no diagram"},
    };
    for (const auto& c : cases) {
        const auto ran = appletHost(c.args);
        EXPECT_EQ(ran.exit, c.exit) << ran.out;
        EXPECT_NE(ran.out.find(c.said), std::string::npos) << ran.out;
    }
    // The refused command must leave no diagram file behind.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "x.html"));

    // Which message a payload check compared, in plain words.
    const auto file =
        dir.file("compared.yaml",
                 oneStep("WillStartDownload\n    payload: <xmldata><assetId>AST-1</assetId>"
                         "<isDownloadOnly>false</isDownloadOnly></xmldata>",
                         "      sent:\n        - {name: qova.analytics.ets.sendEvent}\n"
                         "        - {name: ShowNoAssetDownloadedDialog, payload: nothing}\n"));
    // The first expectation takes the step's 1st message, so the second is compared with what was
    // sent after it. The 2nd message has the right name but the payload `<data/>`, and the failure
    // has to identify that message as well as both payloads.
    const auto ran = appletHost({"--no-color", "run", file});
    EXPECT_NE(ran.out.find("the ShowNoAssetDownloadedDialog to VantlePanel_UI sent after the "
                           "messages matched before it (the step's 2nd message sent) has: "
                           "payload \"<data/>\" is not \"nothing\""),
              std::string::npos)
        << ran.out;
}

}  // namespace
}  // namespace vantle::tool::test
