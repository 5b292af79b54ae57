#include "console/console_page.h"

#include <string>

#include "output/sequence_view.h"

namespace vantle::tool {
namespace {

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
         display: grid; grid-template-columns: 1fr 370px; grid-template-rows: auto 1fr; height: 100vh; }
  header { grid-column: 1 / 3; padding: 8px 12px; border-bottom: 1px solid var(--line);
           display: flex; gap: 18px; align-items: baseline; flex-wrap: wrap; }
  header h1 { font-size: 16px; margin: 0; }
  #status { color: var(--muted); }
  #status.down { color: var(--note); font-weight: 600; }
  main { overflow: auto; padding: 0 4px 40px; }
  aside { border-left: 1px solid var(--line); background: var(--panel); overflow: auto; padding: 10px 14px; }
  aside h2 { font-size: 13px; margin: 14px 0 6px; text-transform: uppercase; letter-spacing: .04em; color: var(--muted); }
  aside h2:first-child { margin-top: 0; }
  select, input[type=text], textarea { font: 12px ui-monospace, "DejaVu Sans Mono", monospace; width: 100%; }
  textarea { height: 84px; }
  .row { display: flex; gap: 6px; margin: 4px 0; align-items: center; }
  .row > label { width: 11em; flex: none; color: var(--muted); }
  button { font: inherit; padding: 3px 10px; cursor: pointer; }
  #dialogs button { margin: 2px 4px 2px 0; }
  #dialogs .ask { margin: 6px 0 2px; font-weight: 600; }
  #error { color: var(--note); white-space: pre-wrap; }
  #last { color: var(--muted); white-space: pre-wrap; }
  pre { white-space: pre-wrap; word-break: break-word; background: #fff; border: 1px solid var(--line);
        padding: 6px; margin: 0; font: 12px/1.35 ui-monospace, "DejaVu Sans Mono", monospace; }
  table.state { border-collapse: collapse; width: 100%; background: #fff; }
  table.state td { border-bottom: 1px solid var(--line); padding: 2px 6px; vertical-align: top; }
  table.state td:first-child { color: var(--muted); width: 9em; }
)HTML";

constexpr const char* kBody = R"HTML(</style>
</head>
<body>
<header><h1>VantlePanel_BL live console</h1><span id="status">connecting…</span>
<span id="counts"></span>
<a href="/trace.json" download="trace.json" id="download-trace">Trace (JSON)</a>
<a href="/scenario.yaml" download="session.yaml" id="download-scenario">Session as a scenario</a></header>
<main id="sequence" class="seq"></main>
<aside>
  <h2>Send a message</h2>
  <form id="send-form">
    <div class="row"><label for="name">Message</label><select id="name"></select></div>
    <div class="row"><label for="from">From</label><select id="from"><option value="">its usual sender</option></select></div>
    <textarea id="payload" aria-label="Payload" spellcheck="false"></textarea>
    <div class="row"><label for="title">Step title</label><input type="text" id="title" placeholder="optional: a band before this step"></div>
    <div class="row"><button type="submit" id="send">Send</button><span id="last"></span></div>
  </form>
  <div id="error"></div>
  <h2>Dialogs</h2>
  <div id="dialogs"><span class="none">No dialog is open.</span></div>
  <h2>World</h2>
  <div id="switches"></div>
  <div class="row"><input type="text" id="world-change" placeholder="KEY=VALUE, e.g. quota.free=0"><button type="button" id="world-apply">Set</button></div>
  <h2>Panel</h2>
  <table class="state" id="state"></table>
  <h2 id="detail-title">Selected message</h2>
  <pre id="detail">Click an arrow for its payload and reply.</pre>
</aside>
<script>
)HTML";

