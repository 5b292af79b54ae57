/*
 * Plays the applets and services that the panel talks to, so that a scenario can run without the
 * real host. Control enters through answer(), which picks a handler by the receiver of the
 * message; the handler reads the payload, takes its reply from world_ and notes what it saw in
 * observed_. Messages that a peer would send back on its own go into Answer::later, to follow once
 * the current call has returned. prepare() has to run before the first message and again after a
 * change of the world, since it writes the files and loads the dictionary that the handlers use.
 * The route and default functions serve the other direction, messages going to the applet.
 */
#include "scenario/peers.h"

#include <cstdlib>
#include <fstream>
#include <pugixml.hpp>

#include "scenario/xml.h"

namespace vantle::tool {
namespace fs = std::filesystem;
namespace {

constexpr char kPanelAppID[] = "com.talvo.zev.vantle";
// commandCentre() compares this with the whole specifier, case included, so any other spelling
// counts as an unknown application.
constexpr char kStorageSpecifier[] = "lmlibraries";
// Cut from keys in summaries; the lookups in localization() use the full key.
constexpr char kKeyPrefix[] = "$$$/QOVA/VantlePanel/";

// Message types that reach the applet only through the command centre, by
// the name the applet receives them under.
const std::vector<std::pair<std::string, std::string>>& commandCentreTypes() {
    // Built once, on the first call, and shared afterwards. The first of a pair is the name the
    // applet receives, the second the type it must have registered. They differ for
    // UserContextData alone, so route() must compare registrations with the second.
    static const std::vector<std::pair<std::string, std::string>> types = {
        {"UserContextData", "qova.app.UserContextData"},
        {"lmlibraries.service.Initialized", "lmlibraries.service.Initialized"},
        {"lmlibraries.service.QueryResponse", "lmlibraries.service.QueryResponse"},
        {"qova.files.QuotaResponse", "qova.files.QuotaResponse"},
        {"qova.files.QuotaPush", "qova.files.QuotaPush"},
        {"any.drov.app.UpdateActiveCloudCompleted", "any.drov.app.UpdateActiveCloudCompleted"},
    };
    return types;
}

// The dialogs the UI draws for the panel.
bool isDialog(const std::string& name) {
    // ui() records a message as a dialog when its name is listed here; a new dialog that is
    // missing would still be answered, but would not show up in observed_.dialogs. ShowAlert is
    // not in the list because it goes to the container, which records it itself.
    return name == "ShowNoAssetDownloadedDialog" || name == "ShowResumeSyncDialog" ||
           name == "OutOfStorageDialog" || name == "ShowFreeUserDialog" ||
           name == "DownloadLimitReachedDialog";
}

// rfind with position 0 looks at the start of the key alone, so a prefix further in does not
// count. sizeof includes the closing NUL, hence the minus one: 22 - 1 = 21 characters go, and
// "$$$/QOVA/VantlePanel/Title" becomes "Title".
std::string shortKey(std::string key) {
    if (key.rfind(kKeyPrefix, 0) == 0) key.erase(0, sizeof kKeyPrefix - 1);
    return key;
}

// Shortens a text for a summary line. The width counts bytes, not characters, and the ellipsis
// comes on top of it.
std::string clip(std::string text, std::size_t width = 48) {
    if (text.size() <= width) return text;
    // Steps back while the first byte to be dropped is a UTF-8 continuation byte (10xxxxxx), so
    // that no character is split. With a two-byte character at bytes 47 and 48 and a width of 48,
    // the cut moves to 47 and the whole character goes.
    std::size_t cut = width;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "…";
}

// The reply is set even when the text is empty: the applet then gets an empty string, which is not
// the same as the null reply of an Answer whose reply is left unset.
Answer reply(std::string text, std::string summary = {}) {
    Answer a;
    a.reply = std::move(text);
    a.summary = std::move(summary);
    return a;
}

// Leaves the reply unset, which stands for a null reply, and says so in a note so that a missing
// contract does not pass unseen.
Answer unknownMessage(const std::string& peer, const Outbound& m) {
    Answer a;
    a.notes.push_back(peer + " does not answer \"" + m.name + "\": it gets a null reply");
    return a;
}

}  // namespace

// The last entry is read from the world at the time of the call, so a caller that lets the world
// rename the relative must build the list after that change.
std::vector<std::string> knownPeers(const World& world) {
    return {peer_id::kPanel,          peer_id::kUI,
            peer_id::kContainer,      peer_id::kContainerUI,
            peer_id::kAnalytics,      peer_id::kPrefs,
            peer_id::kLocalization,   peer_id::kFiles,
            peer_id::kCore,           peer_id::kCommandCentre,
            peer_id::kStorageService, peer_id::kHost,
            world.relativeName};
}

// Keeps references to the world and the secrets, which must outlive this object, but its own copy
// of the folder path. The preference store exists from here on; the dictionary does not until
// prepare() has run, so dictionary() may not be called before that.
Peers::Peers(World& world, const fs::path& stateDir, Secrets& secrets)
    : world_(world), stateDir_(stateDir), secrets_(secrets) {
    preferences_ = std::make_unique<PreferenceStore>(stateDir_ / "preferences.json");
}

Peers::~Peers() = default;

// May run many times in one session: each part below either consumes its input or rewrites its
// file from the current world.
void Peers::prepare() {
    for (const auto& [where, value] : world_.preferenceWrites)
        preferences_->set(where.first, where.second, value);
    // The writes are used up. If they stayed, the next prepare() would apply them again and
    // overwrite what the panel has stored through SetValue in the meantime.
    world_.preferenceWrites.clear();
    // Repeated on each call, since a change of the world can bring another token.
    secrets_.add(world_.profile.accessToken);

    // Loads the texts on the first call and after a change of locale; otherwise the loaded
    // dictionary is kept.
    if (!dictionary_ || dictionaryLocale_ != world_.locale) {
        // The locale is noted after the load. Should the load throw, the old locale stays on
        // record and the next prepare() tries again.
        dictionary_ = std::make_unique<Dictionary>(world_.locale);
        dictionaryLocale_ = world_.locale;
    }

    // The panel reads its language preference from the per-user store; point
    // it at the state folder so that the locale is the world's, not the machine's.
    const fs::path config = stateDir_ / "config";
    // The error code is not looked at: if the folder cannot be made, opening the file below fails,
    // and the check after the write reports it with advice.
    std::error_code ec;
    fs::create_directories(config / "Talvo", ec);
    {
        // A stream that failed to open stays in its failed state through the writes, so one check
        // covers both. The block closes the file before the environment points to its folder.
        std::ofstream registry(config / "Talvo" / "registry.ini");
        registry << "; written by applet-host: the panel's language preference\n"
                 << "[Software\\Talvo\\XLCID]\nLMLangPref=" << world_.locale << '\n';
        if (!registry)
            throw ToolError{"cannot write the language preference into " + config.string() +
                            " (pass --state-dir with a folder you can write)"};
    }
    // The last argument replaces a value that the machine has set already. The change holds for
    // the whole process and stays after this function returns.
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);

