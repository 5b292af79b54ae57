/*
 * Keeps requests that arrive slowly from holding all the workers of the HTTP server. The queue
 * registers each connection under an id as it is handed over, and the worker that takes it moves
 * it from queued to arriving, then to handled once arrived() is called, and removes it at the end.
 * Limits are enforced at each new connection and by a watcher thread about every 100 ms, by
 * shutting sockets down. The connection table and the stream count are shared by all these threads
 * under one mutex.
 */
#include "console/connection_guard.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace vantle::tool {
namespace {

// Ties a worker thread to the connection it serves, so arrived() needs no id but must be called on
// that same thread.
thread_local std::uint64_t tConnection = 0;  // 0: none

int peerPortOf(int fd) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        address.sin_family != AF_INET)
        return -1;
    return ntohs(address.sin_port);
}

// A connection the server accepted on `port` (not the listening socket).
bool acceptedOn(int fd, int port) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    // getsockname fails on files and pipes, which sorts them out of the descriptor list.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        address.sin_family != AF_INET || ntohs(address.sin_port) != port)
        return false;
    int listening = 0;
    socklen_t length = sizeof listening;
    return getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && !listening;
}

// The process's open descriptors.
std::vector<int> openDescriptors() {
    std::vector<int> fds;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return fds;
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') fds.push_back(std::atoi(entry->d_name));
    closedir(dir);
    return fds;
}

}  // namespace

// The server's pool, told of each connection: the server hands over only a
// task, so the guard finds the connection's socket itself, the one accepted
// on its port that it does not know yet.
class ConnectionGuard::Queue : public httplib::TaskQueue {
public:
    Queue(ConnectionGuard& guard, std::size_t workers) : guard_(guard), pool_(workers) {}
    void enqueue(std::function<void()> fn) override {
        // Registered before the task is queued, so time spent waiting for a worker is seen as
        // queued.
        const std::uint64_t id = guard_.accepted();
        pool_.enqueue([this, id, fn = std::move(fn)] {
            guard_.started(id);
            fn();
            guard_.ended(id);
        });
    }
    void shutdown() override { pool_.shutdown(); }

private:
    ConnectionGuard& guard_;
    httplib::ThreadPool pool_;
};

// The thread starts during construction, so watcher_ has to be declared after the members that
// watch() uses.
ConnectionGuard::ConnectionGuard(int port, ConnectionLimits limits)
    : port_(port), limits_(limits), watcher_([this] { watch(); }) {}

ConnectionGuard::~ConnectionGuard() {
    {
        // Set under the lock, so the watcher cannot miss it between testing stop_ and starting to
        // wait.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    stopping_.notify_all();
    watcher_.join();
}

httplib::TaskQueue* ConnectionGuard::makeQueue() {
    // Ownership passes to the caller. The queue keeps a reference to the guard, which must outlive
    // it.
    return new Queue(*this, limits_.workers);
}

void ConnectionGuard::setPort(int port) {
    std::lock_guard lock(mutex_);
    port_ = port;
}

std::uint64_t ConnectionGuard::accepted() {
    std::lock_guard lock(mutex_);
    Connection fresh;
    fresh.since = std::chrono::steady_clock::now();
    for (int fd : openDescriptors()) {
        if (!acceptedOn(fd, port_)) continue;
        const int peer = peerPortOf(fd);
        bool known = false;
        for (auto& [id, c] : connections_) {
            if (c.fd != fd) continue;
            // The same descriptor with another peer port is a new connection on a reused number,
            // so the old entry gives it up.
            if (c.peerPort == peer) known = true;
            // Closed by its worker and the number given to this one.
            else
                c.fd = -1;
        }
        if (!known) {
            fresh.fd = fd;
            fresh.peerPort = peer;
            break;
        }
    }
    const std::uint64_t id = ++next_;
    connections_.emplace(id, fresh);
    enforce();
    return id;
}

void ConnectionGuard::started(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    tConnection = id;
    if (auto it = connections_.find(id); it != connections_.end()) {
        it->second.state = State::Arriving;
        // The clock restarts here, so waiting in the queue does not count towards the deadline.
        it->second.since = std::chrono::steady_clock::now();
    }
}

void ConnectionGuard::ended(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    tConnection = 0;
    connections_.erase(id);
}

void ConnectionGuard::arrived() {
    std::lock_guard lock(mutex_);
    if (auto it = connections_.find(tConnection); it != connections_.end())
        it->second.state = State::Handled;
}

// On true a slot is taken, to be given back with closeStream(); on false nothing is taken.
bool ConnectionGuard::openStream() {
    std::lock_guard lock(mutex_);
    if (streams_ >= limits_.streams) return false;
    ++streams_;
    return true;
}

void ConnectionGuard::closeStream() {
    std::lock_guard lock(mutex_);
    if (streams_ > 0) --streams_;
}

void ConnectionGuard::watch() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        stopping_.wait_for(lock, std::chrono::milliseconds(100));
        enforce();
    }
}

// Shuts the socket down without closing it: a blocked read returns, and the descriptor stays with
// its worker. The entry remains until ended(), marked so that it is not cut twice.
void ConnectionGuard::cut(Connection& c) {
    c.cut = true;
    // Only the socket it was: the descriptor may have been closed and reused.
    if (c.fd >= 0 && peerPortOf(c.fd) == c.peerPort) shutdown(c.fd, SHUT_RDWR);
}

// Call with mutex_ held.
void ConnectionGuard::enforce() {
    const auto now = std::chrono::steady_clock::now();
    std::size_t busy = 0, queued = 0;
    std::vector<Connection*> arriving;
    for (auto& [id, c] : connections_) {
        // Its worker is about to come free, so it no longer counts as busy.
        if (c.cut) continue;
        if (c.state == State::Queued) {
            ++queued;
            continue;
        }
        if (c.state == State::Arriving && now - c.since > limits_.deadline) {
            cut(c);
            continue;
        }
        ++busy;
        if (c.state == State::Arriving && now - c.since > limits_.patience) arriving.push_back(&c);
    }
    // Too few workers free for what waits and what may come: the requests
    // that have been arriving longest give way. The page's own arrive at once.
    const std::size_t free = limits_.workers > busy ? limits_.workers - busy : 0;
    // With 8 workers, 7 busy, 1 queued and 2 to spare, 1 is free and 2 + 1 - 1 = 2 must give way.
    // Both differences stop at 0, as unsigned values would wrap.
    std::size_t wanted = limits_.spare + queued > free ? limits_.spare + queued - free : 0;
    std::sort(arriving.begin(), arriving.end(),
              [](const Connection* a, const Connection* b) { return a->since < b->since; });
    // Only requests past the patience limit are in this list, so fewer than wanted may be cut.
    for (Connection* c : arriving) {
        if (wanted == 0) break;
        cut(*c);
        --wanted;
    }
}

}  // namespace vantle::tool
