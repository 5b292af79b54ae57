// applet-host validate: a battery of named checks of a library file against
// the contract of the C boundary. Each check runs in a child process of its
// own with a fresh load of the library and a timeout, so that a crash or a
// hang fails that one check, named with what the library was handling.
#pragma once

#include <string>
#include <vector>

namespace vantle::tool {

struct ValidateOptions {
    std::string library;
    std::vector<std::string> only;  // names, or groups ("payload" for payload.*)
    bool list = false;
    std::string format = "text";  // text, json, junit
    int jobs = 0;                 // 0: as many as there are cores, at most 4
    double timeout = 60;          // seconds per message; a check may take ten times that
    std::string scenarios;        // empty: scenarios/ here, else the source tree's
    bool color = false;
};

// What one check reports from its child process.
class CheckReport {
public:
    explicit CheckReport(int fd) : fd_(fd) {}
    // A fault found; the check goes on, and fails at its end.
    void fail(const std::string& what);
    // A line of what the check is doing, kept for the report of a crash or hang.
    void trace(const std::string& line);
    bool failed() const { return failed_; }

private:
    int fd_;
    bool failed_ = false;
};

// What a check gets to work with.
struct CheckInput {
    std::string library;
    std::string scenario;  // the file, for the checks of one scenario
};

// One row of the battery.
struct CheckDef {
    std::string name;
    std::string what;  // one line, for --list and the reports
    void (*run)(const CheckInput&, CheckReport&) = nullptr;
    std::string scenario;  // the scenario file of a scenario check
};

// The table of checks, with one check per scenario file of `scenarioDir`.
std::vector<CheckDef> validationChecks(const std::string& scenarioDir);

// Runs the battery; returns the exit code (0 all passed, 1 a check failed,
// 2 bad input).
int runValidate(const ValidateOptions& options);

}  // namespace vantle::tool
