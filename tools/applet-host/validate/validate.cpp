/*
 * Runs a set of checks against an applet library, with a forked process for each check, so that a
 * crash or a hang ends that check and not the tool. runValidate picks the checks, reads their
 * scenarios, inspects the library and loads it once in a trial child before a Supervisor starts up
 * to `jobs` children at a time. A child runs its check in runInChild and sends tagged lines
 * through a report pipe, while its standard output and error go through a second pipe. The parent
 * polls both, builds an Outcome from the lines and from the way the process ended, and prints
 * finished checks in table order. The JUnit report waits for the end of the run, since its header
 * carries the totals.
 */
#include "validate/validate.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <deque>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "applet_host.h"
#include "library_handle.h"
#include "scenario/interrupt.h"
#include "scenario/scenario.h"
#include "scenario/world.h"
#include "scenario/xml.h"
#include "session/library_file.h"
#include "session/watch.h"

namespace vantle::tool {
namespace {

using Clock = std::chrono::steady_clock;

// The child's reports are lines: "@ NAME" a message begins, "# TEXT" a line
// of trace, "! TEXT" a fault, "= pass" or "= fail" the end. Line breaks inside
// a text travel as this separator.
constexpr char kBreak = '\x1f';
// Only the newest lines are kept for an explanation: takeReportLine and step drop the oldest once
// these limits are passed, so a talkative check cannot grow the parent's memory through them.
constexpr std::size_t kTraceKept = 8;
constexpr std::size_t kOutputKept = 12;

// One call makes exactly one line, which the reader's split at '\n' relies on: tag '!' with the
// text "a", a line break and "b" goes out as "! a", kBreak, "b" and a single '\n' at the end.
// decode turns the separator back.
void writeLine(int fd, char tag, const std::string& text) {
    std::string line{tag, ' '};
    for (char c : text) line += c == '\n' ? kBreak : c;
    line += '\n';
    const char* p = line.data();
    std::size_t left = line.size();
    // write may take only part of the line, so the rest is sent from where it stopped. On an error
    // the line is given up without a word, since the child has no other channel to the parent.
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// What the parent knows of one check. takeReportLine fills it while the child runs, step adds how
// the process ended, and finish settles `passed` and sets `done`.
struct Outcome {
    bool done = false, passed = false;
    std::vector<std::string> faults;
    std::deque<std::string> trace;
    std::string handling;  // the call under way when it ended; empty: none
    // Stays true once set, while `handling` becomes empty again between calls. The two together
    // tell "no call was ever made" from "a call had been made, but none was running".
    bool begun = false;    // a call of the library began at all
    std::deque<std::string> output;
    double seconds = 0;
};

// The parent's side of a running check. It lives in Supervisor::running_ until the process has
// been collected; its results go to the Outcome at `index`, which outlives it.
struct Child {
    std::size_t index = 0;
    pid_t pid = -1;
    std::filesystem::path tmp;  // its TMPDIR, removed when it has gone
    // The read ends of the two pipes; -1 once the stream has ended and the descriptor is closed,
    // which step uses to leave it out of the poll.
    int report = -1, output = -1;
    // The start of a line whose end has not arrived yet, kept by drain from one read to the next.
    std::string reportBuffer, outputBuffer;
    Clock::time_point started;
    bool ended = false;  // the "=" line came
};

// Null for a signal that is not listed; died then falls back to the number, e.g. "signal 13".
const char* signalName(int signal) {
    switch (signal) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGFPE:
            return "SIGFPE";
        case SIGILL:
            return "SIGILL";
        case SIGABRT:
            return "SIGABRT";
        case SIGKILL:
            return "SIGKILL";
        case SIGTERM:
            return "SIGTERM";
        default:
            return nullptr;
    }
}

std::string decode(std::string text) {
    std::replace(text.begin(), text.end(), kBreak, '\n');
    return text;
}

// Sorts one line from the child by its tag. A line of exactly two characters is valid and has an
// empty text: "@ " says that no call is under way now.
void takeReportLine(const std::string& line, Outcome& out, Child& child) {
    if (line.size() < 2) return;
    const std::string text = decode(line.substr(2));
    switch (line[0]) {
        case '@':
            out.handling = text;
            // Only a named call counts as begun; the bare "@ " sent when a call ends must not set
            // it.
            out.begun = out.begun || !text.empty();
            break;
        case '#':
            out.trace.push_back(text);
            if (out.trace.size() > kTraceKept) out.trace.pop_front();
            break;
        case '!':
            out.faults.push_back(text);
            break;
        case '=':
            child.ended = true;
            // Faults travel through the same pipe ahead of this line, so they are already in the
            // list here. One reported fault outweighs a "pass".
            out.passed = text == "pass" && out.faults.empty();
            break;
        default:
            break;
    }
}

// Reads what is there; false at the end of the stream.
bool drain(int fd, std::string& buffer, const std::function<void(const std::string&)>& onLine) {
    // A single read per call: step calls this only after poll has reported the descriptor, so it
    // does not wait, and one busy child cannot keep the parent from the others.
    char chunk[4096];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) {
        // The stream may end in the middle of a line, for instance when the process dies while
        // printing. What came is still handed on, as it may be the last hint of the cause.
        if (!buffer.empty()) onLine(buffer);
        buffer.clear();
        return false;
    }
    buffer.append(chunk, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t nl; (nl = buffer.find('\n', start)) != std::string::npos; start = nl + 1)
        onLine(buffer.substr(start, nl - start));
    // Keeps the unfinished tail: with "ab\ncd" in the buffer, onLine gets "ab" and "cd" stays
    // until its line break comes.
    buffer.erase(0, start);
    return true;
}

// A check may take this many times the per-message timeout in all.
constexpr double kCheckTimeouts = 10;

// The child is a copy of the parent, in the middle of Supervisor::start, so this must end in _exit
// and never return into the parent's loop. The verdict travels in the "=" line, not in the exit
// code, which is 0 for a failed check too.
[[noreturn]] void runInChild(const CheckDef& check, const CheckInput& input, double timeout,
                             int report, int output, const std::filesystem::path& tmp) {
    // Whatever the check makes in the temporary folder lies in one the parent
    // removes, however the child ends (a crash, a hang, a kill).
    setenv("TMPDIR", tmp.c_str(), 1);
    // fork copied the parent's registration of the root folder that makeRoot set. It is cleared
    // because the watchdog removes the registered folder before it ends a hung child, and the root
    // also holds the folders of the checks still running.
    setTemporaryFolder({});
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, STDIN_FILENO);
    // Standard error goes to the pipe as well, so the watchdog's message about a hang lands among
    // the check's last output lines and not on the user's terminal.
    dup2(output, STDOUT_FILENO);
    dup2(output, STDERR_FILENO);
    // The parent names the signal; the tool's own crash report is not needed.
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(s, SIG_DFL);
    watch::reportTo(report);
    // A message that gets no reply in time ends the child with kHungExit.
    watch::setTimeout(timeout);
    CheckReport r(report);
    // An exception that leaves the check becomes a fault like any other, so the "=" line below is
    // still sent and the parent does not take the end for a crash. The prefix tells a check that
    // could not run from a BoundaryFault, whose text stands alone.
    try {
        check.run(input, r);
    } catch (const host::BoundaryFault& e) {
        r.fail(e.what());
    } catch (const ToolError& e) {
        r.fail("the check could not run: " + e.message);
    } catch (const std::exception& e) {
        r.fail(std::string("the check could not run: ") + e.what());
    }
    // _exit does not flush the streams, so this must come first or the check's last output would
    // be lost. _exit also skips the exit handlers and static destructors that the child inherited.
    std::cout.flush();
    std::cerr.flush();
    writeLine(report, '=', r.failed() ? "fail" : "pass");
    _exit(0);
}