constexpr const char* kScript = R"HTML(
(function () {
  "use strict";
  var events = [], catalogue = null, pending = false, open = [];
  function $(id) { return document.getElementById(id); }

  function request(method, url, body) {
    return fetch(url, { method: method, headers: body ? { "Content-Type": "application/json" } : {},
                        body: body ? JSON.stringify(body) : undefined })
      .then(function (r) { return r.json().then(function (j) {
        if (!r.ok) throw new Error(j.error || ("HTTP " + r.status));
        return j;
      }); });
  }

  function draw() {
    pending = false;
    var c = SequenceView.render($("sequence"), [{ title: "", events: events }], {
      showNotes: true, onSelect: function (row) {
        var e = row.event, n = row.events.length;
        $("detail-title").textContent = e.from + " \u2192 " + e.to + "  " + e.name + (n > 1 ? " \u00d7" + n : "");
        $("detail").textContent = "payload:\n" + (e.payload || "(empty)") + "\n\nreply:\n" +
          (e.reply === null || e.reply === undefined ? "(none)" : (e.reply || "(empty)")) +
          (e.summary ? "\n\n" + e.summary : "");
      } });
    $("counts").textContent = c.messages + " messages, " + c.lifelines + " lifelines";
    var main = $("sequence");
    main.scrollTop = main.scrollHeight;
  }
  function later() { if (!pending) { pending = true; requestAnimationFrame(draw); } }

  function showState(s) {
    var t = $("state");
    t.textContent = "";
    function row(k, v) {
      var tr = document.createElement("tr"), a = document.createElement("td"), b = document.createElement("td");
      a.textContent = k; b.textContent = v; tr.appendChild(a); tr.appendChild(b); t.appendChild(tr);
    }
    function list(items) { return items.length ? items.join(", ") : "none"; }
    row("panel", s.panel);
    row("status bar", s.status_bar.shown ? "shown: " + s.status_bar.message : "hidden");
    row("dialogs", list(s.dialogs));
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
  }

  // The answers of the dialogs the panel asked for and nobody answered yet.
  function showDialogs() {
    var box = $("dialogs");
    box.textContent = "";
    if (!open.length) {
      var none = document.createElement("span"); none.className = "none";
      none.textContent = "No dialog is open."; box.appendChild(none);
      return;
    }
    open.forEach(function (dialog) {
      var ask = document.createElement("div"); ask.className = "ask"; ask.textContent = dialog;
      box.appendChild(ask);
      catalogue.dialogs.filter(function (a) { return a.dialog === dialog; }).forEach(function (a) {
        var b = document.createElement("button");
        b.type = "button"; b.textContent = a.label;
        b.setAttribute("data-dialog", dialog); b.setAttribute("data-answer", a.label);
        b.addEventListener("click", function () { send(a.name, a.payload, ""); });
        box.appendChild(b);
      });
    });
  }

  function send(name, payload, from) {
    $("error").textContent = "";
    $("send").disabled = true;
    return request("POST", "/api/send", { name: name, payload: payload === "" ? null : payload, from: from })
      .then(function (r) {
        $("last").textContent = name + " \u21d2 " + (r.delivered ? JSON.stringify(r.reply) : "not delivered");
        var answered = catalogue.dialogs.filter(function (a) { return a.name === name; })
          .map(function (a) { return a.dialog; });
        open = open.filter(function (d) { return answered.indexOf(d) < 0; }).concat(r.dialogs);
        showDialogs();
        showState(r.state);
      })
      .catch(function (e) { $("error").textContent = e.message; })
      .then(function () { $("send").disabled = false; });
  }

  function setWorld(change) {
    $("error").textContent = "";
    return request("POST", "/api/world", { change: change })
      .then(function (r) { showState(r.state); })
      .catch(function (e) { $("error").textContent = e.message; });
  }

  function fill() {
    var name = $("name").value;
    var m = catalogue.messages.filter(function (x) { return x.name === name; })[0];
    $("payload").value = m ? m.payload : "";
  }

  request("GET", "/api/catalogue").then(function (c) {
    catalogue = c;
    c.messages.forEach(function (m) {
      var o = document.createElement("option"); o.value = o.textContent = m.name; $("name").appendChild(o);
    });
    c.peers.forEach(function (p) {
      var o = document.createElement("option"); o.value = o.textContent = p; $("from").appendChild(o);
    });
    c.switches.forEach(function (s) {
      var row = document.createElement("div"); row.className = "row";
      var label = document.createElement("label"); label.textContent = s.key; row.appendChild(label);
      var sel = document.createElement("select"); sel.setAttribute("data-key", s.key);
      s.values.forEach(function (v) { var o = document.createElement("option"); o.value = o.textContent = v; sel.appendChild(o); });
      sel.addEventListener("change", function () { setWorld(s.key + "=" + sel.value); });
      row.appendChild(sel);
      $("switches").appendChild(row);
    });
    fill();
    $("name").addEventListener("change", fill);
    $("send-form").addEventListener("submit", function (ev) {
      ev.preventDefault();
      var title = $("title").value.trim();
      $("title").value = "";
      (title ? request("POST", "/api/title", { text: title }) : Promise.resolve())
        .then(function () { send($("name").value, $("payload").value, $("from").value); });
    });
    $("world-apply").addEventListener("click", function () { setWorld($("world-change").value); });
    return request("GET", "/api/state").then(showState);
  }).then(function () {
    var source = new EventSource("/api/events");
    source.onopen = function () { $("status").textContent = "connected"; $("status").className = ""; };
    source.onerror = function () { $("status").textContent = "the session has ended or the connection is lost"; $("status").className = "down"; };
    source.onmessage = function (m) {
      var e = JSON.parse(m.data);
      if (e.type === "delivery" || e.type === "send" || e.type === "log" || e.type === "note" ||
          e.type === "title") {
        events.push(e);
        later();
      }
    };
    document.body.setAttribute("data-ready", "true");
  }).catch(function (e) { $("error").textContent = e.message; });
})();
</script>
</body>
</html>
)HTML";

}  // namespace

const std::string& consolePage() {
    static const std::string text =
        std::string(kHead) + kSequenceViewStyle + kBody + kSequenceViewScript + kScript;
    return text;
}

}  // namespace vantle::tool
