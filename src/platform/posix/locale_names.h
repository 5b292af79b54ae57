// How the POSIX locale environment maps onto the platform's language
// identifiers (platform/language.h).
#pragma once

#include <cstdint>
#include <string_view>

namespace vantle::platform {

// The identifier of a locale name "language[_REGION][.codeset][@modifier]",
// such as "fr_CA.UTF-8" or "sr_RS@latin". A known language without a known
// region gets its default sublanguage (1 for most). "C", "POSIX", empty and
// unknown names give 0.
uint16_t languageIdFromLocaleName(std::string_view name);

// The platform's languages (platform/system_language.h) are those of locale
// names: the interface language of the first non-empty of LC_ALL, LC_MESSAGES
// and LANG, the regional-format language of the first non-empty of LC_ALL,
// LC_TIME and LANG.

}  // namespace vantle::platform
