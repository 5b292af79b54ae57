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
#include <termios.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "browser_support.h"
#include "serve_process.h"

namespace vantle::tool::test {
namespace {

using nlohmann::json;

// `applet-host shell` reading these lines from a pipe.
Ran shell(const TempDir& dir, const std::string& lines) {
    // The lines go through a file, so the quotes, angle brackets and braces in them need no
    // escaping for the system's shell. The file has a fixed name in `dir`, which a test that lists
    // the folder must expect. Standard error is merged into the output, where the tests look for
    // refusals.
    const std::string script = dir.file("commands.txt", lines);
    return runCommand(quote(VANTLE_APPLET_HOST) + " --no-color shell < " + quote(script) + " 2>&1");
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// search in the caller.
std::string readText(const std::string& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The two download payloads differ in nothing but the asset id, which is how the state line can
// show that both went through.
const std::string kFirstDownload =
    "<xmldata><action>Download</action><assetId>AST-1</assetId>"
    "<isDownloadOnly>false</isDownloadOnly></xmldata>";
const std::string kSecondDownload =
    "<xmldata><action>Download</action><assetId>AST-2</assetId>"
    "<isDownloadOnly>false</isDownloadOnly></xmldata>";

// The presets cover three situations: one that sets nothing, one that changes two fields at once,
// and one that replaces the profile.
const std::string kWorlds =
    "default: {}\n"
    "storage-full:\n  quota: 0\n  file_sync: paused\n"
    "signed-out:\n  profile: signed-out\n";

// A first download through its dialog, then one while file sync is paused.
std::string twoDownloads(const std::string& saveTo) {
    // The order carries the meaning. The title belongs to the step after it. The first download is
    // accepted before the world changes, so the second one meets the paused file sync and brings
    // up the other dialog. :state and :save come last so that they cover the whole session.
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
    EXPECT_NE(ran.out.find("dialog ShowNoAssetDownloadedDialog, the UI's answers (:answer N or "
                           "LABEL):\n    1 Download"),
              std::string::npos)
        << ran.out;
    EXPECT_NE(ran.out.find("── A first download"), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("the world changes: {file_sync: paused}"), std::string::npos);
    EXPECT_NE(ran.out.find("dialog ShowResumeSyncDialog"), std::string::npos);
    EXPECT_NE(ran.out.find("downloads    AST-1, AST-2"), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("saved: " + saved), std::string::npos);
    EXPECT_NE(ran.out.find("finalize returned 1"), std::string::npos) << "finalize at the end";

    const std::string yaml = readText(saved);
    // Title and send are looked for as one piece, because the title typed on its own line has to
    // become part of the next step and not a step by itself.
    EXPECT_NE(yaml.find("- title: A first download\n    send: WillStartDownload"),
              std::string::npos)
        << yaml;
    EXPECT_NE(yaml.find("- world: {file_sync: paused}"), std::string::npos) << yaml;
    // With the closing bracket right after the name, the list must hold this one dialog; a second
    // dialog in the same step would not match.
    EXPECT_NE(yaml.find("dialogs: [ShowNoAssetDownloadedDialog]"), std::string::npos) << yaml;
    EXPECT_NE(yaml.find("dialogs: [ShowResumeSyncDialog]"), std::string::npos) << yaml;
    // One StartDownload for each of the two assets, each written into the step that caused it.
    EXPECT_EQ(occurrences(yaml, "{to: VantlePanel_UI, name: StartDownload}"), 2u) << yaml;
    EXPECT_NE(yaml.find("{to: LocManager_CoreExt, name: LocalizeData, count: 89}"),
              std::string::npos)
        << "a run of the same request is one expectation with its count";

    const Ran replay = appletHost({"--no-color", "run", saved});
    EXPECT_EQ(replay.exit, 0) << replay.out;
    // The closing line is read back as numbers. sscanf has to convert both, so a line of another
    // form stops the test before the counts are compared.
    int passed = 0, failed = -1;
    ASSERT_EQ(
        std::sscanf(lines(replay.out).back().c_str(), "%d passed, %d failed", &passed, &failed), 2)
        << replay.out;
    EXPECT_EQ(failed, 0);
    // No failures would also be true of a file without expectations; the lower bound shows that
    // the saved scenario really checks something.
    EXPECT_GE(passed, 20);
}

TEST(Shell, TheSavedExpectationsHoldOnlyForWhatHappened) {
    TempDir dir;
    const std::string saved = (dir.path() / "session.yaml").string();
    ASSERT_EQ(shell(dir, twoDownloads(saved)).exit, 0);
    // The same steps without the pause of file sync: the panel no longer asks.
    std::string yaml = readText(saved);
    // This has to equal the saved text to the character, indent and line end included, so that
    // erasing it removes one whole list item and leaves valid YAML.
    const std::string pause = "  - world: {file_sync: paused}\n";
    const auto at = yaml.find(pause);
    // erase() throws when it is given npos, so a changed layout of the saved file has to be caught
    // here.
    ASSERT_NE(at, std::string::npos) << yaml;
    yaml.erase(at, pause.size());
    const std::string changed = dir.file("changed.yaml", yaml);
    const Ran replay = appletHost({"--no-color", "run", changed});
    // Exit 1 and not 2: the edited file is still a valid scenario, and it is an expectation that
    // fails. With file sync running, the second download opens no dialog, hence the empty list in
    // the message.
    EXPECT_EQ(replay.exit, 1) << replay.out;
    EXPECT_NE(replay.out.find("ShowResumeSyncDialog"), std::string::npos) << replay.out;
    EXPECT_NE(replay.out.find("the step's dialogs were []"), std::string::npos) << replay.out;
}

TEST(Shell, ALineThatCannotBeCarriedOutIsReportedAndTheSessionGoesOn) {
    TempDir dir;
    const std::string saved = (dir.path() / "session.yaml").string();
    // The first five lines are each refused in a different way, and the empty line is passed over.
    // After them, lines that work are mixed with one more refusal, the quota with an unknown key,
    // so the session has to survive errors both before and after Init.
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
    // The line with `:as` and a known peer is carried out right after the refusals, which shows
    // that the session went on. A message from this peer is delivered on a worker thread.
    EXPECT_NE(ran.out.find("qova.files.QuotaPush  [worker thread]"), std::string::npos);
    EXPECT_NE(ran.out.find("EnableVantle"), std::string::npos) << ran.out;
    // A change that is refused changes nothing; one feature changes, the others stay.
    EXPECT_NE(ran.out.find("unknown field \"when\" in quota"), std::string::npos) << ran.out;
    // The refused change had a valid `free: 0` beside the unknown key. The old figure still
    // stands, so a change is taken whole or not at all.
    EXPECT_NE(ran.out.find("quota 53687091200 free"), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("features     lmep=ENABLED, panel=true"), std::string::npos) << ran.out;

    const std::string yaml = readText(saved);
    EXPECT_NE(yaml.find("from: FilesPanel_BL"), std::string::npos) << yaml;
    // A refused line must leave no step in the saved file. The unknown peer, for one, would make
    // `run` exit with 2.
    const Ran replay = appletHost({"--no-color", "run", saved});
    EXPECT_EQ(replay.exit, 0) << yaml << replay.out;
}

TEST(Shell, EveryMessageItOffersIsOneThePanelHandles) {
    TempDir dir;
    // The first session just prints the list; the names taken from it are typed into a second one.
    const Ran listed = shell(dir, ":messages\n");
    ASSERT_EQ(listed.exit, 0) << listed.out;
    std::string all;
    std::size_t names = 0;
    for (const auto& line : lines(listed.out)) {
        // Headings contain an arrow and details are indented, so the lines left are those that
        // begin with a letter. Emptiness is tested first because front() on an empty string is
        // undefined. The cast matters too: isalpha accepts no negative value, which a UTF-8 byte
        // can be as a plain char.
        if (line.empty() || line.find("→") != std::string::npos || line.front() == ' ' ||
            !std::isalpha(static_cast<unsigned char>(line.front())))
            continue;
        all += line + "\n";
        ++names;
    }
    // A floor against a filter that matches nothing: with an empty list the second session would
    // pass without testing a message.
    ASSERT_GE(names, 40u) << listed.out;
    const Ran ran = shell(dir, all);
    EXPECT_EQ(ran.exit, 0) << ran.out;
    EXPECT_EQ(ran.out.find("message is not defined"), std::string::npos) << ran.out;
    EXPECT_EQ(ran.out.find("not delivered: the applet has not registered"), std::string::npos)
        << ran.out;
    // The applet's own start and end are printed with the same mark, so 40 names would make 42
    // marks. A smaller count means that a listed name was not delivered.
    EXPECT_EQ(occurrences(ran.out, "▶ "), names + 2) << "initialize, each message, finalize";
}

// A person at a terminal: the shell under a pseudo-terminal, each line typed
// once the shell has shown what the line before it caused.
struct Typed {
    // The raw bytes a keyboard would send: \n for Enter, \t for completion, \x1b[A for the up
    // arrow, \x03 and \x04 for Ctrl-C and Ctrl-D.
    std::string keys;
    // An empty text is never counted as reached: the reading then goes on until the shell ends,
    // which suits the last line of a session.
    std::string until;  // typed next once this has been written this often
    // Counted over the whole session's output and not from this line on. Text that an earlier line
    // already produced once needs a 2 here.
    std::size_t times = 1;
    // And the prompt shown after it: a key such as Ctrl-D means something
    // only at the prompt.
    bool prompt = false;
};

// None when this machine gives no pseudo-terminal. The shell keeps its
// history in `dir` (as its state folder) and runs there.
std::optional<std::string> typeAtTerminal(const TempDir& dir, const std::vector<Typed>& lines) {
    int terminal = -1;
    // forkpty starts a child whose standard input, output and error are a new terminal, so the
    // shell behaves as it does for a person. The parent holds the other end in `terminal`.
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        // These settings are made in the child and leave the test process as it was. The working
        // folder matters as well, since a relative file name typed after :save is completed and
        // written there.
        setenv("TERM", "dumb", 1);
        setenv("XDG_STATE_HOME", dir.path().c_str(), 1);
        if (chdir(dir.path().c_str()) != 0) _exit(127);
        // execl returns only when it fails. The null that ends its arguments is cast because a
        // variadic call would not convert it to a pointer.
        execl(VANTLE_APPLET_HOST, VANTLE_APPLET_HOST, "--no-color", "shell",
              static_cast<char*>(nullptr));
        // _exit and not exit: the child is a copy of the test process and must not run its exit
        // handlers or write out its buffers a second time. 127 is the usual status for a command
        // that could not be started.
        _exit(127);
    }
    std::string out;
    // Reads until `text` has come `times` times, or the shell ended; 30 s at
    // most, a bound on a shell that hangs.
    auto until = [&](const std::string& text, std::size_t times) {
        char buffer[4096];
        pollfd p{terminal, POLLIN, 0};
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The count is taken over everything read so far, so text that arrived along with an
        // earlier answer is not waited for again.
        while ((text.empty() || occurrences(out, text) < times) &&
               std::chrono::steady_clock::now() < end) {
            // Waiting in slices of 100 ms lets the loop look at its deadline even when the shell
            // writes nothing.
            if (poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = read(terminal, buffer, sizeof buffer);
            // Once the shell has ended and its side of the terminal is closed, read gives 0 or, on
            // Linux, an error. Both mean that nothing more will come.
            if (n <= 0) return;
            out.append(buffer, static_cast<std::size_t>(n));
        }
    };
    // A control key means something only to the line editor, once it has
    // taken the terminal out of line mode (the master reads the terminal's
    // settings); typed before, the terminal's own line discipline eats it.
    auto editing = [&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        termios settings{};
        // ICANON is the flag for line mode, so the wait ends as soon as the line editor has
        // cleared it, after 10 s at the latest, or when the settings can't be read.
        while (std::chrono::steady_clock::now() < end && tcgetattr(terminal, &settings) == 0 &&
               (settings.c_lflag & ICANON))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    // Nothing is typed before the first prompt has been shown.
    until("applet-host> ", 1);
    for (const auto& line : lines) {
        // Just Ctrl-C and Ctrl-D need this wait; ordinary text and line ends can be typed earlier.
        if (!line.keys.empty() && (line.keys[0] == '\x03' || line.keys[0] == '\x04')) editing();
        (void)!write(terminal, line.keys.data(), line.keys.size());
        until(line.until, line.times);
        if (line.prompt) {
            // When the last prompt stands before the awaited text, it is the old one, and the wait
            // is for one prompt more. With 2 prompts read and the text after them, that is the
            // 3rd. A prompt already behind the text needs no wait.
            const std::size_t prompts = occurrences(out, "applet-host> ");
            if (out.rfind("applet-host> ") < out.rfind(line.until))
                until("applet-host> ", prompts + 1);
        }
    }
    int status = 0;
    // The child is collected before the terminal is closed, because closing this end first would
    // hang up on a shell that is still finalizing. Its exit status is not passed on: the callers
    // judge by the output.
    waitpid(pid, &status, 0);
    close(terminal);
    return out;
}

TEST(Shell, OnATerminalCompletesNamesAndRecallsTheHistory) {
    TempDir dir;
    const std::string changed = "the world changes: {file_sync: paused}";
    // The tabs complete a message name, a command and a value. The up arrow then repeats the world
    // change, which is why the same text is awaited a second time. The last line waits for the end
    // of the output, so what finalize prints is captured.
    const auto typed =
        typeAtTerminal(dir, {
                                {"WillStartDo\t\n", "◀ reply"},        // a message name
                                {":wor\tfile_sync=pa\t\n", changed},   // a command, a world key
                                {"\x1b[A\n", changed, 2},              // the line before, again
                                {":quit\n", "Leave without saving?"},  // steps unsaved: it asks
                                {"y\n", ""},                           // to the end
                            });
    if (!typed) GTEST_SKIP() << "no pseudo-terminal here (forkpty failed)";
    const std::string& out = *typed;
    // The full name in the delivery shows that the tab completed `WillStartDo`; unfinished, it
    // would have been refused.
    EXPECT_NE(out.find("▶ VantlePanel_UI → VantlePanel_BL  WillStartDownload"), std::string::npos)
        << out;
    EXPECT_EQ(occurrences(out, changed), 2u) << out;
    EXPECT_NE(out.find("finalize returned 1"), std::string::npos) << out;
}

TEST(Shell, OnATerminalCtrlCClearsTheLineAndTheHistoryOutlivesTheSession) {
    TempDir dir;
    // The old file gives the completion of `first-d` a name to find, and its content lets the test
    // see that saving replaces it.
    dir.file("first-download.yaml", "old");
    // `Sear` waits for its own echo, so that Ctrl-C meets a line with text in it. Everything is
    // saved before Ctrl-D, which is why no question is expected at the end.
    const auto first =
        typeAtTerminal(dir, {
                                {"Sear", "Sear"},
                                {"\x03", "^C"},  // the line is given up, not sent
                                {":world quota=0\n", "the world changes"},  // into the history
                                {":save first-d\t\n", "saved: "},           // a file name completed
                                {"\x04", ""},  // Ctrl-D: all saved, it ends
                            });
    if (!first) GTEST_SKIP() << "no pseudo-terminal here (forkpty failed)";
    EXPECT_EQ(first->find("the panel handles no \"Sear\""), std::string::npos) << *first;
    EXPECT_EQ(first->find("Leave without saving?"), std::string::npos) << *first;
    EXPECT_NE(first->find("saved: first-download.yaml"), std::string::npos) << *first;
    // The file held just `old` before, so this text can come only from the session saved over it.
    EXPECT_NE(readText((dir.path() / "first-download.yaml").string()).find("quota: 0"),
              std::string::npos);
    EXPECT_NE(first->find("finalize returned 1"), std::string::npos) << *first;

    // The next session recalls the last session's lines, and Ctrl-D asks
    // before unsaved steps are left behind.
    const std::string changed = "the world changes: {quota: 0}";
    // The history ends with the :save line and has the world change before it, so two arrows up
    // reach the change. Running it makes one unsaved step and Init makes a second, which gives the
    // two wordings checked below: `1 step is` and `2 steps are`.
    const auto second =
        typeAtTerminal(dir, {
                                {"\x1b[A\x1b[A\n", changed},  // two lines back: the world change
                                {"\x04", "Leave without saving?"},  // one step unsaved
                                {"n\n", "applet-host> "},           // stays
                                {"Init\n", "◀ reply"},
                                {"\x04", "Leave without saving?"},
                                {"y\n", ""},
                            });
    // Not a skip this time: the first session already showed that this machine has
    // pseudo-terminals.
    ASSERT_TRUE(second);
    EXPECT_EQ(occurrences(*second, changed), 1u) << *second;
    EXPECT_NE(second->find("1 step is not saved"), std::string::npos) << *second;
    EXPECT_NE(second->find("2 steps are not saved"), std::string::npos) << *second;
    EXPECT_NE(second->find("finalize returned 1"), std::string::npos) << *second;
    // The history went under the state folder that typeAtTerminal set, and so not into the home of
    // whoever runs the tests.
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "applet-host" / "shell_history"));
}

// `run` on a scenario of the one step: what it said, without the file, the
// line and the step's place in the file.
std::string runSays(const TempDir& dir, const std::string& step) {
    // `step` becomes the one item of the list. A step of several keys has to bring its own line
    // ends and four spaces, as in `send: Init\n    from: Nowhere`.
    const std::string file = dir.file("typed.yaml", "name: typed\nsteps:\n  - " + step + "\n");
    const Ran ran = appletHost({"--no-color", "run", file});
    const std::string prefix = "applet-host: " + file + ":";
    const auto at = ran.out.find(prefix);
    // Without an error line the function returns a text that says so. The caller will not find it
    // in the shell's output and prints it, which explains the failure.
    if (at == std::string::npos) return "(run passed it: " + ran.out + ")";
    // The search starts behind the file name, so it finds the colon after the line number: from
    // `typed.yaml:3: steps[0].world: …` it keeps what follows `3: `.
    auto message = ran.out.find(": ", at + prefix.size()) + 2;
    // `steps[0].` is 9 characters long. The shell has no place in a file to speak of, so this part
    // has to go before the two messages are compared.
    if (ran.out.compare(message, 9, "steps[0].") == 0) message += 9;
    return ran.out.substr(message, ran.out.find('\n', message) - message);
}

TEST(Shell, ALineThatRunWouldRefuseIsRefusedAsTypedInRunsWords) {
    TempDir dir;
    const std::string saved = (dir.path() / "s.yaml").string();
    struct Case {
        // `step` is pasted into a scenario by runSays, while `typed` goes to the shell as it is.
        std::string typed, step;  // the line, and the same as a scenario's step
    };
    const std::vector<Case> cases = {
        {"Serch", "send: Serch"},
        {"init", "send: init"},
        {":world file_sync=pausd", "world: {file_sync: pausd}"},
        {":world quota={free: 1, when: never}", "world: {quota: {free: 1, when: never}}"},
        {":world nothing=1", "world: {nothing: 1}"},
        {":as Nowhere Init", "send: Init\n    from: Nowhere"},
    };
    // Init gives the session a step worth saving among the lines that are refused.
    std::string lines = "Init\n";
    for (const auto& c : cases) lines += c.typed + "\n";
    // Xyzzy is refused as typed and goes through with --unknown. Serch is too close to a handled
    // name and stays refused even with it. :save comes last to show that the refusals did not
    // spoil the session.
    lines += "Xyzzy\n:send --unknown Xyzzy\n:send --unknown Serch\n:save " + saved + "\n";
    const Ran ran = shell(dir, lines);
    EXPECT_EQ(ran.exit, 2) << ran.out;
    for (const auto& c : cases) {
        // The expected words are taken from `run` itself, so rewording a message there needs no
        // change here, but the shell has to follow it.
        const std::string said = runSays(dir, c.step);
        // The prefix and the line end make this a comparison of the whole line; a shell message
        // with words added after it would not match.
        EXPECT_NE(ran.out.find("applet-host: " + said + "\n"), std::string::npos)
            << c.typed << ": run says " << said << "\n"
            << ran.out;
    }
    // A name far from every handled one: only on purpose.
    EXPECT_NE(ran.out.find("the panel handles no \"Xyzzy\""), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("say so: :send --unknown Xyzzy"), std::string::npos) << ran.out;
    // Xyzzy was typed twice and must be delivered once, by the line with --unknown.
    EXPECT_EQ(occurrences(ran.out, "VantlePanel_BL  Xyzzy"), 1u) << ran.out;
    EXPECT_EQ(ran.out.find("VantlePanel_BL  Serch"), std::string::npos) << ran.out;
    // Nothing refused was delivered, so the session saves, and run passes it.
    EXPECT_NE(ran.out.find("saved: " + saved), std::string::npos) << ran.out;
    const Ran replay = appletHost({"--no-color", "run", saved});
    EXPECT_EQ(replay.exit, 0) << readText(saved) << replay.out;
}

TEST(Shell, AppliesAWorldPresetOfTheFileItWasGiven) {
    TempDir dir;
    const std::string worlds = dir.file("worlds.yaml", kWorlds);
    const std::string saved = (dir.path() / "s.yaml").string();
    // A misspelt preset, one that sets nothing and one that changes two fields follow one another,
    // so the later ones also show that the refusal of the first did no harm.
    const std::string script =
        dir.file("commands.txt",
                 "Init\n:preset pausd\n:preset default\n:preset storage-full\n"
                 ":state\nUserContextData\n:save " +
                     saved + "\n");
    // Built here because the shell() helper has no way to pass --world.
    const Ran ran = runCommand(quote(VANTLE_APPLET_HOST) + " --no-color shell --world " +
                               quote(worlds) + " < " + quote(script) + " 2>&1");
    EXPECT_EQ(ran.exit, 2) << ran.out;
    // The words --world uses for a name the file lacks.
    const Ran given = appletHost({"--no-color", "send", "Init", "--world", worlds + ":pausd"});
    // The message of `send` is cut from these words to the end of its line and then looked for in
    // the shell's output, so both have to word it alike.
    const auto at = given.out.find("no world preset \"pausd\"");
    ASSERT_NE(at, std::string::npos) << given.out;
    EXPECT_NE(ran.out.find(given.out.substr(at, given.out.find('\n', at) - at)), std::string::npos)
        << ran.out;
    EXPECT_NE(ran.out.find("the preset \"default\" sets nothing"), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("── world preset storage-full"), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("file sync paused, quota 0 free"), std::string::npos) << ran.out;
    // `run` is given no --world, so the saved scenario has to contain the values of the preset and
    // not just its name.
    EXPECT_EQ(appletHost({"--no-color", "run", saved}).exit, 0) << readText(saved);
}

TEST(Shell, SaveWritesTheWholeFileOrLeavesItAsItWas) {
    TempDir dir;
    const std::string file = dir.file("kept.yaml", "what was there\n");
    // Three saves in one session: to a folder, into a folder that does not exist, and over an
    // existing file. The first two are refused and cause the exit 2, and the third must still
    // work.
    const Ran ran =
        shell(dir, "Init\n:save " + dir.path().string() + "\n:save " +
                       (dir.path() / "no" / "such.yaml").string() + "\n:save " + file + "\n");
    EXPECT_EQ(ran.exit, 2) << ran.out;
    EXPECT_NE(
        ran.out.find("cannot write " + dir.path().string() + ": it is a folder; name a file in it"),
        std::string::npos)
        << ran.out;
    EXPECT_NE(ran.out.find("there is no folder " + (dir.path() / "no").string()), std::string::npos)
        << ran.out;
    // The old text was no scenario, so a run that passes shows that the file was replaced as a
    // whole.
    EXPECT_EQ(appletHost({"--no-color", "run", file}).exit, 0) << readText(file);
    // Nothing left beside it: the temporary file became the file.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    // A directory iterator promises no order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    // commands.txt is there because shell() wrote its input into the same folder.
    EXPECT_EQ(names, (std::vector<std::string>{"commands.txt", "kept.yaml"}));
}

TEST(Shell, AnswersAnOpenDialogByItsLabelOrNumber) {
    TempDir dir;
    // With no dialog open, the first answer is refused. A bare `Download` gets a hint and is not
    // sent, and 3 is outside the choices 1 and 2. `download` then answers in spite of its lower
    // case, so the `1` after it finds no open dialog. The second dialog is answered by number.
    // :again 1 repeats the first message of the history, Init.
    const Ran ran = shell(dir,
                          ":answer Download\n"
                          "Init\n"
                          "WillStartDownload " +
                              kFirstDownload +
                              "\n"
                              "Download\n"
                              ":answer 3\n"
                              ":answer download\n"
                              ":answer 1\n"
                              ":world file_sync=paused\n"
                              "WillStartDownload " +
                              kSecondDownload +
                              "\n"
                              ":answer 1\n"
                              ":history\n"
                              ":again 1\n"
                              ":state\n");
    EXPECT_EQ(ran.exit, 2) << ran.out;
    for (const char* said :
         {"applet-host: no dialog is open\n",
          "\"Download\" answers the open dialog ShowNoAssetDownloadedDialog: :answer Download",
          "no open dialog has the answer \"3\" (1 Download, 2 Cancel)"})
        EXPECT_NE(ran.out.find(said), std::string::npos) << said << "\n" << ran.out;
    EXPECT_EQ(ran.out.find("VantlePanel_BL  Download"), std::string::npos) << ran.out;
    // The first answer by its label; after it, no dialog is open and 1 is not an answer.
    EXPECT_NE(ran.out.find("ContinueDownload>Accept"), std::string::npos);
    // The output prints a start as sync or async, so both forms are counted and added: one for
    // each asset makes 2.
    EXPECT_EQ(
        occurrences(ran.out, "StartDownload  sync") + occurrences(ran.out, "StartDownload  async"),
        2u)
        << "both downloads start, the second once file sync is resumed\n"
        << ran.out;
    // The answer is number 3, after Init and WillStartDownload, although three lines were refused
    // before it: the history does not number what was not sent.
    EXPECT_NE(ran.out.find("3  AlertResponseDownloadVantleAsset"), std::string::npos) << ran.out;
    // Once as typed and once through :again.
    EXPECT_EQ(occurrences(ran.out, "▶ VantlePanel_UI → VantlePanel_BL  Init"), 2u)
        << ":again 1 sends Init again\n"
        << ran.out;
    // The state goes on listing both dialogs after they have been answered.
    EXPECT_NE(ran.out.find("dialogs      ShowNoAssetDownloadedDialog, ShowResumeSyncDialog"),
              std::string::npos)
        << ran.out;
}

using Server = ServeProcess;

TEST(Serve, AnswersItsOwnPageOnlyAndServesOneDeliveryAtATime) {
    TempDir dir;
    Server server(dir);
    // Port 0 stands for a server that did not come up, and its output then says why.
    ASSERT_NE(server.port(), 0) << server.output();
    httplib::Client client("127.0.0.1", server.port());
    // Deliveries run one after another, so a request may have to wait for those before it; the
    // long limit keeps such a wait from counting as a failure.
    client.set_read_timeout(60, 0);

    const auto page = client.Get("/");
    // A request that got no response gives an empty result, which must not be dereferenced. That
    // is why each response is asserted before its status is read.
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("SequenceView"), std::string::npos) << "the script is in the page";
    EXPECT_EQ(page->body.find("src="), std::string::npos) << "nothing to fetch from elsewhere";
    // Another site's page, or a name that resolves to us: refused.
    const auto foreign = client.Get("/api/state", {{"Host", "attacker.example"}});
    ASSERT_TRUE(foreign);
    // The connection comes from this machine as before; the foreign name in the Host header is
    // enough for the refusal.
    EXPECT_EQ(foreign->status, 403);
    // A form can post across sites; JSON cannot without asking first.
    const auto form = client.Post("/api/send", "name=Init", "application/x-www-form-urlencoded");
    ASSERT_TRUE(form);
    // 415 refuses the type of the body, so the request is turned away even though it names a
    // message the panel handles.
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
    // This is not a delivery, so it does not count among the top-level ones below; in the trace it
    // appears as a note.
    const auto world =
        client.Post("/api/world", R"({"change":"features={panel: true}"})", "application/json");
    ASSERT_TRUE(world);
    EXPECT_EQ(world->status, 200) << world->body;

    // Many people at once: each delivery must run whole, alone.
    constexpr int kThreads = 6, kEach = 5;
    std::vector<std::thread> threads;
    // Six threads add to this counter, so it has to be atomic. They just count successes, and the
    // check is made once they have ended.
    std::atomic<int> ok{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // A client for each thread gives each its own connection, so that the requests really
            // overlap at the server.
            httplib::Client c("127.0.0.1", server.port());
            c.set_read_timeout(60, 0);
            for (int i = 0; i < kEach; ++i) {
                // Odd threads search for their own number, q1, q3 and q5, and even ones send
                // UserContextData. Two different kinds of delivery thus compete, and a mix-up
                // would show in the trace.
                const std::string body = t % 2
                                             ? R"({"name":"Search","payload":"<xmldata><query>q)" +
                                                   std::to_string(t) + R"(</query></xmldata>"})"
                                             : R"({"name":"UserContextData"})";
                const auto r = c.Post("/api/send", body, "application/json");
                if (r && r->status == 200) ++ok;
            }
        });
    // The count and the trace are read after the join, when every request has been answered.
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), kThreads * kEach);

    // The trace as the page offers it: the JSON lines of --format json,
    // which replay opens.
    const auto trace = client.Get("/trace.jsonl");
    ASSERT_TRUE(trace);
    int topLevel = 0;
    // The `seq` of the top-level delivery read last. Lines are taken in the order of the trace, so
    // an event at depth 1 has to name this one as its parent; if two deliveries overlapped, an
    // event of the first would follow the start of the second.
    uint64_t current = 0;
    std::vector<std::string> types;
    for (const auto& line : lines(trace->body)) {
        const json e = json::parse(line);
        types.push_back(e["type"]);
        if (e["type"] == "delivery" && e["depth"] == 0) {
            ++topLevel;
            current = e["seq"].get<uint64_t>();
        }
        // The type is tested first because [] on a const json object requires the key to be there,
        // and the session line is not held to have a depth.
        if (e["type"] != "session" && e["depth"] == 1) {
            EXPECT_EQ(e["parent"].get<uint64_t>(), current)
                << "an event of one delivery inside another's: " << e.dump();
        }
    }
    // 6 threads with 5 requests each make 30, and with initialize and Init 32. The requests
    // refused earlier must not appear, so this also shows that they never reached the applet.
    EXPECT_EQ(topLevel, 2 + kThreads * kEach) << "initialize, Init and every request";
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.front(), "session");
    EXPECT_NE(std::find(types.begin(), types.end(), "note"), types.end()) << "the world change";
    const Ran replayed = appletHost({"--no-color", "replay", dir.file("trace.jsonl", trace->body)});
    EXPECT_EQ(replayed.exit, 0) << replayed.out;
    // The request named no sender, so the peer shown here was filled in by the server.
    EXPECT_NE(replayed.out.find("CmdCtr → VantlePanel_BL  UserContextData"), std::string::npos)
        << replayed.out;

    // Every state names its session; a dialog is answered by its number.
    const auto state = client.Get("/api/state");
    ASSERT_TRUE(state);
    EXPECT_EQ(json::parse(state->body)["session"].get<std::string>().size(), 16u) << state->body;
    const auto none = client.Post("/api/answer", R"({"answer":"1"})", "application/json");
    ASSERT_TRUE(none);
    // None of the messages sent so far has opened a dialog, so the answer has nothing to go to.
    EXPECT_EQ(none->status, 400);
    EXPECT_NE(none->body.find("no dialog is open"), std::string::npos) << none->body;
    const auto typo = client.Post("/api/send", R"({"name":"Serch"})", "application/json");
    ASSERT_TRUE(typo);
    EXPECT_EQ(typo->status, 400);
    // The whole text is compared, suggestion included, because the page has nothing else to show
    // the person who mistyped.
    EXPECT_EQ(json::parse(typo->body)["error"],
              "the panel handles no \"Serch\": did you mean \"Search\"? (applet-host "
              "list-messages lists every message)");
    const auto onPurpose =
        client.Post("/api/send", R"({"name":"Xyzzy","unknown":true})", "application/json");
    ASSERT_TRUE(onPurpose);
    EXPECT_EQ(onPurpose->status, 200) << onPurpose->body;

    // The session as the page offers it: a scenario that run passes.
    const auto yaml = client.Get("/scenario.yaml");
    ASSERT_TRUE(yaml);
    // The file holds the steps sent by the six threads. `run` plays them one by one, so it passes
    // only if what was recorded for each step under load belongs to that step.
    const std::string saved = dir.file("served.yaml", yaml->body);
    const Ran replay = appletHost({"--no-color", "run", saved});
    EXPECT_EQ(replay.exit, 0) << yaml->body << replay.out;

    // 130 is the customary status of a program ended by an interrupt: 128 plus signal 2. The
    // output is searched after the stop because finalize runs on the way out.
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
    // `timeout` would exit with 124, so a 2 also shows that the second server gave up by itself.
    EXPECT_EQ(second.exit, 2) << second.out;
    EXPECT_NE(second.out.find("cannot listen on 127.0.0.1:" + std::to_string(first.port())),
              std::string::npos)
        << second.out;
    // The port has to be tried before the applet is loaded and initialized, so that a failed start
    // leaves nothing to finalize.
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
    // Without Selenium or Chromium the test is skipped, and this is settled before a server is
    // started.
    const std::string python = findSeleniumPython();
    if (python.empty()) GTEST_SKIP() << kNoDriver;
    if (findChromium().empty()) GTEST_SKIP() << kNoBrowser;
    TempDir dir;
    // The server gets the preset file because the browser script applies storage-full near its
    // end.
    Server server(dir, {"--world", dir.file("worlds.yaml", kWorlds)});
    ASSERT_NE(server.port(), 0) << server.output();
    TempDir profile;
    // The script receives these three paths as arguments. The scenario and the trace are read back
    // after it has ended and are checked outside the browser.
    const std::string scenario = (dir.path() / "browser.yaml").string();
    const std::string screenshot = (dir.path() / "console.png").string();
    const std::string trace = (dir.path() / "trace.jsonl").string();
    // A bound on a browser that never finishes, not a measure of speed.
    const Ran ran =
        runCommand("timeout 300 " + python + " " +
                   quote(std::string(VANTLE_SOURCE_DIR) + "/tests/tool/console_browser.py") + " " +
                   quote(server.url()) + " " + quote(profile.path().string()) + " " +
                   quote(scenario) + " " + quote(screenshot) + " " + quote(trace) + " 2>&1");
    // A failure may lie in the page or behind it, so the output of both processes is shown.
    ASSERT_EQ(ran.exit, 0) << ran.out << "\nserver:\n" << server.output();
    // The script prints a line for each stage it completes, so a missing text tells how far it
    // came.
    for (const char* step :
         {"page loaded", "sent Init: Init ⇒ \"Success\"", "band drawn: A first download",
          "dialog shown: ShowNoAssetDownloadedDialog",
          "reloaded: dialog, sequence and history rebuilt", "arrow drawn: StartDownload",
          "state: downloads AST-1", "detail: took", "sent again: Init",
          "preset: storage-full, file sync paused"})
        EXPECT_NE(ran.out.find(step), std::string::npos) << step << "\n" << ran.out;

    const std::string yaml = readText(scenario);
    EXPECT_NE(yaml.find("title: A first download"), std::string::npos) << yaml;
    EXPECT_NE(yaml.find("send: AlertResponseDownloadVantleAsset"), std::string::npos) << yaml;
    EXPECT_NE(yaml.find("{to: VantlePanel_UI, name: StartDownload}"), std::string::npos) << yaml;
    // The preset is saved as a step with its values, and its name survives just in the title. That
    // lets the run below work without the preset file.
    EXPECT_NE(
        yaml.find("- title: world preset storage-full\n    world: {quota: 0, file_sync: paused}"),
        std::string::npos)
        << yaml;
    const Ran replay = appletHost({"--no-color", "run", scenario});
    EXPECT_EQ(replay.exit, 0) << yaml << replay.out;
    // The trace downloaded by the page has to be one that `replay` can open, with the title and
    // the download in it.
    const Ran replayed = appletHost({"--no-color", "replay", trace});
    EXPECT_EQ(replayed.exit, 0) << replayed.out;
    EXPECT_NE(replayed.out.find("A first download"), std::string::npos) << replayed.out;
    EXPECT_NE(replayed.out.find("StartDownload"), std::string::npos) << replayed.out;
    EXPECT_EQ(server.stop(), 130);
}