    // Entries given in the scenario must become a real file, because the panel is handed a path
    // and not the contents. For the other sources there is nothing to write.
    if (world_.configuration.source == Configuration::Source::Entries) {
        const fs::path file = stateDir_ / "R7Config.xml";
        std::ofstream out(file);
        out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<R7Config>\n  <config>\n";
        for (const auto& [ns, entries] : world_.configuration.entries) {
            // Namespaces, names and values come from the scenario and may hold quotes, ampersands
            // or angle brackets, which would break the attribute or element if written as they
            // are.
            out << "    <namespace name=\"" << escapeXml(ns) << "\">\n";
            for (const auto& [key, value] : entries)
                out << "      <entry name=\"" << escapeXml(key) << "\">" << escapeXml(value)
                    << "</entry>\n";
            out << "    </namespace>\n";
        }
        out << "  </config>\n</R7Config>\n";
        if (!out) throw ToolError{"cannot write the configuration file " + file.string()};
        // The source remains Entries, so a later prepare() writes the file anew from the entries
        // of that time.
        world_.configuration.file = file;
    }
}

// An empty result means that the world has no configuration; prefs() turns it into a reply without
// an output element.
std::string Peers::configPath() const {
    switch (world_.configuration.source) {
        case Configuration::Source::Shipped:
            return (dataDir() / "R7Config.xml").string();
        case Configuration::Source::Entries:
        case Configuration::Source::File:
            // For Entries this path is filled in by prepare(), so it is not valid earlier; for
            // File it is the scenario's own file.
            return world_.configuration.file.string();
        case Configuration::Source::None:
            return {};
    }
    return {};
}

