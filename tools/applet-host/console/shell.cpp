// `applet-host shell`: one live session, one line a command. On a terminal
// the line editor (libedit) keeps a history between sessions, completes
// message names, commands, world keys and file names, and Ctrl-C clears the
// line; from a pipe the lines are read as they come.
#include <editline/readline.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>

#include "console/console.h"
#include "console/console_catalogue.h"
#include "console/live.h"

namespace vantle::tool {
namespace {

constexpr const char* kHelp =
    "NAME [PAYLOAD]        deliver NAME from its usual sender (the UI unless it comes from\n"
    "                      another peer), with PAYLOAD or the sender's usual payload\n"
    ":as PEER NAME [PAYLOAD]  deliver NAME from PEER\n"
    ":send --unknown NAME [PAYLOAD]  deliver a name the panel does not handle, on purpose\n"
    ":answer LABEL|N       give the UI's answer to an open dialog (:answer Download, :answer 1)\n"
    ":world KEY=VALUE      change the simulated world, e.g. quota=0, file_sync=paused,\n"
    "                      profile=signed-out, masked=true, features.design_library=true\n"
    ":preset NAME          apply a world preset of --world FILE (its fields over the world)\n"
    ":title TEXT           a title for the steps that follow (a band in the trace)\n"
    ":state                what the panel shows and what the peers hold\n"
    ":history              the messages sent so far, numbered\n"
    ":again N              send message N of :history again\n"
    ":save FILE            write the session so far as a scenario (applet-host run FILE)\n"
    ":messages             the messages the panel handles, with their usual payloads\n"
    ":next                 deliver the next step of the opened file (shell FILE)\n"
    ":back                 go back one step (the session starts again and delivers those before)\n"
    ":live                 go on live from here (so does sending anything yourself)\n"
    ":steps                the opened file's steps, and where the session is\n"
    ":help                 this\n"
    ":quit                 finalize and leave (so does Ctrl-D); asks first when steps are "
    "unsaved\n"
    "Lines beginning with # are comments. Ctrl-C clears the line.\n";

// Built on first use and kept for the life of the program, so the reference stays valid. The words
// keep their leading colon because ':' is not a word break for the line editor.
const std::vector<std::string>& commandWords() {
    static const std::vector<std::string> words = {":as",    ":send",     ":answer",  ":world",
                                                   ":title", ":state",    ":history", ":again",
                                                   ":save",  ":messages", ":help",    ":quit"};
    return words;
}

// Filled by runShell from the console. It is a global because the completion callback gets only
// the text and its position, with no argument to carry a session.
std::vector<std::string> gPresets;  // the world presets of --world FILE

// The candidates for the word being completed, given the words before it;
// none with `files` set: the word is a file name.
std::vector<std::string> candidates(const std::string& before, bool& files) {
    // The position in the line is judged by counting blanks. For ":as " there is one space, so
    // peers are offered; for ":as PEER " there are two, so message names are.
    std::vector<std::string> out;
    files = false;
    const auto first = splitCommand(before).first;
    const bool firstWord = before.find_first_not_of(" \t") == std::string::npos;
    const auto spaces = std::count(before.begin(), before.end(), ' ');
    if (firstWord || (first == ":as" && spaces == 2) || (first == ":send" && spaces >= 1)) {
        if (firstWord)
            for (const auto& w : commandWords()) out.push_back(w);
        // Only the word right after :send may be the flag. From the second space on, only message
        // names are offered.
        if (first == ":send" && spaces == 1) out.push_back("--unknown");
        for (const auto& m : messageTemplates()) out.push_back(m.name);
    } else if (first == ":world") {
        // Key and value are offered as a single word such as quota=0, which works because '=' is
        // not a word break either.
        for (const auto& s : worldSwitches())
            for (const auto& v : s.values) out.push_back(s.key + "=" + v);
    } else if (first == ":as") {
        // Peer names are completed from a default world, not from the session's current one.
        static const World defaults;
        for (const auto& p : knownPeers(defaults)) out.push_back(p);
    } else if (first == ":save") {
        files = true;
    } else if (first == ":preset") {
        out = gPresets;
    } else if (first == ":answer") {
        for (const auto& a : dialogAnswers()) out.push_back(a.label);
    }
    return out;
}

// The candidates of the completion under way: complete() fills them and nextMatch() walks them,
// since the generator's fixed signature leaves no room for a list.
std::vector<std::string> gMatches;

// The line editor calls this again and again for one completion: state is 0 on the first call, and
// a null pointer ends the list. The static index remembers the place between calls, so state 0
// must reset it.
char* nextMatch(const char* text, int state) {
    static std::size_t index = 0;
    if (state == 0) index = 0;
    const std::size_t length = std::strlen(text);
    while (index < gMatches.size()) {
        // The index moves on before the test, so the next call resumes after this candidate
        // whether or not it matched.
        const std::string& m = gMatches[index++];
        // Handed to the line editor, which frees it.
        if (m.compare(0, length, text) == 0) return strdup(m.c_str());
    }
    return nullptr;
}

char** complete(const char* text, int start, int /*end*/) {
    bool files = false;
    // start is the offset of the word in the line buffer, so only what stands before that word
    // goes to candidates(); the prefix itself is matched in nextMatch().
    gMatches = candidates(std::string(rl_line_buffer, static_cast<std::size_t>(start)), files);
    // Without this the line editor would fall back to file names when nothing matches. File names
    // are wanted only where candidates() asks for them.
    rl_attempted_completion_over = 1;
    return rl_completion_matches(text, files ? rl_filename_completion_function : nextMatch);
}

// Where the history of the shell's lines is kept between sessions: the
// user's state folder ($XDG_STATE_HOME, or ~/.local/state).
std::string historyFile() {
    namespace fs = std::filesystem;
    // With HOME=/home/u and no XDG_STATE_HOME the result is
    // /home/u/.local/state/applet-host/shell_history. A relative XDG_STATE_HOME is passed over in
    // favour of HOME. An empty result means that no history is read or written.
    fs::path folder;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/')
        folder = state;
    else if (const char* home = std::getenv("HOME"); home && *home)
        folder = fs::path(home) / ".local" / "state";
    else
        return {};
    folder /= "applet-host";
    std::error_code ec;
    // A folder that already exists is no error. A failure is reported through ec, so a home that
    // cannot be written costs the history and not the session.
    fs::create_directories(folder, ec);
    if (ec) return {};
    return (folder / "shell_history").string();
}

// Ctrl-C at the prompt: the line editor's read is interrupted, and the key
// reader below clears the line instead of ending the session.
volatile sig_atomic_t gInterrupted = 0;
bool gCleared = false;  // the line being read was given up with Ctrl-C

// Only sets the flag. Printing and ending the line are left to readKey(), which runs outside the
// handler.
void onInterrupt(int) {
    gInterrupted = 1;
}

// Takes one byte straight from the descriptor, so that an interrupted read shows up as EINTR here.
int readKey(FILE* in) {
    for (;;) {
        // Unsigned, so that a byte 0xFF is returned as 255 and cannot be mistaken for EOF, which
        // is negative.
        unsigned char c = 0;
        const ssize_t n = read(fileno(in), &c, 1);
        if (n == 1) return c;
        if (n < 0 && errno == EINTR) {
            // Some other signal broke the read off, so the line goes on as it was.
            if (!gInterrupted) continue;
            // Reset here, or the next unrelated signal would clear a line too.
            gInterrupted = 0;
            gCleared = true;
            std::fputs("^C", stdout);
            std::fflush(stdout);
            return '\n';  // ends the line, which next() then drops
        }
        // Reached at the end of input (n is 0) and on a read error other than EINTR.
        return EOF;
    }
}

// Gives the session its lines from either source. The line editor's settings are process globals,
// so at most one terminal reader should exist at a time.
class LineReader {
public:
    // For a pipe nothing of the line editor is set up, and history_ stays empty, so the user's
    // history file is neither read nor changed.
    explicit LineReader(bool terminal) : terminal_(terminal) {
        if (!terminal_) return;
        rl_readline_name = "applet-host";
        rl_attempted_completion_function = complete;
        // ':' and '=' belong to the words completed.
        rl_basic_word_break_characters = const_cast<char*>(" \t\n");
        // The library must not put its own SIGINT handler in place of the one that next() installs
        // around each prompt.
        rl_catch_signals = 0;
        rl_getc_function = readKey;
        using_history();
        // Keeps the latest 1000 lines, in memory and so also in the file written at the end.
        stifle_history(1000);
        history_ = historyFile();
        if (!history_.empty()) read_history(history_.c_str());
    }
    // The history is written once, when the reader goes out of scope. A line typed in this session
    // is not on disk before that.
    ~LineReader() {
        if (terminal_ && !history_.empty()) write_history(history_.c_str());
    }
    // A copy would write the history file a second time from its own destructor.
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // Returns false only when the input has ended. A line given up with Ctrl-C returns true with
    // an empty line, which the command loop skips like any blank one. Pass remember as false for
    // answers that should not be recalled as commands.
    bool next(std::string& line, const char* prompt = "applet-host> ", bool remember = true) {
        if (!terminal_) return static_cast<bool>(std::getline(std::cin, line));
        // SIGINT clears the line while the prompt waits; otherwise it ends the
        // session as it always does (the temporary folder removed).
        struct sigaction clear {
        }, before{};
        // The structure starts zeroed, so SA_RESTART is not set. That matters: with it the system
        // would resume the read after Ctrl-C, and readKey() would never see EINTR.
        clear.sa_handler = onInterrupt;
        sigemptyset(&clear.sa_mask);
        sigaction(SIGINT, &clear, &before);
        // Reset before each prompt, or one Ctrl-C would make every later line come back empty.
        gCleared = false;
        // readline() hands over a buffer from malloc; the pointer frees it on every way out.
        std::unique_ptr<char, decltype(&std::free)> read(readline(prompt), &std::free);
        // Put back before the line is looked at, so that Ctrl-C during a command has its earlier
        // effect and does not just set a flag.
        sigaction(SIGINT, &before, nullptr);
        if (!read) return false;
        line = gCleared ? std::string() : std::string(read.get());
        // Blank lines and lines given up with Ctrl-C are not worth recalling, so they stay out of
        // the history.
        if (remember && !gCleared && line.find_first_not_of(" \t") != std::string::npos)
            add_history(read.get());
        return true;
    }

