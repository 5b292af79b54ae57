// The session as one self-contained HTML page: a sequence diagram with a
// lifeline per applet and an arrow per message (a run of the same request one
// arrow with its count), step titles as bands, a scenario's checks marked
// passed or failed where they were made, a search, the payload on hover and,
// on click, in full beside it. No network, no external script or font: the data
// and the script that draws it are inside the page.
#include <algorithm>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "output/output.h"
#include "output/sequence_view.h"
#include "scenario/input_limits.h"
#include "scenario/peers.h"
#include "scenario/xml.h"

namespace vantle::tool {
namespace {

using nlohmann::json;

// The page is cut into fragments that end in the middle of an element. This one leaves the style
// element open so that renderDiagram can append the sequence view's own rules before kPageBody
// closes it.
constexpr const char* kPageHead = R"HTML(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>applet-host: session diagram</title>
<style>
  :root { --ink: #1d2330; --muted: #6b7385; --line: #c5cbd8; --panel: #f4f6fa;
          --delivery: #2457c5; --send: #1d7a4f; --async: #8a5a00; --note: #a33a3a; }
  * { box-sizing: border-box; }
  body { margin: 0; font: 13px/1.4 system-ui, -apple-system, "Segoe UI", sans-serif; color: var(--ink);
         display: flex; flex-direction: column; height: 100vh; }
  header { padding: 8px 12px; border-bottom: 1px solid var(--line); display: flex; gap: 18px;
           align-items: baseline; flex-wrap: wrap; }
  header h1 { font-size: 16px; margin: 0; }
  #counts { color: var(--muted); }
  #search { width: 16em; }
  main { overflow: auto; padding: 0 4px 40px; flex: 1; }
  aside { position: fixed; top: 44px; right: 0; bottom: 0; width: 440px; display: none; z-index: 5;
          border-left: 1px solid var(--line); background: var(--panel); overflow: auto; padding: 12px 16px;
          box-shadow: -4px 0 12px rgba(0,0,0,0.12); }
  aside.open { display: block; }
  aside h2 { font-size: 14px; margin: 0 0 6px; }
  aside pre { white-space: pre-wrap; word-break: break-word; background: #fff; border: 1px solid var(--line);
              padding: 8px; font: 12px/1.35 ui-monospace, "DejaVu Sans Mono", monospace; }
  #close { float: right; }
  label { color: var(--muted); }
)HTML";

// Closes the style element and ends inside the JSON script element, where the session data goes.
// The element ids here are the ones the script in kPageEnd looks up, so both have to change
// together.
constexpr const char* kPageBody = R"HTML(</style>
</head>
<body>
<header><h1>VantlePanel_BL session</h1><span id="counts"></span>
<input type="search" id="search" placeholder="Search messages, payloads, logs" aria-label="Search">
<span id="matches"></span>
<label><input type="checkbox" id="show-logs"> log lines</label>
<label><input type="checkbox" id="show-notes" checked> notes</label></header>
<main id="diagrams" class="seq"></main>
<aside id="detail"><button id="close" type="button">Close</button><h2 id="detail-title"></h2><div id="detail-body"></div></aside>
<script type="application/json" id="session">)HTML";

// Ends the data element and opens the one for code. The sequence view's script follows it
// directly.
constexpr const char* kPageScript = R"HTML(</script>
<script>
)HTML";

