/*
 * Shows a saved trace again: each JSON line is read in turn, and event lines become TraceEvents
 * gathered in a block until a top-level delivery or note, or a line that is no event, closes it. A
 * closed block has its reply positions worked out, goes through the filters and is handed to the
 * sinks, so the output keeps the order of the trace. Totals, peer and message names and the
 * handlers reached are taken from the events before filtering, for the closing lines and the
 * warnings. Filters are parsed before any output, so a bad one stops the run with nothing shown.
 */
#include "cli/replay.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "output/output.h"
#include "scenario/catalogue.h"
#include "scenario/secrets.h"

namespace vantle::tool {
namespace {

using nlohmann::json;

// The cast to unsigned char is needed: std::tolower is undefined for negative values, which bytes
// above 127 become where char is signed.
std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Lowers the haystack only, so the needle must already be in lower case: "Icons" as a needle would
// never be found. Callers lower it once and use it for several texts.
bool containsText(const std::string& haystack, const std::string& needle) {
    return lower(haystack).find(needle) != std::string::npos;
}

// A missing key and a value of another type both give an empty string. Where absence must stay
// distinct from an empty text, as for a reply, optionalText is used.
std::string field(const json& j, const char* key) {
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Gives zero for a missing or non-numeric value, and zero has a meaning further on: filterBlock
// takes a parent of 0 as no parent.
template <class T>
T number(const json& j, const char* key) {
    const auto it = j.find(key);
    return it != j.end() && it->is_number() ? it->get<T>() : T{};
}

std::optional<std::string> optionalText(const json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// An event of the trace as the JSON sink wrote it.
TraceEvent readEvent(const json& j, EventKind kind) {
    TraceEvent e;
    e.kind = kind;
    e.sequence = number<uint64_t>(j, "seq");
    e.parent = number<uint64_t>(j, "parent");
    e.depth = number<int>(j, "depth");
    e.from = field(j, "from");
    e.to = field(j, "to");
    e.targetKind = field(j, "kind");
    e.name = field(j, "name");
    e.payload = field(j, "payload");
    e.async = j.value("async", false);
    e.worker = field(j, "thread") == "worker";
    e.lifecycle = j.value("lifecycle", false);
    e.reply = optionalText(j, "reply");
    e.summary = field(j, "summary");
    e.level = number<int>(j, "level");
    e.module = field(j, "module");
    e.component = field(j, "component");
    e.text = field(j, "text");
    e.timeUs = number<uint64_t>(j, "t_us");
    // Set only when the line holds a number; otherwise the field keeps the default of TraceEvent.
    if (const auto it = j.find("duration_us"); it != j.end() && it->is_number())
        e.durationUs = it->get<uint64_t>();
    return e;
}

// The JSON lines carry no reply positions: a delivery's reply comes before
// the next event that is not inside it, which took a later sequence.
void placeReplies(std::vector<TraceEvent>& block) {
    const uint64_t last = block.empty() ? 0 : block.back().sequence;
    for (std::size_t i = 0; i < block.size(); ++i) {
        if (block[i].kind != EventKind::Delivery) continue;
        // Stands when no later event of the block lies outside the delivery: with 9 as the last
        // sequence, the reply is put at 10.
        block[i].end = last + 1;
        // The first later event at the same depth or a shallower one is outside the delivery. For
        // a delivery 4 at depth 1, its child 5 at depth 2 and an event 7 at depth 1, the end is 6.
        // This relies on the block being in order of sequence.
        for (std::size_t j = i + 1; j < block.size(); ++j)
            if (block[j].depth <= block[i].depth) {
                block[i].end = block[j].sequence - 1;
                break;
            }
    }
}

Summary readSummary(const json& j) {
    Summary s;
    s.deliveries = number<int>(j, "deliveries");
    s.sends = number<int>(j, "sends");
    s.logs = number<int>(j, "logs");
    // The contains() test must come first: on a const json, operator[] with an absent key is
    // undefined behaviour.
    if (j.contains("peers") && j["peers"].is_array())
        for (const auto& p : j["peers"])
            s.peers.push_back({field(p, "peer"), number<int>(p, "to"), number<int>(p, "from")});
    if (j.contains("analytics") && j["analytics"].is_object())
        for (const auto& [code, n] : j["analytics"].items())
            s.analytics.emplace_back(code, n.is_number() ? n.get<int>() : 0);
    auto texts = [&](const char* key, std::vector<std::string>& into) {
        if (j.contains(key) && j[key].is_array())
            for (const auto& t : j[key])
                if (t.is_string()) into.push_back(t.get<std::string>());
    };
    texts("pages", s.pages);
    texts("dialogs", s.dialogs);
    texts("downloads", s.downloads);
    return s;
}

struct Counts {
    int deliveries = 0, sends = 0, logs = 0, notes = 0;
    void add(const TraceEvent& e) {
        switch (e.kind) {
            case EventKind::Delivery:
                // Lifecycle deliveries are not counted, though they stay in the block and are
                // shown like the others.
                deliveries += e.lifecycle ? 0 : 1;
                break;
            case EventKind::Send:
                ++sends;
                break;
            case EventKind::Log:
                ++logs;
                break;
            case EventKind::Note:
                ++notes;
                break;
        }
    }
};

// Whether the trace's events carry their times (traces of older builds do
// not, and --timing shows nothing there): the first event says so for all.
bool timed(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        // A plain text search passes over lines without a sequence, so at most one line is parsed.
        // A file with no such line counts as untimed.
        if (line.find("\"seq\"") == std::string::npos) continue;
        try {
            return json::parse(line).contains("t_us");
        } catch (const json::exception&) {
            return false;
        }
    }
    return false;
}

}  // namespace

// Splits the text at "&" and reads each piece as a term: "peer:LIBS&!name~icon" gives an exact
// peer term "LIBS" and a negated any-case name term "icon". Nothing escapes "&", so no value can
// hold one.
TraceFilter TraceFilter::parse(const std::string& text) {
    static const std::vector<std::pair<std::string, Field>> kinds = {
        {"peer", Field::Peer}, {"name", Field::Name}, {"text", Field::Text}};
    TraceFilter f;
    f.text = text;
    std::size_t begin = 0;
    // The "<=" lets an empty last piece reach the check for empty terms: in "a&" the second round
    // starts at 2, the size of the text, and finds an empty word. An empty filter text is refused
    // the same way.
    while (begin <= text.size()) {
        const std::size_t end = std::min(text.find('&', begin), text.size());
        std::string word = text.substr(begin, end - begin);
        begin = end + 1;
        Term term;
        if (!word.empty() && word.front() == '!') {
            term.negated = true;
            word.erase(0, 1);
        }
        term.value = word;
        // A kind is a word of letters before ":" or "~"; anything else is a bare word.
        const std::size_t mark = word.find_first_of(":~");
        // The first mark splits the word, so "text:a~b" looks for "a~b". In "12:30" the part
        // before the mark is not letters, and the whole word stays a bare one; "note:x" has
        // letters there and is refused as an unknown kind.
        const std::string kind = mark == std::string::npos ? std::string() : word.substr(0, mark);
        const bool letters = !kind.empty() && std::all_of(kind.begin(), kind.end(), [](char c) {
            return std::isalpha(static_cast<unsigned char>(c)) != 0;
        });
        if (letters) {
            const auto known = std::find_if(kinds.begin(), kinds.end(),
                                            [&](const auto& k) { return k.first == kind; });
            if (known == kinds.end()) {
                std::vector<std::string> names;
                for (const auto& k : kinds) names.push_back(k.first);
                const std::string near = nearestName(kind, names);
                throw ToolError{"--filter " + text + ": no filter kind \"" + kind + "\"" +
                                (near.empty() ? "" : ": did you mean \"" + near + "\"?") +
                                " (kinds: peer, name, text, each with \":\" (exactly) or \"~\" "
                                "(contained, in any case); a word alone is any of them; for a "
                                "text holding \":\", say text:WORDS)"};
            }
            term.field = known->second;
            term.anyCase = word[mark] == '~';
            term.value = word.substr(mark + 1);
        }
        // Tested after "!" and the kind are taken off, so "!" and "peer:" are refused as well as
        // "a&&b".
        if (term.value.empty())
            throw ToolError{"--filter " + text + ": a term says nothing (\"" + word +
                            "\"); give e.g. peer:LIBS, name~download, text:icons, joined by & "
                            "for all of them, ! before one for not"};
        f.terms.push_back(std::move(term));
    }
    return f;
}

bool TraceFilter::Term::keeps(const TraceEvent& e) const {
    const std::string words = lower(value);
    // Without "~" the whole string must match, case included. A bare word "LIBS" therefore matches
    // the peer LIBS but not a peer "libs", while the text fields below are searched in any case.
    auto same = [&](const std::string& what) {
        return anyCase ? containsText(what, words) : what == value;
    };
    // Either end of the message will do, so "!peer:LIBS" holds only for events with LIBS at
    // neither end.
    const bool peer = same(e.from) || same(e.to);
    const bool name = same(e.name);
    const bool text = containsText(e.payload, words) || containsText(e.text, words) ||
                      (e.reply && containsText(*e.reply, words)) || containsText(e.summary, words);
    bool held = false;
    switch (field) {
        case Field::Peer:
            held = peer;
            break;
        case Field::Name:
            held = name;
            break;
        case Field::Text:
            held = text;
            break;
        case Field::Any:
            held = peer || name || text;
            break;
    }
    return held != negated;
}

bool TraceFilter::keeps(const TraceEvent& e) const {
    return std::all_of(terms.begin(), terms.end(), [&](const Term& t) { return t.keeps(e); });
}

// Logs and notes are passed over, so that what stands in their peer and name fields never counts
// as known.
void TraceNames::add(const TraceEvent& e) {
    if (e.kind != EventKind::Delivery && e.kind != EventKind::Send) return;
    peers.insert(e.from);
    peers.insert(e.to);
    names.insert(e.name);
}

std::vector<std::string> TraceNames::unknown(const TraceFilter& filter) const {
    std::vector<std::string> out;
    for (const auto& t : filter.terms) {
        // Text terms and bare words get no warning, as they may match in a payload or a log line,
        // which is not collected here.
        if (t.field != TraceFilter::Field::Peer && t.field != TraceFilter::Field::Name) continue;
        const bool isPeer = t.field == TraceFilter::Field::Peer;
        const std::set<std::string>& known = isPeer ? peers : names;
        const std::string words = lower(t.value);
        std::vector<std::string> containing;
        for (const auto& k : known)
            if (containsText(k, words)) containing.push_back(k);
        // An exact term needs the very name, even when longer ones contain it. With only
        // "iconLoad" in the trace, name:icon is reported, and if no near name is found the warning
        // points to name~icon instead.
        const bool there = t.anyCase ? !containing.empty() : known.count(t.value) > 0;
        if (there) continue;
        std::string line = std::string("the trace has no ") + (isPeer ? "peer " : "message ") +
                           (t.anyCase ? "containing \"" : "\"") + t.value + "\"";
        const std::string near = nearestName(t.value, {known.begin(), known.end()});
        if (!near.empty())
            line += ": did you mean \"" + near + "\"?";
        else if (!t.anyCase && !containing.empty())
            line += std::string(": ") + (isPeer ? "peer~" : "name~") + t.value + " matches " +
                    containing.front() + (containing.size() > 1 ? " and more" : "");
        out.push_back(line);
    }
    return out;
}

// One filter that keeps an event is enough, whereas the terms inside a filter must all hold:
// giving more filters widens the result, joining terms with "&" narrows it.
std::vector<TraceEvent> filterBlock(const std::vector<TraceEvent>& block,
                                    const std::vector<TraceFilter>& filters) {
    if (filters.empty()) return block;
    std::set<uint64_t> keep;
    for (const auto& e : block) {
        bool kept = false;
        for (const auto& f : filters) kept = kept || f.keeps(e);
        if (!kept) continue;
        // The climb below stops at a parent already in the set, whose own parents were added with
        // it. Event 9 inside 7 inside 3 adds 9, 7 and 3; event 10 inside 7 then adds only itself.
        keep.insert(e.sequence);
        // The deliveries it happened in, up to the top of the block.
        for (uint64_t parent = e.parent; parent != 0 && keep.insert(parent).second;) {
            // Stays 0, which ends the climb, when the parent is not in this block.
            uint64_t next = 0;
            for (const auto& p : block)
                if (p.sequence == parent) next = p.parent;
            parent = next;
        }
    }
    std::vector<TraceEvent> out;
    // A second pass over the block, rather than over the set, gives the events back in their
    // original order.
    for (const auto& e : block)
        if (keep.count(e.sequence)) out.push_back(e);
    return out;
}

// Returns 2 for an unreadable trace, a bad filter, a diagram that cannot be opened, a line that is
// not JSON or failed output, else 0. Failed checks recorded in the trace are shown but do not
// change the exit code.
int replay(const Options& o) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto status = fs::status(o.traceFile, ec);
    // Checked before opening, since on some platforms a directory opens as a stream and fails only
    // when read.
    if (ec || !fs::is_regular_file(status)) {
        std::cerr << "applet-host: " << o.traceFile
                  << (fs::is_directory(status) ? ": is a directory, not a trace"
                                               : ": cannot read the trace (does it exist?)")
                  << " (save one with: applet-host --format json run FILE > TRACE.jsonl)\n";
        return 2;
    }
    std::ifstream in(o.traceFile, std::ios::binary);

