// Threads through the C boundary. The three notices that the host may deliver
// off its main thread (the two storage quota messages and the active-cloud
// notice) arrive from several threads at once while another thread drives the
// user interface's traffic; a host delivers messages from inside its own send
// callback; a host with a bug delivers every message from eight threads at
// once, or repeats initialize() while workers deliver. CI also runs this file
// under ThreadSanitizer.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "handler_names.h"
#include "panel_world.h"
#include "platform_fixtures.h"
#include "wait_signal.h"

namespace vantle::test {
namespace {

constexpr char16_t kQuotaResponse[] = u"qova.files.QuotaResponse";
constexpr char16_t kQuotaPush[] = u"qova.files.QuotaPush";
constexpr char16_t kActiveCloud[] = u"any.drov.app.UpdateActiveCloudCompleted";

constexpr int kNoticeThreads = 4;
constexpr int kPhases = 40;
constexpr int kDownloadsPerPhase = 60;
constexpr int kNoticesPerPhase = 650;  // per notice thread
constexpr long kLeastMessages = 100'000;

// Long IDs that differ in every unit: a reader that caught part of one ID and
// part of another would send an ID that is none of these.
std::vector<std::u16string> makeCloudIds() {
    std::vector<std::u16string> ids;
    for (char16_t c = u'A'; c < u'A' + 6; ++c) ids.push_back(std::u16string(300, c));
    return ids;
}
const std::vector<std::u16string> kCloudIds = makeCloudIds();

bool isCloudId(const std::string& id) {
    for (const auto& known : kCloudIds)
        if (u8(known) == id) return true;
    return false;
}

std::u16string cloudNotice(const std::u16string& id) {
    return u"<message><clouds activeCloud=\"" + id + u"\"/></message>";
}

std::u16string quota(std::u16string_view status, std::u16string_view free) {
    return u"<response><status>" + std::u16string(status) + u"</status><storage><free>" +
           std::u16string(free) + u"</free></storage></response>";
}

// Free-space values of a full storage and of one with room.
constexpr std::u16string_view kFull[] = {u"0", u"9", u"-1", u"0x5", u""};
constexpr std::u16string_view kRoom[] = {u"10", u"4096", u"0x20", u"9223372036854775807"};

// A quota of the phase: full in even phases, room in odd ones.
std::u16string phaseQuota(int phase, int n) {
    return phase % 2 == 0 ? quota(u"success", kFull[n % std::size(kFull)])
                          : quota(u"success", kRoom[n % std::size(kRoom)]);
}

// Messages that carry the other phase's free space but no known quota: they
// reply "Failure" and must not change the storage decision.
std::u16string decoyQuota(int phase, int n) {
    const std::u16string_view other =
        phase % 2 == 0 ? kRoom[n % std::size(kRoom)] : kFull[n % std::size(kFull)];
    switch (n % 3) {
        case 0:
            return quota(u"failure", other);
        case 1:
            return quota(u"Success", other);  // protocol words are case-sensitive
        default:
            return quota(u"success", other).substr(0, 40);  // not XML
    }
}

std::u16string features(bool designLibrary, bool enterprise) {
    return std::u16string(
               u"<feature-response>"
               u"<feature-entry id=\"com.talvo.oobe.zev.v1.vantle.designLibrary\" state=\"") +
           (designLibrary ? u"true" : u"false") +
           u"\"/><feature-entry id=\"com.talvo.oobe.zev.v1.lmePrivate\" state=\"" +
           (enterprise ? u"ENABLED" : u"DISABLED") + u"\"/></feature-response>";
}

std::u16string downloadRequest(const std::u16string& assetId, bool copyOnly) {
    return u"<xmldata><action>Download</action><assetId>" + assetId +
           u"</assetId><sort>featured</sort><category>icons</category><oneUpView>false"
           u"</oneUpView><isCopyOnly>" +
           (copyOnly ? u"true" : u"false") +
           u"</isCopyOnly><isDownloadOnly>false</isDownloadOnly></xmldata>";
}

constexpr char16_t kAccept[] = u"<xmldata><ContinueDownload>Accept</ContinueDownload></xmldata>";

// What every thread saw that it should not have; all zero at the end.
struct Faults {
    std::atomic<long> badReplies{0};
    std::atomic<long> foreignCloudIds{0};  // a file-sync request with an ID no notice set
    std::atomic<long> crossedNotices{0};   // the UI told another notice's ID
    std::atomic<long> wrongDecisions{0};   // a storage decision the last quota did not make
    std::atomic<long> wrongAssets{0};
};

// The ID that this thread is delivering, for the UI's echo of it.
thread_local const std::u16string* tDeliveringCloud = nullptr;

class StressTest : public PanelTest {
protected:
    static std::optional<std::u16string> text(std::u16string s) { return s; }

    host::Reply send(std::u16string_view name, std::u16string payload,
                     std::initializer_list<std::u16string_view> allowed) {
        host::Reply reply = deliver(std::u16string(name), std::move(payload));
        delivered_.fetch_add(1);
        bool ok = false;
        for (auto a : allowed) ok = ok || reply.text == a;
        if (!ok) faults_.badReplies.fetch_add(1);
        return reply;
    }

