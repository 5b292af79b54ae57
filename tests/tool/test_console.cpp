// The live console: `shell` from a pipe, its session saved as a scenario that
// `run` passes; `serve` over HTTP, serialising what many requests deliver to
// its one applet; and its page in headless Chromium, clicked through by
// ChromeDriver.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "browser_support.h"

namespace vantle::tool::test {
namespace {

using nlohmann::json;

// `applet-host shell` reading these lines from a pipe.
Ran shell(const TempDir& dir, const std::string& lines) {
    const std::string script = dir.file("commands.txt", lines);
    return runCommand(quote(VANTLE_APPLET_HOST) + " --no-color shell < " + quote(script) + " 2>&1");
}

std::string readText(const std::string& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), {}};
}

const std::string kFirstDownload =
    "<xmldata><action>Download</action><assetId>AST-1</assetId>"
    "<isDownloadOnly>false</isDownloadOnly></xmldata>";
const std::string kSecondDownload =
    "<xmldata><action>Download</action><assetId>AST-2</assetId>"
    "<isDownloadOnly>false</isDownloadOnly></xmldata>";

// A first download through its dialog, then one while file sync is paused.
std::string twoDownloads(const std::string& saveTo) {
    return "# two downloads\n"
           "Init\n"
           ":title A first download\n"
           "WillStartDownload " +
           kFirstDownload +
           "\n"
           "AlertResponseDownloadVantleAsset <xmldata><ContinueDownload>Accept</ContinueDownload>"
           "</xmldata>\n"
           ":world file_sync=paused\n"
           "WillStartDownload " +
           kSecondDownload +
           "\n"
           "AlertResponseFileSync <xmldata><ContinueDownload>Accept</ContinueDownload></xmldata>\n"
           ":state\n"
           ":save " +
           saveTo + "\n";
}

TEST(Shell, SavesTheSessionAsAScenarioThatRunPasses) {
    TempDir dir;
    const std::string saved = (dir.path() / "session.yaml").string();
    const Ran ran = shell(dir, twoDownloads(saved));
    ASSERT_EQ(ran.exit, 0) << ran.out;
    // What happened, as it happened.
    EXPECT_NE(ran.out.find("dialog ShowNoAssetDownloadedDialog, the UI's answers:"),
              std::string::npos)
        << ran.out;
    EXPECT_NE(ran.out.find("── A first download"), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("the world changes: {file_sync: paused}"), std::string::npos);
    EXPECT_NE(ran.out.find("dialog ShowResumeSyncDialog"), std::string::npos);
    EXPECT_NE(ran.out.find("downloads    AST-1, AST-2"), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("saved: " + saved), std::string::npos);
    EXPECT_NE(ran.out.find("finalize returned 1"), std::string::npos) << "finalize at the end";

    const std::string yaml = readText(saved);
    EXPECT_NE(yaml.find("- title: A first download\n    send: WillStartDownload"),
              std::string::npos)
        << yaml;
    EXPECT_NE(yaml.find("- world: {file_sync: paused}"), std::string::npos) << yaml;
    EXPECT_NE(yaml.find("dialogs: [ShowNoAssetDownloadedDialog]"), std::string::npos) << yaml;
    EXPECT_NE(yaml.find("dialogs: [ShowResumeSyncDialog]"), std::string::npos) << yaml;
    EXPECT_EQ(occurrences(yaml, "{to: VantlePanel_UI, name: StartDownload}"), 2u) << yaml;
    EXPECT_NE(yaml.find("{to: LocManager_CoreExt, name: LocalizeData, count: 89}"),
              std::string::npos)
        << "a run of the same request is one expectation with its count";

    const Ran replay = appletHost({"--no-color", "run", saved});
    EXPECT_EQ(replay.exit, 0) << replay.out;
    int passed = 0, failed = -1;
    ASSERT_EQ(
        std::sscanf(lines(replay.out).back().c_str(), "%d passed, %d failed", &passed, &failed), 2)
        << replay.out;
    EXPECT_EQ(failed, 0);
    EXPECT_GE(passed, 20);
}

