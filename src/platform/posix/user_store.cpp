#include "platform/posix/user_store.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "base/utf.h"
#include "platform/user_store.h"

namespace vantle::platform {

std::string userStorePath() {
    std::string base;
    // XDG base directories are absolute; a relative value is ignored.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
        base = config;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::string(home) + "/.config";
    } else {
        return {};
    }
    return base + "/Talvo/registry.ini";
}

std::u16string readUserValue(std::u16string_view key, std::u16string_view valueName) noexcept {
    try {
        const std::string path = userStorePath();
        if (path.empty()) return {};
        std::ifstream file(path, std::ios::binary);
        if (!file) return {};
        const std::string content{std::istreambuf_iterator<char>(file),
                                  std::istreambuf_iterator<char>()};

        const std::string section = utf::toUtf8(key);
        const std::string name = utf::toUtf8(valueName);
        std::string_view rest = content;
        if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
        bool inSection = false;
        while (!rest.empty()) {
            const std::size_t end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            if (end == std::string_view::npos) {
                rest = {};
            } else {
                rest.remove_prefix(end + 1);
                if (line.ends_with('\r')) line.remove_suffix(1);
            }
            if (line.empty() || line.front() == ';' || line.front() == '#') continue;
            if (line.front() == '[') {
                if (line.size() >= 2 && line.back() == ']')
                    inSection = line.substr(1, line.size() - 2) == section;
                continue;
            }
            if (!inSection) continue;
            const std::size_t equals = line.find('=');
            if (equals != std::string_view::npos && line.substr(0, equals) == name)
                return utf::toUtf16(line.substr(equals + 1));
        }
    } catch (...) {
        // An unreadable store reads as an absent value.
    }
    return {};
}

}  // namespace vantle::platform
