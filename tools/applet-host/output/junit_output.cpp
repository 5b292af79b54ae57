// JUnit XML for a CI's test report: a test suite per scenario, a test case
// per expectation, named by its line and what it expects.
#include <chrono>
#include <ostream>

#include "output/output.h"
#include "scenario/xml.h"

namespace vantle::tool {
namespace {

// Buffers the whole session and writes nothing until finish(), because each testsuite tag carries
// counts and a time that are known only once its cases are in. The expected order is sessionStart,
// its checks, scenarioEnd, then closing and finish once at the end.
class JunitSink : public Sink {
public:
    explicit JunitSink(std::ostream& out) : out_(out) {}

    void sessionStart(const SessionInfo& info) override {
        // The clock starts here and is read again in scenarioEnd; a suite that gets no scenarioEnd
        // keeps its time of 0.
        suites_.push_back({info.title, {}, {}, std::chrono::steady_clock::now(), 0});
    }

    void check(const CheckResult& r) override {
        // A check that arrives before any session opens a suite named "session", so that back()
        // below has an element to refer to.
        if (suites_.empty()) sessionStart({"session", {}, {}, {}, false, {}});
        suites_.back().cases.push_back(r);
        // The first check supplies the file for now, so a suite without a scenarioEnd still has
        // one; scenarioEnd overwrites it.
        if (suites_.back().file.empty()) suites_.back().file = r.file;
    }

    void scenarioEnd(const ScenarioResult& r) override {
        if (suites_.empty()) return;
        Suite& s = suites_.back();
        s.file = r.file;
        s.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - s.began).count();
    }

    // Must come before finish(), which takes the totals on the root element from here: 7 passed
    // and 2 failed give tests="9" failures="2". Without it both would read 0.
    void closing(int passed, int failed) override {
        passed_ = passed;
        failed_ = failed;
    }

    void finish() override {
        out_ << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             << "<testsuites name=\"applet-host run\" tests=\"" << passed_ + failed_
             << "\" failures=\"" << failed_ << "\" errors=\"0\">\n";
        for (const Suite& s : suites_) {
            int failures = 0;
            // Counted from the suite's own cases, independently of the totals passed to closing().
            for (const auto& c : s.cases) failures += c.passed ? 0 : 1;
            out_ << "  <testsuite name=\"" << escapeXml(s.name) << "\" file=\"" << escapeXml(s.file)
                 << "\" tests=\"" << s.cases.size() << "\" failures=\"" << failures
                 << "\" errors=\"0\" time=\"" << s.seconds << "\">\n";
            for (const auto& c : s.cases) {
                // The line number leads the name, so two expectations with the same words in one
                // step still get different names when they stand on different lines.
                const std::string name = std::to_string(c.line) + ": " + c.step + ": " + c.what;
                out_ << "    <testcase classname=\"" << escapeXml(s.file) << "\" name=\""
                     << escapeXml(name) << "\"";
                if (c.passed) {
                    out_ << "/>\n";
                    continue;
                }
                // The detail is given twice: alone in the message attribute, and in the body after
                // the file, line and expectation, so that the body can be read by itself.
                out_ << ">\n      <failure message=\"" << escapeXml(c.detail) << "\">"
                     << escapeXml(c.file + ":" + std::to_string(c.line) + ": " + c.what + "\n" +
                                  c.detail)
                     << "</failure>\n    </testcase>\n";
            }
            out_ << "  </testsuite>\n";
        }
        out_ << "</testsuites>\n";
        out_.flush();
    }

    // Reads the stream's error state, which stays set after a failed write; since the report is
    // written in finish(), a write error shows only after that call.
    bool failed() const override { return !out_; }

private:
    struct Suite {
        std::string name, file;
        std::vector<CheckResult> cases;
        // A steady clock, so a change of the system time during a scenario cannot distort its
        // duration.
        std::chrono::steady_clock::time_point began;
        double seconds = 0;
    };
    // Held by reference: the stream must outlive the sink.
    std::ostream& out_;
    std::vector<Suite> suites_;
    int passed_ = 0, failed_ = 0;
};

}  // namespace

std::unique_ptr<Sink> makeJunitSink(std::ostream& out) {
    return std::make_unique<JunitSink>(out);
}

}  // namespace vantle::tool