    // The peers that the checks listen at. Each runs on the thread whose
    // message made the panel send.
    void installChecks() {
        auto fileSyncRequest = [this](const host::RecordedMessage& m) {
            fileSyncRequests_.fetch_add(1);
            if (!isCloudId(Xml(m.payload).text("//cloudId"))) faults_.foreignCloudIds.fetch_add(1);
        };
        host().respond(
            u"FilesPanel_BL", u"GetFileSyncPref",
            [this, fileSyncRequest](const host::RecordedMessage& m) {
                fileSyncRequest(m);
                return text(u"<filePrefs><fileSync>" + world.fileSync + u"</fileSync></filePrefs>");
            });
        host().respond(u"FilesPanel_BL", u"TurnFileSyncOn",
                       [this, fileSyncRequest](const host::RecordedMessage& m) {
                           fileSyncRequest(m);
                           world.fileSync = u"on";
                           return text(u"true");
                       });
        auto decision = [this](bool full) {
            return [this, full](const host::RecordedMessage& m) {
                decisions_.fetch_add(1);
                if (full != phaseFull_.load()) faults_.wrongDecisions.fetch_add(1);
                if (!full && u8(asset_) != Xml(m.payload).text("/xmldata/assetId"))
                    faults_.wrongAssets.fetch_add(1);
                return text(u"ui-ok");
            };
        };
        host().respond(u"VantlePanel_UI", u"StartDownload", decision(false));
        host().respond(u"VantlePanel_UI", u"OutOfStorageDialog", decision(true));
        host().respond(u"VantlePanel_UI", u"ShowNoAssetDownloadedDialog",
                       [this](const host::RecordedMessage&) {
                           firstDownloadDialog_ = true;
                           return text(u"ui-ok");
                       });
        host().respond(u"VantlePanel_UI", u"ShowResumeSyncDialog",
                       [this](const host::RecordedMessage&) {
                           resumeSyncDialog_ = true;
                           return text(u"ui-ok");
                       });
        host().respond(u"VantlePanel_UI", u"UpdateActiveCloudCompleted",
                       [this](const host::RecordedMessage& m) {
                           const std::string id = Xml(m.payload).text("/data/activeCloudId");
                           if (!tDeliveringCloud || id != u8(*tDeliveringCloud))
                               faults_.crossedNotices.fetch_add(1);
                           return text(u"ui-ok");
                       });
    }

    void deliverNotice(int thread, int phase, int n) {
        // The first notice of each phase sets the phase's quota; the rest mix
        // quotas of the phase, decoys and clouds.
        switch (n == 0 ? 0 : n % 4) {
            case 0:
                send(kQuotaResponse, phaseQuota(phase, n), {u"Success"});
                break;
            case 1:
                send(kQuotaPush, phaseQuota(phase, n), {u"Success"});
                break;
            case 2:
                deliverCloud(kCloudIds[(thread + n) % kCloudIds.size()]);
                break;
            default:
                send(n % 8 == 3 ? kQuotaResponse : kQuotaPush, decoyQuota(phase, n), {u"Failure"});
        }
    }

    void deliverCloud(const std::u16string& id) {
        tDeliveringCloud = &id;
        send(kActiveCloud, cloudNotice(id), {u"Success"});
        tDeliveringCloud = nullptr;
    }

    // Delivers kNoticesPerPhase notices in each phase, keeping pace with the
    // UI so that they land throughout the phase's traffic.
    void noticeThread(int thread) {
        int seen = -1;
        for (;;) {
            phase_.wait(seen);
            const int phase = phase_.load();
            if (phase == kStopped) return;
            seen = phase;
            for (int n = 0; n < kNoticesPerPhase; ++n) {
                for (int steps = uiSteps_.load(); static_cast<long>(steps) * kNoticesPerPhase <
                                                  static_cast<long>(n) * kDownloadsPerPhase;
                     steps = uiSteps_.load())
                    uiSteps_.wait(steps);
                deliverNotice(thread, phase, n);
                if (n == 0) bump(phaseSet_);
            }
            bump(finished_);
        }
    }

    // One download, with the dialogs it opens answered; it ends in exactly one
    // storage decision.
    void download(int n) {
        static constexpr const char16_t* kSyncStates[] = {u"on", u"off", u"paused"};
        world.fileSync = kSyncStates[n % 3];
        asset_ = u"asset-" + std::u16string(1, static_cast<char16_t>(u'a' + n % 26)) +
                 host::toUtf16(std::to_string(n));
        firstDownloadDialog_ = resumeSyncDialog_ = false;
        ++downloads_;
        send(u"WillStartDownload", downloadRequest(asset_, n % 5 != 0), {u"Success", u""});
        if (firstDownloadDialog_) send(u"AlertResponseDownloadVantleAsset", kAccept, {u"Success"});
        if (resumeSyncDialog_) send(u"AlertResponseFileSync", kAccept, {u"Success"});
    }