// A name outside the table keeps the defaults: delivered directly, no registration needed.
// QuotaPush, for example, goes through the command centre and is deliverable once the applet has
// registered "qova.files.QuotaPush".
Route Peers::route(const std::string& name) const {
    Route r;
    for (const auto& [received, type] : commandCentreTypes()) {
        if (received != name) continue;
        r.viaCommandCentre = true;
        r.type = type;
        // Assumed missing until the search finds it, so that an unregistered type is reported and
        // not delivered as if it were known.
        r.registered = false;
        for (const auto& registered : observed_.registered) {
            if (registered.name != type) continue;
            r.registered = true;
            r.offMainThread = registered.offMainThread;
        }
    }
    return r;
}

// Used when a scenario gives no "from". The sender is independent of the route: a QuotaPush names
// the file panel as its sender although route() takes it through the command centre. Names not
// listed here count as coming from the panel's UI.
std::string Peers::defaultSender(const std::string& name) const {
    if (name == "UserContextData") return peer_id::kCommandCentre;
    if (name.rfind("qova.files.", 0) == 0 || name == "any.drov.app.UpdateActiveCloudCompleted" ||
        name == "UpdateCloudList")
        return peer_id::kFiles;
    if (name.rfind("lmlibraries.service.", 0) == 0) return peer_id::kStorageService;
    if (name == "NoInternetScrimClick" || name == "SignInComplete" || name == "UpdateUserProfile")
        return peer_id::kContainer;
    return peer_id::kUI;
}

// Built from the world as it is now, so a change in an earlier step shows in the payload. Names
// without an entry get an empty payload.
std::string Peers::defaultPayload(const std::string& name) const {
    if (name == "Init")
        return "<xmldata><uiInstanceID>" + escapeXml(world_.uiInstance) +
               "</uiInstanceID></xmldata>";
    // The bare instance ID, in contrast to Init, which wraps it in XML.
    if (name == "OnUIQuit") return world_.uiInstance;
    if (name == "UserContextData") return world_.featureResponse();
    if (name == "qova.files.QuotaPush" || name == "qova.files.QuotaResponse")
        return world_.quotaPayload();
    if (name == "any.drov.app.UpdateActiveCloudCompleted") return world_.activeCloudPayload();
    return {};
}

// Needs the final sender, so a default sender must be chosen first. Peers other than the UI get an
// empty instance.
std::string Peers::defaultInstance(const std::string& sender) const {
    return sender == peer_id::kUI ? world_.uiInstance : std::string();
}