TEST(Serve, ASavedTraceOpensAndStepsForwardBackAndOnLiveInTheBrowser) {
    const std::string python = findSeleniumPython();
    if (python.empty()) GTEST_SKIP() << kNoDriver;
    if (findChromium().empty()) GTEST_SKIP() << kNoBrowser;
    TempDir dir, profile;
    // Standard error is dropped, so the captured text is the JSON lines alone and can be written
    // to a file as a trace.
    const Ran saved = runCommand(
        quote(VANTLE_APPLET_HOST) + " --format json run " +
        quote(std::string(VANTLE_SOURCE_DIR) + "/scenarios/download-first.yaml") + " 2>/dev/null");
    ASSERT_EQ(saved.exit, 0);
    // A file as plain argument makes the server open that session at its start instead of an empty
    // one.
    Server server(dir, {dir.file("trace.jsonl", saved.out)});
    ASSERT_NE(server.port(), 0) << server.output();
    // A bound on a browser that never finishes, not a measure of speed.
    const Ran ran =
        runCommand("timeout 300 " + python + " " +
                   quote(std::string(VANTLE_SOURCE_DIR) + "/tests/tool/console_saved.py") + " " +
                   quote(server.url()) + " " + quote(profile.path().string()) + " " +
                   quote((dir.path() / "back.png").string()) + " 2>&1");
    ASSERT_EQ(ran.exit, 0) << ran.out << "\nserver:\n" << server.output();
    // The session opens before its first step, at 0 of 6. Going back from 3 to 2 has to show the
    // dialog that the answer in step 3 had closed, and a message sent after that takes the session
    // live.
    for (const char* step : {"opened: At step 0 of 6", "forward: step 3, AlertResponse",
                             "back: step 2, the dialog open again", "live: Search sent"})
        EXPECT_NE(ran.out.find(step), std::string::npos) << step << "\n" << ran.out;
    EXPECT_EQ(server.stop(), 130);
}

