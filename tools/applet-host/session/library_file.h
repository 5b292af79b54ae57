// What a library file is, read from its ELF or PE headers without loading it:
// so that a library that does not load can be explained (a 32-bit artefact, a
// shared object that is no applet), and its exports checked. A Windows DLL
// runs through applet-probe.exe under Wine (tools/host/posix/remote_library.h).
#pragma once

#include <string>
#include <vector>

namespace vantle::tool {

struct LibraryFile {
    bool exists = false;
    bool elf = false;
    bool pe = false;  // a Windows image; `machine` is then the PE machine (0x14c: i386)
    int bits = 0;     // 32 or 64
    unsigned machine = 0;
    bool sharedObject = false;
    std::vector<std::string>
        exports;        // defined global dynamic symbols (a DLL's export names), sorted
    std::string error;  // why the headers could not be read
};

LibraryFile inspectLibrary(const std::string& path);

// The three entry points every applet exports.
inline const std::vector<std::string> kEntryPoints = {"finalize", "initialize", "processMessage"};

// Why the library at `path` did not load (`dlopenError` is what dlopen said),
// in words, with what to do about it.
std::string explainLoadFailure(const std::string& path, const std::string& dlopenError);

}  // namespace vantle::tool