    std::vector<TraceFilter> filters;
    try {
        for (const auto& f : o.filters) filters.push_back(TraceFilter::parse(f));
    } catch (const ToolError& e) {
        std::cerr << "applet-host: " << e.message << '\n';
        return 2;
    }

    // Already masked as it was saved; --show-secrets cannot bring anything back.
    Secrets secrets(true);
    std::unique_ptr<Sink> main =
        o.format == "json"
            ? makeJsonSink(std::cout, secrets, o.logLevel)
            : makeTextSink(std::cout, secrets,
                           {o.color, o.verbose, o.logLevel, true, o.timing && timed(o.traceFile)});
    std::unique_ptr<Sink> diagram;
    // The Tee is given bare pointers; both sinks are declared before it and so outlive it.
    Tee sinks;
    sinks.add(main.get());
    if (!o.diagram.empty()) {
        diagram = openDiagramSink(o.diagram, secrets, o.logLevel);
        if (!diagram) return 2;
        sinks.add(diagram.get());
    }

    std::vector<TraceEvent> block;
    Counts all, shown;
    // Counts direct matches only, and an event matched by two filters counts under both. The
    // figures need not add up to "shown", which also takes in deliveries kept just for what they
    // hold.
    std::vector<Counts> byFilter(filters.size());
    TraceNames names;
    std::set<std::string> exercised;
    std::vector<TraceEvent> keptInSession;  // for its summary, with filters
    auto flush = [&] {
        if (block.empty()) return;
        placeReplies(block);
        const auto kept = filterBlock(block, filters);
        for (const auto& e : kept) {
            shown.add(e);
            for (std::size_t i = 0; i < filters.size(); ++i)
                if (filters[i].keeps(e)) byFilter[i].add(e);
        }
        if (!filters.empty()) keptInSession.insert(keptInSession.end(), kept.begin(), kept.end());
        if (!kept.empty()) sinks.block(kept);
        block.clear();
    };

