/*
 * Runs a scenario's steps against one loaded applet and turns what each step caused into passed
 * and failed checks. runScenario builds the state folder, world, peers and session in that order,
 * then for each step changes the world, sets triggers, sends the message and hands the events
 * between the trace's first and last sequence to a Checker. The Checker compares those events, the
 * peers' observations and the world with the step's expectations, and adds to the result's
 * counters. A step's checks must finish before the next step begins, because the state checks read
 * the peers and the world as they stand at that moment.
 */
#include "session/runner.h"

#include <algorithm>
#include <pugixml.hpp>

#include "scenario/input_limits.h"
#include "scenario/interrupt.h"
#include "scenario/xml.h"
#include "session/library_file.h"

namespace vantle::tool {
namespace {

std::string quoted(const std::optional<std::string>& text, const Secrets& secrets,
                   std::size_t width = 160) {
    // No value prints without quotes, so a failure message tells an absent text from an empty one,
    // which prints as a pair of quotes.
    if (!text) return "(none)";
    // Masking comes before the cut. The other way round, a secret lying across the width would
    // lose its end, no longer match, and leave its first part readable. With the default width a
    // 200-byte text shows its first 160 bytes and an ellipsis.
    std::string shown = secrets.mask(*text);
    if (shown.size() > width) shown = shown.substr(0, width) + "…";
    return "\"" + shown + "\"";
}

// The value an XPath check reads: the string-value of the first node, or the
// query's result; none when it selects no node or the payload is not XML.
std::optional<std::string> xpathValue(const std::string& payload, const std::string& path,
                                      bool& notXml) {
    pugi::xml_document doc;
    notXml = !parseXml(doc, payload);
    if (notXml) return std::nullopt;
    try {
        pugi::xpath_query query(path.c_str());
        // evaluate_node_set may only be called on a query of that type, so the type is asked
        // first. An expression such as count(//item) is a number and takes the last return, which
        // gives its text, for example "2".
        if (query.return_type() == pugi::xpath_type_node_set) {
            auto nodes = query.evaluate_node_set(doc);
            if (nodes.empty()) return std::nullopt;
            nodes.sort();
            // Evaluating "." on the node gives its string-value, the text of all its descendants
            // joined: <a>x<b>y</b></a> gives "xy", not just "x".
            return pugi::xpath_query(".").evaluate_string(nodes.first());
        }
        return query.evaluate_string(doc);
    } catch (const pugi::xpath_exception&) {
        // A path that does not compile ends here and reads like one that selects no node; notXml
        // stays false, since the payload itself was parsed.
        return std::nullopt;
    }
}

// Why `event` does not satisfy the checks of `match` beyond its identity.
std::vector<std::string> mismatches(const MessageMatch& match, const TraceEvent& event,
                                    const Secrets& secrets) {
    // An empty list means that the event satisfies the match, and callers test for just that.
    // Kind, name and target are not looked at here, so callers first ask matches().
    std::vector<std::string> out;
    if (match.async && *match.async != event.async)
        out.push_back(std::string("it was sent ") + (event.async ? "async" : "sync"));
    if (match.payload && !match.payload->test(event.payload))
        out.push_back("payload " + quoted(event.payload, secrets) + " is not " +
                      match.payload->describe());
    if (match.reply && !match.reply->test(event.reply))
        out.push_back("reply " + quoted(event.reply, secrets) + " is not " +
                      match.reply->describe());
    for (const auto& check : match.xpath) {
        bool notXml = false;
        const auto value = xpathValue(event.payload, check.path, notXml);
        // A payload that is not XML has no value at any path. An Absent check may still be tested
        // against that; the first check of another kind reports the payload once and ends the
        // loop, since the remaining paths would read the same unparsable text.
        if (notXml && check.value.kind != TextMatch::Kind::Absent) {
            out.push_back("the payload is not XML: " + quoted(event.payload, secrets));
            break;
        }
        if (!check.value.test(value))
            out.push_back(check.path + " gave " + (value ? quoted(value, secrets) : "no node") +
                          ", not " + check.value.describe());
    }
    return out;
}

// A field the match leaves unset is not compared, so a match with only a text accepts that text at
// every level and from every module and component.
bool logMatches(const LogMatch& m, const TraceEvent& e) {
    if (e.kind != EventKind::Log) return false;
    if (m.level && *m.level != e.level) return false;
    if (m.module && *m.module != e.module) return false;
    if (m.component && *m.component != e.component) return false;
    return m.text.test(e.text);
}

// The step's sends in order, runs of the same one counted.
std::string listSends(const std::vector<TraceEvent>& events) {
    std::vector<std::pair<std::string, int>> runs;
    for (const auto& e : events) {
        if (e.kind != EventKind::Send) continue;
        const std::string what = e.name + " to " + e.to;
        // Only neighbours are merged, which keeps the order readable: sends A, A, B, A are listed
        // as "A ×2, B, A", not as three of A.
        if (!runs.empty() && runs.back().first == what)
            ++runs.back().second;
        else
            runs.emplace_back(what, 1);
    }
    std::string out;
    for (const auto& [what, n] : runs)
        out += (out.empty() ? "" : ", ") + what + (n > 1 ? " ×" + std::to_string(n) : "");
    return out.empty() ? "nothing" : out;
}

std::string ordinal(int n) {
    const int tens = n % 100, ones = n % 10;
    // 11, 12 and 13 are picked out before the last digit is looked at: 112 has tens 12 and gives
    // "112th", while 22 passes that test and gives "22nd".
    const char* suffix = tens >= 11 && tens <= 13 ? "th"
                         : ones == 1              ? "st"
                         : ones == 2              ? "nd"
                         : ones == 3              ? "rd"
                                                  : "th";
    return std::to_string(n) + suffix;
}

std::vector<std::string> itemsInStep(const std::vector<Observed::Item>& items, const StepTrace& t) {
    std::vector<std::string> out;
    for (const auto& item : items)
        if (item.sequence >= t.first && item.sequence <= t.last) out.push_back(item.what);
    return out;
}

std::string joined(const std::vector<std::string>& items) {
    if (items.empty()) return "[]";
    std::string out = "[";
    for (const auto& i : items) out += (out.size() > 1 ? ", " : "") + i;
    return out + "]";
}

// Checks one step and is meant for one run() call. It owns its copy of the events but holds
// references to everything else, so those must outlive it; runScenario uses it as a temporary
// within a single statement.
class Checker {
public:
    Checker(const Scenario& scenario, const Step& step, const StepTrace& trace,
            std::vector<TraceEvent> events, const Peers& peers, const Secrets& secrets, Sink& sink,
            ScenarioResult& result)
        : scenario_(scenario),
          step_(step),
          trace_(trace),
          events_(std::move(events)),
          peers_(peers),
          secrets_(secrets),
          sink_(sink),
          result_(result) {}

