#include "session/isolate.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <sstream>

#include "session/watch.h"

namespace vantle::tool {
namespace {

void writeAll(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

[[noreturn]] void child(const Scenario& scenario, const RunSettings& settings, Sink& sink,
                        Secrets& secrets, double messageTimeout, int fd) {
    // What the child printed must be out before it can die.
    std::cout << std::unitbuf;
    watch::setTimeout(messageTimeout);
    std::string result;
    try {
        const ScenarioResult r = runScenario(scenario, settings, sink, secrets);
        result = "ok " + std::to_string(r.passed) + " " + std::to_string(r.failed);
    } catch (const ToolError& e) {
        result = "tool " + e.message;
    } catch (const ScenarioError& e) {
        result = "scenario " + e.text();
    }
    std::cout.flush();
    writeAll(fd, result);
    _exit(0);
}

}  // namespace

ScenarioResult runIsolated(const Scenario& scenario, const RunSettings& settings, Sink& sink,
                           Secrets& secrets, double messageTimeout) {
    ScenarioResult result;
    result.file = scenario.file;
    result.name = scenario.name;
    int fds[2];
    if (pipe(fds) != 0) throw ToolError{"cannot make a pipe for an isolated scenario"};
    std::cout.flush();
    std::cerr.flush();
    const pid_t pid = fork();
    if (pid < 0) throw ToolError{"cannot start a process for an isolated scenario (fork)"};
    if (pid == 0) {
        close(fds[0]);
        child(scenario, settings, sink, secrets, messageTimeout, fds[1]);
    }
    close(fds[1]);
    std::string answer;
    char chunk[1024];
    for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;)
        answer.append(chunk, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);

    std::istringstream in(answer);
    std::string kind;
    in >> kind;
    if (kind == "ok") {
        in >> result.passed >> result.failed;
        return result;
    }
    if (kind == "tool") throw ToolError{answer.substr(5)};
    if (kind == "scenario") throw ToolError{answer.substr(9)};
    // It did not finish: the crash report or the timeout above says where.
    std::string how;
    if (WIFSIGNALED(status))
        how = std::string("died of ") + strsignal(WTERMSIG(status));
    else if (WEXITSTATUS(status) == watch::kHungExit)
        how = "was stopped by the timeout";
    else
        how = "ended with exit code " + std::to_string(WEXITSTATUS(status));
    std::cerr << "applet-host: " << scenario.file << ": the scenario's process " << how
              << "; it counts as failed, and the run goes on\n";
    result.failed = 1;
    return result;
}

}  // namespace vantle::tool