// Keeps up to `jobs` children running and collects them in a single thread. The outcomes are
// allocated once and never resized, so the references passed to onDone stay valid as long as the
// Supervisor lives.
class Supervisor {
public:
    // The checks and options are held by reference and must outlive this object.
    Supervisor(const std::vector<CheckDef>& checks, const ValidateOptions& o,
               std::function<void(std::size_t, const Outcome&)> onDone)
        : checks_(checks), options_(o), outcomes_(checks.size()), onDone_(std::move(onDone)) {}
    // Runs after an exception as well. root_ is empty when makeRoot failed, and then there is
    // nothing to remove; the error_code overload keeps a failed removal from throwing out of a
    // destructor.
    ~Supervisor() {
        std::error_code ec;
        if (!root_.empty()) std::filesystem::remove_all(root_, ec);
        setTemporaryFolder({});
    }
    Supervisor(const Supervisor&) = delete;
    Supervisor& operator=(const Supervisor&) = delete;

    const std::vector<Outcome>& run() {
        makeRoot();
        std::size_t next = 0;
        const std::size_t jobs = static_cast<std::size_t>(std::max(1, options_.jobs));
        // start can finish a check at once, without adding a child, when a pipe or the fork fails.
        // The inner loop then goes on to the next check, and the outer one ends when none is left
        // to start or running.
        while (next < checks_.size() || !running_.empty()) {
            while (next < checks_.size() && running_.size() < jobs) start(next++);
            step();
        }
        return outcomes_;
    }

private:
    // Makes the pipes and the check's own temporary folder, then forks. If a pipe or the fork
    // fails, the check gets a fault and is finished here, so the run goes on and still has a
    // result for it.
    void start(std::size_t index) {
        int report[2], output[2];
        if (pipe(report) != 0 || pipe(output) != 0) {
            outcomes_[index].faults.push_back("could not make a pipe for the check's process");
            finish(index);
            return;
        }
        // Text still buffered at the fork would exist twice: the child's copy would be flushed
        // into its output pipe and show up as the check's own output.
        std::cout.flush();
        std::cerr.flush();
        CheckInput input{options_.library, checks_[index].scenario};
        const std::filesystem::path tmp = root_ / std::to_string(index);
        std::error_code ec;
        std::filesystem::create_directory(tmp, ec);
        const pid_t pid = fork();
        if (pid == 0) {
            close(report[0]);
            close(output[0]);
            runInChild(checks_[index], input, options_.timeout, report[1], output[1], tmp);
        }
        // The parent must give up the write ends, or its reads would never see the end of the
        // stream. Closing them here also keeps the next child from inheriting them.
        close(report[1]);
        close(output[1]);
        if (pid < 0) {
            close(report[0]);
            close(output[0]);
            outcomes_[index].faults.push_back("could not start the check's process (fork)");
            finish(index);
            return;
        }
        Child child;
        child.index = index;
        child.pid = pid;
        child.tmp = tmp;
        child.report = report[0];
        child.output = output[0];
        child.started = Clock::now();
        running_.push_back(std::move(child));
    }