    std::optional<std::pair<int, int>> result;
    int lineNumber = 0;
    for (std::string line; std::getline(in, line);) {
        ++lineNumber;
        if (line.empty()) continue;
        json j;
        try {
            j = json::parse(line);
        } catch (const json::exception&) {
            // Shows the events gathered so far before the error, or those of the open block would
            // be lost.
            flush();
            sinks.finish();
            std::cerr << "applet-host: " << o.traceFile << ":" << lineNumber
                      << ": not a JSON line of a trace (save one with --format json)\n";
            return 2;
        }
        if (!j.is_object()) continue;
        const std::string type = field(j, "type");
        const EventKind kinds[] = {EventKind::Delivery, EventKind::Send, EventKind::Log,
                                   EventKind::Note};
        bool isEvent = false;
        for (EventKind kind : kinds) {
            if (type != kindName(kind)) continue;
            isEvent = true;
            TraceEvent e = readEvent(j, kind);
            // Sends and logs at depth 0 stay in the block before them. A delivery at depth 0, a
            // send at 1, a log at 0 and another delivery at 0 make a block of three events and the
            // start of a second.
            const bool startsBlock =
                e.depth == 0 && (kind == EventKind::Delivery || kind == EventKind::Note);
            if (startsBlock) flush();
            // Both calls must come before the move into the block, which leaves the strings of the
            // event unspecified.
            all.add(e);
            names.add(e);
            // A line without "delivered" counts as delivered; only an explicit false keeps the
            // handler out.
            if (kind == EventKind::Delivery && !e.lifecycle && j.value("delivered", true))
                exercised.insert(e.name);
            block.push_back(std::move(e));
        }
        if (isEvent) continue;
        // Comes before the type is looked at, so that the events already read appear ahead of this
        // line's own output.
        flush();
        if (type == "session") {
            // A trace may hold several sessions, and each filtered summary must cover its own
            // events only.
            keptInSession.clear();
            sinks.sessionStart({field(j, "title"), field(j, "library"), field(j, "state_dir"),
                                field(j, "locale"), j.value("temporary_state", false),
                                field(j, "world")});
        } else if (type == "title") {
            sinks.stepTitle(field(j, "text"));
        } else if (type == "check") {
            CheckResult r;
            r.file = field(j, "file");
            r.line = number<int>(j, "line");
            r.step = field(j, "step");
            r.passed = j.value("passed", false);
            r.what = field(j, "what");
            r.detail = field(j, "detail");
            sinks.check(r);
        } else if (type == "scenario") {
            sinks.scenarioEnd({field(j, "file"), field(j, "name"), number<int>(j, "passed"),
                               number<int>(j, "failed")});
        } else if (type == "summary") {
            // With filters, the summary is of what they kept: the counts
            // and peers; what the peers observed is not in the trace to filter.
            if (filters.empty()) {
                sinks.summary(readSummary(j));
            } else {
                Summary s = summarize(keptInSession, Observed{});
                s.filtered = true;
                sinks.summary(s);
            }
        } else if (type == "result") {
            // Held back until every line is read, so the closing comes last. A later result line
            // replaces an earlier one, and without one there is no closing.
            result = std::pair{number<int>(j, "passed"), number<int>(j, "failed")};
        }
    }
    flush();
    if (result) sinks.closing(result->first, result->second);
    sinks.finish();

