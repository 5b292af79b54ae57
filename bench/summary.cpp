/*
 * Collects one result per benchmark while the suite runs, then prints them as tables against their
 * targets. ReportRuns() fills results_ and passes the runs on to the console; printSummary() only
 * reads the map, so it has to come after the run. The two meet in the run names: each table
 * rebuilds the names that the benchmark library composes, suffixes included, and leaves out what
 * it does not find. A benchmark that was filtered out therefore shortens the report and is no
 * error. A "!" marks a missed target but does not change the exit status.
 */
#include "summary.h"

#include <unistd.h>

#include <cstdio>
#include <string_view>
#include <thread>

#include "flows.h"

namespace vantle::bench {
namespace {

// Picks the unit by size: 0.0025 s gives "2.500 ms", 0.0000042 s gives "4.20 us", and anything
// below a microsecond is shown in whole nanoseconds.
std::string duration(double seconds) {
    char text[32];
    if (seconds >= 1e-3)
        std::snprintf(text, sizeof text, "%.3f ms", seconds * 1e3);
    else if (seconds >= 1e-6)
        std::snprintf(text, sizeof text, "%.2f us", seconds * 1e6);
    else
        std::snprintf(text, sizeof text, "%.0f ns", seconds * 1e9);
    return text;
}

}  // namespace

void SummaryReporter::ReportRuns(const std::vector<Run>& runs) {
    // With repetitions the median stands for the case; otherwise its one run.
    const Run* chosen = nullptr;
    for (const Run& run : runs) {
        // Aggregates other than the median, such as the mean, are passed over. Among plain runs
        // the last one wins, but none replaces a median already chosen, so the order of the runs
        // does not matter to it.
        if (run.run_type == Run::RT_Aggregate) {
            if (run.aggregate_name == "median") chosen = &run;
        } else if (!chosen || chosen->run_type != Run::RT_Aggregate) {
            chosen = &run;
        }
    }
    if (chosen) {
        Result result;
        result.skipped = chosen->error_occurred;
        result.error = chosen->error_message;
        // Aggregates carry the statistic of the runs' totals over the same
        // iteration count, so both kinds divide alike.
        if (chosen->iterations > 0) {
            // Accumulated times cover all iterations. With none, both figures keep their default
            // of zero and nothing is divided by zero.
            const auto iterations = static_cast<double>(chosen->iterations);
            result.secondsPerIteration = chosen->real_accumulated_time / iterations;
            result.cpuSecondsPerIteration = chosen->cpu_accumulated_time / iterations;
        }
        for (const auto& [key, counter] : chosen->counters) result.counters[key] = counter.value;
        // The run name does not include the "_median" suffix that the console shows, so lookups
        // use the same key for a plain run and for an aggregate. A later report under the same
        // name replaces the earlier one.
        results_[chosen->run_name.str()] = result;
    }
    ConsoleReporter::ReportRuns(runs);
}

void SummaryReporter::printSummary() const {
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    std::printf("\nSummary (%ld cores online, nproc; real time per message)\n", cores);

    bool header = false;
    // Only the library's cases make rows; the floor's figures are read from counters of the same
    // result.
    for (const FlowCase& c : flowCases()) {
        if (c.impl != "library") continue;
        const auto flow = results_.find("Flow/" + c.flow + "/manual_time");
        if (flow == results_.end()) continue;
        // The header waits for the first row, so that a filtered run prints no empty table. The
        // tables below do the same.
        if (!header) {
            std::printf("\n%-44s %11s %11s %7s %7s %13s %12s\n", "flow", "library", "floor",
                        "ratio", "target", "allocs/msg", "floor allocs");
            header = true;
        }
        // This test must precede the counter lookups: at() throws for a counter that is missing,
        // and a skipped run need not have set any.
        if (flow->second.skipped) {
            std::printf("%-44s skipped: %s\n", c.title.c_str(), flow->second.error.c_str());
            continue;
        }
        const auto& m = flow->second.counters;
        const double ratio = m.at("ratio");
        char allocText[32];
        // A negative allowedAllocations means that the limit follows the floor: with 3 floor
        // allocations and a reply that carries data, 4 are allowed.
        const double allowed = c.allowedAllocations >= 0
                                   ? c.allowedAllocations
                                   : m.at("floor_allocs") + (c.replyCarriesData ? 1 : 0);
        // The margin of 0.05 is half of the last digit printed: against a limit of 4, an average
        // of 4.04 shows as 4.0 and passes, while 4.1 gets the mark.
        std::snprintf(allocText, sizeof allocText, "%.1f (<=%.0f)%s", m.at("allocs"), allowed,
                      m.at("allocs") <= allowed + 0.05 ? "" : "!");
        std::printf("%-44s %11s %11s %7.2f %5.1fx%s %13s %12.1f\n", c.title.c_str(),
                    duration(m.at("library")).c_str(), duration(m.at("floor")).c_str(), ratio,
                    c.targetRatio, ratio <= c.targetRatio ? " " : "!", allocText,
                    m.at("floor_allocs"));
        // The load time is a separate benchmark and an optional second line; its absence does not
        // affect the row above.
        if (const auto load = results_.find("Flow/" + c.flow + "/load/manual_time");
            load != results_.end() && !load->second.skipped)
            std::printf("%-44s %11s   (dlopen + initialize + dlclose; not in the time above)\n",
                        "  fresh load of the library",
                        duration(load->second.secondsPerIteration).c_str());
    }

    header = false;
    for (const char* name :
         {"Scaling/qova.files.QuotaPush", "Scaling/any.drov.app.UpdateActiveCloudCompleted",
          "Scaling/Search", "Scaling/UserContextData"}) {
        // Messages that are handled one at a time cannot gain from more threads, so they are held
        // to keeping their rate rather than to a speed-up.
        const bool takesTurns = std::string_view(name).starts_with("Scaling/Search") ||
                                std::string_view(name).starts_with("Scaling/UserContextData");
        double rates[4] = {};
        double cpu[4] = {};
        const int threads[4] = {1, 2, 4, 8};
        for (int i = 0; i < 4; ++i) {
            const auto it = results_.find(std::string(name) +
                                          "/real_time/threads:" + std::to_string(threads[i]));
            // A missing thread count leaves its rate and CPU time at zero, and the row is still
            // printed.
            if (it == results_.end() || it->second.skipped) continue;
            if (it->second.counters.count("items_per_second"))
                rates[i] = it->second.counters.at("items_per_second");
            cpu[i] = it->second.cpuSecondsPerIteration;
        }
        // The rate of one thread is the divisor of every speed-up, so without it the whole block
        // is left out.
        if (rates[0] == 0) continue;
        if (!header) {
            std::printf("\n%-48s %14s %14s %14s %14s\n", "messages/s from N threads", "1", "2", "4",
                        "8");
            header = true;
        }
        // Skips the eight characters of "Scaling/".
        std::printf("%-48s", name + 8);
        for (double rate : rates) std::printf(" %14.0f", rate);
        std::printf("\n%-48s", "  speed-up over one thread");
        // For example, 100,000 messages/s from one thread and 350,000 from four give 3.50x in the
        // third column.
        for (double rate : rates) std::printf(" %13.2fx", rate / rates[0]);
        if (takesTurns)
            std::printf("   (target: 8 threads >= 0.8x, one at a time)\n");
        else
            std::printf("   (target: 8 threads >= 4x%s)\n",
                        cores < 8 ? ", not binding below 8 cores" : "");
        // Flat when nothing is shared; it rises with contention, and unlike
        // the rate it does not depend on how busy the machine's other cores are.
        std::printf("%-48s", "  CPU time per message");
        for (double seconds : cpu) std::printf(" %14s", duration(seconds).c_str());
        if (takesTurns && cpu[0] > 0)
            std::printf("   (target: 8 threads <= 1.5x: %.2fx)", cpu[3] / cpu[0]);
        std::printf("\n");
    }

    // The messages that take turns, one thread's batch and eight threads'
    // in turn: their ratio holds while the machine's speed moves.
    header = false;
    for (const char* name : {"Contention/Search", "Contention/UserContextData"}) {
        const auto it = results_.find(std::string(name) + "/manual_time");
        if (it == results_.end() || it->second.skipped) continue;
        if (!header) {
            std::printf("\n%-48s %14s %14s %9s %14s %14s %9s\n",
                        "1 thread and 8, alternating batches", "1 thread /s", "8 threads /s",
                        "8 over 1", "CPU/msg, 1", "CPU/msg, 8", "8 over 1");
            header = true;
        }
        const auto& m = it->second.counters;
        // The two marks look in opposite directions: the rate ratio fails below 0.8, the CPU ratio
        // above 1.5. Adding 11 to the name skips "Contention/".
        std::printf("%-48s %14.0f %14.0f %8.2fx%s %14s %14s %8.2fx%s\n", name + 11, m.at("rate_1"),
                    m.at("rate_8"), m.at("ratio"), m.at("ratio") >= 0.8 ? " " : "!",
                    duration(m.at("cpu_1")).c_str(), duration(m.at("cpu_8")).c_str(),
                    m.at("cpu_ratio"), m.at("cpu_ratio") <= 1.5 ? " " : "!");
    }
    // Here header tells whether a row was printed, so the targets never stand alone.
    if (header) std::printf("%-48s (targets: rate >= 0.8x, CPU per message <= 1.5x)\n", "");

    // Nested same-named elements: a query linear in the document keeps the
    // time per MiB flat from 1 to 16 Mi units.
    header = false;
    // The sizes double, 1, 2, 4, 8 and 16, one for each column. The single row is put together
    // piece by piece without a line end.
    for (int mebiUnits = 1; mebiUnits <= 16; mebiUnits *= 2) {
        const auto it = results_.find("Nesting/any.drov.app.UpdateActiveCloudCompleted/" +
                                      std::to_string(mebiUnits) + "/real_time");
        if (it == results_.end() || it->second.skipped) continue;
        if (!header) {
            std::printf("\n%-48s %10s %10s %10s %10s %10s\n",
                        "1,000 nested \"message\", time per MiB at", "1 Mi units", "2", "4", "8",
                        "16");
            std::printf("%-48s", "  any.drov.app.UpdateActiveCloudCompleted");
            header = true;
        }
        std::printf(" %10s", duration(it->second.counters.at("seconds_per_MiB")).c_str());
    }
    // Ends the row, if one was begun.
    if (header) std::printf("   (target: flat)\n");

    if (const auto memory = results_.find("Memory/1M_mixed_messages/iterations:1");
        memory != results_.end() && !memory->second.skipped) {
        const auto& m = memory->second.counters;
        // Growth is counted from 10,000 messages, not from the start, so memory that is taken once
        // during the first messages does not count as a leak. It can be negative, hence the signed
        // format.
        const double growth = m.at("rss_1M_KiB") - m.at("rss_10k_KiB");
        std::printf(
            "\nresident size after 10,000 mixed messages %.0f KiB, after 1,000,000 %.0f KiB: "
            "%+.0f KiB (target: within 1024 KiB)\nheap in use after 10,000 %.0f KiB, after "
            "1,000,000 %.0f KiB: %+.0f KiB\n",
            m.at("rss_10k_KiB"), m.at("rss_1M_KiB"), growth, m.at("heap_10k_KiB"),
            m.at("heap_1M_KiB"), m.at("heap_1M_KiB") - m.at("heap_10k_KiB"));
    }
}

}  // namespace vantle::bench
