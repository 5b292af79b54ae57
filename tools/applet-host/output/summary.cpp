/*
 * Condenses a session into the numbers and lists shown at its end. One pass over the trace events
 * counts sends, deliveries and log lines and tallies messages per peer; the peers are then sorted
 * by traffic. Analytics, pages, dialogs and downloads come from what was observed, not from the
 * events. The filtered flag is left at false.
 */
#include <algorithm>

#include "output/output.h"
#include "scenario/peers.h"

namespace vantle::tool {

Summary summarize(const std::vector<TraceEvent>& events, const Observed& observed) {
    Summary s;
    // Finds the peer's counter or appends a zeroed one. The reference points into s.peers, and a
    // later append may move the elements, so it is used at once and not kept.
    auto peer = [&](const std::string& name) -> Summary::PeerCount& {
        for (auto& p : s.peers)
            if (p.peer == name) return p;
        s.peers.push_back({name, 0, 0});
        return s.peers.back();
    };
    for (const auto& e : events) {
        switch (e.kind) {
            case EventKind::Send:
                ++s.sends;
                ++peer(e.to).toPeer;
                break;
            case EventKind::Delivery:
                // Lifecycle calls are recorded as deliveries but are not messages from a peer, so
                // they count neither in the total nor for a sender.
                if (e.lifecycle) break;
                ++s.deliveries;
                ++peer(e.from).fromPeer;
                break;
            case EventKind::Log:
                ++s.logs;
                break;
            case EventKind::Note:
                break;
        }
    }
    // Busiest peer first, by both directions together: 3 to and 4 from (7) comes before 5 to and 1
    // from (6). The stable sort keeps peers with equal totals in order of first appearance.
    std::stable_sort(s.peers.begin(), s.peers.end(), [](const auto& a, const auto& b) {
        return a.toPeer + a.fromPeer > b.toPeer + b.fromPeer;
    });
    // Counts equal codes while keeping the order in which each was first seen: A, B, A gives A 2,
    // B 1.
    for (const auto& item : observed.analytics) {
        auto it = std::find_if(s.analytics.begin(), s.analytics.end(),
                               [&](const auto& p) { return p.first == item.what; });
        if (it == s.analytics.end())
            s.analytics.emplace_back(item.what, 1);
        else
            ++it->second;
    }
    // These three lists keep order and repeats, so a page opened twice is listed twice.
    for (const auto& item : observed.pages) s.pages.push_back(item.what);
    for (const auto& item : observed.dialogs) s.dialogs.push_back(item.what);
    for (const auto& item : observed.downloads) s.downloads.push_back(item.what);
    return s;
}

}  // namespace vantle::tool
