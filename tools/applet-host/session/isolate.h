// run --isolate: each scenario in a child process of its own, so that a crash
// or a hang of the applet fails that scenario and the run goes on.
#pragma once

#include "output/output.h"
#include "session/runner.h"

namespace vantle::tool {

// Runs the scenario in a child process whose trace goes to the same output;
// a child that dies or hangs counts as one more failed expectation. Throws
// ToolError as runScenario does.
ScenarioResult runIsolated(const Scenario& scenario, const RunSettings& settings, Sink& sink,
                           Secrets& secrets, double messageTimeout);

}  // namespace vantle::tool
