// The current user's value store, standing in for the registry hive of the
// desktop client: one UTF-8 file, ${XDG_CONFIG_HOME:-$HOME/.config}/Talvo/registry.ini,
// with a section per key and a "name=value" line per value:
//
//     [Software\Talvo\XLCID]
//     LMLangPref=de_DE
//
// Lines that begin with ";" or "#" are comments; other lines that are neither
// a section nor hold a "=" are ignored. readUserValue (platform/user_store.h)
// gives the text after the first "=" of the value line, exactly as written but
// for its line terminator; key and value names compare exactly.
#pragma once

#include <string>

namespace vantle::platform {

// The store's file name, or empty when neither XDG_CONFIG_HOME (absolute) nor
// HOME is set.
std::string userStorePath();

}  // namespace vantle::platform