    // One round: waits for output, reads what has come, then decides for each child whether it is
    // gone and why. A child that is gone is erased from running_, so the index moves on only past
    // those that stay.
    void step() {
        std::vector<pollfd> fds;
        for (const Child& c : running_) {
            if (c.report >= 0) fds.push_back({c.report, POLLIN, 0});
            if (c.output >= 0) fds.push_back({c.output, POLLIN, 0});
        }
        // The wait is cut off after 100 ms so that the time limit below is still tested when no
        // child prints anything.
        poll(fds.data(), fds.size(), 100);
        for (std::size_t i = 0; i < running_.size();) {
            Child& c = running_[i];
            Outcome& out = outcomes_[c.index];
            auto readable = [&](int fd) {
                for (const pollfd& p : fds)
                    if (p.fd == fd && (p.revents & (POLLIN | POLLHUP | POLLERR))) return true;
                return false;
            };
            if (c.report >= 0 && readable(c.report) &&
                !drain(c.report, c.reportBuffer,
                       [&](const std::string& line) { takeReportLine(line, out, c); })) {
                close(c.report);
                c.report = -1;
            }
            if (c.output >= 0 && readable(c.output) &&
                !drain(c.output, c.outputBuffer, [&](const std::string& line) {
                    if (line.empty()) return;
                    out.output.push_back(line);
                    if (out.output.size() > kOutputKept) out.output.pop_front();
                })) {
                close(c.output);
                c.output = -1;
            }
            const double elapsed = std::chrono::duration<double>(Clock::now() - c.started).count();
            int status = 0;
            bool gone = false;
            if (c.report < 0 && c.output < 0) {
                waitpid(c.pid, &status, 0);
                gone = true;
            } else if (options_.timeout > 0 && elapsed > options_.timeout * kCheckTimeouts) {
                kill(c.pid, SIGKILL);
                waitpid(c.pid, &status, 0);
                out.faults.push_back(timedOut(out));
                gone = true;
                // Forgets the SIGKILL sent just above, so that the check is not also reported as
                // having died of a signal.
                status = 0;
            } else if (c.report < 0 && waitpid(c.pid, &status, WNOHANG) == c.pid) {
                // Gone, though something it started still holds its output.
                gone = true;
            }
            if (!gone) {
                ++i;
                continue;
            }
            if (c.report >= 0) close(c.report);
            if (c.output >= 0) close(c.output);
            std::error_code ec;
            std::filesystem::remove_all(c.tmp, ec);
            out.seconds = elapsed;
            // Chooses the one fault that explains an abrupt end: a signal, the watchdog's exit
            // code, or any other exit before the "=" line. A child that sent its "=" line and
            // exited normally gets none.
            if (WIFSIGNALED(status)) {
                out.faults.push_back(died(out, WTERMSIG(status)));
            } else if (!c.ended && WIFEXITED(status) && WEXITSTATUS(status) == watch::kHungExit) {
                // A check killed for the overall limit already has its fault from timedOut,
                // recognised by its first words "did not"; the opening of that text and this test
                // must change together.
                out.faults.push_back(hung(out));
            } else if (!c.ended &&
                       !(out.faults.size() && out.faults.back().rfind("did not", 0) == 0)) {
                out.faults.push_back("its process ended (exit code " +
                                     std::to_string(WEXITSTATUS(status)) + ") before the check " +
                                     "finished" + handlingNote(out));
            }
            if (!c.ended) out.passed = false;
            // `c` refers into running_ and is invalid after the erase, so the index is copied
            // first. `out` lives in outcomes_ and is not affected.
            const std::size_t index = c.index;
            running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(i));
            finish(index);
        }
    }

    static bool lifecycle(const std::string& call) {
        return call == "initialize" || call == "finalize";
    }

    // The call that was running: initialize, finalize or the message that
    // processMessage was handling; or none, between calls.
    static std::string handlingNote(const Outcome& out, const char* lead = ", while") {
        // Before the first call there is nothing to say about the library, so the sentence ends
        // without a note. `lead` joins the note to the text before it, with a comma or without.
        if (!out.begun) return {};
        if (out.handling.empty())
            return lead + std::string(
                              " no call of the library was running (a thread of its own, "
                              "or its unloading)");
        if (lifecycle(out.handling))
            return lead + std::string(" the library was in ") + out.handling;
        return lead + std::string(" the library was handling \"") + out.handling + "\"";
    }

    std::string timedOut(const Outcome& out) const {
        std::ostringstream s;
        s << "did not finish within " << options_.timeout * kCheckTimeouts << " s ("
          << kCheckTimeouts << " × --timeout)" << handlingNote(out)
          << ": the library hangs there, or is far slower than it should be";
        return s.str();
    }

    // Worded from the last "@" line: "initialize" gives "the library's initialize did not return",
    // a message name gives "the library did not answer" and the name. explanation looks for both
    // openings.
    std::string hung(const Outcome& out) const {
        std::ostringstream s;
        if (lifecycle(out.handling))
            s << "the library's " << out.handling << " did not return";
        else
            s << "the library did not answer \"" << out.handling << "\"";
        s << " within " << options_.timeout
          << " s (--timeout): it hangs there, or is far slower than it should be";
        return s.str();
    }

    // A SIGSEGV during start-up reads "the process died of SIGSEGV while the library was in
    // initialize".
    static std::string died(const Outcome& out, int signal) {
        const char* name = signalName(signal);
        return std::string("the process died of ") +
               (name ? name : ("signal " + std::to_string(signal)).c_str()) +
               handlingNote(out, " while");
    }

    // One folder for the run's children, inside the temporary folder the
    // person set; an interrupt of this process removes it with theirs.
    void makeRoot() {
        std::error_code ec;
        const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        std::string pattern =
            ((ec ? std::filesystem::path("/tmp") : base) / "applet-host-validate-XXXXXX").string();
        // mkdtemp replaces the X's in `pattern` itself with a name not yet in use and creates the
        // folder, so root_ is taken from the string only afterwards.
        if (!mkdtemp(pattern.data()))
            throw ToolError{"cannot make a temporary folder in " + base.string() +
                            " for the checks (set TMPDIR to a folder you can write)"};
        root_ = pattern;
        setTemporaryFolder(root_.string());
    }

    // Each check passes here once, whether it ran or could not be started. Faults that step added
    // after a "= pass" line still turn the result into a failure.
    void finish(std::size_t index) {
        Outcome& out = outcomes_[index];
        out.done = true;
        if (!out.faults.empty()) out.passed = false;
        onDone_(index, out);
    }

    const std::vector<CheckDef>& checks_;
    const ValidateOptions& options_;
    std::vector<Outcome> outcomes_;
    std::vector<Child> running_;
    std::function<void(std::size_t, const Outcome&)> onDone_;
    std::filesystem::path root_;
};

