// applet-host: runs the applet on this machine. It loads the library, starts
// it with start-up arguments built from its options, delivers messages and
// prints what the applet sent, logged and replied.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "applet_host.h"

namespace {

using vantle::host::toUtf16;
using vantle::host::toUtf8;

// The defaults for a run; command-line options overwrite them in place. `library` has none here
// because its path depends on where the executable sits, so main fills it from defaultLibrary().
// The strings are UTF-8 and are converted to UTF-16 only when handed to the applet.
struct Options {
    std::string library;
    std::string appletID = "VantlePanel_BL";
    std::string appletVersion = "1.0";
    std::string instanceID = "VantlePanel_BL-1";
    std::string folder = "/opt/talvo/applets/VantlePanel";
    std::string sender = "VantlePanel_UI";
    int logLevel = 0;
    bool color = isatty(STDOUT_FILENO) != 0;
};

// Looks for the library next to the running executable by resolving Linux's /proc/self/exe link,
// so the current directory does not matter. With the tool at /a/b/applet-host and a relative macro
// value of x.so, the result is /a/b/x.so.
std::string defaultLibrary() {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    // The error_code overload does not throw on a failed lookup; the compiled-in value is then
    // used as it stands.
    if (ec) return VANTLE_DEFAULT_LIBRARY;
    return (self.parent_path() / VANTLE_DEFAULT_LIBRARY).string();
}

// Writes one exchange as three parts: the inbound message, the traffic it caused, then the reply.
// It holds no position of its own, so the caller has to remember how far the host's lists had
// grown.
class Printer {
public:
    explicit Printer(const Options& options) : options_(options) {}

    void inbound(const std::u16string& name, const std::u16string& payload) const {
        std::cout << bold("→ " + options_.sender + " → VantlePanel_BL  " + toUtf8(name)) << '\n';
        if (!payload.empty()) std::cout << "    payload: " << toUtf8(payload) << '\n';
    }

    // Prints sends and logs from the given indexes on, so entries before them are not repeated.
    // With three messages already shown, fromMessage is 3 and printing starts at sent[3]; an index
    // equal to the size prints nothing. Sends come out first and logs after them, so the output
    // does not show how the two interleaved.
    void traffic(const vantle::host::AppletHost& host, std::size_t fromMessage,
                 std::size_t fromLog) const {
        auto sent = host.sent();
        for (std::size_t i = fromMessage; i < sent.size(); ++i) {
            const auto& m = sent[i];
            std::cout << "    " << toUtf8(m.sourceAppletID) << " → " << toUtf8(m.target()) << "  "
                      << toUtf8(m.messageName) << (m.async ? "  (async)" : "") << '\n';
            if (!m.payload.empty()) std::cout << "        payload: " << toUtf8(m.payload) << '\n';
            std::cout << "        reply: " << (m.reply ? toUtf8(*m.reply) : "(none)") << '\n';
        }
        auto logs = host.logs();
        for (std::size_t i = fromLog; i < logs.size(); ++i) {
            const auto& l = logs[i];
            // The threshold is inclusive: with --log-level 20, a line of level 10 is dropped and
            // one of level 20 is printed.
            if (l.level < options_.logLevel) continue;
            std::cout << dim("    log " + std::to_string(l.level) + " " + toUtf8(l.module) + "/" +
                             toUtf8(l.component) + ": " + toUtf8(l.text))
                      << '\n';
        }
    }