    void runPhase(int phase) {
        uiSteps_.store(0);
        phaseSet_.store(0);
        finished_.store(0);
        phaseFull_.store(phase % 2 == 0);
        phase_.store(phase);
        phase_.notify_all();
        waitFor(phaseSet_, kNoticeThreads);

        send(u"Init", u"<xmldata><uiInstanceID>ui-1</uiInstanceID></xmldata>", {u"Success"});
        for (int n = 0; n < kDownloadsPerPhase; ++n) {
            if (n % 20 == 10)
                send(u"UserContextData", features(n % 40 == 10, phase % 3 == 0), {u"Success"});
            if (n == kDownloadsPerPhase / 2) {
                host::Inbound out;
                out.name = u"SigningOut";
                out.sourceInstanceID = u"ui-1";
                if (host().deliver(out).text != u"Success") faults_.badReplies.fetch_add(1);
                delivered_.fetch_add(1);
            }
            download(phase * kDownloadsPerPhase + n);
            bump(uiSteps_);
        }
        waitFor(finished_, kNoticeThreads);
        host().clear();  // the record would otherwise hold every message of the run
    }

    static void bump(Signal& counter) {
        counter.fetch_add(1);
        counter.notify_all();
    }
    static void waitFor(Signal& counter, int value) {
        for (int now = counter.load(); now < value; now = counter.load()) counter.wait(now);
    }

    static constexpr int kStopped = -2;
    Signal phase_{-1};
    Signal uiSteps_{0};
    Signal phaseSet_{0};
    Signal finished_{0};
    std::atomic<bool> phaseFull_{false};
    std::atomic<long> delivered_{0};
    std::atomic<long> decisions_{0};
    std::atomic<long> fileSyncRequests_{0};
    Faults faults_;
    // Touched by the UI thread only.
    std::u16string asset_;
    bool firstDownloadDialog_ = false;
    bool resumeSyncDialog_ = false;
    long downloads_ = 0;
};

TEST_F(StressTest, OffMainThreadNoticesBesideUserInterfaceTraffic) {
    installChecks();
    startPanel();
    deliverCloud(kCloudIds[0]);  // no file-sync request goes without a cloud

    std::vector<std::thread> threads;
    for (int t = 0; t < kNoticeThreads; ++t) threads.emplace_back([this, t] { noticeThread(t); });
    for (int phase = 0; phase < kPhases; ++phase) runPhase(phase);
    phase_.store(kStopped);
    phase_.notify_all();
    for (auto& t : threads) t.join();

    EXPECT_GE(delivered_.load(), kLeastMessages);
    EXPECT_EQ(decisions_.load(), downloads_);
    EXPECT_GE(fileSyncRequests_.load(), downloads_);
    EXPECT_EQ(faults_.badReplies.load(), 0);
    EXPECT_EQ(faults_.foreignCloudIds.load(), 0);
    EXPECT_EQ(faults_.crossedNotices.load(), 0);
    EXPECT_EQ(faults_.wrongDecisions.load(), 0);
    EXPECT_EQ(faults_.wrongAssets.load(), 0);
    std::printf("%ld messages from %d threads; %ld downloads\n", delivered_.load(),
                kNoticeThreads + 1, downloads_);
}

// A host may deliver a message from inside its send callback: on the same
// thread, or on another thread that it joins before the callback returns.
// Either would hang if the library held a lock across a send; ctest's
// timeout ends such a run.
struct ReentryCase {
    const char* name;
    bool otherThread;
};
void PrintTo(const ReentryCase& c, std::ostream* os) {
    *os << c.name;
}

class StressReentryTest : public PanelTest, public ::testing::WithParamInterface<ReentryCase> {
protected:
    // Delivers from inside a callback, the way the case says.
    void nestedDeliver(std::u16string name, std::u16string payload) {
        auto run = [&] { nested_.push_back(deliver(name, payload).text); };
        if (GetParam().otherThread)
            std::thread(run).join();
        else
            run();
    }
    std::vector<std::u16string> nested_;
};

TEST_P(StressReentryTest, HostDeliversFromInsideItsSendCallback) {
    world.prefs[u"anyAssetDownloadedYet"] = u"true";
    auto text = [](std::u16string s) { return std::optional<std::u16string>(std::move(s)); };
    // During start-up, inside the masking question.
    host().respond(u"R7Container_BL", u"IsPanelMasked", [&](const host::RecordedMessage&) {
        nestedDeliver(kQuotaPush, quota(u"success", u"4096"));
        return text(u"false");
    });
    // During a download, inside the file-sync question: the storage becomes
    // full and the cloud changes before the download decides.
    host().respond(u"FilesPanel_BL", u"GetFileSyncPref", [&](const host::RecordedMessage&) {
        nestedDeliver(kQuotaResponse, quota(u"success", u"0"));
        nestedDeliver(kActiveCloud, cloudNotice(u"cloud-nested"));
        return text(u"<filePrefs><fileSync>on</fileSync></filePrefs>");
    });
    // Inside the UI's answer to the dialog, the UI's own next message.
    host().respond(u"VantlePanel_UI", u"OutOfStorageDialog", [&](const host::RecordedMessage&) {
        nestedDeliver(u"Search", u"<xmldata><query>brush</query></xmldata>");
        return text(u"ui-ok");
    });

    startPanel();
    init();
    EXPECT_EQ(deliver(u"WillStartDownload", downloadRequest(u"asset-1", true)).text, u"Success");
    ASSERT_EQ(nested_.size(), 4u);
    EXPECT_EQ(u8(nested_[0]), "Success");  // the quota during start-up
    EXPECT_EQ(u8(nested_[1]), "Success");  // the full quota
    EXPECT_EQ(u8(nested_[2]), "Success");  // the new cloud
    EXPECT_EQ(sentNamed(u"OutOfStorageDialog").size(), 1u);
    EXPECT_TRUE(sentNamed(u"StartDownload").empty());
    EXPECT_EQ(sentNamed(u"Search").size(), 1u);  // the search reached the UI from inside
    EXPECT_EQ(Xml(last(u"UpdateActiveCloudCompleted").payload).text("//activeCloudId"),
              "cloud-nested");
}

// initialize() from inside a send callback, on this thread or on one that
// the callback joins: the message that sends is still in flight, so it is
// refused, and the message goes on with the state as it was.
TEST_P(StressReentryTest, HostRepeatsInitializeFromInsideItsSendCallback) {
    int32_t restarted = -1;
    host().respond(u"Analytics_CoreExt", u"qova.analytics.ets.sendEvent",
                   [&](const host::RecordedMessage&) {
                       auto run = [&] { restarted = start(u"Other_BL", u"9.9", u"inst-other"); };
                       if (GetParam().otherThread)
                           std::thread(run).join();
                       else
                           run();
                       return std::optional<std::u16string>(u"true");
                   });
    startPanel();
    init();
    host().clear();
    deliver(u"Search", u"<xmldata><query>brush</query></xmldata>");
    EXPECT_EQ(restarted, 0);
    EXPECT_EQ(logsWith(u"WARN: Initialize refused: a message or another start-up is being handled")
                  .size(),
              1u);
    EXPECT_TRUE(sentNamed(u"QOVA.CmdCntr.registerMsg").empty());
    // The search still reaches the UI as this applet.
    const auto search = last(u"Search");
    EXPECT_EQ(u8(search.sourceAppletID), "VantlePanel_BL");
    EXPECT_EQ(u8(search.sourceInstanceID), "inst-7");
}

INSTANTIATE_TEST_SUITE_P(Reentry, StressReentryTest,
                         ::testing::Values(ReentryCase{"SameThread", false},
                                           ReentryCase{"AnotherThreadJoined", true}),
                         [](const auto& param) { return std::string(param.param.name); });

// A host with a bug: every message of the handler table, user-interface
// messages included, from eight threads at once, each thread in its own
// order. The user interface's handlers must take turns (ThreadSanitizer sees
// it when they do not), a message that had to wait says so in the log, and
// the library serves a normal session afterwards.
constexpr int kStormThreads = 8;
constexpr int kStormRounds = 40;  // each thread delivers every message this often

constexpr char16_t kWaitedFormat[] =
    u"WARN: %s message arrived while another thread's message was handled; it waited its turn";

class StressStormTest : public PanelTest {
protected:
    static std::optional<std::u16string> text(std::u16string s) { return s; }

