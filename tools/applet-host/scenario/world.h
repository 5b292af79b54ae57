// The world the panel runs in: the state of every simulated peer (the user's
// profile, preferences, file sync, quota, features, locale, configuration,
// the storage service), what the peers observed, and the files that hold the
// parts that outlive a run (the state folder).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantle::tool {

// A failure the user can fix: a bad file, a folder that cannot be made.
struct ToolError {
    std::string message;
};

// The folder of the simulated stores: the given one, kept; or a fresh
// temporary one, removed when the tool ends.
class StateDir {
public:
    explicit StateDir(const std::string& given);  // throws ToolError
    ~StateDir();
    StateDir(const StateDir&) = delete;
    StateDir& operator=(const StateDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    bool temporary() const { return temporary_; }

private:
    std::filesystem::path path_;
    bool temporary_ = false;
};

// Where the files shipped with the tool are: the default configuration and
// the dictionaries.
std::filesystem::path dataDir();

struct Profile {
    bool signedIn = true;
    std::string accessToken = "tok-7f3a9c51e2b84d06";
    std::string userGuid = "{5A1B2C3D-7E8F-4A10-9B2C-3D4E5F607182}";
    std::optional<std::string> raw;  // replaces the profile XML as a whole

    // What R7Container_BL answers to "GetUserProfileXml".
    std::string xml() const;
};

struct FeatureEntry {
    std::string id;
    std::optional<std::string> state;  // none: the entry has no state attribute
    std::optional<std::string> data;   // the "data" child
};

// The configuration file that "GetLocalConfigXmlPath" names.
struct Configuration {
    enum class Source {
        Shipped,  // the tool's default file
        Entries,  // written from `entries` into the state folder
        File,     // a file of the user's
        None,     // the reply names no file
    };
    Source source = Source::Shipped;
    std::filesystem::path file;
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> entries;
};

struct World {
    Profile profile;
    bool masked = false;
    std::string clientID = "vantle-desktop-7c1e";
    std::string applicationVersion = "27.1";
    std::string relativeName = "R7Container_UI";
    std::string relativeVersion = "1.0";
    std::string uiInstance = "ui-1";
    std::string locale = "en_US";

    std::string fileSync = "on";
    std::string privateCloud = "false";
    std::string quotaStatus = "success";
    std::string quotaFree = "53687091200";
    std::string activeCloud = "cloud-personal";

    std::vector<FeatureEntry> features;  // the feature response, in order

    bool storageServiceRunning = false;
    std::map<std::string, std::string> storageReplies;  // request type -> reply

    Configuration configuration;
    std::map<std::string, std::string> translations;  // full key -> text, over the dictionary

    std::string uiReply = "true";
    std::map<std::string, std::string> uiReplies;  // message name -> reply

    // Preference writes to make before the next message: (appID, key) -> value.
    std::map<std::pair<std::string, std::string>, std::string> preferenceWrites;

    // The feature response that "UserContextData" carries.
    std::string featureResponse() const;
    // The quota notice that FilesPanel_BL pushes.
    std::string quotaPayload() const;
    // The active-cloud notice that the file-sync service sends.
    std::string activeCloudPayload() const;
};

// Feature short names of scenarios and their entry IDs.
const std::vector<std::pair<std::string, std::string>>& featureNames();

// What the simulated peers saw; each record carries the sequence of the send
// that caused it, so that a step can ask for its own.
struct Observed {
    struct Item {
        uint64_t sequence = 0;
        std::string what;
    };
    struct MessageType {
        std::string name;
        bool offMainThread = false;
    };
    std::vector<Item> pages, dialogs, analytics, alerts, downloads, views, loadedApplets;
    std::vector<Item> cloudIDs;  // of file-sync requests
    std::vector<MessageType> registered;
    bool registrationSeen = false;
    bool statusBarShown = false;
    std::string statusBarMessage;
    std::string panelState;  // "enabled" / "disabled" after EnableVantle / DisableVantle
};

// The preference store of R7Prefs_CoreExt, kept in a JSON file of the state
// folder so that a second run with the same folder remembers.
class PreferenceStore {
public:
    explicit PreferenceStore(std::filesystem::path file);  // throws ToolError
    std::optional<std::string> get(const std::string& appID, const std::string& key) const;
    void set(const std::string& appID, const std::string& key, const std::string& value);
    const std::filesystem::path& file() const { return file_; }

private:
    void save() const;
    std::filesystem::path file_;
    std::map<std::string, std::map<std::string, std::string>> values_;
};

// The translations of LocManager_CoreExt for one locale: full key -> text.
class Dictionary {
public:
    // Reads `<dataDir>/dictionaries/<locale>.txt`; an unknown locale gives an
    // empty dictionary and `found()` false.
    explicit Dictionary(const std::string& locale);  // throws ToolError on a bad file
    bool found() const { return found_; }
    const std::filesystem::path& file() const { return file_; }
    std::optional<std::string> lookup(const std::string& key) const;
    static std::vector<std::string> shipped();  // the locales the tool has dictionaries for

private:
    std::filesystem::path file_;
    bool found_ = false;
    std::map<std::string, std::string> texts_;
};

}  // namespace vantle::tool
