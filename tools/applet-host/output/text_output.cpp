// The trace for a person: one block per delivery, the messages it caused
// indented under it, log lines dimmed, payloads on -v.
#include <cstdio>
#include <ostream>
#include <set>
#include <sstream>

#include "output/output.h"
#include "scenario/input_limits.h"
#include "scenario/xml.h"

namespace vantle::tool {
namespace {

// Writes as the calls arrive instead of collecting them. With style_.trace off, the session
// heading, step titles and blocks are silent and only results and summaries remain; a failed check
// then prints its own context, using the same printBlock as block().
class TextSink : public Sink {
public:
    TextSink(std::ostream& out, const Secrets& secrets, TextStyle style)
        : out_(out), secrets_(secrets), style_(style) {}

    void sessionStart(const SessionInfo& info) override {
        if (!style_.trace) return;
        out_ << paint(kBold, "━━ " + info.title) << '\n'
             << paint(kDim, "   library " + info.library + "\n   state   " + info.stateDir +
                                (info.temporaryState ? " (temporary)" : "") + "\n   locale  " +
                                info.locale +
                                (info.world.empty() ? "" : "\n   world   " + info.world))
             << "\n\n";
    }

    void stepTitle(const std::string& title) override {
        if (!style_.trace) return;
        out_ << paint(kBold, "── " + title) << '\n';
    }

    void block(const std::vector<TraceEvent>& events) override {
        if (!style_.trace) return;
        printBlock(events, "");
        out_ << '\n';
        // Flushed after each block, so someone following a running session sees a step as soon as
        // it is printed.
        out_.flush();
    }

    void check(const CheckResult& r) override {
        // Passed expectations appear only with verbose; failures are printed whatever the style.
        if (r.passed) {
            if (style_.verbose)
                out_ << paint(kGreen, "  ok   ") << r.file << ':' << r.line << "  " << r.what
                     << '\n';
            return;
        }
        out_ << paint(kRed, "  FAIL ") << r.file << ':' << r.line << "  " << r.step << ": "
             << r.what << '\n';
        if (!r.detail.empty()) out_ << "         " << r.detail << '\n';
        // Only with the trace off: with it on, block() is what prints a step's events, and
        // repeating them here would show them twice.
        if (!r.context.empty() && !style_.trace) {
            out_ << paint(kDim, "         what the step did:") << '\n';
            printBlock(r.context, "         ");
        }
    }

    void scenarioEnd(const ScenarioResult& r) override {
        const int total = r.passed + r.failed;
        if (total == 0) return;  // a demo or a single message: nothing was expected
        if (r.failed == 0)
            out_ << paint(kGreen, "PASS ") << r.name << "  (" << r.file << ", " << total
                 << (total == 1 ? " expectation" : " expectations") << ")\n";
        else
            out_ << paint(kRed, "FAIL ") << r.name << "  (" << r.file << ", " << r.failed << " of "
                 << total << " expectations failed)\n";
        if (style_.trace) out_ << '\n';
        out_.flush();
    }

    void summary(const Summary& s) override {
        out_ << paint(kBold, s.filtered ? "Summary of what the filters kept" : "Summary") << "  "
             << s.deliveries << " messages delivered, " << s.sends << " sent by the panel, "
             << s.logs << " log lines\n";
        out_ << "  messages by peer (to it / from it):\n";
        for (const auto& p : s.peers)
            out_ << "    " << pad(p.peer, 24) << pad(std::to_string(p.toPeer), 5) << " / "
                 << p.fromPeer << '\n';
        // A filtered summary holds counts and peers only. Stopping here avoids printing "none" for
        // analytics, pages and the rest, which would read as if nothing had happened.
        if (s.filtered) {
            out_.flush();
            return;
        }
        out_ << "  analytics events by code:";
        if (s.analytics.empty()) out_ << " none";
        out_ << '\n';
        for (const auto& [code, n] : s.analytics) out_ << "    " << pad(code, 48) << n << '\n';
        list("pages opened", s.pages);
        list("dialogs shown", s.dialogs);
        list("downloads ordered", s.downloads);
        out_.flush();
    }