// The page's own script. It needs the global SequenceView, so it has to come after that script.
// JSON.parse turns the escapes written by scriptSafe back into the original characters, and the
// detail panel assigns through textContent, so markup in a payload shows as text. Each change of
// the search or a checkbox draws the diagram again and resets the current match, as the old match
// elements may be gone.
constexpr const char* kPageEnd = R"HTML(
(function () {
  "use strict";
  var data = JSON.parse(document.getElementById("session").textContent);
  var aside = document.getElementById("detail");

  function show(row) {
    var e = row.event, n = row.events.length;
    document.getElementById("detail-title").textContent =
      e.from + " \u2192 " + e.to + "  " + e.name + (n > 1 ? "  \u00d7" + n : "");
    var body = document.getElementById("detail-body");
    body.textContent = "";
    function part(label, value) {
      var h = document.createElement("h2"); h.textContent = label; body.appendChild(h);
      var p = document.createElement("pre"); p.textContent = value; body.appendChild(p);
    }
    part(e.kind === "delivery" ? "Delivered" + (e.worker ? " on a worker thread" : " on the main thread")
                               : (e.async ? "Sent async" : "Sent, waiting for the reply"),
         (e.summary ? e.summary + "\n" : "") + "sequence " + e.seq + SequenceView.timing(e) +
         (n > 1 ? "\n" + n + " in a row, up to sequence " + row.events[n - 1].seq : ""));
    part(n > 1 ? "Payload (the first)" : "Payload", e.pretty || "(empty)");
    part(n > 1 ? "Reply (the first)" : "Reply", e.reply === null ? "(none)" : (e.prettyReply || e.reply || "(empty)"));
    aside.classList.add("open");
  }

  var current = -1;
  function render() {
    var query = document.getElementById("search").value.trim();
    var c = SequenceView.render(document.getElementById("diagrams"), data.sections, {
      showLogs: document.getElementById("show-logs").checked,
      showNotes: document.getElementById("show-notes").checked,
      query: query, onSelect: show });
    document.getElementById("counts").textContent =
      c.arrows + " arrows for " + c.messages + " messages, " + c.lifelines + " lifelines, " +
      data.sections.length + (data.sections.length === 1 ? " session" : " sessions") +
      (c.passed + c.failed > 0 ? ", " + c.passed + " passed, " + c.failed + " failed" : "");
    document.getElementById("matches").textContent = query ? c.matches + " found" : "";
    current = -1;
  }

  // Enter goes to the next match.
  document.getElementById("search").addEventListener("keydown", function (ev) {
    if (ev.key !== "Enter") return;
    var found = document.querySelectorAll("#diagrams .match");
    if (!found.length) return;
    current = (current + 1) % found.length;
    found[current].scrollIntoView({ block: "center" });
  });
  document.getElementById("search").addEventListener("input", render);
  // A link may carry a search: page.html#search=LocalizeData
  if (location.hash.indexOf("#search=") === 0)
    document.getElementById("search").value = decodeURIComponent(location.hash.slice(8));
  document.getElementById("show-logs").addEventListener("change", render);
  document.getElementById("show-notes").addEventListener("change", render);
  document.getElementById("close").addEventListener("click", function () { aside.classList.remove("open"); });
  render();
})();
</script>
</body>
</html>
)HTML";

// The lifelines, in the order a reader expects: the host, the UI, the
// panel, then every other applet as it first appears.
std::vector<std::string> participants(const std::vector<TraceEvent>& events) {
    // Built in passes over the same events, with `add` dropping empty names and repeats, so the
    // first pass to name an applet fixes its place. For a delivery from A to P followed by a send
    // from P to B, with no host or UI, the order is P, A, B.
    std::vector<std::string> out;
    auto add = [&](const std::string& name) {
        if (!name.empty() && std::find(out.begin(), out.end(), name) == out.end())
            out.push_back(name);
    };
    // A first look only finds out whether the host and the UI take part, so neither gets a
    // lifeline without a message. The host is looked for as a sender only.
    bool host = false, ui = false;
    for (const auto& e : events) {
        if (e.kind != EventKind::Delivery && e.kind != EventKind::Send) continue;
        host = host || e.from == peer_id::kHost;
        ui = ui || e.from == peer_id::kUI || e.to == peer_id::kUI;
    }
    if (host) add(peer_id::kHost);
    if (ui) add(peer_id::kUI);
    // The receiver of a delivery or the sender of a send is the applet being run, so it gets its
    // lifeline ahead of the peers added in the last pass.
    for (const auto& e : events) {
        if (e.kind != EventKind::Delivery && e.kind != EventKind::Send) continue;
        add(e.kind == EventKind::Delivery ? e.to : e.from);
    }
    for (const auto& e : events) {
        if (e.kind != EventKind::Delivery && e.kind != EventKind::Send) continue;
        add(e.from);
        add(e.to);
    }
    return out;
}

