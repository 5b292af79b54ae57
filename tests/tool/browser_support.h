// Headless Chromium for the tool's browser tests: where it is, how it is
// started (a fresh profile, nothing fetched from outside), and ChromeDriver
// with Debian's Selenium for the tests that click.
#pragma once

#include <unistd.h>

#include <string>

#include "tool_support.h"

namespace vantle::tool::test {

inline std::string findProgram(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const auto ran = runCommand(std::string("command -v ") + name + " 2>/dev/null");
        if (ran.exit == 0 && !ran.out.empty()) return lines(ran.out).front();
    }
    return {};
}

inline std::string findChromium() {
    return findProgram({"chromium", "chromium-browser"});
}

// Debian's interpreter, which sees Debian's python3-selenium (the python3
// first on PATH may be another one); empty when Selenium or ChromeDriver is
// missing.
inline std::string findSeleniumPython() {
    if (findProgram({"chromedriver"}).empty()) return {};
    const std::string python = "/usr/bin/python3";
    if (access(python.c_str(), X_OK) != 0) return {};
    if (runCommand(python + " -c 'import selenium' 2>/dev/null").exit != 0) return {};
    return python;
}

// The switches every headless start takes: no GPU, no network of its own,
// a profile of its own; no sandbox only where it cannot have one (as root).
inline std::string chromiumSwitches(const std::string& profile) {
    std::string s =
        "--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking "
        "--disable-component-update --disable-sync --disable-dev-shm-usage --user-data-dir=" +
        quote(profile);
    if (geteuid() == 0) s += " --no-sandbox";
    return s;
}

inline constexpr const char* kNoBrowser =
    "chromium is not installed: scripts/bootstrap.sh --browser installs it (CI does)";
inline constexpr const char* kNoDriver =
    "chromium-driver or python3-selenium is not installed: scripts/bootstrap.sh --browser "
    "installs them (CI does)";

}  // namespace vantle::tool::test