    void closing(int passed, int failed) override {
        out_ << passed << " passed, " << failed << " failed\n";
        out_.flush();
    }

    // The stream keeps its error state once a write has failed, so this stays true for later calls
    // unless the state is cleared elsewhere.
    bool failed() const override { return !out_; }

private:
    static constexpr const char* kBold = "\033[1m";
    static constexpr const char* kDim = "\033[2m";
    static constexpr const char* kRed = "\033[31m";
    static constexpr const char* kGreen = "\033[32m";
    static constexpr const char* kYellow = "\033[33m";
    static constexpr const char* kCyan = "\033[36m";

    // The closing code resets all attributes, not just the one set here, so painted text should
    // not be nested inside other painted text: the outer colour would end with the inner one.
    std::string paint(const char* code, const std::string& text) const {
        return style_.color ? std::string(code) + text + "\033[0m" : text;
    }

    // Pads to a column counted in bytes. Text that fills or exceeds the width still gets one
    // space, so it never runs into the next column: at width 5, "12" becomes "12" and three
    // spaces, "123456" becomes "123456" and one. Pad before painting, since colour codes would
    // count towards the width.
    static std::string pad(const std::string& s, std::size_t width) {
        return s.size() >= width ? s + " " : s + std::string(width - s.size(), ' ');
    }

    void list(const char* what, const std::vector<std::string>& items) {
        out_ << "  " << what << ":";
        if (items.empty()) out_ << " none";
        out_ << '\n';
        // Masked here, at printing; summarize() copies these texts as they were observed.
        for (const auto& item : items) out_ << "    " << secrets_.mask(item) << '\n';
    }

    // A reply on one line; `width` 0: in full.
    std::string shown(const std::optional<std::string>& reply, std::size_t width) const {
        // A missing reply is printed without quotes, so it differs both from an empty reply,
        // printed as a bare pair of quotes, and from a reply whose text happens to be (null).
        if (!reply) return "(null)";
        if (reply->empty()) return "\"\"";
        // Masked before the cut below; the other way round, a secret cut in half might no longer
        // be recognised.
        std::string text = secrets_.mask(*reply);
        // Line breaks and tabs become spaces, since the caller continues on the same line after
        // the reply.
        for (char& c : text)
            if (c == '\n' || c == '\r' || c == '\t') c = ' ';
        if (width > 0 && text.size() > width) {
            // Steps back over UTF-8 continuation bytes (10xxxxxx), so that no character is split.
            // With width 48 and a two-byte character at bytes 47 and 48, text[48] is a
            // continuation byte, so cut moves to 47 and the whole character is dropped. The size
            // check above keeps text[cut] in range.
            std::size_t cut = width;
            while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
            text = text.substr(0, cut) + "…";
        }
        return "\"" + text + "\"";
    }

    // Prints a text over several lines with the label on the first and blanks of the same length
    // on the rest, so the content lines up. An empty text prints nothing, not even the label.
    void payload(const std::string& indent, const char* label, const std::string& text) {
        if (text.empty()) return;
        // Masked before the layout is changed, so that the mask sees the text as recorded and not
        // already spread over lines.
        std::istringstream lines(prettyXml(secrets_.mask(text)));
        std::string line;
        bool first = true;
        while (std::getline(lines, line)) {
            out_ << indent << "    "
                 << paint(kDim,
                          first ? std::string(label) : std::string(std::string(label).size(), ' '))
                 << ' ' << line << '\n';
            first = false;
        }
    }

    // A text of the trace, masked, and clipped unless -v asks for it in full.
    std::string shownText(const std::string& text) const {
        std::string masked = secrets_.mask(text);
        return style_.verbose ? masked : clipText(masked, kTraceTextBytes);
    }

    // The level applies to log events only; other kinds pass. With logLevel 20, a log of level 10
    // is hidden and one of level 20 is shown.
    bool shownLog(const TraceEvent& e) const {
        return e.kind != EventKind::Log || e.level >= style_.logLevel;
    }

