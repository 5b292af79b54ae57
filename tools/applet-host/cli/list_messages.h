// `applet-host list-messages`: every message the panel handles, with the
// thread it comes on and the peer that sends it, and every message it sends.
#pragma once

#include "cli/options.h"

namespace vantle::tool {

int listMessages(const Options& options);

}  // namespace vantle::tool
