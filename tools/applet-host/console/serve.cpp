// `applet-host serve`: the live console as one page in the browser, served on
// 127.0.0.1 only. The page and its script are inside the binary; the session's
// events reach it as server-sent events (the JSON lines of `--format json`),
// and what the person does comes back as small JSON requests. Every request
// that touches the session goes through the one Console, which serialises
// them: one applet instance, one delivery at a time.
#include <httplib.h>
#include <pthread.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <iostream>
#include <sstream>
#include <thread>

#include "console/console.h"
#include "console/console_catalogue.h"
#include "console/console_page.h"
#include "console/live.h"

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
};

// The JSON lines sink, its output cut into lines for the event log.
class EventSink : public Sink {
public:
    EventSink(EventLog& log, const Secrets& secrets, int logLevel)
        : log_(log), json_(makeJsonSink(buffer_, secrets, logLevel)) {}

    void sessionStart(const SessionInfo& i) override {
        json_->sessionStart(i);
        drain();
    }
    void stepTitle(const std::string& t) override {
        json_->stepTitle(t);
        drain();
    }
    void block(const std::vector<TraceEvent>& b) override {
        json_->block(b);
        drain();
    }
    void closing(int, int) override {}
    // What the person did, and the state it left, for the page.
    void step(const json& j) {
        std::lock_guard lock(mutex_);
        log_.push(j.dump(-1, ' ', false, json::error_handler_t::replace));
    }

private:
    void drain() {
        std::lock_guard lock(mutex_);
        std::istringstream in(buffer_.str());
        buffer_.str({});
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) log_.push(std::move(line));
    }

    std::mutex mutex_;
    EventLog& log_;
    std::ostringstream buffer_;
    std::unique_ptr<Sink> json_;
};

json catalogue(const std::vector<std::string>& peers) {
    json messages = json::array(), dialogs = json::array(), switches = json::array();
    for (const auto& m : messageTemplates())
        messages.push_back({{"name", m.name}, {"payload", m.payload}});
    for (const auto& d : dialogAnswers())
        dialogs.push_back(
            {{"dialog", d.dialog}, {"label", d.label}, {"name", d.name}, {"payload", d.payload}});
    for (const auto& s : worldSwitches())
        switches.push_back({{"key", s.key}, {"values", s.values}});
    return {{"messages", messages}, {"dialogs", dialogs}, {"switches", switches}, {"peers", peers}};
}

json eventJson(const TraceEvent& e, const Secrets& secrets) {
    json j = {
        {"type", kindName(e.kind)}, {"seq", e.sequence}, {"parent", e.parent}, {"depth", e.depth}};
    if (e.kind == EventKind::Delivery || e.kind == EventKind::Send) {
        j["from"] = e.from;
        j["to"] = e.to;
        j["name"] = e.name;
        j["payload"] = secrets.mask(e.payload);
        j["thread"] = e.worker ? "worker" : "main";
        j["reply"] = e.reply ? json(secrets.mask(*e.reply)) : json(nullptr);
        if (e.kind == EventKind::Send) j["async"] = e.async;
        if (!e.summary.empty()) j["summary"] = secrets.mask(e.summary);
    } else {
        if (e.kind == EventKind::Log) {
            j["level"] = e.level;
            j["component"] = e.component;
        }
        j["text"] = secrets.mask(e.text);
    }
    return j;
}

// Requests from another site (a page the person has open elsewhere, a name
// that resolves to 127.0.0.1) are refused: the Host must be ours, and a
// request that changes the session must be JSON, which no form can send.
bool ours(const httplib::Request& req, int port) {
    const std::string host = req.get_header_value("Host");
    const std::string p = ":" + std::to_string(port);
    return host == "127.0.0.1" + p || host == "localhost" + p;
}

