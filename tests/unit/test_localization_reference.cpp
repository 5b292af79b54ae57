// The dictionary against the way it used to work, kept here as the reference:
// each request built by the payload writer and its reply copied and parsed,
// keys hashed by the standard library and split in several passes. Both run
// the same generated entries, origins and replies; their answers, requests
// and the cache's bounds and order must stay the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "in_process_host.h"
#include "services/localization_dictionary.h"
#include "services/peers.h"
#include "utils/payload_writer.h"
#include "utils/string_utils.h"
#include "utils/xml_parser.h"

using namespace vantle;
using namespace vantle::test;

namespace {

std::u16string referenceAnswer(std::u16string_view reply) {
    static const XQuery kLocalizedData{u"//localizedData/data"};
    XMLParser answer;
    std::u16string text;
    if (answer.initWithXMLString(reply)) answer.stringValueForXQuery(kLocalizedData, text);
    return text;
}

class ReferenceDictionary {
public:
    explicit ReferenceDictionary(ProcessMessageManager* owner) : owner_(owner) {}

    std::u16string localize(std::u16string_view entry, KeyOrigin origin) {
        std::u16string uncached;
        const std::u16string_view text = lookUp(entry, origin, uncached);
        return uncached.empty() ? std::u16string(text) : std::move(uncached);
    }
    std::size_t cachedEntries() const { return index_.size(); }
    std::size_t messageEntries() const { return messageKeys_.size(); }
    std::size_t messageBytes() const { return messageBytes_; }

private:
    struct Cached {
        std::u16string key;
        std::u16string text;
        bool answerIsKey = false;
        std::u16string_view answer() const { return answerIsKey ? key : text; }
        std::size_t bytes() const {
            return sizeof(Cached) + 160 + (key.capacity() + text.capacity()) * sizeof(char16_t);
        }
    };
    using Entries = std::list<Cached>;
    struct Indexed {
        Entries::iterator entry;
        bool fromMessage;
    };
    struct Entry {
        std::u16string_view key;
        std::u16string_view defaultText;
        bool isEntry = true;
    };

    static Entry splitEntry(std::u16string_view text) {
        const std::size_t equals = text.find(u'=');
        if (equals == std::u16string_view::npos || equals == 0) return {text, text};
        if (const std::size_t open = text.substr(0, equals).find(u"{|");
            open != std::u16string_view::npos) {
            const std::size_t close = text.find(u'}', open + 2);
            if (close != std::u16string_view::npos && equals < close) return {text, text, false};
        }
        return {text.substr(0, equals), text.substr(equals + 1)};
    }

    std::u16string_view lookUp(std::u16string_view entryText, KeyOrigin origin,
                               std::u16string& uncached) {
        if (entryText.empty()) return {};
        const Entry entry = splitEntry(entryText);
        if (!entry.isEntry) return entryText;
        std::u16string stripped;
        std::u16string_view key = entry.key;
        if (key.find(u' ') != std::u16string_view::npos) {
            stripped = key;
            utilReplaceAll(stripped, u" ", u"");
            key = stripped;
        }
        if (key.empty()) return entryText;
        if (const Cached* cached = find(key, origin)) return cached->answer();

        std::u16string folder = owner_->getResourceDirectory();
        utilAppendPath(folder, u"Dictionary");
        if (keyPrefix_.empty()) {
            std::u16string folderName;
            utilGetFileName(owner_->appletDIR, folderName);
            keyPrefix_ = u"$$$/QOVA/" + utilTrim(folderName, u"/\\") + u"/";
        }
        const std::u16string fullKey =
            key.starts_with(keyPrefix_) ? std::u16string(key) : keyPrefix_ + std::u16string(key);
        std::u16string text = request(fullKey, folder);
        if (text.empty()) text = entry.defaultText;
        if (const Cached* cached = find(key, origin)) return cached->answer();

        Cached fresh{std::u16string(key), {}, text == key};
        if (!fresh.answerIsKey) fresh.text = std::move(text);
        if (const Cached* kept = store(fresh, origin)) return kept->answer();
        uncached = std::move(fresh.answerIsKey ? fresh.key : fresh.text);
        return uncached;
    }

