// The shipped scenario schema and the runner agree: every scenario of the
// repository is valid to both, and each case below is valid to both or to
// neither. The schema is judged by an independent validator, as an editor
// judges it. Rules beyond a schema are the runner's alone and not listed
// here: peers named by the world, XPath and regex syntax, the place of
// initialize and finalize, slips in message names, a scenario that expects
// nothing.
#include <gtest/gtest.h>

#include "scenario/scenario.h"
#include "scenario/schema_check.h"
#include "tool_support.h"

namespace vantle::tool::test {
namespace {

const std::string kSchema =
    std::string(VANTLE_SOURCE_DIR) + "/tools/applet-host/data/scenario.schema.json";

// One scenario text with the verdict that the schema, the runner and the runner's own schema check
// must all reach; `what` labels a failure.
struct Case {
    const char* what;
    bool valid;
    std::string text;
};

// A scenario of one step that expects a reply, with `world` and `step` put in.
std::string oneStep(const std::string& world, const std::string& step) {
    // An empty `world` leaves the key out altogether. `step` has to bring its own two-space indent
    // and closing newline: oneStep("{quota: -1}", kInit) gives "world: {quota: -1}", then
    // "steps:", then the two lines of kInit.
    return (world.empty() ? std::string() : "world: " + world + "\n") + "steps:\n" + step;
}

// The expectation matters: loadScenario refuses a scenario that expects nothing, so without it the
// cases meant to be valid would fail in the runner for a reason the schema does not know.
const std::string kInit = "  - send: Init\n    expect: {reply: Success}\n";

// Built on the first call and returned by reference, so an index means the same case in both loops
// of the test that uses it.
const std::vector<Case>& cases() {
    // An invalid case should break one rule only and be valid otherwise, or it would still be
    // refused if the rule it is about were lost. That is why many start from kInit and add just
    // the bad part. A new case must also keep clear of the rules that only the runner has, since
    // one expected verdict serves both sides.
    static const std::vector<Case> all = {
        {"the smallest scenario", true, oneStep("", kInit)},
        {"quota in hexadecimal", true, oneStep("{quota: \"0x20\"}", kInit)},
        {"quota negative", true, oneStep("{quota: -1}", kInit)},
        {"quota as its fields", true, oneStep("{quota: {free: abc, status: pending}}", kInit)},
        {"quota in words", false, oneStep("{quota: lots}", kInit)},
        {"quota as a fraction", false, oneStep("{quota: 1.5}", kInit)},
        {"file sync paused", true, oneStep("{file_sync: paused}", kInit)},
        {"file sync maybe", false, oneStep("{file_sync: maybe}", kInit)},
        {"a feature by its entry ID", true,
         oneStep("{features: {com.talvo.x.flag: {state: ENABLED, data: d}}}", kInit)},
        {"an unknown feature", false, oneStep("{features: {nosuch: true}}", kInit)},
        {"profile signed out", true, oneStep("{profile: signed-out}", kInit)},
        {"profile maybe", false, oneStep("{profile: maybe}", kInit)},
        {"masked maybe", false, oneStep("{masked: maybe}", kInit)},
        {"configuration none", true, oneStep("{configuration: none}", kInit)},
        {"configuration of entries", true,
         oneStep("{configuration: {com.talvo.qova.vantle: {UpgradeNowURL: u}}}", kInit)},
        {"configuration odd", false, oneStep("{configuration: odd}", kInit)},
        {"an unknown world field", false, oneStep("{weather: sunny}", kInit)},
        {"an unknown scenario field", false, "author: me\n" + oneStep("", kInit)},
        {"no steps", false, "steps: []\n"},
        {"steps missing", false, "name: nothing\n"},
        {"a step with neither send nor world", false,
         oneStep("", kInit + "  - title: only a title\n")},
        {"a payload and a payload file", false,
         oneStep("", kInit + "  - send: Search\n    payload: <a/>\n    payload_file: p.xml\n"
                             "    expect: {reply: x}\n")},
        {"expect without send", false,
         oneStep("", kInit + "  - world: {quota: 1}\n    expect: {reply: x}\n")},
        {"a step that changes the world only", true,
         oneStep("", kInit + "  - world: {quota: 1}\n")},
        {"every text match", true,
         oneStep("",
                 "  - send: Init\n    expect:\n      reply: {contains: S}\n      sent:\n"
                 "        - {name: INIT, payload: {matches: x}, reply: {empty: true}}\n"
                 "        - {to: VantlePanel_UI, xpath: {/a: {absent: true}}, count: 2}\n"
                 "      not_sent: [{name: StartDownload, reply: {base64: t}}]\n")},
        {"a text match of two kinds", false,
         oneStep("", "  - send: Init\n    expect: {reply: {contains: a, matches: b}}\n")},
        {"empty: false", false,
         oneStep("", "  - send: Init\n    expect: {reply: {empty: false}}\n")},
        {"a sent item without to or name", false,
         oneStep("", "  - send: Init\n    expect: {sent: [{async: true}]}\n")},
        {"a negative count", false,
         oneStep("", "  - send: Init\n    expect: {sent: [{name: INIT, count: -1}]}\n")},
        {"count in not_sent", false,
         oneStep("", "  - send: Init\n    expect: {not_sent: [{name: INIT, count: 1}]}\n")},
        {"log lines in both forms", true,
         oneStep("",
                 "  - send: Init\n    expect:\n      logs: [plain, {contains: a, level: 30}]\n"
                 "      no_logs: [{matches: b, component: C}]\n")},
        {"a log line of two texts", false,
         oneStep("", "  - send: Init\n    expect: {logs: [{text: a, contains: b}]}\n")},
        {"a log level in words", false,
         oneStep("", "  - send: Init\n    expect: {logs: [{text: a, level: high}]}\n")},
        {"state of every kind", true,
         oneStep("",
                 "  - send: Init\n    expect:\n      state:\n        status_bar: hidden\n"
                 "        panel: not announced\n        downloads: []\n"
                 "        preferences: {anyAssetDownloadedYet: \"false\"}\n")},
        {"status bar maybe", false,
         oneStep("", "  - send: Init\n    expect: {state: {status_bar: maybe}}\n")},
        {"a thread sideways", false,
         oneStep("", "  - send: Init\n    thread: sideways\n    expect: {reply: Success}\n")},
        {"a during item", true,
         oneStep("",
                 "  - send: Init\n    during:\n      - when: {name: INIT}\n"
                 "        send: qova.files.QuotaPush\n    expect: {reply: Success}\n")},
        {"a during item without when", false,
         oneStep("",
                 "  - send: Init\n    during:\n      - send: qova.files.QuotaPush\n"
                 "    expect: {reply: Success}\n")},
    };
    return all;
}

// What python3-jsonschema says of each file, in order.
std::vector<std::string> schemaVerdicts(const std::vector<std::string>& files) {
    // All files go to a single python3 process, which is expected to print one line for each, in
    // the order given. Callers pair verdicts with files by index and so must compare the sizes
    // first.
    std::string command = "python3";
    addArgument(command, std::string(VANTLE_SOURCE_DIR) + "/tests/tool/schema_verdicts.py");
    addArgument(command, kSchema);
    for (const auto& f : files) addArgument(command, f);
    // With stderr merged in, a missing module or a Python error appears in the failure message.
    // Any extra line it adds also upsets the count of verdicts.
    const auto ran = runCommand(command + " 2>&1");
    EXPECT_EQ(ran.exit, 0) << "python3 with jsonschema and yaml (scripts/bootstrap.sh installs "
                              "python3-jsonschema): "
                           << ran.out;
    return lines(ran.out);
}

// Gives exactly "valid" or a text that starts with "invalid: ", so callers can compare with
// "valid" on either side. Only ScenarioError becomes a verdict; another exception goes on to the
// test and fails it.
std::string runnerVerdict(const std::string& file) {
    try {
        vantle::tool::loadScenario(file);
        return "valid";
    } catch (const vantle::tool::ScenarioError& e) {
        return "invalid: " + e.text();
    }
}

TEST(Schema, TheRunnerAndAnEditorAgreeOnEveryCase) {
    TempDir dir;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < cases().size(); ++i)
        files.push_back(dir.file("case" + std::to_string(i) + ".yaml", cases()[i].text));
    const auto verdicts = schemaVerdicts(files);
    // An ASSERT, because the loop below indexes verdicts by the files' positions.
    ASSERT_EQ(verdicts.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(cases()[i].what);
        const std::string runner = runnerVerdict(files[i]);
        // Each verdict is compared with the expected one and not with the other, so the two sides
        // agreeing on a wrong answer is still a failure.
        EXPECT_EQ(verdicts[i] == "valid", cases()[i].valid) << "schema: " << verdicts[i];
        EXPECT_EQ(runner == "valid", cases()[i].valid) << "runner: " << runner;
        // The runner's own reading of the schema, apart from its other checks.
        const auto violation =
            vantle::tool::SchemaCheck::scenario().check(YAML::LoadFile(files[i]));
        // An empty result means valid, so the message may be read only when there is a violation.
        // The file is loaded as plain YAML here, past loadScenario, so a case that only the
        // runner's other checks refuse would show up as a mismatch.
        EXPECT_EQ(!violation, cases()[i].valid) << (violation ? violation->message : "valid");
    }
}

TEST(Schema, EveryScenarioOfTheRepositoryIsValidToBoth) {
    std::vector<std::string> files;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(VANTLE_SOURCE_DIR) + "/scenarios"))
        files.push_back(entry.path().string());
    const auto verdicts = schemaVerdicts(files);
    ASSERT_EQ(verdicts.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Both verdicts are needed: a scenario may satisfy the schema and still break a rule of
        // the runner, such as a slip in a message name.
        EXPECT_EQ(verdicts[i], "valid") << files[i];
        EXPECT_EQ(runnerVerdict(files[i]), "valid") << files[i];
    }
}

