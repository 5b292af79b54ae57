// `applet-host serve --port 0` in a child process, its output in a file, for
// the tests that talk to the console over HTTP.
#pragma once

#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tool_support.h"

namespace vantle::tool::test {

class ServeProcess {
public:
    // `more`: what else it is given (saved work to open, --world FILE);
    // `endSignal`: what ends a server that a test left running.
    explicit ServeProcess(const TempDir& dir, const std::vector<std::string>& more = {},
                          int endSignal = SIGINT)
        : log_((dir.path() / "serve.log").string()), endSignal_(endSignal) {
        std::vector<std::string> args = {VANTLE_APPLET_HOST, "--no-color", "serve", "--port", "0"};
        args.insert(args.end(), more.begin(), more.end());
        pid_ = fork();
        if (pid_ == 0) {
            const int out = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(VANTLE_APPLET_HOST, argv.data());
            _exit(127);
        }
        // A bound on a server that never comes up, not a measure of speed.
        const std::string serving = "serving the console on http://127.0.0.1:";
        for (int i = 0; i < 600 && port_ == 0; ++i) {
            const std::string text = output();
            if (const auto at = text.find(serving); at != std::string::npos)
                port_ = std::atoi(text.c_str() + at + serving.size());
            if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    ~ServeProcess() { stop(endSignal_); }
    ServeProcess(const ServeProcess&) = delete;
    ServeProcess& operator=(const ServeProcess&) = delete;

    int port() const { return port_; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string url() const { return "http://" + host() + "/"; }
    std::string output() const {
        std::ifstream in(log_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Ctrl-C, as a person ends it (or another signal); the exit code as a
    // shell reports it, 128 + the signal that ended it.
    int stop(int signal = SIGINT) {
        if (pid_ <= 0) return exit_;
        kill(pid_, signal);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = 0;
        exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exit_;
    }

    // A client that gives a server that never answers this long.
    httplib::Client client(std::chrono::seconds timeout = std::chrono::seconds(20)) const {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(timeout);
        c.set_connection_timeout(timeout);
        return c;
    }

private:
    std::string log_;
    int endSignal_;
    pid_t pid_ = 0;
    int port_ = 0;
    int exit_ = -1;
};

}  // namespace vantle::tool::test
