// The console's page, served by `applet-host serve`.
#pragma once

namespace vantle::tool {
extern const char* const kConsolePage;
}  // namespace vantle::tool