    // The peers whose state the panel changes answer under one lock: their
    // sends come from several threads at once here.
    void lockPeers() {
        auto& h = host();
        h.respond(u"R7Prefs_CoreExt", u"GetValue", [this](const host::RecordedMessage& m) {
            Xml request(m.payload);
            const auto key = host::toUtf16(request.text("//key"));
            std::lock_guard lock(worldMutex_);
            auto it = world.prefs.find(key);
            return text(it != world.prefs.end() ? it->second
                                                : host::toUtf16(request.text("//default")));
        });
        h.respond(u"R7Prefs_CoreExt", u"SetValue", [this](const host::RecordedMessage& m) {
            Xml request(m.payload);
            std::lock_guard lock(worldMutex_);
            world.prefs[host::toUtf16(request.text("//key"))] =
                host::toUtf16(request.text("//value"));
            return text(u"true");
        });
        h.respond(u"FilesPanel_BL", u"GetFileSyncPref", [this](const host::RecordedMessage&) {
            std::lock_guard lock(worldMutex_);
            return text(u"<filePrefs><fileSync>" + world.fileSync + u"</fileSync></filePrefs>");
        });
        h.respond(u"FilesPanel_BL", u"TurnFileSyncOn", [this](const host::RecordedMessage&) {
            std::lock_guard lock(worldMutex_);
            world.fileSync = u"on";
            return text(u"true");
        });
    }

