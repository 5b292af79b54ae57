// The applet library opened as a host opens it, its three entry points looked
// up, closed at the end: dlopen with every symbol bound at once, or
// LoadLibraryW of the DLL's own file on Windows (posix/, win32/). On Linux a
// Windows DLL is run by applet-probe.exe under Wine behind the same entry
// points (posix/remote_library.h).
#pragma once

#include <string>

#include "VantlePanel_BL.h"

namespace vantle::host {

class LibraryHandle {
public:
    // `path` is UTF-8.
    explicit LibraryHandle(const std::string& path);
    ~LibraryHandle();
    LibraryHandle(const LibraryHandle&) = delete;
    LibraryHandle& operator=(const LibraryHandle&) = delete;

    bool ok() const { return handle_ != nullptr; }
    const std::string& error() const { return error_; }

    // Whether the library at `path` is still mapped into the process.
    static bool isLoaded(const std::string& path);
    // Whether `address` lies in the image of a loaded object (a constant of
    // the library, say), not on the heap or a stack.
    static bool inLoadedImage(const void* address);

    decltype(&::initialize) initialize = nullptr;
    decltype(&::processMessage) processMessage = nullptr;
    decltype(&::finalize) finalize = nullptr;

private:
    void* handle_ = nullptr;
    bool remote_ = false;  // a DLL in applet-probe.exe (posix/remote_library.h)
    std::string error_;
};

}  // namespace vantle::host
