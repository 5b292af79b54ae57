// JSON lines for programs: one object per event, check, result and summary.
#include <nlohmann/json.hpp>
#include <ostream>

#include "output/output.h"

namespace vantle::tool {
namespace {

using nlohmann::json;

// Writes each record as soon as it arrives and keeps no events back, so a program can follow the
// session through a pipe. The stream and the Secrets object are borrowed and have to outlive the
// sink. "type" tells a reader which fields to expect.
class JsonSink : public Sink {
public:
    JsonSink(std::ostream& out, const Secrets& secrets, int logLevel)
        : out_(out), secrets_(secrets), logLevel_(logLevel) {}

    void sessionStart(const SessionInfo& info) override {
        json j = {{"type", "session"},
                  {"title", info.title},
                  {"library", info.library},
                  {"state_dir", info.stateDir},
                  {"temporary_state", info.temporaryState},
                  {"locale", info.locale}};
        // Left out when empty, so a reader should treat a missing "world" as nothing to report.
        if (!info.world.empty()) j["world"] = info.world;
        emit(j);
    }

    void stepTitle(const std::string& title) override {
        emit({{"type", "title"}, {"text", secrets_.mask(title)}});
    }

    void block(const std::vector<TraceEvent>& events) override {
        for (const auto& e : events) {
            // With a log level of 20, a line of level 10 is dropped and one of level 20 is kept.
            // The dropped line's sequence number is not reused, so "seq" may have gaps.
            if (e.kind == EventKind::Log && e.level < logLevel_) continue;
            json j = {{"type", kindName(e.kind)},
                      {"seq", e.sequence},
                      {"parent", e.parent},
                      {"depth", e.depth},
                      {"t_us", e.timeUs}};
            // Present only when a duration was recorded; its absence does not mean zero.
            if (e.durationUs) j["duration_us"] = *e.durationUs;
            switch (e.kind) {
                case EventKind::Delivery:
                    j["from"] = e.from;
                    j["to"] = e.to;
                    j["name"] = e.name;
                    j["payload"] = secrets_.mask(e.payload);
                    j["thread"] = e.worker ? "worker" : "main";
                    j["lifecycle"] = e.lifecycle;
                    // A lifecycle call counts as delivered even without a reply. Any other
                    // delivery with no reply gives "delivered": false and "reply": null, while an
                    // empty reply gives true and "".
                    j["delivered"] = e.reply.has_value() || e.lifecycle;
                    // Both branches are wrapped in json because the conditional operator needs one
                    // common type.
                    j["reply"] = e.reply ? json(secrets_.mask(*e.reply)) : json(nullptr);
                    break;
                case EventKind::Send:
                    j["from"] = e.from;
                    j["to"] = e.to;
                    // "kind" is the kind of target the message was sent to; the event's own kind
                    // is already in "type".
                    j["kind"] = e.targetKind;
                    j["name"] = e.name;
                    j["async"] = e.async;
                    j["thread"] = e.worker ? "worker" : "main";
                    j["payload"] = secrets_.mask(e.payload);
                    j["reply"] = e.reply ? json(secrets_.mask(*e.reply)) : json(nullptr);
                    if (!e.summary.empty()) j["summary"] = secrets_.mask(e.summary);
                    break;
                case EventKind::Log:
                    j["level"] = e.level;
                    j["module"] = e.module;
                    j["component"] = e.component;
                    j["text"] = secrets_.mask(e.text);
                    break;
                case EventKind::Note:
                    j["text"] = secrets_.mask(e.text);
                    break;
            }
            emit(j);
        }
    }

    void check(const CheckResult& r) override {
        json j = {{"type", "check"}, {"file", r.file},     {"line", r.line},
                  {"step", r.step},  {"passed", r.passed}, {"what", r.what}};
        // A passed check has no "detail" field at all.
        if (!r.passed) j["detail"] = r.detail;
        emit(j);
    }

    void scenarioEnd(const ScenarioResult& r) override {
        emit({{"type", "scenario"},
              {"file", r.file},
              {"name", r.name},
              {"passed", r.passed},
              {"failed", r.failed}});
    }

    void summary(const Summary& s) override {
        // Created explicitly as arrays and an object, so that empty lists come out as [] and {}; a
        // default json value would be written as null.
        json peers = json::array();
        for (const auto& p : s.peers)
            peers.push_back({{"peer", p.peer}, {"to", p.toPeer}, {"from", p.fromPeer}});
        json analytics = json::object();
        for (const auto& [code, n] : s.analytics) analytics[code] = n;
        json pages = json::array(), dialogs = json::array(), downloads = json::array();
        for (const auto& p : s.pages) pages.push_back(secrets_.mask(p));
        for (const auto& d : s.dialogs) dialogs.push_back(d);
        for (const auto& d : s.downloads) downloads.push_back(d);
        // A filtered summary carries only the counts and peers, with "filtered" set to true, and
        // returns early so that a single summary line is written. The full form has no "filtered"
        // field.
        if (s.filtered) {
            emit({{"type", "summary"},
                  {"filtered", true},
                  {"deliveries", s.deliveries},
                  {"sends", s.sends},
                  {"logs", s.logs},
                  {"peers", peers}});
            return;
        }
        emit({{"type", "summary"},
              {"deliveries", s.deliveries},
              {"sends", s.sends},
              {"logs", s.logs},
              {"peers", peers},
              {"analytics", analytics},
              {"pages", pages},
              {"dialogs", dialogs},
              {"downloads", downloads}});
    }

    void closing(int passed, int failed) override {
        emit({{"type", "result"}, {"passed", passed}, {"failed", failed}});
    }

    // True once a write or flush has failed, for example on a closed pipe. Stream error flags stay
    // set until cleared, so asking at the end also catches an earlier failure.
    bool failed() const override { return !out_; }

private:
    void emit(const json& j) {
        // Indent -1 keeps the object on one line, and line breaks inside strings are escaped, so
        // one line is always one object. Invalid UTF-8 is replaced and does not throw.
        out_ << j.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
        // Flushed per record, so a reader gets it at once and a write error shows up in failed()
        // without waiting for the buffer to fill.
        out_.flush();
    }

    std::ostream& out_;
    const Secrets& secrets_;
    int logLevel_;
};

}  // namespace

std::unique_ptr<Sink> makeJsonSink(std::ostream& out, const Secrets& secrets, int logLevel) {
    return std::make_unique<JsonSink>(out, secrets, logLevel);
}

}  // namespace vantle::tool
