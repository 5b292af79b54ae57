#include "utils/locale.h"

#include <initializer_list>

#include "platform/language.h"
#include "platform/user_store.h"

namespace vantle {
namespace {

constexpr std::u16string_view kLanguageKey = u"Software\\Talvo\\XLCID";
constexpr std::u16string_view kLanguageValue = u"LMLangPref";

constexpr uint16_t primaryLanguage(uint16_t id) {
    return id & 0x3FF;
}
constexpr uint16_t subLanguage(uint16_t id) {
    return static_cast<uint16_t>(id >> 10);
}

// A set of sublanguages (6 bits each, so one bit of 64 per value); empty
// matches every sublanguage.
consteval uint64_t sublanguages(std::initializer_list<uint16_t> values) {
    uint64_t mask = 0;
    for (uint16_t v : values) mask |= uint64_t{1} << v;
    return mask;
}

struct LocaleRow {
    uint16_t primary;
    uint64_t sublanguages;
    const char16_t* code;
};

// The first row that matches wins.
constexpr LocaleRow kLocales[] = {
    {1, sublanguages({5, 6, 7}), u"fr_MA"},  // Arabic: Algeria, Morocco, Tunisia
    {1, 0, u"en_AE"},
    {2, 0, u"bg_BG"},
    {4, sublanguages({2, 4}), u"zh_CN"},  // Chinese: PRC, Singapore
    {4, 0, u"zh_TW"},
    {5, 0, u"cs_CZ"},
    {6, 0, u"da_DK"},
    {7, 0, u"de_DE"},
    {8, 0, u"el_GR"},
    {9, sublanguages({2}), u"en_GB"},
    {9, 0, u"en_US"},
    {10, sublanguages({2}), u"es_MX"},
    {10, 0, u"es_ES"},
    {11, 0, u"fi_FI"},
    {12, sublanguages({3}), u"fr_CA"},
    {12, 0, u"fr_FR"},
    {13, 0, u"en_IL"},  // Hebrew
    {14, 0, u"hu_HU"},
    {16, 0, u"it_IT"},
    {17, 0, u"ja_JP"},
    {18, 0, u"ko_KR"},
    {19, 0, u"nl_NL"},
    {20, 0, u"nb_NO"},
    {21, 0, u"pl_PL"},
    {22, 0, u"pt_BR"},  // Portugal included
    {24, 0, u"ro_RO"},
    {25, 0, u"ru_RU"},
    {26, 0, u"hr_HR"},  // and the languages sharing Croatian's primary identifier
    {27, 0, u"sk_SK"},
    {29, 0, u"sv_SE"},
    {31, 0, u"tr_TR"},
    {34, 0, u"uk_UA"},
    {36, 0, u"sl_SI"},
    {37, 0, u"et_EE"},
    {38, 0, u"lv_LV"},
    {39, 0, u"lt_LT"},
};

constexpr const char16_t* kFallbackLocale = u"en_US";

}  // namespace

std::u16string readLanguagePreference() {
    std::u16string value = platform::readUserValue(kLanguageKey, kLanguageValue);
    if (const std::size_t nul = value.find(u'\0'); nul != std::u16string::npos) value.resize(nul);
    return value;
}

std::u16string getLocaleCode() {
    if (std::u16string preference = readLanguagePreference(); !preference.empty())
        return preference;
    return localeCodeFor(platform::userDefaultUILanguage(), platform::userDefaultLangID());
}

std::u16string localeCodeFor(uint16_t uiLanguage, uint16_t userDefaultLanguage) {
    const uint16_t primary = primaryLanguage(uiLanguage);
    // A user default of the same language refines the region ("en" shown with
    // English (United Kingdom) formats gives "en_GB").
    const uint16_t sub = primaryLanguage(userDefaultLanguage) == primary
                             ? subLanguage(userDefaultLanguage)
                             : subLanguage(uiLanguage);
    for (const LocaleRow& row : kLocales) {
        if (row.primary != primary) continue;
        if (row.sublanguages == 0 || (row.sublanguages >> sub) & 1) return row.code;
    }
    return kFallbackLocale;
}

}  // namespace vantle