    void reply(const vantle::host::Reply& r) const {
        std::cout << bold("← reply: ") << (r.text.empty() ? "(empty)" : toUtf8(r.text)) << "\n\n";
    }

private:
    std::string bold(const std::string& s) const {
        return options_.color ? "\033[1m" + s + "\033[0m" : s;
    }
    std::string dim(const std::string& s) const {
        return options_.color ? "\033[2m" + s + "\033[0m" : s;
    }
    // Borrowed, not copied: the Options object has to outlive the printer.
    const Options& options_;
};

// Starts the applet and delivers each message in turn, printing the traffic.
int runSession(const Options& options,
               const std::vector<std::pair<std::u16string, std::u16string>>& messages) {
    vantle::host::AppletHost host(options.library);
    // Checked before any other use of the host; a failed load ends the run with exit code 2.
    if (!host.loaded()) {
        std::cerr << "applet-host: cannot load " << options.library << ": " << host.error()
                  << "\n(build the library first, or pass --library PATH)\n";
        return 2;
    }
    Printer printer(options);
    std::cout << "initialize(" << options.appletID << " " << options.appletVersion << ")\n";
    int32_t result = host.initialize(
        vantle::host::startupArguments(toUtf16(options.appletID), toUtf16(options.appletVersion),
                                       toUtf16(options.instanceID), toUtf16(options.folder)));
    // Indexes 0 and 0 show everything recorded during start-up.
    printer.traffic(host, 0, 0);
    std::cout << "← initialize returned " << result << "\n\n";

    for (const auto& [name, payload] : messages) {
        // Both sizes are taken before deliver(), so that the traffic printed afterwards is just
        // what this message caused. Taken later, they would skip it.
        std::size_t sentBefore = host.sent().size(), logsBefore = host.logs().size();
        printer.inbound(name, payload);
        vantle::host::Inbound in;
        in.name = name;
        in.payload = payload;
        in.sourceAppletID = toUtf16(options.sender);
        auto reply = host.deliver(in);
        printer.traffic(host, sentBefore, logsBefore);
        printer.reply(reply);
    }
    // Noted before finalize runs inside the next statement, otherwise its log lines would count as
    // already shown.
    std::size_t logsBefore = host.logs().size();
    std::cout << "finalize returned " << host.finalize(u"applet-host done") << '\n';
    // The first index is the current message count, which leaves the send loop empty; only log
    // lines are printed here.
    printer.traffic(host, host.sent().size(), logsBefore);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    // Set before the options are declared, since capture_default_str() copies the value at that
    // moment into the help text.
    options.library = defaultLibrary();

    CLI::App app{"Runs the VantlePanel_BL applet on this machine and shows its traffic."};
    app.require_subcommand(1);
    app.add_option("--library", options.library, "The applet library to load")
        ->capture_default_str();
    app.add_option("--applet-id", options.appletID, "Applet ID in the start-up arguments")
        ->capture_default_str();
    app.add_option("--applet-version", options.appletVersion, "Applet version")
        ->capture_default_str();
    app.add_option("--instance-id", options.instanceID, "Applet instance ID")
        ->capture_default_str();
    app.add_option("--folder", options.folder, "Applet folder")->capture_default_str();
    app.add_option("--log-level", options.logLevel, "Show log lines from this level on")
        ->capture_default_str();
    // The {false} suffix makes CLI11 store false in `color` when the flag is given. Without the
    // flag, the terminal test in Options decides.
    app.add_flag("--no-color{false}", options.color, "No colour, even on a terminal");

    auto* demo = app.add_subcommand("demo", "Start the applet and play a short built-in session");
    std::string name, payload;
    auto* send = app.add_subcommand("send", "Start the applet and deliver one message");
    send->add_option("NAME", name, "Message name")->required();
    send->add_option("PAYLOAD", payload, "Message payload (XML)");
    send->add_option("--sender", options.sender, "Sending applet ID")->capture_default_str();

    // On a parse error or a help request this macro returns from main with CLI11's exit code, so
    // the lines below see only a successful parse.
    CLI11_PARSE(app, argc, argv);

    // An omitted PAYLOAD leaves an empty string, which is delivered as an empty payload.
    if (*send) return runSession(options, {{toUtf16(name), toUtf16(payload)}});
    if (*demo) {
        return runSession(options, {{u"ShowView", u"<view/>"}, {u"NoSuchMessage", u"<data/>"}});
    }
    return 0;
}
