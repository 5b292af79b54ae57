/*
 * Starts a real panel session against simulated peers, reads the routes that the start-up left
 * behind, and prints them joined with the handler table. Peers are prepared before the session is
 * built on them, and routes are read between start and stop. Each message becomes a row that owns
 * its text, so printing happens after the session has stopped. The same rows feed either one JSON
 * object or two text tables.
 */
#include "cli/list_messages.h"

#include <iostream>
#include <nlohmann/json.hpp>

#include "scenario/catalogue.h"
#include "scenario/peers.h"
#include "session/library_file.h"
#include "session/session.h"

namespace vantle::tool {
namespace {

struct Row {
    HandledMessage message;
    std::string thread, from, via;
};

// Nothing is cut: a text that fills its column gets two spaces instead. "main" in 8 becomes 8
// wide, while "not registered" (14) becomes 16 and pushes the rest of its line right.
std::string pad(const std::string& s, std::size_t width) {
    return s.size() >= width ? s + "  " : s + std::string(width - s.size(), ' ');
}

}  // namespace

int listMessages(const Options& o) {
    // The threads come from the handler table; the route is what the panel
    // registers with the command centre at start-up.
    Secrets secrets(false);
    StateDir state(o.stateDir);
    World world;
    Peers peers(world, state.path(), secrets);
    peers.prepare();
    Session session(o.library, o.identity, peers, nullptr);
    // A library that failed to load has no session to start or stop, so this returns before both.
    if (!session.loaded()) {
        std::cerr << "applet-host: " << explainLoadFailure(o.library, session.error()) << '\n';
        return 2;
    }
    session.start();

    std::vector<Row> rows;
    for (const auto& m : handledMessages()) {
        // A handler marked "any" is shown as worker, and any other mark as main.
        Row r{m, m.thread == "any" ? "worker" : "main", peers.defaultSender(m.name), "direct"};
        const Route route = peers.route(m.name);
        if (route.viaCommandCentre) {
            r.via = "command centre: " + route.type;
            if (!route.registered) r.thread = "not registered";
        }
        rows.push_back(std::move(r));
    }
    session.stop();

    if (o.format == "json") {
        nlohmann::json handled = nlohmann::json::array(), sent = nlohmann::json::array();
        for (const auto& r : rows)
            handled.push_back({{"name", r.message.name},
                               {"thread", r.thread},
                               {"from", r.from},
                               {"via", r.via},
                               {"takes", r.message.takes}});
        for (const auto& s : sentMessages()) {
            nlohmann::json j = {{"to", s.to}, {"name", s.name}};
            // The key is left out when there is no note, so a reader of the JSON must treat it as
            // optional.
            if (!s.note.empty()) j["note"] = s.note;
            sent.push_back(j);
        }
        std::cout << nlohmann::json{{"handled", handled}, {"sent", sent}}.dump() << '\n';
    } else {
        std::cout << "The panel handles " << rows.size()
                  << " messages (its handler table, with the host threads each may arrive on):\n"
                  << "  " << pad("MESSAGE", 42) << pad("THREAD", 8) << pad("FROM", 22) << "ROUTE\n";
        for (const auto& r : rows)
            std::cout << "  " << pad(r.message.name, 42) << pad(r.thread, 8) << pad(r.from, 22)
                      << r.via << '\n';
        std::cout << "\nIt sends " << sentMessages().size() << " messages:\n"
                  << "  " << pad("TO", 22) << "MESSAGE\n";
        for (const auto& s : sentMessages())
            std::cout << "  " << pad(s.to, 22) << s.name
                      << (s.note.empty() ? std::string() : "  (" + s.note + ")") << '\n';
    }
    // Output is buffered, so a failed write may show only after the flush; the stream is tested
    // after it to give 2.
    std::cout.flush();
    return std::cout ? 0 : 2;
}

}  // namespace vantle::tool
