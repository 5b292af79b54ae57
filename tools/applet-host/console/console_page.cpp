/*
 * Builds the single HTML page through which a person drives the live console in a browser. Its
 * script first fetches the catalogue to fill the form and the switches, then the current state,
 * and only then opens the event stream, because handling the stream needs the session id that came
 * with the state. Buttons and forms post to the /api routes, and the state in an answer or in a
 * stream line goes through showState, which redraws the side panel. Messages, logs, notes and
 * titles from the stream collect in one list, from which draw makes the sequence picture.
 */
#include "console/console_page.h"

#include <string>

#include "output/sequence_view.h"

namespace vantle::tool {
namespace {

// This piece ends inside an open style element, so that the sequence view's own rules can follow
// it; kBody closes the element. The charset line has to stay near the top, as later text holds
// characters outside ASCII. The page is exactly one window high and its parts scroll by
// themselves: the minmax(0, 1fr) tracks and min-height: 0 let them shrink below their content.
// Without these a long trace would stretch the page, and draw, which reads the scroll position of
// #sequence, could no longer follow the end. The classes down, done and next are set by kScript.
constexpr const char* kHead = R"HTML(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>applet-host console</title>
<style>
  :root { --ink: #1d2330; --muted: #6b7385; --line: #c5cbd8; --panel: #f4f6fa;
          --delivery: #2457c5; --send: #1d7a4f; --async: #8a5a00; --note: #a33a3a; }
  * { box-sizing: border-box; }
  body { margin: 0; font: 13px/1.4 system-ui, -apple-system, "Segoe UI", sans-serif; color: var(--ink);
         display: grid; grid-template-columns: minmax(0, 1fr) 330px; grid-template-rows: auto minmax(0, 1fr);
         height: 100vh; }
  header { grid-column: 1 / 3; padding: 8px 12px; border-bottom: 1px solid var(--line);
           display: flex; gap: 18px; align-items: baseline; flex-wrap: wrap; }
  header h1 { font-size: 16px; margin: 0; }
  #status { color: var(--muted); }
  #status.down { color: var(--note); font-weight: 600; }
  main { display: grid; grid-template-rows: auto minmax(0, 1fr) auto; min-width: 0; min-height: 0; }
  #toolbar { padding: 4px 8px; border-bottom: 1px solid var(--line); color: var(--muted);
             display: flex; gap: 14px; align-items: center; flex-wrap: wrap; }
  #sequence { overflow: auto; padding: 0 4px 24px; }
  #detail-pane { border-top: 1px solid var(--line); background: var(--panel); padding: 6px 10px;
                 max-height: 34vh; overflow: auto; }
  #detail-title { font-size: 13px; margin: 0 0 4px; }
  aside { border-left: 1px solid var(--line); background: var(--panel); overflow-y: auto; overflow-x: hidden;
          padding: 10px 12px; min-width: 0; }
  aside h2 { font-size: 12px; margin: 14px 0 6px; letter-spacing: .03em; color: var(--muted); }
  aside h2:first-child { margin-top: 0; }
  select, input[type=text], textarea { font: 12px ui-monospace, "DejaVu Sans Mono", monospace; width: 100%; min-width: 0; }
  textarea { height: 84px; }
  .row { display: flex; gap: 6px; margin: 4px 0; align-items: center; }
  .row > label { width: 7em; flex: none; color: var(--muted); }
  .switch { margin: 4px 0; }
  .check { margin: 4px 0; color: var(--muted); }
  .switch label { display: block; color: var(--muted); font-size: 11.5px; overflow-wrap: anywhere; }
  button { font: inherit; padding: 3px 10px; cursor: pointer; }
  #dialogs button { margin: 2px 4px 2px 0; }
  #dialogs .ask, #plan .ask { margin: 6px 0 2px; font-weight: 600; overflow-wrap: anywhere; }
  #error { color: var(--note); white-space: pre-wrap; overflow-wrap: anywhere; }
  #last { color: var(--muted); white-space: pre-wrap; overflow-wrap: anywhere; min-width: 0; }
  pre { white-space: pre-wrap; overflow-wrap: anywhere; background: #fff; border: 1px solid var(--line);
        padding: 6px; margin: 0; font: 12px/1.35 ui-monospace, "DejaVu Sans Mono", monospace; }
  table.state { border-collapse: collapse; width: 100%; background: #fff; table-layout: fixed; }
  table.state td { border-bottom: 1px solid var(--line); padding: 2px 6px; vertical-align: top;
                   overflow-wrap: anywhere; }
  table.state td:first-child { color: var(--muted); width: 38%; }
  ol#history { margin: 0; padding-left: 22px; }
  ol#history li { margin: 2px 0; overflow-wrap: anywhere; }
  ol#history button, #plan button { padding: 1px 8px; margin-left: 4px; }
  #plan ol { margin: 4px 0; padding-left: 22px; max-height: 180px; overflow: auto; }
  #plan li { overflow-wrap: anywhere; }
  #plan li.done { color: var(--muted); }
  #plan li.next { font-weight: 600; }
)HTML";

// Starts by closing the style element and ends by opening the script element, so both neighbours
// must stay where consolePage puts them. The ids are a contract with kScript, which looks elements
// up by id and would stop on a null for one that is gone. The name field is free text with
// suggestions, so a name outside the catalogue can be typed. The first From option has an empty
// value, which stands for the usual sender. The plan and the presets start hidden and are shown
// only when the server reports some.
constexpr const char* kBody = R"HTML(</style>
</head>
<body>
<header><h1>VantlePanel_BL live console</h1><span id="status">connecting…</span>
<span id="counts"></span>
<a href="/trace.jsonl" id="download-trace">Trace (JSON lines, for applet-host replay)</a>
<a href="/scenario.yaml" id="download-scenario">Session as a scenario</a></header>
<main>
  <div id="toolbar"><label><input type="checkbox" id="show-logs"> the panel's log lines</label>
    <label><input type="checkbox" id="show-notes" checked> the peers' notes</label>
    <span>Hover over an arrow for its payload and reply; click it for all of it.</span></div>
  <div id="sequence" class="seq"></div>
  <section id="detail-pane"><h2 id="detail-title">Selected message</h2>
    <pre id="detail">Click an arrow for its payload and reply.</pre></section>
</main>
<aside>
  <div id="plan" hidden></div>
  <h2>Send a message</h2>
  <form id="send-form">
    <div class="row"><label for="name">Message</label><input type="text" id="name" list="names" spellcheck="false" autocomplete="off"></div>
    <datalist id="names"></datalist>
    <div class="row"><label for="from">From</label><select id="from"><option value="">its usual sender</option></select></div>
    <textarea id="payload" aria-label="Payload" spellcheck="false"></textarea>
    <div class="row"><label for="title">Step title</label><input type="text" id="title" placeholder="optional: a band before it"></div>
    <div class="check"><label><input type="checkbox" id="unknown"> a name the panel does not handle, on purpose</label></div>
    <div class="row"><button type="submit" id="send">Send</button><span id="last"></span></div>
  </form>
  <div id="error" role="alert"></div>
  <h2>Dialogs</h2>
  <div id="dialogs"><span class="none">No dialog is open.</span></div>
  <h2>World</h2>
  <div class="switch" id="presets" hidden><label for="preset">preset (--world FILE)</label>
    <select id="preset"><option value="">choose one to apply</option></select></div>
  <div id="switches"></div>
  <div class="row"><input type="text" id="world-change" placeholder="KEY=VALUE, e.g. quota=0"><button type="button" id="world-apply">Set</button></div>
  <h2>Sent</h2>
  <ol id="history"></ol>
  <h2>Panel</h2>
  <table class="state" id="state"></table>
</aside>
<script>
)HTML";