    // A payload that `name` may come with; every fifth is not XML at all.
    static std::u16string payloadFor(std::u16string_view name, int n) {
        if (n % 5 == 4) return u"<xmldata><assetId>cut";
        if (name == u"Init")
            return u"<xmldata><uiInstanceID>ui-" + host::toUtf16(std::to_string(n % 3)) +
                   u"</uiInstanceID></xmldata>";
        if (name == u"WillStartDownload" || name == u"AssetDownloadAnalytics" ||
            name == u"WillShowPreview")
            return downloadRequest(u"asset-" + host::toUtf16(std::to_string(n)), n % 2 == 0);
        if (name.starts_with(u"AlertResponse"))
            return n % 2 ? std::u16string(kAccept)
                         : u"<xmldata><ContinueDownload>Decline</ContinueDownload></xmldata>";
        if (name == u"UserContextData") return features(n % 2 == 0, n % 3 == 0);
        if (name == kQuotaResponse || name == kQuotaPush)
            return quota(u"success", n % 2 ? u"4096" : u"0");
        if (name == kActiveCloud) return cloudNotice(kCloudIds[n % kCloudIds.size()]);
        if (name == u"SendMessageToOstrel")
            return u"<xmldata><requestType>ostrel.SuiteMessage.get</requestType>"
                   u"<requestPayload>p</requestPayload></xmldata>";
        if (name == u"Search" || name == u"FilterChanged")
            return u"<xmldata><query>icons</query><category>icons</category></xmldata>";
        if (name == u"OpenURL" || name.ends_with(u"LearnMoreClicked"))
            return u"<xmldata><url>https://example.test/help</url></xmldata>";
        return downloadRequest(u"asset-x", false);
    }

    void stormThread(int thread) {
        std::vector<std::u16string_view> names(std::begin(kHandlerNames), std::end(kHandlerNames));
        std::mt19937 order(static_cast<unsigned>(thread + 1));
        for (int round = 0; round < kStormRounds; ++round) {
            std::shuffle(names.begin(), names.end(), order);
            int n = thread * 7 + round;
            for (std::u16string_view name : names) {
                host::Inbound in;
                in.name = name;
                in.payload = payloadFor(name, n++);
                in.sourceInstanceID = u"ui-" + host::toUtf16(std::to_string(n % 3));
                host().deliver(in);
                delivered_.fetch_add(1);
            }
            // One thread keeps the host's record short; the count of waits
            // is taken first.
            if (thread == 0) takeRecord();
        }
    }

    void takeRecord() {
        std::lock_guard lock(recordMutex_);
        for (const auto& line : host().logs())
            if (line.format == kWaitedFormat) ++waits_;
        host().clear();
    }

    // After the threads: a start-up again, and a download in the session
    // that follows ends in the order of the asset.
    void expectNormalSession() {
        {
            std::lock_guard lock(worldMutex_);
            world.fileSync = u"on";
        }
        host().clear();
        EXPECT_EQ(start(), 0);
        EXPECT_EQ(sentNamed(u"QOVA.CmdCntr.registerMsg").size(), 1u) << "no start-up again";
        EXPECT_EQ(u8(deliver(u"unFreezePanel").text), "Success");
        EXPECT_EQ(u8(deliver(kQuotaPush, quota(u"success", u"4096")).text), "Success");
        EXPECT_EQ(u8(init(u"ui-9").text), "Success");
        host().clear();
        EXPECT_EQ(u8(deliver(u"WillStartDownload", downloadRequest(u"asset-after", true)).text),
                  "Success");
        std::vector<std::string> orders;
        for (const auto& m : sentNamed(u"StartDownload"))
            orders.push_back(Xml(m.payload).text("/xmldata/assetId"));
        EXPECT_EQ(orders, std::vector<std::string>{"asset-after"});
    }

    static void bump(Signal& counter) {
        counter.fetch_add(1);
        counter.notify_all();
    }
    static void waitFor(Signal& counter, int value) {
        for (int now = counter.load(); now < value; now = counter.load()) counter.wait(now);
    }

