// Runs a scenario: a fresh world and a freshly loaded applet, its steps in
// order, each step's expectations checked against what the step caused.
#pragma once

#include <optional>
#include <string>

#include "output/output.h"
#include "scenario/scenario.h"
#include "session/session.h"

namespace vantle::tool {

struct RunSettings {
    std::string library;
    Identity identity;
    std::string stateDir;               // empty: a fresh temporary folder
    std::optional<std::string> locale;  // over the scenario's
    bool summary = false;               // send the session's summary to the sink
};

// The output could not be written: there is no one left to tell.
struct OutputError {};

// The scenario's result; throws ToolError when the library does not load or
// the state folder cannot be used, ScenarioError for a mistake found late.
ScenarioResult runScenario(const Scenario& scenario, const RunSettings& settings, Sink& sink,
                           Secrets& secrets);

}  // namespace vantle::tool