    void run() {
        const Expectations& e = step_.expect;
        if (e.reply) {
            // An undelivered message is tested as having no reply. The note its failure text
            // points to is the one Session::deliverOne records when the command centre has no
            // registration for the message.
            const auto reply = trace_.delivered ? trace_.reply : std::nullopt;
            report(e.replyLine, "reply " + e.reply->describe(), e.reply->test(reply),
                   trace_.delivered ? "the reply was " + quoted(reply, secrets_)
                                    : std::string("the message was not delivered (see the note)"));
        }
        if (e.worker) {
            bool worker = false;
            // The first delivery is the step's own message: its sequence is taken before the
            // applet is called, so whatever it causes sorts after it.
            for (const auto& ev : events_)
                if (ev.kind == EventKind::Delivery) {
                    worker = ev.worker;
                    break;
                }
            // Delivery is part of the condition, so a message that never reached the applet fails
            // here whichever thread was expected.
            report(e.threadLine,
                   std::string("delivered on the ") + (*e.worker ? "worker" : "main") + " thread",
                   trace_.delivered && worker == *e.worker,
                   trace_.delivered
                       ? std::string("it came on the ") + (worker ? "worker" : "main") + " thread"
                       : std::string("it was not delivered"));
        }
        checkSent();
        if (e.sentNothing) {
            // Sends made during nested and follow-up deliveries count too, since the step's range
            // of events covers them.
            bool sent = false;
            for (const auto& ev : events_) sent = sent || ev.kind == EventKind::Send;
            report(e.sentNothingLine, "nothing sent", !sent,
                   "the step sent: " + listSends(events_));
        }
        for (const auto& m : e.notSent) {
            const TraceEvent* found = nullptr;
            // A forbidden message must agree in its details as well as its identity to count: the
            // same name sent with another payload does not break the rule. The first offender is
            // kept for the failure text.
            for (const auto& ev : events_)
                if (matches(m, ev) && mismatches(m, ev, secrets_).empty())
                    found = found ? found : &ev;
            report(m.line, m.describe(true), !found,
                   found ? "it was sent, with payload " + quoted(found->payload, secrets_) : "");
        }
        for (const auto& m : e.logs) {
            bool found = false;
            for (const auto& ev : events_) found = found || logMatches(m, ev);
            report(m.line, m.describe(), found, "not logged; the step logged: " + logLines());
        }
        for (const auto& m : e.noLogs) {
            const TraceEvent* found = nullptr;
            for (const auto& ev : events_)
                if (!found && logMatches(m, ev)) found = &ev;
            report(m.line, "no " + m.describe(), !found,
                   found ? "logged: " + quoted(found->text, secrets_) : "");
        }
        checkDelivered();
        for (const auto& c : e.state) checkState(c);
        flush();
    }

private:
    // Each check in the order of the file, the step's trace with the first failure.
    void flush() {
        // The checks above run grouped by kind, so they are put into line order here; the stable
        // sort keeps checks on the same line in the order they were made.
        std::stable_sort(
            results_.begin(), results_.end(),
            [](const CheckResult& a, const CheckResult& b) { return a.line < b.line; });
        for (auto& r : results_) {
            // The sort must already be done, because the events go with the first failure in line
            // order and with no later one of this step.
            if (!r.passed && !contextShown_) {
                r.context = events_;
                contextShown_ = true;
            }
            (r.passed ? result_.passed : result_.failed) += 1;
            sink_.check(r);
        }
        results_.clear();
    }