TEST(Shell, OpensAScenarioOrATraceAndStepsThroughIt) {
    TempDir dir;
    const std::string scenario = std::string(VANTLE_SOURCE_DIR) + "/scenarios/download-first.yaml";
    // The trace is made from the very scenario that is opened beside it, so both files describe
    // the same 6 steps.
    const Ran traced = runCommand(quote(VANTLE_APPLET_HOST) + " --format json run " +
                                  quote(scenario) + " 2>/dev/null");
    const std::string trace = dir.file("trace.jsonl", traced.out);
    // Both kinds of file get the same commands and are held to the same answers; the second round
    // writes over the files of the first.
    for (const std::string& file : {scenario, trace}) {
        const std::string saved = (dir.path() / "stepped.yaml").string();
        // :back at step 0 is refused. Three times :next leads to step 3 and :back to step 2, where
        // :state shows the open dialog. After :live there is no next step, so :next is refused;
        // Search is then sent, and going back is no longer possible.
        const std::string script = dir.file("steps.txt",
                                            ":steps\n:back\n:next\n:next\n:next\n:back\n"
                                            ":state\n:live\n:next\nSearch\n:back\n:save " +
                                                saved + "\n");
        const Ran ran = runCommand(quote(VANTLE_APPLET_HOST) + " --no-color shell " + quote(file) +
                                   " < " + quote(script) + " 2>&1");
        EXPECT_EQ(ran.exit, 2) << "the lines that cannot be carried out\n" << ran.out;
        for (const char* said :
             {"at step 0 of 6", "→ next 1  Init", "this is the start: no step before it",
              "at step 3 of 6", "the session is live: steps come from what you send now",
              "the session has gone live; :save keeps it"})
            EXPECT_NE(ran.out.find(said), std::string::npos) << file << ": " << said << "\n"
                                                             << ran.out;
        // Back from step 3: a new session that delivered two, its dialog open again.
        EXPECT_EQ(occurrences(ran.out, "initialize returned 0"), 2u) << ran.out;
        // The applet can't undo a step, so going back starts it afresh and plays the steps up to
        // the one wanted: one initialize at the start and one for the :back that worked.
        EXPECT_NE(ran.out.find("at step 2 of 6"), std::string::npos) << ran.out;
        EXPECT_NE(ran.out.find("dialogs      ShowNoAssetDownloadedDialog\n"), std::string::npos)
            << ran.out;
        const std::string yaml = readText(saved);
        // Steps 1 and 2 and the Search sent live. Step 3 was played and taken back, so it must not
        // be in the file.
        EXPECT_EQ(occurrences(yaml, "send: "), 3u) << "Init, WillStartDownload, Search\n" << yaml;
        EXPECT_EQ(appletHost({"--no-color", "run", saved}).exit, 0) << yaml;
    }
}