// JSON that may stand inside a script element: no "<", ">" or "&" at all.
std::string scriptSafe(const json& j) {
    // Written on one line, with non-ASCII text left as it is. The replace handler puts U+FFFD
    // where a string holds invalid UTF-8; the default handler would throw and lose the whole page.
    const std::string dumped = j.dump(-1, ' ', false, json::error_handler_t::replace);
    std::string out;
    out.reserve(dumped.size());
    for (char c : dumped) {
        if (c == '<')
            out += "\\u003c";
        else if (c == '>')
            out += "\\u003e";
        else if (c == '&')
            out += "\\u0026";
        else
            out += c;
    }
    return out;
}

// Collects the whole session in memory and writes the page once, in finish(); before that call
// nothing of the session is in the file. Events are kept as received, and masking, clipping and
// the log filter are applied when the page is rendered. The Secrets object is borrowed and has to
// live until then.
class DiagramSink : public Sink {
public:
    DiagramSink(std::string file, const Secrets& secrets, int logLevel)
        : file_(std::move(file)), secrets_(secrets), logLevel_(logLevel) {}

    void sessionStart(const SessionInfo& info) override {
        // Opens a new section; events and marks that follow go to the last one, so each session
        // gets its own diagram.
        sections_.push_back({info.title, {}, {}});
    }

    void stepTitle(const std::string& title) override {
        DiagramMark mark;
        mark.kind = DiagramMark::Kind::Title;
        mark.text = title;
        addMark(std::move(mark));
    }

    void block(const std::vector<TraceEvent>& events) override {
        auto& into = current().events;
        into.insert(into.end(), events.begin(), events.end());
    }

    void check(const CheckResult& r) override {
        DiagramMark mark;
        mark.kind = DiagramMark::Kind::Check;
        mark.text = r.what;
        mark.passed = r.passed;
        mark.detail = r.detail;
        mark.file = r.file;
        mark.line = r.line;
        addMark(std::move(mark));
    }

    // The totals are not needed here: the page shows the passed and failed counts that its own
    // drawing code returns.
    void closing(int, int) override {}

    void finish() override {
        std::ofstream out(file_);
        out << renderDiagram(sections_, secrets_, logLevel_);
        // Closed before the test, because buffered data may be written only now and a full disk
        // would show up at this point. A failed open leaves the stream in the same failed state,
        // so one test covers both.
        out.close();
        if (!out) std::cerr << "applet-host: could not write the diagram to " << file_ << '\n';
    }

private:
    DiagramSection& current() {
        // An event or mark that arrives before any sessionStart still gets a section, under a
        // plain title.
        if (sections_.empty()) sections_.push_back({"session", {}, {}});
        return sections_.back();
    }
    // After everything the section holds so far.
    void addMark(DiagramMark mark) {
        auto& section = current();
        // Ties the mark to the sequence number of the last event so far, or 0 when there is none.
        // A number is used and not an index because rendering may leave out log events, which
        // would shift the indexes.
        mark.after = section.events.empty() ? 0 : section.events.back().sequence;
        section.marks.push_back(std::move(mark));
    }

    std::string file_;
    const Secrets& secrets_;
    int logLevel_;
    std::vector<DiagramSection> sections_;
};

// nlohmann::json reads a braced list of pairs that each start with a string as an object, so these
// become objects and not arrays. The "kind" values share the field used for events, so the page
// can tell marks from events in one list.
json markJson(const DiagramMark& m, const Secrets& secrets) {
    if (m.kind == DiagramMark::Kind::Title)
        return {{"kind", "title"}, {"text", secrets.mask(m.text)}};
    return {{"kind", "check"},
            {"passed", m.passed},
            {"what", secrets.mask(m.text)},
            {"detail", secrets.mask(m.detail)},
            {"file", m.file},
            {"line", m.line}};
}

// A payload or reply for the page: pretty-printed, or clipped when long (a
// text cut short is no longer XML to indent).
std::string pageText(const std::string& text) {
    // The limit is compared with the text before indentation; a text of exactly kDiagramTextBytes
    // is still pretty-printed.
    if (text.size() > kDiagramTextBytes) return clipText(text, kDiagramTextBytes);
    return prettyXml(text);
}

}  // namespace