    void report(int line, const std::string& what, bool passed, const std::string& detail) {
        CheckResult r;
        r.file = scenario_.file;
        r.line = line;
        r.passed = passed;
        r.what = what;
        // Callers build the detail whether or not the check passed, and it is dropped for a pass.
        // The whole text is masked again because it also carries names, targets and paths that did
        // not go through quoted().
        r.detail = passed ? std::string() : secrets_.mask(detail);
        r.step = step_.send ? step_.send->delivery.name : std::string("(world)");
        results_.push_back(std::move(r));
    }

    void checkSent() {
        // Index just past the last expected message that was found. Expected messages must appear
        // in their listed order, but others may lie between them: sends A, B, A satisfy the list
        // B, A, with the cursor going from 0 to 2 to 3.
        std::size_t cursor = 0;
        for (const auto& m : step_.expect.sent) {
            // "found" is a full match at or after the cursor and "after" the first one there that
            // agrees in identity at least. "earlierFull" and "earlier" are the same two grades
            // before the cursor; they never pass the check and only help to explain a failure.
            std::optional<std::size_t> found, after, earlierFull, earlier;
            int count = 0;
            for (std::size_t i = 0; i < events_.size(); ++i) {
                if (!matches(m, events_[i])) continue;
                const bool full = mismatches(m, events_[i], secrets_).empty();
                // Counted over the whole step, also before the cursor, so the count does not
                // depend on how far earlier expectations have moved it.
                if (full) ++count;
                if (i < cursor) {
                    if (full && !earlierFull) earlierFull = i;
                    earlier = i;
                    continue;
                }
                if (!after) after = i;
                if (full && !found) found = i;
            }
            std::string why;
            // Which of the step's sends the event at `i` is, from 1.
            auto sendIndex = [&](std::size_t i) {
                int n = 0;
                for (std::size_t j = 0; j <= i; ++j) n += events_[j].kind == EventKind::Send;
                return n;
            };
            auto reasons = [&](std::size_t i) {
                std::string out;
                for (const auto& r : mismatches(m, events_[i], secrets_))
                    out += (out.empty() ? "" : "; ") + r;
                return out;
            };
            // A match in the right place still fails when the count is wrong: with a count of 2
            // and three full matches the text is "sent 3 times, not 2", and clearing "found" makes
            // the check fail. The branches below go from the closest miss to none at all, so the
            // text names the nearest candidate.
            if (found && m.count && count != *m.count) {
                why = "sent " + std::to_string(count) + " times, not " + std::to_string(*m.count);
                found.reset();
            } else if (!found && after) {
                const TraceEvent& compared = events_[*after];
                why = "the " + compared.name + " to " + compared.to + " sent after the messages " +
                      "matched before it (the step's " + ordinal(sendIndex(*after)) +
                      " message sent) has: " + reasons(*after);
            } else if (!found && earlierFull) {
                why = "it was sent, but before the message expected ahead of it";
            } else if (!found && earlier) {
                why = "the one sent (before the message expected ahead of it) has: " +
                      reasons(*earlier);
            } else if (!found) {
                why = "not sent; the step sent: " + listSends(events_);
            }
            // After a failure the cursor stays put, so one missing message does not make the ones
            // listed after it fail as well.
            if (found) cursor = *found + 1;
            report(m.line, m.describe(), found.has_value(), why);
        }
    }

