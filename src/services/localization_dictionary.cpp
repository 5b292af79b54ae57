#include "services/localization_dictionary.h"

#include <string>

#include "runtime/message_manager.h"
#include "services/peers.h"
#include "utils/payload_writer.h"
#include "utils/string_utils.h"
#include "utils/xml_parser.h"

namespace vantle {
namespace {

constexpr char16_t kDictionaryFolderName[] = u"Dictionary";
constexpr char16_t kKeyPrefixStart[] = u"$$$/QOVA/";

struct Entry {
    std::u16string_view key;
    std::u16string_view defaultText;
    bool isEntry = true;  // false: the text is returned as it is
};

// "key=default" splits at the first "=" after position 0; without one the
// text is both key and default. An "=" inside the first "{|" ... "}" span
// belongs to a formatting construct, not to an entry; such a span opens
// before the "=", so only the key part is searched for it.
Entry splitEntry(std::u16string_view text) {
    const std::size_t equals = text.find(u'=');
    if (equals == std::u16string_view::npos || equals == 0) return {text, text};
    if (const std::size_t open = text.substr(0, equals).find(u"{|");
        open != std::u16string_view::npos) {
        const std::size_t close = text.find(u'}', open + 2);
        if (close != std::u16string_view::npos && equals < close) return {text, text, false};
    }
    return {text.substr(0, equals), text.substr(equals + 1)};
}

std::u16string decimal(std::size_t number) {
    const std::string digits = std::to_string(number);
    return std::u16string(digits.begin(), digits.end());
}

}  // namespace

// What an entry costs the cache besides its texts: its list node, its index
// node and bucket, and the allocator's headers of each allocation.
constexpr std::size_t kEntryOverhead = 160;

std::size_t LocalizationDictionary::Cached::bytes() const {
    return sizeof(Cached) + kEntryOverhead + (key.capacity() + text.capacity()) * sizeof(char16_t);
}

std::u16string LocalizationDictionary::localize(std::u16string_view entry, KeyOrigin origin) {
    std::u16string uncached;
    const std::u16string_view text = lookUp(entry, origin, uncached);
    return uncached.empty() ? std::u16string(text) : std::move(uncached);
}

std::u16string_view LocalizationDictionary::localizedView(std::u16string_view entry) {
    std::u16string uncached;  // stays empty: the panel's own keys are always kept
    return lookUp(entry, KeyOrigin::panel, uncached);
}

std::u16string_view LocalizationDictionary::lookUp(std::u16string_view entryText, KeyOrigin origin,
                                                   std::u16string& uncached) {
    if (entryText.empty()) return {};
    const Entry entry = splitEntry(entryText);
    if (!entry.isEntry) return entryText;

    // Keys are written without blanks; most have none to take out.
    std::u16string stripped;
    std::u16string_view key = entry.key;
    if (key.find(u' ') != std::u16string_view::npos) {
        stripped = key;
        utilReplaceAll(stripped, u" ", u"");
        key = stripped;
    }
    if (key.empty()) return entryText;

    // A key is asked for once while it is cached, whether or not a
    // translation came.
    if (const Cached* cached = find(key, origin)) return cached->answer();
    if (owner_ == nullptr) return entryText;

    std::u16string folder = owner_->getResourceDirectory();
    if (dictionaryFolderName_.empty()) dictionaryFolderName_ = kDictionaryFolderName;
    utilAppendPath(folder, dictionaryFolderName_);

    if (keyPrefix_.empty()) {
        std::u16string folderName;
        utilGetFileName(owner_->appletDIR, folderName);
        keyPrefix_ = kKeyPrefixStart + utilTrim(folderName, u"/\\") + u"/";
    }
    // Entries written with the full prefix and bare ones reach the same keys.
    const std::u16string fullKey =
        key.starts_with(keyPrefix_) ? std::u16string(key) : keyPrefix_ + std::u16string(key);

    std::u16string text = requestLocalizedString(fullKey, folder);
    if (text.empty()) text = entry.defaultText;
    // A message delivered during the request may have cached the key since.
    if (const Cached* cached = find(key, origin)) return cached->answer();

    Cached fresh{std::u16string(key), {}, text == key};
    if (!fresh.answerIsKey) fresh.text = std::move(text);
    if (const Cached* kept = store(fresh, origin)) return kept->answer();
    uncached = std::move(fresh.answerIsKey ? fresh.key : fresh.text);
    return uncached;
}

const LocalizationDictionary::Cached* LocalizationDictionary::find(std::u16string_view key,
                                                                   KeyOrigin origin) {
    const auto found = index_.find(key);
    if (found == index_.end()) return nullptr;
    Indexed& at = found->second;
    if (at.fromMessage && origin == KeyOrigin::panel) {
        // The panel needs it too: from now on it stays.
        messageBytes_ -= at.entry->bytes();
        panelKeys_.splice(panelKeys_.end(), messageKeys_, at.entry);
        at.fromMessage = false;
    } else if (at.fromMessage) {
        messageKeys_.splice(messageKeys_.begin(), messageKeys_, at.entry);
    }
    return &*at.entry;
}

const LocalizationDictionary::Cached* LocalizationDictionary::store(Cached& fresh,
                                                                    KeyOrigin origin) {
    fresh.key.shrink_to_fit();
    fresh.text.shrink_to_fit();
    const bool fromMessage = origin == KeyOrigin::message;
    const std::size_t bytes = fresh.bytes();
    if (fromMessage && (fresh.key.size() > kLongestCachedKey || bytes > kMessageBytes))
        return nullptr;

    // Made apart and indexed before it joins its list, so that an allocation
    // that fails on the way leaves the cache as it was.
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
    // The newest entry fits the bound alone, so it is never the one to go.
    while (messageKeys_.size() > kMessageEntries || messageBytes_ > kMessageBytes) {
        const Cached& oldest = messageKeys_.back();
        messageBytes_ -= oldest.bytes();
        index_.erase(std::u16string_view(oldest.key));
        messageKeys_.pop_back();
    }
    return &*entry;
}

std::u16string LocalizationDictionary::localizeFormat(
    std::u16string_view entry, std::initializer_list<std::u16string_view> arguments) {
    std::u16string result = localize(entry);
    std::size_t number = 0;
    for (std::u16string_view argument : arguments)
        utilReplaceAll(result, u"{" + decimal(number++) + u"}", argument);
    return result;
}

std::u16string LocalizationDictionary::requestLocalizedString(
    std::u16string_view fullKey, std::u16string_view dictionaryFolder) {
    if (fullKey.empty() || owner_ == nullptr) return {};

    // The identity comes from the host's start-up arguments; it is added as
    // element text, so that whatever it holds cannot change the document.
    std::u16string payload = PayloadWriter(u"localize")
                                 .add(u"appletID", owner_->appletID)
                                 .add(u"appletVersion", owner_->appletVersion)
                                 .add(u"path", dictionaryFolder)
                                 .open(u"localizeData")
                                 .add(u"data", fullKey)
                                 .text();

    const std::u16string reply = owner_->sendToApplet(peer::loc::kAppletID, peer::kVersion,
                                                      peer::loc::kLocalizeData, payload);
    static const XQuery kLocalizedData{u"//localizedData/data"};
    XMLParser answer;
    std::u16string text;
    if (answer.initWithXMLString(reply)) answer.stringValueForXQuery(kLocalizedData, text);
    return text;
}

}  // namespace vantle
