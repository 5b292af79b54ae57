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

std::u16string_view LocalizationDictionary::localizedView(std::u16string_view entryText) {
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

    // Every key is asked for at most once, whether or not a translation came.
    if (auto cached = cache_.find(key); cached != cache_.end()) return cached->second;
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
    return cache_.emplace(std::u16string(key), std::move(text)).first->second;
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