    void checkDelivered() {
        // Pointers into events_, which does not change while they are in use.
        std::vector<const TraceEvent*> deliveries;
        bool first = true;
        for (const auto& ev : events_) {
            if (ev.kind != EventKind::Delivery) continue;
            if (first) {
                first = false;  // the step's own message
                continue;
            }
            deliveries.push_back(&ev);
        }
        for (const auto& m : step_.expect.delivered) {
            bool found = false;
            // Unlike the sends, deliveries are matched without regard to order, and one delivery
            // may satisfy several expectations. Fields the expectation leaves unset accept
            // everything.
            for (const TraceEvent* d : deliveries) {
                if (m.from && *m.from != d->from) continue;
                if (m.name && *m.name != d->name) continue;
                if (m.worker && *m.worker != d->worker) continue;
                if (m.reply && !m.reply->test(d->reply)) continue;
                found = true;
            }
            std::string seen;
            for (const TraceEvent* d : deliveries)
                seen += (seen.empty() ? "" : ", ") + d->name + " from " + d->from + " (reply " +
                        quoted(d->reply, secrets_, 40) + ")";
            report(m.line, m.describe(), found,
                   "not delivered; the peers delivered: " + (seen.empty() ? "nothing" : seen));
        }
    }

    // Two kinds of check share this method. With c.value set, a single value is read as it stands
    // after the step; otherwise a list is compared, restricted to what was observed within the
    // step's sequences.
    void checkState(const StateCheck& c) {
        const World& world = peers_.world();
        const Observed& seen = peers_.observed();
        std::optional<std::string> value;
        if (c.key == "file_sync") value = world.fileSync;
        if (c.key == "status_bar") value = seen.statusBarShown ? "shown" : "hidden";
        if (c.key == "storage_service") value = world.storageServiceRunning ? "running" : "stopped";
        if (c.key == "panel") value = seen.panelState.empty() ? "not announced" : seen.panelState;
        if (c.key == "preferences") {
            std::string appID = "com.talvo.zev.vantle", key = c.detail;
            // The text is split at the first slash only: "a/b/c" reads key "b/c" of application
            // "a". Without a slash the whole text is the key and the default application ID
            // applies.
            if (auto slash = key.find('/'); slash != std::string::npos) {
                appID = key.substr(0, slash);
                key = key.substr(slash + 1);
            }
            value = peers_.preferences().get(appID, key);
        }
        if (c.value) {
            report(c.line, c.describe() + " " + c.value->describe(), c.value->test(value),
                   c.describe() + " is " + (value ? quoted(value, secrets_) : "not set"));
            return;
        }
        std::vector<std::string> items;
        if (c.key == "analytics") items = itemsInStep(seen.analytics, trace_);
        if (c.key == "pages") items = itemsInStep(seen.pages, trace_);
        if (c.key == "dialogs") items = itemsInStep(seen.dialogs, trace_);
        if (c.key == "downloads") items = itemsInStep(seen.downloads, trace_);
        // The lists must be equal item by item, so order, repeats and extra items all matter.
        report(c.line, c.key + " of the step " + joined(c.items), items == c.items,
               "the step's " + c.key + " were " + joined(items));
    }

    std::string logLines() const {
        std::string out;
        for (const auto& ev : events_)
            if (ev.kind == EventKind::Log)
                out += "\n           " + std::to_string(ev.level) + " " +
                       clipText(secrets_.mask(ev.text), kTraceTextBytes);
        return out.empty() ? "nothing" : out;
    }

