// The localisation dictionary: localisation entries ("key=English default")
// resolved one key at a time by the host's localisation manager and cached
// for the life of the applet.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

namespace vantle {

class ProcessMessageManager;

class LocalizationDictionary {
public:
    // Without an owner nothing is looked up: every entry comes back unchanged.
    explicit LocalizationDictionary(ProcessMessageManager* owner = nullptr) : owner_(owner) {}

    // The localised text of an entry; the default when there is no
    // translation; the entry itself where it is not an entry at all.
    std::u16string localize(std::u16string_view entry);
    // localize(), then "{0}", "{1}", ... replaced by the arguments in order.
    std::u16string localizeFormat(std::u16string_view entry,
                                  std::initializer_list<std::u16string_view> arguments);
    // One "LocalizeData" request for the full key; its answer or empty.
    std::u16string requestLocalizedString(std::u16string_view fullKey,
                                          std::u16string_view dictionaryFolder);

    const std::u16string& keyPrefix() const { return keyPrefix_; }

private:
    ProcessMessageManager* owner_;
    std::map<std::u16string, std::u16string> cache_;
    std::u16string dictionaryFolderName_;
    std::u16string keyPrefix_;
};

}  // namespace vantle
