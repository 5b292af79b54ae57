/*
 * Turns the command line into an Options, or into an exit code when there is nothing to run. The
 * CLI11 options are bound to the fields of the caller's Options, so parsing writes there directly
 * and defaults must be in place before registration. A scan for a misspelt subcommand runs between
 * registration and parsing. Values that depend on several options, such as the command, the
 * library to validate and the use of colour, are worked out after the parse.
 */
#include "cli/options.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "settings.h"

namespace vantle::tool {

std::string defaultLibrary() {
    // Beside the tool in a build tree; installed, in the library folder
    // relative to the tool's own, so that a moved prefix still works.
    namespace fs = std::filesystem;
    // The overloads that take an error code report a failure through it instead of throwing, so a
    // missing file or an unreadable link does not end the tool here.
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    // Without the tool's own path there is no folder to search from, so the bare configured name
    // is returned.
    if (ec) return VANTLE_DEFAULT_LIBRARY;
    const fs::path beside = self.parent_path() / VANTLE_DEFAULT_LIBRARY;
    // Folds any ".." by text alone, without asking the disk: /opt/x/bin/../lib/f would become
    // /opt/x/lib/f.
    const fs::path installed =
        (self.parent_path() / VANTLE_INSTALLED_LIBRARY_DIR / VANTLE_DEFAULT_LIBRARY)
            .lexically_normal();
    // The file beside the tool wins when both exist. It is also the answer when neither does, so
    // the caller gets a path to name in its error message.
    if (!fs::exists(beside, ec) && fs::exists(installed, ec)) return installed.string();
    return beside.string();
}

namespace {

// A level by number (0 to 50, the range the library logs in) or by name.
CLI::Validator logLevels() {
    // An empty return means accepted, any other text is the error shown. The function also
    // rewrites the value in place, so it has to be attached with transform: CLI11 discards such
    // changes under check, and "warn" would then fail to convert to a number.
    return CLI::Validator(
        [](std::string& value) -> std::string {
            static const std::pair<const char*, int> names[] = {
                {"detail", 10}, {"warning", 20}, {"warn", 20},    {"trace", 30},
                {"info", 30},   {"error", 40},   {"highest", 50},
            };
            std::string lower = value;
            // The cast matters for bytes above 127, since tolower is undefined for a negative
            // char.
            for (char& c : lower)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            for (const auto& [name, level] : names)
                if (lower == name) {
                    // The name is replaced by its number, which CLI11 then converts for the int
                    // option: "Warn" becomes "20".
                    value = std::to_string(level);
                    return {};
                }
            std::size_t used = 0;
            int level = -1;
            try {
                level = std::stoi(value, &used);
            } catch (const std::exception&) {
                used = 0;
            }
            // stoi stops at the first character that is no digit, so "20x" reads 20 with used at 2
            // of 3 characters and is refused. An empty value throws, leaving used equal to its
            // size of 0, and is refused because level is still -1.
            if (used == value.size() && level >= 0 && level <= 50) return {};
            return "the level must be 0 to 50 or one of detail (10), warning (20), trace or info "
                   "(30), error (40), highest (50), not \"" +
                   value + "\"";
        },
        "LEVEL", "log level");
}

// The first word that is not an option nor an option's value, when it names
// no subcommand: CLI11 would only say that a subcommand is required.
std::optional<std::string> unknownSubcommand(const CLI::App& app, int argc, char** argv) {
    // Starts at 1 to pass over the program name.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // After "--" words are no longer options, so the judgement is left to CLI11.
        if (arg == "--") return std::nullopt;
        // A lone "-" is no option by this test and counts as a word.
        if (arg.size() > 1 && arg[0] == '-') {
            // In --format=json the value is in the same word, so there is no following one to
            // skip.
            if (arg.find('=') != std::string::npos) continue;
            const CLI::Option* option = app.get_option_no_throw(arg);
            // In "--format json run" this steps over json, so that run is the word tested. A flag
            // such as -v takes no value, and an option the top level does not know is passed over
            // as if it were a flag.
            if (option && option->get_items_expected_max() > 0) ++i;  // its value
            continue;
        }
        // Called with an empty filter, get_subcommands returns the registered subcommands; without
        // an argument it would return the parsed ones, and nothing is parsed yet.
        for (const CLI::App* sub : app.get_subcommands({}))
            if (sub->check_name(arg)) return std::nullopt;
        return arg;
    }
    // No word was found, as with --help alone or an empty command line; CLI11 deals with those.
    return std::nullopt;
}

// The options every subcommand shares: accepted before the subcommand or after
// it, and listed in the help of each.
void addCommonOptions(CLI::App* app, Options& o, bool& noColor) {
    // Called for several apps with the same Options, so an option fills the same field on either
    // side of the subcommand. capture_default_str copies the field's present value into the help,
    // which is why the library path must be set earlier.
    app->add_option("--library", o.library, "The applet library to load")->capture_default_str();
    app->add_option(
        "--state-dir", o.stateDir,
        "Folder of the simulated stores (preferences, configuration, language); kept, "
        "so a second run remembers. Default: a fresh temporary folder, removed at exit");
    app->add_option("--format", o.format,
                    "text: a trace for a person; json: one JSON object per event per line; "
                    "junit (run only): one test case per expectation")
        ->check(CLI::IsMember({"text", "json", "junit"}))
        ->capture_default_str();
    app->add_option("--diagram", o.diagram,
                    "Also write the session as a sequence diagram: one self-contained HTML page");
    app->add_flag("-v,--verbose", o.verbose, "Show payloads and replies in full, pretty-printed");
    app->add_option("--log-level", o.logLevel,
                    "Show the applet's log lines from this level on: 0 to 50, or detail (10), "
                    "warning (20), trace or info (30), error (40), highest (50)")
        ->transform(logLevels())
        ->capture_default_str();
    app->add_flag("--show-secrets", o.showSecrets,
                  "Show the access token and Authorization headers instead of masking them");
    // Held apart from o.color, which also depends on the terminal, the environment and the format
    // and is set after the parse.
    app->add_flag("--no-color", noColor,
                  "No colour, even on a terminal (colour is only ever used on one)");
    app->add_flag("--timing", o.timing,
                  "In the text trace, when each event happened (@ms since the tool started) "
                  "and how long each delivery took (replay: as the trace saved them)");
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

// validate has options of its own: its --format knows junit, its --timeout
// is per check.
CLI::App* addValidateCommand(CLI::App& app, ValidateOptions& v, bool& noColor) {
    // These options write to ValidateOptions, so a --format given after validate leaves the format
    // of the sessions untouched.
    auto* validate = app.add_subcommand(
        "validate",
        "Check a library file against the contract of the C boundary: a battery of named\n"
        "checks, each in a child process with a fresh load of the library and a timeout.\n"
        "The closing line \"N passed, M failed\" counts checks");
    // No default is captured here: an empty value tells parseOptions that the option was not
    // given, and it then fills in the common one.
    validate->add_option("--library", v.library,
                         "The library file to check (default: the one "
                         "built beside the tool)");
    validate->add_option("--only", v.only,
                         "Run only these checks (a name, or a group such as "
                         "payload)");
    validate->add_flag("--list", v.list, "List the checks, one line each, and run none");
    validate->add_option("--format", v.format, "text, json (one object per check) or junit")
        ->check(CLI::IsMember({"text", "json", "junit"}))
        ->capture_default_str();
    validate->add_option("--jobs", v.jobs, "Checks run at once (default: the cores, at most 4)");
    validate
        ->add_option("--timeout", v.timeout,
                     "Seconds the library may take to answer one message; a check may take "
                     "ten times that in all")
        ->capture_default_str();
    validate->add_option("--scenarios", v.scenarios,
                         "Folder of scenario files to run as checks (default: scenarios/ here, "
                         "else the source tree's)");
    validate->add_flag("--no-color", noColor, "No colour, even on a terminal");
    return validate;
}

}  // namespace

// nullopt means that o is filled and the caller should carry on. A number is the exit code to end
// with, its message already printed: 0 after help or version, 2 for bad input.
std::optional<int> parseOptions(int argc, char** argv, Options& o) {
    o.library = defaultLibrary();
    bool noColor = false;

    CLI::App app{
        "applet-host runs the VantlePanel_BL applet on this machine: it loads the library,\n"
        "simulates every peer the panel talks to (the UI, the container, the preference,\n"
        "localisation and analytics extensions, the file panel, the command centre and the\n"
        "library storage service) and shows the session as a trace.",
        "applet-host"};
    app.set_version_flag("--version", std::string("applet-host ") + settings::kVersion,
                         "Print the version and exit");
    app.require_subcommand(1, 1);
    // An option that a subcommand does not know is handed up to the app. Subcommands inherit this
    // setting when they are created, so it has to come before the first add_subcommand.
    app.fallthrough();
    app.footer(
        "Exit codes: 0 done (run: every expectation held), 1 an expectation failed\n"
        "(validate: a check failed), 2 bad input (a scenario, an option, a library that does\n"
        "not load), 3 the applet did not answer a message within --timeout.\n"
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
    send->add_option("--thread", o.thread,
                     "main or worker (default: as the applet registered the type)")
        ->check(CLI::IsMember({"main", "worker"}));
    send->add_flag("--no-init", o.noInit, "Do not deliver the UI's \"Init\" first");
    auto* listMessages = app.add_subcommand(
        "list-messages",
        "List every message the panel handles (with its thread and the peer that sends it) and\n"
        "every message it sends, from the library's own handler table and names");
    auto* replay = app.add_subcommand(
        "replay",
        "Show a trace saved with --format json again: as text, as JSON lines, or as a diagram\n"
        "(--diagram), only what --filter keeps; ends with a summary and the handlers it exercised");
    replay->add_option("TRACE", o.traceFile, "The saved trace (JSON lines)")->required();
    // The option collects a list, and by default CLI11 would let one --filter swallow the words
    // after it. With extra arguments off it takes one value, so in "replay --filter name:Init
    // t.json" the last word is still the trace.
    replay
        ->add_option("--filter", o.filters,
                     "Keep what involves this: peer:ID, name:MESSAGE (exactly), peer~TEXT, "
                     "name~TEXT (containing TEXT, in any case), text:WORDS, or a word for any of "
                     "them; A&B both, !A not; repeat for more (any one keeps an event)")
        ->allow_extra_args(false);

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
    // Both commands fill the same field; FILE is not required, so a live session can also start
    // without one.
    for (CLI::App* sub : {shell, serve})
        sub->add_option("FILE", o.open,
                        "A scenario, or a trace saved with --format json, to step through: one "
                        "step at a time, forward and back, and on live from any step");
    serve->add_option("--port", o.port, "The port on 127.0.0.1 (0: any free one)")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();

    // validate is left out because it registers its own --library and --format, and CLI11 throws
    // when a name is added twice to one app.
    for (CLI::App* sub : {&app, demo, run, send, shell, serve, listMessages, replay})
        addCommonOptions(sub, o, noColor);

    // The subcommands missing here do not list --timeout in their help, yet still accept it,
    // because it falls through to the app. The same holds for --world below.
    for (CLI::App* sub : {&app, demo, run, send})
        sub->add_option("--timeout", o.messageTimeout,
                        "Seconds the applet may take to answer one message; then the run stops "
                        "and names it (exit code 3). 0: no limit")
            ->capture_default_str();
    for (CLI::App* sub : {&app, run, send, shell, serve})
        sub->add_option("--world", o.world,
                        "Start in a named world of a file of world presets: FILE:NAME (shell "
                        "and serve: FILE alone offers its presets, in the default world)");
    run->add_flag("--isolate", o.isolate,
                  "Run each scenario in a child process of its own: a crash or a hang fails "
                  "that scenario, and the others still run");
    auto* validate = addValidateCommand(app, o.validate, noColor);

    // This has to follow the registration, since it looks up both options and subcommands, and
    // precede the parse, whose own error would not name the wrong word.
    if (const auto unknown = unknownSubcommand(app, argc, argv)) {
        std::string names;
        for (const CLI::App* sub : app.get_subcommands({}))
            names += (names.empty() ? "" : ", ") + sub->get_name();
        std::cerr << "applet-host: unknown subcommand \"" << *unknown
                  << "\" (subcommands: " << names << "; applet-host --help says what each does)\n";
        return 2;
    }

    // The help and version exceptions derive from ParseError, so they must be caught before it, or
    // asking for help would end with 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // exit prints the message but returns a CLI11 code of its own; that is dropped for the 2
        // which the footer documents.
        app.exit(e);
        return 2;
    }
    // An App converts to true once it was parsed. The parse has made sure of exactly one
    // subcommand, so send is what remains when the others are false.
    o.command = *demo           ? Command::Demo
                : *run          ? Command::Run
                : *shell        ? Command::Shell
                : *serve        ? Command::Serve
                : *listMessages ? Command::ListMessages
                : *replay       ? Command::Replay
                : *validate     ? Command::Validate
                                : Command::Send;
    // The format check on the shared option cannot know the subcommand, so junit passes there and
    // is sorted out once the command is known.
    if (o.format == "junit" && o.command != Command::Run && o.command != Command::Validate) {
        std::cerr << "applet-host: --format junit is for run (and validate): one test case per "
                     "expectation; use text or json here\n";
        return 2;
    }
    // In "--library X validate" the path lands in the common field and is taken over here. A
    // --library after validate wins, and with neither it is the default from the top.
    if (o.validate.library.empty()) o.validate.library = o.library;
    // NO_COLOR counts by being set, whatever its value, so NO_COLOR=0 also turns colour off. The
    // test is made twice because validate has a format of its own.
    o.validate.color = !noColor && isatty(STDOUT_FILENO) && !std::getenv("NO_COLOR") &&
                       o.validate.format == "text";
    (void)send;
    o.color = !noColor && isatty(STDOUT_FILENO) && !std::getenv("NO_COLOR") && o.format == "text";
    return std::nullopt;
}

}  // namespace vantle::tool
