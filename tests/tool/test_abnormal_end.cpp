// applet-host ended from outside: Ctrl-C, SIGTERM, SIGHUP, a reader that goes
// away, an output that cannot be written. The temporary state folder goes in
// every case, an interrupt says where the run was, and the exit is not 0.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <iostream>

#include "tool_support.h"

namespace vantle::tool::test {
namespace {

// A scenario long enough to be still running when the signal comes.
std::string longScenario(const TempDir& dir, int steps) {
    std::string text = "name: long\nsteps:\n  - send: Init\n";
    for (int i = 1; i < steps; ++i) {
        text += "  - send: Search\n    payload: <xmldata><query>q" + std::to_string(i) +
                "</query></xmldata>\n";
        if (i % 10 == 0) text += "    expect: {reply: {present: true}}\n";
    }
    return dir.file("long.yaml", text);
}

// applet-host started with its own TMPDIR, standard output and error on pipes.
class Child {
public:
    Child(const std::vector<std::string>& args, const std::filesystem::path& tmp) {
        int outPipe[2], errPipe[2];
        if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            // The signals as a terminal would deliver them, whatever this
            // test inherited from the job that runs it.
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(s, SIG_DFL);
            dup2(outPipe[1], STDOUT_FILENO);
            dup2(errPipe[1], STDERR_FILENO);
            close(outPipe[0]);
            close(errPipe[0]);
            setenv("TMPDIR", tmp.c_str(), 1);
            std::vector<char*> argv;
            std::string host = VANTLE_APPLET_HOST;
            argv.push_back(host.data());
            std::vector<std::string> copy = args;
            for (auto& a : copy) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(host.c_str(), argv.data());
            _exit(127);
        }
        close(outPipe[1]);
        close(errPipe[1]);
        out_ = outPipe[0];
        err_ = errPipe[0];
    }
    ~Child() {
        if (out_ >= 0) close(out_);
        if (err_ >= 0) close(err_);
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Reads standard output until `what` has come `times` times (or it ends).
    bool awaitOutput(const std::string& what, std::size_t times) {
        char buffer[4096];
        while (occurrences(out, what) < times) {
            const ssize_t n = read(out_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }
    void closeOutput() {
        close(out_);
        out_ = -1;
    }
    // Never kill(-1, ...): that would signal every process of the user.
    void signal(int s) const {
        if (pid_ > 0) kill(pid_, s);
    }
    // Waits for the end; standard error in full.
    int wait() {
        char buffer[4096];
        if (out_ >= 0) {
            closeOutput();  // nothing more is read from it
        }
        for (;;) {
            const ssize_t n = read(err_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            err.append(buffer, static_cast<std::size_t>(n));
        }
        while (pid_ > 0 && waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        return status_;
    }
    std::string out, err;

private:
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    int status_ = -1;
};

bool isEmpty(const std::filesystem::path& dir) {
    return std::filesystem::is_empty(dir);
}

TEST(AbnormalEnd, ASignalRemovesTheStateFolderAndSaysWhereTheRunWas) {
    TempDir dir;
    const std::string scenario = longScenario(dir, 4000);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(s));
        TempDir tmp;
        Child child({"--no-color", "run", "--trace", scenario}, tmp.path());
        ASSERT_TRUE(child.awaitOutput("▶ VantlePanel_UI → VantlePanel_BL  Search", 30));
        EXPECT_FALSE(isEmpty(tmp.path())) << "the run uses a temporary folder";
        child.signal(s);
        // The reader goes away at once too, while the run may be writing.
        const int status = child.wait();
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status << ": " << child.err;
        EXPECT_EQ(WTERMSIG(status), s) << "ends by the signal, so the shell says 128 + " << s;
        EXPECT_TRUE(isEmpty(tmp.path())) << "the state folder was left behind";
        EXPECT_NE(child.err.find("interrupted in step "), std::string::npos) << child.err;
        EXPECT_NE(child.err.find(" of " + scenario + "\n"), std::string::npos) << child.err;
        EXPECT_NE(child.err.find(" passed, 0 failed\n"), std::string::npos) << child.err;
    }
}

TEST(AbnormalEnd, AReaderThatGoesAwayLeavesNoFolderAndNoNoise) {
    TempDir tmp;
    Child child({"--no-color", "demo"}, tmp.path());
    ASSERT_TRUE(child.awaitOutput("\n", 1));  // as `applet-host demo | head -1`
    child.closeOutput();
    const int status = child.wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << child.err;
    EXPECT_EQ(WTERMSIG(status), SIGPIPE);
    EXPECT_TRUE(isEmpty(tmp.path()));
    EXPECT_EQ(child.err, "");
}

TEST(AbnormalEnd, AnOutputThatCannotBeWrittenIsAnError) {
    TempDir dir;
    const std::string scenario = longScenario(dir, 200);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"demo"},
                                                 {"run", "--trace", scenario},
                                                 {"--format", "json", "run", scenario}}) {
        std::string command = quote(VANTLE_APPLET_HOST);
        for (const auto& a : args) addArgument(command, a);
        const auto ran = runCommand(command + " 2>&1 >/dev/full");
        EXPECT_EQ(ran.exit, 2) << command;
        EXPECT_NE(ran.out.find("cannot write to standard output"), std::string::npos) << ran.out;
    }
}

}  // namespace
}  // namespace vantle::tool::test
