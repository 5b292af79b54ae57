/*
 * Turns scenario YAML into checked steps and expectations, and refuses a mistake with its file
 * and, where known, its line before anything runs. loadScenario reads and screens the file,
 * parseScenario loads the YAML and lets readScenario walk it through Reader, and the schema is
 * checked last. While reading, a scratch World follows the world changes from step to step,
 * because the peers a step may name depend on it. The match types defined here also test values
 * and describe themselves for reports. Afterwards completeDelivery fills in what a step left out,
 * from the peers' current state.
 */
#include "scenario/scenario.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <pugixml.hpp>
#include <set>
#include <sstream>

#include "scenario/catalogue.h"
#include "scenario/input_limits.h"
#include "scenario/schema_check.h"

namespace vantle::tool {
namespace fs = std::filesystem;
namespace {

// Reads one scenario's YAML, naming the file and line of every mistake.
class Reader {
public:
    // The file name is used in messages; the folder is what relative paths inside the scenario
    // start from.
    Reader(std::string file, fs::path folder)
        : file_(std::move(file)), folder_(std::move(folder)) {}

    const std::string& file() const { return file_; }
    const fs::path& folder() const { return folder_; }

    static int lineOf(const YAML::Node& node, int fallback = 0) {
        if (!node.IsDefined()) return fallback;
        const YAML::Mark mark = node.Mark();
        return mark.line >= 0 ? mark.line + 1 : fallback;
    }

    // Being noreturn, it may stand at the end of functions that return a value, as in boolean()
    // and integer().
    [[noreturn]] void fail(int line, const std::string& message) const {
        throw ScenarioError{file_, line, message};
    }
    [[noreturn]] void fail(const YAML::Node& node, const std::string& message) const {
        fail(lineOf(node), message);
    }

    // The map's fields, each checked against `known`; duplicates are refused.
    std::vector<std::pair<std::string, YAML::Node>> fields(
        const YAML::Node& node, const std::string& what,
        const std::vector<std::string>& known) const {
        // A field left blank is a null node and not a map, so it is refused here too.
        if (!node.IsMap()) fail(node, what + " must be a map of fields (" + list(known) + ")");
        std::vector<std::pair<std::string, YAML::Node>> out;
        std::set<std::string> seen;
        for (const auto& item : node) {
            const std::string key = item.first.Scalar();
            if (std::find(known.begin(), known.end(), key) == known.end()) {
                // A suggestion is added when some known name is close enough; the full list
                // follows in either case.
                const std::string near = nearestName(key, known);
                fail(item.first, "unknown field \"" + key + "\" in " + what +
                                     (near.empty() ? "" : ": did you mean \"" + near + "\"?") +
                                     " (known: " + list(known) + ")");
            }
            // Has to be caught here: the callers loop over the result, and a repeated field would
            // silently replace the earlier value.
            if (!seen.insert(key).second)
                fail(item.first, "field \"" + key + "\" is given twice in " + what);
            out.emplace_back(key, item.second);
        }
        // Fields come back in the order of the file. Callers for whom that order must not matter
        // make more than one pass.
        return out;
    }

    std::string scalar(const YAML::Node& node, const std::string& what) const {
        // A blank value ("payload:") reads as the empty text, so callers that need something must
        // test for it themselves.
        if (node.IsNull()) return {};
        if (!node.IsScalar()) fail(node, what + " must be a single value, not a list or map");
        return node.Scalar();
    }

    bool boolean(const YAML::Node& node, const std::string& what) const {
        // The text must be exactly "true" or "false"; spellings such as "yes" or "True" are
        // refused, as is a list or a map.
        const std::string text = node.IsScalar() ? node.Scalar() : std::string();
        if (text == "true") return true;
        if (text == "false") return false;
        fail(node, what + " must be true or false");
    }

    int integer(const YAML::Node& node, const std::string& what) const {
        const std::string text = node.IsScalar() ? node.Scalar() : std::string();
        try {
            std::size_t used = 0;
            const int value = std::stoi(text, &used);
            // stoi stops at the first character it cannot use, so "12abc" gives 12 with used = 2
            // and is refused, since the text has 5 characters. An empty text or a number beyond
            // int throws and ends in the same message.
            if (used == text.size()) return value;
        } catch (const std::exception&) {
        }
        fail(node, what + " must be a whole number");
    }

    std::string oneOf(const YAML::Node& node, const std::string& what,
                      const std::vector<std::string>& allowed) const {
        // A blank value becomes "" and is refused unless the allowed list contains it.
        const std::string text = scalar(node, what);
        if (std::find(allowed.begin(), allowed.end(), text) == allowed.end())
            fail(node, what + " must be one of " + list(allowed) + ", not \"" + text + "\"");
        return text;
    }

    std::string peer(const YAML::Node& node, const std::string& what,
                     const std::vector<std::string>& peers) const {
        // Names are compared exactly, case included, with the list that knownPeers() made from the
        // scratch world.
        const std::string text = scalar(node, what);
        if (std::find(peers.begin(), peers.end(), text) == peers.end())
            fail(node,
                 "unknown peer \"" + text + "\" in " + what + " (known: " + list(peers) + ")");
        return text;
    }

    // A blank item becomes an empty string; a nested list or map is an error.
    std::vector<std::string> strings(const YAML::Node& node, const std::string& what) const {
        if (!node.IsSequence()) fail(node, what + " must be a list");
        std::vector<std::string> out;
        for (const auto& item : node) out.push_back(scalar(item, what + " item"));
        return out;
    }

    // Gives back the node it was passed, by reference, so that a caller can check and loop in one
    // line. The argument must live as long as the loop.
    const YAML::Node& list(const YAML::Node& node, const std::string& what) const {
        if (!node.IsSequence()) fail(node, what + " must be a list (items start with \"- \")");
        return node;
    }

