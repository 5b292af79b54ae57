// The command line: subcommands, their options and the options they share.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "session/session.h"
#include "validate/validate.h"

namespace vantle::tool {

enum class Command { Demo, Run, Send, Shell, Serve, ListMessages, Replay, Validate };

struct Options {
    Command command = Command::Demo;
    std::string library;   // default: the library built beside the tool
    std::string stateDir;  // empty: a fresh temporary folder
    std::string format = "text";
    std::string diagram;
    bool verbose = false;
    int logLevel = 0;
    bool showSecrets = false;
    bool color = false;
    bool timing = false;  // the text trace shows when each event happened
    std::optional<std::string> locale;
    // run, send, shell, serve: --world FILE[:NAME], the file of world presets
    std::string world;
    Identity identity;

    // run
    std::vector<std::string> files;
    bool trace = false;

    // demo, run, send: seconds a message may take (0: no limit)
    double messageTimeout = 120;
    // run: each scenario in a child process of its own
    bool isolate = false;

    // validate
    ValidateOptions validate;

    // send
    std::string name;
    std::optional<std::string> payload;
    std::optional<std::string> from;
    std::optional<std::string> thread;
    bool noInit = false;

    // serve
    int port = 8765;
    std::string open;  // shell, serve: a scenario or trace to step through

    // replay
    std::string traceFile;
    std::vector<std::string> filters;
};

// Parses the command line. Returns an exit code to stop with (help shown: 0,
// a usage error: 2), or none to go on.
std::optional<int> parseOptions(int argc, char** argv, Options& options);

// The library beside the running tool.
std::string defaultLibrary();

}  // namespace vantle::tool
