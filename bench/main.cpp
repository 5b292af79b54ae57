// The benchmark suite of the applet. Without options it runs every benchmark
// and prints a summary; --instructions=FLOW --impl=library|floor --count=N
// instead runs N messages of one case inside measuredRegion(), for
// scripts/callgrind.sh to count instructions there.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "flows.h"
#include "summary.h"

// Callgrind collects inside this function only (--toggle-collect): one
// message, without its unmeasured preparation.
extern "C" __attribute__((noinline)) void measuredRegion(const std::function<void()>& run) {
    run();
    // The barrier after the call keeps it from becoming a tail call, which would leave this
    // function, and so end the collection, before the message has run.
    asm volatile("" ::: "memory");
}

namespace {

using vantle::bench::FlowCase;

// Runs the first case that matches both names. The result becomes the exit status: 0 after a run,
// 1 when the case's setup returns an error text, 2 when no case matches.
int countInstructions(std::string_view flow, std::string_view impl, long count) {
    for (const FlowCase& c : vantle::bench::flowCases()) {
        if (c.flow != flow || c.impl != impl) continue;
        if (c.setup) {
            if (const std::string error = c.setup(); !error.empty()) {
                std::fprintf(stderr, "%s/%s: %s\n", c.flow.c_str(), c.impl.c_str(), error.c_str());
                return 1;
            }
        }
        // One round of the case. The before and after hooks stay outside measuredRegion(), so what
        // they execute is not counted; a warm-up round calls run directly and is not counted
        // either.
        auto once = [&](bool measured) {
            if (c.before) c.before();
            if (measured)
                measuredRegion(c.run);
            else
                c.run();
            if (c.after) c.after();
        };
        for (int i = 0; i < 3; ++i) once(false);  // warm: first uses of static state
        // A count of zero or less, which std::atol also gives for text that is no number, leaves
        // only the three warm-up rounds.
        for (long i = 0; i < count; ++i) once(true);
        std::printf("%s %s %ld\n", c.flow.c_str(), c.impl.c_str(), count);
        return 0;
    }
    std::fprintf(stderr, "no case %.*s/%.*s\n", static_cast<int>(flow.size()), flow.data(),
                 static_cast<int>(impl.size()), impl.data());
    return 2;
}

// Finds the first "name=value" argument and returns a view into argv. The test for '=' right after
// the name keeps a longer option with the same beginning from matching. An absent option and an
// empty value both give an empty view.
std::string_view option(int argc, char** argv, std::string_view name) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=')
            return arg.substr(name.size() + 1);
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (vantle::bench::workDirectory().empty()) {
        std::perror("vantle_bench: cannot make its work directory");
        return 1;
    }
    int status = 0;
    if (const std::string_view flow = option(argc, argv, "--instructions"); !flow.empty()) {
        const std::string_view impl = option(argc, argv, "--impl");
        const std::string count(option(argc, argv, "--count"));
        status = countInstructions(flow, impl.empty() ? "library" : impl,
                                   count.empty() ? 1000 : std::atol(count.c_str()));
    } else {
        vantle::bench::registerBenchmarks();
        // Initialize takes the library's own flags out of argv, so whatever is left is unknown to
        // it and stops the run.
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
        vantle::bench::SummaryReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        reporter.printSummary();
        benchmark::Shutdown();
    }
    vantle::bench::removeWorkDirectory();
    return status;
}