TEST(Shell, TheSavedExpectationsHoldOnlyForWhatHappened) {
    TempDir dir;
    const std::string saved = (dir.path() / "session.yaml").string();
    ASSERT_EQ(shell(dir, twoDownloads(saved)).exit, 0);
    // The same steps without the pause of file sync: the panel no longer asks.
    std::string yaml = readText(saved);
    const std::string pause = "  - world: {file_sync: paused}\n";
    const auto at = yaml.find(pause);
    ASSERT_NE(at, std::string::npos) << yaml;
    yaml.erase(at, pause.size());
    const std::string changed = dir.file("changed.yaml", yaml);
    const Ran replay = appletHost({"--no-color", "run", changed});
    EXPECT_EQ(replay.exit, 1) << replay.out;
    EXPECT_NE(replay.out.find("ShowResumeSyncDialog"), std::string::npos) << replay.out;
    EXPECT_NE(replay.out.find("the step's dialogs were []"), std::string::npos) << replay.out;
}

TEST(Shell, ALineThatCannotBeCarriedOutIsReportedAndTheSessionGoesOn) {
    TempDir dir;
    const std::string saved = (dir.path() / "session.yaml").string();
    const Ran ran = shell(dir,
                          ":bogus\n"
                          ":world nothing=1\n"
                          ":world quota\n"
                          ":as Nowhere Init\n"
                          "finalize\n"
                          "\n"
                          ":as FilesPanel_BL qova.files.QuotaPush\n"
                          ":world quota={free: 0, when: never}\n"
                          "Init\n"
                          ":world features.panel=true\n"
                          ":world features.lmep=true\n"
                          "UserContextData\n"
                          ":state\n"
                          ":save " +
                              saved + "\n");
    EXPECT_EQ(ran.exit, 2) << "a failed line fails a piped session:\n" << ran.out;
    for (const char* said : {"unknown command :bogus (:help)", "unknown field \"nothing\" in world",
                             "a world change is KEY=VALUE", "unknown peer \"Nowhere\"",
                             "finalize is the host's own call"})
        EXPECT_NE(ran.out.find(said), std::string::npos) << said << "\n" << ran.out;
    EXPECT_NE(ran.out.find("qova.files.QuotaPush  [worker thread]"), std::string::npos);
    EXPECT_NE(ran.out.find("EnableVantle"), std::string::npos) << ran.out;
    // A change that is refused changes nothing; one feature changes, the others stay.
    EXPECT_NE(ran.out.find("unknown field \"when\" in quota"), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("quota 53687091200 free"), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("features     lmep=ENABLED, panel=true"), std::string::npos) << ran.out;

    const std::string yaml = readText(saved);
    EXPECT_NE(yaml.find("from: FilesPanel_BL"), std::string::npos) << yaml;
    const Ran replay = appletHost({"--no-color", "run", saved});
    EXPECT_EQ(replay.exit, 0) << yaml << replay.out;
}

TEST(Shell, EveryMessageItOffersIsOneThePanelHandles) {
    TempDir dir;
    const Ran listed = shell(dir, ":messages\n");
    ASSERT_EQ(listed.exit, 0) << listed.out;
    std::string all;
    std::size_t names = 0;
    for (const auto& line : lines(listed.out)) {
        if (line.empty() || line.find("→") != std::string::npos || line.front() == ' ' ||
            !std::isalpha(static_cast<unsigned char>(line.front())))
            continue;
        all += line + "\n";
        ++names;
    }
    ASSERT_GE(names, 40u) << listed.out;
    const Ran ran = shell(dir, all);
    EXPECT_EQ(ran.exit, 0) << ran.out;
    EXPECT_EQ(ran.out.find("message is not defined"), std::string::npos) << ran.out;
    EXPECT_EQ(ran.out.find("not delivered: the applet has not registered"), std::string::npos)
        << ran.out;
    EXPECT_EQ(occurrences(ran.out, "▶ "), names + 2) << "initialize, each message, finalize";
}

// A person at a terminal: the shell under a pseudo-terminal, each line typed
// once the shell has shown what the line before it caused.
struct Typed {
    std::string keys;
    std::string until;  // typed next once this has been written this often
    std::size_t times = 1;
};

