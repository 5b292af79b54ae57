#include "scenario/world_presets.h"

#include <set>

#include "scenario/catalogue.h"
#include "scenario/input_limits.h"
#include "scenario/scenario.h"

namespace vantle::tool {
namespace fs = std::filesystem;
namespace {

int lineOf(const YAML::Node& node) {
    return node.IsDefined() && node.Mark().line >= 0 ? node.Mark().line + 1 : 0;
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out.empty() ? "none" : out;
}

}  // namespace

std::vector<std::string> WorldPresets::names() const {
    std::vector<std::string> out;
    for (const auto& p : presets) out.push_back(p.name);
    return out;
}

const WorldPreset& WorldPresets::find(const std::string& name) const {
    for (const auto& p : presets)
        if (p.name == name) return p;
    const std::string near = nearestName(name, names());
    throw ScenarioError{file, 0,
                        "no world preset \"" + name + "\"" +
                            (near.empty() ? "" : ": did you mean \"" + near + "\"?") +
                            " (presets: " + joined(names()) + ")"};
}

void WorldPresets::apply(World& world, const std::string& name) const {
    const WorldPreset& preset = find(name);
    if (preset.world.IsNull()) return;
    applyWorld(world, preset.world, file, folder);
}

WorldPresets parseWorldPresets(const std::string& text, const std::string& file,
                               const fs::path& folder) {
    YAML::Node root;
    try {
        root = YAML::Load(text);
    } catch (const YAML::Exception& e) {
        throw ScenarioError{file, e.mark.line >= 0 ? e.mark.line + 1 : 0, "not YAML: " + e.msg};
    }
    if (!root.IsMap())
        throw ScenarioError{file, lineOf(root),
                            "a file of world presets is a map of preset name to a world, as a "
                            "scenario's \"world:\" takes it (e.g. \"signed-out: {profile: "
                            "signed-out}\")"};
    WorldPresets out;
    out.file = file;
    out.folder = folder;
    std::set<std::string> seen;
    for (const auto& item : root) {
        WorldPreset preset;
        preset.line = lineOf(item.first);
        if (!item.first.IsScalar() || item.first.Scalar().empty())
            throw ScenarioError{file, preset.line, "a preset's name must be a word"};
        preset.name = item.first.Scalar();
        if (!seen.insert(preset.name).second)
            throw ScenarioError{file, preset.line,
                                "the preset \"" + preset.name + "\" is given twice"};
        preset.world = item.second;
        // Checked now, on a world of its own, so that a mistake costs no waiting.
        if (!preset.world.IsNull()) {
            World scratch;
            applyWorld(scratch, preset.world, file, folder);
        }
        out.presets.push_back(std::move(preset));
    }
    if (out.presets.empty()) throw ScenarioError{file, 0, "the file holds no world preset"};
    return out;
}

WorldPresets loadWorldPresets(const std::string& file) {
    std::string text, error;
    if (!readLimitedFile(file, kMaxScenarioBytes, "world", text, error))
        throw ScenarioError{file, 0, error};
    if (const auto at = firstNonText(text); at != std::string::npos)
        throw ScenarioError{file, 0,
                            "is not a text file (byte " + std::to_string(at) +
                                " is not UTF-8 text); world presets are YAML text"};
    std::error_code ec;
    return parseWorldPresets(text, file, fs::absolute(fs::path(file), ec).parent_path());
}

WorldChoice splitWorldArgument(const std::string& argument) {
    std::error_code ec;
    const auto colon = argument.rfind(':');
    if (colon == std::string::npos || fs::exists(argument, ec)) return {argument, {}};
    return {argument.substr(0, colon), argument.substr(colon + 1)};
}

}  // namespace vantle::tool
