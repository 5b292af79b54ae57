/*
 * Walks a parsed YAML document and a JSON Schema side by side and turns the first mismatch into a
 * line number and a sentence. check() starts validate() at the root with an empty path; validate()
 * calls itself for references, alternatives, fields and list items, extending the path as it
 * descends. A Failure ends the walk, except inside anyOf and not, where it only rules a form out.
 * Scalars are first turned into typed JSON values, so that enum, const and minimum compare like
 * with like.
 */
#include "scenario/schema_check.h"

#include <fstream>

#include "scenario/std_regex.h"
#include "scenario/world.h"

namespace vantle::tool {
namespace {

using nlohmann::json;

// yaml-cpp counts lines from 0 and gives a node without a position the line -1, so a node on the
// first line yields 1 and an unplaced one yields 0.
int lineOf(const YAML::Node& node) {
    if (!node.IsDefined()) return 0;
    const YAML::Mark mark = node.Mark();
    return mark.line >= 0 ? mark.line + 1 : 0;
}

// A scalar as YAML 1.2's core schema types it.
json typedScalar(const YAML::Node& node) {
    const std::string& text = node.Scalar();
    // yaml-cpp tags a plain scalar with a question mark, so plain 12 goes on to the patterns
    // below, while quoted 12 stays a string and fails the type integer.
    if (node.Tag() != "?") return text;  // quoted, or tagged: a text
    static const std::regex null("^(~|null|Null|NULL|)$");
    static const std::regex boolean("^(true|True|TRUE|false|False|FALSE)$");
    static const std::regex decimal("^[-+]?[0-9]+$");
    static const std::regex hex("^0x[0-9a-fA-F]+$");
    static const std::regex real(
        "^[-+]?(\\.[0-9]+|[0-9]+(\\.[0-9]*)?)([eE][-+]?[0-9]+)?$|^[-+]?\\.(inf|Inf|INF)$|^\\.(nan|"
        "NaN|NAN)$");
    if (std::regex_match(text, null)) return nullptr;
    // The pattern has already limited the spelling, so the first letter decides. Words such as yes
    // or off do not match it and stay texts.
    if (std::regex_match(text, boolean)) return text[0] == 't' || text[0] == 'T';
    try {
        // Decimal must be tried before real, whose pattern also accepts 12: the other way round,
        // 12 would become a double and fail the type integer. 99999999999999999999 makes stoll
        // throw, and the handler returns it as a double, which passes number but not integer.
        if (std::regex_match(text, decimal)) return std::stoll(text);
        if (std::regex_match(text, hex)) return std::stoll(text.substr(2), nullptr, 16);
        if (std::regex_match(text, real)) return std::stod(text);
    } catch (const std::exception&) {
        return std::stod(text);  // beyond 64 bits: still a number
    }
    return text;
}

json valueOf(const YAML::Node& node) {
    if (!node.IsDefined() || node.IsNull()) return nullptr;
    if (node.IsScalar()) return typedScalar(node);
    return json::object();  // a map or list: never equal to an enum's texts
}

// Maps and lists are judged by the node, scalars by the value typedScalar() gives them: 3 is both
// an integer and a number, 3.0 only a number. A type name not listed here matches nothing.
bool hasType(const YAML::Node& node, const std::string& type) {
    if (type == "object") return node.IsMap();
    if (type == "array") return node.IsSequence();
    const json v = valueOf(node);
    if (node.IsMap() || node.IsSequence()) return false;
    if (type == "null") return v.is_null();
    if (type == "boolean") return v.is_boolean();
    if (type == "integer") return v.is_number_integer();
    if (type == "number") return v.is_number();
    if (type == "string") return v.is_string();
    return false;
}

std::string kindName(const std::string& type) {
    if (type == "object") return "a map of fields";
    if (type == "array") return "a list (items start with \"- \")";
    if (type == "boolean") return "true or false";
    if (type == "integer") return "a whole number";
    if (type == "number") return "a number";
    if (type == "null") return "empty";
    return "a single value";
}

std::string shown(const json& v) {
    return v.is_string() ? "\"" + v.get<std::string>() + "\"" : v.dump();
}

std::string child(const std::string& path, const std::string& key) {
    return path.empty() ? key : path + "." + key;
}

}  // namespace

// One mismatch on its way up to check(), which keeps only the line, path and message. depth and
// wrongKind serve anyOf, which uses them to pick the most telling failure among its forms.
struct SchemaCheck::Failure {
    int line = 0;
    std::string path, message;
    std::size_t depth = 0;
    bool wrongKind = false;  // a map where a value belongs, say: another form may fit
};

SchemaCheck::SchemaCheck(json schema) : schema_(std::move(schema)) {}

const SchemaCheck& SchemaCheck::scenario() {
    // Built on the first call and shared afterwards. If the lambda throws, the static stays
    // uninitialized and the next call tries again. A file that cannot be opened ends up in the
    // same handler, because parsing its empty stream fails.
    static const SchemaCheck check = [] {
        const auto file = dataDir() / "scenario.schema.json";
        std::ifstream in(file);
        json schema;
        try {
            schema = json::parse(in);
        } catch (const json::exception& e) {
            throw ToolError{"cannot read the scenario schema " + file.string() + ": " + e.what() +
                            " (it ships with applet-host, in its data folder)"};
        }
        return SchemaCheck(std::move(schema));
    }();
    return check;
}

// Looks up one name directly under definitions, so "#/definitions/step" finds the entry step. The
// result refers into schema_ and is valid only as long as this checker.
const json& SchemaCheck::resolve(const std::string& ref) const {
    static const std::string prefix = "#/definitions/";
    if (ref.rfind(prefix, 0) == 0) {
        const auto& defs = schema_.at("definitions");
        const auto it = defs.find(ref.substr(prefix.size()));
        if (it != defs.end()) return *it;
    }
    throw ToolError{"the scenario schema refers to " + ref + ", which it does not define"};
}

std::optional<SchemaCheck::Failure> SchemaCheck::validate(const YAML::Node& node, const json& s,
                                                          const std::string& path) const {
    if (s.is_boolean()) {
        if (s.get<bool>()) return std::nullopt;
        return Failure{lineOf(node), path, "is not allowed here", 0};
    }
    // A reference replaces the whole schema at this spot: keywords written beside it, x-error
    // included, are not looked at.
    if (s.contains("$ref")) return validate(node, resolve(s["$ref"]), path);

    const std::string custom = s.value("x-error", std::string());
    // An x-error text in the schema wins over the message a keyword passes in. The depth counts
    // dots and brackets in the path: steps[2].send.name has two dots and one bracket, so 3.
    auto fail = [&](const YAML::Node& at, const std::string& where, std::string message) {
        if (!custom.empty()) message = custom;
        return Failure{lineOf(at), where, std::move(message),
                       static_cast<std::size_t>(std::count(where.begin(), where.end(), '.') +
                                                std::count(where.begin(), where.end(), '['))};
    };

    if (s.contains("type")) {
        std::vector<std::string> types;
        if (s["type"].is_string())
            types.push_back(s["type"]);
        else
            for (const auto& t : s["type"]) types.push_back(t);
        bool ok = false;
        for (const auto& t : types) ok = ok || hasType(node, t);
        if (!ok) {
            std::string want;
            if (types.size() == 1)
                want = kindName(types.front());
            else
                want = "a single value";
            Failure f = fail(node, path, "must be " + want);
            // Tells an enclosing anyOf that this form did not fit the node at all, as opposed to
            // fitting it and finding a mistake inside.
            f.wrongKind = true;
            return f;
        }
    }
    const json value = valueOf(node);
    if (s.contains("enum")) {
        bool ok = false;
        std::string names;
        for (const auto& e : s["enum"]) {
            ok = ok || (!node.IsMap() && !node.IsSequence() && e == value);
            if (e.is_string()) names += (names.empty() ? "" : ", ") + e.get<std::string>();
        }
        if (!ok)
            return fail(node, path,
                        "must be one of " + names +
                            (node.IsScalar() ? ", not " + shown(value) : std::string()));
    }
    if (s.contains("const") && s["const"] != value)
        return fail(node, path, "must be " + shown(s["const"]));
    if (s.contains("pattern") && value.is_string() && !node.IsMap() && !node.IsSequence()) {
        // regex_search accepts a match anywhere in the text, so a pattern needs its own ^ and $ to
        // cover the whole value. Plain 12 is a number here and skips this test.
        const std::regex pattern(s["pattern"].get<std::string>(), std::regex::ECMAScript);
        if (!std::regex_search(value.get<std::string>(), pattern))
            return fail(node, path, shown(value) + " is not of the form " + s["pattern"].dump());
    }
    if (s.contains("minimum") && value.is_number() &&
        value.get<double>() < s["minimum"].get<double>())
        return fail(node, path, "must be at least " + s["minimum"].dump());

    if (s.contains("anyOf")) {
        std::optional<Failure> deepest;
        bool ok = false;
        for (const auto& branch : s["anyOf"]) {
            // Say steps[0].send may be a text or a map, and holds a map with a bad name. The text
            // form fails with wrongKind at depth 2, the map form at steps[0].send.name with depth
            // 3. The second replaces the first, and since its path differs from the node's, it is
            // the one returned.
            auto f = validate(node, branch, path);
            if (!f) {
                ok = true;
                break;
            }
            // The form the node has says more than the forms it has not.
            const bool better = !deepest || (deepest->wrongKind && !f->wrongKind) ||
                                (deepest->wrongKind == f->wrongKind && f->depth > deepest->depth);
            if (better) deepest = std::move(f);
        }
        if (!ok) {
            // A mistake inside one of the forms says more than "none of them".
            if (deepest && (deepest->path != path || (!deepest->wrongKind && custom.empty())))
                return deepest;
            // What is left failed at the node itself, so the schema's text for the whole choice
            // says more than the failure of a single form.
            if (!custom.empty()) return fail(node, path, custom);
            return deepest;
        }
    }
    // Here the absence of a failure is the mistake: the node matches the forbidden schema. Its
    // text has its own key, x-error-not, apart from the x-error of the other keywords.
    if (s.contains("not") && !validate(node, s["not"], path))
        return Failure{lineOf(node), path, s.value("x-error-not", std::string("is not allowed")),
                       0};

    if (node.IsMap()) {
        // One arm of the conditional is a temporary, so the result is a copy; binding it to a
        // const reference keeps it alive for the whole block.
        const json& properties = s.contains("properties") ? s["properties"] : json::object();
        std::size_t count = 0;
        for (const auto& item : node) {
            ++count;
            const std::string key = item.first.Scalar();
            const std::string at = child(path, key);
            if (s.contains("propertyNames")) {
                const auto& names = s["propertyNames"];
                if (names.contains("pattern") &&
                    !std::regex_search(key, std::regex(names["pattern"].get<std::string>())))
                    return Failure{lineOf(item.first), at,
                                   names.value("x-error", std::string("is not a known name")), 0};
            }
            // Fields are visited in file order and the first failure returns at once. A key that
            // properties does not name passes unchecked when the schema has no
            // additionalProperties.
            if (properties.contains(key)) {
                if (auto f = validate(item.second, properties[key], at)) return f;
            } else if (s.contains("additionalProperties")) {
                const json& extra = s["additionalProperties"];
                if (extra.is_boolean() && !extra.get<bool>()) {
                    std::string known;
                    for (const auto& [name, _] : properties.items())
                        known += (known.empty() ? "" : ", ") + name;
                    // At the root the key itself serves as the path, giving "foo is an unknown
                    // field"; deeper down the parent is named, as in: send has an unknown field
                    // "foo".
                    return Failure{lineOf(item.first), path.empty() ? key : path,
                                   (path.empty() ? "is an unknown field"
                                                 : "has an unknown field \"" + key + "\"") +
                                       std::string(" (known: ") + known + ")",
                                   0};
                }
                if (auto f = validate(item.second, extra, at)) return f;
            }
        }
        if (s.contains("minProperties") && count < s["minProperties"].get<std::size_t>())
            return fail(node, path, "needs a field");
        if (s.contains("maxProperties") && count > s["maxProperties"].get<std::size_t>())
            return fail(node, path, "takes one field");
        // Runs after the fields, so a mistake in a present field is reported before a missing one.
        // The node is const: looking up an absent name gives an undefined node and adds nothing. A
        // name written with an empty value counts as present.
        if (s.contains("required"))
            for (const auto& name : s["required"])
                if (!node[name.get<std::string>()].IsDefined())
                    return fail(node, path, "needs \"" + name.get<std::string>() + "\"");
        if (s.contains("dependencies"))
            for (const auto& [name, needed] : s["dependencies"].items()) {
                // A dependency binds only when its field is there. The failure points at that
                // field, since the missing one has no line.
                if (!node[name].IsDefined()) continue;
                for (const auto& other : needed)
                    if (!node[other.get<std::string>()].IsDefined())
                        return Failure{lineOf(node[name]), child(path, name),
                                       "needs \"" + other.get<std::string>() + "\" beside it", 0};
            }
    }
    if (node.IsSequence()) {
        if (s.contains("minItems") && node.size() < s["minItems"].get<std::size_t>())
            return fail(node, path, "needs at least " + s["minItems"].dump() + " item");
        if (s.contains("items")) {
            std::size_t i = 0;
            for (const auto& item : node) {
                // One schema covers the whole list. Indexes in paths count from 0, so the third
                // step is steps[2].
                if (auto f = validate(item, s["items"], path + "[" + std::to_string(i) + "]"))
                    return f;
                ++i;
            }
        }
    }
    return std::nullopt;
}

std::optional<SchemaViolation> SchemaCheck::check(const YAML::Node& document) const {
    auto f = validate(document, schema_, "");
    if (!f) return std::nullopt;
    // A sentence of its own ("the scenario has no steps") needs no path.
    const bool sentence = f->message.rfind("the ", 0) == 0 || f->message.rfind("a ", 0) == 0;
    // The path normally goes in front, as in "steps must be a list"; an x-error text that starts
    // with "the " or "a " is shown without it.
    return SchemaViolation{f->line,
                           sentence || f->path.empty() ? f->message : f->path + " " + f->message};
}

}  // namespace vantle::tool
