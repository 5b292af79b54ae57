#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/log.h"
#include "base/utf.h"

namespace vantle::platform {
namespace {

// Owns a file descriptor.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Why a file that exists is not read; logged with its path.
bool refuse(const std::u16string& path, const struct stat& status) {
    if (!S_ISREG(status.st_mode)) {
        log::utility(log::kError, log::component::kXml,
                     u"Not reading %s: not a regular file (a directory, device, FIFO or socket)",
                     path);
        errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        return true;
    }
    if (static_cast<unsigned long long>(status.st_size) > kMaxFileBytes) {
        log::utility(log::kError, log::component::kXml, u"Not reading %s: larger than %d bytes",
                     path, kMaxFileBytes);
        errno = EFBIG;
        return true;
    }
    return false;
}

}  // namespace

bool readFile(const std::u16string& path, std::string& out) {
    if (path.find(u'\0') != std::u16string::npos) {
        errno = EINVAL;
        return false;
    }
    const std::string name = utf::toUtf8(path);
    // What the path names is looked at before it is opened, since opening a
    // device can act on it; then, since the path may have been replaced
    // meanwhile, the file opened is looked at again, and opening never waits
    // (a FIFO without a writer would make it wait for one).
    struct stat status {};
    if (::stat(name.c_str(), &status) != 0 || refuse(path, status)) return false;
    const FileDescriptor file(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) return false;
    if (::fstat(file.get(), &status) != 0 || refuse(path, status)) return false;
    // Read to the end, but never past the limit: the file may grow meanwhile.
    constexpr std::size_t kChunk = 64 * 1024;
    std::size_t size = 0;
    for (;;) {
        if (size > kMaxFileBytes) {
            log::utility(log::kError, log::component::kXml, u"Not reading %s: larger than %d bytes",
                         path, kMaxFileBytes);
            errno = EFBIG;
            return false;
        }
        out.resize(size + kChunk);
        const ssize_t got = ::read(file.get(), out.data() + size, kChunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        size += static_cast<std::size_t>(got);
    }
    out.resize(size);
    return true;
}

}  // namespace vantle::platform