    bool terminal() const { return terminal_; }

private:
    bool terminal_;
    std::string history_;
};

// Whether the person means to leave with steps unsaved; a pipe never asks.
bool leave(LineReader& reader, const Console& console, std::ostream& say) {
    // Counted before the question is put. With nothing unsaved the session ends without asking.
    const std::size_t unsaved = console.unsavedSteps();
    if (!reader.terminal() || unsaved == 0) return true;
    say << unsaved << (unsaved == 1 ? " step is" : " steps are")
        << " not saved (:save FILE keeps them).\n";
    say.flush();
    std::string answer;
    // Ctrl-D at the question itself counts as yes; a closed terminal would otherwise be asked for
    // ever. An empty answer, including one cleared with Ctrl-C, means no.
    if (!reader.next(answer, "Leave without saving? [y/N] ", false)) return true;
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

// The dialogs the step opened, with the answers of every open dialog as
// `:answer` numbers them.
void describe(const ConsoleOutcome& o, const Console& console, std::ostream& out) {
    if (o.dialogs.empty()) return;
    // The numbers run over the answers of all open dialogs, not just those listed here. If an
    // earlier dialog holds answers 1 and 2, a new one with two answers shows 3 and 4, the numbers
    // that :answer takes.
    const auto answers = console.openAnswers();
    for (const auto& dialog : o.dialogs) {
        std::string listed;
        for (std::size_t i = 0; i < answers.size(); ++i)
            if (answers[i].dialog == dialog)
                listed += "\n    " + std::to_string(i + 1) + " " + answers[i].label + ": " +
                          answers[i].name + " " + answers[i].payload;
        out << "dialog " << dialog
            << (listed.empty() ? "" : ", the UI's answers (:answer N or LABEL):" + listed) << '\n';
    }
}

// "[--unknown] NAME [PAYLOAD]": the name, the payload and whether the name
// is sent on purpose.
struct Typed {
    std::string name;
    std::optional<std::string> payload;
    bool onPurpose = false;
};

// Shared by :as and :send. Missing text, or --unknown with nothing after it, throws the usage line
// the caller passes in, so each command reports its own form.
Typed typedMessage(const std::optional<std::string>& text, const std::string& usage) {
    if (!text) throw ScenarioError{"(console)", 0, usage};
    auto [name, payload] = splitCommand(*text);
    Typed t;
    if (name == "--unknown") {
        t.onPurpose = true;
        if (!payload) throw ScenarioError{"(console)", 0, usage};
        // Split a second time to get past the flag: "--unknown NAME <x/>" first gives "--unknown"
        // and "NAME <x/>", then NAME and <x/>.
        std::tie(name, payload) = splitCommand(*payload);
    }
    t.name = name;
    t.payload = payload;
    return t;
}

}  // namespace

int runShell(const LiveOptions& o) {
    const bool terminal = isatty(STDIN_FILENO);
    Secrets secrets(o.showSecrets);
    const bool json = o.format == "json";
    std::unique_ptr<Sink> trace =
        json ? makeJsonSink(std::cout, secrets, o.logLevel)
             : makeTextSink(std::cout, secrets, {o.color, o.verbose, o.logLevel, true});
    // The tee is handed plain pointers. The unique_ptrs here keep ownership and must live until
    // finish() below.
    Tee sinks;
    sinks.add(trace.get());
    std::unique_ptr<Sink> diagram;
    if (!o.diagram.empty()) {
        diagram = openDiagramSink(o.diagram, secrets, o.logLevel);
        // Leaves before any session has started; openDiagramSink() returns null when there is no
        // sink to use.
        if (!diagram) return 2;
        sinks.add(diagram.get());
    }
    // What the shell says beside the trace; with JSON lines on standard
    // output, on standard error.
    std::ostream& say = json ? std::cerr : std::cout;
    const RunSettings& settings = o.session;

    // Set by any command that throws. It affects the exit status only when the input is not a
    // terminal.
    bool failed = false;
    {
        // The inner block ends the console's life before the sinks are finished, so whatever it
        // still reports while closing can reach the trace and the diagram. Errors thrown while
        // opening the file or the console pass on to the caller of runShell().
        std::optional<SavedWork> work;
        if (!o.open.empty()) work = openSavedWork(o.open);  // throws ScenarioError, ToolError
        Console console(settings, secrets, sinks, work);    // throws ToolError
        // Says where the session stands in the opened file. The plan's fields are read directly,
        // so call it only while a file is open.
        auto where = [&] {
            const auto plan = console.state()["plan"];
            // at counts the steps already delivered and so is also the index of the next one: with
            // at 2 of 5, steps[2] is the third step. At the end at equals count, and the test
            // below keeps the index in range.
            const std::size_t at = plan["at"], count = plan["steps"].size();
            say << (plan["live"].get<bool>() ? "live after step " : "at step ") << at << " of "
                << count << " of " << plan["file"].get<std::string>()
                << (at < count && !plan["live"].get<bool>()
                        ? "; next: " + plan["steps"][at].get<std::string>() + " (:next)"
                        : std::string())
                << '\n';
        };
        if (work) where();
        gPresets = console.presets();
        if (terminal)
            say << "applet-host shell: NAME [PAYLOAD] delivers a message, :help for the "
                   "rest; Tab completes, ↑ recalls.\n";
        // Declared after the console, so it is destroyed first and the line history is written
        // before the session closes.
        LineReader reader(terminal);
        for (std::string line;;) {
            // At the end of input a terminal may still say no, and the loop then prompts again. A
            // pipe is never asked, so the loop ends.
            if (!reader.next(line)) {
                if (leave(reader, console, say)) break;
                continue;
            }
            if (!line.empty() && line.back() == '\r') line.pop_back();  // a file from Windows
            const auto [word, rest] = splitCommand(line);
            if (word.empty() || word.front() == '#') continue;
            // An error in one command is reported and the loop reads on, so a typing mistake does
            // not cost the session.
            try {
                if (word == ":quit" || word == ":q") {
                    // The same question as for Ctrl-D, so both ways out protect unsaved steps.
                    if (leave(reader, console, say)) break;
                    continue;
                }
                if (word == ":help") {
                    say << kHelp;
                } else if (word == ":messages") {
                    for (const auto& m : messageTemplates())
                        say << m.name << (m.payload.empty() ? "" : " " + m.payload) << '\n';
                } else if (word == ":state") {
                    // The state goes to standard output in either format. As JSON it is one line
                    // with its own type, so it fits among the trace's lines; bytes that are not
                    // valid UTF-8 are replaced, where dump() would otherwise throw.
                    if (json)
                        std::cout
                            << nlohmann::json{{"type", "state"}, {"state", console.state()}}.dump(
                                   -1, ' ', false, nlohmann::json::error_handler_t::replace)
                            << '\n';
                    else
                        std::cout << console.stateText();
                } else if (word == ":preset") {
                    if (!rest) {
                        // The error lists the presets that can be used, or points to --world FILE
                        // when there are none.
                        std::string names;
                        for (const auto& n : console.presets())
                            names += (names.empty() ? "" : ", ") + n;
                        throw ScenarioError{"(console)", 0,
                                            ":preset needs a name" +
                                                (names.empty() ? std::string(" (and --world FILE)")
                                                               : " (presets: " + names + ")")};
                    }
                    console.usePreset(*rest);
                } else if (word == ":title") {
                    if (!rest) throw ScenarioError{"(console)", 0, ":title needs a text"};
                    console.title(*rest);
                } else if (word == ":world") {
                    if (!rest) throw ScenarioError{"(console)", 0, ":world needs KEY=VALUE"};
                    console.changeWorld(*rest);
                } else if (word == ":save") {
                    if (!rest) throw ScenarioError{"(console)", 0, ":save needs a file name"};
                    console.save(*rest);
                    say << "saved: " << *rest << " (applet-host run " << *rest << ")\n";
                } else if (word == ":as") {
                    // With nothing after :as both parts stay empty, and typedMessage() then throws
                    // the usage text. Otherwise the first word is the peer, and what follows has
                    // the same form as for :send.
                    const auto [peer, more] =
                        rest ? splitCommand(*rest)
                             : std::pair<std::string, std::optional<std::string>>{};
                    const Typed t = typedMessage(more, ":as needs PEER [--unknown] NAME [PAYLOAD]");
                    describe(console.send(t.name, t.payload, peer, t.onPurpose), console, say);
                } else if (word == ":send") {
                    const Typed t = typedMessage(rest, ":send needs [--unknown] NAME [PAYLOAD]");
                    // No peer is given, which leaves the choice of sender to the console.
                    describe(console.send(t.name, t.payload, std::nullopt, t.onPurpose), console,
                             say);
                } else if (word == ":answer") {
                    if (!rest)
                        throw ScenarioError{"(console)", 0, ":answer needs a label or number"};
                    describe(console.answer(*rest), console, say);
                } else if (word == ":history") {
                    // Numbered from 1, as :again expects. Sender and payload are null where none
                    // was recorded, and are then left out.
                    const auto history = console.state()["history"];
                    if (history.empty()) say << "nothing sent yet\n";
                    for (std::size_t i = 0; i < history.size(); ++i) {
                        const auto& h = history[i];
                        say << (i + 1) << "  " << h["name"].get<std::string>()
                            << (h["from"].is_null() ? "" : " from " + h["from"].get<std::string>())
                            << (h["payload"].is_null() ? "" : " " + h["payload"].get<std::string>())
                            << '\n';
                    }
                } else if (word == ":next") {
                    // The dialogs the step opened come first, then the new place in the file.
                    describe(console.forward(), console, say);
                    where();
                } else if (word == ":back") {
                    console.back();
                    where();
                } else if (word == ":live") {
                    console.goLive();
                    say << "live: what you send now comes next\n";
                } else if (word == ":steps") {
                    const auto plan = console.state()["plan"];
                    if (plan.is_null())
                        throw ScenarioError{"(console)", 0, "no file is open (shell FILE)"};
                    const std::size_t at = plan["at"];
                    // With at 2 of 4 steps, 1 and 2 are marked done, 3 is marked next and 4 has no
                    // mark.
                    for (std::size_t i = 0; i < plan["steps"].size(); ++i)
                        say << (i < at    ? "  done "
                                : i == at ? "→ next "
                                          : "       ")
                            << (i + 1) << "  " << plan["steps"][i].get<std::string>() << '\n';
                    where();
                } else if (word == ":again") {
                    std::size_t n = 0;
                    try {
                        // Without a number the last message is meant, as the history's size is
                        // also the number of its last entry. Text that is not a number leaves n at
                        // 0, which names no entry because the numbers start at 1.
                        n = rest ? std::stoul(*rest) : console.state()["history"].size();
                    } catch (const std::exception&) {
                    }
                    describe(console.again(n), console, say);
                } else if (word.front() == ':') {
                    // Must stay after all the known commands. Only words with a leading colon are
                    // refused here; any other word is taken as a message name.
                    throw ScenarioError{"(console)", 0, "unknown command " + word + " (:help)"};
                } else {
                    // Goes without the on-purpose mark, which only --unknown gives.
                    describe(console.send(word, rest), console, say);
                }
            } catch (const ScenarioError& e) {
                // Errors go to standard error in both formats, so they never mix with JSON lines
                // on standard output.
                std::cerr << "applet-host: " << e.message << '\n';
                failed = true;
            } catch (const ToolError& e) {
                std::cerr << "applet-host: " << e.message << '\n';
                failed = true;
            }
            // Lets a program reading the output through a pipe see a command's trace before the
            // next line is read.
            std::cout.flush();
        }
    }
    // Must follow the block above: the diagram sink writes its file only now, from all the events
    // it has gathered.
    sinks.finish();
    if (!o.diagram.empty()) say << "diagram: " << o.diagram << '\n';
    // From a pipe, a line that could not be carried out fails the run.
    return failed && !terminal ? 2 : 0;
}

}  // namespace vantle::tool