// The receiver alone decides which handler runs, except for the storage service. A receiver with
// no handler gets a null reply and a note.
Answer Peers::answer(const Outbound& m) {
    if (m.to == peer_id::kCore) return core(m);
    if (m.to == peer_id::kContainer) return container(m);
    if (m.to == peer_id::kContainerUI) return containerUI(m);
    if (m.to == peer_id::kAnalytics) return analytics(m);
    if (m.to == peer_id::kPrefs) return prefs(m);
    if (m.to == peer_id::kLocalization) return localization(m);
    if (m.to == peer_id::kFiles) return files(m);
    if (m.to == peer_id::kCommandCentre) return commandCentre(m);
    // The storage service is reached through the command centre alone: addressed with another
    // target kind, the message falls through to the note that no such applet runs.
    if (m.to == peer_id::kStorageService && m.targetKind == peer_id::kCommandCentre)
        return storageService(m);
    if (m.to == peer_id::kUI) return ui(m);
    // Without the test for an empty name, a world without a relative would let relative() take
    // messages that name no receiver.
    if (!world_.relativeName.empty() && m.to == world_.relativeName) return relative(m);
    Answer a;
    if (m.to.empty())
        a.notes.push_back("the message names no receiver (target kind \"" + m.targetKind +
                          "\"): it goes nowhere");
    else
        a.notes.push_back("no applet \"" + m.to + "\" runs on this host: the message goes nowhere");
    return a;
}

Answer Peers::core(const Outbound& m) {
    if (m.name == "LoadApplet") {
        // Recorded even when the payload names no applet, and still answered with "true"; the
        // summary then shows the gap.
        const std::string applet = xmlText(m.payload, "/applet/@appletID");
        observed_.loadedApplets.push_back({m.sequence, applet});
        return reply("true",
                     "loads " + (applet.empty() ? std::string("(no applet named)") : applet));
    }
    if (m.name == "GetAppletRelation")
        return reply("<relation><relative_name>" + escapeXml(world_.relativeName) +
                         "</relative_name><relative_version>" + escapeXml(world_.relativeVersion) +
                         "</relative_version></relation>",
                     "the relative is " + world_.relativeName);
    if (m.name == "GetCurrentApplicationVersion")
        return reply(world_.applicationVersion, "version " + world_.applicationVersion);
    return unknownMessage("the host's core", m);
}

Answer Peers::container(const Outbound& m) {
    if (m.name == "IsPanelMasked")
        return reply(world_.masked ? "true" : "false", world_.masked ? "masked" : "not masked");
    if (m.name == "GetUserProfileXml") {
        // A signed-out user gives an empty reply, not a null one.
        const std::string xml = world_.profile.xml();
        return reply(xml, xml.empty() ? "signed out: no profile" : "the user's profile");
    }
    if (m.name == "getKyroClientID") return reply(world_.clientID, "client ID");
    if (m.name == "LaunchKyroJumpURL") {
        // No page is opened; the address is kept with the message's sequence number.
        observed_.pages.push_back({m.sequence, m.payload});
        return reply("true",
                     "opens " + (m.payload.empty() ? std::string("(no address)") : m.payload));
    }
    if (m.name == "ShowAlert") {
        const std::string state = xmlText(m.payload, "/AlertData/visibilityState");
        const std::string action = xmlText(m.payload, "/AlertData/onActionMessage");
        observed_.alerts.push_back({m.sequence, state});
        // Listed among the dialogs too, so that alerts and the dialogs of the UI stand in one
        // order. The prefix tells them apart: a state of "show" is kept as "ShowAlert show".
        observed_.dialogs.push_back({m.sequence, "ShowAlert " + state});
        return reply("true", "alert \"" + state + "\"" +
                                 (action.empty() ? "" : ", answered with " + action));
    }
    return unknownMessage(peer_id::kContainer, m);
}

Answer Peers::containerUI(const Outbound& m) {
    if (m.name == "ShowStatusBar") {
        observed_.statusBarShown = true;
        observed_.statusBarMessage = xmlText(m.payload, "/StatusBar/message");
        return reply("true", "status bar: " + xmlText(m.payload, "/StatusBar/imageType") + " \"" +
                                 observed_.statusBarMessage + "\"");
    }
    if (m.name == "HideStatusBar") {
        // The last message text is kept; hiding changes the flag alone.
        observed_.statusBarShown = false;
        return reply("true", "status bar hidden");
    }
    return unknownMessage(peer_id::kContainerUI, m);
}

