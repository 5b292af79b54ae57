#include "flows.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "alloc_counter.h"
#include "floors.h"
#include "lean_host.h"
#include "payloads.h"

namespace vantle::bench {
namespace {

namespace fs = std::filesystem;

// The library's string keeps up to seven UTF-16 units in the object itself.
constexpr std::size_t kInlineTextUnits = 7;
constexpr std::size_t kFirstRunLocalizationRequests = 89;

std::string libraryPath() {
    if (const char* path = std::getenv("VANTLE_LIBRARY"); path && *path) return path;
    return VANTLE_LIBRARY_PATH;
}

// A copy under another name, so that it loads fresh beside the copy that the
// other flows keep loaded.
const std::string& freshCopyPath() {
    static const std::string path = [] {
        const fs::path copy = fs::path(workDirectory()) / "libVantlePanel_BL.fresh.so";
        fs::copy_file(libraryPath(), copy, fs::copy_options::overwrite_existing);
        return copy.string();
    }();
    return path;
}

const Inbound& unknownMessage() {
    static const Inbound m(kUnknownName, kUnknownPayload);
    return m;
}
const Inbound& quotaMessage() {
    static const Inbound m(kQuotaPushName, kQuotaPayload);
    return m;
}
const Inbound& downloadMessage() {
    static const Inbound m(kWillStartDownloadName, kDownloadPayload);
    return m;
}
const Inbound& initMessage() {
    static const Inbound m(kInitName, kInitPayload);
    return m;
}
const Inbound& featuresMessage() {
    static const Inbound m(kUserContextDataName, kFeaturesPayload);
    return m;
}
const Inbound& designLibraryOffMessage() {
    static const Inbound m(kUserContextDataName, kDesignLibraryOffPayload);
    return m;
}
const Inbound& relayMessage() {
    static const Inbound m(kStorageQueryResponseName, storageQueryResponse());
    return m;
}
const Inbound& activeCloudMessage() {
    static const Inbound m(kActiveCloudName, kActiveCloudPayload);
    return m;
}
const Inbound& searchMessage() {
    static const Inbound m(kSearchName, kSearchPayload);
    return m;
}

// The library every flow but the first run of "Init" uses: started, with its
// UI up (one "Init", the preference anyAssetDownloadedYet set). Never
// unloaded.
LoadedLibrary& mainLibrary() {
    static LoadedLibrary* library = [] {
        auto* loaded = new LoadedLibrary(libraryPath());
        if (loaded->ok()) {
            loaded->initialize();
            loaded->deliver(initMessage());
        }
        return loaded;
    }();
    return *library;
}

std::string join(const std::vector<std::u16string>& names) {
    std::string out;
    for (const auto& name : names) out += (out.empty() ? "" : ", ") + toUtf8(name);
    return "[" + out + "]";
}

// The names of the messages sent while `work` runs.
std::vector<std::u16string> sendsOf(const std::function<void()>& work,
                                    std::vector<SentMessage>* copy = nullptr) {
    std::vector<SentMessage> sent;
    observeSends(&sent);
    work();
    observeSends(nullptr);
    std::vector<std::u16string> names;
    for (const auto& m : sent) names.push_back(m.name);
    if (copy) *copy = std::move(sent);
    return names;
}

// Delivers the message once and checks its reply and what it sent.
std::string expect(const LoadedLibrary& library, const Inbound& message, std::u16string_view reply,
                   const std::vector<std::u16string>& sends) {
    std::u16string got;
    const auto sent = sendsOf([&] { got = library.deliverAndCopy(message); });
    if (got != reply)
        return toUtf8(message.name()) + " replied \"" + toUtf8(got) + "\" instead of \"" +
               toUtf8(reply) + "\"";
    if (sent != sends)
        return toUtf8(message.name()) + " sent " + join(sent) + ", not " + join(sends);
    return {};
}

std::string mainLibraryError() {
    const LoadedLibrary& library = mainLibrary();
    return library.ok() ? std::string() : "cannot load " + libraryPath() + ": " + library.error();
}

std::vector<std::u16string> laterInitSends() {
    return {u"LoadApplet",
            u"GetValue",
            u"GetValue",
            u"GetValue",
            u"IsPrivateCloudAvailable",
            u"getKyroClientID",
            u"GetUserProfileXml",
            u"GetUserProfileXml",
            u"GetCurrentApplicationVersion",
            u"INIT"};
}

// One first run of "Init" on a fresh load, watched: what the floor rebuilds.
struct FirstRun {
    std::string error;
    InitTraffic traffic;
};

const FirstRun& firstRun() {
    static const FirstRun observed = [] {
        FirstRun result;
        std::vector<SentMessage> sent;
        {
            LoadedLibrary fresh(freshCopyPath());
            if (!fresh.ok()) {
                result.error = "cannot load " + freshCopyPath() + ": " + fresh.error();
                return result;
            }
            fresh.initialize();
            sendsOf([&] { fresh.deliver(initMessage()); }, &sent);
        }
        if (LoadedLibrary::isMapped(freshCopyPath())) {
            result.error = "the library stays mapped after dlclose: no first run can be measured";
            return result;
        }
        for (const SentMessage& m : sent) {
            if (m.name == u"LocalizeData")
                result.traffic.localizationRequests.push_back(toUtf8(m.payload));
            else if (m.name == u"GetValue")
                result.traffic.preferenceRequests.push_back(toUtf8(m.payload));
            else if (m.name == u"INIT")
                result.traffic.startupData = toUtf8(m.payload);
        }
        if (result.traffic.localizationRequests.size() != kFirstRunLocalizationRequests ||
            result.traffic.preferenceRequests.size() != 3 || result.traffic.startupData.empty())
            result.error = "the first \"Init\" sent " +
                           std::to_string(result.traffic.localizationRequests.size()) +
                           " localisation requests, " +
                           std::to_string(result.traffic.preferenceRequests.size()) +
                           " preference requests and " +
                           (result.traffic.startupData.empty() ? "no" : "its") + " start-up data";
        return result;
    }();
    return observed;
}

// A fresh load of the library, started, for one first run of "Init".
std::unique_ptr<LoadedLibrary> gFresh;

void loadFresh() {
    gFresh = std::make_unique<LoadedLibrary>(freshCopyPath());
    gFresh->initialize();
}

void unloadFresh() {
    gFresh.reset();
}

// Floors are built in their case's setup, outside the measured loop.
template <class Floor, int Variant = 0>
std::unique_ptr<Floor>& floorOf() {
    static std::unique_ptr<Floor> floor;
    return floor;
}

// A floor's case: built in its setup, outside the measured loop.
template <class Floor, int Variant = 0, class Make>
FlowCase floorCase(std::string flow, std::string title, Make make) {
    return {.flow = std::move(flow),
            .impl = "floor",
            .title = std::move(title),
            .setup =
                [make] {
                    auto& floor = floorOf<Floor, Variant>();
                    return floor ? std::string() : make(floor);
                },
            .run = [] { floorOf<Floor, Variant>()->run(); }};
}

// The setup of a case of the main library: it is loaded, and one delivery
// of `message` replies `reply` and sends `sends`.
std::function<std::string()> expecting(const Inbound& (*message)(), std::u16string reply,
                                       std::vector<std::u16string> sends,
                                       std::function<void()> prepare = {}) {
    return [=] {
        if (auto error = mainLibraryError(); !error.empty()) return error;
        if (prepare) prepare();
        return expect(mainLibrary(), message(), reply, sends);
    };
}

std::function<void()> delivering(const Inbound& (*message)()) {
    return [message] { mainLibrary().deliver(message()); };
}

std::vector<FlowCase> buildCases() {
    std::vector<FlowCase> cases;

    // 1. An unknown message name. Its floor has no payload to read: it copies
    // the message's texts and looks its name up.
    double inlineless = 0;
    for (std::u16string_view text : unknownMessage().copiedTexts())
        if (text.size() > kInlineTextUnits) ++inlineless;
    cases.push_back({.flow = "1_unknown",
                     .impl = "library",
                     .title = "unknown message name",
                     .setup = expecting(&unknownMessage, u"", {}),
                     .run = delivering(&unknownMessage),
                     .batch = 4096,
                     .allowedAllocations = inlineless});
    cases.push_back(floorCase<UnknownMessageFloor>(
        "1_unknown", "unknown message name", [](std::unique_ptr<UnknownMessageFloor>& floor) {
            floor = std::make_unique<UnknownMessageFloor>(unknownMessage().copiedTexts(),
                                                          Inbound::kName);
            return std::string();
        }));

    // 2. The storage quota notice: a constant reply.
    cases.push_back({.flow = "2_quota",
                     .impl = "library",
                     .title = "qova.files.QuotaPush",
                     .setup = expecting(&quotaMessage, u"Success", {}),
                     .run = delivering(&quotaMessage),
                     .batch = 512});
    cases.push_back(floorCase<QuotaFloor>("2_quota", "qova.files.QuotaPush",
                                          [](std::unique_ptr<QuotaFloor>& floor) {
                                              floor = std::make_unique<QuotaFloor>();
                                              return std::string();
                                          }));

    // 3. A download on the plain path: the design-library feature off and
    // room in the storage; anyAssetDownloadedYet is set, so no dialog.
    cases.push_back({.flow = "3_download",
                     .impl = "library",
                     .title = "WillStartDownload -> StartDownload",
                     .setup = expecting(&downloadMessage, u"Success",
                                        {u"qova.analytics.ets.sendEvent", u"GetFileSyncPref",
                                         u"GetUserProfileXml", u"StartDownload"},
                                        [] {
                                            mainLibrary().deliver(designLibraryOffMessage());
                                            mainLibrary().deliver(quotaMessage());
                                        }),
                     .run = delivering(&downloadMessage),
                     .batch = 64,
                     .allowedAllocations = 16});
    cases.push_back(floorCase<DownloadFloor>("3_download", "WillStartDownload -> StartDownload",
                                             [](std::unique_ptr<DownloadFloor>& floor) {
                                                 floor = std::make_unique<DownloadFloor>();
                                                 return std::string();
                                             }));

    // 4a. "Init" on the first run: a fresh load of the library for each
    // message, loaded and started outside the measured time; the cost of that
    // is measured on its own.
    const std::string firstTitle = "Init, first run (89 localisation requests)";
    cases.push_back({.flow = "4_init_first",
                     .impl = "load",
                     .title = firstTitle,
                     .setup = [] { return firstRun().error; },
                     .run = [] { LoadedLibrary(freshCopyPath()).initialize(); }});
    cases.push_back({.flow = "4_init_first",
                     .impl = "library",
                     .title = firstTitle,
                     .setup = [] { return firstRun().error; },
                     .before = &loadFresh,
                     .run = [] { gFresh->deliver(initMessage()); },
                     .after = &unloadFresh});
    cases.push_back(
        floorCase<InitFloor>("4_init_first", firstTitle, [](std::unique_ptr<InitFloor>& floor) {
            if (!firstRun().error.empty()) return firstRun().error;
            floor = std::make_unique<InitFloor>(firstRun().traffic, true);
            return std::string();
        }));

    // 4b. "Init" on a later run: every text is localised already.
    cases.push_back({.flow = "4_init_later",
                     .impl = "library",
                     .title = "Init, later run",
                     .setup = expecting(&initMessage, u"Success", laterInitSends()),
                     .run = delivering(&initMessage),
                     .batch = 10});
    cases.push_back(floorCase<InitFloor, 1>(
        "4_init_later", "Init, later run", [](std::unique_ptr<InitFloor>& floor) {
            if (!firstRun().error.empty()) return firstRun().error;
            floor = std::make_unique<InitFloor>(firstRun().traffic, false);
            return std::string();
        }));

    // 5. The feature flags, all four entries, with a UI up.
    cases.push_back({.flow = "5_features",
                     .impl = "library",
                     .title = "UserContextData, 4 entries, UI up",
                     .setup = expecting(&featuresMessage, u"Success",
                                        {u"HandleLMEPFeatureFlagChange", u"EnableVantle",
                                         u"HandleDesignLibraryFeatureFlagChange"}),
                     .run = delivering(&featuresMessage),
                     .batch = 100});
    cases.push_back(floorCase<FeaturesFloor>("5_features", "UserContextData, 4 entries, UI up",
                                             [](std::unique_ptr<FeaturesFloor>& floor) {
                                                 floor = std::make_unique<FeaturesFloor>();
                                                 return std::string();
                                             }));

    // 6. The storage service's reply, 64 Ki UTF-16 units, relayed as base64.
    const std::string relayTitle = "lmlibraries.service.QueryResponse 64 KiB";
    cases.push_back(
        {.flow = "6_relay",
         .impl = "library",
         .title = relayTitle,
         .setup = expecting(&relayMessage, u"Success", {u"QueryResponseFromStorageService"}),
         .run = delivering(&relayMessage),
         .batch = 10,
         .allowedAllocations = 2});
    cases.push_back(
        floorCase<RelayFloor>("6_relay", relayTitle, [](std::unique_ptr<RelayFloor>& floor) {
            floor = std::make_unique<RelayFloor>();
            return std::string();
        }));

    // 7. A search: its analytics event, and the search passed on to the UI.
    cases.push_back(
        {.flow = "7_search",
         .impl = "library",
         .title = "Search",
         .setup = expecting(&searchMessage, u"", {u"qova.analytics.ets.sendEvent", u"Search"}),
         .run = delivering(&searchMessage),
         .batch = 256});
    cases.push_back(
        floorCase<SearchFloor>("7_search", "Search", [](std::unique_ptr<SearchFloor>& floor) {
            floor = std::make_unique<SearchFloor>();
            return std::string();
        }));

    // 8. The active-cloud notice, off the main thread: stored, and told to the UI.
    const std::string cloudTitle = "any.drov.app.UpdateActiveCloudCompleted";
    cases.push_back(
        {.flow = "8_cloud",
         .impl = "library",
         .title = cloudTitle,
         .setup = expecting(&activeCloudMessage, u"Success", {u"UpdateActiveCloudCompleted"}),
         .run = delivering(&activeCloudMessage),
         .batch = 512});
    cases.push_back(floorCase<ActiveCloudFloor>("8_cloud", cloudTitle,
                                                [](std::unique_ptr<ActiveCloudFloor>& floor) {
                                                    floor = std::make_unique<ActiveCloudFloor>();
                                                    return std::string();
                                                }));
    return cases;
}

std::string setUp(const FlowCase& c) {
    return c.setup ? c.setup() : std::string();
}

// Runs `c` for `count` messages; returns the seconds they took, and adds
// their heap allocations to `allocations`. Work before and after each
// message, where there is some, is left out of both.
double timed(const FlowCase& c, int count, uint64_t& allocations) {
    using Clock = std::chrono::steady_clock;
    if (!c.before && !c.after) {
        const uint64_t before = allocationCount();
        const auto start = Clock::now();
        for (int i = 0; i < count; ++i) c.run();
        const auto end = Clock::now();
        allocations += allocationCount() - before;
        return std::chrono::duration<double>(end - start).count();
    }
    double seconds = 0;
    for (int i = 0; i < count; ++i) {
        if (c.before) c.before();
        const uint64_t before = allocationCount();
        const auto start = Clock::now();
        c.run();
        const auto end = Clock::now();
        allocations += allocationCount() - before;
        if (c.after) c.after();
        seconds += std::chrono::duration<double>(end - start).count();
    }
    return seconds;
}

// One flow: a batch of the library's messages, then a batch of the floor's,
// in turn. The benchmark's time is the pair's; the counters give each side
// per message.
void runFlow(benchmark::State& state, const FlowCase& library, const FlowCase& floor) {
    for (const FlowCase* c : {&library, &floor}) {
        if (const std::string error = setUp(*c); !error.empty()) {
            state.SkipWithError((c->impl + ": " + error).c_str());
            return;
        }
    }
    const int batch = library.batch;
    double librarySeconds = 0, floorSeconds = 0;
    uint64_t libraryAllocations = 0, floorAllocations = 0;
    for (auto _ : state) {
        const double l = timed(library, batch, libraryAllocations);
        const double f = timed(floor, batch, floorAllocations);
        librarySeconds += l;
        floorSeconds += f;
        state.SetIterationTime(l + f);
    }
    const double messages = static_cast<double>(state.iterations()) * batch;
    state.counters["library"] = librarySeconds / messages;
    state.counters["floor"] = floorSeconds / messages;
    state.counters["ratio"] = librarySeconds / floorSeconds;
    state.counters["allocs"] = static_cast<double>(libraryAllocations) / messages;
    state.counters["floor_allocs"] = static_cast<double>(floorAllocations) / messages;
}

// A case on its own: the cost of a fresh load of the library.
void runCase(benchmark::State& state, const FlowCase& c) {
    if (const std::string error = setUp(c); !error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    uint64_t allocations = 0;
    for (auto _ : state) state.SetIterationTime(timed(c, 1, allocations));
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

// Throughput of a message type that the host may deliver off its main thread.
void runScaling(benchmark::State& state, const Inbound& (*message)()) {
    if (state.thread_index() == 0) {
        if (const std::string error = mainLibraryError(); !error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    const LoadedLibrary& library = mainLibrary();
    const Inbound& m = message();
    for (auto _ : state) library.deliver(m);
    state.SetItemsProcessed(state.iterations());
}

// One thread's batch against eight threads' batch of the same size, in
// turn, so that both see the same machine: the two rates, measured minutes
// apart as the scaling runs do, move by more than their ratio may. The
// eight threads stay for the whole case and wait between batches; each
// batch is timed from the first thread's start to the last one's end. The
// one thread is each of the eight in turn: on a virtual machine one core
// may run far slower than another for minutes, and so would the one
// thread's rate if it always ran on the same core.
constexpr int kContendingThreads = 8;
constexpr long kContentionBatch = 8192;  // messages, for one thread or for the eight together

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double monotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class ContendingThreads {
public:
    ContendingThreads(const LoadedLibrary& library, const Inbound& message) {
        for (int t = 0; t < kContendingThreads; ++t)
            threads_.emplace_back([this, &library, &message, t] { work(library, message, t); });
    }
    ~ContendingThreads() {
        round_.store(kStop);
        round_.notify_all();
    }

    struct Batch {
        double seconds;
        double cpuSeconds;
    };
    static constexpr int kAll = -1;

    // The eight threads deliver kContentionBatch messages between them, or
    // thread `solo` alone delivers them.
    Batch run(int solo = kAll) {
        done_.store(0);
        solo_.store(solo);
        round_.fetch_add(1);
        round_.notify_all();
        for (int d = done_.load(); d < kContendingThreads; d = done_.load()) done_.wait(d);
        if (solo != kAll) return {slots_[solo].end - slots_[solo].start, slots_[solo].cpuSeconds};
        double start = slots_[0].start, end = slots_[0].end, cpu = 0;
        for (const Slot& slot : slots_) {
            start = std::min(start, slot.start);
            end = std::max(end, slot.end);
            cpu += slot.cpuSeconds;
        }
        return {end - start, cpu};
    }

private:
    static constexpr long kStop = -1;
    struct alignas(64) Slot {
        double start = 0, end = 0, cpuSeconds = 0;
    };

    void work(const LoadedLibrary& library, const Inbound& message, int t) {
        for (long seen = 0;;) {
            round_.wait(seen);
            seen = round_.load();
            if (seen == kStop) return;
            const int solo = solo_.load();
            if (solo == kAll || solo == t) {
                const long messages =
                    solo == kAll ? kContentionBatch / kContendingThreads : kContentionBatch;
                Slot& slot = slots_[t];
                const double cpu = threadCpuSeconds();
                slot.start = monotonicSeconds();
                for (long i = 0; i < messages; ++i) library.deliver(message);
                slot.end = monotonicSeconds();
                slot.cpuSeconds = threadCpuSeconds() - cpu;
            }
            done_.fetch_add(1);
            done_.notify_one();
        }
    }

    Slot slots_[kContendingThreads];
    std::atomic<long> round_{0};
    std::atomic<int> solo_{kAll};
    std::atomic<int> done_{0};
    std::vector<std::jthread> threads_;
};

void runContention(benchmark::State& state, const Inbound& (*message)()) {
    if (const std::string error = mainLibraryError(); !error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    const LoadedLibrary& library = mainLibrary();
    const Inbound& m = message();
    ContendingThreads eight(library, m);
    double oneSeconds = 0, oneCpu = 0, eightSeconds = 0, eightCpu = 0;
    int solo = 0;
    for (auto _ : state) {
        const ContendingThreads::Batch one = eight.run(solo);
        solo = (solo + 1) % kContendingThreads;
        const ContendingThreads::Batch all = eight.run();
        oneSeconds += one.seconds;
        oneCpu += one.cpuSeconds;
        eightSeconds += all.seconds;
        eightCpu += all.cpuSeconds;
        state.SetIterationTime(one.seconds + all.seconds);
    }
    const double messages = static_cast<double>(state.iterations()) * kContentionBatch;
    state.counters["rate_1"] = messages / oneSeconds;
    state.counters["rate_8"] = messages / eightSeconds;
    state.counters["ratio"] = oneSeconds / eightSeconds;
    state.counters["cpu_1"] = oneCpu / messages;
    state.counters["cpu_8"] = eightCpu / messages;
    state.counters["cpu_ratio"] = eightCpu / oneCpu;
}

struct Memory {
    std::size_t residentKiB;
    std::size_t heapInUseKiB;
};

Memory memoryNow() {
    long pages = 0, resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    const struct mallinfo2 info = mallinfo2();
    return {
        static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) / 1024,
        (info.uordblks + info.hblkhd) / 1024};
}

// Mixed traffic: every flow but the first run, and the rest of what a panel
// sees; one large relay and one "Init" in each hundred messages.
std::vector<const Inbound*> mixedTraffic() {
    static const Inbound relayRequest(kRelayRequestName, kRelayRequestPayload);
    static const Inbound showView(kShowViewName, kShowViewPayload);
    const Inbound* const cycle[] = {
        &unknownMessage(),     &quotaMessage(), &downloadMessage(), &featuresMessage(),
        &activeCloudMessage(), &relayRequest,   &searchMessage(),   &showView};
    std::vector<const Inbound*> traffic;
    for (std::size_t i = 0; traffic.size() < 98; ++i)
        traffic.push_back(cycle[i % std::size(cycle)]);
    traffic.push_back(&initMessage());
    traffic.push_back(&relayMessage());
    return traffic;
}

void runMemory(benchmark::State& state) {
    if (const std::string error = mainLibraryError(); !error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    const LoadedLibrary& library = mainLibrary();
    const std::vector<const Inbound*> traffic = mixedTraffic();
    Memory early{}, late{};
    for (auto _ : state) {
        std::size_t delivered = 0;
        auto deliverUntil = [&](std::size_t count) {
            for (; delivered < count; ++delivered)
                library.deliver(*traffic[delivered % traffic.size()]);
        };
        deliverUntil(10'000);
        early = memoryNow();
        deliverUntil(1'000'000);
        late = memoryNow();
    }
    state.counters["rss_10k_KiB"] = static_cast<double>(early.residentKiB);
    state.counters["rss_1M_KiB"] = static_cast<double>(late.residentKiB);
    state.counters["heap_10k_KiB"] = static_cast<double>(early.heapInUseKiB);
    state.counters["heap_1M_KiB"] = static_cast<double>(late.heapInUseKiB);
}

// The active-cloud notice with its "clouds" under 1,000 nested "message"
// elements, after as many empty siblings as make `mebiUnits` Mi UTF-16 units
// in all: the shape on which "//message//clouds" grows with the nesting times
// the size under XPath. The handler reads the innermost "clouds".
std::u16string nestedNotice(std::size_t mebiUnits) {
    constexpr std::size_t kDepth = 1000;
    const std::u16string tail = u"<clouds activeCloud=\"nested\"/>";
    const std::size_t frame = kDepth * (std::size(u"<message>") + std::size(u"</message>") - 2);
    const std::size_t units = mebiUnits << 20;
    std::u16string xml;
    xml.reserve(units + 64);
    for (std::size_t i = 0; i < kDepth; ++i) xml += u"<message>";
    for (std::size_t i = 0; i < (units - frame - tail.size()) / 4; ++i) xml += u"<a/>";
    xml += tail;
    for (std::size_t i = 0; i < kDepth; ++i) xml += u"</message>";
    return xml;
}

// Time per MiB of payload (UTF-16) of the nested notice, at 1 to 16 Mi units:
// constant when every query is linear in the document.
void runNesting(benchmark::State& state) {
    if (const std::string error = mainLibraryError(); !error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    const Inbound message(kActiveCloudName, nestedNotice(static_cast<std::size_t>(state.range(0))));
    std::vector<SentMessage> sent;
    std::u16string reply;
    sendsOf([&] { reply = mainLibrary().deliverAndCopy(message); }, &sent);
    if (reply != u"Success" || sent.size() != 1 ||
        sent[0].payload.find(u"nested") == std::u16string::npos) {
        state.SkipWithError("the nested notice did not reach the innermost \"clouds\"");
        return;
    }
    for (auto _ : state) mainLibrary().deliver(message);
    const double mebibytes = static_cast<double>(message.payload().size() * 2) / (1 << 20);
    state.counters["MiB"] = mebibytes;
    state.counters["seconds_per_MiB"] = benchmark::Counter(
        mebibytes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

const std::vector<FlowCase>& flowCases() {
    static const std::vector<FlowCase> cases = buildCases();
    return cases;
}

void registerBenchmarks() {
    const auto& cases = flowCases();
    for (const FlowCase& c : cases) {
        if (c.impl == "load") {
            benchmark::RegisterBenchmark(("Flow/" + c.flow + "/load").c_str(),
                                         [&c](benchmark::State& state) { runCase(state, c); })
                ->UseManualTime()
                ->Unit(benchmark::kMicrosecond);
            continue;
        }
        if (c.impl != "library") continue;
        const auto floor = std::find_if(cases.begin(), cases.end(), [&](const FlowCase& f) {
            return f.flow == c.flow && f.impl == "floor";
        });
        if (floor == cases.end()) continue;
        benchmark::RegisterBenchmark(
            ("Flow/" + c.flow).c_str(),
            [&c, &f = *floor](benchmark::State& state) { runFlow(state, c, f); })
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    }
    // The two notices run beside each other; the user interface's messages
    // take turns, so from several threads they share one thread's rate.
    for (const auto& [name, message] :
         {std::pair{"Scaling/qova.files.QuotaPush", &quotaMessage},
          std::pair{"Scaling/any.drov.app.UpdateActiveCloudCompleted", &activeCloudMessage},
          std::pair{"Scaling/Search", &searchMessage},
          std::pair{"Scaling/UserContextData", &featuresMessage}}) {
        benchmark::RegisterBenchmark(
            name, [message = message](benchmark::State& state) { runScaling(state, message); })
            ->Threads(1)
            ->Threads(2)
            ->Threads(4)
            ->Threads(8)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
    }
    for (const auto& [name, message] : {std::pair{"Contention/Search", &searchMessage},
                                        std::pair{"Contention/UserContextData", &featuresMessage}})
        benchmark::RegisterBenchmark(
            name, [message = message](benchmark::State& state) { runContention(state, message); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Nesting/any.drov.app.UpdateActiveCloudCompleted", &runNesting)
        ->RangeMultiplier(2)
        ->Range(1, 16)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Memory/1M_mixed_messages", &runMemory)
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
}

const std::string& workDirectory() {
    static const std::string directory = [] {
        std::string pattern = (fs::temp_directory_path() / "vantle-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) return std::string();
        // An empty configuration home: no stored language preference, the
        // same on every machine.
        const fs::path config = fs::path(pattern) / "config";
        fs::create_directories(config);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        return pattern;
    }();
    return directory;
}

void removeWorkDirectory() {
    std::error_code ignored;
    if (!workDirectory().empty()) fs::remove_all(workDirectory(), ignored);
}

}  // namespace vantle::bench
