// The user's languages as the platform's 16-bit language identifiers: the
// primary language in the low 10 bits, the sublanguage in the high 6 bits.
// They come from the POSIX locale environment; 0 means no known language.
#pragma once

#include <cstdint>
#include <string_view>

namespace vantle::platform {

// The identifier of a locale name "language[_REGION][.codeset][@modifier]",
// such as "fr_CA.UTF-8" or "sr_RS@latin". A known language without a known
// region gets its default sublanguage (1 for most). "C", "POSIX", empty and
// unknown names give 0.
uint16_t languageIdFromLocaleName(std::string_view name);

// The interface language: the first non-empty of LC_ALL, LC_MESSAGES, LANG.
uint16_t userDefaultUILanguage();

// The regional-format language: the first non-empty of LC_ALL, LC_TIME, LANG.
uint16_t userDefaultLangID();

}  // namespace vantle::platform