// Turns the collected sections into JSON and places it between the page fragments. Each section
// becomes one list in which marks are merged among the events, so the page needs no ordering of
// its own.
std::string renderDiagram(const std::vector<DiagramSection>& sections, const Secrets& secrets,
                          int logLevel) {
    json data = {{"sections", json::array()}};
    // The binding goes by position, so it depends on the field order of DiagramSection.
    for (const auto& [title, events, marks] : sections) {
        json section = {{"title", title},
                        {"participants", participants(events)},
                        {"owner", peer_id::kPanel},
                        {"events", json::array()}};
        std::size_t nextMark = 0;
        // Emits the waiting marks that belong before the event with this sequence number. A check
        // made after event 5 has after == 5: it is held back at event 5, since 5 < 5 is false, and
        // goes out just before event 6. nextMark only moves forward, so no mark is written twice;
        // this relies on sequence numbers rising through the list.
        auto marksUpTo = [&](uint64_t sequence) {
            while (nextMark < marks.size() && marks[nextMark].after < sequence)
                section["events"].push_back(markJson(marks[nextMark++], secrets));
        };
        for (const auto& e : events) {
            marksUpTo(e.sequence);
            // Only log events are filtered by level; notes always go into the page, where a
            // checkbox can hide them.
            if (e.kind == EventKind::Log && e.level < logLevel) continue;
            json j = {{"kind", kindName(e.kind)},
                      {"seq", e.sequence},
                      {"depth", e.depth},
                      {"t_us", e.timeUs}};
            if (e.durationUs) j["duration_us"] = *e.durationUs;
            if (e.kind == EventKind::Delivery || e.kind == EventKind::Send) {
                // Masked before any clipping, so that masking sees the full text and not a secret
                // cut in two at the limit.
                const std::string payload = secrets.mask(e.payload);
                j["from"] = e.from;
                j["to"] = e.to;
                j["name"] = e.name;
                j["async"] = e.async;
                j["worker"] = e.worker;
                j["payload"] = clipText(payload, kDiagramTextBytes);
                j["pretty"] = pageText(payload);
                j["summary"] = clipText(secrets.mask(e.summary), kDiagramTextBytes);
                if (e.reply) {
                    const std::string reply = secrets.mask(*e.reply);
                    j["reply"] = clipText(reply, kDiagramTextBytes);
                    j["prettyReply"] = pageText(reply);
                } else {
                    // An explicit null keeps a missing reply apart from an empty one: the page
                    // shows "(none)" for the first and "(empty)" for the second.
                    j["reply"] = nullptr;
                }
            } else {
                j["level"] = e.level;
                j["text"] = clipText(secrets.mask(e.text), kDiagramTextBytes);
            }
            section["events"].push_back(std::move(j));
        }
        // Marks made after the last event have no later event to bring them out. The largest
        // sequence number releases them, and it also serves a section that has marks but no
        // events.
        marksUpTo(UINT64_MAX);
        data["sections"].push_back(std::move(section));
    }
    // The order matters, as each fragment continues the element the previous one left open.
    // Starting from a std::string lets + join the character pointers.
    return std::string(kPageHead) + kSequenceViewStyle + kPageBody + scriptSafe(data) +
           kPageScript + kSequenceViewScript + kPageEnd;
}

std::unique_ptr<Sink> makeDiagramSink(const std::string& file, const Secrets& secrets,
                                      int logLevel) {
    return std::make_unique<DiagramSink>(file, secrets, logLevel);
}

// Tests the path up front, so a bad folder is reported before the session is played and not at its
// end. Returns null on failure, which the caller has to check.
std::unique_ptr<Sink> openDiagramSink(const std::string& file, const Secrets& secrets,
                                      int logLevel) {
    // The temporary stream creates the file, or empties one that exists, and closes it again at
    // once; finish() opens it anew for the page.
    if (!std::ofstream(file)) {
        std::cerr << "applet-host: cannot write the diagram to " << file
                  << " (does its folder exist?)\n";
        return nullptr;
    }
    return makeDiagramSink(file, secrets, logLevel);
}

}  // namespace vantle::tool
