// The messages a person can hand the panel from the live console (`shell`,
// `serve`): each name the panel handles, with a payload of the shape its
// usual sender sends, and the answers the UI gives to each of the panel's
// dialogs.
#pragma once

#include <string>
#include <vector>

namespace vantle::tool {

struct MessageTemplate {
    std::string name;
    std::string payload;  // a starting point to edit; empty: the sender's default
};

// Every message the panel handles, in the order a session meets them.
const std::vector<MessageTemplate>& messageTemplates();

// One answer the UI gives to a dialog the panel asked it to show.
struct DialogAnswer {
    std::string dialog;  // the message that asked for the dialog
    std::string label;   // the button
    std::string name;    // the message the UI then sends
    std::string payload;
};

const std::vector<DialogAnswer>& dialogAnswers();

// A switch of the simulated world a person flips most: a `:world` key and
// the values worth offering (any other value of the field's kind is taken).
struct WorldSwitch {
    std::string key;
    std::vector<std::string> values;
};

const std::vector<WorldSwitch>& worldSwitches();

}  // namespace vantle::tool
