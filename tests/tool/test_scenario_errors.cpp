// Mistakes in scenario files: each is reported with its file and line and
// what is wrong, before anything runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "scenario/scenario.h"

namespace vantle::tool {
namespace {

struct ErrorCase {
    const char* text;
    // Counted from 1, and the line of the offending field or value, not of the step it belongs to.
    int line;
    // A part of the message is enough, so the wording around it can change without touching the
    // case.
    const char* says;
};

class ScenarioErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ScenarioErrors, NameTheLineAndTheMistake) {
    const ErrorCase& c = GetParam();
    try {
        parseScenario(c.text, "bad.yaml", ".");
        // FAIL records the failure and returns from the test; it throws nothing, so the handler
        // below sees only what parseScenario threw. An exception of another type is not caught
        // here and fails the case too.
        FAIL() << "accepted:\n" << c.text;
    } catch (const ScenarioError& e) {
        EXPECT_EQ(e.file, "bad.yaml");
        EXPECT_EQ(e.line, c.line) << e.text();
        EXPECT_NE(e.message.find(c.says), std::string::npos) << e.text();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScenarioErrors,
    ::testing::Values(
        ErrorCase{"steps:\n  - send: Init\n    expect: reply: x\n", 3, "not YAML"},
        ErrorCase{"- just\n- a list\n", 1, "a scenario is a map"},
        ErrorCase{"name: x\n", 1, "no \"steps\""},
        ErrorCase{"steps:\n  - send: Init\n    form: VantlePanel_UI\n", 3,
                  "unknown field \"form\""},
        ErrorCase{"steps:\n  - send: Init\n    from: VantlePanel_XY\n", 3,
                  "unknown peer \"VantlePanel_XY\""},
        ErrorCase{"steps:\n  - send: Init\n    expect:\n      replies: Success\n", 4,
                  "unknown field \"replies\" in expect"},
        ErrorCase{"steps:\n  - send: Init\n    expect:\n      sent:\n        - to: Nobody\n", 5,
                  "unknown peer \"Nobody\""},
        ErrorCase{"steps:\n  - send: Init\n    expect:\n      sent:\n        - name: INIT\n"
                  "          xpath: {'//a[': x}\n",
                  6, "not an XPath query"},
        ErrorCase{"world:\n  masked: maybe\nsteps: []\n", 2, "true or false"},
        ErrorCase{"world:\n  features: {colour: true}\nsteps: []\n", 2, "unknown feature"},
        ErrorCase{"steps:\n  - expect: {reply: x}\n", 2, "needs a message to send"},
        ErrorCase{"steps:\n  - send: Init\n    thread: side\n", 3, "main, worker"},
        ErrorCase{"steps:\n  - send: Init\n    expect:\n      reply: {matches: '('}\n", 4,
                  "not a regular expression"},
        ErrorCase{"steps:\n  - send: Init\n    send: Init\n", 3, "given twice"},
        ErrorCase{"steps:\n  - send: WillStartDownlod\n", 2,
                  "the panel handles no \"WillStartDownlod\": did you mean \"WillStartDownload\"?"},
        ErrorCase{"steps:\n  - send: init\n", 2, "did you mean \"Init\"?"},
        ErrorCase{"world:\n  file_sync: maybe\nsteps:\n  - send: Init\n", 2,
                  "world.file_sync must be one of on, off, paused, syncing, not \"maybe\""},
        ErrorCase{"steps:\n  - send: Init\n  - world: {quota: lots}\n", 3,
                  "steps[1].world.quota must be a number of bytes"},
        ErrorCase{"steps: []\n", 1, "the scenario has no steps"},
        // Which payload would be meant? Until now the file silently won.
        ErrorCase{"steps:\n  - send: Search\n    payload: <a/>\n    payload_file: p.xml\n", 4,
                  "give \"payload\" or \"payload_file\", not both (the other is at line 3)"},
        ErrorCase{"steps:\n  - send: Search\n    during:\n      - when: {name: Search}\n"
                  "        send: Init\n        payload_file: p.xml\n        payload: <a/>\n",
                  7, "not both"}));

// A file that cannot be read comes back as a ScenarioError with the path as it was given, so
// callers need to catch one type only.
TEST(ScenarioFiles, AMissingFileIsNamed) {
    try {
        loadScenario("/nonexistent/journey.yaml");
        FAIL();
    } catch (const ScenarioError& e) {
        EXPECT_EQ(e.file, "/nonexistent/journey.yaml");
        EXPECT_NE(e.message.find("cannot read"), std::string::npos);
    }
}

// The rule that a scenario must expect something is applied by loadScenario. parseScenario accepts
// a text without expectations, as the last check of this test shows, and so can be given short
// fragments.
TEST(ScenarioFiles, AFileThatExpectsNothingIsRefused) {
    const auto file = std::filesystem::temp_directory_path() / "expects-nothing.yaml";
    // The stream is a temporary: it is destroyed at the end of this statement, which flushes and
    // closes the file before loadScenario opens it.
    std::ofstream(file) << "steps:\n  - send: Init\n  - send: NoSuchMessage\n";
    try {
        loadScenario(file.string());
        FAIL();
    } catch (const ScenarioError& e) {
        EXPECT_NE(e.message.find("the scenario expects nothing"), std::string::npos);
    }
    std::filesystem::remove(file);
    // A name far from every handled one is sent as it is: the panel's own
    // answer to an unknown message is worth a scenario.
    EXPECT_NO_THROW(parseScenario("steps:\n  - send: NoSuchMessage\n", "x.yaml", "."));
}

TEST(ScenarioFiles, EveryShippedScenarioLoads) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(
             std::filesystem::path(VANTLE_SOURCE_DIR) / "scenarios")) {
        // Other files may lie in the folder; only those ending in .yaml are loaded.
        if (entry.path().extension() != ".yaml") continue;
        ++count;
        EXPECT_NO_THROW(loadScenario(entry.path().string())) << entry.path();
    }
    // Without this the test would pass on a folder with no scenarios, having checked nothing.
    EXPECT_GT(count, 0);
}

}  // namespace
}  // namespace vantle::tool