void reply(httplib::Response& res, const json& j, int status = 200) {
    res.status = status;
    res.set_content(j.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

// Replies with what `work` gives; a request the console cannot take (a bad
// message, world change or body) gets 400 with the reason.
template <class Work>
void replyTo(httplib::Response& res, Work&& work) {
    try {
        reply(res, work());
    } catch (const ScenarioError& e) {
        reply(res, {{"error", e.message}}, 400);
    } catch (const ToolError& e) {
        reply(res, {{"error", e.message}}, 400);
    } catch (const json::exception& e) {
        reply(res, {{"error", std::string("not the request expected: ") + e.what()}}, 400);
    }
}

}  // namespace

int runServe(const LiveOptions& o) {
    // SIGINT and SIGTERM are taken by one thread of ours, which stops the
    // server; every other thread (the server's too) inherits the block.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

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

    const RunSettings& settings = o.session;
    std::optional<Console> console;
    console.emplace(settings, secrets, sinks);  // throws ToolError

    httplib::Server server;
    // The library's default, SO_REUSEPORT, would let a second server (any
    // process of the user's) take the same port and half of the requests;
    // SO_REUSEADDR alone still lets a new session take the port at once.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Each open page holds a thread for its events: enough for many pages
    // beside the requests. (The library takes ownership of the pool.)
    server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    // A payload of a message, however large the applet takes it, fits.
    server.set_payload_max_length(std::size_t{256} << 20);
    int port = 0;
    server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
        if (!ours(req, port)) {
            res.status = 403;
            res.set_content("applet-host serves its own page only\n", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.method == "POST" &&
            req.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
            res.status = 415;
            res.set_content("send JSON\n", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    server.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(consolePage(), "text/html; charset=utf-8");
        res.set_header("Content-Security-Policy",
                       "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                       "connect-src 'self'; img-src data:");
    });
    server.Get("/api/catalogue", [&](const httplib::Request&, httplib::Response& res) {
        reply(res, catalogue(console->peers()));
    });
    server.Get("/api/state", [&](const httplib::Request&, httplib::Response& res) {
        reply(res, console->state());
    });
    server.Get("/api/events", [&](const httplib::Request& req, httplib::Response& res) {
        std::size_t start = 0;
        if (req.has_header("Last-Event-ID")) {
            try {
                start = std::stoul(req.get_header_value("Last-Event-ID"));
            } catch (const std::exception&) {
                start = 0;
            }
        }
        auto next = std::make_shared<std::size_t>(start);
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream", [&log, next](std::size_t, httplib::DataSink& sink) {
                if (log.stopping()) return false;
                const auto lines = log.from(*next, std::chrono::milliseconds(1000));
                std::string chunk;
                for (const auto& line : lines) {
                    ++*next;
                    chunk += "id: " + std::to_string(*next) + "\ndata: " + line + "\n\n";
                }
                if (chunk.empty()) chunk = ": still here\n\n";  // finds a page that has gone
                return sink.write(chunk.data(), chunk.size());
            });
    });
    server.Post("/api/send", [&](const httplib::Request& req, httplib::Response& res) {
        replyTo(res, [&] {
            const json body = json::parse(req.body);
            const std::string name = body.at("name").get<std::string>();
            std::optional<std::string> payload, from;
            if (body.contains("payload") && !body["payload"].is_null())
                payload = body["payload"].get<std::string>();
            if (body.contains("from") && body["from"].is_string() &&
                !body["from"].get<std::string>().empty())
                from = body["from"].get<std::string>();
            const ConsoleOutcome outcome = console->send(name, payload, from);
            const json result = {
                {"type", "step"},
                {"name", name},
                {"delivered", outcome.trace.delivered},
                {"reply",
                 outcome.trace.reply ? json(secrets.mask(*outcome.trace.reply)) : json(nullptr)},
                {"dialogs", outcome.dialogs},
                {"state", console->state()}};
            events.step(result);
            return result;
        });
    });
    server.Post("/api/world", [&](const httplib::Request& req, httplib::Response& res) {
        replyTo(res, [&] {
            const json body = json::parse(req.body);
            console->changeWorld(body.at("change").get<std::string>());
            const json result = {{"type", "world"}, {"state", console->state()}};
            events.step(result);
            return result;
        });
    });
    server.Post("/api/title", [&](const httplib::Request& req, httplib::Response& res) {
        replyTo(res, [&] {
            console->title(json::parse(req.body).at("text").get<std::string>());
            return json{{"type", "title"}};
        });
    });
    server.Get("/trace.json", [&](const httplib::Request&, httplib::Response& res) {
        json all = json::array();
        for (const auto& e : console->events()) all.push_back(eventJson(e, secrets));
        res.set_header("Content-Disposition", "attachment; filename=\"trace.json\"");
        res.set_content(all.dump(1, ' ', false, json::error_handler_t::replace),
                        "application/json");
    });
    server.Get("/scenario.yaml", [&](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Disposition", "attachment; filename=\"session.yaml\"");
        res.set_content(console->scenario("live session"), "application/yaml");
    });

    port = o.port == 0 ? server.bind_to_any_port("127.0.0.1")
                       : (server.bind_to_port("127.0.0.1", o.port) ? o.port : -1);
    if (port < 0) {
        std::cerr << "applet-host: cannot listen on 127.0.0.1:" << o.port
                  << " (is the port taken? --port N for another, --port 0 for any free one)\n";
        return 2;
    }
    std::cout << "serving the console on http://127.0.0.1:" << port << "/ (Ctrl-C ends the session)"
              << std::endl;

    std::thread stopper([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        log.stop();
        server.stop();
    });
    server.listen_after_bind();
    // The server stopped for a reason of its own: let the stopper go too.
    if (!log.stopping()) pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    console.reset();  // finalize, before the diagram is written
    sinks.finish();
    if (!o.diagram.empty()) std::cout << "diagram: " << o.diagram << std::endl;
    return 0;
}

}  // namespace vantle::tool