    const Scenario& scenario_;
    const Step& step_;
    const StepTrace& trace_;
    std::vector<TraceEvent> events_;
    const Peers& peers_;
    const Secrets& secrets_;
    Sink& sink_;
    ScenarioResult& result_;
    std::vector<CheckResult> results_;
    // Set once a failure has carried the events, so a step with several failures shows its trace
    // once.
    bool contextShown_ = false;
};

// Writes the node in flow style, such as {key: value}, to fit inside a note. It does not mask; the
// caller does.
std::string flow(const YAML::Node& node) {
    YAML::Emitter out;
    out << YAML::Flow << node;
    return out.c_str();
}

}  // namespace

void applyPreset(World& world, const RunSettings& settings) {
    if (settings.worlds && !settings.worldPreset.empty())
        settings.worlds->apply(world, settings.worldPreset);
}

std::string presetLabel(const RunSettings& settings) {
    if (!settings.worlds || settings.worldPreset.empty()) return {};
    return settings.worldPreset + " (" + settings.worlds->file + ")";
}

ScenarioResult runScenario(const Scenario& scenario, const RunSettings& settings, Sink& sink,
                           Secrets& secrets) {
    ScenarioResult result;
    result.file = scenario.file;
    result.name = scenario.name;

    // The order of these locals matters at the end too: they are destroyed in reverse, so the
    // session goes first, while the peers it refers to, the world and the state folder still
    // exist.
    StateDir state(settings.stateDir);
    World world;
    applyPreset(world, settings);  // the scenario's own world over it
    if (scenario.world) applyWorld(world, *scenario.world, scenario.file, scenario.folder);
    // Last in the layering, so this locale wins over both the preset's and the scenario's. It is
    // applied to the starting world only, not again after a step changes the world.
    if (settings.locale) world.locale = *settings.locale;
    Peers peers(world, state.path(), secrets);
    peers.prepare();

    Session session(settings.library, settings.identity, peers,
                    [&](const std::vector<TraceEvent>& block) { sink.block(block); });
    // Must come before any other use of the session: when loading fails, its constructor returns
    // before it has set up the handler for the applet's sends.
    if (!session.loaded()) throw ToolError{explainLoadFailure(settings.library, session.error())};

    sink.sessionStart({scenario.name, settings.library, state.path().string(), world.locale,
                       state.temporary(), presetLabel(settings)});
    if (!peers.dictionary().found()) {
        std::string shipped;
        for (const auto& locale : Dictionary::shipped())
            shipped += (shipped.empty() ? "" : ", ") + locale;
        sink.stepTitle("no dictionary for the locale " + world.locale +
                       ": LocManager_CoreExt has no translations and the panel shows its own "
                       "defaults (dictionaries: " +
                       shipped + ")");
    }

    // The events of this start belong to no step: its trace is dropped and no Checker sees them.
    if (!scenario.startsItself()) session.start();
    int stepNumber = 0;
    for (const Step& step : scenario.steps) {
        progressStep(++stepNumber, result.passed, result.failed);
        if (sink.failed()) throw OutputError{};
        if (!step.title.empty()) sink.stepTitle(step.title);
        if (step.world) {
            // Applied over the world as it is now, so changes add up from step to step. The peers
            // are prepared again before the step's message is sent, so that it meets the changed
            // world.
            applyWorld(world, *step.world, scenario.file, scenario.folder);
            peers.prepare();
            session.note("the world changes: " + secrets.mask(flow(*step.world)));
        }
        // A step that only changes the world ends here, without a trace and without checks.
        if (!step.send) continue;
        session.clearTriggers();
        for (const auto& during : step.during) {
            Trigger t;
            // Every field of "when" counts, as in "sent": a payload or reply too.
            t.when = [match = during.when, &secrets](const TraceEvent& e) {
                return matches(match, e) && mismatches(match, e, secrets).empty();
            };
            t.delivery = completeDelivery(during.delivery, peers);
            session.addTrigger(std::move(t));
        }
        const Delivery delivery = completeDelivery(*step.send, peers);
        // A payload typed by hand that is not XML: said before the panel answers it.
        if (step.send->payloadGiven && !step.send->lifecycle())
            if (const std::string problem = payloadProblem(delivery.payload); !problem.empty())
                session.note(problem);
        StepTrace trace;
        // These two names are calls into the library's lifecycle, not messages. A payload given
        // for "initialize" replaces the startup arguments, and without one start() builds them;
        // stop() passes its own fixed text.
        if (delivery.name == "initialize")
            trace = session.start(step.send->payloadGiven ? std::optional(delivery.payload)
                                                          : std::nullopt);
        else if (delivery.name == "finalize")
            trace = session.stop();
        else
            trace = session.deliver(delivery);
        // A trigger that did not fire must not linger, or it could fire on a send of the final
        // stop.
        session.clearTriggers();
        Checker(scenario, step, trace, session.events(trace.first, trace.last), peers, secrets,
                sink, result)
            .run();
    }
    // Stopping comes before the summary, so that what the applet does while finalizing is included
    // in it.
    if (!scenario.stopsItself()) session.stop();
    if (settings.summary) sink.summary(summarize(session.events(), peers.observed()));
    sink.scenarioEnd(result);
    return result;
}

}  // namespace vantle::tool
