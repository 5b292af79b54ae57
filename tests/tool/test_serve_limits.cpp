// `applet-host serve` against clients that are slow, many, large or not the
// page's own: the page's requests are still answered, the process does not
// keep what it cannot show, a request is matched exactly, and a signal ends
// the session in order with 128 + its number.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "serve_process.h"
#include "tool_support.h"

namespace vantle::tool::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A server a test leaves running is killed: a slow client may hold its end.
class Serving : public ServeProcess {
public:
    explicit Serving(const TempDir& dir) : ServeProcess(dir, {}, SIGKILL) {}
};

// A connection of our own, for requests no well-behaved client makes.
class Raw {
public:
    explicit Raw(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd_);
            fd_ = -1;
        }
        timeval t{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    }
    ~Raw() {
        if (fd_ >= 0) close(fd_);
    }
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;
    bool send(const std::string& text) const {
        return fd_ >= 0 && ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) ==
                               static_cast<ssize_t>(text.size());
    }
    // What came within the receive timeout; empty when nothing did.
    std::string receive() const {
        char buffer[4096];
        const ssize_t n = fd_ >= 0 ? recv(fd_, buffer, sizeof buffer, 0) : -1;
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }
    // Whether the server closed it (as opposed to: nothing came yet).
    bool closedByServer() const {
        char c;
        const ssize_t n = recv(fd_, &c, 1, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }

private:
    int fd_ = -1;
};

// Connections that send a byte of a request line now and then, never the
// whole, so that no single read waits long enough to time out.
class Trickle {
public:
    Trickle(int port, int count, std::chrono::milliseconds every) {
        for (int i = 0; i < count; ++i) {
            connections_.push_back(std::make_unique<Raw>(port));
            connections_.back()->send("G");
        }
        thread_ = std::thread([this, every] {
            while (!stop_) {
                std::this_thread::sleep_for(every);
                for (auto& c : connections_) c->send("E");
            }
        });
    }
    ~Trickle() {
        stop_ = true;
        thread_.join();
    }
    Trickle(const Trickle&) = delete;
    Trickle& operator=(const Trickle&) = delete;
    const Raw& front() const { return *connections_.front(); }

private:
    std::vector<std::unique_ptr<Raw>> connections_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(ServeLimits, SlowConnectionsLeaveWorkersForThePage) {
    TempDir dir;
    Serving server(dir);
    ASSERT_NE(server.port(), 0) << server.output();
    const Trickle slow(server.port(), 48, 1s);
    std::this_thread::sleep_for(1500ms);
    // Far below what the slow ones could hold a worker for.
    auto client = server.client(4s);
    for (int probe = 0; probe < 3; ++probe) {
        const auto state = client.Get("/api/state");
        ASSERT_TRUE(state) << "probe " << probe << " got no answer";
        EXPECT_EQ(state->status, 200);
    }
}

TEST(ServeLimits, ARequestMustArriveWholeWithinItsDeadline) {
    TempDir dir;
    Serving server(dir);
    ASSERT_NE(server.port(), 0) << server.output();
    const Trickle slow(server.port(), 1, 300ms);
    bool closed = false;
    // A bound on a server that never gives up on it.
    for (int i = 0; i < 150 && !closed; ++i) {
        std::this_thread::sleep_for(100ms);
        closed = slow.front().closedByServer();
    }
    EXPECT_TRUE(closed) << "a request line that never ends kept its connection";
}

TEST(ServeLimits, EventStreamsAreFewAndTheRestAreRefused) {
    TempDir dir;
    Serving server(dir);
    ASSERT_NE(server.port(), 0) << server.output();
    std::vector<std::unique_ptr<Raw>> streams;
    int open = 0, refused = 0;
    for (int i = 0; i < 12; ++i) {
        streams.push_back(std::make_unique<Raw>(server.port()));
        streams.back()->send("GET /api/events HTTP/1.1\r\nHost: " + server.host() + "\r\n\r\n");
        const std::string head = streams.back()->receive();
        if (head.rfind("HTTP/1.1 200", 0) == 0) ++open;
        if (head.rfind("HTTP/1.1 503", 0) == 0) ++refused;
    }
    EXPECT_EQ(open, 8);
    EXPECT_EQ(refused, 4);
    const auto state = server.client(4s).Get("/api/state");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, 200);
    // A stream that ends gives its place to another.
    streams.front().reset();
    std::this_thread::sleep_for(1500ms);  // its next write finds it gone
    Raw again(server.port());
    again.send("GET /api/events HTTP/1.1\r\nHost: " + server.host() + "\r\n\r\n");
    EXPECT_EQ(again.receive().rfind("HTTP/1.1 200", 0), 0u);
}

