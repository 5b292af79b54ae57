// The current user's value store, standing in for the registry hive of the
// desktop client: one UTF-8 file, ${XDG_CONFIG_HOME:-$HOME/.config}/Talvo/registry.ini,
// with a section per key and a "name=value" line per value:
//
//     [Software\Talvo\XLCID]
//     LMLangPref=de_DE
//
// Lines that begin with ";" or "#" are comments; other lines that are neither
// a section nor hold a "=" are ignored.
#pragma once

#include <string>
#include <string_view>

namespace vantle::platform {

// The store's file name, or empty when neither XDG_CONFIG_HOME (absolute) nor
// HOME is set.
std::string userStorePath();

// The text after the first "=" of the value line, exactly as written but for
// its line terminator. Empty when the file, the section or the value is
// missing. Key and value names compare exactly. The file is read on each call.
std::u16string readUserValue(std::u16string_view key, std::u16string_view valueName) noexcept;

}  // namespace vantle::platform
