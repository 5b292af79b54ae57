#include "library_handle.h"

#include <windows.h>

#include "base/utf.h"

namespace vantle::host {
namespace {

// Backslashes only: LoadLibraryW and GetModuleHandleW want them.
std::wstring widePath(const std::string& path) {
    const std::u16string text = utf::toUtf16(path);
    std::wstring wide(text.begin(), text.end());
    for (wchar_t& c : wide)
        if (c == L'/') c = L'\\';
    return wide;
}

std::string systemMessage(DWORD code) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length ? std::string(text, length) : std::string();
    if (text) LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    return message;
}

template <class Fn>
Fn entryPoint(void* module, const char* name) {
    return reinterpret_cast<Fn>(
        reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name)));
}

}  // namespace

// The DLL's own file, never its import library; LoadLibraryW finds the
// libraries it imports beside it or in the system folders.
LibraryHandle::LibraryHandle(const std::string& path) {
    handle_ = LoadLibraryW(widePath(path).c_str());
    if (!handle_) {
        const DWORD code = GetLastError();
        error_ = "LoadLibrary failed with error " + std::to_string(code);
        if (const std::string why = systemMessage(code); !why.empty()) error_ += ": " + why;
        return;
    }
    initialize = entryPoint<decltype(initialize)>(handle_, "initialize");
    processMessage = entryPoint<decltype(processMessage)>(handle_, "processMessage");
    finalize = entryPoint<decltype(finalize)>(handle_, "finalize");
    if (!initialize || !processMessage || !finalize) {
        error_ = "the library lacks initialize, processMessage or finalize";
        FreeLibrary(static_cast<HMODULE>(handle_));
        handle_ = nullptr;
        initialize = nullptr;
        processMessage = nullptr;
        finalize = nullptr;
    }
}

LibraryHandle::~LibraryHandle() {
    if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
}

bool LibraryHandle::isLoaded(const std::string& path) {
    return GetModuleHandleW(widePath(path).c_str()) != nullptr;
}

bool LibraryHandle::inLoadedImage(const void* address) {
    HMODULE module = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                  GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              static_cast<LPCWSTR>(address), &module) != 0;
}

}  // namespace vantle::host
