// The messages of the panel: those it handles, from the library's own handler
// table, and those it sends, by the library's own names of each peer's
// messages. Nothing here retypes a name: a handled message that the library
// adds appears by itself, and a sent name that the library renames no longer
// compiles.
#pragma once

#include <string>
#include <vector>

namespace vantle::tool {

struct HandledMessage {
    std::string name;
    std::string takes;  // "payload", "record" or "notice": what the handler is given
    // The host threads it may arrive on: "main", or "any" for the types the
    // panel registers for delivery off the main thread.
    std::string thread;
    std::string registeredAs;  // its type at the command centre; empty: not registered
};

struct SentMessage {
    std::string to;  // the receiving peer's ID ("Core" for the host's core)
    std::string name;
    std::string note;  // where the receiver or the name is not fixed
};

// In the order of the handler table (the order of registration).
const std::vector<HandledMessage>& handledMessages();
// Grouped by receiver.
const std::vector<SentMessage>& sentMessages();

// The handled message that `name` looks like a slip of the keyboard for (a
// few letters apart, or differing only in case); empty when `name` is handled
// itself, or far from every handled message (a name sent on purpose).
std::string nearestHandledMessage(const std::string& name);
// The same among any names: a world preset, a peer or a message of a trace.
std::string nearestName(const std::string& name, const std::vector<std::string>& candidates);

}  // namespace vantle::tool
