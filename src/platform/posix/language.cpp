#include <cstdlib>
#include <initializer_list>
#include <span>

#include "platform/posix/locale_names.h"
#include "platform/system_language.h"

namespace vantle::platform {
namespace {

struct Region {
    std::string_view code;
    uint16_t sublanguage;
};

// Languages with one region need no region list: every region gets the
// default sublanguage.
struct Language {
    std::string_view code;
    std::string_view modifier;  // matched only when non-empty
    uint16_t primary;
    std::span<const Region> regions = {};
    uint16_t defaultSublanguage = 1;
};

constexpr Region kArabic[] = {
    {"SA", 1}, {"IQ", 2},  {"EG", 3},  {"LY", 4},  {"DZ", 5},  {"MA", 6},  {"TN", 7},  {"OM", 8},
    {"YE", 9}, {"SY", 10}, {"JO", 11}, {"LB", 12}, {"KW", 13}, {"AE", 14}, {"BH", 15}, {"QA", 16}};
constexpr Region kChinese[] = {{"TW", 1}, {"CN", 2}, {"HK", 3}, {"SG", 4}, {"MO", 5}};
constexpr Region kGerman[] = {{"DE", 1}, {"CH", 2}, {"AT", 3}, {"LU", 4}, {"LI", 5}};
constexpr Region kEnglish[] = {{"US", 1},  {"GB", 2},  {"AU", 3},  {"CA", 4},  {"NZ", 5},
                               {"IE", 6},  {"ZA", 7},  {"JM", 8},  {"BZ", 10}, {"TT", 11},
                               {"ZW", 12}, {"PH", 13}, {"IN", 16}, {"MY", 17}, {"SG", 18}};
// Spain is the modern sort (3); the traditional sort (1) has no locale name.
constexpr Region kSpanish[] = {{"MX", 2},  {"ES", 3},  {"GT", 4},  {"CR", 5},  {"PA", 6},
                               {"DO", 7},  {"VE", 8},  {"CO", 9},  {"PE", 10}, {"AR", 11},
                               {"EC", 12}, {"CL", 13}, {"UY", 14}, {"PY", 15}, {"BO", 16},
                               {"SV", 17}, {"HN", 18}, {"NI", 19}, {"PR", 20}, {"US", 21}};
constexpr Region kFrench[] = {{"FR", 1}, {"BE", 2}, {"CA", 3}, {"CH", 4}, {"LU", 5}, {"MC", 6}};
constexpr Region kItalian[] = {{"IT", 1}, {"CH", 2}};
constexpr Region kDutch[] = {{"NL", 1}, {"BE", 2}};
constexpr Region kPortuguese[] = {{"BR", 1}, {"PT", 2}};
constexpr Region kRomanian[] = {{"RO", 1}, {"MD", 2}};
constexpr Region kRussian[] = {{"RU", 1}, {"MD", 2}};
constexpr Region kCroatian[] = {{"HR", 1}, {"BA", 4}};
constexpr Region kSerbianLatin[] = {{"RS", 9}, {"ME", 11}, {"BA", 6}};
constexpr Region kSerbianCyrillic[] = {{"RS", 10}, {"ME", 12}, {"BA", 7}};
constexpr Region kSwedish[] = {{"SE", 1}, {"FI", 2}};

// Rows with a modifier come before the plain row of their language.
constexpr Language kLanguages[] = {
    {"ar", {}, 1, kArabic},
    {"bg", {}, 2},
    {"zh", {}, 4, kChinese},
    {"cs", {}, 5},
    {"da", {}, 6},
    {"de", {}, 7, kGerman},
    {"el", {}, 8},
    {"en", {}, 9, kEnglish},
    {"es", {}, 10, kSpanish},
    {"fi", {}, 11},
    {"fr", {}, 12, kFrench},
    {"he", {}, 13},
    {"iw", {}, 13},  // the former code of Hebrew
    {"hu", {}, 14},
    {"it", {}, 16, kItalian},
    {"ja", {}, 17},
    {"ko", {}, 18},
    {"nl", {}, 19, kDutch},
    {"nb", {}, 20},
    {"no", {}, 20},
    {"nn", {}, 20, {}, 2},
    {"pl", {}, 21},
    {"pt", {}, 22, kPortuguese},
    {"ro", {}, 24, kRomanian},
    {"ru", {}, 25, kRussian},
    {"hr", {}, 26, kCroatian},
    {"sr", "latin", 26, kSerbianLatin, 9},
    {"sr", {}, 26, kSerbianCyrillic, 10},
    {"bs", {}, 26, {}, 5},
    {"sk", {}, 27},
    {"sv", {}, 29, kSwedish},
    {"th", {}, 30},
    {"tr", {}, 31},
    {"uk", {}, 34},
    {"sl", {}, 36},
    {"et", {}, 37},
    {"lv", {}, 38},
    {"lt", {}, 39},
};

constexpr char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

constexpr bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

uint16_t languageFromEnvironment(std::initializer_list<const char*> variables) {
    for (const char* variable : variables) {
        const char* value = std::getenv(variable);
        if (value && *value) return languageIdFromLocaleName(value);
    }
    return 0;
}

}  // namespace

uint16_t languageIdFromLocaleName(std::string_view name) {
    std::string_view modifier;
    if (const std::size_t at = name.find('@'); at != std::string_view::npos) {
        modifier = name.substr(at + 1);
        name = name.substr(0, at);
    }
    name = name.substr(0, name.find('.'));
    const std::size_t separator = name.find_first_of("_-");
    const std::string_view language = name.substr(0, separator);
    const std::string_view region =
        separator == std::string_view::npos ? std::string_view{} : name.substr(separator + 1);

    for (const Language& row : kLanguages) {
        if (!equalsIgnoringCase(row.code, language)) continue;
        if (!row.modifier.empty() && !equalsIgnoringCase(row.modifier, modifier)) continue;
        uint16_t sublanguage = row.defaultSublanguage;
        for (const Region& r : row.regions)
            if (equalsIgnoringCase(r.code, region)) sublanguage = r.sublanguage;
        return static_cast<uint16_t>((sublanguage << 10) | row.primary);
    }
    return 0;
}

uint16_t systemUILanguage() {
    return languageFromEnvironment({"LC_ALL", "LC_MESSAGES", "LANG"});
}

uint16_t systemDefaultLangID() {
    return languageFromEnvironment({"LC_ALL", "LC_TIME", "LANG"});
}

}  // namespace vantle::platform
