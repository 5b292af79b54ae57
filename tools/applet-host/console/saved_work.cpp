#include "console/saved_work.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "scenario/input_limits.h"
#include "scenario/scenario.h"

namespace vantle::tool {
namespace {

std::string flow(const YAML::Node& node) {
    YAML::Emitter out;
    out << YAML::Flow << node;
    return out.c_str();
}

SavedWork fromScenario(const std::string& file, const std::string& text) {
    std::error_code ec;
    const auto folder = std::filesystem::absolute(file, ec).parent_path();
    const Scenario scenario = parseScenario(text, file, folder);
    SavedWork work;
    work.file = file;
    work.world = scenario.world;
    for (const Step& step : scenario.steps) {
        if (step.send && step.send->lifecycle()) continue;
        PlannedStep p;
        p.title = step.title;
        p.world = step.world;
        if (step.send) {
            p.name = step.send->delivery.name;
            if (step.send->senderGiven) p.from = step.send->delivery.from;
            if (step.send->payloadGiven) p.payload = step.send->delivery.payload;
        }
        work.steps.push_back(std::move(p));
    }
    return work;
}

// The deliveries of a trace that no other delivery holds, with the titles
// and world changes between them.
SavedWork fromTrace(const std::string& file, const std::string& text) {
    SavedWork work;
    work.file = file;
    work.trace = true;
    std::istringstream in(text);
    std::string title;
    int number = 0;
    const std::string changes = "the world changes: ";
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        nlohmann::json e;
        try {
            e = nlohmann::json::parse(line);
        } catch (const nlohmann::json::exception&) {
            throw ScenarioError{file, number,
                                "not a JSON line of a trace (applet-host --format json writes "
                                "them)"};
        }
        if (!e.is_object()) continue;
        const std::string type = e.value("type", "");
        if (type == "session" && e.contains("locale") && e["locale"].is_string()) {
            YAML::Node world;
            world["locale"] = e["locale"].get<std::string>();
            work.world = world;
        } else if (type == "title") {
            title = e.value("text", "");
        } else if (type == "note" && e.value("depth", 0) == 0 &&
                   e.value("text", "").rfind(changes, 0) == 0) {
            PlannedStep p;
            p.title = std::exchange(title, {});
            try {
                p.world = YAML::Load(e.value("text", "").substr(changes.size()));
            } catch (const YAML::Exception&) {
                continue;  // a change that the trace shows masked
            }
            work.steps.push_back(std::move(p));
        } else if (type == "delivery" && e.value("depth", 0) == 0 && !e.value("lifecycle", false)) {
            PlannedStep p;
            p.title = std::exchange(title, {});
            p.name = e.value("name", "");
            p.from = e.value("from", "");
            p.payload = e.value("payload", "");
            if (!p.name.empty()) work.steps.push_back(std::move(p));
        }
    }
    return work;
}

}  // namespace

std::string PlannedStep::describe() const {
    std::string out = title.empty() ? "" : "── " + title + " ── ";
    if (world) out += "world " + flow(*world) + (name.empty() ? "" : ", then ");
    if (!name.empty()) out += name + (from ? " from " + *from : "");
    return out;
}

SavedWork openSavedWork(const std::string& file) {
    std::string text, error;
    if (!readLimitedFile(file, kMaxScenarioBytes, "scenario", text, error))
        throw ScenarioError{file, 0, error};
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && text[first] == '{') return fromTrace(file, text);
    return fromScenario(file, text);
}

}  // namespace vantle::tool
