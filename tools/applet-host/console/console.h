// A live session for a person at the console (`shell`, `serve`): one loaded
// applet in one world, messages delivered one at a time as asked, the world
// changed between them, and everything that happened kept, so that the
// session can be saved as a scenario whose expectations are what happened.
// Every call is serialised: one applet instance, one delivery at a time,
// whichever thread asks.
#pragma once

#include <yaml-cpp/yaml.h>

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "output/output.h"
#include "scenario/scenario.h"
#include "session/runner.h"
#include "session/session.h"

namespace vantle::tool {

// What one delivery caused, for the person who asked for it.
struct ConsoleOutcome {
    StepTrace trace;
    std::vector<TraceEvent> events;    // the step's, peers' later deliveries included
    std::vector<std::string> dialogs;  // the dialogs the UI was asked to show
};

class Console {
public:
    // Loads the library and calls initialize; throws ToolError.
    Console(const RunSettings& settings, Secrets& secrets, Sink& sink);
    ~Console();  // finalize
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Delivers NAME from its usual sender (or `from`), with the sender's usual
    // payload unless one is given. Throws ScenarioError for an unknown peer.
    ConsoleOutcome send(const std::string& name, const std::optional<std::string>& payload,
                        const std::optional<std::string>& from = std::nullopt);

    // KEY=VALUE, KEY a world field of scenarios and KEY.SUB a field inside it
    // (quota=0, file_sync=paused, profile=signed-out, features={panel: false},
    // preferences.anyAssetDownloadedYet=false). Throws ScenarioError.
    void changeWorld(const std::string& assignment);
    void changeWorld(const YAML::Node& changes);

    // A title for the steps that follow: a band in the trace, the next
    // step's `title` in the saved scenario.
    void title(const std::string& text);

    // What the panel shows and what the peers hold now.
    nlohmann::json state() const;
    std::string stateText() const;

    // The session so far as a scenario: the world it started in, each
    // delivery and world change as a step, expecting what happened.
    std::string scenario(const std::string& name) const;
    // Every event of the session, as the JSON lines of `--format json` hold them.
    std::vector<TraceEvent> events() const;
    const Secrets& secrets() const { return secrets_; }
    // Every peer a message may come from in this world.
    std::vector<std::string> peers() const;

private:
    YAML::Node currentFeatures() const;

    struct Recorded {
        std::string title;
        std::optional<YAML::Node> world;
        std::string name;
        std::optional<std::string> from, payload;
        bool delivered = false;
        std::optional<std::string> reply;
        std::vector<std::pair<std::pair<std::string, std::string>, int>> sent;  // (to, name), n
        std::vector<std::string> dialogs;
    };

    mutable std::recursive_mutex mutex_;
    RunSettings settings_;
    Secrets& secrets_;
    Sink& sink_;
    std::unique_ptr<StateDir> state_;
    World world_;
    std::unique_ptr<Peers> peers_;
    std::unique_ptr<Session> session_;
    std::vector<Recorded> steps_;
    std::string pendingTitle_;
};

// Splits a console line "NAME [PAYLOAD]" into the name and the payload, if any.
std::pair<std::string, std::optional<std::string>> splitCommand(const std::string& line);

}  // namespace vantle::tool
