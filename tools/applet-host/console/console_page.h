// The console's page, served by `applet-host serve`: one self-contained
// document, its style and script inside.
#pragma once

#include <string>

namespace vantle::tool {

const std::string& consolePage();

}  // namespace vantle::tool
