// `applet-host serve`: the live console as one page in the browser, served on
// 127.0.0.1 only. The page and its script are inside the binary; the session's
// events reach it as server-sent events (the JSON lines of `--format json`),
// and what the person does comes back as small JSON requests. Every request
// that touches the session goes through the one Console, which serialises
// them: one applet instance, one delivery at a time.
#include <httplib.h>
#include <malloc.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <thread>

#include "console/connection_guard.h"
#include "console/console.h"
#include "console/console_catalogue.h"
#include "console/console_page.h"
#include "console/live.h"
#include "scenario/input_limits.h"
#include "scenario/interrupt.h"

namespace vantle::tool {
namespace {

using nlohmann::json;

// The session's events as JSON lines, kept for every page that connects
// (a page opened late, or reloaded, gets the whole session first).
class EventLog {
public:
    void push(std::string line) {
        {
            std::lock_guard lock(mutex_);
            lines_.push_back(std::move(line));
        }
        changed_.notify_all();
    }

    // The lines from `from` on; waits up to `wait` for one when there is none.
    std::vector<std::string> from(std::size_t from, std::chrono::milliseconds wait) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, wait, [&] { return lines_.size() > from || stopping_; });
        if (from >= lines_.size()) return {};
        return {lines_.begin() + static_cast<std::ptrdiff_t>(from), lines_.end()};
    }

    // A new session (a step back through saved work starts one): its lines
    // replace the old, and every page's stream of the old ends.
    void restart() {
        {
            std::lock_guard lock(mutex_);
            lines_.clear();
            ++generation_;
        }
        changed_.notify_all();
    }
    std::size_t generation() const {
        std::lock_guard lock(mutex_);
        return generation_;
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
    }
    bool stopping() const {
        std::lock_guard lock(mutex_);
        return stopping_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool stopping_ = false;
    std::size_t generation_ = 0;
};

std::vector<TraceEvent> clipped(const std::vector<TraceEvent>& events);

// The JSON lines sink, its output cut into lines for the event log.
class EventSink : public Sink {
public:
    EventSink(EventLog& log, const Secrets& secrets, int logLevel)
        : log_(log), json_(makeJsonSink(buffer_, secrets, logLevel)) {}

    void sessionStart(const SessionInfo& i) override {
        if (std::exchange(started_, true)) {
            std::lock_guard lock(mutex_);
            trace_.clear();
            log_.restart();
        }
        json_->sessionStart(i);
        drain();
    }
    void stepTitle(const std::string& t) override {
        json_->stepTitle(t);
        drain();
    }
    // The page's copy of the session is clipped as the diagram clips it:
    // a large payload is kept once, by the console, not once a page.
    void block(const std::vector<TraceEvent>& b) override {
        json_->block(clipped(b));
        drain();
    }
    void closing(int, int) override {}
    // What the person did, and the state it left, for the page.
    void step(const json& j) {
        std::lock_guard lock(mutex_);
        log_.push(j.dump(-1, ' ', false, json::error_handler_t::replace));
    }
    // The session's trace as `--format json` writes it, every line.
    std::string trace() const {
        std::lock_guard lock(mutex_);
        return trace_;
    }

private:
    void drain() {
        std::lock_guard lock(mutex_);
        trace_ += buffer_.str();
        std::istringstream in(buffer_.str());
        buffer_.str({});
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) log_.push(std::move(line));
    }

    mutable std::mutex mutex_;
    EventLog& log_;
    std::ostringstream buffer_;
    std::string trace_;
    std::unique_ptr<Sink> json_;
    bool started_ = false;
};

std::string clip(const std::string& text) {
    return text.size() > kDiagramTextBytes ? clipText(text, kDiagramTextBytes) : text;
}

std::vector<TraceEvent> clipped(const std::vector<TraceEvent>& events) {
    std::vector<TraceEvent> out;
    out.reserve(events.size());
    for (const TraceEvent& e : events) {
        TraceEvent c = e;
        c.payload = clip(e.payload);
        if (e.reply) c.reply = clip(*e.reply);
        c.text = clip(e.text);
        c.summary = clip(e.summary);
        out.push_back(std::move(c));
    }
    return out;
}

json catalogue(const std::vector<std::string>& peers, const std::vector<std::string>& presets) {
    json messages = json::array(), dialogs = json::array(), switches = json::array();
    for (const auto& m : messageTemplates())
        messages.push_back({{"name", m.name}, {"payload", m.payload}});
    for (const auto& d : dialogAnswers())
        dialogs.push_back(
            {{"dialog", d.dialog}, {"label", d.label}, {"name", d.name}, {"payload", d.payload}});
    for (const auto& s : worldSwitches())
        switches.push_back({{"key", s.key}, {"values", s.values}});
    return {{"messages", messages},
            {"dialogs", dialogs},
            {"switches", switches},
            {"peers", peers},
            {"presets", presets}};
}

