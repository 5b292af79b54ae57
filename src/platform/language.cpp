#include "platform/language.h"

#include "platform/system_language.h"

namespace vantle::platform {
namespace {

std::optional<LanguageIds> injected;

}  // namespace

uint16_t userDefaultUILanguage() {
    return injected ? injected->uiLanguage : systemUILanguage();
}

uint16_t userDefaultLangID() {
    return injected ? injected->userDefaultLanguage : systemDefaultLangID();
}

void injectLanguageIds(std::optional<LanguageIds> ids) {
    injected = ids;
}

}  // namespace vantle::platform
