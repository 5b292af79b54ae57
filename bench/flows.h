// The measured flows. Each flow has two cases, the library driven through its
// C entry points by the lean host, and its floor; both run in the same binary
// and the same run, in alternating batches, so that a busy machine slows both
// alike and their ratio holds.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vantle::bench {

struct FlowCase {
    std::string flow{};   // "2_quota", ...: the key shared by a flow's cases
    std::string impl{};   // "library", "floor", or "load" (the cost of a fresh load)
    std::string title{};  // what the summary calls the flow
    // Prepares the state the case needs and checks that the library takes the
    // path that is meant; returns why not, or nothing.
    std::function<std::string()> setup{};
    // Unmeasured work around each message (a fresh load of the library).
    std::function<void()> before{};
    std::function<void()> run{};
    std::function<void()> after{};
    // Messages in one batch of the alternation: about a millisecond's worth,
    // long enough that one side's leftovers (caches, the heap's trimmed top)
    // barely touch the other's figure and that reading the clock costs
    // nothing, short enough that both sides see the same machine.
    int batch = 1;
    double targetRatio = 1.1;
    // Heap allocations a message may make; negative: the floor's, plus one
    // when the reply to the host carries data (the copy the contract makes).
    double allowedAllocations = -1;
    bool replyCarriesData = false;
};

// Every case, flows in order, the library's case before its floor's.
const std::vector<FlowCase>& flowCases();

// Registers the flows, the scaling runs and the memory run with the
// benchmark library.
void registerBenchmarks();

// The directory the suite works in: the fresh copies of the library and an
// empty configuration home.
const std::string& workDirectory();
void removeWorkDirectory();

}  // namespace vantle::bench
