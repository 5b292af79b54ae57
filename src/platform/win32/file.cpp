#include "platform/file.h"

#include <windows.h>

#include <cerrno>
#include <string>

#include "base/log.h"

namespace vantle::platform {
namespace {

// Owns a file handle.
class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : handle_(handle) {}
    ~FileHandle() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

const wchar_t* wide(const std::u16string& text) {
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

bool isMissing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
           error == ERROR_INVALID_NAME || error == ERROR_BAD_NETPATH ||
           error == ERROR_BAD_NET_NAME || error == ERROR_INVALID_DRIVE;
}

// errno for the system error of a failed open or read, which callers log.
bool failWith(DWORD error) {
    if (isMissing(error))
        errno = ENOENT;
    else if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
        errno = EACCES;
    else
        errno = EIO;
    return false;
}

bool refuseKind(const std::u16string& path, bool directory) {
    log::utility(log::kError, log::component::kXml,
                 u"Not reading %s: not a regular file (a directory, device, FIFO or socket)", path);
    errno = directory ? EISDIR : EINVAL;
    return true;
}

bool refuseSize(const std::u16string& path) {
    log::utility(log::kError, log::component::kXml, u"Not reading %s: larger than %d bytes", path,
                 kMaxFileBytes);
    errno = EFBIG;
    return true;
}

// Why a file that exists is not read, from its attributes and size.
bool refuse(const std::u16string& path, DWORD attributes, uint64_t size) {
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))
        return refuseKind(path, (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    if (size > kMaxFileBytes) return refuseSize(path);
    return false;
}

uint64_t sizeOf(DWORD high, DWORD low) {
    return (uint64_t{high} << 32) | low;
}

}  // namespace

bool readFile(const std::u16string& path, std::string& out) {
    if (path.empty() || path.find(u'\0') != std::u16string::npos) {
        errno = EINVAL;
        return false;
    }
    // What the path names is looked at before it is opened, since opening a
    // device or a pipe can act on it; then, since the path may have been
    // replaced meanwhile, the file opened is looked at again.
    // A device name ("NUL", "COM1", "CONIN$", "\\.\...") has no attributes;
    // short of that, only a name that is missing or closed to us fails here.
    WIN32_FILE_ATTRIBUTE_DATA named{};
    if (!GetFileAttributesExW(wide(path), GetFileExInfoStandard, &named)) {
        const DWORD error = GetLastError();
        if (isMissing(error) || error == ERROR_ACCESS_DENIED) return failWith(error);
        return !refuseKind(path, false);
    }
    if (refuse(path, named.dwFileAttributes, sizeOf(named.nFileSizeHigh, named.nFileSizeLow)))
        return false;
    const FileHandle file(CreateFileW(wide(path), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) return failWith(GetLastError());
    if (GetFileType(file.get()) != FILE_TYPE_DISK) return !refuseKind(path, false);
    BY_HANDLE_FILE_INFORMATION opened{};
    if (!GetFileInformationByHandle(file.get(), &opened)) return failWith(GetLastError());
    if (refuse(path, opened.dwFileAttributes, sizeOf(opened.nFileSizeHigh, opened.nFileSizeLow)))
        return false;
    // Read to the end, but never past the limit: the file may grow meanwhile.
    constexpr DWORD kChunk = 64 * 1024;
    std::size_t size = 0;
    for (;;) {
        if (size > kMaxFileBytes) return !refuseSize(path);
        out.resize(size + kChunk);
        DWORD got = 0;
        if (!ReadFile(file.get(), out.data() + size, kChunk, &got, nullptr))
            return failWith(GetLastError());
        if (got == 0) break;
        size += got;
    }
    out.resize(size);
    return true;
}

}  // namespace vantle::platform