Answer Peers::analytics(const Outbound& m) {
    if (m.name != "qova.analytics.ets.sendEvent") return unknownMessage(peer_id::kAnalytics, m);
    pugi::xml_document doc;
    if (!parseXml(doc, m.payload)) {
        // An unreadable event is recorded with an empty code, so that the list still has one entry
        // per event.
        observed_.analytics.push_back({m.sequence, ""});
        Answer a = reply("true", "an event that is not XML");
        a.notes.push_back("Analytics_CoreExt got an event it cannot read");
        return a;
    }
    // pugixml gives an empty node when the path finds nothing, and its text reads as "", so a
    // missing code needs no test.
    const std::string code = doc.select_node("/event/eventCode").node().text().get();
    observed_.analytics.push_back({m.sequence, code});
    std::string params;
    for (auto param : doc.select_nodes("/event/eventParamData/eventParam")) {
        if (!params.empty()) params += ", ";
        // The event code already says whose parameters they are.
        std::string name = param.node().attribute("name").value();
        // 19 is the length of this prefix and has to change with it. The shortened name and the
        // clipped list go into the summary; what is recorded is the event code.
        if (name.rfind("QOVA_ASSETS_VANTLE_", 0) == 0) name.erase(0, 19);
        params += name + "=" + param.node().text().get();
    }
    return reply("true", code + (params.empty() ? "" : " (" + clip(params, 100) + ")"));
}

Answer Peers::prefs(const Outbound& m) {
    const std::string appID = xmlText(m.payload, "/r7prefs/appID");
    const std::string key = xmlText(m.payload, "/r7prefs/key");
    if (m.name == "GetValue") {
        const auto stored = preferences_->get(appID, key);
        // A stored empty string counts as stored. The default from the request is used when there
        // is no entry, and it is not written to the store.
        const std::string value = stored ? *stored : xmlText(m.payload, "/r7prefs/default");
        return reply(value, key + " = \"" + value + "\"" + (stored ? "" : " (the default)"));
    }
    if (m.name == "SetValue") {
        const std::string value = xmlText(m.payload, "/r7prefs/value");
        preferences_->set(appID, key, value);
        return reply("true", key + " := \"" + value + "\"");
    }
    if (m.name == "GetLocalConfigXmlPath") {
        const std::string path = configPath();
        // An element without output rather than a null reply, so the caller can tell "no file"
        // from "no answer".
        if (path.empty()) return reply("<r7prefs/>", "no configuration file");
        return reply("<r7prefs><output>" + escapeXml(path) + "</output></r7prefs>", path);
    }
    return unknownMessage(peer_id::kPrefs, m);
}

Answer Peers::localization(const Outbound& m) {
    if (m.name != "LocalizeData") return unknownMessage(peer_id::kLocalization, m);
    const std::string key = xmlText(m.payload, "//localizeData/data");
    std::optional<std::string> text;
    // The scenario's translations come before the dictionary, which lets a scenario replace a
    // single text.
    if (auto it = world_.translations.find(key); it != world_.translations.end())
        text = it->second;
    else
        text = dictionary_ ? dictionary_->lookup(key) : std::nullopt;
    // An unknown key still gets a well-formed reply, just without data.
    if (!text) return reply("<localizedData/>", shortKey(key) + ": no translation");
    return reply("<localizedData><data>" + escapeXml(*text) + "</data></localizedData>",
                 shortKey(key) + " → \"" + clip(*text) + "\"");
}

Answer Peers::files(const Outbound& m) {
    if (m.name == "GetFileSyncPref") {
        // Both messages that carry a cloud ID add to the same list, though they hold it at
        // different paths.
        observed_.cloudIDs.push_back({m.sequence, xmlText(m.payload, "/request/cloudId")});
        return reply(
            "<filePrefs><fileSync>" + escapeXml(world_.fileSync) + "</fileSync></filePrefs>",
            "file sync is " + world_.fileSync);
    }
    if (m.name == "TurnFileSyncOn") {
        observed_.cloudIDs.push_back({m.sequence, xmlText(m.payload, "/filePrefs/cloudId")});
        // Changes the world itself, so a GetFileSyncPref that follows is answered with "on".
        world_.fileSync = "on";
        return reply("true", "file sync turned on");
    }
    if (m.name == "IsPrivateCloudAvailable")
        return reply(world_.privateCloud, "private cloud: " + world_.privateCloud);
    return unknownMessage(peer_id::kFiles, m);
}

