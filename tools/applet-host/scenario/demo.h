// The built-in demo: a whole session of the panel, as a scenario.
#pragma once

namespace vantle::tool {
extern const char* const kDemoScenario;
}
