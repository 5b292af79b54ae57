// list-messages against what the panel really does, and replay of a saved
// JSON trace: the same trace as the live run, what the filters keep, and the
// handlers a run reached.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "scenario/catalogue.h"
#include "scenario/std_regex.h"
#include "tool_support.h"

namespace vantle::tool::test {
namespace {

using nlohmann::json;

const std::string kScenarios = std::string(VANTLE_SOURCE_DIR) + "/scenarios/";

// parse throws on a line that is not JSON, so a stray line in the output fails the calling test.
std::vector<json> jsonLines(const std::string& text) {
    std::vector<json> out;
    for (const auto& line : lines(text)) out.push_back(json::parse(line));
    return out;
}

// The demo and every scenario as JSON lines.
std::vector<json> everyJourney() {
    std::vector<json> all = jsonLines(appletHost({"--format", "json", "demo"}, false).out);
    // Each entry of the folder is run, whatever its extension, and in no set order. Exit codes are
    // not looked at here: the callers get the events only.
    for (const auto& entry : std::filesystem::directory_iterator(kScenarios)) {
        const auto more =
            jsonLines(appletHost({"--format", "json", "run", entry.path().string()}, false).out);
        all.insert(all.end(), more.begin(), more.end());
    }
    return all;
}

TEST(ListMessages, NamesEveryMessageTheJourneysDeliverAndSend) {
    const auto ran = appletHost({"--format", "json", "list-messages"}, false);
    ASSERT_EQ(ran.exit, 0);
    const json listed = json::parse(ran.out);
    std::set<std::string> handled, worker;
    for (const auto& m : listed["handled"]) {
        // Names go into sets, so the count of 40 below is of distinct names, and a name listed
        // twice would count once.
        handled.insert(m["name"]);
        if (m["thread"] == "worker") worker.insert(m["name"]);
        EXPECT_NE(m["from"], "") << m;
    }
    EXPECT_EQ(handled.size(), 40u);
    EXPECT_EQ(worker, (std::set<std::string>{"qova.files.QuotaResponse", "qova.files.QuotaPush",
                                             "any.drov.app.UpdateActiveCloudCompleted"}));
    // Sends are compared as pairs of receiver and name: a listed name sent to another receiver
    // does not count as listed.
    std::set<std::pair<std::string, std::string>> sent;
    for (const auto& m : listed["sent"])
        sent.insert({m["to"].get<std::string>(), m["name"].get<std::string>()});

    for (const auto& j : everyJourney()) {
        // The type is tested first for a reason: j is const, and operator[] on a const json must
        // not be asked for a key that is absent. Fields such as "lifecycle" are therefore read
        // only once the event is known to be a delivery. NoSuchMessage is left out because it
        // stands for a name the panel does not handle.
        if (j["type"] == "delivery" && !j["lifecycle"].get<bool>() && j["delivered"].get<bool>() &&
            j["name"] != "NoSuchMessage") {
            EXPECT_TRUE(handled.count(j["name"])) << "delivered but not listed: " << j["name"];
        }
        if (j["type"] != "send") continue;
        const std::string to = j["to"], name = j["name"];
        // A send counts as listed in three ways: its exact pair is in the list, it is a CmdCtr to
        // LIBS whatever its name, or it is a ShowView and the list has one for "(relative)". The
        // last is needed because such an entry names no fixed receiver, while the event in the
        // trace has a real one.
        const bool listedSend = sent.count({to, name}) || (to == "LIBS" && j["kind"] == "CmdCtr") ||
                                (name == "ShowView" && sent.count({"(relative)", name}));
        EXPECT_TRUE(listedSend) << "sent but not listed: " << name << " to " << to;
    }
}

TEST(ListMessages, EveryListedHandlerIsOneTheLibraryKnows) {
    // A name the panel does not handle is logged as "not defined": one
    // session delivers every listed name and expects no such line.
    std::string scenario = "steps:\n";
    // Each handled message becomes a step of its own with its own expectation, so the summary
    // counts one pass for each. A message added to the catalogue changes both this 40 and the one
    // in the test above.
    for (const auto& m : vantle::tool::handledMessages())
        scenario += "  - send: " + m.name +
                    "\n    expect: {no_logs: [{contains: message is not defined}]}\n";
    TempDir dir;
    const auto ran = appletHost({"--no-color", "run", dir.file("every.yaml", scenario)});
    EXPECT_EQ(ran.exit, 0) << ran.out;
    EXPECT_EQ(lines(ran.out).back(), "40 passed, 0 failed");
}

// The six characters after "applet-host-" differ from run to run, so two runs can be compared only
// once they are replaced: "applet-host-a1B2c3" becomes "STATE".
std::string withoutStatePath(const std::string& text) {
    return std::regex_replace(text, std::regex("applet-host-[A-Za-z0-9]{6}"), "STATE");
}

TEST(Replay, ShowsTheSavedTraceAsTheRunShowedItAndReportsCoverage) {
    TempDir dir;
    const std::string scenario = kScenarios + "download-first.yaml";
    // The scenario runs twice, once for the JSON that is replayed and once for the readable trace
    // it is compared with. What differs between runs would break the comparison, hence
    // withoutStatePath on both sides.
    const auto saved = appletHost({"--format", "json", "run", scenario}, false);
    const std::string trace = dir.file("trace.jsonl", saved.out);
    const auto live = appletHost({"--no-color", "run", "--trace", scenario}, false);

    const auto replayed = appletHost({"--no-color", "replay", trace}, false);
    ASSERT_EQ(replayed.exit, 0) << replayed.out;
    auto shown = lines(withoutStatePath(replayed.out));
    // Has to be an ASSERT: the next lines index from the end and would run out of bounds with
    // fewer than two lines.
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown[shown.size() - 1].rfind("handlers exercised: ", 0), 0u) << shown.back();
    EXPECT_EQ(shown[shown.size() - 2].rfind("replayed " + trace + ": ", 0), 0u);
    // The last two lines are replay's own, the count and the coverage. With them gone, the rest
    // must equal the live trace line for line.
    shown.resize(shown.size() - 2);
    EXPECT_EQ(shown, lines(withoutStatePath(live.out)));