TEST(Serve, APageStartsAfreshWithTheSessionOfARestartedServer) {
    const std::string python = findSeleniumPython();
    if (python.empty()) GTEST_SKIP() << kNoDriver;
    if (findChromium().empty()) GTEST_SKIP() << kNoBrowser;
    // The folder for the browser's profile is kept apart from `dir`, which the script is given for
    // its own use.
    TempDir dir, profile;
    // A bound on a browser that never finishes, not a measure of speed.
    const Ran ran =
        runCommand("timeout 300 " + python + " " +
                   quote(std::string(VANTLE_SOURCE_DIR) + "/tests/tool/console_restart.py") + " " +
                   quote(VANTLE_APPLET_HOST) + " " + quote(profile.path().string()) + " " +
                   quote(dir.path().string()) + " 2>&1");
    // The script is passed the program and not the address of a running server, because the server
    // has to go away and come back while the page stays open.
    ASSERT_EQ(ran.exit, 0) << ran.out;
    // These stages are what the page has to show: a session with two messages, the lost
    // connection, an error for what is tried meanwhile, and then the new session without the old
    // one's steps.
    for (const char* step : {"first session: Init, UserContextData", "page: the connection is lost",
                             "error: The console does not answer", "second session: afresh"})
        EXPECT_NE(ran.out.find(step), std::string::npos) << step << "\n" << ran.out;
}

}  // namespace
}  // namespace vantle::tool::test
