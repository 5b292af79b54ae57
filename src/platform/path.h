// Joining a component to a path by the platform's rule.
#pragma once

#include <string>
#include <string_view>

namespace vantle::platform {

// Joins `component` to `path` with exactly one separator between them ("\"
// on Windows, where "/" also counts as one at the joint; "/" elsewhere).
// False, with `path` unchanged, when either is empty or the result would not
// fit the platform's path limit including the terminator: 260 units on
// Windows (MAX_PATH), PATH_MAX elsewhere. Unlike PathAppend, ".." and an
// absolute component are joined as they are, never resolved.
bool appendPath(std::u16string& path, std::u16string_view component);

}  // namespace vantle::platform
