#include "scenario/input_limits.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

namespace vantle::tool {
namespace fs = std::filesystem;
namespace {

std::string mebibytes(std::uintmax_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1u << 20));
    return text;
}

std::string overLimit(std::uintmax_t size, std::uintmax_t limit, const char* what) {
    return (size == 0 ? std::string("is larger than ") : "is " + mebibytes(size) + ", over ") +
           "the limit of " + std::to_string(limit >> 20) + " MiB for a " + what;
}

// The length of the UTF-8 sequence at `at`, or 0 when it is malformed.
std::size_t sequenceLength(std::string_view text, std::size_t at) {
    const auto c = static_cast<unsigned char>(text[at]);
    std::size_t n = c < 0x80           ? 1
                    : (c >> 5) == 0x6  ? 2
                    : (c >> 4) == 0xE  ? 3
                    : (c >> 3) == 0x1E ? 4
                                       : 0;
    if (n == 0 || at + n > text.size()) return 0;
    for (std::size_t i = 1; i < n; ++i)
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 0;
    return n;
}

}  // namespace

bool readLimitedFile(const std::string& path, std::uintmax_t limit, const char* what,
                     std::string& text, std::string& error) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) {
        error = "cannot read the file (does it exist?)";
        return false;
    }
    if (fs::is_directory(status)) {
        error = std::string("is a directory, not a ") + what + " file";
        return false;
    }
    if (!fs::is_regular_file(status)) {
        error = std::string("is not a regular file (a device, a pipe or a socket); a ") + what +
                " is read from a file";
        return false;
    }
    const std::uintmax_t size = fs::file_size(path, ec);
    if (!ec && size > limit) {
        error = overLimit(size, limit, what);
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the file (is it readable?)";
        return false;
    }
    // The size may have changed since it was asked: never more than the limit.
    text.assign(ec ? 0 : static_cast<std::size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    char more[4096];
    while (in.read(more, sizeof more) || in.gcount() > 0) {
        text.append(more, static_cast<std::size_t>(in.gcount()));
        if (text.size() > limit) {
            error = overLimit(0, limit, what);
            return false;
        }
    }
    return true;
}

bool readLimitedStdin(std::uintmax_t limit, const char* what, std::string& text,
                      std::string& error) {
    text.clear();
    char buffer[65536];
    while (std::cin.read(buffer, sizeof buffer) || std::cin.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(std::cin.gcount()));
        if (text.size() > limit) {
            error = "standard input " + overLimit(0, limit, what);
            return false;
        }
    }
    return true;
}

std::string clipText(std::string_view text, std::size_t width) {
    if (text.size() <= width) return std::string(text);
    std::size_t cut = width;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut)) + "… (+" + std::to_string(text.size() - cut) +
           " bytes)";
}

std::size_t firstNonText(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t n = sequenceLength(text, at);
        if (n == 0 || text[at] == '\0') return at;
        at += n;
    }
    return std::string_view::npos;
}

std::string printable(std::string_view text, std::size_t width) {
    std::string out;
    std::size_t at = 0;
    while (at < text.size() && out.size() < width) {
        const std::size_t n = sequenceLength(text, at);
        const auto c = static_cast<unsigned char>(text[at]);
        if (n == 0 || c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
            ++at;
            continue;
        }
        out.append(text.substr(at, n));
        at += n;
    }
    if (at < text.size()) out += "…";
    return out;
}

}  // namespace vantle::tool