std::string seconds(double s) {
    // Two decimals below ten seconds, one from there on: 0.256 gives "0.26 s" and 12.34 gives
    // "12.3 s".
    std::ostringstream out;
    out << std::fixed << std::setprecision(s < 10 ? 2 : 1) << s << " s";
    return out.str();
}

// The lines that explain a failed check: its faults, then what it was doing.
std::vector<std::string> explanation(const Outcome& out) {
    std::vector<std::string> lines;
    for (const auto& fault : out.faults) {
        // A fault may have several lines; those after the first are indented by two spaces, so
        // that it still reads as one entry.
        std::istringstream in(fault);
        bool first = true;
        for (std::string line; std::getline(in, line); first = false)
            lines.push_back((first ? "" : "  ") + line);
    }
    // An abrupt end is recognised by the opening words that timedOut, hung, died and step give
    // their faults, so a change of wording there must be repeated here. For these the last steps
    // and output are shown; an ordinary failure is told by its faults alone.
    const bool abrupt = std::any_of(out.faults.begin(), out.faults.end(), [](const auto& f) {
        return f.rfind("the process died", 0) == 0 || f.rfind("did not finish", 0) == 0 ||
               f.rfind("the library did not answer", 0) == 0 || f.rfind("the library's ", 0) == 0 ||
               f.rfind("its process ended", 0) == 0;
    });
    if (abrupt && !out.trace.empty()) {
        lines.push_back("its last steps:");
        for (const auto& t : out.trace) lines.push_back("  " + t);
    }
    if (abrupt && !out.output.empty()) {
        lines.push_back("its last output:");
        for (const auto& t : out.output) lines.push_back("  " + t);
    }
    return lines;
}

