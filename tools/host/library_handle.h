// The applet library opened as a host opens it: dlopen'ed with every symbol
// bound at once, its three entry points looked up, dlclose'd at the end.
#pragma once

#include <dlfcn.h>

#include <string>

#include "VantlePanel_BL.h"

namespace vantle::host {

class LibraryHandle {
public:
    explicit LibraryHandle(const std::string& path) {
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) {
            const char* why = dlerror();
            error_ = why ? why : "dlopen failed";
            return;
        }
        initialize = reinterpret_cast<decltype(initialize)>(dlsym(handle_, "initialize"));
        processMessage =
            reinterpret_cast<decltype(processMessage)>(dlsym(handle_, "processMessage"));
        finalize = reinterpret_cast<decltype(finalize)>(dlsym(handle_, "finalize"));
        if (!initialize || !processMessage || !finalize) {
            error_ = "the library lacks initialize, processMessage or finalize";
            dlclose(handle_);
            handle_ = nullptr;
            initialize = nullptr;
            processMessage = nullptr;
            finalize = nullptr;
        }
    }
    ~LibraryHandle() {
        if (handle_) dlclose(handle_);
    }
    LibraryHandle(const LibraryHandle&) = delete;
    LibraryHandle& operator=(const LibraryHandle&) = delete;

    bool ok() const { return handle_ != nullptr; }
    const std::string& error() const { return error_; }

    // Whether the library at `path` is still mapped into the process.
    static bool isLoaded(const std::string& path) {
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!handle) return false;
        dlclose(handle);
        return true;
    }

    decltype(&::initialize) initialize = nullptr;
    decltype(&::processMessage) processMessage = nullptr;
    decltype(&::finalize) finalize = nullptr;

private:
    void* handle_ = nullptr;
    std::string error_;
};

}  // namespace vantle::host
