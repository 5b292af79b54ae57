// The suite's own report after the benchmark library's: per flow the time,
// the floor and their ratio, the allocations, and the scaling and memory
// figures, each against its target.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace vantle::bench {

// Keeps what the console reporter shows, for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;
    void printSummary() const;

private:
    struct Result {
        double secondsPerIteration = 0;
        double cpuSecondsPerIteration = 0;  // summed over the threads of a threaded run
        std::map<std::string, double> counters;
        bool skipped = false;
        std::string error;
    };
    // By run name (with its "/threads:N" suffix).
    std::map<std::string, Result> results_;
};

}  // namespace vantle::bench
