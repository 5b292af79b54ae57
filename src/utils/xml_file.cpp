#include "utils/xml_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "base/log.h"
#include "base/utf.h"

namespace vantle {
namespace {

// Replaces every CR LF of `text` by LF.
template <class Text>
void foldLineEnds(Text& text) {
    using Char = typename Text::value_type;
    if (text.find(Char('\r')) == Text::npos) return;
    auto out = text.begin();
    for (auto in = text.begin(); in != text.end(); ++in) {
        if (*in == Char('\r') && in + 1 != text.end() && in[1] == Char('\n')) continue;
        *out++ = *in;
    }
    text.erase(out, text.end());
}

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
    if (static_cast<unsigned long long>(status.st_size) > kMaxTextFileBytes) {
        log::utility(log::kError, log::component::kXml, u"Not reading %s: larger than %d bytes",
                     path, kMaxTextFileBytes);
        errno = EFBIG;
        return true;
    }
    return false;
}

// All bytes of the regular file at `path`; false (with errno set) when it
// cannot be opened or read, is no regular file or is too large.
bool readBytes(const std::u16string& path, std::string& out) {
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
        if (size > kMaxTextFileBytes) {
            log::utility(log::kError, log::component::kXml, u"Not reading %s: larger than %d bytes",
                         path, kMaxTextFileBytes);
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

void appendUtf16Bytes(std::string_view bytes, bool bigEndian, std::u16string& out) {
    out.reserve(out.size() + bytes.size() / 2 + 1);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto first = static_cast<unsigned char>(bytes[i]);
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        out.push_back(
            static_cast<char16_t>(bigEndian ? (first << 8) | second : (second << 8) | first));
    }
    // A lone last byte is no character; keep a mark of it rather than lose it.
    if (bytes.size() % 2 != 0) out.push_back(u'\uFFFD');
}

}  // namespace

// A byte-order mark decides the encoding: UTF-8, or UTF-16 of either byte
// order; without one the file is UTF-8. A file that opens but cannot be read
// to its end (an I/O error) counts as not read.
bool utilReadUTF8File(const std::u16string& path, std::u16string& out) {
    out.clear();
    try {
        std::string bytes;
        if (!readBytes(path, bytes)) return false;
        std::u16string text;
        const std::string_view view = bytes;
        if (view.starts_with("\xFF\xFE") || view.starts_with("\xFE\xFF")) {
            appendUtf16Bytes(view.substr(2), view[0] == '\xFE', text);
        } else {
            utf::appendUtf16(view.substr(view.starts_with("\xEF\xBB\xBF") ? 3 : 0), text);
        }
        foldLineEnds(text);
        out = std::move(text);
        return true;
    } catch (...) {
        out.clear();
        return false;
    }
}

}  // namespace vantle