void printText(const CheckDef& check, const Outcome& out, std::size_t width, bool color) {
    const char* mark = out.passed ? (color ? "\033[32mpass\033[0m" : "pass")
                                  : (color ? "\033[1;31mFAIL\033[0m" : "FAIL");
    std::cout << "  " << mark << "  " << std::left << std::setw(static_cast<int>(width))
              << check.name << "  " << seconds(out.seconds) << '\n';
    if (!out.passed)
        for (const auto& line : explanation(out)) std::cout << "        " << line << '\n';
    std::cout.flush();
}

// Unlike explanation, this gives the last trace and output lines for each failed check, not just
// for those that ended abruptly. A passed check leaves these keys out.
nlohmann::json toJson(const CheckDef& check, const Outcome& out) {
    nlohmann::json j;
    j["check"] = check.name;
    j["what"] = check.what;
    j["passed"] = out.passed;
    j["seconds"] = out.seconds;
    j["faults"] = out.faults;
    if (!out.passed) {
        j["handling"] = out.handling;
        j["trace"] = std::vector<std::string>(out.trace.begin(), out.trace.end());
        j["output"] = std::vector<std::string>(out.output.begin(), out.output.end());
    }
    return j;
}

// Text for the JUnit report: the control characters that XML 1.0 cannot
// hold become spaces.
std::string xmlEscape(std::string text) {
    // The cast matters where char is signed: a byte of a UTF-8 sequence, such as 0xC3, would be
    // negative, count as below 0x20 and be replaced by a space. A carriage return becomes a space
    // as well.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') c = ' ';
    return escapeXml(text);
}

