// Running applet-host as a user does, and reading what it printed.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vantle::tool::test {

struct Ran {
    int exit = -1;  // the exit code; -1 when it died of a signal
    int signal = 0;
    std::string out;  // standard output (standard error too when asked)
};

inline std::string quote(const std::string& s) {
    // Appended in place: GCC 12 warns wrongly (-Wrestrict) of "text" + std::string&&.
    std::string out(1, '\'');
    for (char c : s) {
        if (c == '\'')
            out.append("'\\''");
        else
            out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

// Adds an argument to a shell command line, quoted.
inline void addArgument(std::string& command, const std::string& argument) {
    command.push_back(' ');
    command.append(quote(argument));
}

// Runs a shell command line and collects its output.
inline Ran runCommand(const std::string& command) {
    Ran ran;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return ran;
    std::array<char, 4096> buffer{};
    std::size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) ran.out.append(buffer.data(), n);
    const int status = pclose(pipe);
    if (WIFEXITED(status)) ran.exit = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) ran.signal = WTERMSIG(status);
    return ran;
}

// applet-host with these arguments; `withErrors` adds standard error to the output.
inline Ran appletHost(const std::vector<std::string>& args, bool withErrors = true) {
    std::string command = quote(VANTLE_APPLET_HOST);
    for (const auto& a : args) addArgument(command, a);
    if (withErrors)
        command += " 2>&1";
    else
        command += " 2>/dev/null";
    return runCommand(command);
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// A fresh folder, removed with the object.
class TempDir {
public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tool-test-XXXXXX").string();
        path_ = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name, const std::string& content) const {
        const auto p = path_ / name;
        std::ofstream(p) << content;
        return p.string();
    }

private:
    std::filesystem::path path_;
};

inline std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

}  // namespace vantle::tool::test
