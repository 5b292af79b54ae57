// The session as one self-contained HTML page: a sequence diagram with a
// lifeline per applet and an arrow per message, the payload on hover and, on
// click, in full beside it. No network, no external script or font: the data
// and the script that draws it are inside the page.
#include <algorithm>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "output.h"
#include "peers.h"
#include "xml.h"

namespace vantle::tool {
namespace {

using nlohmann::json;

// Everything up to and including the opening tag of the data element. The page is this text, then
// the JSON, then kPageEnd, so nothing may follow that tag here. The element's type is
// application/json, so the browser keeps it as text and does not run it.
constexpr const char* kPageStart = R"HTML(<!DOCTYPE html>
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
         display: grid; grid-template-columns: 1fr 420px; height: 100vh; }
  header { grid-column: 1 / 3; padding: 10px 16px; border-bottom: 1px solid var(--line);
           display: flex; gap: 24px; align-items: baseline; }
  header h1 { font-size: 16px; margin: 0; }
  #counts { color: var(--muted); }
  main { overflow: auto; padding: 8px 16px 40px; }
  aside { border-left: 1px solid var(--line); background: var(--panel); overflow: auto; padding: 12px 16px; }
  aside h2 { font-size: 14px; margin: 0 0 6px; }
  aside pre { white-space: pre-wrap; word-break: break-word; background: #fff; border: 1px solid var(--line);
              padding: 8px; font: 12px/1.35 ui-monospace, "DejaVu Sans Mono", monospace; }
  section h2 { font-size: 14px; margin: 16px 0 4px; }
  svg text { font-size: 11px; fill: var(--ink); }
  .lifeline rect { fill: #fff; stroke: var(--ink); }
  .lifeline text { font-weight: 600; text-anchor: middle; }
  .lifeline line { stroke: var(--line); stroke-dasharray: 4 3; }
  .arrow line, .arrow path { stroke-width: 1.4; fill: none; }
  .arrow.delivery line, .arrow.delivery path { stroke: var(--delivery); }
  .arrow.send line, .arrow.send path { stroke: var(--send); }
  .arrow.async line, .arrow.async path { stroke: var(--async); stroke-dasharray: 5 3; }
  .arrow text.label { text-anchor: middle; }
  .arrow text.reply { fill: var(--muted); font-size: 10px; }
  .arrow { cursor: pointer; }
  .arrow:hover text.label, .arrow.selected text.label { font-weight: 700; }
  .arrow line.hit, .arrow path.hit { stroke: transparent; stroke-width: 12; stroke-dasharray: none; }
  .log text { fill: var(--muted); font-style: italic; }
  .note text { fill: var(--note); }
  label { color: var(--muted); }
</style>
</head>
<body>
<header><h1>VantlePanel_BL session</h1><span id="counts"></span>
<label><input type="checkbox" id="show-logs"> log lines</label>
<label><input type="checkbox" id="show-notes" checked> notes</label></header>
<main id="diagrams"></main>
<aside><h2 id="detail-title">Select an arrow</h2><div id="detail-body">Hover an arrow for its payload; click it to see the payload and the reply in full here.</div></aside>
<script type="application/json" id="session">)HTML";

// Closes the data element, then parses it and draws. render() rebuilds all the diagrams whenever a
// checkbox changes, so log lines and notes take up rows only while shown. Lifelines stand COL
// apart: the first at 20 + 85 = 105, the second at 275. Rows are ROW apart, from 46 + 12 = 58.
// Each arrow has a wide invisible twin that makes it easy to hit. Payloads are set through
// textContent, so markup in them is shown and not interpreted. The field names used here must
// match those written by renderDiagram().
constexpr const char* kPageEnd = R"HTML(</script>
<script>
(function () {
  "use strict";
  var data = JSON.parse(document.getElementById("session").textContent);
  var NS = "http://www.w3.org/2000/svg";
  var COL = 170, ROW = 24, TOP = 46, LEFT = 20;

  function el(name, attrs, parent) {
    var node = document.createElementNS(NS, name);
    for (var k in attrs) node.setAttribute(k, attrs[k]);
    if (parent) parent.appendChild(node);
    return node;
  }
  function text(parent, x, y, content, cls) {
    var t = el("text", { x: x, y: y }, parent);
    if (cls) t.setAttribute("class", cls);
    t.textContent = content;
    return t;
  }
  function clip(s, n) { return s.length > n ? s.slice(0, n) + "\u2026" : s; }

  function show(e) {
    var old = document.querySelector(".arrow.selected");
    if (old) old.classList.remove("selected");
    document.getElementById("detail-title").textContent = e.from + " \u2192 " + e.to + "  " + e.name;
    var body = document.getElementById("detail-body");
    body.textContent = "";
    function part(label, value) {
      var h = document.createElement("h2"); h.textContent = label; body.appendChild(h);
      var p = document.createElement("pre"); p.textContent = value; body.appendChild(p);
    }
    part(e.kind === "delivery" ? "Delivered" + (e.worker ? " on a worker thread" : " on the main thread")
                               : (e.async ? "Sent async" : "Sent, waiting for the reply"),
         (e.summary ? e.summary + "\n" : "") + "sequence " + e.seq);
    part("Payload", e.pretty || "(empty)");
    part("Reply", e.reply === null ? "(none)" : (e.prettyReply || e.reply || "(empty)"));
  }

  function render() {
    var showLogs = document.getElementById("show-logs").checked;
    var showNotes = document.getElementById("show-notes").checked;
    var root = document.getElementById("diagrams");
    root.textContent = "";
    var arrows = 0, lifelines = 0;
    data.sections.forEach(function (section) {
      var box = document.createElement("section");
      var h = document.createElement("h2"); h.textContent = section.title; box.appendChild(h);
      root.appendChild(box);
      var column = {};
      section.participants.forEach(function (p, i) { column[p] = LEFT + COL / 2 + i * COL; });
      var rows = section.events.filter(function (e) {
        return e.kind === "delivery" || e.kind === "send" ||
               (showLogs && e.kind === "log") || (showNotes && e.kind === "note");
      });
      var width = LEFT * 2 + COL * section.participants.length;
      var height = TOP + ROW * (rows.length + 1);
      var svg = el("svg", { width: width, height: height, viewBox: "0 0 " + width + " " + height,
                            role: "img" }, box);
      var defs = el("defs", {}, svg);
      ["delivery", "send", "async"].forEach(function (k) {
        var m = el("marker", { id: "head-" + k, markerWidth: 8, markerHeight: 8, refX: 7, refY: 4,
                               orient: "auto", markerUnits: "userSpaceOnUse" }, defs);
        el("path", { d: "M0,0 L8,4 L0,8 z",
                     fill: k === "delivery" ? "#2457c5" : k === "send" ? "#1d7a4f" : "#8a5a00" }, m);
      });
      section.participants.forEach(function (p) {
        var g = el("g", { "class": "lifeline", "data-name": p }, svg);
        var x = column[p];
        el("line", { x1: x, y1: 30, x2: x, y2: height }, g);
        el("rect", { x: x - COL / 2 + 8, y: 6, width: COL - 16, height: 24, rx: 4 }, g);
        text(g, x, 22, clip(p, 24));
        lifelines++;
      });
      rows.forEach(function (e, i) {
        var y = TOP + ROW * (i + 0.5);
        if (e.kind === "log" || e.kind === "note") {
          var n = el("g", { "class": e.kind }, svg);
          var at = column[section.owner] || LEFT;
          text(n, at + 8, y + 4, clip((e.kind === "log" ? "log " + e.level + ": " : "! ") + e.text, 120));
          return;
        }
        var x1 = column[e.from], x2 = column[e.to];
        if (x1 === undefined || x2 === undefined) return;
        var kind = e.kind === "delivery" ? "delivery" : (e.async ? "async" : "send");
        var g = el("g", { "class": "arrow " + e.kind + (e.async ? " async" : ""), "data-seq": e.seq }, svg);
        var title = el("title", {}, g);
        title.textContent = e.from + " \u2192 " + e.to + "  " + e.name +
          (e.payload ? "\n" + clip(e.payload, 600) : "") +
          (e.reply !== null ? "\n\u21d2 " + clip(e.reply, 200) : "");
        if (x1 === x2) {
          var d = "M" + x1 + "," + (y - 6) + " h40 v12 h-36";
          el("path", { d: d, "marker-end": "url(#head-" + kind + ")" }, g);
          el("path", { d: d, "class": "hit" }, g);
          text(g, x1 + 46, y + 4, e.name, "label").setAttribute("style", "text-anchor:start");
        } else {
          var dir = x2 > x1 ? 1 : -1;
          el("line", { x1: x1, y1: y, x2: x2 - dir * 2, y2: y, "marker-end": "url(#head-" + kind + ")" }, g);
          el("line", { x1: x1, y1: y, x2: x2, y2: y, "class": "hit" }, g);
          text(g, (x1 + x2) / 2, y - 4, clip(e.name, 40), "label");
          if (e.reply !== null && e.reply !== "")
            text(g, x2 + dir * 6, y + 4, clip("\u21d2 " + e.reply, 26), "reply")
              .setAttribute("style", "text-anchor:" + (dir > 0 ? "start" : "end"));
        }
        g.addEventListener("click", function () { show(e); g.classList.add("selected"); });
        arrows++;
      });
    });
    document.getElementById("counts").textContent =
      arrows + " arrows, " + lifelines + " lifelines, " + data.sections.length +
      (data.sections.length === 1 ? " session" : " sessions");
  }

  document.getElementById("show-logs").addEventListener("change", render);
  document.getElementById("show-notes").addEventListener("change", render);
  render();
})();
</script>
</body>
</html>
)HTML";

