// The console server's connections, kept from starving the page: each
// request has a deadline to arrive whole (headers and body), a connection
// that is still arriving slowly gives up its worker when the workers run
// short, and the event streams are few. One request a connection, so that
// no idle connection holds a worker either.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

namespace vantle::tool {

struct ConnectionLimits {
    std::size_t workers = 32;                  // threads serving requests, event streams included
    std::size_t spare = 8;                     // kept free for new requests: slow ones give way
    std::size_t streams = 8;                   // event streams open at once
    std::chrono::milliseconds deadline{5000};  // for a request to arrive whole
    std::chrono::milliseconds patience{500};   // before a slow one may give way
};

class ConnectionGuard {
public:
    ConnectionGuard(int port, ConnectionLimits limits = {});
    ~ConnectionGuard();
    ConnectionGuard(const ConnectionGuard&) = delete;
    ConnectionGuard& operator=(const ConnectionGuard&) = delete;

    // The server's queue of connections (the server owns and deletes it).
    httplib::TaskQueue* makeQueue();
    // The port is known only after the bind.
    void setPort(int port);

    // The request of this thread's connection has arrived whole: from here
    // on its handler runs, and no deadline applies.
    void arrived();
    // An event stream begins (false: too many are open) and ends.
    bool openStream();
    void closeStream();

private:
    enum class State { Queued, Arriving, Handled };
    struct Connection {
        int fd = -1;
        int peerPort = -1;  // tells a reused descriptor from the one accepted
        State state = State::Queued;
        std::chrono::steady_clock::time_point since;
        bool cut = false;
    };
    class Queue;

    std::uint64_t accepted();
    void started(std::uint64_t id);
    void ended(std::uint64_t id);
    void watch();
    void enforce();  // under the lock
    void cut(Connection& c);

    std::mutex mutex_;
    std::condition_variable stopping_;
    bool stop_ = false;
    int port_ = 0;
    ConnectionLimits limits_;
    std::map<std::uint64_t, Connection> connections_;
    std::uint64_t next_ = 0;
    std::size_t streams_ = 0;
    std::thread watcher_;
};

}  // namespace vantle::tool