    // Turns a flat list of events back into a nested picture. It expects them in rising sequence
    // order: depth gives the indentation, and a delivery's end tells after which events its reply
    // belongs.
    void printBlock(const std::vector<TraceEvent>& events, const std::string& base) {
        // Used as a stack with the innermost delivery at the back. The pointers refer to elements
        // of events, which is not changed while they are held.
        std::vector<const TraceEvent*> open;  // deliveries whose reply is still to print
        auto closeUpTo = [&](uint64_t sequence) {
            // Prints the replies of deliveries that ended before the given sequence, innermost
            // first. A delivery with sequence 5 and end 9 stays open for a send at 7, and its
            // reply is printed just before an event at 10.
            while (!open.empty() && open.back()->end < sequence) {
                printReply(*open.back(), base);
                open.pop_back();
            }
        };
        for (std::size_t i = 0; i < events.size(); ++i) {
            const TraceEvent& e = events[i];
            // Hidden logs are skipped before closeUpTo, so they neither print nor bring out a
            // reply; the next visible event or the end of the block does that.
            if (!shownLog(e)) continue;
            // Has to run before the event is printed, or the reply of a finished delivery would
            // appear below something that came after it.
            closeUpTo(e.sequence);
            const std::string indent =
                base + std::string(static_cast<std::size_t>(e.depth) * 4, ' ');
            switch (e.kind) {
                case EventKind::Delivery: {
                    std::string head = "▶ " + e.from + " → " + e.to + "  " + e.name;
                    out_ << indent << paint(kBold, head)
                         << (e.worker ? paint(kCyan, "  [worker thread]") : "")
                         << (e.depth > 0 ? paint(kCyan, "  [re-entrant: inside the send above]")
                                         : "")
                         << at(e) << '\n';
                    if (style_.verbose)
                        payload(indent, e.lifecycle ? "arguments" : "payload", e.payload);
                    // Only a delivery whose end lies after its own sequence gets a reply line
                    // later; for others just the heading is printed.
                    if (e.end > e.sequence) open.push_back(&e);
                    break;
                }
                case EventKind::Send: {
                    // A run of the same request (the string table's lookups) reads as one line.
                    std::size_t run = 1;
                    // With verbose each send is printed with its payload, so run stays 1 and
                    // nothing is folded.
                    if (!style_.verbose) {
                        for (std::size_t j = i + 1; j < events.size(); ++j) {
                            const TraceEvent& n = events[j];
                            // A log line that will not be shown does not break a run, since the
                            // reader would see no reason for the break.
                            if (!shownLog(n)) continue;
                            // Another visible kind of event, another target or name, or a
                            // different depth ends the run; folding across depths would hide which
                            // delivery a send belongs to.
                            if (n.kind != EventKind::Send || n.to != e.to || n.name != e.name ||
                                n.depth != e.depth)
                                break;
                            run = j - i + 1;
                        }
                    }
                    std::string line =
                        e.from + " → " + e.to + "  " + e.name + "  " + (e.async ? "async" : "sync");
                    // Below this threshold each send keeps its own line, because the folded line
                    // leaves out the replies and summaries.
                    if (run >= 5) {
                        out_ << indent << line << paint(kBold, "  ×" + std::to_string(run))
                             << paint(kDim, "  (-v shows each)") << at(e) << '\n';
                        // Moves to the last send of the run, and the loop's own ++i then steps
                        // past it: i = 3 with run = 6 gives 8, so 9 is next. The loop that follows
                        // also passes over hidden logs behind the run.
                        i += run - 1;
                        while (i + 1 < events.size() && !shownLog(events[i + 1])) ++i;
                        break;
                    }
                    // The short form is used with verbose too, as the reply then follows in full
                    // through payload() below.
                    out_ << indent << line << "  ⇒ " << shown(e.reply, 48);
                    if (!e.summary.empty()) out_ << paint(kDim, "  · " + shownText(e.summary));
                    out_ << at(e) << '\n';
                    if (style_.verbose) {
                        payload(indent, "payload", e.payload);
                        // The two spaces after "reply" bring it to the seven characters of
                        // "payload", so both texts start in the same column.
                        if (e.reply && !e.reply->empty()) payload(indent, "reply  ", *e.reply);
                    }
                    break;
                }
                case EventKind::Log: {
                    // Level 40 and above is red and 20 to 29 yellow; the rest is dim, which
                    // includes 30 to 39 as well as everything below 20.
                    const char* colour = e.level >= 40                   ? kRed
                                         : e.level >= 20 && e.level < 30 ? kYellow
                                                                         : kDim;
                    // The component names the source of the line; the module stands in when it is
                    // empty.
                    out_ << indent
                         << paint(colour, "· log " + std::to_string(e.level) + " " +
                                              (e.component.empty() ? e.module : e.component) +
                                              ": " + shownText(e.text))
                         << at(e) << '\n';
                    break;
                }
                case EventKind::Note:
                    out_ << indent << paint(kYellow, "! " + shownText(e.text)) << at(e) << '\n';
                    break;
            }
        }
        // No event follows to bring out the replies still open at the end of the block, so the
        // largest sequence number closes them, innermost first.
        closeUpTo(UINT64_MAX);
    }