// None when this machine gives no pseudo-terminal.
std::optional<std::string> typeAtTerminal(const std::vector<Typed>& lines) {
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        setenv("TERM", "dumb", 1);
        execl(VANTLE_APPLET_HOST, VANTLE_APPLET_HOST, "--no-color", "shell",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string out;
    // Reads until `text` has come `times` times, or the shell ended; 30 s at
    // most, a bound on a shell that hangs.
    auto until = [&](const std::string& text, std::size_t times) {
        char buffer[4096];
        pollfd p{terminal, POLLIN, 0};
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while ((text.empty() || occurrences(out, text) < times) &&
               std::chrono::steady_clock::now() < end) {
            if (poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = read(terminal, buffer, sizeof buffer);
            if (n <= 0) return;
            out.append(buffer, static_cast<std::size_t>(n));
        }
    };
    until("applet-host> ", 1);
    for (const auto& line : lines) {
        (void)!write(terminal, line.keys.data(), line.keys.size());
        until(line.until, line.times);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(terminal);
    return out;
}

TEST(Shell, OnATerminalCompletesNamesAndRecallsTheHistory) {
    const std::string changed = "the world changes: {file_sync: paused}";
    const auto typed = typeAtTerminal({
        {"WillStartDo\t\n", "◀ reply"},       // a message name
        {":wor\tfile_sync=pa\t\n", changed},  // a command, a world key
        {"\x1b[A\n", changed, 2},             // the line before, again
        {":quit\n", ""},                      // to the end
    });
    if (!typed) GTEST_SKIP() << "no pseudo-terminal here (forkpty failed)";
    const std::string& out = *typed;
    EXPECT_NE(out.find("▶ VantlePanel_UI → VantlePanel_BL  WillStartDownload"), std::string::npos)
        << out;
    EXPECT_EQ(occurrences(out, changed), 2u) << out;
    EXPECT_NE(out.find("finalize returned 1"), std::string::npos) << out;
}

// `applet-host serve --port 0` in the background, its output in a file.
class Server {
public:
    explicit Server(const TempDir& dir) : log_((dir.path() / "serve.log").string()) {
        pid_ = fork();
        if (pid_ == 0) {
            const int out = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
            execl(VANTLE_APPLET_HOST, VANTLE_APPLET_HOST, "--no-color", "serve", "--port", "0",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        // A bound on a server that never comes up, not a measure of speed.
        const std::string serving = "serving the console on http://127.0.0.1:";
        for (int i = 0; i < 600 && port_ == 0; ++i) {
            const std::string text = output();
            if (const auto at = text.find(serving); at != std::string::npos)
                port_ = std::atoi(text.c_str() + at + serving.size());
            if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    ~Server() { stop(); }

    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    std::string output() const { return readText(log_); }

    // Ctrl-C, as a person ends it (or another signal); the exit code as a
    // shell reports it, 128 + the signal that ended it.
    int stop(int signal = SIGINT) {
        if (pid_ <= 0) return exit_;
        kill(pid_, signal);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = 0;
        exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exit_;
    }

private:
    std::string log_;
    pid_t pid_ = 0;
    int port_ = 0;
    int exit_ = -1;
};

TEST(Serve, AnswersItsOwnPageOnlyAndServesOneDeliveryAtATime) {
    TempDir dir;
    Server server(dir);
    ASSERT_NE(server.port(), 0) << server.output();
    httplib::Client client("127.0.0.1", server.port());
    client.set_read_timeout(60, 0);

    const auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("SequenceView"), std::string::npos) << "the script is in the page";
    EXPECT_EQ(page->body.find("src="), std::string::npos) << "nothing to fetch from elsewhere";
    // Another site's page, or a name that resolves to us: refused.
    const auto foreign = client.Get("/api/state", {{"Host", "attacker.example"}});
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 403);
    // A form can post across sites; JSON cannot without asking first.
    const auto form = client.Post("/api/send", "name=Init", "application/x-www-form-urlencoded");
    ASSERT_TRUE(form);
    EXPECT_EQ(form->status, 415);
    const auto bad =
        client.Post("/api/send", R"({"name":"Init","from":"Nowhere"})", "application/json");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
    EXPECT_NE(bad->body.find("unknown peer"), std::string::npos) << bad->body;

    const auto init = client.Post("/api/send", R"({"name":"Init"})", "application/json");
    ASSERT_TRUE(init);
    ASSERT_EQ(init->status, 200) << init->body;
    EXPECT_EQ(json::parse(init->body)["reply"], "Success");
    const auto world =
        client.Post("/api/world", R"({"change":"features={panel: true}"})", "application/json");
    ASSERT_TRUE(world);
    EXPECT_EQ(world->status, 200) << world->body;

    // Many people at once: each delivery must run whole, alone.
    constexpr int kThreads = 6, kEach = 5;
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            httplib::Client c("127.0.0.1", server.port());
            c.set_read_timeout(60, 0);
            for (int i = 0; i < kEach; ++i) {
                const std::string body = t % 2
                                             ? R"({"name":"Search","payload":"<xmldata><query>q)" +
                                                   std::to_string(t) + R"(</query></xmldata>"})"
                                             : R"({"name":"UserContextData"})";
                const auto r = c.Post("/api/send", body, "application/json");
                if (r && r->status == 200) ++ok;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), kThreads * kEach);

    const auto trace = client.Get("/trace.json");
    ASSERT_TRUE(trace);
    const json events = json::parse(trace->body);
    int topLevel = 0;
    uint64_t current = 0;
    for (const auto& e : events) {
        if (e["depth"] == 0 && e["type"] == "delivery") {
            ++topLevel;
            current = e["seq"].get<uint64_t>();
        }
        if (e["depth"] == 1) {
            EXPECT_EQ(e["parent"].get<uint64_t>(), current)
                << "an event of one delivery inside another's: " << e.dump();
        }
    }
    EXPECT_EQ(topLevel, 2 + kThreads * kEach) << "initialize, Init and every request";

    // The session as the page offers it: a scenario that run passes.
    const auto yaml = client.Get("/scenario.yaml");
    ASSERT_TRUE(yaml);
    const std::string saved = dir.file("served.yaml", yaml->body);
    const Ran replay = appletHost({"--no-color", "run", saved});
    EXPECT_EQ(replay.exit, 0) << yaml->body << replay.out;

    EXPECT_EQ(server.stop(), 130) << server.output();
    EXPECT_NE(server.output().find("finalize returned 1"), std::string::npos);
}

TEST(Serve, APortInUseIsReportedWithWhatToDo) {
    TempDir dir;
    Server first(dir);
    ASSERT_NE(first.port(), 0) << first.output();
    // A bound on a second server that took the port after all.
    const Ran second =
        runCommand("timeout 60 " + quote(VANTLE_APPLET_HOST) + " --no-color serve --port " +
                   std::to_string(first.port()) + " 2>&1");
    EXPECT_EQ(second.exit, 2) << second.out;
    EXPECT_NE(second.out.find("cannot listen on 127.0.0.1:" + std::to_string(first.port())),
              std::string::npos)
        << second.out;
    EXPECT_EQ(second.out.find("initialize"), std::string::npos) << "the applet was not started";
    EXPECT_NE(second.out.find("--port 0"), std::string::npos) << "what to do";
    for (const char* sub : {"shell", "serve"}) {
        const Ran help = appletHost({sub, "--help"});
        EXPECT_EQ(help.exit, 0) << sub;
        EXPECT_NE(help.out.find("--library"), std::string::npos) << sub << ": " << help.out;
    }
    EXPECT_NE(appletHost({"serve", "--help"}).out.find("127.0.0.1 only"), std::string::npos);
}

TEST(Serve, APersonDownloadsThroughTheFirstDownloadDialogInTheBrowser) {
    const std::string python = findSeleniumPython();
    if (python.empty()) GTEST_SKIP() << kNoDriver;
    if (findChromium().empty()) GTEST_SKIP() << kNoBrowser;
    TempDir dir;
    Server server(dir);
    ASSERT_NE(server.port(), 0) << server.output();
    TempDir profile;
    const std::string scenario = (dir.path() / "browser.yaml").string();
    const std::string screenshot = (dir.path() / "console.png").string();
    // A bound on a browser that never finishes, not a measure of speed.
    const Ran ran =
        runCommand("timeout 300 " + python + " " +
                   quote(std::string(VANTLE_SOURCE_DIR) + "/tests/tool/console_browser.py") + " " +
                   quote(server.url()) + " " + quote(profile.path().string()) + " " +
                   quote(scenario) + " " + quote(screenshot) + " 2>&1");
    ASSERT_EQ(ran.exit, 0) << ran.out << "\nserver:\n" << server.output();
    for (const char* step :
         {"page loaded", "sent Init: Init ⇒ \"Success\"", "band drawn: A first download",
          "dialog shown: ShowNoAssetDownloadedDialog", "arrow drawn: StartDownload",
          "state: downloads AST-1"})
        EXPECT_NE(ran.out.find(step), std::string::npos) << step << "\n" << ran.out;

    const std::string yaml = readText(scenario);
    EXPECT_NE(yaml.find("title: A first download"), std::string::npos) << yaml;
    EXPECT_NE(yaml.find("send: AlertResponseDownloadVantleAsset"), std::string::npos) << yaml;
    EXPECT_NE(yaml.find("{to: VantlePanel_UI, name: StartDownload}"), std::string::npos) << yaml;
    const Ran replay = appletHost({"--no-color", "run", scenario});
    EXPECT_EQ(replay.exit, 0) << yaml << replay.out;
    EXPECT_EQ(server.stop(), 130);
}

}  // namespace
}  // namespace vantle::tool::test