    // The summary: what was shown, and which of the panel's handlers the run
    // reached. On JSON lines it goes to standard error, so that they stay JSON.
    std::ostream& out = o.format == "json" ? std::cerr : std::cout;
    out << "replayed " << o.traceFile << ": " << all.deliveries << " deliveries, " << all.sends
        << " sends, " << all.logs << " log lines";
    auto counted = [](const Counts& c) {
        return std::to_string(c.deliveries) + " deliveries, " + std::to_string(c.sends) +
               " sends, " + std::to_string(c.logs) + " log lines";
    };
    if (!filters.empty()) out << "; the filters kept " << counted(shown);
    out << '\n';
    if (filters.size() > 1)
        for (std::size_t i = 0; i < filters.size(); ++i)
            out << "  " << filters[i].text << " matched " << counted(byFilter[i]) << '\n';
    // Has to wait for the end of the trace: a name missing so far might still have come.
    for (const auto& f : filters)
        for (const auto& warning : names.unknown(f))
            std::cerr << "applet-host: warning: --filter " << f.text << ": " << warning << '\n';
    std::vector<std::string> missing;
    int reached = 0;
    for (const auto& m : handledMessages()) {
        // Only names in the list of handled messages count, so a delivered message outside it
        // changes neither figure.
        if (exercised.count(m.name))
            ++reached;
        else
            missing.push_back(m.name);
    }
    out << "handlers exercised: " << reached << " of " << handledMessages().size();
    if (!missing.empty()) {
        out << "; not exercised:";
        for (std::size_t i = 0; i < missing.size(); ++i) out << (i ? ", " : " ") << missing[i];
    }
    out << '\n';
    // Left out with JSON output, where standard output must hold JSON lines alone.
    if (!o.diagram.empty() && o.format == "text") std::cout << "diagram: " << o.diagram << '\n';
    // Flushing first brings a late write error, such as a full disk, into the stream's state,
    // which then decides the exit code.
    std::cout.flush();
    return std::cout ? 0 : 2;
}

}  // namespace vantle::tool
