// The localisation dictionary: localisation entries ("key=English default")
// resolved one key at a time by the host's localisation manager and cached
// for the life of the applet.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vantle {

class ProcessMessageManager;

class LocalizationDictionary {
public:
    // Without an owner nothing is looked up: every entry comes back unchanged.
    explicit LocalizationDictionary(ProcessMessageManager* owner = nullptr) : owner_(owner) {}

    // The localised text of an entry; the default when there is no
    // translation; the entry itself where it is not an entry at all.
    std::u16string localize(std::u16string_view entry) {
        return std::u16string(localizedView(entry));
    }
    // The same without a copy: a view into the cache, or into `entry` where
    // the entry is its own answer. Cached texts never change or go away.
    std::u16string_view localizedView(std::u16string_view entry);
    // localize(), then "{0}", "{1}", ... replaced by the arguments in order.
    std::u16string localizeFormat(std::u16string_view entry,
                                  std::initializer_list<std::u16string_view> arguments);
    // One "LocalizeData" request for the full key; its answer or empty.
    std::u16string requestLocalizedString(std::u16string_view fullKey,
                                          std::u16string_view dictionaryFolder);

    const std::u16string& keyPrefix() const { return keyPrefix_; }

private:
    ProcessMessageManager* owner_;
    // Hashed rather than ordered: every key starts with the same long prefix,
    // which an ordered map compares again at each step. Looked up by view.
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::u16string_view key) const {
            return std::hash<std::u16string_view>{}(key);
        }
    };
    std::unordered_map<std::u16string, std::u16string, KeyHash, std::equal_to<>> cache_;
    std::u16string dictionaryFolderName_;
    std::u16string keyPrefix_;
};

}  // namespace vantle
