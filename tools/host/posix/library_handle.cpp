/*
 * Opens a library in this process or through the probe, chosen by the file's first bytes. Either
 * way the three pointers are set together or stay null, and a non-null handle_ marks success. The
 * destructor undoes whichever opening succeeded.
 */
#include "library_handle.h"

#include <dlfcn.h>

#include "posix/remote_library.h"

namespace vantle::host {

// A Windows DLL runs in applet-probe.exe under Wine, behind the same three
// entry points.
LibraryHandle::LibraryHandle(const std::string& path) {
    if (remote::isPortableExecutable(path)) {
        // On failure remote_ stays false, so destroying this object leaves a probe that another
        // handle opened running.
        if (!remote::open(path, error_)) return;
        handle_ = this;  // any non-null mark
        remote_ = true;
        initialize = &remote::initialize;
        processMessage = &remote::processMessage;
        finalize = &remote::finalize;
        return;
    }
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* why = dlerror();
        error_ = why ? why : "dlopen failed";
        return;
    }
    initialize = reinterpret_cast<decltype(initialize)>(dlsym(handle_, "initialize"));
    processMessage = reinterpret_cast<decltype(processMessage)>(dlsym(handle_, "processMessage"));
    finalize = reinterpret_cast<decltype(finalize)>(dlsym(handle_, "finalize"));
    if (!initialize || !processMessage || !finalize) {
        error_ = "the library lacks initialize, processMessage or finalize";
        // Clearing handle_ after this makes ok() false and keeps the destructor from closing
        // twice.
        dlclose(handle_);
        handle_ = nullptr;
        initialize = nullptr;
        processMessage = nullptr;
        finalize = nullptr;
    }
}

LibraryHandle::~LibraryHandle() {
    if (remote_)
        remote::close();
    else if (handle_)
        dlclose(handle_);
}

bool LibraryHandle::isLoaded(const std::string& path) {
    if (remote::isOpen(path)) return true;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return false;
    // RTLD_NOLOAD loads nothing, but a hit adds a reference, which this gives back.
    dlclose(handle);
    return true;
}

bool LibraryHandle::inLoadedImage(const void* address) {
    Dl_info info{};
    return remote::isConstant(address) || dladdr(address, &info) != 0;
}

}  // namespace vantle::host
