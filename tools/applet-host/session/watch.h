// What the applet is handling right now, for the reports of a crash or a hang:
// every delivery and host call is announced here when it begins and when it
// ends. A per-message timeout watches the open ones; a supervising process
// can be told each start through a file descriptor.
#pragma once

#include <string>

namespace vantle::tool::watch {

// A delivery (or initialize / finalize) begins; they nest when one is made
// from inside a send.
void begin(const std::string& name);
void end();

// Scoped begin/end.
class Scope {
public:
    explicit Scope(const std::string& name) { begin(name); }
    ~Scope() { end(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

// The innermost message under way, or the last one that began; a fixed
// buffer, so that a signal handler may read it.
const char* current();

// From now on a message that gets no reply within `seconds` ends the process:
// its name and the timeout go to standard error, the exit code is kHungExit.
// 0 turns the watchdog off.
inline constexpr int kHungExit = 3;
void setTimeout(double seconds);

// Each begin also writes "@ NAME\n" to `fd` (-1: none), so that a parent
// process knows what its child was handling when it had to stop it.
void reportTo(int fd);

}  // namespace vantle::tool::watch