// Requests from another site (a page the person has open elsewhere, a name
// that resolves to 127.0.0.1) are refused: the Host must be ours, and a
// request that changes the session must be JSON, which no form can send.
bool ours(const httplib::Request& req, int port) {
    const std::string host = req.get_header_value("Host");
    const std::string p = ":" + std::to_string(port);
    return host == "127.0.0.1" + p || host == "localhost" + p;
}

// A page of another origin may ask too (a browser says whose it is): only
// our own page's requests carry ours, or none.
bool fromOurPage(const httplib::Request& req, int port) {
    if (!req.has_header("Origin")) return true;
    const std::string origin = req.get_header_value("Origin");
    const std::string p = ":" + std::to_string(port);
    return origin == "http://127.0.0.1" + p || origin == "http://localhost" + p;
}

// The media type exactly, in any case, parameters (a charset) allowed.
bool isJson(const std::string& contentType) {
    std::string type = contentType.substr(0, contentType.find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
    std::transform(type.begin(), type.end(), type.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return type == "application/json";
}

void reply(httplib::Response& res, const json& j, int status = 200) {
    res.status = status;
    res.set_content(j.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

// Replies with what `work` gives; a request the console cannot take (a bad
// message, world change or body) gets 400 with the reason.
// A payload beyond what the runner takes from a file.
struct PayloadTooLarge {
    std::size_t bytes;
};

template <class Work>
void replyTo(httplib::Response& res, Work&& work) {
    try {
        reply(res, work());
    } catch (const PayloadTooLarge& e) {
        reply(
            res,
            {{"error", "the payload is " + std::to_string(e.bytes) + " bytes, over the limit of " +
                           std::to_string(kMaxPayloadBytes) + " (64 MiB)"}},
            413);
    } catch (const ScenarioError& e) {
        reply(res, {{"error", e.message}}, 400);
    } catch (const ToolError& e) {
        reply(res, {{"error", e.message}}, 400);
    } catch (const json::exception& e) {
        reply(res, {{"error", std::string("not the request expected: ") + e.what()}}, 400);
    }
}

// A stop signal ends the session in order: the server stops taking
// requests, the applet is finalized, the diagram written; then the process
// ends by the signal. A second signal while that runs ends it at once.
std::atomic<int> gStopSignal{0};

bool stopping() {
    return gStopSignal.load() != 0;
}

// A request that changes the session, once the session ends: its body may
// have come in after the signal, so each handler asks too.
bool refusedWhileStopping(httplib::Response& res) {
    if (!stopping()) return false;
    res.status = 503;
    res.set_content("the session is ending\n", "text/plain");
    return true;
}

}  // namespace

int runServe(const LiveOptions& o) {
    // The stop signals are taken by one thread of ours (below); every other
    // thread, the server's too, inherits the block.
    blockStopSignals();
    Secrets secrets(o.showSecrets);
    EventLog log;
    EventSink events(log, secrets, o.logLevel);
    std::unique_ptr<Sink> text =
        makeTextSink(std::cout, secrets, {o.color, o.verbose, o.logLevel, true});
    Tee sinks;
    sinks.add(&events);
    sinks.add(text.get());
    std::unique_ptr<Sink> diagram;
    if (!o.diagram.empty()) {
        diagram = openDiagramSink(o.diagram, secrets, o.logLevel);
        if (!diagram) return 2;
        sinks.add(diagram.get());
    }

    std::optional<SavedWork> work;
    if (!o.open.empty()) work = openSavedWork(o.open);  // throws ScenarioError, ToolError
    std::optional<Console> console;
    // What the panel shows after the last step: served without waiting for
    // a delivery under way, however long it takes.
    std::mutex stateMutex;
    json lastState;
    auto keepState = [&](const json& state) {
        std::lock_guard lock(stateMutex);
        lastState = state;
    };
    ConnectionGuard guard(0);

    httplib::Server server;
    // The library's default, SO_REUSEPORT, would let a second server (any
    // process of the user's) take the same port and half of the requests;
    // SO_REUSEADDR alone still lets a new session take the port at once.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Workers for the event streams and the requests, guarded against slow
    // and idle connections. (The library takes ownership of the queue.)
    server.new_task_queue = [&guard] { return guard.makeQueue(); };
    server.set_keep_alive_max_count(1);
    // A payload at the runner's limit fits, with JSON's escapes.
    server.set_payload_max_length(2 * kMaxPayloadBytes);
    int port = 0;
    server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
        auto refuse = [&](int status, const char* why) {
            res.status = status;
            res.set_content(why, "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        };
        // A body still arrives after this; its handler says when it is in.
        if (req.method != "POST") guard.arrived();
        if (!ours(req, port)) return refuse(403, "applet-host serves its own page only\n");
        if (!fromOurPage(req, port)) return refuse(403, "applet-host answers its own page only\n");
        if (req.method == "POST" && stopping()) return refuse(503, "the session is ending\n");
        // Refused before the body comes, rather than read and thrown away.
        if (req.has_header("Content-Length") &&
            std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10) >
                2 * kMaxPayloadBytes)
            return refuse(413, "the body is over the limit of 128 MiB\n");
        if (req.method == "POST" && !isJson(req.get_header_value("Content-Type")))
            return refuse(415, "send JSON\n");
        return httplib::Server::HandlerResponse::Unhandled;
    });

    server.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(consolePage(), "text/html; charset=utf-8");
        res.set_header("Content-Security-Policy",
                       "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                       "connect-src 'self'; img-src data:");
    });
    server.Get("/api/catalogue", [&](const httplib::Request&, httplib::Response& res) {
        reply(res, catalogue(console->peers(), console->presets()));
    });
    server.Get("/api/state", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(stateMutex);
        reply(res, lastState);
    });
    server.Get("/api/events", [&](const httplib::Request& req, httplib::Response& res) {
        // An event's id is SESSION.N: a page that comes back after a restart
        // names another session's event, and is sent this one's from the start.
        const std::string session = console->id();
        std::size_t start = 0;
        const std::string last = req.get_header_value("Last-Event-ID");
        if (last.rfind(session + ".", 0) == 0) {
            try {
                start = std::stoul(last.substr(session.size() + 1));
            } catch (const std::exception&) {
                start = 0;
            }
        }
        if (!guard.openStream()) {
            res.status = 503;
            res.set_header("Retry-After", "5");
            res.set_content("too many event streams are open: close a page of the console\n",
                            "text/plain");
            return;
        }
        auto next = std::make_shared<std::size_t>(start);
        auto greeted = std::make_shared<bool>(false);
        const std::size_t generation = log.generation();
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream",
            [&log, next, greeted, session, generation](std::size_t, httplib::DataSink& sink) {
                // A new session ends the stream; the page comes back for it at once.
                if (log.stopping() || log.generation() != generation) return false;
                std::string chunk;
                // First, which session this is; no id, so that it moves no place.
                if (!*greeted) {
                    *greeted = true;
                    chunk = "retry: 300\ndata: " +
                            json{{"type", "hello"}, {"session", session}}.dump() + "\n\n";
                }
                const auto lines =
                    log.from(*next, std::chrono::milliseconds(chunk.empty() ? 1000 : 0));
                for (const auto& line : lines) {
                    ++*next;
                    chunk +=
                        "id: " + session + "." + std::to_string(*next) + "\ndata: " + line + "\n\n";
                }
                if (chunk.empty()) chunk = ": still here\n\n";  // finds a page that has gone
                return sink.write(chunk.data(), chunk.size());
            },
            [&guard](bool) { guard.closeStream(); });
    });
    // What a delivery did, for the page that asked and every other one.
    auto stepDone = [&](const std::string& name, const ConsoleOutcome& outcome) {
        const json result = {
            {"type", "step"},
            {"name", name},
            {"delivered", outcome.trace.delivered},
            {"reply",
             outcome.trace.reply ? json(clip(secrets.mask(*outcome.trace.reply))) : json(nullptr)},
            {"dialogs", outcome.dialogs},
            {"state", console->state()}};
        keepState(result["state"]);
        events.step(result);
        return result;
    };
    server.Post("/api/send", [&](const httplib::Request& req, httplib::Response& res) {
        guard.arrived();
        if (refusedWhileStopping(res)) return;
        replyTo(res, [&] {
            const json body = json::parse(req.body);
            const std::string name = body.at("name").get<std::string>();
            std::optional<std::string> payload, from;
            if (body.contains("payload") && !body["payload"].is_null())
                payload = body["payload"].get<std::string>();
            if (payload && payload->size() > kMaxPayloadBytes)
                throw PayloadTooLarge{payload->size()};
            if (body.contains("from") && body["from"].is_string() &&
                !body["from"].get<std::string>().empty())
                from = body["from"].get<std::string>();
            const bool onPurpose = body.value("unknown", false);
            return stepDone(name, console->send(name, payload, from, onPurpose));
        });
        // A large payload's copies are freed: give the memory back at once.
        malloc_trim(0);
    });
    server.Post("/api/answer", [&](const httplib::Request& req, httplib::Response& res) {
        guard.arrived();
        if (refusedWhileStopping(res)) return;
        replyTo(res, [&] {
            const std::string choice = json::parse(req.body).at("answer").get<std::string>();
            const ConsoleOutcome outcome = console->answer(choice);
            return stepDone(outcome.events.empty() ? choice : outcome.events.front().name, outcome);
        });
    });
    server.Post("/api/again", [&](const httplib::Request& req, httplib::Response& res) {
        guard.arrived();
        if (refusedWhileStopping(res)) return;
        replyTo(res, [&] {
            const auto n = json::parse(req.body).at("n").get<std::size_t>();
            const ConsoleOutcome outcome = console->again(n);
            return stepDone(outcome.events.empty() ? "" : outcome.events.front().name, outcome);
        });
    });
    // Saved work: a step forward, a step back (a new session), or on live.
    server.Post("/api/plan", [&](const httplib::Request& req, httplib::Response& res) {
        guard.arrived();
        if (refusedWhileStopping(res)) return;
        replyTo(res, [&] {
            const std::string go = json::parse(req.body).at("go").get<std::string>();
            if (go == "forward")
                console->forward();
            else if (go == "back")
                console->back();
            else if (go == "live")
                console->goLive();
            else
                throw ScenarioError{"(console)", 0, "go is forward, back or live, not " + go};
            const json result = {{"type", "plan"}, {"state", console->state()}};
            keepState(result["state"]);
            events.step(result);
            return result;
        });
    });
    server.Post("/api/world", [&](const httplib::Request& req, httplib::Response& res) {
        guard.arrived();
        if (refusedWhileStopping(res)) return;
        replyTo(res, [&] {
            const json body = json::parse(req.body);
            if (body.contains("preset"))
                console->usePreset(body.at("preset").get<std::string>());
            else
                console->changeWorld(body.at("change").get<std::string>());
            const json result = {{"type", "world"}, {"state", console->state()}};
            keepState(result["state"]);
            events.step(result);
            return result;
        });
    });
    server.Post("/api/title", [&](const httplib::Request& req, httplib::Response& res) {
        guard.arrived();
        if (refusedWhileStopping(res)) return;
        replyTo(res, [&] {
            console->title(json::parse(req.body).at("text").get<std::string>());
            return json{{"type", "title"}};
        });
    });
    // The trace as `--format json` writes it, which `applet-host replay` opens.
    server.Get("/trace.jsonl", [&](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Disposition", "attachment; filename=\"trace.jsonl\"");
        res.set_content(events.trace(), "application/jsonl");
    });
    // The whole file or an error in words: never an empty or partial one.
    server.Get("/scenario.yaml", [&](const httplib::Request&, httplib::Response& res) {
        try {
            const std::string yaml = console->scenario("live session");
            res.set_header("Content-Disposition", "attachment; filename=\"session.yaml\"");
            res.set_content(yaml, "application/yaml");
        } catch (const ScenarioError& e) {
            res.status = 500;
            res.set_content("the session cannot be saved as a scenario: " + e.text() + "\n",
                            "text/plain; charset=utf-8");
        }
    });

    // The port first: a taken one is said before the applet starts.
    port = o.port == 0 ? server.bind_to_any_port("127.0.0.1")
                       : (server.bind_to_port("127.0.0.1", o.port) ? o.port : -1);
    if (port < 0) {
        std::cerr << "applet-host: cannot listen on 127.0.0.1:" << o.port
                  << " (is the port taken? --port N for another, --port 0 for any free one)\n";
        return 2;
    }
    guard.setPort(port);
    // The page shows payloads as the diagram does; the console keeps each
    // one whole once, for the saved scenario.
    RunSettings settings = o.session;
    settings.keptTextBytes = kDiagramTextBytes;
    console.emplace(settings, secrets, sinks, work);  // throws ToolError
    keepState(console->state());
    std::cout << "serving the console on http://127.0.0.1:" << port << "/ (Ctrl-C ends the session)"
              << std::endl;

    std::thread([&server, &log] {
        sigset_t stop;
        sigemptyset(&stop);
        for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop, s);
        for (;;) {
            int signal = 0;
            if (sigwait(&stop, &signal) != 0) continue;
            int none = 0;
            if (!gStopSignal.compare_exchange_strong(none, signal)) endByInterrupt(signal);
            log.stop();
            server.stop();
        }
    }).detach();
    server.listen_after_bind();
    log.stop();
    console.reset();  // finalize, before the diagram is written
    sinks.finish();
    if (!o.diagram.empty()) std::cout << "diagram: " << o.diagram << std::endl;
    if (const int signal = gStopSignal.load()) {
        std::cout.flush();
        endBySignal(signal);
    }
    return 0;
}

}  // namespace vantle::tool
