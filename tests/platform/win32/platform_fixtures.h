// What the tests need to know of the platform they run on.
#pragma once

#include <malloc.h>

#include <cstdlib>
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

// Aligned memory that freeAligned releases (msvcrt has no aligned_alloc, and
// its aligned blocks go back through _aligned_free, not free).
inline void* allocateAlignedBlock(std::size_t align, std::size_t size) {
    return _aligned_malloc(size ? size : 1, align);
}
inline void freeAligned(void* p) {
    _aligned_free(p);
}

// Times this thread was put off the processor against its will: Windows
// keeps no such count for a thread, so none are known.
inline long involuntarySwitches() {
    return 0;
}

}  // namespace vantle::test