Answer Peers::commandCentre(const Outbound& m) {
    if (m.name == "QOVA.CmdCntr.registerMsg") {
        pugi::xml_document doc;
        // Set before parsing: a registration that cannot be read has still been seen, while the
        // registered types stay as they were.
        observed_.registrationSeen = true;
        if (!parseXml(doc, m.payload)) {
            Answer a = reply("0", "a registration that is not XML");
            a.notes.push_back("the command centre cannot read the registration: nothing is routed");
            return a;
        }
        int offMain = 0, count = 0;
        for (auto type : doc.select_nodes("/msgTypes/msgType")) {
            Observed::MessageType t;
            t.name = type.node().text().get();
            // Off the main thread needs the exact text "false"; a missing attribute reads as ""
            // and leaves the type on the main thread.
            t.offMainThread =
                std::string(type.node().attribute("sendMessageViaMainThread").value()) == "false";
            offMain += t.offMainThread ? 1 : 0;
            ++count;
            bool replaced = false;
            // Registering a type again replaces its entry in place, so route() finds one entry per
            // name and the latest thread choice holds. A message that lists one type twice still
            // reports a count of 2.
            for (auto& known : observed_.registered)
                if (known.name == t.name) {
                    known = t;
                    replaced = true;
                }
            if (!replaced) observed_.registered.push_back(t);
        }
        return reply("1", std::to_string(count) + " message types, " + std::to_string(offMain) +
                              " off the main thread");
    }
    // isAppRunning carries the bare specifier as its payload, the other messages carry it inside
    // XML.
    const bool storage = m.name == "isAppRunning"
                             ? m.payload == kStorageSpecifier
                             : xmlText(m.payload, "/xmlData/specifier") == kStorageSpecifier;
    if (m.name == "isAppRunning") {
        if (!storage) {
            Answer a = reply("0", m.payload + " is not running");
            a.notes.push_back("the command centre knows no application \"" + m.payload + "\"");
            return a;
        }
        return reply(world_.storageServiceRunning ? "1" : "0",
                     std::string(kStorageSpecifier) +
                         (world_.storageServiceRunning ? " is running" : " is not running"));
    }
    if (m.name == "launchApp") {
        const std::string specifier = xmlText(m.payload, "/xmlData/specifier");
        if (!storage) {
            Answer a = reply("0", "cannot launch " + specifier);
            a.notes.push_back("the command centre knows no application \"" + specifier + "\"");
            return a;
        }
        // No second announcement for a service that is already up; the applet hears Initialized
        // once per start.
        if (world_.storageServiceRunning) return reply("1", "lmlibraries already runs");
        // Set at once, before the announcement is delivered, so isAppRunning already says "1" in
        // between.
        world_.storageServiceRunning = true;
        Answer a = reply("1", "launches lmlibraries");
        Delivery initialized;
        initialized.name = "lmlibraries.service.Initialized";
        initialized.from = peer_id::kStorageService;
        initialized.payload = "<service><specifier>lmlibraries</specifier></service>";
        // Held back until the call returns, since the applet is still inside its send. The
        // delivery leaves the thread open, which lets the registration decide it.
        a.later.push_back(initialized);
        a.notes.push_back(
            "lmlibraries will announce lmlibraries.service.Initialized once this call returns");
        return a;
    }
    return unknownMessage("the command centre", m);
}