    const std::string coverage = lines(replayed.out).back();
    EXPECT_NE(coverage.find(" of 40"), std::string::npos);
    // The coverage line names the handlers that were not exercised, so one the scenario reached
    // must be absent from it, while freezePanel, which it does not reach, must be there.
    EXPECT_EQ(coverage.find("AlertResponseDownloadVantleAsset"), std::string::npos)
        << "the scenario answers the first-download dialog";
    EXPECT_NE(coverage.find("not exercised:"), std::string::npos);
    EXPECT_NE(coverage.find("freezePanel"), std::string::npos);
}

TEST(Replay, FiltersKeepTheirEventsWithTheDeliveriesAroundThem) {
    TempDir dir;
    const std::string trace =
        dir.file("demo.jsonl", appletHost({"--format", "json", "demo"}, false).out);
    struct Case {
        std::string filter, mustShow, mustNotShow;
    };
    const std::vector<Case> cases = {
        {"peer:LIBS", "VantlePanel_BL → LIBS  lmlibraries.getLibraries", "LocalizeData"},
        {"name:StartDownload", "VantlePanel_BL → VantlePanel_UI  StartDownload", "Search"},
        {"text:no_network", "ShowAlert", "StartDownload"},
    };
    for (const auto& c : cases) {
        const auto ran = appletHost({"--no-color", "replay", trace, "--filter", c.filter}, false);
        EXPECT_EQ(ran.exit, 0);
        EXPECT_NE(ran.out.find(c.mustShow), std::string::npos) << c.filter << "\n" << ran.out;
        // The two spaces on each side make this match a whole name in its column. Without them
        // "StartDownload" would also be found inside "WillStartDownload" and the third case could
        // fail for the wrong reason.
        EXPECT_EQ(ran.out.find("  " + c.mustNotShow + "  "), std::string::npos) << c.filter << "\n"
                                                                                << ran.out;
        // A kept send stands inside the delivery that caused it.
        EXPECT_NE(ran.out.find("▶ "), std::string::npos) << c.filter;
        EXPECT_NE(ran.out.find("the filters kept"), std::string::npos);
    }
    // Several filters: any one keeps an event; each --filter takes one value.
    const auto both = appletHost(
        {"--no-color", "replay", "--filter", "peer:LIBS", trace, "--filter", "name:Search"}, false);
    // The trace path stands right after a filter's value on purpose: an option that took several
    // values would swallow it as a second filter.
    EXPECT_EQ(both.exit, 0) << both.out;
    EXPECT_NE(both.out.find("lmlibraries.getLibraries"), std::string::npos);
    EXPECT_NE(both.out.find("VantlePanel_BL → VantlePanel_UI  Search"), std::string::npos);
    EXPECT_EQ(both.out.find("LocalizeData"), std::string::npos);

    const std::string diagram = (dir.path() / "d.html").string();
    const auto ran =
        appletHost({"replay", trace, "--filter", "peer:LIBS", "--diagram", diagram}, false);
    EXPECT_EQ(ran.exit, 0);
    std::ifstream page(diagram);
    const std::string html((std::istreambuf_iterator<char>(page)), {});
    // The page is searched for the name as a JSON field, since the diagram carries its events as
    // data. This shows that the filters apply to the diagram as well as to the text.
    EXPECT_NE(html.find("\"name\":\"lmlibraries.getLibraries\""), std::string::npos);
    EXPECT_EQ(html.find("\"name\":\"LocalizeData\""), std::string::npos);
}

TEST(Replay, WhatIsNotATraceIsRefused) {
    TempDir dir;
    const std::string bad = dir.file("bad.jsonl", "{\"type\":\"session\"}\nnot json\n");
    auto ran = appletHost({"replay", bad});
    EXPECT_EQ(ran.exit, 2);
    EXPECT_NE(ran.out.find(bad + ":2: not a JSON line of a trace"), std::string::npos) << ran.out;
    ran = appletHost({"replay", dir.path().string()});
    EXPECT_EQ(ran.exit, 2);
    EXPECT_NE(ran.out.find("is a directory"), std::string::npos) << ran.out;
}

}  // namespace
}  // namespace vantle::tool::test
