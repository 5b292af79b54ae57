// `applet-host replay TRACE.jsonl`: a trace saved with --format json shown
// again, as text, JSON lines or a diagram, with only what the filters keep,
// and a closing summary of what the run exercised.
#pragma once

#include <string>
#include <vector>

#include "cli/options.h"
#include "scenario/trace.h"

namespace vantle::tool {

int replay(const Options& options);

// A filter of --filter: peer:ID, name:MESSAGE, text:WORDS, or a bare word for
// any of the three.
struct TraceFilter {
    enum class Field { Any, Peer, Name, Text };
    Field field = Field::Any;
    std::string value;
    static TraceFilter parse(const std::string& text);
    bool keeps(const TraceEvent& event) const;
};

// The events of a block that the filters keep, with the deliveries that hold
// them (so that each kept event is shown in its place); all with no filter.
std::vector<TraceEvent> filterBlock(const std::vector<TraceEvent>& block,
                                    const std::vector<TraceFilter>& filters);

}  // namespace vantle::tool