    std::mutex worldMutex_;
    std::mutex recordMutex_;
    std::atomic<long> delivered_{0};
    long waits_ = 0;
};

TEST_F(StressStormTest, EveryMessageFromEightThreads) {
    lockPeers();
    world.prefs[u"anyAssetDownloadedYet"] = u"true";
    startPanel();
    init();

    std::vector<std::thread> threads;
    for (int t = 0; t < kStormThreads; ++t) threads.emplace_back([this, t] { stormThread(t); });
    for (auto& t : threads) t.join();
    takeRecord();

    EXPECT_EQ(delivered_.load(),
              long{kStormThreads} * kStormRounds * static_cast<long>(std::size(kHandlerNames)));
    // With eight threads the user interface's messages do meet; each that
    // waited said so.
    EXPECT_GT(waits_, 0);
    expectNormalSession();
    std::printf("%ld messages from %d threads; %ld waited their turn\n", delivered_.load(),
                kStormThreads, waits_);
}

// No thread waits for the user interface's turn longer than the gate's
// bound. Eight threads deliver "Search", whose handler sends twice (the
// analytics event, then the search to the UI) and so gives the turn up and
// asks for it again in the middle of its message. A bare send callback
// stamps every send in one order; between the end of a thread's analytics
// send and its UI send, the thread waits behind at most the other seven
// threads in the queue, and before each of them, and before itself, at most
// the gate's budget of turns taken past the first waiter and its grace while
// that waiter wakes, each of which ends in at most one send. A slack of seven
// turns covers the few steps between the callback and the queue. Without the
// queue (every release waking every waiter, who then race for the turn) a
// thread can lose that race without bound: the run is several times the
// bound long.
constexpr int kFairThreads = 8;
constexpr int kFairSearches = 6000;  // per thread
constexpr long kFairBudget = 256;    // the gate's kBargeBudget
constexpr long kFairGrace = 4096;    // the gate's kWakeGrace
constexpr long kFairMostTurnsWaited =
    (kFairBudget + kFairGrace + 1) * kFairThreads + (kFairThreads - 1);

struct FairnessStamps {
    std::atomic<long> stamp{0};
    std::atomic<long> mostWaited{0};
    std::atomic<long> measured{0};
    std::atomic<long> overlong{0};
    std::atomic<long> preempted{0};
};
std::atomic<FairnessStamps*> gFairness{nullptr};
thread_local long tAnalyticsEnded = -1;  // the stamp after this thread's analytics send
thread_local long tSwitchesThen = 0;

// involuntarySwitches (platform_fixtures.h) counts the times this thread was
// put off the processor against its will. Waiting for the turn is a sleep of
// its own accord; a thread put off between the send callback and the queue
// lets the others pass, through no fault of the order.
const char16_t* fairnessSend(const WireMessage* message, ReleaseFn* releaseSlot) {
    *releaseSlot = nullptr;
    FairnessStamps* f = gFairness.load();
    const std::u16string_view name = message->messageName;
    // The stamps go right at the end of the analytics send and right at the
    // start of the UI send, the count of switches outside them.
    if (f && name == u"qova.analytics.ets.sendEvent") {
        tSwitchesThen = involuntarySwitches();
        tAnalyticsEnded = f->stamp.fetch_add(1) + 1;
    } else if (f && name == u"Search") {
        const long waited = f->stamp.fetch_add(1) - tAnalyticsEnded;
        if (tAnalyticsEnded < 0) {
        } else if (involuntarySwitches() != tSwitchesThen) {
            f->preempted.fetch_add(1);
        } else {
            if (waited > kFairMostTurnsWaited) f->overlong.fetch_add(1);
            for (long most = f->mostWaited.load(); waited > most;)
                if (f->mostWaited.compare_exchange_weak(most, waited)) break;
            f->measured.fetch_add(1);
        }
        tAnalyticsEnded = -1;
    }
    return u"true";
}

TEST_F(StressStormTest, NoThreadWaitsLongerThanTheBoundInTurns) {
    HostInitRecord record{};
    record.hostSend = &fairnessSend;
    const std::u16string arguments = host::startupArguments(u"VantlePanel_BL", u"2.5", u"inst-1",
                                                            u"/opt/talvo/applets/VantlePanel");
    host().initializeRaw(arguments.c_str(), &record);
    init();
    FairnessStamps stamps;
    gFairness.store(&stamps);

    Signal ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kFairThreads; ++t)
        threads.emplace_back([&] {
            bump(ready);
            waitFor(ready, kFairThreads);
            for (int n = 0; n < kFairSearches; ++n) {
                host::Inbound in;
                in.name = u"Search";
                in.payload = u"<xmldata><query>icons</query></xmldata>";
                in.sourceInstanceID = u"ui-1";
                host().deliver(in);
            }
        });
    for (auto& t : threads) t.join();
    gFairness.store(nullptr);

