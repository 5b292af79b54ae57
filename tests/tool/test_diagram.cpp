// The sequence diagram as a browser renders it: headless Chromium runs the
// page's script, and what it drew must match the session (one arrow per
// message, one lifeline per applet).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "tool_support.h"

namespace vantle::tool::test {
namespace {

std::string findChromium() {
    for (const char* name : {"chromium", "chromium-browser"}) {
        const auto ran = runCommand(std::string("command -v ") + name + " 2>/dev/null");
        if (ran.exit == 0 && !ran.out.empty()) return lines(ran.out).front();
    }
    return {};
}

class Diagram : public ::testing::Test {
protected:
    void SetUp() override {
        chromium_ = findChromium();
        if (chromium_.empty() && std::getenv("CI")) {
            // CI must run it: install the browser as the project's script does,
            // one test at a time (the package manager takes one at a time).
            runCommand("flock /tmp/applet-host-browser.lock " +
                       quote(std::string(VANTLE_SOURCE_DIR) + "/scripts/bootstrap.sh") +
                       " --browser 2>&1");
            chromium_ = findChromium();
            ASSERT_FALSE(chromium_.empty())
                << "scripts/bootstrap.sh --browser did not install chromium";
        }
        if (chromium_.empty())
            GTEST_SKIP() << "chromium is not installed (scripts/bootstrap.sh --browser)";
    }

    // The page's DOM after its script ran.
    std::string render(const std::string& page) {
        TempDir profile;
        // A bound on a browser that never finishes, not a measure of speed.
        std::string command = "timeout 300 " + quote(chromium_) +
                              " --headless --disable-gpu --disable-quic --no-first-run"
                              " --disable-background-networking --disable-component-update"
                              " --disable-sync --user-data-dir=" +
                              quote(profile.path().string());
        if (geteuid() == 0) command += " --no-sandbox";
        command += " --dump-dom " + quote("file://" + page) + " 2>/dev/null";
        return runCommand(command).out;
    }

    std::string chromium_;
};

TEST_F(Diagram, DrawsAnArrowPerMessageAndALifelinePerApplet) {
    TempDir dir;
    const std::string page = (dir.path() / "demo.html").string();
    const auto ran = appletHost({"--format", "json", "--diagram", page, "demo"}, false);
    ASSERT_EQ(ran.exit, 0);

    std::size_t messages = 0;
    std::set<std::string> applets;
    for (const auto& line : lines(ran.out)) {
        const auto j = nlohmann::json::parse(line);
        if (j["type"] != "delivery" && j["type"] != "send") continue;
        ++messages;
        applets.insert(j["from"].get<std::string>());
        applets.insert(j["to"].get<std::string>());
    }
    ASSERT_GT(messages, 100u);

    const std::string dom = render(page);
    ASSERT_NE(dom.find("<svg"), std::string::npos) << "the script drew nothing:\n"
                                                   << dom.substr(0, 2000);
    EXPECT_EQ(occurrences(dom, "class=\"arrow "), messages);
    EXPECT_EQ(occurrences(dom, "class=\"lifeline\""), applets.size());
    for (const auto& applet : applets)
        EXPECT_NE(dom.find("data-name=\"" + applet + "\""), std::string::npos) << applet;
    EXPECT_NE(dom.find(std::to_string(messages) + " arrows, " + std::to_string(applets.size()) +
                       " lifelines, 1 session"),
              std::string::npos);
    // Self-contained: nothing to fetch.
    std::ifstream in(page);
    const std::string html{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(html.find("src="), std::string::npos);
    EXPECT_EQ(html.find("href="), std::string::npos);
    EXPECT_EQ(html.find("@import"), std::string::npos);
}

TEST_F(Diagram, OneSectionPerScenario) {
    TempDir dir;
    const std::string page = (dir.path() / "run.html").string();
    const std::string scenarios = std::string(VANTLE_SOURCE_DIR) + "/scenarios/";
    const auto ran = appletHost({"--no-color", "--diagram", page, "run", scenarios + "ui-logs.yaml",
                                 scenarios + "no-network.yaml"});
    ASSERT_EQ(ran.exit, 0) << ran.out;
    const std::string dom = render(page);
    EXPECT_EQ(occurrences(dom, "<section>"), 2u);
    EXPECT_NE(dom.find("The UI's log lines"), std::string::npos);
    EXPECT_NE(dom.find("No network"), std::string::npos);
    EXPECT_NE(dom.find(" lifelines, 2 sessions"), std::string::npos);
}

}  // namespace
}  // namespace vantle::tool::test
