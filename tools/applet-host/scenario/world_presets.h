// Named worlds in a file of their own, like the environments of a request
// tool: `--world FILE:NAME` starts run, send, shell or serve in one of them,
// and the live console offers the others. The file is YAML, a map of preset
// name to a world section exactly as a scenario's `world:` takes it:
//
//     signed-out:
//       profile: signed-out
//     storage-full:
//       quota: 0
//       file_sync: paused
//
// Every preset is checked when the file is loaded, with file:line errors.
#pragma once

#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scenario/world.h"

namespace vantle::tool {

struct WorldPreset {
    std::string name;
    int line = 0;
    YAML::Node world;  // a world section; null for a preset that changes nothing
};

struct WorldPresets {
    std::string file;                  // as given, for messages
    std::filesystem::path folder;      // resolves configuration_file
    std::vector<WorldPreset> presets;  // in the order of the file

    std::vector<std::string> names() const;
    // The preset called `name`; throws ScenarioError naming the presets, and
    // the one `name` looks like a slip for.
    const WorldPreset& find(const std::string& name) const;
    // Applies the preset `name` to `world`.
    void apply(World& world, const std::string& name) const;
};

// Reads and checks a file of presets; throws ScenarioError.
WorldPresets loadWorldPresets(const std::string& file);
WorldPresets parseWorldPresets(const std::string& text, const std::string& file,
                               const std::filesystem::path& folder);

// "FILE:NAME" split into the file and the preset; "FILE" alone (or a file
// whose own name holds the colon) has no preset.
struct WorldChoice {
    std::string file, preset;
};
WorldChoice splitWorldArgument(const std::string& argument);

}  // namespace vantle::tool
