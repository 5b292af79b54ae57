// The desktop client's configuration, loaded once, and the texts that it
// configures, with the localised entries as their fallback.
#include <memory>

#include "panel/processor.h"
#include "services/peers.h"

namespace vantle {

HostConfiguration& VantleAppBLMessageProcessor::getHostConfiguration() {
    // Loaded once: a configuration that fails to load stays empty and every
    // lookup then gives its default.
    if (!hostConfiguration) {
        hostConfiguration = std::make_unique<HostConfiguration>(getHostLink(), appletID,
                                                                appletVersion, appletInstanceID);
        hostConfiguration->loadHostConfiguration();
    }
    return *hostConfiguration;
}

std::u16string VantleAppBLMessageProcessor::resolveConfiguredText(std::u16string_view key,
                                                                  const char16_t* defaultText,
                                                                  KeyOrigin origin) {
    std::u16string value =
        getConfigValue(&getHostConfiguration(), peer::config::kVantleAppID, key, u"");
    if (!value.empty()) return value;
    // The default is applied here rather than written into the entry: the
    // dictionary keeps its first answer for a key, and callers that share a
    // key (learn-more pages of different screens) have different defaults.
    // Untranslated, the dictionary gives the key itself back.
    std::u16string text = localization().localize(key, origin);
    if (defaultText != nullptr && text == key) return defaultText;
    return text;
}

std::u16string getLocalizedString(std::u16string_view entry) {
    return getProcessor().localization().localize(entry);
}

}  // namespace vantle
