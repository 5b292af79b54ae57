// The localisation dictionary: localisation entries ("key=English default")
// resolved one key at a time by the host's localisation manager and cached.
// The panel's own entries stay for the life of the applet; keys that arrive
// in messages are kept within a bound, least recently used first out.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "runtime/sender.h"

namespace vantle {

class ProcessMessageManager;

// Where a key comes from: the panel's own code, a fixed and small set, or a
// message, whose senders may bring any number of keys.
enum class KeyOrigin { panel, message };

class LocalizationDictionary {
public:
    // Without an owner nothing is looked up: every entry comes back unchanged.
    explicit LocalizationDictionary(ProcessMessageManager* owner = nullptr) : owner_(owner) {}
    // The index views the entries' own keys: a copy would view the original's.
    LocalizationDictionary(const LocalizationDictionary&) = delete;
    LocalizationDictionary& operator=(const LocalizationDictionary&) = delete;

    // The localised text of an entry; the default when there is no
    // translation; the entry itself where it is not an entry at all.
    std::u16string localize(std::u16string_view entry, KeyOrigin origin = KeyOrigin::panel);
    // The same for one of the panel's own entries, without a copy: a view into
    // the cache, or into `entry` where the entry is its own answer. The
    // panel's cached texts never change or go away.
    std::u16string_view localizedView(std::u16string_view entry);
    // localize(), then "{0}", "{1}", ... replaced by the arguments in order.
    std::u16string localizeFormat(std::u16string_view entry,
                                  std::initializer_list<std::u16string_view> arguments);
    // One "LocalizeData" request for the full key; its answer or empty.
    std::u16string requestLocalizedString(std::u16string_view fullKey,
                                          std::u16string_view dictionaryFolder);

    // The answer in a reply to "LocalizeData": the text of the first
    // localizedData's data element, empty when there is none.
    static std::u16string localizedText(std::u16string_view reply);

    const std::u16string& keyPrefix() const { return keyPrefix_; }

    // The bound of the entries that keys from messages bring: their number,
    // and their bytes counted with the cache's own overhead of each.
    static constexpr std::size_t kMessageEntries = 1024;
    static constexpr std::size_t kMessageBytes = std::size_t{1} << 20;
    // A longer key from a message is not cached at all: it is asked for, and
    // its default used, each time (2,048 units: 4 KiB).
    static constexpr std::size_t kLongestCachedKey = 2048;

    // What the cache holds: all entries, and those from messages with their bytes.
    std::size_t cachedEntries() const { return index_.size(); }
    std::size_t messageEntries() const { return messageEntries_; }
    std::size_t messageBytes() const { return messageBytes_; }

private:
    // An entry's key and answer in one block of its own, which stays where it
    // is for the entry's life: the index's key and the panel's views point
    // into it. Entries from messages are linked from the most recently used.
    struct Cached {
        std::unique_ptr<char16_t[]> texts;  // the key, then the answer unless it is the key
        std::size_t keySize = 0;
        std::size_t textSize = 0;
        bool answerIsKey = false;
        bool fromMessage = false;
        Cached* newer = nullptr;
        Cached* older = nullptr;
        std::u16string_view key() const { return {texts.get(), keySize}; }
        std::u16string_view answer() const {
            return answerIsKey ? key() : std::u16string_view(texts.get() + keySize, textSize);
        }
        std::size_t bytes() const;
    };

    // A key with its hash, worked out once for every look-up of the key.
    struct HashedKey {
        std::u16string_view key;
        std::size_t hash;
        explicit HashedKey(std::u16string_view text);
    };
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::u16string_view key) const { return HashedKey(key).hash; }
        std::size_t operator()(const HashedKey& key) const { return key.hash; }
    };
    // Keys compared as bytes.
    struct KeyEqual {
        using is_transparent = void;
        static bool same(std::u16string_view a, std::u16string_view b);
        bool operator()(std::u16string_view a, std::u16string_view b) const { return same(a, b); }
        bool operator()(const HashedKey& a, std::u16string_view b) const { return same(a.key, b); }
        bool operator()(std::u16string_view a, const HashedKey& b) const { return same(a, b.key); }
    };

    std::u16string_view lookUp(std::u16string_view entry, KeyOrigin origin,
                               std::u16string& uncached);
    // The cached entry of a key, marked as used; null when there is none.
    const Cached* find(const HashedKey& key, KeyOrigin origin);
    // The request for `prefix` + `key`; its answer (empty for none) is handed
    // to `readAnswer` while the host still holds the reply.
    void request(std::u16string_view prefix, std::u16string_view key, std::u16string_view folder,
                 ReplyReader readAnswer);
    // The dictionary folder of the applet folder, made again only when that changes.
    std::u16string_view dictionaryPath();
    // Caches an entry; null when it is not kept.
    const Cached* store(std::u16string_view key, std::u16string_view text, bool answerIsKey,
                        KeyOrigin origin);
    void linkNewest(Cached& entry);
    void unlink(Cached& entry);

    ProcessMessageManager* owner_;
    // Hashed rather than ordered: every key starts with the same long prefix,
    // which an ordered map compares again at each step. Its keys are views of
    // the entries' own keys, so a key is stored once.
    std::unordered_map<std::u16string_view, Cached, KeyHash, KeyEqual> index_;
    Cached* newest_ = nullptr;  // of the entries from messages
    Cached* oldest_ = nullptr;
    std::size_t messageEntries_ = 0;
    std::size_t messageBytes_ = 0;
    std::u16string keyPrefix_;

    // Every request differs from the one before only in its key: the part
    // before the key is kept with the texts it was made of, and each request
    // is written into one buffer. A request made while another is with the
    // host (a message delivered meanwhile localises too) has its own.
    std::u16string folderOf_;  // the applet folder that `folder_` was made of
    std::u16string folder_;
    std::u16string headOf_[3];  // applet ID, version and folder of `head_`
    std::u16string head_;
    std::u16string request_;
    bool requesting_ = false;
};

}  // namespace vantle
