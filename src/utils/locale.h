// The locale code ("en_US", "fr_CA") that the panel's web content is shown in:
// the user's stored language preference, else the operating system's
// languages through a fixed table. Worked out on each call; nothing is logged.
#pragma once

#include <cstdint>
#include <string>

namespace vantle {

// "LMLangPref" under "Software\Talvo\XLCID" in the user store, exactly as
// stored (up to a NUL, if any); empty when absent.
std::u16string readLanguagePreference();

// The stored preference when non-empty, else localeCodeFor() of the user's
// interface and regional-format languages. Never empty.
std::u16string getLocaleCode();

// The table over platform language identifiers: the interface language's
// primary language, with the regional-format language's sublanguage when both
// share that primary language. Unknown languages give "en_US".
std::u16string localeCodeFor(uint16_t uiLanguage, uint16_t userDefaultLanguage);

}  // namespace vantle
