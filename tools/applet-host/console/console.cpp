#include "console/console.h"

#include <algorithm>
#include <utility>

#include "console/console_catalogue.h"
#include "scenario/xml.h"
#include "session/library_file.h"

namespace vantle::tool {
namespace {

std::string flowText(const YAML::Node& node) {
    YAML::Emitter out;
    out << YAML::Flow << node;
    return out.c_str();
}

std::vector<std::string> itemsSince(const std::vector<Observed::Item>& items, uint64_t first) {
    std::vector<std::string> out;
    for (const auto& item : items)
        if (item.sequence >= first) out.push_back(item.what);
    return out;
}

std::vector<std::string> allItems(const std::vector<Observed::Item>& items) {
    return itemsSince(items, 0);
}

}  // namespace

std::pair<std::string, std::optional<std::string>> splitCommand(const std::string& line) {
    const auto begin = line.find_first_not_of(" \t");
    if (begin == std::string::npos) return {{}, std::nullopt};
    const auto end = line.find_first_of(" \t", begin);
    std::string name = line.substr(begin, end == std::string::npos ? end : end - begin);
    if (end == std::string::npos) return {name, std::nullopt};
    const auto rest = line.find_first_not_of(" \t", end);
    if (rest == std::string::npos) return {name, std::nullopt};
    auto last = line.find_last_not_of(" \t\r");
    return {name, line.substr(rest, last + 1 - rest)};
}

Console::Console(const RunSettings& settings, Secrets& secrets, Sink& sink)
    : settings_(settings), secrets_(secrets), sink_(sink) {
    state_ = std::make_unique<StateDir>(settings.stateDir);
    applyPreset(world_, settings);
    if (settings.locale) world_.locale = *settings.locale;
    peers_ = std::make_unique<Peers>(world_, state_->path(), secrets_);
    peers_->prepare();
    session_ = std::make_unique<Session>(
        settings.library, settings.identity, *peers_,
        [this](const std::vector<TraceEvent>& block) { sink_.block(block); });
    if (!session_->loaded())
        throw ToolError{explainLoadFailure(settings.library, session_->error())};
    sink_.sessionStart({"live session", settings.library, state_->path().string(), world_.locale,
                        state_->temporary(), presetLabel(settings)});
    session_->start();
}

Console::~Console() {
    std::lock_guard lock(mutex_);
    if (session_ && session_->loaded()) session_->stop();
}

ConsoleOutcome Console::send(const std::string& name, const std::optional<std::string>& payload,
                             const std::optional<std::string>& from) {
    std::lock_guard lock(mutex_);
    if (name == "initialize" || name == "finalize")
        throw ScenarioError{"(console)", 0,
                            name +
                                " is the host's own call: the console made initialize when it "
                                "started and makes finalize when it ends"};
    StepDelivery step;
    step.delivery.name = name;
    if (from) {
        const auto peers = knownPeers(world_);
        if (std::find(peers.begin(), peers.end(), *from) == peers.end()) {
            std::string known;
            for (const auto& p : peers) known += (known.empty() ? "" : ", ") + p;
            throw ScenarioError{"(console)", 0,
                                "unknown peer \"" + *from + "\" (known: " + known + ")"};
        }
        step.delivery.from = *from;
        step.senderGiven = true;
    }
    std::optional<std::string> given = payload;
    // Where the sender has no payload of its own, the catalogue's template
    // makes a message the panel can act on (a download names an asset).
    if (!given && peers_->defaultPayload(name).empty())
        for (const auto& t : messageTemplates())
            if (t.name == name && !t.payload.empty()) given = t.payload;
    if (given) {
        step.delivery.payload = *given;
        step.payloadGiven = true;
    }
    const Delivery delivery = completeDelivery(step, *peers_);
    // A payload typed by hand that is not XML: said before the panel answers it.
    if (payload)
        if (const std::string problem = payloadProblem(*payload); !problem.empty())
            session_->note(problem);

    ConsoleOutcome outcome;
    outcome.trace = session_->deliver(delivery);
    outcome.events = session_->events(outcome.trace.first, outcome.trace.last);
    outcome.dialogs = itemsSince(peers_->observed().dialogs, outcome.trace.first);

    Recorded r;
    r.title = std::exchange(pendingTitle_, {});
    r.name = name;
    r.from = from;
    r.payload = given;
    r.delivered = outcome.trace.delivered;
    r.reply = outcome.trace.delivered ? outcome.trace.reply : std::nullopt;
    for (const auto& e : outcome.events) {
        if (e.kind != EventKind::Send) continue;
        const std::pair<std::string, std::string> key{e.to, e.name};
        auto it = std::find_if(r.sent.begin(), r.sent.end(),
                               [&](const auto& item) { return item.first == key; });
        if (it == r.sent.end())
            r.sent.push_back({key, 1});
        else
            ++it->second;
    }
    r.dialogs = outcome.dialogs;
    steps_.push_back(std::move(r));
    return outcome;
}

void Console::changeWorld(const std::string& assignment) {
    const auto eq = assignment.find('=');
    auto trim = [](std::string s) {
        const auto b = s.find_first_not_of(" \t");
        const auto e = s.find_last_not_of(" \t\r");
        return b == std::string::npos ? std::string() : s.substr(b, e + 1 - b);
    };
    const std::string key = trim(assignment.substr(0, eq));
    if (eq == std::string::npos || key.empty())
        throw ScenarioError{"(console)", 0,
                            "a world change is KEY=VALUE, e.g. quota=0, file_sync=paused, "
                            "profile=signed-out, masked=true, features={panel: false}"};
    const std::string text = trim(assignment.substr(eq + 1));
    YAML::Node value;
    try {
        // A flow map or list as YAML; anything else is the text itself.
        value = !text.empty() && (text.front() == '{' || text.front() == '[') ? YAML::Load(text)
                                                                              : YAML::Node(text);
    } catch (const YAML::Exception& e) {
        throw ScenarioError{"(console)", 0, "the value is not YAML: " + e.msg};
    }
    // KEY.SUB=VALUE: a field inside the world's field. Only the first dot
    // splits, so that a feature's full entry ID stays whole.
    YAML::Node changes;
    const auto dot = key.find('.');
    if (dot == std::string::npos) {
        changes[key] = value;
    } else {
        const std::string field = key.substr(0, dot);
        YAML::Node inner;
        // The features are one response: one of them changes, the others stay.
        if (field == "features") inner = currentFeatures();
        inner[key.substr(dot + 1)] = value;
        changes[field] = inner;
    }
    changeWorld(changes);
}

YAML::Node Console::currentFeatures() const {
    std::lock_guard lock(mutex_);
    YAML::Node out(YAML::NodeType::Map);
    for (const auto& f : world_.features) {
        std::string name = f.id;
        for (const auto& [alias, id] : featureNames())
            if (id == f.id) name = alias;
        if (f.data) {
            YAML::Node entry;
            if (f.state) entry["state"] = *f.state;
            entry["data"] = *f.data;
            out[name] = entry;
        } else {
            out[name] = f.state ? YAML::Node(*f.state) : YAML::Node(YAML::NodeType::Null);
        }
    }
    return out;
}

void Console::changeWorld(const YAML::Node& changes) {
    std::lock_guard lock(mutex_);
    // Checked on a copy first: a mistake leaves the world as it was.
    World scratch = world_;
    applyWorld(scratch, changes, "(console)", ".");
    applyWorld(world_, changes, "(console)", ".");
    peers_->prepare();
    session_->note("the world changes: " + secrets_.mask(flowText(changes)));
    Recorded r;
    r.title = std::exchange(pendingTitle_, {});
    r.world = YAML::Clone(changes);
    steps_.push_back(std::move(r));
}

void Console::title(const std::string& text) {
    std::lock_guard lock(mutex_);
    sink_.stepTitle(text);
    pendingTitle_ = text;
}

nlohmann::json Console::state() const {
    std::lock_guard lock(mutex_);
    const Observed& seen = peers_->observed();
    auto masked = [&](std::vector<std::string> items) {
        for (auto& i : items) i = secrets_.mask(i);
        return items;
    };
    nlohmann::json preferences = nlohmann::json::object();
    for (const char* key :
         {"anyAssetDownloadedYet", "designLibraryOneUpShown", "designLibraryOneUpShownForLMEP"}) {
        const auto value = peers_->preferences().get("com.talvo.zev.vantle", key);
        preferences[key] = value ? nlohmann::json(*value) : nlohmann::json(nullptr);
    }
    // The current value of each switch the console offers, as `:world` takes it.
    nlohmann::json switches = nlohmann::json::object();
    for (const auto& sw : worldSwitches()) {
        const std::string& k = sw.key;
        std::string v;
        if (k == "profile") v = world_.profile.signedIn ? "signed-in" : "signed-out";
        if (k == "masked") v = world_.masked ? "true" : "false";
        if (k == "file_sync") v = world_.fileSync;
        if (k == "quota") v = world_.quotaFree;
        if (k == "quota.status") v = world_.quotaStatus;
        if (k == "private_cloud") v = world_.privateCloud;
        if (k == "storage_service") v = world_.storageServiceRunning ? "running" : "stopped";
        if (k == "locale") v = world_.locale;
        if (k.rfind("features.", 0) == 0) {
            std::string id = k.substr(9);
            for (const auto& [alias, full] : featureNames())
                if (alias == id) id = full;
            for (const auto& f : world_.features)
                if (f.id == id && f.state) v = *f.state;
        }
        if (k.rfind("preferences.", 0) == 0)
            v = peers_->preferences().get("com.talvo.zev.vantle", k.substr(12)).value_or("");
        switches[k] = v;
    }
    nlohmann::json features = nlohmann::json::object();
    for (const auto& f : world_.features)
        features[f.id] = f.state ? nlohmann::json(*f.state) : nlohmann::json(nullptr);
    return {
        {"panel", seen.panelState.empty() ? "not announced" : seen.panelState},
        {"status_bar",
         {{"shown", seen.statusBarShown}, {"message", secrets_.mask(seen.statusBarMessage)}}},
        {"dialogs", masked(allItems(seen.dialogs))},
        {"downloads", masked(allItems(seen.downloads))},
        {"pages", masked(allItems(seen.pages))},
        {"alerts", masked(allItems(seen.alerts))},
        {"views", masked(allItems(seen.views))},
        {"analytics_events", seen.analytics.size()},
        {"preferences", preferences},
        {"switches", switches},
        {"world",
         {{"signed_in", world_.profile.signedIn},
          {"masked", world_.masked},
          {"file_sync", world_.fileSync},
          {"quota", {{"free", world_.quotaFree}, {"status", world_.quotaStatus}}},
          {"storage_service", world_.storageServiceRunning ? "running" : "stopped"},
          {"locale", world_.locale},
          {"features", features}}},
    };
}

std::string Console::stateText() const {
    const nlohmann::json s = state();
    auto list = [](const nlohmann::json& items) {
        std::string out;
        for (const auto& i : items) out += (out.empty() ? "" : ", ") + i.get<std::string>();
        return out.empty() ? std::string("none") : out;
    };
    const auto& w = s["world"];
    std::string out;
    out += "panel        " + s["panel"].get<std::string>() + "\n";
    out += "status bar   " +
           (s["status_bar"]["shown"].get<bool>()
                ? "shown: " + s["status_bar"]["message"].get<std::string>()
                : std::string("hidden")) +
           "\n";
    out += "dialogs      " + list(s["dialogs"]) + "\n";
    out += "downloads    " + list(s["downloads"]) + "\n";
    out += "pages        " + list(s["pages"]) + "\n";
    out += "alerts       " + list(s["alerts"]) + "\n";
    out += "analytics    " + std::to_string(s["analytics_events"].get<std::size_t>()) + " events\n";
    std::string prefs;
    for (const auto& [k, v] : s["preferences"].items())
        prefs +=
            (prefs.empty() ? "" : ", ") + k + "=" + (v.is_null() ? "unset" : v.get<std::string>());
    out += "preferences  " + prefs + "\n";
    std::string features;
    for (const auto& [id, state] : w["features"].items()) {
        std::string name = id;
        for (const auto& [alias, full] : featureNames())
            if (full == id) name = alias;
        features += (features.empty() ? "" : ", ") + name + "=" +
                    (state.is_null() ? std::string("(no state)") : state.get<std::string>());
    }
    out += "features     " + (features.empty() ? std::string("none") : features) + "\n";
    out += "world        " + std::string(w["signed_in"].get<bool>() ? "signed in" : "signed out") +
           ", " + (w["masked"].get<bool>() ? "masked" : "not masked") + ", file sync " +
           w["file_sync"].get<std::string>() + ", quota " + w["quota"]["free"].get<std::string>() +
           " free (" + w["quota"]["status"].get<std::string>() + "), storage service " +
           w["storage_service"].get<std::string>() + ", locale " + w["locale"].get<std::string>() +
           "\n";
    return out;
}

std::vector<std::string> Console::peers() const {
    std::lock_guard lock(mutex_);
    return knownPeers(world_);
}

std::vector<TraceEvent> Console::events() const {
    std::lock_guard lock(mutex_);
    return session_->events();
}

std::string Console::scenario(const std::string& name) const {
    std::lock_guard lock(mutex_);
    YAML::Emitter out;
    out << YAML::Comment(
        "Saved from an applet-host live session: each step expects what happened.");
    if (!settings_.stateDir.empty())
        out << YAML::Comment("It ran with --state-dir " + settings_.stateDir +
                             ": run it with the same for what that folder held at the start.");
    out << YAML::BeginMap;
    out << YAML::Key << "name" << YAML::Value << name;
    if (settings_.locale) {
        out << YAML::Key << "world" << YAML::Value << YAML::Flow << YAML::BeginMap;
        out << YAML::Key << "locale" << YAML::Value << *settings_.locale << YAML::EndMap;
    }
    out << YAML::Key << "steps" << YAML::Value << YAML::BeginSeq;
    for (const Recorded& r : steps_) {
        out << YAML::BeginMap;
        if (!r.title.empty()) out << YAML::Key << "title" << YAML::Value << r.title;
        if (r.world) {
            out << YAML::Key << "world" << YAML::Value << YAML::Flow << *r.world << YAML::EndMap;
            continue;
        }
        out << YAML::Key << "send" << YAML::Value << r.name;
        if (r.from) out << YAML::Key << "from" << YAML::Value << *r.from;
        if (r.payload)
            out << YAML::Key << "payload" << YAML::Value << YAML::DoubleQuoted << *r.payload;
        out << YAML::Key << "expect" << YAML::Value << YAML::BeginMap;
        out << YAML::Key << "reply" << YAML::Value;
        if (!r.reply) {
            out << YAML::Flow << YAML::BeginMap << YAML::Key << "absent" << YAML::Value << true
                << YAML::EndMap;
        } else if (secrets_.mask(*r.reply) != *r.reply) {
            // A reply that holds the access token is not written out in the clear.
            out << YAML::Flow << YAML::BeginMap << YAML::Key << "present" << YAML::Value << true
                << YAML::EndMap << YAML::Comment("it held the access token");
        } else {
            out << YAML::DoubleQuoted << *r.reply;
        }
        out << YAML::Key << "sent" << YAML::Value << YAML::BeginSeq;
        for (const auto& [what, n] : r.sent) {
            out << YAML::Flow << YAML::BeginMap;
            out << YAML::Key << "to" << YAML::Value << what.first;
            out << YAML::Key << "name" << YAML::Value << what.second;
            if (n > 1) out << YAML::Key << "count" << YAML::Value << n;
            out << YAML::EndMap;
        }
        out << YAML::EndSeq;
        out << YAML::Key << "state" << YAML::Value << YAML::BeginMap;
        out << YAML::Key << "dialogs" << YAML::Value << YAML::Flow << r.dialogs;
        out << YAML::EndMap;
        out << YAML::EndMap;  // expect
        out << YAML::EndMap;  // step
    }
    out << YAML::EndSeq << YAML::EndMap;
    std::string text = std::string(out.c_str()) + "\n";
    // What `run` will read: a step it would refuse is a fault of ours, found here.
    parseScenario(text, "(the saved session)", ".");
    return text;
}

}  // namespace vantle::tool