Answer Peers::storageService(const Outbound& m) {
    if (!world_.storageServiceRunning) {
        Answer a;
        a.summary = "not delivered";
        a.notes.push_back("lmlibraries is not running: the command centre drops \"" + m.name +
                          "\"");
        return a;
    }
    // Confirms the relay and nothing more; the service's real answer is the QueryResponse queued
    // below.
    Answer a = reply("1", "relayed to lmlibraries as \"" + m.name + "\"");
    Delivery response;
    response.name = "lmlibraries.service.QueryResponse";
    response.from = peer_id::kStorageService;
    // A reply given by the world is used as the whole payload. The stock answer repeats the
    // request's name, escaped because it lands in an attribute.
    if (auto it = world_.storageReplies.find(m.name); it != world_.storageReplies.end())
        response.payload = it->second;
    else
        response.payload = "<response requestType=\"" + escapeXml(m.name) +
                           "\"><status>success</status><libraries>"
                           "<library id=\"lib-1\">My Library</library>"
                           "<library id=\"lib-2\">Bibliothèque Vantle</library>"
                           "</libraries></response>";
    a.later.push_back(response);
    return a;
}

// The branches record and summarise, and the reply is chosen separately at the end. A message with
// no branch is therefore answered as well, with an empty summary and without an "unknown" note.
Answer Peers::ui(const Outbound& m) {
    std::string summary;
    if (isDialog(m.name)) {
        observed_.dialogs.push_back({m.sequence, m.name});
        summary = "dialog";
        if (m.name == "ShowResumeSyncDialog")
            summary = "dialog: sync " + xmlText(m.payload, "/xmldata/sync");
        if (m.name == "DownloadLimitReachedDialog")
            summary =
                "dialog: \"" + clip(xmlText(m.payload, "/xmldata/downloadLimitDlgHeader")) + "\"";
    } else if (m.name == "EnableVantle" || m.name == "DisableVantle") {
        // The last of the two messages wins; the field holds the present state, not a history.
        observed_.panelState = m.name == "EnableVantle" ? "enabled" : "disabled";
        summary = "the panel is " + observed_.panelState;
    } else if (m.name == "StartDownload" || m.name == "StartDesignLibraryDownload") {
        const std::string asset = xmlText(m.payload, "/xmldata/assetId");
        observed_.downloads.push_back({m.sequence, asset});
        summary = (m.name == "StartDownload" ? "downloads " : "adds to a library: ") + asset;
    } else if (m.name == "INIT") {
        pugi::xml_document doc;
        // Start-up data that does not parse leaves the summary empty; the reply is unaffected.
        if (parseXml(doc, m.payload))
            summary =
                "start-up data: " +
                std::to_string(doc.select_nodes("/xmldata/localizedStrings/loc").size()) +
                " texts, locale " + doc.select_node("/xmldata/locale").node().text().get() +
                ", panel " +
                (std::string(doc.select_node("/xmldata/isPanelDisabled").node().text().get()) ==
                         "true"
                     ? "disabled"
                     : "enabled");
    } else if (m.name == "HandleDesignLibraryFeatureFlagChange") {
        summary = "design library " + xmlText(m.payload, "/xmldata/designLibraryFeatureFlag");
    } else if (m.name == "Search") {
        summary = "query \"" + xmlText(m.payload, "/xmldata/query") + "\"";
    } else if (m.name == "UpdateActiveCloudCompleted") {
        summary = "active cloud " + xmlText(m.payload, "/data/activeCloudId");
    }
    // A reply set for this message name goes before the general one.
    auto it = world_.uiReplies.find(m.name);
    return reply(it != world_.uiReplies.end() ? it->second : world_.uiReply, summary);
}

// Runs under whatever ID the world gives the relative, so the note for an unknown message uses
// that name too.
Answer Peers::relative(const Outbound& m) {
    if (m.name == "ShowView") {
        observed_.views.push_back({m.sequence, m.payload});
        return reply("true", "shows the view");
    }
    return unknownMessage(world_.relativeName, m);
}

}  // namespace vantle::tool
