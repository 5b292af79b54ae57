// Saved work the console opens (`shell FILE`, `serve FILE`): a scenario, or a
// trace written with --format json, as the steps a person delivers again one
// at a time, forward and back, and from any of which the session goes on live.
#pragma once

#include <yaml-cpp/yaml.h>

#include <optional>
#include <string>
#include <vector>

namespace vantle::tool {

struct PlannedStep {
    std::string title;
    std::optional<YAML::Node> world;  // changes of the world
    std::string name;                 // empty: no message
    std::optional<std::string> from, payload;
    // One line for a person: "WillStartDownload", "world {file_sync: paused}".
    std::string describe() const;
};

struct SavedWork {
    std::string file;
    bool trace = false;               // a trace, whose peers' own deliveries follow the steps'
    std::optional<YAML::Node> world;  // the world it starts in
    std::vector<PlannedStep> steps;
};

// Reads a scenario (checked as `run` checks one) or a trace (JSON lines);
// throws ScenarioError or ToolError saying what is wrong. initialize and
// finalize are the console's own calls and are left out.
SavedWork openSavedWork(const std::string& file);

}  // namespace vantle::tool