void printJunit(const std::vector<CheckDef>& checks, const std::vector<Outcome>& outcomes,
                const std::string& library, int failed) {
    // The sum of the checks' own times, which exceeds the time the run took when checks run side
    // by side: two of 3 s each give 6.
    double total = 0;
    for (const auto& o : outcomes) total += o.seconds;
    std::cout << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              << "<testsuites>\n"
              << "  <testsuite name=\"applet-host validate\" tests=\"" << checks.size()
              << "\" failures=\"" << failed << "\" errors=\"0\" time=\"" << total << "\">\n"
              << "    <properties><property name=\"library\" value=\"" << xmlEscape(library)
              << "\"/></properties>\n";
    for (std::size_t i = 0; i < checks.size(); ++i) {
        const Outcome& o = outcomes[i];
        std::cout << "    <testcase classname=\"validate\" name=\"" << xmlEscape(checks[i].name)
                  << "\" time=\"" << o.seconds << "\"";
        if (o.passed) {
            std::cout << "/>\n";
            continue;
        }
        std::string body;
        for (const auto& line : explanation(o)) body += line + "\n";
        std::cout << ">\n      <failure message=\""
                  << xmlEscape(o.faults.empty() ? std::string("failed") : o.faults.front()) << "\">"
                  << xmlEscape(body) << "</failure>\n    </testcase>\n";
    }
    std::cout << "  </testsuite>\n</testsuites>\n";
}

// Whether the library loads, tried in a child so that this process never maps
// it (each check gets a fresh load); empty, or dlopen's words.
std::string tryLoad(const std::string& library) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    // Flushed before the fork for the same reason as in Supervisor::start.
    std::cout.flush();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const host::LibraryHandle handle(library);
        if (!handle.ok()) writeLine(fds[1], '!', handle.error());
        _exit(0);
    }
    // Without this the read below would never end, as the parent itself would still hold the write
    // end open.
    close(fds[1]);
    std::string said;
    char chunk[512];
    // Nothing is read when the fork failed. The result is then empty, as it is when the child dies
    // while loading without a word: the run goes on, and the checks meet the trouble in their own
    // processes.
    for (ssize_t n; pid > 0 && (n = read(fds[0], chunk, sizeof chunk)) > 0;)
        said.append(chunk, static_cast<std::size_t>(n));
    close(fds[0]);
    if (pid > 0) waitpid(pid, nullptr, 0);
    // Takes the tag off the front and the line break off the end: in "! no such file\n" the break
    // is at 14, so 12 characters from position 2 remain.
    if (said.size() > 2) said = decode(said.substr(2, said.find('\n') - 2));
    return said;
}

// A "scenarios" folder in the current directory wins over the path fixed when the tool was built.
std::string defaultScenarioDir() {
    std::error_code ec;
    if (std::filesystem::is_directory("scenarios", ec)) return "scenarios";
    return VANTLE_SCENARIO_DIR;
}

// The scenarios of the battery read before any check runs: a broken one is a
// mistake in the input, to be named with its line, not a check that fails.
bool scenariosRead(const std::vector<CheckDef>& checks) {
    // Goes through all the scenarios instead of stopping at the first error, so that one run names
    // each broken one. What was loaded is dropped; the check itself is given the path.
    bool good = true;
    for (const auto& c : checks) {
        if (c.scenario.empty()) continue;
        try {
            loadScenario(c.scenario);
        } catch (const ScenarioError& e) {
            std::cerr << "applet-host: " << e.text() << '\n';
            good = false;
        }
    }
    if (!good) std::cerr << "applet-host: no check was run; mend the scenarios above first\n";
    return good;
}

// A name selects the check itself and the group below it: "load" takes "load", "load.x" and
// "load:y", but not "loader". An empty list selects everything.
bool selected(const CheckDef& check, const std::vector<std::string>& only) {
    if (only.empty()) return true;
    for (const auto& name : only)
        if (check.name == name || check.name.rfind(name + ".", 0) == 0 ||
            check.name.rfind(name + ":", 0) == 0)
            return true;
    return false;
}

}  // namespace

void CheckReport::fail(const std::string& what) {
    // The flag decides the "=" line at the end, while the text is sent at once, so a fault found
    // before a crash still reaches the parent. A check may fail several times.
    failed_ = true;
    writeLine(fd_, '!', what);
}

void CheckReport::trace(const std::string& line) {
    writeLine(fd_, '#', line);
}

