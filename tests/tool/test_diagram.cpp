// The sequence diagram as a browser renders it: headless Chromium runs the
// page's script, and what it drew must match the session: a lifeline per
// applet, an arrow per message or run of the same request, a band per step
// title, a mark per checked expectation.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "browser_support.h"
#include "scenario/std_regex.h"

namespace vantle::tool::test {
namespace {

class Diagram : public ::testing::Test {
protected:
    void SetUp() override {
        chromium_ = findChromium();
        if (chromium_.empty()) GTEST_SKIP() << kNoBrowser;
    }

    // The page's DOM after its script ran; `fragment` goes after the file's URL.
    std::string render(const std::string& page, const std::string& fragment = "") {
        TempDir profile;
        // A bound on a browser that never finishes, not a measure of speed.
        const std::string command = "timeout 300 " + quote(chromium_) + " " +
                                    chromiumSwitches(profile.path().string()) +
                                    " --window-size=1400,900 --dump-dom " +
                                    quote("file://" + page + fragment) + " 2>/dev/null";
        return runCommand(command).out;
    }

    std::string chromium_;
};

// The demo's messages in order, and what the diagram makes of them: a run of
// the same request (same sender, receiver, name and mode) is one arrow.
struct Expected {
    std::size_t messages = 0, arrows = 0, titles = 0;
    std::set<std::string> applets;
    std::map<std::string, std::size_t> longestRun;
};

Expected expectedOf(const std::string& jsonLines) {
    Expected x;
    nlohmann::json previous;
    std::size_t run = 0;
    for (const auto& line : lines(jsonLines)) {
        const auto j = nlohmann::json::parse(line);
        if (j["type"] == "title") ++x.titles;
        if (j["type"] != "delivery" && j["type"] != "send") continue;
        ++x.messages;
        x.applets.insert(j["from"].get<std::string>());
        x.applets.insert(j["to"].get<std::string>());
        const bool same = j["type"] == "send" && !previous.is_null() &&
                          previous["type"] == "send" && previous["from"] == j["from"] &&
                          previous["to"] == j["to"] && previous["name"] == j["name"] &&
                          previous["async"] == j["async"];
        run = same ? run + 1 : 1;
        if (!same) ++x.arrows;
        auto& longest = x.longestRun[j["name"].get<std::string>()];
        longest = std::max(longest, run);
        previous = j;
    }
    return x;
}

std::size_t sumOfCounts(const std::string& dom) {
    static const std::regex count("data-count=\"([0-9]+)\"");
    std::size_t sum = 0;
    for (std::sregex_iterator it(dom.begin(), dom.end(), count), end; it != end; ++it)
        sum += std::stoul((*it)[1]);
    return sum;
}

TEST_F(Diagram, DrawsALifelinePerAppletAndAnArrowPerRunOfMessages) {
    TempDir dir;
    const std::string page = (dir.path() / "demo.html").string();
    const auto ran = appletHost({"--format", "json", "--diagram", page, "demo"}, false);
    ASSERT_EQ(ran.exit, 0);
    const Expected x = expectedOf(ran.out);
    ASSERT_GT(x.messages, 100u);
    ASSERT_EQ(x.longestRun.at("LocalizeData"), 89u) << "the demo's string table, in one run";
    ASSERT_LT(x.arrows, x.messages);

    const std::string dom = render(page);
    ASSERT_NE(dom.find("<svg"), std::string::npos) << "the script drew nothing:\n"
                                                   << dom.substr(0, 2000);
    EXPECT_EQ(occurrences(dom, "class=\"arrow "), x.arrows);
    EXPECT_EQ(sumOfCounts(dom), x.messages) << "every message is in exactly one arrow";
    EXPECT_NE(dom.find("data-message=\"LocalizeData\" data-count=\"89\""), std::string::npos);
    EXPECT_NE(dom.find("LocalizeData ×89"), std::string::npos);
    EXPECT_EQ(occurrences(dom, "class=\"lifeline\""), x.applets.size());
    for (const auto& applet : x.applets)
        EXPECT_NE(dom.find("data-name=\"" + applet + "\""), std::string::npos) << applet;
    EXPECT_EQ(occurrences(dom, "class=\"band\""), x.titles);
    EXPECT_NE(dom.find(std::to_string(x.arrows) + " arrows for " + std::to_string(x.messages) +
                       " messages, " + std::to_string(x.applets.size()) + " lifelines, 1 session"),
              std::string::npos);
    // The headers are a strip of their own, kept in view while the arrows scroll.
    EXPECT_NE(dom.find("<div class=\"heads\"><svg"), std::string::npos);

    // Self-contained: nothing to fetch.
    std::ifstream in(page);
    const std::string html{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(html.find("src="), std::string::npos);
    EXPECT_EQ(html.find("href="), std::string::npos);
    EXPECT_EQ(html.find("@import"), std::string::npos);
}

TEST_F(Diagram, ElevenLifelinesFitAWindowOf1400Pixels) {
    TempDir dir;
    const std::string page = (dir.path() / "demo.html").string();
    ASSERT_EQ(appletHost({"--no-color", "--diagram", page, "demo"}).exit, 0);
    const std::string dom = render(page);
    ASSERT_EQ(occurrences(dom, "class=\"lifeline\""), 11u);
    static const std::regex heads("<div class=\"heads\"><svg width=\"([0-9]+)\"");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(dom, m, heads)) << dom.substr(0, 2000);
    // 1,400 less a scroll bar and the page's margins.
    EXPECT_LE(std::stoi(m[1]), 1370);
}

TEST_F(Diagram, MarksEachExpectationOfARunPassedOrFailed) {
    TempDir dir;
    const auto failing = dir.file("failing.yaml",
                                  "name: Half right\n"
                                  "steps:\n"
                                  "  - title: The UI starts\n"
                                  "    send: Init\n"
                                  "    expect:\n"
                                  "      reply: Failure\n"
                                  "      sent:\n"
                                  "        - {to: VantlePanel_UI, name: INIT}\n");
    const std::string page = (dir.path() / "run.html").string();
    const std::string scenarios = std::string(VANTLE_SOURCE_DIR) + "/scenarios/";
    const auto ran = appletHost({"--no-color", "--diagram", page, "run", scenarios + "ui-logs.yaml",
                                 scenarios + "no-network.yaml", failing});
    ASSERT_EQ(ran.exit, 1) << ran.out;
    const auto all = lines(ran.out);
    ASSERT_GE(all.size(), 2u);
    ASSERT_EQ(all[all.size() - 2], "16 passed, 1 failed") << ran.out;

    const std::string dom = render(page);
    EXPECT_EQ(occurrences(dom, "<section>"), 3u);
    EXPECT_NE(dom.find("The UI's log lines"), std::string::npos);
    EXPECT_NE(dom.find("No network"), std::string::npos);
    // The expectations of a step that held share a row; each failure has its own.
    static const std::regex held(
        "class=\"check passed\" data-line=\"[0-9]+\" data-checks=\"([0-9]+)\"");
    std::size_t passed = 0, rows = 0;
    for (std::sregex_iterator it(dom.begin(), dom.end(), held), end; it != end; ++it, ++rows)
        passed += std::stoul((*it)[1]);
    EXPECT_EQ(passed, 16u);
    EXPECT_LT(rows, passed);
    EXPECT_EQ(occurrences(dom, "class=\"check failed\""), 1u);
    EXPECT_NE(dom.find("✘ reply \"Failure\""), std::string::npos) << "the failed expectation";
    EXPECT_NE(dom.find("the reply was \"Success\""), std::string::npos) << "and why it failed";
    EXPECT_NE(dom.find(", 16 passed, 1 failed"), std::string::npos);
    // The failure is drawn after the step's arrows, before the next section.
    const auto failedAt = dom.find("class=\"check failed\"");
    const auto initAt = dom.rfind("data-message=\"INIT\"");
    ASSERT_NE(initAt, std::string::npos);
    EXPECT_LT(initAt, failedAt);
}

TEST_F(Diagram, TheSearchMarksWhatMatchesAndDimsTheRest) {
    TempDir dir;
    const std::string page = (dir.path() / "demo.html").string();
    ASSERT_EQ(appletHost({"--no-color", "--diagram", page, "demo"}).exit, 0);
    const std::string dom = render(page, "#search=StartDownload");
    static const std::regex marked("class=\"[a-z ]* match\"");
    const auto matches = static_cast<std::size_t>(std::distance(
        std::sregex_iterator(dom.begin(), dom.end(), marked), std::sregex_iterator()));
    // The orders of the downloads, and the UI's requests for them.
    ASSERT_GE(matches, 2u) << dom.substr(0, 3000);
    EXPECT_NE(dom.find(std::to_string(matches) + " found"), std::string::npos);
    EXPECT_GT(occurrences(dom, " dim\""), 50u);
    static const std::regex matched("class=\"arrow [a-z ]*match\"[^>]*data-message=\"([^\"]+)\"");
    for (std::sregex_iterator it(dom.begin(), dom.end(), matched), end; it != end; ++it)
        EXPECT_NE((*it)[1].str().find("StartDownload"), std::string::npos) << (*it)[1];
}

// As a person uses it: the headers stay in view however far the arrows
// scroll, and a run's arrow opens its detail with its count.
TEST_F(Diagram, HeadersStayInViewAndARunOpensItsDetail) {
    const std::string python = findSeleniumPython();
    if (python.empty()) GTEST_SKIP() << kNoDriver;
    TempDir dir, profile;
    const std::string page = (dir.path() / "demo.html").string();
    ASSERT_EQ(appletHost({"--no-color", "--diagram", page, "demo"}).exit, 0);
    // A bound on a browser that never finishes, not a measure of speed.
    const Ran ran =
        runCommand("timeout 300 " + python + " " +
                   quote(std::string(VANTLE_SOURCE_DIR) + "/tests/tool/diagram_browser.py") + " " +
                   quote(page) + " " + quote(profile.path().string()) + " 2>&1");
    ASSERT_EQ(ran.exit, 0) << ran.out;
    const auto seen = nlohmann::json::parse(lines(ran.out).back());
    EXPECT_GE(seen["scrolled"].get<double>(), 1000.0) << seen.dump();
    EXPECT_NEAR(seen["headsTop"].get<double>(), seen["areaTop"].get<double>(), 1.0) << seen.dump();
    EXPECT_TRUE(seen["detailShown"].get<bool>());
    EXPECT_EQ(
        seen["detailTitle"],
        "VantlePanel_BL → LocManager_CoreExt LocalizeData ×89");  // as rendered: spaces collapse
    EXPECT_NE(seen["detail"].get<std::string>().find("89 in a row"), std::string::npos)
        << seen.dump();
}

}  // namespace
}  // namespace vantle::tool::test
