// What the tests need to know of the platform they run on.
#pragma once

#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace vantle::test {

// What the library joins path components with.
inline constexpr char kPathSeparator = '/';

// Paths that name something other than a regular file, made for a test in
// `directory` (which exists): the ones a peer could name on this platform.
// Devices (one that never ends), a FIFO without a writer, a link to a
// device, a directory.
inline std::vector<std::filesystem::path> specialFiles(const std::filesystem::path& directory) {
    const std::filesystem::path fifo = directory / "fifo";
    const std::filesystem::path link = directory / "zero";
    std::filesystem::create_directories(directory / "dir");
    if (::mkfifo(fifo.c_str(), 0600) != 0) return {};
    std::filesystem::create_symlink("/dev/zero", link);
    return {"/dev/zero", "/dev/null", fifo, link, directory / "dir"};
}

// Aligned memory that freeAligned releases (std::free here).
inline void* allocateAlignedBlock(std::size_t align, std::size_t size) {
    return std::aligned_alloc(align, (size + align - 1) / align * align);
}
inline void freeAligned(void* p) {
    std::free(p);
}

// Times this thread was put off the processor against its will.
inline long involuntarySwitches() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nivcsw;
}

}  // namespace vantle::test