// The lifelines, in the order a reader expects: the host, the UI, the
// panel, then every other applet as it first appears.
std::vector<std::string> participants(const std::vector<TraceEvent>& events) {
    // A plain list searched each time, because the order of first appearance is what places the
    // columns. Empty names are dropped and no name is entered twice.
    std::vector<std::string> out;
    auto add = [&](const std::string& name) {
        if (!name.empty() && std::find(out.begin(), out.end(), name) == out.end())
            out.push_back(name);
    };
    // The first pass only finds out whether the host and the UI take part, so they can lead the
    // list even when they appear late. The host counts here only as a sender; where it only
    // receives, it takes its place in the later passes.
    bool host = false, ui = false;
    for (const auto& e : events) {
        if (e.kind != EventKind::Delivery && e.kind != EventKind::Send) continue;
        host = host || e.from == peer_id::kHost;
        ui = ui || e.from == peer_id::kUI || e.to == peer_id::kUI;
    }
    if (host) add(peer_id::kHost);
    if (ui) add(peer_id::kUI);
    for (const auto& e : events) {
        if (e.kind != EventKind::Delivery && e.kind != EventKind::Send) continue;
        // The second pass adds the applet each event belongs to: the receiver of a delivery, the
        // sender of a send. So for a delivery from UI to panel followed by a send from panel to X,
        // the list becomes UI, panel, X.
        add(e.kind == EventKind::Delivery ? e.to : e.from);
    }
    // The last pass adds the other ends. Every arrow needs both its names here, as the page skips
    // an arrow whose lifeline is missing.
    for (const auto& e : events) {
        if (e.kind != EventKind::Delivery && e.kind != EventKind::Send) continue;
        add(e.from);
        add(e.to);
    }
    return out;
}

