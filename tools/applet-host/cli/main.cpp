// applet-host: runs the VantlePanel_BL applet on this machine with simulated
// peers, plays the built-in demo, runs scenario files or delivers one message,
// and shows the session as a text trace, JSON lines or a sequence diagram.
#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "cli/list_messages.h"
#include "cli/options.h"
#include "cli/replay.h"
#include "console/live.h"
#include "output/output.h"
#include "scenario/catalogue.h"
#include "scenario/demo.h"
#include "scenario/input_limits.h"
#include "scenario/interrupt.h"
#include "scenario/scenario.h"
#include "session/isolate.h"
#include "session/runner.h"
#include "session/watch.h"
#include "validate/validate.h"

namespace {

using namespace vantle::tool;

// The scenario that `send` plays: the default world, the UI's start-up, the
// message.
Scenario sendScenario(const Options& o) {
    if (o.name == "initialize" || o.name == "finalize")
        throw ScenarioError{"send", 0,
                            o.name +
                                " is the host's own call, made in every session; send a "
                                "message instead (a scenario can make it a step)"};
    Scenario s;
    s.file = "(send)";
    s.name = "send " + o.name;
    if (!o.noInit && o.name != "Init") {
        Step init;
        init.send = StepDelivery{};
        init.send->delivery.name = "Init";
        s.steps.push_back(init);
    }
    if (const auto near = nearestHandledMessage(o.name); !near.empty())
        throw ScenarioError{"send", 0,
                            "the panel handles no \"" + o.name + "\": did you mean \"" + near +
                                "\"? (applet-host list-messages lists every message)"};
    Step step;
    step.send = StepDelivery{};
    Delivery& d = step.send->delivery;
    d.name = o.name;
    if (o.from) {
        // One default world for the process: GCC 12 warns of a temporary one
        // (-Wmaybe-uninitialized, wrongly) once its destructor is inlined.
        static const World defaults;
        const auto peers = knownPeers(defaults);
        if (std::find(peers.begin(), peers.end(), *o.from) == peers.end()) {
            std::string known;
            for (const auto& p : peers) known += (known.empty() ? "" : ", ") + p;
            throw ScenarioError{"--from", 0,
                                "unknown peer \"" + *o.from + "\" (known: " + known + ")"};
        }
        d.from = *o.from;
        step.send->senderGiven = true;
    }
    if (o.payload) {
        d.payload = *o.payload;
        step.send->payloadGiven = true;
    }
    if (o.thread) d.worker = *o.thread == "worker";
    s.steps.push_back(step);
    return s;
}

// A payload given as @FILE or -.
bool readPayload(Options& o) {
    if (!o.payload) return true;
    std::string text, error;
    if (*o.payload == "-") {
        if (!readLimitedStdin(kMaxPayloadBytes, "payload", text, error)) {
            std::cerr << "applet-host: " << error << '\n';
            return false;
        }
        o.payload = std::move(text);
        return true;
    }
    if (o.payload->size() > 1 && o.payload->front() == '@') {
        const std::string file = o.payload->substr(1);
        if (!readLimitedFile(file, kMaxPayloadBytes, "payload", text, error)) {
            std::cerr << "applet-host: the payload file " << file << " " << error << '\n';
            return false;
        }
        o.payload = std::move(text);
    }
    return true;
}

// Standard output failed (a full disk, say): the run stops, since no one
// would see the rest. A reader that went away (`| head -1`) ends it silently,
// as the closed pipe's own signal would.
int outputFailed() {
    if (outputReaderGone()) endForClosedOutput();
    std::cerr << "applet-host: cannot write to standard output (a full disk? a closed pipe?); "
                 "stopped\n";
    return 2;
}

// --world FILE[:NAME]: the presets read and checked, and the one to start in.
// A run needs a preset; a file of one names it already.
std::shared_ptr<const WorldPresets> worldPresets(const Options& o, std::string& preset) {
    if (o.world.empty()) return nullptr;
    const WorldChoice choice = splitWorldArgument(o.world);
    auto presets = std::make_shared<const WorldPresets>(loadWorldPresets(choice.file));
    preset = choice.preset;
    const bool live = o.command == Command::Shell || o.command == Command::Serve;
    if (preset.empty() && !live) {
        if (presets->presets.size() != 1) {
            std::string names;
            for (const auto& n : presets->names()) names += (names.empty() ? "" : ", ") + n;
            throw ScenarioError{choice.file, 0,
                                "name the preset to run in: --world " + choice.file +
                                    ":NAME (presets: " + names + ")"};
        }
        preset = presets->presets.front().name;
    }
    if (!preset.empty()) presets->find(preset);  // throws, with the one it looks like
    return presets;
}

RunSettings sessionSettings(const Options& o) {
    RunSettings settings;
    settings.library = o.library;
    settings.identity = o.identity;
    settings.stateDir = o.stateDir;
    settings.locale = o.locale;
    settings.worlds = worldPresets(o, settings.worldPreset);
    return settings;
}

LiveOptions liveOptions(const Options& o) {
    LiveOptions live;
    live.session = sessionSettings(o);
    live.format = o.format;
    live.diagram = o.diagram;
    live.verbose = o.verbose;
    live.logLevel = o.logLevel;
    live.showSecrets = o.showSecrets;
    live.color = o.color;
    live.port = o.port;
    live.open = o.open;
    return live;
}

int play(const Options& o, const std::vector<Scenario>& scenarios, bool trace, bool summary,
         bool closing) {
    Secrets secrets(o.showSecrets);
    std::unique_ptr<Sink> main =
        o.format == "json" ? makeJsonSink(std::cout, secrets, o.logLevel)
        : o.format == "junit"
            ? makeJunitSink(std::cout)
            : makeTextSink(std::cout, secrets,
                           {o.color, o.verbose, o.logLevel, trace || o.verbose, o.timing});
    std::unique_ptr<Sink> diagram;
    Tee sinks;
    sinks.add(main.get());
    if (!o.diagram.empty()) {
        diagram = openDiagramSink(o.diagram, secrets, o.logLevel);
        if (!diagram) return 2;
        sinks.add(diagram.get());
    }

    RunSettings settings;
    try {
        settings = sessionSettings(o);
    } catch (const ScenarioError& e) {
        std::cerr << "applet-host: " << e.text() << '\n';
        return 2;
    }
    settings.summary = summary;
    int passed = 0, failed = 0;
    for (const auto& scenario : scenarios) {
        progressScenario(scenario.file, passed, failed);
        try {
            const ScenarioResult r =
                o.isolate ? runIsolated(scenario, settings, sinks, secrets, o.messageTimeout)
                          : runScenario(scenario, settings, sinks, secrets);
            passed += r.passed;
            failed += r.failed;
        } catch (const OutputError&) {
            return outputFailed();
        } catch (const ToolError& e) {
            std::cerr << "applet-host: " << e.message << '\n';
            sinks.finish();
            return 2;
        } catch (const ScenarioError& e) {
            std::cerr << "applet-host: " << e.text() << '\n';
            sinks.finish();
            return 2;
        }
    }
    progressClear();
    if (closing) {
        sinks.closing(passed, failed);
        // JSON lines and JUnit stay so: the person's closing line goes to stderr.
        if (o.format != "text") std::cerr << passed << " passed, " << failed << " failed\n";
    }
    sinks.finish();
    if (!o.diagram.empty() && o.format == "text") std::cout << "diagram: " << o.diagram << '\n';
    std::cout.flush();
    if (!std::cout) return outputFailed();
    return failed == 0 ? 0 : 1;
}

// A command that writes to standard output without watching each write:
// when its reader went away meanwhile, it ends as a closed pipe ends.
int wrote(int code) {
    std::cout.flush();
    if (!std::cout && outputReaderGone()) endForClosedOutput();
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread starts: every thread inherits the blocked signals.
    installInterruptHandlers();
    installCrashReport();
    Options o;
    if (auto code = parseOptions(argc, argv, o)) return wrote(*code);

    if (o.command == Command::Validate) return wrote(runValidate(o.validate));
    if (o.isolate && o.format == "junit") {
        std::cerr << "applet-host: --isolate runs each scenario in a process of its own and "
                     "cannot gather one JUnit report of them all; leave out --isolate\n";
        return 2;
    }
    if (o.isolate && !o.diagram.empty()) {
        std::cerr << "applet-host: --isolate runs each scenario in a process of its own and "
                     "cannot draw one diagram of them all; leave out --diagram or --isolate\n";
        return 2;
    }
    // Isolated scenarios each watch their own messages, in their own process.
    const bool played =
        o.command == Command::Demo || o.command == Command::Run || o.command == Command::Send;
    if (played && !o.isolate) watch::setTimeout(o.messageTimeout);

    std::vector<Scenario> scenarios;
    try {
        switch (o.command) {
            case Command::Demo:
                scenarios.push_back(parseScenario(kDemoScenario, "(demo)", "."));
                return play(o, scenarios, true, true, false);
            case Command::Send:
                if (!readPayload(o)) return 2;
                scenarios.push_back(sendScenario(o));  // throws on an unknown peer
                return play(o, scenarios, true, true, false);
            case Command::ListMessages:
                if (!o.diagram.empty()) {
                    std::cerr << "applet-host: list-messages lists the messages and draws no "
                                 "diagram; --diagram is for a session (demo, run, send, replay)\n";
                    return 2;
                }
                return wrote(listMessages(o));
            case Command::Replay:
                return wrote(replay(o));
            case Command::Run: {
                // Every file is checked before any runs: a mistake costs no waiting.
                bool bad = false;
                for (const auto& file : o.files) {
                    try {
                        scenarios.push_back(loadScenario(file));
                    } catch (const ScenarioError& e) {
                        std::cerr << "applet-host: " << e.text() << '\n';
                        bad = true;
                    }
                }
                if (bad) return 2;
                return play(o, scenarios, o.trace, false, true);
            }
            case Command::Shell:
                return runShell(liveOptions(o));
            case Command::Serve:
                return runServe(liveOptions(o));
            case Command::Validate:
                break;  // handled above
        }
    } catch (const ScenarioError& e) {
        std::cerr << "applet-host: " << e.text() << '\n';
        return 2;
    } catch (const ToolError& e) {
        std::cerr << "applet-host: " << e.message << '\n';
        return 2;
    }
    return 0;
}
