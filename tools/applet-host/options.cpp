/*
 * Turns the command line into one filled Options record and decides whether the program goes on.
 * parseOptions works out the default library path first, then builds a CLI11 parser whose options
 * write straight into the caller's record, with the shared ones bound at the top level and on the
 * subcommands alike. Once parsing succeeds it derives the chosen command and the colour setting,
 * which depend on several inputs together. An empty result means carry on; a number is the exit
 * code to stop with, after help or a bad argument.
 */
#include "options.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <filesystem>
#include <iostream>

namespace vantle::tool {

// Resolves the library beside the executable through /proc/self/exe, independent of the current
// directory. If the link cannot be read, the compiled-in value is returned unchanged instead of an
// exception being thrown.
std::string defaultLibrary() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return VANTLE_DEFAULT_LIBRARY;
    return (self.parent_path() / VANTLE_DEFAULT_LIBRARY).string();
}

namespace {

// The options every subcommand shares: accepted before the subcommand or after
// it, and listed in the help of each.
void addCommonOptions(CLI::App* app, Options& o, bool& noColor) {
    app->add_option("--library", o.library, "The applet library to load")->capture_default_str();
    app->add_option(
        "--state-dir", o.stateDir,
        "Folder of the simulated stores (preferences, configuration, language); kept, "
        "so a second run remembers. Default: a fresh temporary folder, removed at exit");
    // IsMember rejects other values while parsing, so later code can compare against "text" and
    // "json" alone.
    app->add_option("--format", o.format,
                    "text: a trace for a person; json: one JSON object per event per line")
        ->check(CLI::IsMember({"text", "json"}))
        ->capture_default_str();
    app->add_option("--diagram", o.diagram,
                    "Also write the session as a sequence diagram: one self-contained HTML page");
    app->add_flag("-v,--verbose", o.verbose, "Show payloads and replies in full, pretty-printed");
    app->add_option("--log-level", o.logLevel,
                    "Show the applet's log lines from this level on (10 detail ... 50)")
        ->capture_default_str();
    app->add_flag("--show-secrets", o.showSecrets,
                  "Show the access token and Authorization headers instead of masking them");
    // Stored in a separate bool because the flag is only one of the conditions that parseOptions
    // combines into the final colour setting.
    app->add_flag("--no-color", noColor,
                  "No colour, even on a terminal (colour is only ever used on one)");
    app->add_option(
        "--locale", o.locale,
        "The user's locale (en_US, de_DE, ...): the language preference the panel reads "
        "and the dictionary LocManager_CoreExt answers from; over a scenario's");
    app->add_option("--applet-id", o.identity.appletID, "Applet ID in the start-up arguments")
        ->capture_default_str();
    app->add_option("--applet-version", o.identity.appletVersion, "Applet version")
        ->capture_default_str();
    app->add_option("--instance-id", o.identity.instanceID, "Applet instance ID")
        ->capture_default_str();
    app->add_option("--folder", o.identity.folder, "Applet folder in the start-up arguments")
        ->capture_default_str();
}

}  // namespace

// The record is filled during parsing, so after a returned exit code it may be only partly set and
// should not be used.
std::optional<int> parseOptions(int argc, char** argv, Options& o) {
    // Has to come before the options are declared: capture_default_str() records the current value
    // for the help text.
    o.library = defaultLibrary();
    bool noColor = false;

    CLI::App app{
        "applet-host runs the VantlePanel_BL applet on this machine: it loads the library,\n"
        "simulates every peer the panel talks to (the UI, the container, the preference,\n"
        "localisation and analytics extensions, the file panel, the command centre and the\n"
        "library storage service) and shows the session as a trace.",
        "applet-host"};
    // Exactly one subcommand is accepted; giving none is a parse error and ends in exit code 2.
    app.require_subcommand(1, 1);
    // Set before add_subcommand is called, because CLI11 subcommands take this setting over from
    // their parent when they are created.
    app.fallthrough();
    app.footer(
        "Exit codes: 0 done (run: every expectation held), 1 an expectation failed,\n"
        "2 bad input (a scenario, an option, a library that does not load).\n"
        "Each subcommand has its own --help.");

    auto* demo = app.add_subcommand(
        "demo",
        "Play a built-in whole session: start-up, feature flags, search and preview, a first\n"
        "download, file sync paused and resumed, storage full and freed, a design-library\n"
        "download with the storage service, no network, sign-out; then a summary");
    auto* run = app.add_subcommand(
        "run",
        "Run scenario files (YAML). Each runs in a fresh world with a freshly loaded applet.\n"
        "The closing line \"N passed, M failed\" counts expectations over all files");
    run->add_option("FILE", o.files, "Scenario files")->required();
    run->add_flag("--trace", o.trace, "Print the trace of each scenario, not only the results");
    auto* send = app.add_subcommand(
        "send",
        "Start the panel in the default world (initialize, then the UI's \"Init\") and deliver one "
        "message");
    send->add_option("NAME", o.name, "The message name, e.g. WillStartDownload")->required();
    send->add_option("PAYLOAD", o.payload,
                     "The payload (XML); @FILE reads it from a file, - from standard input. "
                     "Default: what the sending peer would send, often nothing");
    send->add_option("--from", o.from, "The sending peer (default: the one that sends NAME)");
    // The check runs only on a value that was given, so leaving the option out is not an error.
    send->add_option("--thread", o.thread,
                     "main or worker (default: as the applet registered the type)")
        ->check(CLI::IsMember({"main", "worker"}));
    send->add_flag("--no-init", o.noInit, "Do not deliver the UI's \"Init\" first");

    auto* shell = app.add_subcommand(
        "shell",
        "A live session, one line a command: NAME [PAYLOAD] delivers a message, :world KEY=VALUE\n"
        "changes the world, :state shows the panel, :save FILE writes the session as a scenario.\n"
        "Reads standard input when it is not a terminal");
    auto* serve = app.add_subcommand(
        "serve",
        "A live session in the browser: the sequence as it grows, a form to send any message,\n"
        "the dialogs' answers, the world's switches, the trace and the scenario to download.\n"
        "Listens on 127.0.0.1 only");
    // The range is inclusive at both ends: 0 and 65535 pass, while 65536 is refused during
    // parsing.
    serve->add_option("--port", o.port, "The port on 127.0.0.1 (0: any free one)")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();

    // All six parsers bind to the same fields and the same noColor, so an option has the same
    // effect on either side of the subcommand. A new subcommand has to join this list to accept
    // the shared options.
    for (CLI::App* sub : {&app, demo, run, send, shell, serve}) addCommonOptions(sub, o, noColor);

    // The two help exceptions derive from ParseError, so they need to be caught first; otherwise
    // asking for help would end with code 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // exit() is called for the message it prints. Its return value, CLI11's own error code, is
        // dropped in favour of the documented 2: --port 70000 ends that way.
        app.exit(e);
        return 2;
    }
    // Send can be the fallback because the parser has already made sure that one subcommand was
    // chosen.
    o.command = *demo    ? Command::Demo
                : *run   ? Command::Run
                : *shell ? Command::Shell
                : *serve ? Command::Serve
                         : Command::Send;
    (void)send;
    // Any one condition turns colour off. NO_COLOR counts as soon as it exists, even with an empty
    // value, since only the pointer is tested. JSON output is never coloured, even on a terminal.
    o.color = !noColor && isatty(STDOUT_FILENO) && !std::getenv("NO_COLOR") && o.format == "text";
    return std::nullopt;
}

}  // namespace vantle::tool
