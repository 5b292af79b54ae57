// The user's languages as the platform's 16-bit language identifiers: the
// primary language in the low 10 bits, the sublanguage in the high 6 bits;
// 0 means no known language. On Windows they are the platform's own
// (GetUserDefaultUILanguage, GetUserDefaultLangID); elsewhere they come from
// the POSIX locale environment (platform/posix/locale_names.h).
#pragma once

#include <cstdint>
#include <optional>

namespace vantle::platform {

// The interface language.
uint16_t userDefaultUILanguage();

// The regional-format language.
uint16_t userDefaultLangID();

// The two identifiers, for a test that needs them apart: Wine derives both
// from one locale variable and never sets them differently.
struct LanguageIds {
    uint16_t uiLanguage = 0;
    uint16_t userDefaultLanguage = 0;
};

// Makes the two functions above answer `ids` until called with nothing.
// Tests only; not thread-safe.
void injectLanguageIds(std::optional<LanguageIds> ids);

}  // namespace vantle::platform
