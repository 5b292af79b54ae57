// Scenarios checked against the JSON Schema that ships with the tool
// (data/scenario.schema.json), the one that editors use to validate and
// complete them: the runner reads the same file, so the two cannot drift.
// The checker knows the part of JSON Schema (draft 7) that the file uses, and
// reads YAML scalars as YAML 1.2 does (plain true, 12, null are typed; quoted
// values are texts).
#pragma once

#include <yaml-cpp/yaml.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vantle::tool {

struct SchemaViolation {
    int line = 0;  // 1-based; 0 when unknown
    std::string message;
};

class SchemaCheck {
public:
    explicit SchemaCheck(nlohmann::json schema);
    // The shipped scenario schema, read once; throws ToolError when it is missing.
    static const SchemaCheck& scenario();

    // The first violation in document order; none when the document is valid.
    std::optional<SchemaViolation> check(const YAML::Node& document) const;

private:
    struct Failure;
    std::optional<Failure> validate(const YAML::Node& node, const nlohmann::json& schema,
                                    const std::string& path) const;
    const nlohmann::json& resolve(const std::string& ref) const;

    nlohmann::json schema_;
};

}  // namespace vantle::tool