    const Cached* find(std::u16string_view key, KeyOrigin origin) {
        const auto found = index_.find(key);
        if (found == index_.end()) return nullptr;
        Indexed& at = found->second;
        if (at.fromMessage && origin == KeyOrigin::panel) {
            messageBytes_ -= at.entry->bytes();
            panelKeys_.splice(panelKeys_.end(), messageKeys_, at.entry);
            at.fromMessage = false;
        } else if (at.fromMessage) {
            messageKeys_.splice(messageKeys_.begin(), messageKeys_, at.entry);
        }
        return &*at.entry;
    }

    const Cached* store(Cached& fresh, KeyOrigin origin) {
        fresh.key.shrink_to_fit();
        fresh.text.shrink_to_fit();
        const bool fromMessage = origin == KeyOrigin::message;
        const std::size_t bytes = fresh.bytes();
        if (fromMessage && (fresh.key.size() > LocalizationDictionary::kLongestCachedKey ||
                            bytes > LocalizationDictionary::kMessageBytes))
            return nullptr;
        Entries made;
        made.push_back(std::move(fresh));
        const auto entry = made.begin();
        index_.emplace(entry->key, Indexed{entry, fromMessage});
        if (!fromMessage) {
            panelKeys_.splice(panelKeys_.end(), made);
            return &*entry;
        }
        messageKeys_.splice(messageKeys_.begin(), made);
        messageBytes_ += bytes;
        while (messageKeys_.size() > LocalizationDictionary::kMessageEntries ||
               messageBytes_ > LocalizationDictionary::kMessageBytes) {
            const Cached& oldest = messageKeys_.back();
            messageBytes_ -= oldest.bytes();
            index_.erase(std::u16string_view(oldest.key));
            messageKeys_.pop_back();
        }
        return &*entry;
    }

    std::u16string request(std::u16string_view fullKey, std::u16string_view folder) {
        std::u16string payload = PayloadWriter(u"localize")
                                     .add(u"appletID", owner_->appletID)
                                     .add(u"appletVersion", owner_->appletVersion)
                                     .add(u"path", folder)
                                     .open(u"localizeData")
                                     .add(u"data", fullKey)
                                     .text();
        return referenceAnswer(owner_->sendToApplet(peer::loc::kAppletID, peer::kVersion,
                                                    peer::loc::kLocalizeData, payload));
    }

