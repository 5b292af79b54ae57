// `applet-host shell`: one live session, one line a command. On a terminal
// the line editor (libedit) keeps a history and completes message names,
// commands and world keys; from a pipe the lines are read as they come.
#include <editline/readline.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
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
    ":world KEY=VALUE      change the simulated world, e.g. quota=0, file_sync=paused,\n"
    "                      profile=signed-out, masked=true, features.design_library=true\n"
    ":title TEXT           a title for the steps that follow (a band in the trace)\n"
    ":state                what the panel shows and what the peers hold\n"
    ":save FILE            write the session so far as a scenario (applet-host run FILE)\n"
    ":messages             the messages the panel handles, with their usual payloads\n"
    ":help                 this\n"
    ":quit                 finalize and leave (so does end of input)\n"
    "Lines beginning with # are comments.\n";

const std::vector<std::string>& commandWords() {
    static const std::vector<std::string> words = {":as",   ":world",    ":title", ":state",
                                                   ":save", ":messages", ":help",  ":quit"};
    return words;
}

// The candidates for the word being completed, given the words before it.
std::vector<std::string> candidates(const std::string& before) {
    std::vector<std::string> out;
    const auto first = splitCommand(before).first;
    const bool firstWord = before.find_first_not_of(" \t") == std::string::npos;
    if (firstWord || (first == ":as" && std::count(before.begin(), before.end(), ' ') == 2)) {
        if (firstWord)
            for (const auto& w : commandWords()) out.push_back(w);
        for (const auto& m : messageTemplates()) out.push_back(m.name);
    } else if (first == ":world") {
        for (const auto& s : worldSwitches())
            for (const auto& v : s.values) out.push_back(s.key + "=" + v);
    } else if (first == ":as") {
        static const World defaults;
        for (const auto& p : knownPeers(defaults)) out.push_back(p);
    }
    return out;
}

std::vector<std::string> gMatches;

char* nextMatch(const char* text, int state) {
    static std::size_t index = 0;
    if (state == 0) index = 0;
    const std::size_t length = std::strlen(text);
    while (index < gMatches.size()) {
        const std::string& m = gMatches[index++];
        // Handed to the line editor, which frees it.
        if (m.compare(0, length, text) == 0) return strdup(m.c_str());
    }
    return nullptr;
}

char** complete(const char* text, int start, int /*end*/) {
    gMatches = candidates(std::string(rl_line_buffer, static_cast<std::size_t>(start)));
    rl_attempted_completion_over = 1;
    return rl_completion_matches(text, nextMatch);
}

class LineReader {
public:
    explicit LineReader(bool terminal) : terminal_(terminal) {
        if (!terminal_) return;
        rl_readline_name = "applet-host";
        rl_attempted_completion_function = complete;
        // ':' and '=' belong to the words completed.
        rl_basic_word_break_characters = const_cast<char*>(" \t\n");
        using_history();
        stifle_history(1000);
    }

    bool next(std::string& line) {
        if (!terminal_) return static_cast<bool>(std::getline(std::cin, line));
        std::unique_ptr<char, decltype(&std::free)> read(readline("applet-host> "), &std::free);
        if (!read) return false;
        line = read.get();
        if (line.find_first_not_of(" \t") != std::string::npos) add_history(read.get());
        return true;
    }

private:
    bool terminal_;
};

void describe(const ConsoleOutcome& o, std::ostream& out) {
    for (const auto& dialog : o.dialogs) {
        std::string answers;
        for (const auto& a : dialogAnswers())
            if (a.dialog == dialog) answers += "\n    " + a.label + ": " + a.name + " " + a.payload;
        out << "dialog " << dialog << (answers.empty() ? "" : ", the UI's answers:" + answers)
            << '\n';
    }
}

}  // namespace

int runShell(const LiveOptions& o) {
    const bool terminal = isatty(STDIN_FILENO);
    Secrets secrets(o.showSecrets);
    const bool json = o.format == "json";
    std::unique_ptr<Sink> trace =
        json ? makeJsonSink(std::cout, secrets, o.logLevel)
             : makeTextSink(std::cout, secrets, {o.color, o.verbose, o.logLevel, true});
    Tee sinks;
    sinks.add(trace.get());
    std::unique_ptr<Sink> diagram;
    if (!o.diagram.empty()) {
        diagram = openDiagramSink(o.diagram, secrets, o.logLevel);
        if (!diagram) return 2;
        sinks.add(diagram.get());
    }
    // What the shell says beside the trace; with JSON lines on standard
    // output, on standard error.
    std::ostream& say = json ? std::cerr : std::cout;
    const RunSettings& settings = o.session;

    bool failed = false;
    {
        Console console(settings, secrets, sinks);  // throws ToolError
        if (terminal)
            say << "applet-host shell: NAME [PAYLOAD] delivers a message, :help for the "
                   "rest; Tab completes, ↑ recalls.\n";
        LineReader reader(terminal);
        for (std::string line; reader.next(line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();  // a file from Windows
            const auto [word, rest] = splitCommand(line);
            if (word.empty() || word.front() == '#') continue;
            try {
                if (word == ":quit" || word == ":q") break;
                if (word == ":help") {
                    say << kHelp;
                } else if (word == ":messages") {
                    for (const auto& m : messageTemplates())
                        say << m.name << (m.payload.empty() ? "" : " " + m.payload) << '\n';
                } else if (word == ":state") {
                    if (json)
                        std::cout
                            << nlohmann::json{{"type", "state"}, {"state", console.state()}}.dump(
                                   -1, ' ', false, nlohmann::json::error_handler_t::replace)
                            << '\n';
                    else
                        std::cout << console.stateText();
                } else if (word == ":title") {
                    if (!rest) throw ScenarioError{"(console)", 0, ":title needs a text"};
                    console.title(*rest);
                } else if (word == ":world") {
                    if (!rest) throw ScenarioError{"(console)", 0, ":world needs KEY=VALUE"};
                    console.changeWorld(*rest);
                } else if (word == ":save") {
                    if (!rest) throw ScenarioError{"(console)", 0, ":save needs a file name"};
                    std::ofstream out(*rest);
                    out << console.scenario("live session");
                    out.close();
                    if (!out)
                        throw ToolError{"cannot write " + *rest + " (does its folder exist?)"};
                    say << "saved: " << *rest << " (applet-host run " << *rest << ")\n";
                } else if (word == ":as") {
                    const auto [peer, more] =
                        rest ? splitCommand(*rest)
                             : std::pair<std::string, std::optional<std::string>>{};
                    if (!more) throw ScenarioError{"(console)", 0, ":as needs PEER NAME [PAYLOAD]"};
                    const auto [name, payload] = splitCommand(*more);
                    describe(console.send(name, payload, peer), say);
                } else if (word.front() == ':') {
                    throw ScenarioError{"(console)", 0, "unknown command " + word + " (:help)"};
                } else {
                    describe(console.send(word, rest), say);
                }
            } catch (const ScenarioError& e) {
                std::cerr << "applet-host: " << e.message << '\n';
                failed = true;
            } catch (const ToolError& e) {
                std::cerr << "applet-host: " << e.message << '\n';
                failed = true;
            }
            std::cout.flush();
        }
    }
    sinks.finish();
    if (!o.diagram.empty()) say << "diagram: " << o.diagram << '\n';
    // From a pipe, a line that could not be carried out fails the run.
    return failed && !terminal ? 2 : 0;
}

}  // namespace vantle::tool
