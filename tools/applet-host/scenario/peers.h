// The simulated peers behind the host's send callback: the host's core, the
// container and its native UI, the analytics, preference and localisation
// extensions, the file panel, the command centre with the library storage
// service, the panel's own UI and the relative applet. Each answers from the
// world's state as its contract with the panel describes, and records what it
// saw.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scenario/secrets.h"
#include "scenario/world.h"

namespace vantle::tool {

// Peer IDs as the panel addresses them.
namespace peer_id {
inline constexpr char kPanel[] = "VantlePanel_BL";
inline constexpr char kUI[] = "VantlePanel_UI";
inline constexpr char kContainer[] = "R7Container_BL";
inline constexpr char kContainerUI[] = "R7Container_UINative";
inline constexpr char kAnalytics[] = "Analytics_CoreExt";
inline constexpr char kPrefs[] = "R7Prefs_CoreExt";
inline constexpr char kLocalization[] = "LocManager_CoreExt";
inline constexpr char kFiles[] = "FilesPanel_BL";
inline constexpr char kCore[] = "Core";
inline constexpr char kCommandCentre[] = "CmdCtr";
inline constexpr char kStorageService[] = "LIBS";
inline constexpr char kHost[] = "Host";  // the host itself, for initialize and finalize
}  // namespace peer_id

// Every peer a scenario may name (the relative applet's ID comes from the world).
std::vector<std::string> knownPeers(const World& world);

// A message for the applet.
struct Delivery {
    std::string name, payload;
    std::string from = peer_id::kUI;
    std::string fromVersion = "1.0";
    std::string instance;        // the sender's instance ID
    std::optional<bool> worker;  // none: as the command centre's registration says
};

// A message the applet sent, as the peers see it.
struct Outbound {
    uint64_t sequence = 0;
    std::string targetKind, to, from, name, payload;
    bool async = false;
};

struct Answer {
    std::optional<std::string> reply;  // none: a null reply
    std::string summary;               // one line: what the peer made of it
    std::vector<std::string> notes;    // things the reader should know
    std::vector<Delivery> later;       // messages for the applet once the current call returns
};

// How the host routes a message to the applet.
struct Route {
    bool viaCommandCentre = false;  // the applet must have registered its type
    std::string type;               // the registered type
    bool registered = true;
    bool offMainThread = false;  // registered with sendMessageViaMainThread="false"
};

class Peers {
public:
    // throws ToolError when a store in the state folder cannot be read
    Peers(World& world, const std::filesystem::path& stateDir, Secrets& secrets);
    ~Peers();

    // Brings the files and stores in line with the world: preference writes,
    // the configuration file, the language preference, the dictionary.
    void prepare();  // throws ToolError

    Answer answer(const Outbound& message);
    Route route(const std::string& name) const;

    // What a scenario leaves out of a delivery.
    std::string defaultSender(const std::string& name) const;
    std::string defaultPayload(const std::string& name) const;
    std::string defaultInstance(const std::string& sender) const;

    World& world() { return world_; }
    const World& world() const { return world_; }
    const Observed& observed() const { return observed_; }
    const PreferenceStore& preferences() const { return *preferences_; }
    const Dictionary& dictionary() const { return *dictionary_; }
    std::string configPath() const;

private:
    Answer core(const Outbound& m);
    Answer container(const Outbound& m);
    Answer containerUI(const Outbound& m);
    Answer analytics(const Outbound& m);
    Answer prefs(const Outbound& m);
    Answer localization(const Outbound& m);
    Answer files(const Outbound& m);
    Answer commandCentre(const Outbound& m);
    Answer storageService(const Outbound& m);
    Answer ui(const Outbound& m);
    Answer relative(const Outbound& m);

    World& world_;
    std::filesystem::path stateDir_;
    Secrets& secrets_;
    Observed observed_;
    std::unique_ptr<PreferenceStore> preferences_;
    std::unique_ptr<Dictionary> dictionary_;
    std::string dictionaryLocale_;
};

}  // namespace vantle::tool
