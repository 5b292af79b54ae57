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

#include "console/console_catalogue.h"
#include "console/saved_work.h"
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
    // Loads the library and calls initialize; throws ToolError. Every
    // console has an id of its own, so that a page can tell a new session
    // (after a restart) from the one it showed.
    // With `work`, the session starts in its world, and its steps wait to be
    // delivered one at a time (forward, back), until the session goes live.
    Console(const RunSettings& settings, Secrets& secrets, Sink& sink,
            std::optional<SavedWork> work = std::nullopt);
    ~Console();  // finalize
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    const std::string& id() const { return id_; }

    // Delivers NAME from its usual sender (or `from`), with the sender's usual
    // payload unless one is given. The line is checked as `run` checks a
    // step first (ScenarioError, in run's words), and a name the panel does
    // not handle is refused unless it is sent `onPurpose`.
    ConsoleOutcome send(const std::string& name, const std::optional<std::string>& payload,
                        const std::optional<std::string>& from = std::nullopt,
                        bool onPurpose = false);

    // Sends message `n` (from 1) of the messages sent so far again, as it
    // was sent. Throws ScenarioError for a number out of range.
    ConsoleOutcome again(std::size_t n);

    // The saved work opened: deliver its next step; go back one step (the
    // session starts again and delivers the steps before it, under a new
    // id); or go on live from here, when anything typed or sent is what
    // comes next. A message sent or world changed from outside goes live
    // too. Throw ScenarioError when there is no such step.
    ConsoleOutcome forward();
    void back();
    void goLive();
    bool opened() const;

    // The dialogs the panel asked for that no answer has closed yet, and
    // their answers, numbered from 1 over all of them in this order.
    std::vector<std::string> openDialogs() const;
    std::vector<DialogAnswer> openAnswers() const;
    // Gives the UI's answer to an open dialog: its label (any case) or its
    // number. Throws ScenarioError when no open dialog has it.
    ConsoleOutcome answer(const std::string& labelOrNumber);

    // KEY=VALUE, KEY a world field of scenarios and KEY.SUB a field inside it
    // (quota=0, file_sync=paused, profile=signed-out, features={panel: false},
    // preferences.anyAssetDownloadedYet=false). Throws ScenarioError.
    void changeWorld(const std::string& assignment);
    void changeWorld(const YAML::Node& changes);

    // The world presets given with --world FILE, and one applied as a world
    // change (its fields over the world as it is). Throws ScenarioError for
    // a name the file lacks, in the words `--world` uses.
    std::vector<std::string> presets() const;
    void usePreset(const std::string& name);

    // A title for the steps that follow: a band in the trace, the next
    // step's `title` in the saved scenario.
    void title(const std::string& text);

    // What the panel shows and what the peers hold now.
    nlohmann::json state() const;
    std::string stateText() const;

    // The session so far as a scenario: the world it started in, each
    // delivery and world change as a step, expecting what happened.
    std::string scenario(const std::string& name) const;
    // Writes it to `file` whole or not at all (a temporary file beside it,
    // then renamed); throws ToolError saying why.
    void save(const std::string& file);
    // Steps since the last save (all of them, before one).
    std::size_t unsavedSteps() const;
    std::size_t stepCount() const;
    // Every event of the session, as the JSON lines of `--format json` hold them.
    std::vector<TraceEvent> events() const;
    const Secrets& secrets() const { return secrets_; }
    // Every peer a message may come from in this world.
    std::vector<std::string> peers() const;

private:
    YAML::Node currentFeatures() const;
    void start();
    void stop();
    ConsoleOutcome deliver(const std::string& name, const std::optional<std::string>& payload,
                           const std::optional<std::string>& from, bool onPurpose);
    void applyChanges(const YAML::Node& changes);
    ConsoleOutcome stepOnce();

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

    std::string id_;
    std::vector<std::string> open_;  // dialogs asked for and not answered
    std::size_t saved_ = 0;          // steps_ written by the last save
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
    std::optional<SavedWork> work_;
    std::size_t at_ = 0;              // steps of the work delivered
    std::vector<std::size_t> marks_;  // where each step forward began
    bool live_ = false;
};

// Writes `text` to `file` whole or not at all: a temporary file in the same
// folder, then renamed over it. Throws ToolError saying why it could not.
void writeFileWhole(const std::string& file, const std::string& text);

// Splits a console line "NAME [PAYLOAD]" into the name and the payload, if any.
std::pair<std::string, std::optional<std::string>> splitCommand(const std::string& line);

}  // namespace vantle::tool