    // Waits of a thread that was put off the processor meanwhile are left
    // out; on a quiet machine most are not.
    EXPECT_EQ(stamps.measured.load() + stamps.preempted.load(), long{kFairThreads} * kFairSearches);
    if (stamps.measured.load() < 1000)
        GTEST_SKIP() << "the machine put the threads off the processor in all but "
                     << stamps.measured.load() << " waits: too busy to judge the order";
    // A few may still miss their place while they wait for the gate's small
    // lock, which is not taken in order (without the order: hundreds).
    EXPECT_LE(stamps.overlong.load(), stamps.measured.load() / 1000)
        << "threads waited for more turns than the threads ahead of them could take (at most "
        << stamps.mostWaited.load() << ")";
    std::printf(
        "%d threads, %d searches each: a thread waited at most %ld others' sends; "
        "%ld of %ld waits were longer than %ld (%ld left out: the thread was put off the "
        "processor)\n",
        kFairThreads, kFairSearches, stamps.mostWaited.load(), stamps.overlong.load(),
        stamps.measured.load(), kFairMostTurnsWaited, stamps.preempted.load());
}

// A send may wait until the host has delivered other threads' messages: the
// turn must stay free for them all that time, while they queue for it. One
// thread's first analytics send waits until the other threads' searches
// have reached the UI a number of times; were the turn kept from them while
// it waits (given up with nobody woken to take it), the send would wait
// until its deadline and fail the test, or ctest's timeout would end it.
constexpr long kSearchesWhileBlocked = 300;

struct BlockingSend {
    std::atomic<std::thread::id> blocker{};
    std::atomic<bool> blocked{false};  // the blocker's first analytics send began
    std::atomic<long> searchesWhileBlocked{0};
    std::atomic<bool> timedOut{false};
};
std::atomic<BlockingSend*> gBlockingSend{nullptr};

const char16_t* blockingSend(const WireMessage* message, ReleaseFn* releaseSlot) {
    *releaseSlot = nullptr;
    BlockingSend* b = gBlockingSend.load();
    if (!b) return u"true";
    const std::u16string_view name = message->messageName;
    const bool blocker = std::this_thread::get_id() == b->blocker.load();
    if (name == u"Search" && !blocker && b->blocked.load()) b->searchesWhileBlocked.fetch_add(1);
    if (name == u"qova.analytics.ets.sendEvent" && blocker && !b->blocked.exchange(true)) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (b->searchesWhileBlocked.load() < kSearchesWhileBlocked) {
            if (std::chrono::steady_clock::now() > deadline) {
                b->timedOut.store(true);
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    return u"true";
}

TEST_F(StressStormTest, SendWaitsForOtherThreadsMessagesWhileTheyQueue) {
    HostInitRecord record{};
    record.hostSend = &blockingSend;
    const std::u16string arguments = host::startupArguments(u"VantlePanel_BL", u"2.5", u"inst-1",
                                                            u"/opt/talvo/applets/VantlePanel");
    host().initializeRaw(arguments.c_str(), &record);
    init();
    BlockingSend state;
    gBlockingSend.store(&state);

    auto search = [this] {  // replies with the UI's answer
        host::Inbound in;
        in.name = u"Search";
        in.payload = u"<xmldata><query>icons</query></xmldata>";
        in.sourceInstanceID = u"ui-1";
        return host().deliver(in).text;
    };
    Signal ready{0};
    std::atomic<bool> blockerDone{false};
    std::atomic<long> badReplies{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        state.blocker.store(std::this_thread::get_id());
        bump(ready);
        waitFor(ready, kFairThreads);
        for (int n = 0; n < 10; ++n)
            if (search() != u"true") badReplies.fetch_add(1);
        blockerDone.store(true);
    });
    for (int t = 1; t < kFairThreads; ++t)
        threads.emplace_back([&] {
            bump(ready);
            waitFor(ready, kFairThreads);
            while (!blockerDone.load())
                if (search() != u"true") badReplies.fetch_add(1);
        });
    for (auto& t : threads) t.join();
    gBlockingSend.store(nullptr);

    EXPECT_TRUE(state.blocked.load());
    EXPECT_FALSE(state.timedOut.load()) << "only " << state.searchesWhileBlocked.load()
                                        << " searches got the turn while a send waited for them";
    EXPECT_EQ(badReplies.load(), 0);
}

// A host with a bug repeats initialize() while workers deliver the three
// notices and a second thread the user interface's messages. Each round the
// threads are let go at the moment initialize() is called, so that their
// messages meet it at every point: before it is admitted (it is refused),
// while it sets up alone (they wait) and during its sends. Each call either
// repeats the start-up or is refused with a warning; nothing races, and a
// normal session follows.
constexpr int kInitWorkers = 4;
constexpr int kInitRounds = 150;
constexpr int kMessagesPerRound = 12;  // per thread

constexpr char16_t kRefusedFormat[] =
    u"WARN: Initialize refused: a message or another start-up is being handled";

TEST_F(StressStormTest, InitializeRepeatedWhileWorkersDeliver) {
    lockPeers();
    world.prefs[u"anyAssetDownloadedYet"] = u"true";
    std::atomic<long> registrations{0};
    host().respond(u"CmdCtr", u"QOVA.CmdCntr.registerMsg",
                   [&registrations](const host::RecordedMessage&) {
                       registrations.fetch_add(1);
                       return text(u"true");
                   });
    startPanel();
    init();
    registrations.store(0);

    Signal round{0};
    Signal parked{0};
    // Delivers the thread's share of each round, then waits for the next.
    auto thread = [&](auto&& deliverOne) {
        for (int seen = 0, n = 0;; ++seen) {
            bump(parked);
            round.wait(seen);
            if (round.load() < 0) return;
            for (int k = 0; k < kMessagesPerRound; ++k, ++n) {
                deliverOne(n);
                delivered_.fetch_add(1);
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kInitWorkers; ++t)
        threads.emplace_back(thread, [this, t](int n) {
            const std::u16string_view name = (n + t) % 3 == 0   ? kQuotaResponse
                                             : (n + t) % 3 == 1 ? kQuotaPush
                                                                : kActiveCloud;
            host::Inbound in;
            in.name = name;
            in.payload = payloadFor(name, n);
            host().deliver(in);
        });
    threads.emplace_back(thread, [this](int n) {
        constexpr const char16_t* kUi[] = {
            u"Init",       u"Search",      u"WillStartDownload", u"UserContextData",
            u"SigningOut", u"GetAuthToken"};
        const std::u16string_view name = kUi[n % std::size(kUi)];
        host::Inbound in;
        in.name = name;
        in.payload = payloadFor(name, n);
        in.sourceInstanceID = u"ui-1";
        host().deliver(in);
    });
    const int kThreads = static_cast<int>(threads.size());

    long refusals = 0;
    auto countRefusals = [&] {
        for (const auto& line : host().logs())
            if (line.format == kRefusedFormat) ++refusals;
        host().clear();  // the record would otherwise hold every message of the run
    };
    for (int r = 1; r <= kInitRounds; ++r) {
        waitFor(parked, kThreads);
        parked.store(0);
        round.store(r);
        round.notify_all();
        EXPECT_EQ(start(u"VantlePanel_BL", r % 2 ? u"2.5" : u"2.6"), 0);
        countRefusals();
    }
    waitFor(parked, kThreads);
    round.store(-1);
    round.notify_all();
    for (auto& t : threads) t.join();
    countRefusals();

    // Every call either repeated the start-up or was refused.
    const long admitted = registrations.load();
    EXPECT_EQ(admitted + refusals, kInitRounds);
    EXPECT_EQ(delivered_.load(), long{kThreads} * kInitRounds * kMessagesPerRound);
    expectNormalSession();
    std::printf("%d start-ups beside %ld messages: %ld admitted, %ld refused\n", kInitRounds,
                delivered_.load(), admitted, refusals);
}

// Holds a thread inside the library for a moment, in the log callback of a
// chosen line, and lets another thread go right then: whether the other
// thread's message got through while the first ran the library's own code
// shows. The pause only gives the other thread time to get in where it could.
struct LogProbe {
    std::function<bool(std::u16string_view module, std::u16string_view format)> trigger;
    std::function<void()> other;
    std::atomic<bool> armed{false};
    std::atomic<bool> otherDone{false};
    std::atomic<bool> doneWhileHeld{false};
    std::atomic<int> waitedLines{0};
    std::thread thread;
};
std::atomic<LogProbe*> gLogProbe{nullptr};

void probeLog(int32_t, const char16_t* module, const char16_t*, const char16_t*, const char16_t*,
              const char16_t* format, ...) {
    LogProbe* probe = gLogProbe.load();
    if (!probe) return;
    if (std::u16string_view(format) == kWaitedFormat) probe->waitedLines.fetch_add(1);
    if (!probe->armed.load() || !probe->trigger(module, format) || !probe->armed.exchange(false))
        return;
    probe->thread = std::thread([probe] {
        probe->other();
        probe->otherDone.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    probe->doneWhileHeld.store(probe->otherDone.load());
}

class StressProbeTest : public StressStormTest {
protected:
    void SetUp() override {
        StressStormTest::SetUp();
        gLogProbe.store(&probe_);
    }
    void TearDown() override {
        if (probe_.thread.joinable()) probe_.thread.join();
        gLogProbe.store(nullptr);
        StressStormTest::TearDown();
    }
    // initialize() with the probe as the log callback.
    int32_t startProbed(std::u16string_view arguments) {
        HostInitRecord record{};
        record.hostSend = host::AppletHost::sendCallback();
        record.hostLog = &probeLog;
        const std::u16string text(arguments);
        return host().initializeRaw(text.c_str(), &record);
    }
    LogProbe probe_;
};

// While one thread's user-interface handler runs its own code, a second
// thread's user-interface message waits, says so, and runs afterwards.
TEST_F(StressProbeTest, SecondThreadsMessageWaitsForTheRunningHandler) {
    startProbed(host::startupArguments(u"VantlePanel_BL", u"2.5", u"inst-7",
                                       u"/opt/talvo/applets/VantlePanel"));
    host().clear();
    probe_.trigger = [](std::u16string_view, std::u16string_view format) {
        return format == u"Inside UpdateCloudList";
    };
    probe_.other = [this] { deliver(u"Search", u"<xmldata><query>brush</query></xmldata>"); };
    probe_.armed.store(true);
    EXPECT_EQ(u8(deliver(u"UpdateCloudList").text), "Success");
    ASSERT_TRUE(probe_.thread.joinable()) << "the handler logged no line to hold it at";
    probe_.thread.join();
    EXPECT_FALSE(probe_.doneWhileHeld.load()) << "two user-interface handlers ran at once";
    EXPECT_EQ(probe_.waitedLines.load(), 1);
    EXPECT_EQ(sentNamed(u"Search").size(), 1u);  // the search reached the UI afterwards
}

// While initialize() sets up alone (here: reading start-up arguments that
// are not XML, which logs), a notice from another thread waits at the door
// and is handled once the start-up reaches its first send.
TEST_F(StressProbeTest, NoticeWaitsWhileInitializeSetsUpAlone) {
    startPanel();
    std::u16string reply;
    probe_.trigger = [](std::u16string_view module, std::u16string_view) {
        return module == u"VADOZovuv";
    };
    probe_.other = [&] { reply = deliver(kQuotaPush, quota(u"success", u"4096")).text; };
    probe_.armed.store(true);
    EXPECT_EQ(startProbed(u"<CommandLineArguments><appletID>cut"), 0);
    ASSERT_TRUE(probe_.thread.joinable()) << "the start-up logged nothing while alone";
    probe_.thread.join();
    EXPECT_FALSE(probe_.doneWhileHeld.load()) << "the notice ran while the start-up was alone";
    EXPECT_EQ(u8(reply), "Success");
    EXPECT_EQ(sentNamed(u"QOVA.CmdCntr.registerMsg").size(), 2u);
}

}  // namespace
}  // namespace vantle::test