    ProcessMessageManager* owner_;
    Entries panelKeys_;
    Entries messageKeys_;
    std::size_t messageBytes_ = 0;
    std::unordered_map<std::u16string_view, Indexed> index_;
    std::u16string keyPrefix_;
};

std::u16string decimal(std::size_t number) {
    const std::string digits = std::to_string(number);
    return std::u16string(digits.begin(), digits.end());
}

// Texts drawn from pieces that each path treats differently: markup,
// references, blanks and line ends, non-ASCII, pairs and lone surrogates,
// units XML cannot hold, the "=" and the "{|" ... "}" of entries.
std::u16string generatedText(std::mt19937& random, std::size_t most) {
    static const std::u16string_view kPieces[] = {u"a",        u"Z",
                                                  u"7",        u" ",
                                                  u"  ",       u"\t",
                                                  u"\n",       u"\r\n",
                                                  u"\u00e9",   u"\u2019",
                                                  u"\u4e2d",   u"\U0001F600",
                                                  u"\xD800",   u"\xDC00",
                                                  u"\xFFFE",   u"\xFFFF",
                                                  u"\xFFFD",   u"\x01",
                                                  u"\x7F",     u"\x85",
                                                  u"<",        u">",
                                                  u"&",        u"&amp;",
                                                  u"&#x41;",   u"&lt;",
                                                  u"&bogus;",  u"]",
                                                  u"]]>",      u"<b>x</b>",
                                                  u"<!--c-->", u"<![CDATA[c]]>",
                                                  u"=",        u"{|",
                                                  u"}",        u"/",
                                                  u"\\",       u"$$$/QOVA/VantlePanel/",
                                                  u"Key",      u"Text",
                                                  u"\"",       u"'"};
    std::u16string text;
    const std::size_t pieces = random() % (most + 1);
    for (std::size_t i = 0; i < pieces; ++i) text.append(kPieces[random() % std::size(kPieces)]);
    return text;
}

// Replies of the manager's own form, most of them, and others around it.
std::optional<std::u16string> generatedReply(std::mt19937& random) {
    // Long texts too, for the eight units at a time.
    const std::u16string text = generatedText(random, random() % 3 == 0 ? 30 : 6);
    switch (random() % 12) {
        case 0:
            return std::nullopt;
        case 1:
            return u"";
        case 2:
            return u"<reply><localizedData><data>" + text + u"</data></localizedData></reply>";
        case 3:
            return u"<localizedData><data>" + text + u"</data><data>2</data></localizedData>";
        case 4:
            return u"<?xml version=\"1.0\"?><localizedData><data>" + text +
                   u"</data></localizedData>";
        case 5:
            return u" <localizedData><data>" + text + u"</data></localizedData>\n";
        case 6:
            return u"<localizedData><data a=\"1\">" + text + u"</data></localizedData>";
        case 7:
            return u"<localizedData><data>" + text + u"</data></localizedData";
        default:
            return u"<localizedData><data>" + text + u"</data></localizedData>";
    }
}

TEST(LocalizedReply, TheAnswerIsTheParsersOnGeneratedReplies) {
    std::mt19937 random(20261230);
    std::size_t plain = 0;
    constexpr std::size_t kReplies = 20'000;
    for (std::size_t i = 0; i < kReplies; ++i) {
        const std::u16string reply = generatedReply(random).value_or(u"");
        const std::u16string expected = referenceAnswer(reply);
        ASSERT_EQ(LocalizationDictionary::localizedText(reply), expected) << u8(reply);
        if (reply.find(u'&') == std::u16string::npos && !expected.empty() &&
            reply == u"<localizedData><data>" + expected + u"</data></localizedData>")
            ++plain;
    }
    // Both ways are taken often: the reply read as it is, and the parser.
    EXPECT_GT(plain, kReplies / 20);
    EXPECT_LT(plain, kReplies / 2);
}

// One step of a generated run: the reply the host gives, then the entry
// localised with its origin.
struct Step {
    std::optional<std::u16string> reply;
    std::u16string entry;
    KeyOrigin origin;
};

struct Observed {
    std::vector<std::u16string> answers;
    std::vector<std::u16string> requests;  // the payloads, in order
    std::vector<std::size_t> counts;       // entries, message entries and bytes after each step
    bool operator==(const Observed&) const = default;
};

template <class Dictionary>
Observed run(Dictionary& dictionary, const std::vector<Step>& steps) {
    Observed seen;
    gHost.reset();
    for (const Step& step : steps) {
        gHost.answer(peer::loc::kAppletID, peer::loc::kLocalizeData, step.reply);
        seen.answers.push_back(dictionary.localize(step.entry, step.origin));
        seen.counts.push_back(dictionary.cachedEntries());
        seen.counts.push_back(dictionary.messageEntries());
        seen.counts.push_back(dictionary.messageBytes());
    }
    for (const SentMessage& m : gHost.sentNamed(peer::loc::kLocalizeData))
        seen.requests.push_back(m.payload);
    EXPECT_EQ(gHost.unreleased, 0);
    return seen;
}

// Entries from a pool, so that keys repeat from either origin; large answers
// now and then in the first half and often in the second, so that the bound
// by number is reached and then the bound by bytes.
std::vector<Step> generatedSteps(std::mt19937& random, std::size_t count, std::size_t pool) {
    std::vector<std::u16string> entries;
    for (std::size_t i = 0; i < pool; ++i) {
        std::u16string entry =
            generatedText(random, random() % 3 == 0 ? 16 : 4) + u"k" + decimal(i);
        if (random() % 4 != 0) entry += u"=" + generatedText(random, 4);
        if (random() % 50 == 0) entry.insert(0, std::u16string(2100, u'L'));
        entries.push_back(std::move(entry));
    }
    std::vector<Step> steps;
    for (std::size_t i = 0; i < count; ++i) {
        Step step{generatedReply(random), entries[random() % pool],
                  random() % 8 == 0 ? KeyOrigin::panel : KeyOrigin::message};
        if (random() % (i < count / 2 ? 50 : 4) == 0)
            step.reply =
                u"<localizedData><data>" + std::u16string(8000, u'x') + u"</data></localizedData>";
        if (random() % 30 == 0) step.entry = generatedText(random, 5);
        steps.push_back(std::move(step));
    }
    return steps;
}

class LocalizationReferenceTest : public ServiceTest {};

TEST_F(LocalizationReferenceTest, GeneratedRunsMatchTheReference) {
    // Identities and folders as start-up may give them, with markup,
    // surrogates, either separator, and a folder too long to join.
    struct Start {
        const char16_t* appletID;
        const char16_t* version;
        std::u16string dir;
    };
    const Start starts[] = {
        {u"VantlePanel_BL", u"2.5", u"/opt/talvo/applets/VantlePanel"},
        {u"Panel&<x/>", u"", u"C:\\Talvo\\applets\\VantlePanel\\"},
        {u"", u"1.0\xD800", u"VantlePanel/"},
        {u"\u00e9t\u00e9", u"]]>", u"/" + std::u16string(5000, u'd') + u"/Vantle"},
        {u"id", u"v", u""},
    };
    std::mt19937 random(7);
    std::size_t steps = 0, requests = 0;
    for (const Start& start : starts) {
        auto setUp = [&](ProcessMessageManager& manager) {
            startManager(manager, start.dir);
            manager.appletID = start.appletID;
            manager.appletVersion = start.version;
        };
        const std::vector<Step> run1 = generatedSteps(random, 4000, 2500);
        ProcessMessageManager referenceOwner, owner;
        setUp(referenceOwner);
        setUp(owner);
        ReferenceDictionary reference(&referenceOwner);
        LocalizationDictionary dictionary(&owner);
        const Observed expected = run(reference, run1);
        const Observed seen = run(dictionary, run1);
        ASSERT_EQ(seen.answers, expected.answers) << u8(start.dir);
        ASSERT_EQ(seen.requests, expected.requests) << u8(start.dir);
        ASSERT_EQ(seen.counts, expected.counts) << u8(start.dir);

        // The folder changes under a dictionary that has already asked.
        referenceOwner.appletDIR = owner.appletDIR = u"/elsewhere/Other";
        referenceOwner.appletID = owner.appletID = u"changed";
        const std::vector<Step> run2 = generatedSteps(random, 300, 200);
        EXPECT_EQ(run(dictionary, run2), run(reference, run2)) << u8(start.dir);
        std::size_t mostEntries = 0, mostBytes = 0;
        for (std::size_t i = 0; i < expected.counts.size(); i += 3) {
            mostEntries = std::max(mostEntries, expected.counts[i + 1]);
            mostBytes = std::max(mostBytes, expected.counts[i + 2]);
        }
        // Both bounds are reached, so that entries leave by each.
        EXPECT_EQ(mostEntries, LocalizationDictionary::kMessageEntries) << u8(start.dir);
        EXPECT_GT(mostBytes, LocalizationDictionary::kMessageBytes - 20'000) << u8(start.dir);
        steps += run1.size() + run2.size();
        requests += expected.requests.size();
    }
    EXPECT_GT(requests, steps / 3);
}

// A message the host delivers while a request is with it may localise as
// well: its request must leave the first one's payload as the host got it.
class DeliveringManager : public ProcessMessageManager {
public:
    LocalizationDictionary* dictionary = nullptr;
    std::u16string deliveredAnswer;
    void sendToAppletReading(WireText target, WireText targetVersion, WireText name,
                             WireText payload, ReplyReader read) override {
        if (dictionary != nullptr) {
            LocalizationDictionary* inner = std::exchange(dictionary, nullptr);
            deliveredAnswer = inner->localize(u"Inner=inner default", KeyOrigin::message);
        }
        ProcessMessageManager::sendToAppletReading(target, targetVersion, name, payload, read);
    }
};

TEST_F(LocalizationReferenceTest, ARequestDuringARequestLeavesItsPayloadAlone) {
    DeliveringManager owner;
    startManager(owner);
    LocalizationDictionary dictionary(&owner);
    dictionary.localize(u"First=first");  // the shared buffer is in use from here
    owner.dictionary = &dictionary;
    gHost.reset();
    EXPECT_EQ(u8(dictionary.localize(u"Outer=outer default")), "outer default");
    EXPECT_EQ(u8(owner.deliveredAnswer), "inner default");
    const std::vector<SentMessage> sent = gHost.sentNamed(peer::loc::kLocalizeData);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].payload.find(u"<data>$$$/QOVA/VantlePanel/Inner</data>"),
              std::u16string::npos);
    EXPECT_NE(sent[1].payload.find(u"<data>$$$/QOVA/VantlePanel/Outer</data>"),
              std::u16string::npos);
}

}  // namespace
