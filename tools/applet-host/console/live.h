// The live console: `shell` (a line a command, on a terminal or from a pipe)
// and `serve` (the same session in a browser page on 127.0.0.1).
#pragma once

#include <string>

#include "session/runner.h"

namespace vantle::tool {

// What the console takes from the command line.
struct LiveOptions {
    RunSettings session;  // the library, the identity, the state folder, the locale
    std::string format = "text";
    std::string diagram;  // empty: none
    bool verbose = false;
    int logLevel = 0;
    bool showSecrets = false;
    bool color = false;
    int port = 8765;   // serve; 0: any free port
    std::string open;  // a scenario or trace to step through; empty: none
};

int runShell(const LiveOptions& options);
int runServe(const LiveOptions& options);

}  // namespace vantle::tool