// Returns 0 when the checks passed or were only listed, 1 when at least one failed, and 2 when the
// options, a scenario, the library or the temporary folder kept them from being run.
int runValidate(const ValidateOptions& given) {
    ValidateOptions o = given;
    if (o.jobs <= 0)
        o.jobs = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    if (o.scenarios.empty()) {
        o.scenarios = defaultScenarioDir();
    } else if (std::error_code ec; !std::filesystem::is_directory(o.scenarios, ec)) {
        std::cerr << "applet-host: --scenarios " << o.scenarios << " is not a folder\n";
        return 2;
    }
    const std::vector<CheckDef> all = validationChecks(o.scenarios);
    // Each name has to match at least one check by itself, or a mistyped name would go unnoticed
    // beside a good one.
    for (const auto& name : o.only)
        if (std::none_of(all.begin(), all.end(),
                         [&](const CheckDef& c) { return selected(c, {name}); })) {
            std::cerr << "applet-host: no check is named \"" << name
                      << "\" (validate --list shows them)\n";
            return 2;
        }
    std::vector<CheckDef> checks;
    for (const auto& c : all)
        if (selected(c, o.only)) checks.push_back(c);
    // No more jobs than checks, so that the opening line tells the truth: 4 jobs for 3 checks
    // become 3. The inner max keeps the value at 1 or more when there are no checks.
    o.jobs = std::min(o.jobs, static_cast<int>(std::max<std::size_t>(checks.size(), 1)));
    std::size_t width = 0;
    for (const auto& c : checks) width = std::max(width, c.name.size());

    // Comes before the scenarios and the library are looked at, so listing works without a usable
    // library.
    if (o.list) {
        for (const auto& c : checks)
            std::cout << std::left << std::setw(static_cast<int>(width)) << c.name << "  " << c.what
                      << '\n';
        return 0;
    }
    if (!scenariosRead(checks)) return 2;

    const LibraryFile file = inspectLibrary(o.library);
    // A Windows DLL runs in applet-probe.exe under Wine, whatever this host's size.
    const bool applet = file.exists &&
                        ((file.elf && file.bits == int{sizeof(void*) * 8}) ||
                         (file.pe && file.bits == 32 && file.sharedObject)) &&
                        std::all_of(kEntryPoints.begin(), kEntryPoints.end(), [&](auto& e) {
                            // binary_search needs file.exports in sorted order; in an unsorted
                            // list it could miss an entry point that is there.
                            return std::binary_search(file.exports.begin(), file.exports.end(), e);
                        });
    // The trial load is made only for a file whose format and exports fit; otherwise
    // explainLoadFailure gets an empty error and has to go by the file.
    const std::string loadError = applet ? tryLoad(o.library) : std::string();
    if (!applet || !loadError.empty()) {
        std::cerr << "applet-host: " << explainLoadFailure(o.library, loadError) << '\n';
        return 2;
    }

    if (o.format == "text")
        std::cout << "applet-host validate: " << o.library << " (" << file.bits
                  << (file.pe ? "-bit Windows DLL, run by applet-probe.exe under Wine), "
                              : "-bit), ")
                  << checks.size() << (checks.size() == 1 ? " check, " : " checks, ") << o.jobs
                  << " at a time, at most " << o.timeout << " s a message\n";
    // Children finish in any order, so `printed` marks the first check not yet shown. If check 2
    // of 0 to 2 ends first, nothing appears; check 0 then prints itself, and check 1 prints itself
    // and 2.
    std::size_t printed = 0;
    std::vector<const Outcome*> done(checks.size(), nullptr);
    Supervisor supervisor(checks, o, [&](std::size_t index, const Outcome& out) {
        done[index] = &out;
        // In the table's order, each as soon as those before it are done.
        for (; printed < checks.size() && done[printed]; ++printed) {
            if (o.format == "text") printText(checks[printed], *done[printed], width, o.color);
            if (o.format == "json")
                std::cout << toJson(checks[printed], *done[printed]).dump() << std::endl;
        }
    });
    std::vector<Outcome> outcomes;
    try {
        outcomes = supervisor.run();
    } catch (const ToolError& e) {
        std::cerr << "applet-host: " << e.message << '\n';
        return 2;
    }
    int passed = 0, failed = 0;
    for (const auto& out : outcomes) (out.passed ? passed : failed) += 1;
    if (o.format == "junit") printJunit(checks, outcomes, o.library, failed);
    // With "json" the output is one object per line, a line for each check and this one with the
    // counts last, so a reader can take the results as they come.
    if (o.format == "json")
        std::cout << nlohmann::json{{"passed", passed}, {"failed", failed}}.dump() << '\n';
    // The person's closing line; beside JSON or JUnit it goes to standard error.
    (o.format == "text" ? std::cout : std::cerr) << passed << " passed, " << failed << " failed\n";
    return failed == 0 ? 0 : 1;
}

}  // namespace vantle::tool
