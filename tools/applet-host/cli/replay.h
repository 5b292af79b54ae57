// `applet-host replay TRACE.jsonl`: a trace saved with --format json shown
// again, as text, JSON lines or a diagram, with only what the filters keep,
// and a closing summary of what the run exercised.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "cli/options.h"
#include "scenario/trace.h"

namespace vantle::tool {

int replay(const Options& options);

// A filter of --filter: terms joined by "&", each of which must hold, a term
// "!" before it holding when it does not. A term is peer:ID, name:MESSAGE
// (exactly), peer~TEXT, name~TEXT (containing TEXT in any case), text:WORDS
// (in a payload, reply, log line or note, in any case), or a bare word for any
// of them.
struct TraceFilter {
    enum class Field { Any, Peer, Name, Text };
    struct Term {
        Field field = Field::Any;
        std::string value;
        bool anyCase = false;  // "~": contained, in any case
        bool negated = false;
        bool keeps(const TraceEvent& event) const;
    };
    std::string text;  // as given
    std::vector<Term> terms;
    // Throws ToolError for a kind of term that does not exist, or an empty one.
    static TraceFilter parse(const std::string& text);
    bool keeps(const TraceEvent& event) const;
};

// What a trace holds, to warn of filters that name what it never has.
struct TraceNames {
    std::set<std::string> peers, names;
    void add(const TraceEvent& event);
    // Warnings, one line each, with the name each looks like a slip for.
    std::vector<std::string> unknown(const TraceFilter& filter) const;
};

// The events of a block that the filters keep, with the deliveries that hold
// them (so that each kept event is shown in its place); all with no filter.
std::vector<TraceEvent> filterBlock(const std::vector<TraceEvent>& block,
                                    const std::vector<TraceFilter>& filters);

}  // namespace vantle::tool