    // Joins names for a message: {"main", "worker"} gives "main, worker".
    static std::string list(const std::vector<std::string>& names) {
        std::string out;
        for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
        return out;
    }

    // Accepts three forms: blank, a plain value, or a map with a single kind of test.
    TextMatch text(const YAML::Node& node, const std::string& what) const {
        TextMatch m;
        if (node.IsNull()) {
            // A blank expectation ("reply:") asks for an empty text, which is not the same as no
            // reply; that is "absent: true".
            m.kind = TextMatch::Kind::Empty;
            return m;
        }
        if (node.IsScalar()) {
            // The kind stays as a new TextMatch has it, the same as for the "equals" form below.
            m.text = node.Scalar();
            return m;
        }
        const auto items = fields(
            node, what, {"equals", "contains", "matches", "empty", "absent", "present", "base64"});
        // Two tests in one map would leave open whether both or either should hold, so exactly one
        // is taken.
        if (items.size() != 1)
            fail(node,
                 what + " takes one of equals, contains, matches, empty, absent, present, base64");
        const auto& [key, value] = items.front();
        if (key == "equals") {
            m.text = scalar(value, what + " equals");
        } else if (key == "base64") {
            m.kind = TextMatch::Kind::Base64;
            m.text = scalar(value, what + " base64");
        } else if (key == "contains") {
            m.kind = TextMatch::Kind::Contains;
            m.text = scalar(value, what + " contains");
        } else if (key == "matches") {
            m.kind = TextMatch::Kind::Matches;
            m.text = scalar(value, what + " matches");
            try {
                // Compiled while reading, so that a bad pattern is reported at its line and not in
                // the middle of a run. Copies of the match share the compiled expression.
                m.regex = std::make_shared<const std::regex>(m.text, std::regex::ECMAScript);
            } catch (const std::regex_error& e) {
                fail(value,
                     what + ": \"" + m.text + "\" is not a regular expression (" + e.what() + ")");
            }
        } else {
            // "absent: false" could mean present or "do not check", so false is refused instead of
            // being given a meaning.
            if (!boolean(value, what + " " + key))
                fail(value, what + " " + key + ": only \"" + key + ": true\" means something");
            m.kind = key == "empty"    ? TextMatch::Kind::Empty
                     : key == "absent" ? TextMatch::Kind::Absent
                                       : TextMatch::Kind::Present;
        }
        return m;
    }

private:
    // As the caller gave it; it heads the messages.
    std::string file_;
    fs::path folder_;
};

// The fields that readWorld accepts. A name added here needs a branch there as well, or it would
// pass the check and have no effect.
const std::vector<std::string> kWorldFields = {
    "profile",         "masked",          "client_id",     "app_version",
    "relative",        "ui_instance",     "locale",        "file_sync",
    "private_cloud",   "quota",           "active_cloud",  "features",
    "storage_service", "storage_replies", "configuration", "configuration_file",
    "translations",    "ui_reply",        "ui_replies",    "preferences"};

// Shared by steps and "during" items: readStep uses the list both to accept these fields and to
// pick them out for readDelivery.
const std::vector<std::string> kDeliveryFields = {"send",         "from",   "payload",
                                                  "payload_file", "thread", "instance"};

// Returns the text rather than a bool, since these fields end up as text in the world and may hold
// a state other than true or false.
std::string boolText(const Reader& r, const YAML::Node& node, const std::string& what) {
    if (node.IsScalar() && (node.Scalar() == "true" || node.Scalar() == "false"))
        return node.Scalar();
    return r.scalar(node, what);
}

std::string readFileText(const Reader& r, const YAML::Node& node, const std::string& what) {
    // A relative path starts at the scenario's folder, not at the working directory; an absolute
    // path replaces the folder altogether.
    const fs::path path = r.folder() / r.scalar(node, what);
    std::string text, error;
    // The file is limited to kMaxPayloadBytes, and the error text that comes back completes the
    // message.
    if (!readLimitedFile(path.string(), kMaxPayloadBytes, "payload", text, error))
        r.fail(node, what + ": " + path.string() + " " + error);
    return text;
}

void readFeatures(const Reader& r, World& world, const YAML::Node& node) {
    if (!node.IsMap())
        r.fail(node,
               "features must be a map from a feature (base_url, panel, design_library, "
               "lmep, or a full entry ID) to its state");
    // Replaces the whole list: a step that changes one feature must repeat the others it wants to
    // keep.
    world.features.clear();
    for (const auto& item : node) {
        const std::string name = item.first.Scalar();
        FeatureEntry entry;
        entry.id = name;
        // Turns a short name such as "panel" into its entry ID; other names are taken as they are.
        for (const auto& [alias, id] : featureNames())
            if (alias == name) entry.id = id;
        const bool shortName = entry.id != name;
        // A full entry ID contains dots, so a name that is neither an alias nor dotted is taken
        // for a typing mistake.
        if (!shortName && name.find('.') == std::string::npos)
            r.fail(item.first, "unknown feature \"" + name +
                                   "\" (known: base_url, panel, design_library, lmep, or a full "
                                   "entry ID such as com.talvo.oobe.zev.v1.vantlePanelEnabled)");
        const YAML::Node& value = item.second;
        // The long form sets state and data separately and takes them as written.
        if (value.IsMap()) {
            for (const auto& [key, field] : r.fields(value, "feature " + name, {"state", "data"})) {
                if (key == "state") entry.state = boolText(r, field, "feature state");
                if (key == "data") entry.data = r.scalar(field, "feature data");
            }
        } else if (name == "base_url") {
            // For this feature a single value is its data, not its state.
            entry.data = r.scalar(value, "base_url");
        } else if (name == "lmep" && value.IsScalar() &&
                   (value.Scalar() == "true" || value.Scalar() == "false")) {
            // In the short form true and false are translated for this feature, true giving
            // "ENABLED"; another text goes on to the branch below and is kept as it is.
            entry.state = value.Scalar() == "true" ? "ENABLED" : "DISABLED";
        } else if (!value.IsNull()) {
            entry.state = boolText(r, value, "feature " + name);
        }
        // A blank value gets here as well, with the name alone and the state and data an entry
        // starts with.
        world.features.push_back(std::move(entry));
    }
}

// The short form, signed-in or signed-out, changes the state; the map form can also set the token,
// the user's ID or a complete profile text.
void readProfile(const Reader& r, World& world, const YAML::Node& node) {
    if (node.IsScalar()) {
        const std::string state = r.oneOf(node, "profile", {"signed-in", "signed-out"});
        world.profile.signedIn = state == "signed-in";
        // Drops a profile text set by an earlier world, which would otherwise remain after the
        // state was changed. The token and the user's ID are kept.
        world.profile.raw.reset();
        return;
    }
    // Giving details implies a signed-in user; "signed_in: false" among the fields still overrides
    // this, as the fields are read afterwards.
    world.profile.signedIn = true;
    world.profile.raw.reset();
    for (const auto& [key, value] :
         r.fields(node, "profile", {"access_token", "user_guid", "xml", "signed_in"})) {
        if (key == "access_token") world.profile.accessToken = r.scalar(value, "access_token");
        if (key == "user_guid") world.profile.userGuid = r.scalar(value, "user_guid");
        if (key == "xml") world.profile.raw = r.scalar(value, "profile xml");
        if (key == "signed_in") world.profile.signedIn = r.boolean(value, "signed_in");
    }
}

void readConfiguration(const Reader& r, World& world, const YAML::Node& node) {
    if (node.IsScalar()) {
        const std::string what = r.oneOf(node, "configuration", {"none", "shipped"});
        // Switches the source and leaves earlier entries in place; they have no effect while the
        // source is another one.
        world.configuration.source =
            what == "none" ? Configuration::Source::None : Configuration::Source::Shipped;
        return;
    }
    if (!node.IsMap())
        r.fail(node, "configuration must be none, shipped, or a map from namespace to entries");
    world.configuration.source = Configuration::Source::Entries;
    // A new map replaces the earlier entries completely instead of adding to them. The file itself
    // is written later, by Peers::prepare().
    world.configuration.entries.clear();
    for (const auto& ns : node) {
        if (!ns.second.IsMap())
            r.fail(ns.second, "namespace \"" + ns.first.Scalar() +
                                  "\" must be a map from entry name to value");
        std::vector<std::pair<std::string, std::string>> entries;
        for (const auto& entry : ns.second)
            entries.emplace_back(entry.first.Scalar(),
                                 r.scalar(entry.second, "configuration entry"));
        world.configuration.entries.emplace_back(ns.first.Scalar(), std::move(entries));
    }
}

// Collects writes in the world; they reach the store when Peers::prepare() runs. Until then, a
// later value for the same application and key replaces the earlier one.
void readPreferences(const Reader& r, World& world, const YAML::Node& node) {
    if (!node.IsMap()) r.fail(node, "preferences must be a map from key to value");
    for (const auto& item : node) {
        const std::string key = item.first.Scalar();
        if (item.second.IsMap()) {
            // An application ID with its own keys.
            for (const auto& inner : item.second)
                world.preferenceWrites[{key, inner.first.Scalar()}] =
                    r.scalar(inner.second, "preference value");
        } else {
            // A key with a plain value belongs to the panel's own application ID. So "theme: dark"
            // is stored under that ID, while a nested map names its application itself.
            world.preferenceWrites[{"com.talvo.zev.vantle", key}] =
                r.scalar(item.second, "preference value");
        }
    }
}

// The caller assigns the result over its old map, so entries from an earlier world do not survive.
std::map<std::string, std::string> textMap(const Reader& r, const YAML::Node& node,
                                           const std::string& what) {
    if (!node.IsMap()) r.fail(node, what + " must be a map");
    std::map<std::string, std::string> out;
    for (const auto& item : node) out[item.first.Scalar()] = r.scalar(item.second, what + " value");
    return out;
}

void readWorld(const Reader& r, World& world, const YAML::Node& node) {
    // Fields that are not given keep their value, which makes the world of a step a change on top
    // of the present one. The fields are applied in file order, and a mistake stops at that point
    // with the earlier ones already applied.
    for (const auto& [key, value] : r.fields(node, "world", kWorldFields)) {
        if (key == "profile") readProfile(r, world, value);
        if (key == "masked") world.masked = r.boolean(value, "masked");
        if (key == "client_id") world.clientID = r.scalar(value, "client_id");
        if (key == "app_version") world.applicationVersion = r.scalar(value, "app_version");
        if (key == "relative") world.relativeName = r.scalar(value, "relative");
        if (key == "ui_instance") world.uiInstance = r.scalar(value, "ui_instance");
        if (key == "locale") world.locale = r.scalar(value, "locale");
        if (key == "file_sync") world.fileSync = r.scalar(value, "file_sync");
        if (key == "private_cloud") world.privateCloud = boolText(r, value, "private_cloud");
        if (key == "quota") {
            if (value.IsMap()) {
                // The map form changes just the parts it names, so a status set earlier can
                // remain.
                for (const auto& [k, v] : r.fields(value, "quota", {"free", "status"})) {
                    if (k == "free") world.quotaFree = r.scalar(v, "quota free");
                    if (k == "status") world.quotaStatus = r.scalar(v, "quota status");
                }
            } else {
                world.quotaFree = r.scalar(value, "quota");
                // A plain quota stands for a successful answer, so a failure status from an
                // earlier step is reset.
                world.quotaStatus = "success";
            }
        }
        if (key == "active_cloud") world.activeCloud = r.scalar(value, "active_cloud");
        if (key == "features") readFeatures(r, world, value);
        if (key == "storage_service")
            world.storageServiceRunning =
                r.oneOf(value, "storage_service", {"running", "stopped"}) == "running";
        if (key == "storage_replies") world.storageReplies = textMap(r, value, "storage_replies");
        if (key == "configuration") readConfiguration(r, world, value);
        if (key == "configuration_file") {
            const fs::path path = r.folder() / r.scalar(value, "configuration_file");
            std::error_code ec;
            // Checked while reading, so that a wrong path is reported at its line and not when the
            // panel asks for the configuration.
            if (!fs::is_regular_file(path, ec))
                r.fail(value, "configuration_file: no file " + path.string());
            world.configuration.source = Configuration::Source::File;
            // Made absolute, so that the path still holds if the working directory changes. With
            // both "configuration" and "configuration_file" in one world, the later one in the
            // file decides the source.
            world.configuration.file = fs::absolute(path, ec);
        }
        if (key == "translations") world.translations = textMap(r, value, "translations");
        if (key == "ui_reply") world.uiReply = r.scalar(value, "ui_reply");
        if (key == "ui_replies") world.uiReplies = textMap(r, value, "ui_replies");
        if (key == "preferences") readPreferences(r, world, value);
    }
}

StepDelivery readDelivery(const Reader& r,
                          const std::vector<std::pair<std::string, YAML::Node>>& items,
                          const std::vector<std::string>& peers) {
    // Notes which parts the scenario gave. completeDelivery fills in the others, so an explicitly
    // empty payload must be told apart from one left out.
    StepDelivery d;
    // One payload: with both, which one is meant?
    const YAML::Node* payloadSeen = nullptr;
    // A pass of its own before the fields are read, so the conflict is found in either order and
    // before a payload file is opened.
    for (const auto& [key, value] : items) {
        if (key != "payload" && key != "payload_file") continue;
        if (payloadSeen)
            r.fail(value, "give \"payload\" or \"payload_file\", not both (the other is at line " +
                              std::to_string(Reader::lineOf(*payloadSeen)) + ")");
        // Points into the caller's list, which does not change while this function runs.
        payloadSeen = &value;
    }
    for (const auto& [key, value] : items) {
        if (key == "send") {
            d.delivery.name = r.scalar(value, "send");
            // The two calls that the host makes itself are not messages the panel handles, so they
            // are exempt from the check for near misses.
            const bool hostsCall = d.delivery.name == "initialize" || d.delivery.name == "finalize";
            // A name close to a handled message is taken for a typing mistake; one that resembles
            // none is accepted, so a scenario can send the panel something unknown on purpose.
            if (const auto near = nearestHandledMessage(d.delivery.name);
                !near.empty() && !hostsCall)
                r.fail(value, "the panel handles no \"" + d.delivery.name + "\": did you mean \"" +
                                  near + "\"? (applet-host list-messages lists every message)");
        }
        if (key == "from") {
            d.delivery.from = r.peer(value, "from", peers);
            d.senderGiven = true;
        }
        if (key == "payload") {
            d.delivery.payload = r.scalar(value, "payload");
            d.payloadGiven = true;
        }
        if (key == "payload_file") {
            d.delivery.payload = readFileText(r, value, "payload_file");
            d.payloadGiven = true;
        }
        if (key == "thread")
            d.delivery.worker = r.oneOf(value, "thread", {"main", "worker"}) == "worker";
        if (key == "instance") {
            d.delivery.instance = r.scalar(value, "instance");
            d.instanceGiven = true;
        }
    }
    return d;
}

// Reads a pattern for a message the applet sends. The same form serves "sent", "not_sent" and
// "when"; allowCount adds "count", which "sent" alone may use.
MessageMatch readMessage(const Reader& r, const YAML::Node& node, const std::string& what,
                         const std::vector<std::string>& peers, bool allowCount) {
    MessageMatch m;
    m.line = Reader::lineOf(node);
    std::vector<std::string> known = {"to", "from", "name", "async", "payload", "xpath", "reply"};
    if (allowCount) known.push_back("count");
    for (const auto& [key, value] : r.fields(node, what, known)) {
        if (key == "to") m.to = r.peer(value, what + " to", peers);
        // The sender is the applet itself, under whatever ID its start-up gave it.
        if (key == "from") m.from = r.scalar(value, what + " from");
        if (key == "name") m.name = r.scalar(value, what + " name");
        if (key == "async") m.async = r.boolean(value, what + " async");
        if (key == "payload") m.payload = r.text(value, what + " payload");
        if (key == "reply") m.reply = r.text(value, what + " reply");
        if (key == "count") {
            // Zero is accepted; a negative number is refused here because integer() lets it
            // through.
            m.count = r.integer(value, what + " count");
            if (*m.count < 0) r.fail(value, what + " count cannot be negative");
        }
        if (key == "xpath") {
            if (!value.IsMap())
                r.fail(value, what + " xpath must be a map from an XPath query to what it gives");
            // The key is the query and the value is what its result must be, in the forms that
            // Reader::text takes. The queries do not go through fields(), since their names are
            // free.
            for (const auto& check : value) {
                XPathCheck x;
                x.line = Reader::lineOf(check.first);
                x.path = check.first.Scalar();
                try {
                    // Compiled just to see whether it is valid; the match keeps the text of the
                    // query. pugixml reports a syntax error by throwing.
                    pugi::xpath_query query(x.path.c_str());
                } catch (const pugi::xpath_exception& e) {
                    r.fail(check.first,
                           "\"" + x.path + "\" is not an XPath query: " + e.result().description());
                }
                x.value = r.text(check.second, "xpath " + x.path);
                m.xpath.push_back(std::move(x));
            }
        }
    }
    // A pattern with neither would fit almost any send and so check very little.
    if (!m.to && !m.name) r.fail(node, what + " needs at least \"to\" or \"name\"");
    return m;
}

// A plain value is a text to compare; a map can add the level, module and component or use another
// kind of test.
LogMatch readLog(const Reader& r, const YAML::Node& node) {
    LogMatch m;
    m.line = Reader::lineOf(node);
    if (node.IsScalar()) {
        m.text.text = node.Scalar();
        return m;
    }
    bool haveText = false;
    for (const auto& [key, value] : r.fields(
             node, "log line", {"text", "contains", "matches", "level", "module", "component"})) {
        if (key == "text" || key == "contains" || key == "matches") {
            // fields() refuses the same name twice, but not two different names for the text test,
            // hence this flag.
            if (haveText) r.fail(value, "a log line takes one of text, contains, matches");
            haveText = true;
            m.text.text = r.scalar(value, "log " + key);
            m.text.kind = key == "text"       ? TextMatch::Kind::Equals
                          : key == "contains" ? TextMatch::Kind::Contains
                                              : TextMatch::Kind::Matches;
            if (key == "matches") {
                try {
                    // Compiled while reading, so a bad pattern is reported at its line.
                    m.text.regex = std::make_shared<const std::regex>(m.text.text);
                } catch (const std::regex_error& e) {
                    r.fail(value, "\"" + m.text.text + "\" is not a regular expression (" +
                                      e.what() + ")");
                }
            }
        }
        if (key == "level") m.level = r.integer(value, "log level");
        if (key == "module") m.module = r.scalar(value, "log module");
        if (key == "component") m.component = r.scalar(value, "log component");
    }
    // Without a text test the line is chosen by the other fields, and whatever text it has will
    // do.
    if (!haveText) m.text.kind = TextMatch::Kind::Present;
    return m;
}

// No field is required, unlike in readMessage.
DeliveryMatch readDelivered(const Reader& r, const YAML::Node& node,
                            const std::vector<std::string>& peers) {
    DeliveryMatch m;
    m.line = Reader::lineOf(node);
    for (const auto& [key, value] :
         r.fields(node, "delivered item", {"from", "name", "reply", "thread"})) {
        if (key == "from") m.from = r.peer(value, "delivered from", peers);
        if (key == "name") m.name = r.scalar(value, "delivered name");
        if (key == "reply") m.reply = r.text(value, "delivered reply");
        if (key == "thread") m.worker = r.oneOf(value, "thread", {"main", "worker"}) == "worker";
    }
    return m;
}

// Adds one StateCheck per thing to check, so that each can pass, fail and be counted by itself.
void readState(const Reader& r, const YAML::Node& node, Expectations& e) {
    for (const auto& [key, value] :
         r.fields(node, "state",
                  {"file_sync", "preferences", "status_bar", "storage_service", "panel",
                   "analytics", "pages", "dialogs", "downloads"})) {
        StateCheck c;
        c.line = Reader::lineOf(value);
        c.key = key;
        if (key == "preferences") {
            if (!value.IsMap()) r.fail(value, "state preferences must be a map from key to value");
            // Every preference becomes a check of its own, with its key in detail: a map of two
            // preferences counts as two expectations.
            for (const auto& item : value) {
                StateCheck p;
                p.line = Reader::lineOf(item.first);
                p.key = key;
                p.detail = item.first.Scalar();
                p.value = r.text(item.second, "preference " + p.detail);
                e.state.push_back(std::move(p));
            }
            // The map itself is not a check; going on would add an empty one.
            continue;
        }
        if (key == "analytics" || key == "pages" || key == "dialogs" || key == "downloads") {
            // These compare with a list of recorded entries, so they fill items and leave value
            // alone.
            c.items = r.strings(value, "state " + key);
        } else if (key == "status_bar") {
            c.value = TextMatch{TextMatch::Kind::Equals,
                                r.oneOf(value, "status_bar", {"shown", "hidden"}), nullptr};
        } else if (key == "storage_service") {
            c.value = TextMatch{TextMatch::Kind::Equals,
                                r.oneOf(value, "storage_service", {"running", "stopped"}), nullptr};
        } else if (key == "panel") {
            // The first two words are the ones that Peers::ui() records for EnableVantle and
            // DisableVantle, so they must stay the same in both places.
            c.value = TextMatch{TextMatch::Kind::Equals,
                                r.oneOf(value, "panel", {"enabled", "disabled", "not announced"}),
                                nullptr};
        } else {
            c.value = r.text(value, "state " + key);
        }
        e.state.push_back(std::move(c));
    }
}

Expectations readExpect(const Reader& r, const YAML::Node& node,
                        const std::vector<std::string>& peers) {
    Expectations e;
    for (const auto& [key, value] : r.fields(
             node, "expect",
             {"reply", "thread", "sent", "not_sent", "logs", "no_logs", "delivered", "state"})) {
        if (key == "reply") {
            // A node without a position falls back to the line of "expect", so that a failure
            // still points to a place.
            e.replyLine = Reader::lineOf(value, Reader::lineOf(node));
            e.reply = r.text(value, "reply");
        }
        if (key == "sent") {
            for (const auto& item : r.list(value, "sent"))
                e.sent.push_back(readMessage(r, item, "sent item", peers, true));
            // An empty list says something: that nothing goes out.
            e.sentNothing = e.sent.empty();
            // Set together with sentNothing: "sent: []" is a check of its own and has no item
            // whose line a report could use.
            e.sentNothingLine = Reader::lineOf(value, Reader::lineOf(node));
        }
        if (key == "not_sent")
            for (const auto& item : r.list(value, "not_sent"))
                e.notSent.push_back(readMessage(r, item, "not_sent item", peers, false));
        if (key == "logs")
            for (const auto& item : r.list(value, "logs")) e.logs.push_back(readLog(r, item));
        if (key == "no_logs")
            for (const auto& item : r.list(value, "no_logs")) e.noLogs.push_back(readLog(r, item));
        if (key == "delivered")
            for (const auto& item : r.list(value, "delivered"))
                e.delivered.push_back(readDelivered(r, item, peers));
        if (key == "state") readState(r, value, e);
        if (key == "thread") {
            // The worker flag stays unset when "thread" is missing, so the thread is checked only
            // on request.
            e.threadLine = Reader::lineOf(value);
            e.worker = r.oneOf(value, "thread", {"main", "worker"}) == "worker";
        }
    }
    return e;
}

// Changes scratch, which carries the world from one step to the next; steps must therefore be read
// in their order.
Step readStep(const Reader& r, const YAML::Node& node, World& scratch) {
    Step step;
    step.line = Reader::lineOf(node);
    std::vector<std::string> known = kDeliveryFields;
    for (const char* extra : {"title", "world", "during", "expect"}) known.push_back(extra);
    const auto items = r.fields(node, "a step", known);

    bool hasSend = false;
    std::vector<std::pair<std::string, YAML::Node>> deliveryItems;
    // The first pass applies the world and sorts the fields, wherever they stand; names of peers
    // are checked in later code, when the step's world is known.
    for (const auto& [key, value] : items) {
        if (key == "title") step.title = r.scalar(value, "title");
        if (key == "world") {
            // Applying it to the scratch world finds mistakes now. The node itself is kept in the
            // step.
            applyWorld(scratch, value, r.file(), r.folder());
            step.world = value;
        }
        if (key == "send") hasSend = true;
        if (std::find(kDeliveryFields.begin(), kDeliveryFields.end(), key) != kDeliveryFields.end())
            deliveryItems.emplace_back(key, value);
    }
    // After the step's own world change, so that a step can rename the relative and send from it
    // at once.
    const auto peers = knownPeers(scratch);
    if (hasSend) {
        step.send = readDelivery(r, deliveryItems, peers);
        // A blank "send:" passes as a field but names no message.
        if (step.send->delivery.name.empty()) r.fail(node, "\"send\" needs a message name");
    } else if (!deliveryItems.empty()) {
        // Without "send", a payload or sender has nothing to belong to and would be ignored in
        // silence.
        r.fail(deliveryItems.front().second,
               "\"" + deliveryItems.front().first + "\" belongs to a message: add \"send: NAME\"");
    }
    // The second pass reads what depends on the list of peers.
    for (const auto& [key, value] : items) {
        if (key == "during") {
            if (!hasSend) r.fail(value, "\"during\" needs a message to send (\"send: NAME\")");
            for (const auto& item : r.list(value, "during")) {
                DuringTrigger t;
                t.line = Reader::lineOf(item);
                std::vector<std::string> fields = kDeliveryFields;
                fields.push_back("when");
                const auto inner = r.fields(item, "a during item", fields);
                std::vector<std::pair<std::string, YAML::Node>> rest;
                bool haveWhen = false, haveSend = false;
                // Parts the trigger from the message: "when" describes a send by the applet, and
                // the other fields make up the delivery that answers it.
                for (const auto& [k, v] : inner) {
                    if (k == "when") {
                        t.when = readMessage(r, v, "when", peers, false);
                        haveWhen = true;
                    } else {
                        haveSend = haveSend || k == "send";
                        rest.emplace_back(k, v);
                    }
                }
                if (!haveWhen || !haveSend)
                    r.fail(item,
                           "a during item needs \"when\" (the send to answer from) and "
                           "\"send\" (the message to deliver then)");
                t.delivery = readDelivery(r, rest, peers);
                step.during.push_back(std::move(t));
            }
        }
        if (key == "expect") {
            if (!hasSend) r.fail(value, "\"expect\" needs a message to send (\"send: NAME\")");
            // Read with the same peers as the message, so an expectation can name a relative that
            // this step introduced.
            step.expect = readExpect(r, value, peers);
        }
    }
    // A step with just a title would do nothing, so it is refused.
    if (!hasSend && !step.world) r.fail(node, "a step needs \"send: NAME\" or \"world:\" changes");
    return step;
}

Scenario readScenario(const Reader& r, const YAML::Node& root) {
    if (!root.IsMap()) r.fail(root, "a scenario is a map with name, description, world and steps");
    Scenario s;
    s.file = r.file();
    s.folder = r.folder();
    // The default name: "cases/low_quota.yaml" is called "low_quota" unless "name" says otherwise.
    s.name = fs::path(r.file()).stem().string();
    // Starts from the defaults of World and collects the changes; it serves the reading and is
    // dropped at the end.
    World scratch;
    const auto items = r.fields(root, "the scenario", {"name", "description", "world", "steps"});
    // The world first, wherever it stands: the steps name its peers.
    for (const auto& [key, value] : items) {
        if (key == "name") s.name = r.scalar(value, "name");
        if (key == "description") s.description = r.scalar(value, "description");
        if (key == "world") {
            applyWorld(scratch, value, r.file(), r.folder());
            s.world = value;
        }
    }
    bool haveSteps = false;
    for (const auto& [key, value] : items) {
        if (key != "steps") continue;
        // Tells a missing "steps" from an empty list, which gets past this point.
        haveSteps = true;
        for (const auto& step : r.list(value, "steps"))
            s.steps.push_back(readStep(r, step, scratch));
    }
    if (!haveSteps) r.fail(root, "the scenario has no \"steps\"");
    // The host's calls frame the messages: initialize before, finalize after.
    bool sent = false, stopped = false;
    for (const auto& step : s.steps) {
        // Steps that just change the world do not take part in the order, so they may also stand
        // after "finalize".
        if (!step.send) continue;
        const std::string& name = step.send->delivery.name;
        // Naming the host is allowed because it changes nothing: completeDelivery sets that sender
        // for these calls in any case.
        if (step.send->lifecycle() && step.send->senderGiven &&
            step.send->delivery.from != peer_id::kHost)
            r.fail(step.line,
                   "\"" + name + "\" comes from the host: leave out \"from\" or say Host");
        if (stopped) r.fail(step.line, "nothing can follow \"finalize\"");
        // Catches a second "initialize" too, as the first one has set sent by then.
        if (name == "initialize" && sent)
            r.fail(step.line, "\"initialize\" must come before every message");
        if (name == "finalize") stopped = true;
        sent = true;
    }
    return s;
}

}  // namespace

// Gives "low_quota.yaml:12: message", or without the number when the line is 0.
std::string ScenarioError::text() const {
    // A text from the file (an unknown field, a value) may hold any byte.
    return file + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " +
           printable(message, 2000);
}

namespace {

// Base64 decoded, line breaks and spaces skipped; none when it is not base64.
std::optional<std::string> fromBase64(std::string_view text) {
    // A character's place in this string is its six-bit value, so the order matters.
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    bool padded = false;
    for (char c : text) {
        if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
        if (c == '=') {
            padded = true;
            // Padding adds no bits. Its amount is not compared with the length, so "TQ" and "TQ=="
            // both decode to "M".
            continue;
        }
        const auto at = alphabet.find(c);
        // Refuses a character outside the alphabet, and data that goes on after padding.
        if (at == std::string::npos || padded) return std::nullopt;
        // Six bits come in at the low end. Old bits fall off the top of the unsigned value, which
        // does no harm, since fewer than eight are still waiting.
        bits = (bits << 6) | static_cast<uint32_t>(at);
        count += 6;
        // Gives out a byte as soon as eight bits are there. For "TWFu": T (19) and W (22) make 12
        // bits, the upper eight are 77, "M", and 4 bits wait; F and u complete "a" and "n".
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

}  // namespace

// No value stands for a null reply. It passes the Absent test and no other; even Contains with an
// empty text needs a value.
bool TextMatch::test(const std::optional<std::string>& value) const {
    switch (kind) {
        case Kind::Base64: {
            // The received value is decoded and compared with the plain text of the scenario, so
            // line breaks in the encoding make no difference. A value that is not base64 fails.
            const auto decoded = value ? fromBase64(*value) : std::nullopt;
            return decoded && *decoded == text;
        }
        case Kind::Equals:
            return value && *value == text;
        case Kind::Contains:
            return value && value->find(text) != std::string::npos;
        case Kind::Matches:
            // A match anywhere in the value is enough; a pattern that must cover the whole of it
            // needs ^ and $.
            return value && regex && std::regex_search(*value, *regex);
        case Kind::Empty:
            // A null reply is not empty: this needs a value of length zero.
            return value && value->empty();
        case Kind::Absent:
            return !value;
        case Kind::Present:
            return value.has_value();
    }
    return false;
}

// Words chosen to fit into a sentence after the name of the thing that is checked, as
// LogMatch::describe() does.
std::string TextMatch::describe() const {
    switch (kind) {
        case Kind::Base64:
            return "base64 of \"" + text + "\"";
        case Kind::Equals:
            return "\"" + text + "\"";
        case Kind::Contains:
            return "containing \"" + text + "\"";
        case Kind::Matches:
            return "matching /" + text + "/";
        case Kind::Empty:
            return "empty";
        case Kind::Absent:
            return "absent";
        case Kind::Present:
            return "present";
    }
    return {};
}

// A sync match on Init to the UI reads "Init to VantlePanel_UI (sync)"; negated and without a name
// it begins "no message". Payload and XPath tests are not part of this text.
std::string MessageMatch::describe(bool negated) const {
    std::string out = negated ? "no " : "";
    out += name ? *name : std::string(negated ? "message" : "a message");
    if (to) out += " to " + *to;
    if (from) out += " from " + *from;
    if (async) out += *async ? " (async)" : " (sync)";
    return out;
}

// For example: log line containing "quota" at level 2.
std::string LogMatch::describe() const {
    std::string out = "log line " + text.describe();
    if (level) out += " at level " + std::to_string(*level);
    if (component) out += " of " + *component;
    return out;
}

std::string DeliveryMatch::describe() const {
    std::string out = "delivery of " + (name ? *name : std::string("a message"));
    if (from) out += " from " + *from;
    return out;
}

// The key of a preference check is the same for all of them, so the preference's own name from
// detail is needed to tell them apart.
std::string StateCheck::describe() const {
    if (key == "preferences") return "preference " + detail;
    return key;
}

// A list counts by its items, and "sent: []" counts as one. A reply, two sent items and one
// forbidden log line make 4; a sent item with "count: 3" is still a single expectation.
int Expectations::count() const {
    return (reply ? 1 : 0) + (worker ? 1 : 0) + (sentNothing ? 1 : 0) +
           static_cast<int>(sent.size() + notSent.size() + logs.size() + noLogs.size() +
                            delivered.size() + state.size());
}

// True when the scenario sends "initialize" in a step of its own.
bool Scenario::startsItself() const {
    for (const auto& step : steps)
        if (step.send && step.send->delivery.name == "initialize") return true;
    return false;
}

// The counterpart for "finalize"; readScenario has made sure that no message follows it.
bool Scenario::stopsItself() const {
    for (const auto& step : steps)
        if (step.send && step.send->delivery.name == "finalize") return true;
    return false;
}

// Steps that send nothing add 0, since readStep refuses "expect" without "send".
int Scenario::expectationCount() const {
    int n = 0;
    for (const auto& step : steps) n += step.expect.count();
    return n;
}

// Used on the scratch world while reading. It changes the given world in place, field by field, so
// a caller that may not lose the old state on an error has to pass a copy.
void applyWorld(World& world, const YAML::Node& node, const std::string& file,
                const fs::path& folder) {
    readWorld(Reader(file, folder), world, node);
}

// Throws ScenarioError for broken YAML, for a mistake the reader finds and for a breach of the
// schema. An empty text loads as a null node, which readScenario refuses because it is not a map.
Scenario parseScenario(const std::string& text, const std::string& file, const fs::path& folder) {
    YAML::Node root;
    try {
        root = YAML::Load(text);
    } catch (const YAML::Exception& e) {
        // The mark of yaml-cpp counts from 0 here as well; without a position the line is 0 and
        // does not appear in the message.
        throw ScenarioError{file, e.mark.line >= 0 ? e.mark.line + 1 : 0, "not YAML: " + e.msg};
    }
    Scenario scenario = readScenario(Reader(file, folder), root);
    // The rules that editors check too; the reader's own messages come first,
    // since they know more (the peers of the world, the fields of each part).
    if (const auto violation = SchemaCheck::scenario().check(root))
        throw ScenarioError{file, violation->line, violation->message};
    return scenario;
}

Step readTypedStep(const YAML::Node& node, const World& world, const std::string& file,
                   const fs::path& folder) {
    // A copy, because readStep applies the step's world change while reading; the caller's world
    // stays as it was.
    World scratch = world;
    Step step = readStep(Reader(file, folder), node, scratch);
    // The schema's rules too, on the step as the one step of a scenario;
    // its place in that scenario means nothing to the person who typed it.
    YAML::Node root(YAML::NodeType::Map);
    // A stand-alone step does not fit the schema, which describes a whole scenario, so a small one
    // is built around it.
    root["name"] = "typed";
    root["steps"].push_back(node);
    if (const auto violation = SchemaCheck::scenario().check(root)) {
        std::string message = violation->message;
        const std::string place = "steps[0].";
        // Takes "steps[0]." off the front, so a message about "steps[0].send" speaks of "send".
        // The line is 0 for the same reason.
        if (message.rfind(place, 0) == 0) message.erase(0, place.size());
        throw ScenarioError{file, 0, message};
    }
    return step;
}

// The strict way in: beyond parsing, it asks for readable text within the size limit and at least
// one expectation, which parseScenario on its own does not demand.
Scenario loadScenario(const std::string& file) {
    std::string text, error;
    if (!readLimitedFile(file, kMaxScenarioBytes, "scenario", text, error)) {
        std::error_code ec;
        // A folder is a likely slip here, so the message adds the command that runs the scenarios
        // in it.
        if (fs::is_directory(file, ec))
            error += " (to run every scenario in it: applet-host run " +
                     (fs::path(file) / "*.yaml").string() + ")";
        throw ScenarioError{file, 0, error};
    }
    // Checked before parsing, so that a binary file is named as such, with the place of the first
    // bad byte, instead of giving an obscure YAML error.
    if (const auto at = firstNonText(text); at != std::string::npos)
        throw ScenarioError{file, 0,
                            "is not a text file (byte " + std::to_string(at) +
                                " is not UTF-8 text); a scenario is YAML text"};
    std::error_code ec;
    // Made absolute before the parent is taken: a bare file name has an empty parent, and payload
    // paths would then depend on the working directory at the time they are opened.
    const fs::path folder = fs::absolute(fs::path(file), ec).parent_path();
    Scenario scenario = parseScenario(text, file, folder);
    // A run that checks nothing would pass whatever the panel did.
    if (scenario.expectationCount() == 0)
        throw ScenarioError{file, 0,
                            "the scenario expects nothing: give a step \"expect:\" (to watch a "
                            "session without checks: applet-host send, or applet-host demo)"};
    return scenario;
}

// Works on a copy, so the step can be completed again later, when the world and with it the
// defaults may have changed.
Delivery completeDelivery(const StepDelivery& step, const Peers& peers) {
    Delivery d = step.delivery;
    if (step.lifecycle()) {
        // Calls by the host take no default payload or instance; what the step gave stays.
        d.from = peer_id::kHost;
        return d;
    }
    // The sender comes first, because the default instance below depends on it. "Init" without
    // further fields is sent by the UI with the UI's instance ID, while "from: FilesPanel_BL"
    // leaves the instance empty.
    if (!step.senderGiven) d.from = peers.defaultSender(d.name);
    if (!step.payloadGiven) d.payload = peers.defaultPayload(d.name);
    if (!step.instanceGiven) d.instance = peers.defaultInstance(d.from);
    return d;
}

// Compares the kind, receiver, sender and name alone. The async, payload, XPath, reply and count
// tests of the match are not applied here, so true means that this is the message in question, not
// that it meets the expectation.
bool matches(const MessageMatch& match, const TraceEvent& event) {
    if (event.kind != EventKind::Send) return false;
    if (match.to && *match.to != event.to) return false;
    if (match.from && *match.from != event.from) return false;
    if (match.name && *match.name != event.name) return false;
    return true;
}

}  // namespace vantle::tool
