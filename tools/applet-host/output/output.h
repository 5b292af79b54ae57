// Where a session goes: the text trace for a person, JSON lines for
// programs, the sequence diagram page. Each is a Sink; a Tee feeds several.
#pragma once

#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "scenario/secrets.h"
#include "scenario/trace.h"
#include "scenario/world.h"

namespace vantle::tool {

// One expectation of a scenario, checked.
struct CheckResult {
    std::string file;
    int line = 0;
    bool passed = false;
    std::string what;                 // the expectation, in words
    std::string detail;               // why it failed
    std::string step;                 // the step's message
    std::vector<TraceEvent> context;  // the step's events, for the first failure of a step
};

struct ScenarioResult {
    std::string file, name;
    int passed = 0, failed = 0;
};

// The end of a session in numbers.
struct Summary {
    struct PeerCount {
        std::string peer;
        int toPeer = 0, fromPeer = 0;  // messages the panel sent it, messages it delivered
    };
    std::vector<PeerCount> peers;
    std::vector<std::pair<std::string, int>> analytics;  // event code, how often
    std::vector<std::string> pages, dialogs, downloads;
    int deliveries = 0, sends = 0, logs = 0;
    bool filtered = false;  // of what replay's filters kept: counts and peers only
};

Summary summarize(const std::vector<TraceEvent>& events, const Observed& observed);

struct SessionInfo {
    std::string title, library, stateDir, locale;
    bool temporaryState = false;
    std::string world;  // the world preset it started in ("NAME (FILE)"); empty: none
};

class Sink {
public:
    virtual ~Sink() = default;
    virtual void sessionStart(const SessionInfo&) {}
    virtual void stepTitle(const std::string&) {}
    virtual void block(const std::vector<TraceEvent>&) {}
    virtual void check(const CheckResult&) {}
    virtual void scenarioEnd(const ScenarioResult&) {}
    virtual void summary(const Summary&) {}
    virtual void closing(int passed, int failed) = 0;
    virtual void finish() {}
    // Whether its output can no longer be written (a full disk, a closed pipe).
    virtual bool failed() const { return false; }
};

class Tee : public Sink {
public:
    void add(Sink* sink) { sinks_.push_back(sink); }
    void sessionStart(const SessionInfo& i) override {
        each([&](Sink& s) { s.sessionStart(i); });
    }
    void stepTitle(const std::string& t) override {
        each([&](Sink& s) { s.stepTitle(t); });
    }
    void block(const std::vector<TraceEvent>& b) override {
        each([&](Sink& s) { s.block(b); });
    }
    void check(const CheckResult& c) override {
        each([&](Sink& s) { s.check(c); });
    }
    void scenarioEnd(const ScenarioResult& r) override {
        each([&](Sink& s) { s.scenarioEnd(r); });
    }
    void summary(const Summary& m) override {
        each([&](Sink& s) { s.summary(m); });
    }
    void closing(int p, int f) override {
        each([&](Sink& s) { s.closing(p, f); });
    }
    void finish() override {
        each([&](Sink& s) { s.finish(); });
    }
    bool failed() const override {
        for (const Sink* s : sinks_)
            if (s->failed()) return true;
        return false;
    }

private:
    template <class F>
    void each(F f) {
        for (Sink* s : sinks_) f(*s);
    }
    std::vector<Sink*> sinks_;
};

struct TextStyle {
    bool color = false;
    bool verbose = false;  // payloads, pretty-printed
    int logLevel = 0;      // show log lines from this level on
    bool trace = true;     // the blocks; off: only results
    bool timing = false;   // when each event happened, how long each delivery took
};

// Microseconds as a person reads them: "0.042 ms", "12.5 ms", "1.234 s".
std::string readableMicros(uint64_t us);

std::unique_ptr<Sink> makeTextSink(std::ostream& out, const Secrets& secrets, TextStyle style);
std::unique_ptr<Sink> makeJsonSink(std::ostream& out, const Secrets& secrets, int logLevel);
// JUnit XML, written at finish(): a test suite per scenario, a case per expectation.
std::unique_ptr<Sink> makeJunitSink(std::ostream& out);
// Collects the sessions and writes one self-contained page at finish().
std::unique_ptr<Sink> makeDiagramSink(const std::string& file, const Secrets& secrets,
                                      int logLevel);
// The same for a file named on the command line: null, after saying why on
// standard error, when the file cannot be written.
std::unique_ptr<Sink> openDiagramSink(const std::string& file, const Secrets& secrets,
                                      int logLevel);

// A step title or a checked expectation, drawn where it came in the session.
struct DiagramMark {
    enum class Kind { Title, Check };
    Kind kind = Kind::Title;
    uint64_t after = 0;  // the sequence of the last event before it
    std::string text;    // the title, or the expectation in words
    bool passed = false;
    std::string detail, file;
    int line = 0;
};

// One session of the page: a scenario, the demo, a `send`.
struct DiagramSection {
    std::string title;
    std::vector<TraceEvent> events;
    std::vector<DiagramMark> marks;
};

// Writes the page for these sections.
std::string renderDiagram(const std::vector<DiagramSection>& sections, const Secrets& secrets,
                          int logLevel);

}  // namespace vantle::tool
