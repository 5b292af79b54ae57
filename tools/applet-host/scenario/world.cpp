/*
 * Holds what the simulated surroundings of the applet are made of: the folder for state, the data
 * shipped with the tool, the XML answers built from the world's fields, stored preferences and
 * dictionaries. StateDir owns its folder only when it made a temporary one. PreferenceStore reads
 * its file once, answers from memory and rewrites the file on each change. Dictionary finds its
 * texts through dataDir(). Files that cannot be understood raise ToolError with a message that
 * names them, whereas an absent preference file or dictionary is a normal case.
 */
#include "scenario/world.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "scenario/interrupt.h"
#include "scenario/xml.h"

namespace vantle::tool {
namespace fs = std::filesystem;

StateDir::StateDir(const std::string& given) {
    std::error_code ec;
    if (!given.empty()) {
        path_ = fs::absolute(given, ec);
        fs::create_directories(path_, ec);
        // create_directories does not mind a folder that already exists, so the same state folder
        // can be used again; is_directory catches a path that is something else.
        if (ec || !fs::is_directory(path_))
            throw ToolError{"cannot use " + given +
                            " as the state folder: " + (ec ? ec.message() : "not a folder") +
                            " (pass --state-dir with a folder you can write)"};
        // Leaves before temporary_ is set below, the flag the destructor checks before it deletes
        // anything.
        return;
    }
    const fs::path base = fs::temp_directory_path(ec);
    std::string pattern = ((ec ? fs::path("/tmp") : base) / "applet-host-XXXXXX").string();
    // mkdtemp replaces the six X characters in the buffer itself, so afterwards pattern holds the
    // name of the folder it created.
    if (!mkdtemp(pattern.data()))
        throw ToolError{"cannot make a temporary state folder in " + base.string() +
                        " (set TMPDIR, or pass --state-dir)"};
    path_ = pattern;
    temporary_ = true;
    setTemporaryFolder(path_.string());
}

StateDir::~StateDir() {
    if (!temporary_) return;
    // Forgotten only once it is gone: a signal while it goes finishes it.
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ec);
    setTemporaryFolder({});
}

fs::path dataDir() {
    // Beside the tool in a build tree; installed, the data folder relative to
    // the tool's own (so that a moved prefix still works); else the source
    // tree it was built from.
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path beside = self.parent_path() / "applet-host-data";
        if (fs::is_directory(beside, ec)) return beside;
        // lexically_normal folds ".." by text alone: a tool in /opt/x/bin with a relative
        // ../share/d gives /opt/x/share/d.
        const fs::path installed =
            (self.parent_path() / VANTLE_INSTALLED_DATA_DIR).lexically_normal();
        if (fs::is_directory(installed, ec)) return installed;
    }
    return VANTLE_TOOL_DATA_DIR;
}

std::string Profile::xml() const {
    // A raw profile goes out exactly as given, unescaped, and takes precedence even when signedIn
    // is false. Without one, being signed out gives an empty text.
    if (raw) return *raw;
    if (!signedIn) return {};
    return "<profileData><AccessToken>" + escapeXml(accessToken) + "</AccessToken><UserGuid>" +
           escapeXml(userGuid) + "</UserGuid></profileData>";
}

const std::vector<std::pair<std::string, std::string>>& featureNames() {
    static const std::vector<std::pair<std::string, std::string>> names = {
        {"base_url", "com.talvo.oobe.zev.v1.communityassets.baseURL"},
        {"panel", "com.talvo.oobe.zev.v1.vantlePanelEnabled"},
        {"design_library", "com.talvo.oobe.zev.v1.vantle.designLibrary"},
        {"lmep", "com.talvo.oobe.zev.v1.lmePrivate"},
    };
    return names;
}