// JSON that may stand inside a script element: no "<", ">" or "&" at all.
std::string scriptSafe(const json& j) {
    // Payloads may hold bytes that are not valid UTF-8. They are replaced, where dump() would
    // otherwise throw and no page would be written.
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

// Gathers a whole run in memory and writes it as one page at the end, since the page needs every
// participant before it can place a column. Each session becomes a section of its own.
class DiagramSink : public Sink {
public:
    DiagramSink(std::string file, const Secrets& secrets, int logLevel)
        : file_(std::move(file)), secrets_(secrets), logLevel_(logLevel) {}

    // Opens a new section; the blocks that follow go into it until the next session starts.
    void sessionStart(const SessionInfo& info) override { sections_.push_back({info.title, {}}); }

    void block(const std::vector<TraceEvent>& events) override {
        // Events that come before any session start get a section with a general title, so back()
        // below never meets an empty list.
        if (sections_.empty()) sections_.push_back({"session", {}});
        auto& into = sections_.back().second;
        // The events are copied, as they must last until finish(), long after the caller's vector
        // may be gone.
        into.insert(into.end(), events.begin(), events.end());
    }

    // The diagram shows nothing of the closing counts.
    void closing(int, int) override {}

    // The only place where the file is written. Opening it replaces earlier content, and a failure
    // is reported on standard error without an exception, so it does not change the exit status
    // from here.
    void finish() override {
        std::ofstream out(file_);
        out << renderDiagram(sections_, secrets_, logLevel_);
        // Closed before the test because buffered data may reach the disk only now; a full disk
        // would show up in the stream's state after this call.
        out.close();
        if (!out) std::cerr << "applet-host: could not write the diagram to " << file_ << '\n';
    }

private:
    std::string file_;
    // Held by reference and used only in finish(), so the Secrets object must outlive the sink.
    const Secrets& secrets_;
    int logLevel_;
    // Title and events of each session in order, in the very form that renderDiagram() takes.
    std::vector<std::pair<std::string, std::vector<TraceEvent>>> sections_;
};

}  // namespace