constexpr const char* kScript = R"HTML(
(function () {
  "use strict";
  var events = [], catalogue = null, pending = false, session = null, state = null;
  function $(id) { return document.getElementById(id); }

  // What went wrong, in words: a request that never arrived says why.
  function unreachable() {
    return new Error("The console does not answer: applet-host serve has ended or cannot be " +
                     "reached. Start it again and reload this page.");
  }
  function request(method, url, body) {
    return fetch(url, { method: method, headers: body ? { "Content-Type": "application/json" } : {},
                        body: body ? JSON.stringify(body) : undefined })
      .catch(function () { throw unreachable(); })
      .then(function (r) {
        return r.text().then(function (t) {
          var j = null;
          try { j = JSON.parse(t); } catch (e) { j = null; }
          if (!r.ok) throw new Error((j && j.error) || t.trim() || ("the console answered " + r.status));
          return j;
        });
      });
  }
  function fail(e) { $("error").textContent = e.message; }

  function draw() {
    pending = false;
    var main = $("sequence");
    var atEnd = main.scrollTop + main.clientHeight >= main.scrollHeight - 30;
    var shown = events;
    var parts = SequenceView.participants(shown).length || 1;
    var c = SequenceView.render(main, [{ title: "", events: shown }], {
      showNotes: $("show-notes").checked, showLogs: $("show-logs").checked,
      col: Math.floor((main.clientWidth - 28) / parts),
      onSelect: function (row) {
        var e = row.event, n = row.events.length;
        $("detail-title").textContent = e.from + " \u2192 " + e.to + "  " + e.name + (n > 1 ? " \u00d7" + n : "");
        // How long a delivery took, where the trace says.
        var took = row.events.filter(function (m) { return typeof m.duration_us === "number"; })
          .map(function (m) { return m.duration_us >= 1000 ? (m.duration_us / 1000).toFixed(1) + " ms"
                                                             : m.duration_us + " \u00b5s"; });
        $("detail").textContent = "payload:\n" + (e.payload || "(empty)") + "\n\nreply:\n" +
          (e.reply === null || e.reply === undefined ? "(none)" : (e.reply || "(empty)")) +
          (e.summary ? "\n\n" + e.summary : "") +
          (took.length ? "\n\ntook " + took.join(", ") : "");
      } });
    $("counts").textContent = c.messages + " messages, " + c.lifelines + " lifelines";
    if (atEnd) main.scrollTop = main.scrollHeight;
  }
  function later() { if (!pending) { pending = true; requestAnimationFrame(draw); } }

  // The state a step line carries is the state after that step: on a
  // reload the page is sent every line again, and only the newest counts.
  function showState(s) {
    if (state && s.steps < state.steps) return;
    state = s;
    var t = $("state");
    t.textContent = "";
    function row(k, v) {
      var tr = document.createElement("tr"), a = document.createElement("td"), b = document.createElement("td");
      a.textContent = k; b.textContent = v; tr.appendChild(a); tr.appendChild(b); t.appendChild(tr);
    }
    function list(items) { return items.length ? items.join(", ") : "none"; }
    row("panel", s.panel);
    row("status bar", s.status_bar.shown ? "shown: " + s.status_bar.message : "hidden");
    row("dialogs asked", list(s.dialogs));
    row("downloads", list(s.downloads));
    row("pages", list(s.pages));
    row("alerts", list(s.alerts));
    row("analytics", s.analytics_events + " events");
    Object.keys(s.preferences).forEach(function (k) {
      row(k, s.preferences[k] === null ? "unset" : s.preferences[k]);
    });
    var w = s.world;
    row("world", (w.signed_in ? "signed in" : "signed out") + ", " + (w.masked ? "masked" : "not masked") +
        ", file sync " + w.file_sync + ", quota " + w.quota.free + " (" + w.quota.status + "), storage service " +
        w.storage_service + ", locale " + w.locale);
    t.setAttribute("data-downloads", s.downloads.join(" "));
    // The switches show the world as it is: a value of its own gets an option.
    Object.keys(s.switches).forEach(function (k) {
      var sel = document.querySelector("#switches select[data-key='" + k + "']");
      if (!sel) return;
      var v = s.switches[k];
      if (!Array.prototype.some.call(sel.options, function (o) { return o.value === v; })) {
        var o = document.createElement("option"); o.value = v; o.textContent = v === "" ? "(unset)" : v;
        sel.insertBefore(o, sel.firstChild);
      }
      sel.value = v;
    });
    showDialogs(s.open_dialogs);
    showHistory(s.history);
    showPlan(s.plan);
  }

  // The dialogs the server holds open, each answer a button.
  var drawn = {};
  // Whether `what` differs from what `key` shows now (a list redrawn alike
  // would only lose the buttons a person is about to press).
  function changed(key, what) {
    var text = JSON.stringify(what);
    if (drawn[key] === text) return false;
    drawn[key] = text;
    return true;
  }

  function showDialogs(open) {
    if (!changed("dialogs", open)) return;
    var box = $("dialogs");
    box.textContent = "";
    if (!open.length) {
      var none = document.createElement("span"); none.className = "none";
      none.textContent = "No dialog is open."; box.appendChild(none);
      return;
    }
    open.forEach(function (d) {
      var ask = document.createElement("div"); ask.className = "ask"; ask.textContent = d.dialog;
      box.appendChild(ask);
      d.answers.forEach(function (a) {
        var b = document.createElement("button");
        b.type = "button"; b.textContent = a.label; b.title = a.name;
        b.setAttribute("data-dialog", d.dialog); b.setAttribute("data-answer", a.label);
        b.addEventListener("click", function () { deliver("/api/answer", { answer: String(a.number) }, a.name); });
        box.appendChild(b);
      });
    });
  }

  function showHistory(history) {
    if (!changed("history", history)) return;
    var box = $("history");
    box.textContent = "";
    history.forEach(function (h, i) {
      var li = document.createElement("li");
      li.textContent = h.name + (h.from ? " from " + h.from : "");
      li.title = h.payload || "(the sender's usual payload)";
      var b = document.createElement("button");
      b.type = "button"; b.textContent = "send again"; b.setAttribute("data-again", i + 1);
      b.addEventListener("click", function () { deliver("/api/again", { n: i + 1 }, h.name); });
      li.appendChild(b);
      box.appendChild(li);
    });
  }

  // Saved work opened with the session: its steps, where the session is, and
  // the way forward and back.
  function showPlan(plan) {
    if (!changed("plan", plan)) return;
    var box = $("plan");
    if (!plan) { box.hidden = true; return; }
    box.hidden = false;
    box.textContent = "";
    var h = document.createElement("h2");
    h.textContent = "Opened: " + plan.file; box.appendChild(h);
    var where = document.createElement("div"); where.id = "plan-where";
    where.textContent = plan.live ? "Live after step " + plan.at + " of " + plan.steps.length
                                  : "At step " + plan.at + " of " + plan.steps.length;
    box.appendChild(where);
    var ol = document.createElement("ol");
    plan.steps.forEach(function (st, i) {
      var li = document.createElement("li");
      li.textContent = st;
      li.className = i < plan.at ? "done" : i === plan.at ? "next" : "";
      ol.appendChild(li);
    });
    box.appendChild(ol);
    [["back", "\u25c0 Step back", plan.at > 0], ["forward", "Step forward \u25b6", !plan.live && plan.at < plan.steps.length],
     ["live", "Go live from here", !plan.live]].forEach(function (b) {
      var button = document.createElement("button");
      button.type = "button"; button.id = "plan-" + b[0]; button.textContent = b[1]; button.disabled = !b[2];
      button.addEventListener("click", function () {
        $("error").textContent = "";
        request("POST", "/api/plan", { go: b[0] }).then(function (r) { if (r.state) showState(r.state); }).catch(fail);
      });
      box.appendChild(button);
    });
  }

  function deliver(url, body, name) {
    $("error").textContent = "";
    $("send").disabled = true;
    return request("POST", url, body)
      .then(function (r) {
        $("last").textContent = (r.name || name) + " \u21d2 " + (r.delivered ? JSON.stringify(r.reply) : "not delivered");
        showState(r.state);
      })
      .catch(fail)
      .then(function () { $("send").disabled = false; });
  }

  function setWorld(change) {
    $("error").textContent = "";
    return request("POST", "/api/world", { change: change })
      .then(function (r) { showState(r.state); })
      .catch(fail);
  }

  function fill() {
    var name = $("name").value;
    var m = catalogue.messages.filter(function (x) { return x.name === name; })[0];
    if (m) $("payload").value = m.payload;
  }

  // A download the page makes itself: the whole file, or what went wrong.
  function download(link, file) {
    link.addEventListener("click", function (ev) {
      ev.preventDefault();
      $("error").textContent = "";
      fetch(link.getAttribute("href")).catch(function () { throw unreachable(); }).then(function (r) {
        return r.text().then(function (t) {
          if (!r.ok) throw new Error(t.trim() || ("the console answered " + r.status));
          var a = document.createElement("a");
          a.href = URL.createObjectURL(new Blob([t], { type: "application/octet-stream" }));
          a.download = file; document.body.appendChild(a); a.click(); a.remove();
        });
      }).catch(fail);
    });
  }

  request("GET", "/api/catalogue").then(function (c) {
    catalogue = c;
    c.messages.forEach(function (m) {
      var o = document.createElement("option"); o.value = m.name; $("names").appendChild(o);
    });
    $("name").value = c.messages.length ? c.messages[0].name : "";
    c.peers.forEach(function (p) {
      var o = document.createElement("option"); o.value = o.textContent = p; $("from").appendChild(o);
    });
    c.switches.forEach(function (s) {
      var row = document.createElement("div"); row.className = "switch";
      var label = document.createElement("label"); label.textContent = s.key; row.appendChild(label);
      var sel = document.createElement("select"); sel.setAttribute("data-key", s.key);
      sel.setAttribute("aria-label", s.key);
      s.values.forEach(function (v) { var o = document.createElement("option"); o.value = o.textContent = v; sel.appendChild(o); });
      sel.addEventListener("change", function () { setWorld(s.key + "=" + sel.value); });
      row.appendChild(sel);
      $("switches").appendChild(row);
    });
    if (c.presets.length) {
      $("presets").hidden = false;
      c.presets.forEach(function (p) {
        var o = document.createElement("option"); o.value = o.textContent = p; $("preset").appendChild(o);
      });
      $("preset").addEventListener("change", function () {
        var name = $("preset").value;
        $("preset").value = "";
        if (!name) return;
        $("error").textContent = "";
        request("POST", "/api/world", { preset: name }).then(function (r) { showState(r.state); }).catch(fail);
      });
    }
    fill();
    $("name").addEventListener("change", fill);
    $("send-form").addEventListener("submit", function (ev) {
      ev.preventDefault();
      var title = $("title").value.trim();
      $("title").value = "";
      (title ? request("POST", "/api/title", { text: title }) : Promise.resolve())
        .then(function () {
          return deliver("/api/send", { name: $("name").value.trim(),
                                        payload: $("payload").value === "" ? null : $("payload").value,
                                        from: $("from").value, unknown: $("unknown").checked }, $("name").value);
        }).catch(fail);
    });
    $("world-apply").addEventListener("click", function () { setWorld($("world-change").value); });
    $("show-logs").addEventListener("change", later);
    $("show-notes").addEventListener("change", later);
    window.addEventListener("resize", later);
    download($("download-trace"), "trace.jsonl");
    download($("download-scenario"), "session.yaml");
    return request("GET", "/api/state").then(function (s) { session = s.session; showState(s); });
  }).then(function () {
    var source = new EventSource("/api/events");
    source.onopen = function () { $("status").textContent = "connected"; $("status").className = ""; };
    source.onerror = function () {
      $("status").textContent = "the connection is lost: applet-host serve has ended or restarts";
      $("status").className = "down";
    };
    source.onmessage = function (m) {
      var e = JSON.parse(m.data);
      // Another session than the one shown (the server was started again):
      // the page starts afresh with it.
      if (e.type === "hello") {
        if (e.session !== session) { source.close(); location.reload(); }
        return;
      }
      if (e.type === "delivery" || e.type === "send" || e.type === "log" || e.type === "note" ||
          e.type === "title") {
        events.push(e);
        later();
      } else if ((e.type === "step" || e.type === "world" || e.type === "plan") && e.state) {
        showState(e.state);
      }
    };
    document.body.setAttribute("data-ready", "true");
    document.body.setAttribute("data-session", session);
  }).catch(fail);
})();
</script>
</body>
</html>
)HTML";

}  // namespace

// The order of the pieces is what makes the page valid: head with an open style element, the
// view's rules, the body up to an open script element, the view's script, then the console's own.
// Both scripts share one element, so a syntax error in either stops both, and an error thrown
// while the view's script loads keeps the console's from starting. The view must leave a global
// SequenceView behind, which draw calls for the participants and the picture. "use strict" sits
// inside the console's function and so does not reach the view's code.
const std::string& consolePage() {
    // Joined once, on the first call, and that initialisation is guarded by the language if
    // several threads arrive together. The leading std::string is needed because kHead is a plain
    // pointer, and two pointers cannot be added; from there each + appends to a string, left to
    // right. Text in the pieces can hold quotes and brackets freely, but a closing bracket
    // followed by HTML and a quote would end the literal early.
    static const std::string text =
        std::string(kHead) + kSequenceViewStyle + kBody + kSequenceViewScript + kScript;
    // The reference stays good until the program ends, so a caller need not copy the text to keep
    // it. Nothing of a session is written into it: the same text serves before and after a restart
    // or a step back, and the session's id, world and history reach the browser through the /api
    // routes. Anything that differs between sessions belongs in those answers, since text put in
    // here would stay as it was at the first call.
    return text;
}

}  // namespace vantle::tool