// Builds one element per entry in the order of features. An absent state drops the attribute and
// absent data closes the element at once, while data that is present but empty still gets its own
// element.
std::string World::featureResponse() const {
    std::string xml = "<feature-response>";
    for (const auto& entry : features) {
        xml += "<feature-entry id=\"" + escapeXml(entry.id) + "\"";
        if (entry.state) xml += " state=\"" + escapeXml(*entry.state) + "\"";
        if (entry.data)
            xml += "><data>" + escapeXml(*entry.data) + "</data></feature-entry>";
        else
            xml += "/>";
    }
    return xml + "</feature-response>";
}

std::string World::quotaPayload() const {
    return "<response><status>" + escapeXml(quotaStatus) + "</status><storage><free>" +
           escapeXml(quotaFree) + "</free></storage></response>";
}

std::string World::activeCloudPayload() const {
    return "<message><clouds activeCloud=\"" + escapeXml(activeCloud) + "\"/></message>";
}

PreferenceStore::PreferenceStore(fs::path file) : file_(std::move(file)) {
    std::error_code ec;
    // No file yet means an empty store; save() creates the file on the first set().
    if (!fs::exists(file_, ec)) return;
    std::ifstream in(file_);
    try {
        const auto json = nlohmann::json::parse(in);
        for (const auto& [appID, keys] : json.items())
            for (const auto& [key, value] : keys.items())
                values_[appID][key] = value.get<std::string>();
    } catch (const nlohmann::json::exception& e) {
        throw ToolError{"the preference store " + file_.string() +
                        " is not what applet-host wrote (" + e.what() +
                        "): delete it, or pass another --state-dir"};
    }
}

std::optional<std::string> PreferenceStore::get(const std::string& appID,
                                                const std::string& key) const {
    // find() rather than operator[], so that a lookup never creates an entry for an unknown app.
    // No value is distinct from a stored empty text.
    auto app = values_.find(appID);
    if (app == values_.end()) return std::nullopt;
    auto it = app->second.find(key);
    if (it == app->second.end()) return std::nullopt;
    return it->second;
}

void PreferenceStore::set(const std::string& appID, const std::string& key,
                          const std::string& value) {
    values_[appID][key] = value;
    save();
}

void PreferenceStore::save() const {
    nlohmann::json json = nlohmann::json::object();
    for (const auto& [appID, keys] : values_)
        for (const auto& [key, value] : keys) json[appID][key] = value;
    // Written whole to a neighbour, then moved over: a crash never leaves half a file.
    const fs::path next = file_.string() + ".new";
    {
        // The inner block closes the stream, and so flushes it, before the rename; without it the
        // file could be moved while its end is still in the buffer.
        std::ofstream out(next);
        // With the replace handler, bytes that are not valid UTF-8 become the replacement
        // character; the default handler would throw here.
        out << json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    }
    std::error_code ec;
    fs::rename(next, file_, ec);
}

Dictionary::Dictionary(const std::string& locale) {
    file_ = dataDir() / "dictionaries" / (locale + ".txt");
    std::ifstream in(file_);
    // A locale without a dictionary is not an error: found_ is not set and each lookup comes back
    // empty.
    if (!in) return;
    found_ = true;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Counted before comments and blank lines are skipped, so the number in the error is the
        // real line of the file.
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.front() == '#') continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos || equals == 0)
            throw ToolError{file_.string() + ":" + std::to_string(number) +
                            ": a dictionary line is KEY=TEXT, this one has no key"};
        // Splits at the first equals sign only: A=B=C gives the key A and the text B=C. Spaces are
        // kept on both sides, and KEY= is a valid, empty text.
        texts_.emplace(line.substr(0, equals), line.substr(equals + 1));
    }
}

std::optional<std::string> Dictionary::lookup(const std::string& key) const {
    auto it = texts_.find(key);
    if (it == texts_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> Dictionary::shipped() {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error_code overload a missing folder gives an empty list instead of an exception.
    // The stem is the locale the constructor takes: it adds .txt back.
    for (const auto& entry : fs::directory_iterator(dataDir() / "dictionaries", ec))
        if (entry.path().extension() == ".txt") out.push_back(entry.path().stem().string());
    // Directory order is unspecified, so sorting makes the list the same on each run.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace vantle::tool