std::string renderDiagram(
    const std::vector<std::pair<std::string, std::vector<TraceEvent>>>& sections,
    const Secrets& secrets, int logLevel) {
    // Builds the data the page's script reads. An empty list of sections still gives a valid page,
    // with no diagram on it.
    json data = {{"sections", json::array()}};
    for (const auto& [title, events] : sections) {
        // The owner names the lifeline beside which log lines and notes are written, as these have
        // no sender or receiver.
        json section = {{"title", title},
                        {"participants", participants(events)},
                        {"owner", peer_id::kPanel},
                        {"events", json::array()}};
        for (const auto& e : events) {
            // Only log lines are held back by level; messages and notes always go in. With
            // logLevel 2, a log line of level 1 is left out of the file altogether, so the page's
            // checkbox cannot bring it back.
            if (e.kind == EventKind::Log && e.level < logLevel) continue;
            json j = {{"kind", kindName(e.kind)}, {"seq", e.sequence}, {"depth", e.depth}};
            if (e.kind == EventKind::Delivery || e.kind == EventKind::Send) {
                // Masked first and laid out afterwards, so that the plain and the pretty form both
                // come from the masked text. The hover shows one and the side panel the other.
                const std::string payload = secrets.mask(e.payload);
                j["from"] = e.from;
                j["to"] = e.to;
                j["name"] = e.name;
                j["async"] = e.async;
                j["worker"] = e.worker;
                j["payload"] = payload;
                j["pretty"] = prettyXml(payload);
                j["summary"] = secrets.mask(e.summary);
                // No reply and an empty reply are kept apart: the first becomes null and is shown
                // as "(none)", the second an empty string shown as "(empty)". The script compares
                // with null, so the field must be present in both cases.
                if (e.reply) {
                    const std::string reply = secrets.mask(*e.reply);
                    j["reply"] = reply;
                    j["prettyReply"] = prettyXml(reply);
                } else {
                    j["reply"] = nullptr;
                }
            } else {
                // Log lines and notes have only a level and a text. The text is masked as well,
                // since it may quote a payload.
                j["level"] = e.level;
                j["text"] = secrets.mask(e.text);
            }
            section["events"].push_back(std::move(j));
        }
        data["sections"].push_back(std::move(section));
    }
    // Only the data passes through scriptSafe(); the two page parts are markup and must stay as
    // they are.
    return std::string(kPageStart) + scriptSafe(data) + kPageEnd;
}

// Touches no file yet; that happens in finish(). The sink keeps a reference to secrets, so the
// caller must keep that object alive until then.
std::unique_ptr<Sink> makeDiagramSink(const std::string& file, const Secrets& secrets,
                                      int logLevel) {
    return std::make_unique<DiagramSink>(file, secrets, logLevel);
}

}  // namespace vantle::tool