TEST(ServeLimits, RequestsAreMatchedExactly) {
    TempDir dir;
    Serving server(dir);
    ASSERT_NE(server.port(), 0) << server.output();
    const std::string ours = "http://" + server.host();
    struct Case {
        const char* what;
        std::string method, path;
        httplib::Headers headers;
        std::string type, body;
        int status;
    } cases[] = {
        {"JSON", "POST", "/api/title", {}, "application/json", R"({"text":"a"})", 200},
        {"JSON with its charset",
         "POST",
         "/api/title",
         {},
         "application/json; charset=utf-8",
         R"({"text":"a"})",
         200},
        {"a type that only begins like JSON",
         "POST",
         "/api/title",
         {},
         "application/jsonx",
         R"({"text":"a"})",
         415},
        {"a form", "POST", "/api/title", {}, "application/x-www-form-urlencoded", "text=a", 415},
        {"our own page",
         "POST",
         "/api/title",
         {{"Origin", ours}},
         "application/json",
         R"({"text":"a"})",
         200},
        {"another site's page",
         "POST",
         "/api/title",
         {{"Origin", "http://attacker.example"}},
         "application/json",
         R"({"text":"a"})",
         403},
        {"another site's page, reading",
         "GET",
         "/api/state",
         {{"Origin", "http://attacker.example"}},
         "",
         "",
         403},
        {"a page without an origin", "GET", "/api/state", {{"Origin", "null"}}, "", "", 403},
        {"another Host", "GET", "/api/state", {{"Host", "attacker.example"}}, "", "", 403},
        {"JSON that is not", "POST", "/api/title", {}, "application/json", "{", 400},
    };
    auto client = server.client();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto res = c.method == "GET"
                             ? client.Get(c.path.c_str(), c.headers)
                             : client.Post(c.path.c_str(), c.headers, c.body, c.type.c_str());
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status) << res->body;
    }
    // A preflight is answered without granting anything.
    const auto preflight = client.Options("/api/send", {{"Origin", "http://attacker.example"},
                                                        {"Access-Control-Request-Method", "POST"}});
    ASSERT_TRUE(preflight);
    for (const auto& [name, value] : preflight->headers)
        EXPECT_NE(name.rfind("Access-Control-", 0), 0u) << name << ": " << value;
    // A body past the limit is refused before it is read.
    Raw big(server.port());
    big.send("POST /api/send HTTP/1.1\r\nHost: " + server.host() +
             "\r\nContent-Type: application/json\r\nContent-Length: 300000000\r\n\r\n");
    EXPECT_EQ(big.receive().rfind("HTTP/1.1 413", 0), 0u);
}

TEST(ServeLimits, ALargeSendHoldsNeitherTheStateNorTheTrace) {
    TempDir dir;
    Serving server(dir);
    ASSERT_NE(server.port(), 0) << server.output();
    auto client = server.client(300s);
    ASSERT_EQ(client.Post("/api/send", R"({"name":"Init"})", "application/json")->status, 200);
    const std::string query(64u << 20, 'a');
    const std::string body = R"({"name":"Search","payload":"<xmldata><query>)" +
                             query.substr(0, query.size() - 40) + R"(</query></xmldata>"})";
    std::atomic<int> sent{0};
    std::thread send([&] {
        auto c = server.client(300s);
        const auto res = c.Post("/api/send", body, "application/json");
        sent = res ? res->status : -1;
    });
    // While the applet works on it (seconds, for 64 MiB), the page still
    // learns the state: the answer comes while the send is still in flight,
    // however slow a busy machine makes both.
    std::this_thread::sleep_for(300ms);
    const auto state = server.client(300s).Get("/api/state");
    const bool sendStillInFlight = sent.load() == 0;
    send.join();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, 200);
    EXPECT_TRUE(sendStillInFlight) << "the state waited for the send";
    EXPECT_EQ(sent.load(), 200);
    // The trace holds the payload as the diagram does, clipped.
    const auto trace = client.Get("/trace.jsonl");
    ASSERT_TRUE(trace);
    EXPECT_LT(trace->body.size(), std::size_t{4} << 20);
    EXPECT_NE(trace->body.find("… (+"), std::string::npos);
    // Past the runner's limit for a payload: refused, with the limit.
    const std::string over = R"({"name":"Search","payload":")" + query + "aa" + R"("})";
    const auto refused = client.Post("/api/send", over, "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 413);
    EXPECT_NE(refused->body.find("over the limit"), std::string::npos) << refused->body;
}

TEST(ServeLimits, ASignalEndsTheSessionInOrderAndRefusesWhatComesAfter) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        TempDir dir;
        Serving server(dir);
        ASSERT_NE(server.port(), 0) << server.output();
        // A send whose body comes in after the signal.
        const std::string body = R"({"name":"Init"})";
        Raw late(server.port());
        late.send("POST /api/send HTTP/1.1\r\nHost: " + server.host() +
                  "\r\nContent-Type: application/json\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 3));
        std::this_thread::sleep_for(200ms);
        std::atomic<int> code{-1};
        std::thread stopping([&] { code = server.stop(signal); });
        std::this_thread::sleep_for(300ms);
        late.send(body.substr(3));
        const std::string answer = late.receive();
        stopping.join();
        EXPECT_EQ(answer.rfind("HTTP/1.1 503", 0), 0u) << answer;
        EXPECT_EQ(code.load(), 128 + signal) << server.output();
        EXPECT_NE(server.output().find("finalize returned 1"), std::string::npos)
            << server.output();
        EXPECT_EQ(server.output().find("▶ VantlePanel_UI → VantlePanel_BL  Init"),
                  std::string::npos)
            << "delivered after the signal";
    }
}

}  // namespace
}  // namespace vantle::tool::test
