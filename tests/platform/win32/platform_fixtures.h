// What the tests need to know of the platform they run on.
#pragma once

#include <filesystem>
#include <vector>

namespace vantle::test {

// What the library joins path components with.
inline constexpr char kPathSeparator = '\\';

// Paths that name something other than a regular file, made for a test in
// `directory` (which exists): the ones a peer could name on this platform.
// The null and console devices, a directory.
inline std::vector<std::filesystem::path> specialFiles(const std::filesystem::path& directory) {
    std::filesystem::create_directories(directory / "dir");
    return {"NUL", "\\\\.\\NUL", "CONIN$", directory / "dir"};
}

}  // namespace vantle::test
