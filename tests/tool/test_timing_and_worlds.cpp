// The times of the trace (when each event happened, how long each delivery
// took) in the JSON lines, the diagram and replay; the script that normalises
// traces for comparison; named worlds from a file (--world FILE:NAME).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "scenario/std_regex.h"
#include "tool_support.h"

namespace vantle::tool::test {
namespace {

using nlohmann::json;

// Runs applet-host and judges it by its exit code and output. The timing tests parse JSON trace
// lines into events or match replayed text against patterns, and the normalising test compares two
// traces after the script has treated them. The world tests write a small YAML file, pick one
// entry as FILE:NAME, and look for its effect in the trace or for the message that refuses it.
const std::string kScenarios = std::string(VANTLE_SOURCE_DIR) + "/scenarios/";
const std::string kNormalise = std::string(VANTLE_SOURCE_DIR) + "/scripts/trace-normalise.py";

// Every line must parse as JSON, or the exception fails the test. Lines without "seq" are not
// events and are skipped; the rest keep their order, which the nesting check below relies on.
std::vector<json> traceEvents(const std::string& text) {
    std::vector<json> out;
    for (const auto& line : lines(text)) {
        json j = json::parse(line);
        if (j.contains("seq")) out.push_back(std::move(j));
    }
    return out;
}

TEST(Timing, EveryEventHasAMonotonicTimeAndEveryDeliveryItsDuration) {
    const auto ran = appletHost({"--format", "json", "demo"}, false);
    ASSERT_EQ(ran.exit, 0);
    const auto events = traceEvents(ran.out);
    // Keeps the loop from passing on an empty or cut-off trace.
    ASSERT_GT(events.size(), 100u);
    uint64_t last = 0;
    int deliveries = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const json& e = events[i];
        ASSERT_TRUE(e.contains("t_us") && e["t_us"].is_number_unsigned()) << e.dump();
        const auto t = e["t_us"].get<uint64_t>();
        // Equal times are allowed, as two events can fall in the same microsecond.
        EXPECT_GE(t, last) << "out of order: " << e.dump();
        last = t;
        if (e["type"] != "delivery") {
            EXPECT_FALSE(e.contains("duration_us")) << e.dump();
            continue;
        }
        ++deliveries;
        // A delivery has a duration exactly when it was delivered. This stops the test on a
        // mismatch, because the code below reads the field.
        ASSERT_EQ(e.contains("duration_us"), e["delivered"].get<bool>()) << e.dump();
        if (!e["delivered"].get<bool>()) continue;
        // What happened inside it happened between the call and its return.
        const auto end = t + e["duration_us"].get<uint64_t>();
        // The events nested in a delivery are those that follow it with a greater depth, up to the
        // first that is no deeper. With depths 0, 1, 2, 1, 0 the first delivery covers the next
        // three. If it began at 100 and took 50, a nested event at 151 fails.
        for (std::size_t j = i + 1; j < events.size() && events[j]["depth"] > e["depth"]; ++j)
            EXPECT_LE(events[j]["t_us"].get<uint64_t>(), end)
                << events[j].dump() << "\nafter the return of " << e["name"];
    }
    EXPECT_GT(deliveries, 20);
}

TEST(Timing, ReplayShowsTheTimesAndTheDiagramHasThemOnHover) {
    TempDir dir;
    const std::string trace = dir.file(
        "trace.jsonl",
        appletHost({"--format", "json", "run", kScenarios + "download-first.yaml"}, false).out);
    const std::string page = (dir.path() / "page.html").string();
    const auto replayed =
        appletHost({"--no-color", "replay", trace, "--timing", "--diagram", page}, false);
    ASSERT_EQ(replayed.exit, 0);
    // An @ marks the moment of an event, and brackets in the reply pattern mark a duration. Both
    // need three decimals and ms or s: "@12.345 ms" matches, "@12 ms" does not. regex_match takes
    // the whole line, so extra text after the time fails too.
    const std::regex head(
        R"(^▶ VantlePanel_UI → VantlePanel_BL  WillStartDownload  @\d+\.\d{3} m?s$)");
    const std::regex reply(R"(^◀ reply ".*" {2}\(\d+\.\d{3} m?s\)$)");
    const std::regex send(R"(^    VantlePanel_BL → .*  @\d+\.\d{3} m?s$)");
    int heads = 0, replies = 0, sends = 0;
    for (const auto& line : lines(replayed.out)) {
        heads += std::regex_match(line, head) ? 1 : 0;
        replies += std::regex_match(line, reply) ? 1 : 0;
        sends += std::regex_match(line, send) ? 1 : 0;
    }
    // The exact counts follow the steps of download-first.yaml and must change with them.
    EXPECT_EQ(heads, 2) << replayed.out;
    EXPECT_EQ(replies, 6) << replayed.out;  // every message the scenario sends
    EXPECT_GT(sends, 10) << replayed.out;

    std::ifstream in(page);
    const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(html.find("\"duration_us\":"), std::string::npos);
    EXPECT_NE(html.find("\"t_us\":"), std::string::npos);
    // Looks for the call by its text in the page's script, so renaming it there breaks this check.
    EXPECT_NE(html.find("timing(e)"), std::string::npos) << "the hover shows them";
}

TEST(TraceNormalise, TwoRunsCompareOnceGuidsPathsAndTimesAreGone) {
    TempDir dir;
    // The folders have different names so that the script has a path to remove, and so that either
    // name can be searched for in the result.
    const std::string first = (dir.path() / "state-one").string(),
                      second = (dir.path() / "state-two").string();
    std::filesystem::create_directory(first);
    std::filesystem::create_directory(second);
    const std::string a = dir.file(
        "a.jsonl", appletHost({"--format", "json", "--state-dir", first, "demo"}, false).out);
    const std::string b = dir.file(
        "b.jsonl", appletHost({"--format", "json", "--state-dir", second, "demo"}, false).out);
    const auto raw = runCommand("diff -q " + quote(a) + " " + quote(b));
    ASSERT_NE(raw.exit, 0) << "the raw traces differ (times, the state folder)";

    // One trace is given as an argument and the other on standard input, so the comparison covers
    // both ways of feeding the script.
    const auto one = runCommand("python3 " + quote(kNormalise) + " " + quote(a));
    const auto two = runCommand("python3 " + quote(kNormalise) + " < " + quote(b));
    ASSERT_EQ(one.exit, 0) << one.out;
    ASSERT_EQ(two.exit, 0) << two.out;
    EXPECT_EQ(one.out, two.out);
    for (const char* gone : {"\"t_us\"", "\"duration_us\"", "state-one", "state-two"})
        EXPECT_EQ(one.out.find(gone), std::string::npos) << gone;
    // The state folder is replaced by a placeholder, not just cut out.
    EXPECT_NE(one.out.find("<state>"), std::string::npos);

    // The exit status of this pipeline is that of head, so only the output is judged.
    const auto kept =
        runCommand("python3 " + quote(kNormalise) + " --keep-timing " + quote(a) + " | head -3");
    EXPECT_NE(kept.out.find("\"t_us\""), std::string::npos) << kept.out;
}

// An IsPanelMasked reply of the trace: what the world says.
std::string maskedReply(const std::string& trace) {
    // The first such reply decides. The fallback text equals neither "true" nor "false", so a
    // trace without the question fails either comparison.
    for (const auto& e : traceEvents(trace))
        if (e["type"] == "send" && e["name"] == "IsPanelMasked") return e["reply"];
    return "(not asked)";
}

TEST(WorldPresets, RunSendAndShellStartInTheNamedWorldAndAScenarioOverridesIt) {
    TempDir dir;
    // The preset "plain" sets nothing, so it shows the default answer against which "masked" is
    // compared.
    const std::string worlds =
        dir.file("worlds.yaml", "plain: {}\nmasked:\n  masked: true\n  ui_instance: ui-9\n");
    const auto sent =
        appletHost({"--format", "json", "send", "Init", "--world", worlds + ":masked"}, false);
    ASSERT_EQ(sent.exit, 0);
    EXPECT_EQ(maskedReply(sent.out), "true");
    EXPECT_NE(sent.out.find("\"world\":\"masked (" + worlds + ")\""), std::string::npos);
    EXPECT_EQ(
        maskedReply(
            appletHost({"--format", "json", "send", "Init", "--world", worlds + ":plain"}, false)
                .out),
        "false");

    // The scenario's own world over the preset's.
    const std::string scenario =
        dir.file("unmasked.yaml",
                 "world: {masked: false}\nsteps:\n  - send: Init\n    expect: {reply: Success}\n");
    // The same preset gave "true" above, so "false" here can only come from the scenario's own
    // world.
    const auto ran =
        appletHost({"--format", "json", "run", scenario, "--world", worlds + ":masked"}, false);
    EXPECT_EQ(ran.exit, 0);
    EXPECT_EQ(maskedReply(ran.out), "false");

    // The shell reads its commands from the pipe, and must exit with 0 when the input ends after
    // this one.
    const auto shell = runCommand("printf ':state\\n' | " + quote(VANTLE_APPLET_HOST) +
                                  " --no-color shell --world " + quote(worlds + ":masked"));
    EXPECT_EQ(shell.exit, 0) << shell.out;
    EXPECT_NE(shell.out.find("world   masked (" + worlds + ")"), std::string::npos) << shell.out;
    EXPECT_NE(shell.out.find(", masked,"), std::string::npos) << shell.out;
}

TEST(WorldPresets, MistakesAreReportedWithTheFileLineAndTheNameMeant) {
    TempDir dir;
    struct Case {
        std::string file, preset, said;
    };
    const std::vector<Case> cases = {
        {"a: {}\nb:\n  quota: 1\n  file_synk: paused\n", ":b",
         "worlds.yaml:4: unknown field \"file_synk\" in world: did you mean \"file_sync\"?"},
        {"paused: {file_sync: paused}\nsigned-out: {profile: signed-out}\n", ":pausd",
         "no world preset \"pausd\": did you mean \"paused\"? (presets: paused, signed-out)"},
        {"one: {}\ntwo: {}\n", "", "name the preset to run in: --world "},
        {"one: {}\none: {masked: true}\n", ":one",
         "worlds.yaml:2: the preset \"one\" is given twice"},
        {"- masked: true\n", ":x", "worlds.yaml:1: a file of world presets is a map"},
        {"a: {quota: [1\n", ":a", "worlds.yaml:2: not YAML"},
    };
    for (const auto& c : cases) {
        const std::string worlds = dir.file("worlds.yaml", c.file);
        const auto ran = appletHost({"send", "Init", "--world", worlds + c.preset});
        EXPECT_EQ(ran.exit, 2) << c.file;
        EXPECT_NE(ran.out.find(c.said), std::string::npos) << c.file << "\n" << ran.out;
        // The arrow heads a delivery in text output, so its absence shows that the world was
        // refused before Init was sent.
        EXPECT_EQ(ran.out.find("▶"), std::string::npos) << "nothing ran";
    }
    const auto missing = appletHost({"send", "Init", "--world", "/nonexistent/worlds.yaml:a"});
    EXPECT_EQ(missing.exit, 2);
    EXPECT_NE(missing.out.find("/nonexistent/worlds.yaml"), std::string::npos) << missing.out;
}

}  // namespace
}  // namespace vantle::tool::test
