/*
 * Supplies, as raw string constants, the style sheet and browser script that turn a list of
 * session events into an SVG sequence diagram. For each section, render takes the given
 * participants or works them out from the messages, fixes a column for each, has rowsOf fold the
 * events into rows, and draws each row by its type, 22 pixels high. It clears the root first and
 * returns counts of what it drew. Script and style meet in class names such as arrow, hit and dim,
 * so a rename must reach both. Including the header gives the constants external linkage, which a
 * namespace-scope const otherwise lacks.
 */
#include "output/sequence_view.h"

namespace vantle::tool {

// The page must define the custom properties used here, such as --line, --ink and --delivery, as
// no rule here sets them. Order matters: the .hit rule is exactly as specific as the .delivery,
// .send and .async rules and wins only by coming later; placed above them, the 12-pixel click
// strip over an arrow would be painted in the arrow's colour. With paint-order the white outline
// lies behind a label's letters, so they stay readable across lifelines. The heads strip is sticky
// with a z-index, so rows scroll beneath it. While a query is set, .dim fades the rows that do not
// match.
const char* const kSequenceViewStyle = R"CSS(
  .seq section { margin-bottom: 18px; }
  .seq section > h2 { font-size: 14px; margin: 12px 0 4px; }
  .seq .heads { position: sticky; top: 0; z-index: 2; background: rgba(255,255,255,0.96);
                border-bottom: 1px solid var(--line); }
  .seq svg { display: block; }
  .seq svg text { font-size: 11px; fill: var(--ink); }
  .seq .lifeline rect { fill: #fff; stroke: var(--ink); }
  .seq .lifeline text { font-size: 9.5px; font-weight: 600; text-anchor: middle; }
  .seq line.life { stroke: var(--line); stroke-dasharray: 4 3; }
  .seq .arrow line, .seq .arrow path { stroke-width: 1.4; fill: none; }
  .seq .arrow.delivery line, .seq .arrow.delivery path { stroke: var(--delivery); }
  .seq .arrow.send line, .seq .arrow.send path { stroke: var(--send); }
  .seq .arrow.async line, .seq .arrow.async path { stroke: var(--async); stroke-dasharray: 5 3; }
  .seq .arrow.run line.shaft { stroke-width: 3; }
  .seq .arrow text.label { text-anchor: middle; paint-order: stroke; stroke: #fff; stroke-width: 3px; }
  .seq .arrow { cursor: pointer; }
  .seq .arrow:hover text.label, .seq .arrow.selected text.label { font-weight: 700; }
  .seq .arrow line.hit, .seq .arrow path.hit { stroke: transparent; stroke-width: 12; stroke-dasharray: none; }
  .seq .band rect { fill: #e8edf7; }
  .seq .band text { font-weight: 600; fill: #2a3a5e; }
  .seq .log text { fill: var(--muted); font-style: italic; }
  .seq .note text { fill: var(--note); }
  .seq .check.passed text { fill: #1d7a4f; }
  .seq .check.failed rect { fill: #fde8e8; }
  .seq .check.failed text { fill: #b01c1c; font-weight: 600; }
  .seq .dim { opacity: 0.18; }
  .seq .match text.label, .seq .match text { fill: #000; font-weight: 700; }
  .seq .match rect.mark { fill: #fff3b0; }
)CSS";

// The lifeline headers stay in view (a sticky strip of their own above each
// section); a run of the same request is one thick arrow with its count; a
// reply is never drawn as text on the diagram, it is in the hover and the
// detail, so that labels never sit on one another.
const char* const kSequenceViewScript = R"JS(
var SequenceView = (function () {
  "use strict";
  var NS = "http://www.w3.org/2000/svg";
  var COL = 122, ROW = 22, LEFT = 10, HEAD = 32;
  var PANEL = "VantlePanel_BL", UI = "VantlePanel_UI", HOST = "Host";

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
  function clip(s, n) { s = String(s); return s.length > n ? s.slice(0, Math.max(1, n - 1)) + "\u2026" : s; }
  // A JSON line names its kind "type" (its "kind" is the target's); the diagram's own data "kind".
  function kindOf(e) { return e.type || e.kind; }
  function isMessage(e) { var k = kindOf(e); return k === "delivery" || k === "send"; }

  // Host, the UI, the panel, then every other applet as it first appears.
  function participants(events) {
    var out = [];
    function add(n) { if (n && out.indexOf(n) < 0) out.push(n); }
    var host = false, ui = false;
    events.forEach(function (e) {
      if (!isMessage(e)) return;
      host = host || e.from === HOST;
      ui = ui || e.from === UI || e.to === UI;
    });
    if (host) add(HOST);
    if (ui) add(UI);
    events.forEach(function (e) { if (isMessage(e)) add(kindOf(e) === "delivery" ? e.to : e.from); });
    events.forEach(function (e) { if (isMessage(e)) { add(e.from); add(e.to); } });
    return out;
  }

  function sameRequest(a, b) {
    return kindOf(a) === "send" && kindOf(b) === "send" && a.from === b.from && a.to === b.to &&
           a.name === b.name && !!a.async === !!b.async;
  }

  // The rows to draw: a step title is a band, a run of the same request one
  // arrow; log lines and notes inside a run come after it.
  function rowsOf(events, opts) {
    var rows = [], run = null, held = [];
    function flush() {
      if (run) rows.push(run);
      run = null;
      held.forEach(function (r) { rows.push(r); });
      held = [];
    }
    events.forEach(function (e) {
      var k = kindOf(e);
      if (k === "delivery" || k === "send") {
        if (run && sameRequest(run.event, e)) { run.events.push(e); return; }
        flush();
        run = { type: "arrow", event: e, events: [e] };
        return;
      }
      var row = null;
      if (k === "title") row = { type: "band", event: e };
      else if (k === "check") {
        // The expectations of a step that held share one row; each failure has its own.
        var last = rows[rows.length - 1];
        if (e.passed && !run && !held.length && last && last.type === "check" && last.event.passed) {
          last.events.push(e);
          return;
        }
        row = { type: "check", event: e, events: [e] };
      }
      else if (k === "log" && opts.showLogs) row = { type: "log", event: e };
      else if (k === "note" && opts.showNotes) row = { type: "note", event: e };
      if (!row) return;
      if (run && (row.type === "log" || row.type === "note")) held.push(row);
      else { flush(); rows.push(row); }
    });
    flush();
    return rows;
  }

  function rowText(row) {
    var e = row.event;
    if (row.type !== "arrow") return (e.text || "") + " " + (e.what || "") + " " + (e.detail || "");
    return row.events.map(function (m) {
      return m.from + " " + m.to + " " + m.name + " " + (m.payload || "") + " " + (m.reply || "");
    }).join(" ");
  }

  // When it happened (t_us: microseconds since the tool started) and, for a
  // delivery, how long the applet took; empty for events without them.
  function ms(us) { return (us / 1000).toFixed(us < 10000 ? 3 : 1) + " ms"; }
  function timing(e) {
    if (typeof e.t_us !== "number") return "";
    return "  at " + ms(e.t_us) +
      (typeof e.duration_us === "number" ? ", took " + ms(e.duration_us) : "");
  }

  function tooltip(row) {
    var e = row.event, n = row.events.length;
    return e.from + " \u2192 " + e.to + "  " + e.name + (n > 1 ? "  \u00d7" + n : "") + timing(e) +
      (e.payload ? "\n" + clip(e.payload, 600) : "") +
      (e.reply !== null && e.reply !== undefined ? "\n\u21d2 " + clip(e.reply, 300) : "");
  }

  // Draws the sections into `root`; returns what it drew, in numbers.
  function render(root, sections, opts) {
    opts = opts || {};
    // The width of a lifeline's column: narrower where a page has less room.
    var COL = Math.max(78, Math.min(122, opts.col || 122));
    // Narrow columns take their names a size smaller, so that they still fit.
    var nameSize = COL >= 96 ? 9.5 : 8.5;
    var fit = Math.floor((COL - 8) / (nameSize * 0.62));
    var query = (opts.query || "").toLowerCase();
    var counts = { arrows: 0, messages: 0, lifelines: 0, matches: 0, passed: 0, failed: 0 };
    root.textContent = "";
    sections.forEach(function (section) {
      var box = document.createElement("section");
      if (section.title) {
        var h = document.createElement("h2"); h.textContent = section.title; box.appendChild(h);
      }
      root.appendChild(box);
      var parts = section.participants && section.participants.length ? section.participants
                                                                      : participants(section.events);
      var column = {};
      parts.forEach(function (p, i) { column[p] = LEFT + COL / 2 + i * COL; });
      var width = Math.max(LEFT * 2 + COL * parts.length, 320);
      var owner = column[section.owner || PANEL] !== undefined ? column[section.owner || PANEL] : LEFT + COL / 2;

      var heads = document.createElement("div");
      heads.className = "heads";
      box.appendChild(heads);
      var hsvg = el("svg", { width: width, height: HEAD, viewBox: "0 0 " + width + " " + HEAD }, heads);
      parts.forEach(function (p) {
        var g = el("g", { "class": "lifeline", "data-name": p }, hsvg);
        el("title", {}, g).textContent = p;
        el("rect", { x: column[p] - COL / 2 + 2, y: 4, width: COL - 4, height: 24, rx: 4 }, g);
        // A name too long for its column is two lines, broken after a "_" or ".".
        var lines = [p];
        if (p.length > fit) {
          var cut = Math.max(p.lastIndexOf("_", fit - 1), p.lastIndexOf(".", fit - 1)) + 1;
          if (cut <= 0) cut = fit;
          lines = [clip(p.slice(0, cut), fit), clip(p.slice(cut), fit)];
        }
        lines.forEach(function (line, i) {
          text(g, column[p], lines.length === 1 ? 20 : 14.5 + 11 * i, line)
            .setAttribute("style", "font-size:" + nameSize + "px");
        });
        counts.lifelines++;
      });

      var rows = rowsOf(section.events, opts);
      var height = ROW * rows.length + 8;
      var svg = el("svg", { width: width, height: height, viewBox: "0 0 " + width + " " + height,
                            role: "img" }, box);
      var defs = el("defs", {}, svg);
      [["delivery", "#2457c5"], ["send", "#1d7a4f"], ["async", "#8a5a00"]].forEach(function (k) {
        var m = el("marker", { id: "head-" + k[0], markerWidth: 8, markerHeight: 8, refX: 7, refY: 4,
                               orient: "auto", markerUnits: "userSpaceOnUse" }, defs);
        el("path", { d: "M0,0 L8,4 L0,8 z", fill: k[1] }, m);
      });
      parts.forEach(function (p) {
        el("line", { "class": "life", x1: column[p], y1: 0, x2: column[p], y2: height }, svg);
      });

      rows.forEach(function (row, i) {
        var top = ROW * i + 4, y = top + ROW / 2, e = row.event;
        var hit = query !== "" && rowText(row).toLowerCase().indexOf(query) >= 0;
        if (hit) counts.matches++;
        var state = query === "" ? "" : hit ? " match" : " dim";
        var g;
        if (row.type === "band") {
          g = el("g", { "class": "band" + state }, svg);
          el("rect", { x: 0, y: top + 1, width: width, height: ROW - 2, rx: 3 }, g);
          text(g, LEFT, y + 4, e.text);
          return;
        }
        if (row.type === "check") {
          var checks = row.events;
          g = el("g", { "class": "check " + (e.passed ? "passed" : "failed") + state,
                        "data-line": e.line, "data-checks": checks.length }, svg);
          if (!e.passed) el("rect", { x: 0, y: top + 1, width: width, height: ROW - 2 }, g);
          el("title", {}, g).textContent = checks.map(function (c) {
            return (c.file || "") + ":" + c.line + "  " + (c.passed ? "\u2714 " : "\u2718 ") + c.what +
              (c.detail ? "\n    " + c.detail : "");
          }).join("\n");
          var said = e.passed
            ? "\u2714 " + (checks.length > 1 ? checks.length + " held: " : "") +
              checks.map(function (c) { return c.what; }).join(" \u00b7 ")
            : "\u2718 " + e.what + (e.detail ? " \u2014 " + e.detail : "");
          text(g, owner + 8, y + 4, clip(said, 150));
          if (e.passed) counts.passed += checks.length; else counts.failed++;
          return;
        }
        if (row.type === "log" || row.type === "note") {
          g = el("g", { "class": row.type + state }, svg);
          text(g, owner + 8, y + 4, clip((row.type === "log" ? "log " + e.level + ": " : "! ") + e.text, 140));
          return;
        }
        var x1 = column[e.from], x2 = column[e.to];
        if (x1 === undefined || x2 === undefined) return;
        var n = row.events.length;
        var async = !!e.async;
        var kind = kindOf(e) === "delivery" ? "delivery" : (async ? "async" : "send");
        g = el("g", { "class": "arrow " + kindOf(e) + (async ? " async" : "") + (n > 1 ? " run" : "") + state,
                      "data-seq": e.seq, "data-message": e.name, "data-count": n }, svg);
        el("title", {}, g).textContent = tooltip(row);
        var label = e.name + (n > 1 ? " \u00d7" + n : "");
        if (hit) el("rect", { "class": "mark", x: Math.min(x1, x2), y: top, width: Math.max(Math.abs(x2 - x1), 60),
                              height: ROW - 4 }, g);
        if (x1 === x2) {
          var d = "M" + x1 + "," + (y - 5) + " h30 v10 h-26";
          el("path", { d: d, "marker-end": "url(#head-" + kind + ")" }, g);
          el("path", { d: d, "class": "hit" }, g);
          text(g, x1 + 36, y + 4, clip(label, 30), "label").setAttribute("style", "text-anchor:start");
        } else {
          var dir = x2 > x1 ? 1 : -1;
          el("line", { "class": "shaft", x1: x1, y1: y + 3, x2: x2 - dir * 2, y2: y + 3,
                       "marker-end": "url(#head-" + kind + ")" }, g);
          el("line", { x1: x1, y1: y + 3, x2: x2, y2: y + 3, "class": "hit" }, g);
          // A label may run past its arrow, as far as the view reaches: each
          // row has its own line, so no label meets another.
          var mid = (x1 + x2) / 2;
          var room = Math.max(28, Math.floor(2 * Math.min(mid, width - mid) / 6.2));
          text(g, mid, y - 2, clip(label, room), "label");
        }
        if (opts.onSelect) g.addEventListener("click", function () {
          var old = root.querySelector(".arrow.selected");
          if (old) old.classList.remove("selected");
          g.classList.add("selected");
          opts.onSelect(row);
        });
        counts.arrows++;
        counts.messages += n;
      });
    });
    return counts;
  }

  return { render: render, participants: participants, rows: rowsOf, timing: timing };
})();
)JS";

}  // namespace vantle::tool
