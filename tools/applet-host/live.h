// The live console: `shell` (a line a command, on a terminal or from a pipe)
// and `serve` (the same session in a browser page on 127.0.0.1).
#pragma once

#include "options.h"

namespace vantle::tool {

int runShell(const Options& options);
int runServe(const Options& options);

}  // namespace vantle::tool