// Where a value may take several forms, the message has to speak of the form that was meant. A
// feature written as a map with a wrong key is told which keys are known, while a quota of 1.5,
// which fits no form, is told all of them.
TEST(Schema, AViolationIsToldInTheTermsOfTheFormTheValueHas) {
    struct Told {
        std::string text, says;
    };
    const std::vector<Told> cases = {
        {"world: {features: {panel: {state: x, colour: red}}}\nsteps: [{send: Init}]\n",
         "world.features.panel has an unknown field \"colour\" (known: data, state)"},
        {"world: {quota: 1.5}\nsteps: [{send: Init}]\n",
         "world.quota must be a number of bytes (e.g. 53687091200, -1, 0x20), or {free: TEXT, "
         "status: TEXT}"},
        {"steps: [{send: Init, expect: {reply: {contains: a, matches: b}}}]\n",
         "steps[0].expect.reply takes one of equals, contains, matches"},
        {"steps: [{send: Init, expect: {sent: [{name: INIT, count: many}]}}]\n",
         "steps[0].expect.sent[0].count must be a whole number, 0 or more"},
    };
    for (const auto& c : cases) {
        const auto violation = vantle::tool::SchemaCheck::scenario().check(YAML::Load(c.text));
        // Stops the test if there is no violation, since the next lines read through it.
        ASSERT_TRUE(violation) << c.text;
        // Only the start is compared, so a message may go on after the expected words.
        EXPECT_EQ(violation->message.rfind(c.says, 0), 0u) << violation->message;
        EXPECT_EQ(violation->line, 1);
    }
}

TEST(Schema, TheRunnerSaysWhereAndWhatInTheSchemasTerms) {
    TempDir dir;
    const auto file =
        dir.file("bad.yaml", "world:\n  file_sync: maybe\n" + std::string("steps:\n") + kInit);
    EXPECT_EQ(runnerVerdict(file),
              "invalid: " + file +
                  ":2: world.file_sync must be one of on, off, paused, syncing, "
                  "not \"maybe\"");
}

}  // namespace
}  // namespace vantle::tool::test
