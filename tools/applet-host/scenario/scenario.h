// Scenarios: YAML files that set the world, then list steps (a message for
// the applet, changes of the world) with what each step must cause. Loading
// checks every field, peer and query, so that a mistake is reported with its
// file and line before anything runs.
#pragma once

#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scenario/peers.h"
#include "scenario/std_regex.h"
#include "scenario/trace.h"
#include "scenario/world.h"

namespace vantle::tool {

// A mistake in a scenario: where it is and what is wrong.
struct ScenarioError {
    std::string file;
    int line = 0;  // 1-based; 0 when unknown
    std::string message;
    std::string text() const;
};

// A check of one text: equal to, containing, matching, empty, absent, or
// base64 whose decoded bytes equal a text.
struct TextMatch {
    enum class Kind { Equals, Contains, Matches, Empty, Absent, Present, Base64 };
    Kind kind = Kind::Equals;
    std::string text;
    std::shared_ptr<const std::regex> regex;

    // `value` none: there is no text at all (a null reply, no node).
    bool test(const std::optional<std::string>& value) const;
    std::string describe() const;
};

struct XPathCheck {
    int line = 0;
    std::string path;
    TextMatch value;
};

// A message the applet sent (or one that must not be sent).
struct MessageMatch {
    int line = 0;
    std::optional<std::string> to, from, name;
    std::optional<bool> async;
    std::optional<TextMatch> payload, reply;
    std::vector<XPathCheck> xpath;
    std::optional<int> count;  // how many such messages the step sends
    std::string describe(bool negated = false) const;
};

struct LogMatch {
    int line = 0;
    TextMatch text;
    std::optional<int> level;
    std::optional<std::string> module, component;
    std::string describe() const;
};

// A delivery the peers made after the step's own message.
struct DeliveryMatch {
    int line = 0;
    std::optional<std::string> from, name;
    std::optional<TextMatch> reply;
    std::optional<bool> worker;
    std::string describe() const;
};

// A check of what the peers hold after the step.
struct StateCheck {
    int line = 0;
    std::string key;                 // file_sync, preference, status_bar, ...
    std::string detail;              // the preference key
    std::optional<TextMatch> value;  // for single values
    std::vector<std::string> items;  // for lists: exactly these, in order
    std::string describe() const;
};

struct Expectations {
    int replyLine = 0;
    std::optional<TextMatch> reply;
    int threadLine = 0;
    std::optional<bool> worker;  // the thread the step's own message came on
    std::vector<MessageMatch> sent, notSent;
    // "sent: []": the step sends nothing at all.
    int sentNothingLine = 0;
    bool sentNothing = false;
    std::vector<LogMatch> logs, noLogs;
    std::vector<DeliveryMatch> delivered;
    std::vector<StateCheck> state;
    int count() const;
};

struct StepDelivery {
    Delivery delivery;
    bool senderGiven = false, payloadGiven = false, instanceGiven = false;
    // "initialize" and "finalize" are the host's calls, not messages.
    bool lifecycle() const { return delivery.name == "initialize" || delivery.name == "finalize"; }
};

struct DuringTrigger {
    int line = 0;
    MessageMatch when;
    StepDelivery delivery;
};

struct Step {
    int line = 0;
    std::string title;
    std::optional<YAML::Node> world;  // changes, applied before the delivery
    std::optional<StepDelivery> send;
    std::vector<DuringTrigger> during;
    Expectations expect;
};

struct Scenario {
    std::string file;  // as given, for messages
    std::filesystem::path folder;
    std::string name, description;
    std::optional<YAML::Node> world;
    std::vector<Step> steps;
    int expectationCount() const;
    // Whether a step calls initialize / finalize itself; otherwise the run does.
    bool startsItself() const;
    bool stopsItself() const;
};

// Loads and checks a scenario file; throws ScenarioError.
Scenario loadScenario(const std::string& file);
// The same from text (the built-in demo); `file` names it in messages.
Scenario parseScenario(const std::string& text, const std::string& file,
                       const std::filesystem::path& folder);

// Applies a world section (or a step's changes) to `world`; throws
// ScenarioError. `folder` resolves relative file names.
void applyWorld(World& world, const YAML::Node& node, const std::string& file,
                const std::filesystem::path& folder);

// A step typed at the live console (a message to send, or world changes), as
// a step of a scenario: checked by every rule `run` applies to one, in the
// world the session is in now, so that what `run` would refuse is refused
// as it is typed, in the same words. Throws ScenarioError (file `file`, no line).
Step readTypedStep(const YAML::Node& step, const World& world, const std::string& file,
                   const std::filesystem::path& folder);

// Fills what a step left out (sender, payload, instance) from the world.
Delivery completeDelivery(const StepDelivery& step, const Peers& peers);

bool matches(const MessageMatch& match, const TraceEvent& event);

}  // namespace vantle::tool