    // Ends a delivery at the indentation of its heading, as both use the delivery's depth. Three
    // endings are possible: not delivered, a lifecycle call's return value, or a reply.
    void printReply(const TraceEvent& d, const std::string& base) {
        const std::string indent = base + std::string(static_cast<std::size_t>(d.depth) * 4, ' ');
        // A missing reply means "not delivered" only for a message; a lifecycle call without one
        // goes on to the branch below and prints "returned ?".
        if (!d.reply && !d.lifecycle) {
            out_ << indent << paint(kBold, "◀ not delivered") << '\n';
            return;
        }
        if (d.lifecycle) {
            out_ << indent << paint(kBold, "◀ " + d.name + " returned " + d.reply.value_or("?"))
                 << took(d) << '\n';
            return;
        }
        // Width 0 gives the reply in full with verbose; otherwise it is cut at 100 bytes, more
        // than the 48 of a send, as this line carries little else.
        out_ << indent << paint(kBold, "◀ reply ") << shown(d.reply, style_.verbose ? 0 : 100)
             << took(d) << '\n';
    }

    // With timing on: when the event happened, and how long a delivery took.
    std::string at(const TraceEvent& e) const {
        return style_.timing ? paint(kDim, "  @" + readableMicros(e.timeUs)) : std::string();
    }
    std::string took(const TraceEvent& d) const {
        // A delivery without a recorded duration prints nothing rather than a zero.
        if (!style_.timing || !d.durationUs) return {};
        return paint(kDim, "  (" + readableMicros(*d.durationUs) + ")");
    }

    // The stream and the secrets are held by reference and must outlive the sink; the style is a
    // copy, so later changes to the caller's have no effect.
    std::ostream& out_;
    const Secrets& secrets_;
    TextStyle style_;
};

}  // namespace

// Switches to seconds at one million microseconds and always prints three decimals: 42 gives
// "0.042 ms", 12500 gives "12.500 ms" and 1234000 gives "1.234 s". The largest 64-bit value takes
// about 20 characters, so the buffer of 32 is enough.
std::string readableMicros(uint64_t us) {
    char text[32];
    if (us < 1000000)
        std::snprintf(text, sizeof text, "%.3f ms", static_cast<double>(us) / 1e3);
    else
        std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(us) / 1e6);
    return text;
}

// The sink keeps references to out and secrets, so the caller must keep both alive as long as the
// returned object.
std::unique_ptr<Sink> makeTextSink(std::ostream& out, const Secrets& secrets, TextStyle style) {
    return std::make_unique<TextSink>(out, secrets, style);
}

}  // namespace vantle::tool
