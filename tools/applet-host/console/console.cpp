/*
 * Runs one live session against the panel and records what is sent or changed, so that it can be
 * shown, undone or saved as a scenario. Messages pass through deliver and world changes through
 * applyChanges: each is checked with readTypedStep, carried out, then appended to steps_. With
 * saved work open, at_ is the next planned step and marks_ holds where each forward began; once
 * live_ is set, the plan can no longer be stepped. Methods call one another while holding mutex_,
 * so it must be a mutex that one thread can lock again.
 */
#include "console/console.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

#include "console/console_catalogue.h"
#include "scenario/catalogue.h"
#include "scenario/world_presets.h"
#include "scenario/xml.h"
#include "session/library_file.h"

namespace vantle::tool {
namespace {

// The flow style keeps nested maps and lists on one line, which suits the session note that
// applyChanges writes.
std::string flowText(const YAML::Node& node) {
    YAML::Emitter out;
    out << YAML::Flow << node;
    return out.c_str();
}

// The bound is inclusive: deliver passes the first sequence of its own trace, so an item observed
// under that very number still counts as caused by the delivery.
std::vector<std::string> itemsSince(const std::vector<Observed::Item>& items, uint64_t first) {
    std::vector<std::string> out;
    for (const auto& item : items)
        if (item.sequence >= first) out.push_back(item.what);
    return out;
}

// Zero is the lowest bound there is, so nothing is filtered out.
std::vector<std::string> allItems(const std::vector<Observed::Item>& items) {
    return itemsSince(items, 0);
}

// Sixteen hex digits, 64 random bits. back() draws a new one, so a reader of state() can tell the
// rebuilt session from the one before it.
std::string newSessionId() {
    std::random_device random;
    std::uniform_int_distribution<unsigned> digit(0, 15);
    std::string id;
    for (int i = 0; i < 16; ++i) id += "0123456789abcdef"[digit(random)];
    return id;
}

bool handled(const std::string& name) {
    const auto& all = handledMessages();
    return std::any_of(all.begin(), all.end(), [&](const auto& m) { return m.name == name; });
}

// The cast matters: std::tolower is undefined for a negative char, which a byte of UTF-8 text can
// be. It works byte by byte, so it is meant for comparing labels, not for changing text that is
// shown.
std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// Replaces a file in one step: the text goes to a temporary file in the same folder, which is then
// renamed over the target. Being in the same folder keeps the rename within one file system, where
// it is atomic, so a reader finds the old text or the new, never half. Failures before the rename
// remove the temporary file and throw.
void writeFileWhole(const std::string& file, const std::string& text) {
    namespace fs = std::filesystem;
    // With an error_code the checks below do not throw; a path that cannot be examined counts as
    // no directory.
    std::error_code ec;
    if (fs::is_directory(file, ec))
        throw ToolError{"cannot write " + file + ": it is a folder; name a file in it"};
    const fs::path target(file);
    // A bare name has no parent path: "out.yaml" gives the folder "." and the pattern
    // "./.out.yaml.XXXXXX".
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    if (!fs::is_directory(folder, ec))
        throw ToolError{"cannot write " + file + ": there is no folder " + folder.string()};
    std::string temporary = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    // mkstemp writes the chosen name over the X's in place, so from here on temporary holds the
    // real name that unlink and rename need.
    const int fd = mkstemp(temporary.data());
    if (fd < 0)
        throw ToolError{"cannot write " + file + ": " + std::strerror(errno) + " (in " +
                        folder.string() + ")"};
    // The error comes in as an argument because close and unlink may change errno before the
    // message is made. It throws, so nothing after a call to it runs.
    auto fail = [&](int error) {
        close(fd);
        unlink(temporary.c_str());
        throw ToolError{"cannot write " + file + ": " + std::strerror(error) +
                        "; the file is as it was"};
    };
    // write may take fewer bytes than it was offered: if 4096 of 10000 go through, the next round
    // starts at offset 4096 with 5904 left. An empty text skips the loop and leaves an empty file.
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(errno);
        done += static_cast<std::size_t>(n);
    }
    // The rights of the file it replaces, or those a new file gets
    // (mkstemp makes it private to the user).
    struct stat old {};
    mode_t mode = 0;
    if (stat(file.c_str(), &old) == 0) {
        // Drops the file type and keeps the permission bits: 0100644 becomes 0644.
        mode = old.st_mode & 07777;
    } else {
        // The mask can only be read by setting another, so it is put back at once. With a mask of
        // 022 a new file gets 0666 & ~022 = 0644.
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    // Rights and contents must be settled before the rename, or a crash could leave the final name
    // pointing at data that never reached the disk.
    if (fchmod(fd, mode) != 0 || fsync(fd) != 0) fail(errno);
    // close can still report a failed write, so it is checked before the old file is given up.
    // fail is not used here, since it would close the descriptor a second time.
    if (close(fd) != 0) {
        const int error = errno;
        unlink(temporary.c_str());
        throw ToolError{"cannot write " + file + ": " + std::strerror(error) +
                        "; the file is as it was"};
    }
    if (std::rename(temporary.c_str(), file.c_str()) != 0) {
        const int error = errno;
        unlink(temporary.c_str());
        throw ToolError{"cannot write " + file + ": " + std::strerror(error) +
                        "; the file is as it was"};
    }
}

// Splits a typed line into its first word and the rest. The rest keeps its inner spaces and is
// nullopt, not empty, when there is none, so callers can tell "no payload" apart. For "  :send  a
// b " begin is 2, end 7, rest 9 and last 11, which gives ":send" and "a b".
std::pair<std::string, std::optional<std::string>> splitCommand(const std::string& line) {
    const auto begin = line.find_first_not_of(" \t");
    if (begin == std::string::npos) return {{}, std::nullopt};
    const auto end = line.find_first_of(" \t", begin);
    // When no blank follows the name, end is npos, which as a length means up to the end of the
    // line.
    std::string name = line.substr(begin, end == std::string::npos ? end : end - begin);
    if (end == std::string::npos) return {name, std::nullopt};
    const auto rest = line.find_first_not_of(" \t", end);
    if (rest == std::string::npos) return {name, std::nullopt};
    auto last = line.find_last_not_of(" \t\r");
    return {name, line.substr(rest, last + 1 - rest)};
}

// The session is already running when the constructor returns. A library that does not load throws
// from here, and then ~Console does not run.
Console::Console(const RunSettings& settings, Secrets& secrets, Sink& sink,
                 std::optional<SavedWork> work)
    : id_(newSessionId()),
      settings_(settings),
      secrets_(secrets),
      sink_(sink),
      work_(std::move(work)) {
    start();
}

// Builds everything anew, for the constructor and for back(). The order matters: the peers need
// the state folder's path and the finished world, and the session needs the peers.
void Console::start() {
    state_ = std::make_unique<StateDir>(settings_.stateDir);
    // Starts from an empty world because back() comes here again after steps may have changed it.
    // Later layers win: the preset, then the opened work's world, then the locale asked for.
    world_ = World{};
    applyPreset(world_, settings_);
    if (work_ && work_->world) applyWorld(world_, *work_->world, work_->file, ".");
    if (settings_.locale) world_.locale = *settings_.locale;
    peers_ = std::make_unique<Peers>(world_, state_->path(), secrets_);
    peers_->prepare();
    session_ = std::make_unique<Session>(
        settings_.library, settings_.identity, *peers_,
        [this](const std::vector<TraceEvent>& block) { sink_.block(block); });
    // Must come before the session is used; the throw leaves the session unstarted.
    if (!session_->loaded())
        throw ToolError{explainLoadFailure(settings_.library, session_->error())};
    session_->keepTextsUpTo(settings_.keptTextBytes);
    // The sink hears of the session before session_->start() runs, so its heading comes ahead of
    // the trace blocks that the start produces.
    sink_.sessionStart({work_ ? work_->file : "live session", settings_.library,
                        state_->path().string(), world_.locale, state_->temporary(),
                        presetLabel(settings_)});
    session_->start();
}

// Tears down in the reverse order of start(), since the session was built on the peers and the
// peers on the state folder. The check covers a start() that threw before there was a session, or
// with a library that did not load.
void Console::stop() {
    if (session_ && session_->loaded()) session_->stop();
    session_.reset();
    peers_.reset();
    state_.reset();
}

Console::~Console() {
    std::lock_guard lock(mutex_);
    stop();
}

bool Console::opened() const {
    std::lock_guard lock(mutex_);
    return work_.has_value();
}

// Carries out the planned step at at_ and moves past it. The caller holds the lock and has checked
// that at_ is within the plan. A step may hold a world change, a message or both, the change
// first; without a message the outcome is empty. Planned messages count as sent on purpose, so one
// the panel does not handle still goes out.
ConsoleOutcome Console::stepOnce() {
    const PlannedStep step = work_->steps[at_++];
    if (!step.title.empty()) title(step.title);
    if (step.world) applyChanges(*step.world);
    ConsoleOutcome outcome;
    if (step.name.empty()) return outcome;
    outcome = deliver(step.name, step.payload, step.from, true);
    // In a trace, what the peers delivered after the step's message follows
    // it; delivered again by the peers now, it is no step of its own.
    if (work_->trace) {
        // The first top-level delivery among the events is the step's own message; only those
        // after it can stand for later planned steps.
        bool own = true;
        for (const auto& e : outcome.events) {
            if (e.kind != EventKind::Delivery || e.depth != 0) continue;
            if (std::exchange(own, false)) continue;
            // Skips a planned step when the peers have just delivered the same message. With a
            // plan of A, B, C where A makes the peers deliver B, at_ goes from 1 to 2 and the next
            // forward sends C. A planned step that names no sender matches any; one with a world
            // change is never skipped, as that change would be lost.
            if (at_ < work_->steps.size() && work_->steps[at_].name == e.name &&
                work_->steps[at_].from.value_or(e.from) == e.from && !work_->steps[at_].world)
                ++at_;
        }
    }
    return outcome;
}

ConsoleOutcome Console::forward() {
    std::lock_guard lock(mutex_);
    if (!work_) throw ScenarioError{"(console)", 0, "no saved work is open (shell FILE opens one)"};
    if (live_)
        throw ScenarioError{"(console)", 0,
                            "the session is live: steps come from what you send now"};
    if (at_ >= work_->steps.size())
        throw ScenarioError{
            "(console)", 0,
            "that was the last step of " + work_->file + "; what you send now goes on live"};
    // The position is kept before the step because one step can move at_ by more than one, so
    // back() cannot just subtract.
    marks_.push_back(at_);
    return stepOnce();
}

// A session cannot be run in reverse, so this ends it, starts a new one and replays the plan up to
// where the last forward began. With marks 0, 1, 3 and at_ at 4, the target is 3: steps 0 and 1
// run again, the second also skipping step 2, and the marks are 0 and 1.
void Console::back() {
    std::lock_guard lock(mutex_);
    if (!work_) throw ScenarioError{"(console)", 0, "no saved work is open (shell FILE opens one)"};
    if (live_)
        throw ScenarioError{"(console)", 0,
                            "the session has gone live; :save keeps it, and opening " +
                                work_->file + " again steps through it anew"};
    if (marks_.empty()) throw ScenarioError{"(console)", 0, "this is the start: no step before it"};
    // Read before the marks are cleared below.
    const std::size_t target = marks_.back();
    // The old session must end before start() replaces the state folder and the peers that it
    // still uses.
    stop();
    id_ = newSessionId();
    steps_.clear();
    open_.clear();
    pendingTitle_.clear();
    saved_ = 0;
    at_ = 0;
    marks_.clear();
    start();
    // Replaying fills steps_ and marks_ as the first run did, so back() can be used again from
    // here.
    while (at_ < target) {
        marks_.push_back(at_);
        stepOnce();
    }
}

// Nothing here clears live_ again: after this, forward() and back() refuse.
void Console::goLive() {
    std::lock_guard lock(mutex_);
    live_ = true;
}

// live_ is set only after deliver returns, so a message that is refused leaves the plan open to
// stepping.
ConsoleOutcome Console::send(const std::string& name, const std::optional<std::string>& payload,
                             const std::optional<std::string>& from, bool onPurpose) {
    std::lock_guard lock(mutex_);
    ConsoleOutcome outcome = deliver(name, payload, from, onPurpose);
    live_ = true;
    return outcome;
}

// The one path by which a message reaches the panel, shared by planned steps, typed messages,
// repeats and answers. Everything that can refuse it comes before the session is touched, so a
// refusal leaves no trace and no recorded step. The caller holds the lock.
ConsoleOutcome Console::deliver(const std::string& name, const std::optional<std::string>& payload,
                                const std::optional<std::string>& from, bool onPurpose) {
    if (name == "initialize" || name == "finalize")
        throw ScenarioError{"(console)", 0,
                            name +
                                " is the host's own call: the console made initialize when it "
                                "started and makes finalize when it ends"};
    // This is also what gets recorded: a template payload is saved with the step, while a peer's
    // default payload stays unset and is filled in afresh on each send.
    std::optional<std::string> given = payload;
    // Where the sender has no payload of its own, the catalogue's template
    // makes a message the panel can act on (a download names an asset).
    if (!given && peers_->defaultPayload(name).empty())
        for (const auto& t : messageTemplates())
            if (t.name == name && !t.payload.empty()) given = t.payload;
    // The line as a scenario's step, checked as `run` checks one: what
    // cannot be saved is never delivered.
    YAML::Node typed(YAML::NodeType::Map);
    typed["send"] = name;
    if (from) typed["from"] = *from;
    if (given) typed["payload"] = *given;
    const Step checked = readTypedStep(typed, world_, "(console)", ".");
    // onPurpose lifts only this check; the checks of the step above apply to every message.
    if (!handled(name) && !onPurpose) {
        // A dialog's label typed as if it were a message gets a hint about :answer instead of the
        // general refusal.
        for (const auto& a : openAnswers())
            if (lower(a.label) == lower(name))
                throw ScenarioError{"(console)", 0,
                                    "\"" + name + "\" answers the open dialog " + a.dialog +
                                        ": :answer " + a.label};
        throw ScenarioError{"(console)", 0,
                            "the panel handles no \"" + name +
                                "\" (applet-host list-messages lists every message); to send "
                                "it all the same, say so: :send --unknown " +
                                name};
    }
    const StepDelivery& step = *checked.send;
    const Delivery delivery = completeDelivery(step, *peers_);
    // A payload typed by hand that is not XML: said before the panel answers it.
    if (payload)
        if (const std::string problem = payloadProblem(*payload); !problem.empty())
            session_->note(problem);

    ConsoleOutcome outcome;
    // The trace's first and last sequence numbers mark out this delivery: they select its events,
    // and the first one also selects the dialogs it asked for.
    outcome.trace = session_->deliver(delivery);
    outcome.events = session_->events(outcome.trace.first, outcome.trace.last);
    outcome.dialogs = itemsSince(peers_->observed().dialogs, outcome.trace.first);

    Recorded r;
    // exchange empties the pending title, so it goes to one step only.
    r.title = std::exchange(pendingTitle_, {});
    r.name = name;
    r.from = from;
    r.payload = given;
    r.delivered = outcome.trace.delivered;
    r.reply = outcome.trace.delivered ? outcome.trace.reply : std::nullopt;
    // Counts what the panel sent by receiver and name, in the order first seen: sends of A, B, A
    // become A twice and B once. A vector is searched instead of a map so that the saved scenario
    // keeps that order.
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

    // An answer closes its dialog; a dialog asked for again stays open once.
    open_.erase(std::remove_if(open_.begin(), open_.end(),
                               [&](const std::string& dialog) {
                                   const auto& all = dialogAnswers();
                                   return std::any_of(all.begin(), all.end(), [&](const auto& a) {
                                       return a.dialog == dialog && a.name == name;
                                   });
                               }),
                open_.end());
    // Added after the removal above, so that an answer which makes the panel ask for the same
    // dialog again leaves it open.
    for (const auto& dialog : outcome.dialogs)
        if (std::find(open_.begin(), open_.end(), dialog) == open_.end()) open_.push_back(dialog);
    return outcome;
}

// Here n counts messages only, from 1. After a world change and then messages A and B, again(2)
// sends B. It goes through send(), so the repeat is recorded as a new step and makes the session
// live.
ConsoleOutcome Console::again(std::size_t n) {
    std::lock_guard lock(mutex_);
    std::vector<const Recorded*> sent;
    for (const auto& r : steps_)
        if (!r.world) sent.push_back(&r);
    if (n < 1 || n > sent.size())
        throw ScenarioError{"(console)", 0,
                            sent.empty() ? std::string("nothing has been sent yet")
                                         : "there is no message " + std::to_string(n) +
                                               " (the history has 1 to " +
                                               std::to_string(sent.size()) + ")"};
    // Copies: sending adds to the steps.
    const Recorded r = *sent[n - 1];
    return send(r.name, r.payload, r.from, true);
}

std::vector<std::string> Console::openDialogs() const {
    std::lock_guard lock(mutex_);
    return open_;
}

// Dialogs come in the order they opened, their answers in catalogue order. answer() and state()
// both number by this order, so a change here must be made in state() too.
std::vector<DialogAnswer> Console::openAnswers() const {
    std::lock_guard lock(mutex_);
    std::vector<DialogAnswer> out;
    for (const auto& dialog : open_)
        for (const auto& a : dialogAnswers())
            if (a.dialog == dialog) out.push_back(a);
    return out;
}

// Takes an answer by its number or by its label in any case, and sends the message behind it.
// deliver() then closes the dialog.
ConsoleOutcome Console::answer(const std::string& choice) {
    std::lock_guard lock(mutex_);
    const auto answers = openAnswers();
    if (answers.empty()) throw ScenarioError{"(console)", 0, "no dialog is open"};
    std::string listed;
    for (std::size_t i = 0; i < answers.size(); ++i)
        listed += (listed.empty() ? "" : ", ") + std::to_string(i + 1) + " " + answers[i].label;
    std::optional<DialogAnswer> chosen;
    if (!choice.empty() && std::all_of(choice.begin(), choice.end(), ::isdigit)) {
        // Six digits at most are read, so that a long number cannot make stoul throw; the range
        // check then turns away what is too high, and 0.
        const std::size_t n = std::stoul(choice.substr(0, 6));
        if (n >= 1 && n <= answers.size()) chosen = answers[n - 1];
    } else {
        // If two open dialogs share a label, the one that opened first is answered; its number
        // picks the other.
        for (const auto& a : answers)
            if (lower(a.label) == lower(choice)) {
                chosen = a;
                break;
            }
    }
    if (!chosen)
        throw ScenarioError{"(console)", 0,
                            "no open dialog has the answer \"" + choice + "\" (" + listed + ")"};
    return send(chosen->name, chosen->payload);
}

// Splits at the first '=', so the value may hold more of them. Then it builds the same node a
// scenario's world would have and passes it to the other overload, which checks and applies it.
void Console::changeWorld(const std::string& assignment) {
    const auto eq = assignment.find('=');
    auto trim = [](std::string s) {
        const auto b = s.find_first_not_of(" \t");
        const auto e = s.find_last_not_of(" \t\r");
        return b == std::string::npos ? std::string() : s.substr(b, e + 1 - b);
    };
    // Without an '=' the whole text lands in key, and the check below then refuses it.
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
    // "quota.status=low" becomes {quota: {status: low}}.
    const auto dot = key.find('.');
    if (dot == std::string::npos) {
        changes[key] = value;
    } else {
        const std::string field = key.substr(0, dot);
        YAML::Node inner;
        // The features are one response: one of them changes, the others stay.
        if (field == "features") inner = currentFeatures();
        // For the features this replaces one entry of the current map; for other fields inner is
        // still empty and becomes a map with this one key.
        inner[key.substr(dot + 1)] = value;
        changes[field] = inner;
    }
    changeWorld(changes);
}

// Gives the features in the form a world change accepts, so that one can be replaced and the whole
// sent back: a map of state and data where there is data, otherwise the bare state, or null for
// none. The short name is used where one exists.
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

// As in send(), a change that is refused does not make the session live.
void Console::changeWorld(const YAML::Node& changes) {
    std::lock_guard lock(mutex_);
    applyChanges(changes);
    live_ = true;
}

// Used by typed changes and planned steps; it does not set live_, which is why replaying a plan
// can go through it. The caller holds the lock.
void Console::applyChanges(const YAML::Node& changes) {
    // Checked as `run` checks a step's world first: a mistake leaves the
    // world as it was, and says what `run` would have said.
    YAML::Node typed(YAML::NodeType::Map);
    typed["world"] = changes;
    // Called only for the error it throws; its result is not needed.
    readTypedStep(typed, world_, "(console)", ".");
    applyWorld(world_, changes, "(console)", ".");
    // The peers were prepared for the old world, so they are prepared again before the next
    // message reaches them.
    peers_->prepare();
    session_->note("the world changes: " + secrets_.mask(flowText(changes)));
    Recorded r;
    r.title = std::exchange(pendingTitle_, {});
    // A YAML node is a handle to shared data; without the clone, a later edit by the caller would
    // rewrite the recorded step.
    r.world = YAML::Clone(changes);
    steps_.push_back(std::move(r));
}

// Takes no lock, as it reads only the settings, which no method here changes.
std::vector<std::string> Console::presets() const {
    return settings_.worlds ? settings_.worlds->names() : std::vector<std::string>{};
}

void Console::usePreset(const std::string& name) {
    std::lock_guard lock(mutex_);
    if (!settings_.worlds)
        throw ScenarioError{"(console)", 0,
                            "no world presets were given (--world FILE gives them)"};
    const WorldPreset& preset = settings_.worlds->find(name);
    if (!preset.world.IsMap() || preset.world.size() == 0)
        throw ScenarioError{"(console)", 0,
                            "the preset \"" + name +
                                "\" sets nothing: a change cannot undo the others (a session "
                                "starts in it with --world " +
                                settings_.worlds->file + ":" + name + ")"};
    title("world preset " + name);
    // One line in the saved scenario, as every other world change.
    YAML::Node changes = YAML::Clone(preset.world);
    changes.SetStyle(YAML::EmitterStyle::Flow);
    changeWorld(changes);
}

// The title waits for the next recorded step, a message or a world change. A second title before
// then replaces the first.
void Console::title(const std::string& text) {
    std::lock_guard lock(mutex_);
    sink_.stepTitle(text);
    pendingTitle_ = text;
}

// A snapshot taken under one lock, so its parts agree with one another. Texts from the panel, the
// history's payloads and the plan's steps are masked before they leave; stateText() relies on
// that.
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
        // Null tells a preference that was never set from one set to an empty text.
        const auto value = peers_->preferences().get("com.talvo.zev.vantle", key);
        preferences[key] = value ? nlohmann::json(*value) : nlohmann::json(nullptr);
    }
    // The current value of each switch the console offers, as `:world` takes it.
    nlohmann::json switches = nlohmann::json::object();
    for (const auto& sw : worldSwitches()) {
        const std::string& k = sw.key;
        // Stays empty for a switch that matches none of the cases below, so a new switch in the
        // catalogue needs a case here to show its value.
        std::string v;
        if (k == "profile") v = world_.profile.signedIn ? "signed-in" : "signed-out";
        if (k == "masked") v = world_.masked ? "true" : "false";
        if (k == "file_sync") v = world_.fileSync;
        if (k == "quota") v = world_.quotaFree;
        if (k == "quota.status") v = world_.quotaStatus;
        if (k == "private_cloud") v = world_.privateCloud;
        if (k == "storage_service") v = world_.storageServiceRunning ? "running" : "stopped";
        if (k == "locale") v = world_.locale;
        // rfind from position 0 tests the prefix, whose 9 characters are then cut off. What
        // remains may be a short name or a full ID, and short names are resolved before the
        // lookup.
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
    // The dialogs open now, with their answers, as `:answer` numbers them.
    nlohmann::json open = nlohmann::json::array();
    // Runs on across the dialogs: with two answers in the first and three in the second, the
    // second's are 3 to 5, as openAnswers() lists them.
    std::size_t number = 0;
    for (const auto& dialog : open_) {
        nlohmann::json answers = nlohmann::json::array();
        for (const auto& a : dialogAnswers())
            if (a.dialog == dialog)
                answers.push_back({{"number", ++number}, {"label", a.label}, {"name", a.name}});
        open.push_back({{"dialog", dialog}, {"answers", answers}});
    }
    // The messages sent so far, newest last, for "send again".
    nlohmann::json history = nlohmann::json::array();
    for (std::size_t i = 0; i < steps_.size(); ++i) {
        const Recorded& r = steps_[i];
        if (r.world) continue;
        // This number counts world changes as well, so it is a position in steps_ and not the n
        // that again() takes.
        history.push_back({{"step", i + 1},
                           {"name", r.name},
                           {"from", r.from ? nlohmann::json(*r.from) : nlohmann::json(nullptr)},
                           {"payload", r.payload ? nlohmann::json(secrets_.mask(*r.payload))
                                                 : nlohmann::json(nullptr)},
                           {"delivered", r.delivered}});
    }
    nlohmann::json features = nlohmann::json::object();
    for (const auto& f : world_.features)
        features[f.id] = f.state ? nlohmann::json(*f.state) : nlohmann::json(nullptr);
    nlohmann::json plan = nullptr;
    if (work_) {
        nlohmann::json steps = nlohmann::json::array();
        for (const auto& p : work_->steps) steps.push_back(secrets_.mask(p.describe()));
        plan = {{"file", work_->file}, {"steps", steps}, {"at", at_}, {"live", live_}};
    }
    return {
        {"session", id_},
        {"plan", plan},
        {"steps", steps_.size()},
        {"unsaved", steps_.size() - saved_},
        {"open_dialogs", open},
        {"history", history},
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

// Built from state() alone, so both views agree and this one shows only what is already masked.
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
        // The state lists features by full ID; the short name is shown where there is one.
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

// scenario() builds and checks the text before the file is touched, and saved_ moves only once the
// write has succeeded. After a failure the steps still count as unsaved and an existing file keeps
// its contents.
void Console::save(const std::string& file) {
    std::lock_guard lock(mutex_);
    const std::size_t count = steps_.size();
    writeFileWhole(file, scenario("live session"));
    saved_ = count;
}

std::size_t Console::unsavedSteps() const {
    std::lock_guard lock(mutex_);
    return steps_.size() - saved_;
}

std::size_t Console::stepCount() const {
    std::lock_guard lock(mutex_);
    return steps_.size();
}

std::vector<std::string> Console::peers() const {
    std::lock_guard lock(mutex_);
    return knownPeers(world_);
}

std::vector<TraceEvent> Console::events() const {
    std::lock_guard lock(mutex_);
    return session_->events();
}

// Writes the recorded steps as a scenario whose expectations are what happened here: the reply,
// the messages sent and the dialogs asked for.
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
    // The world it started in: the opened work's, and the locale asked for.
    YAML::Node world = work_ && work_->world ? YAML::Clone(*work_->world) : YAML::Node();
    // Setting a key turns an empty node into a map. With neither a saved world nor a locale it
    // stays empty, and the world key is left out.
    if (settings_.locale) world["locale"] = *settings_.locale;
    if (world.IsMap() && world.size() > 0)
        out << YAML::Key << "world" << YAML::Value << YAML::Flow << world;
    out << YAML::Key << "steps" << YAML::Value << YAML::BeginSeq;
    for (const Recorded& r : steps_) {
        out << YAML::BeginMap;
        if (!r.title.empty()) out << YAML::Key << "title" << YAML::Value << r.title;
        // A world change has no reply to expect, so its map is closed here and the rest is
        // skipped.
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
        // Three cases: no reply is expected to be absent, one that masking would alter is only
        // expected to be present, and any other is compared word for word.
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
        // Written even when nothing was sent, as are the dialogs below, so that the empty list is
        // recorded too.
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
