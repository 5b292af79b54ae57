// Runs a scenario: a fresh world and a freshly loaded applet, its steps in
// order, each step's expectations checked against what the step caused.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "output/output.h"
#include "scenario/scenario.h"
#include "scenario/world_presets.h"
#include "session/session.h"

namespace vantle::tool {

struct RunSettings {
    std::string library;
    Identity identity;
    std::string stateDir;                        // empty: a fresh temporary folder
    std::optional<std::string> locale;           // over the scenario's
    bool summary = false;                        // send the session's summary to the sink
    std::shared_ptr<const WorldPresets> worlds;  // --world FILE; null: none given
    std::string worldPreset;  // the preset the session starts in; empty: the default world
    std::size_t keptTextBytes = 0;  // of each payload and text in the trace; 0: all
};

// The preset of the settings applied to `world` (nothing without one).
void applyPreset(World& world, const RunSettings& settings);
// "NAME (FILE)" of the preset, or empty.
std::string presetLabel(const RunSettings& settings);

// The output could not be written: there is no one left to tell.
struct OutputError {};

// The scenario's result; throws ToolError when the library does not load or
// the state folder cannot be used, ScenarioError for a mistake found late.
ScenarioResult runScenario(const Scenario& scenario, const RunSettings& settings, Sink& sink,
                           Secrets& secrets);

}  // namespace vantle::tool
