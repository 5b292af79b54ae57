#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "utils/locale.h"

using namespace vantle;

namespace {

constexpr uint16_t langId(uint16_t primary, uint16_t sub) {
    return static_cast<uint16_t>((sub << 10) | primary);
}

}  // namespace

// --- The locale table ---------------------------------------------------------

TEST(LocaleTable, CodeForInterfaceAndUserDefaultLanguages) {
    struct Case {
        uint16_t ui, user;
        std::u16string_view code;
    };
    const Case cases[] = {
        // Every row of the table, with the user default in another language so
        // that the interface language's own sublanguage counts.
        {langId(1, 5), langId(7, 1), u"fr_MA"},
        {langId(1, 6), langId(7, 1), u"fr_MA"},
        {langId(1, 7), langId(7, 1), u"fr_MA"},
        {langId(1, 1), langId(7, 1), u"en_AE"},
        {langId(1, 3), langId(7, 1), u"en_AE"},
        {langId(1, 14), langId(7, 1), u"en_AE"},
        {langId(2, 1), 0, u"bg_BG"},
        {langId(4, 2), 0, u"zh_CN"},
        {langId(4, 4), 0, u"zh_CN"},
        {langId(4, 1), 0, u"zh_TW"},
        {langId(4, 3), 0, u"zh_TW"},
        {langId(5, 1), 0, u"cs_CZ"},
        {langId(6, 1), 0, u"da_DK"},
        {langId(7, 1), 0, u"de_DE"},
        {langId(7, 3), 0, u"de_DE"},
        {langId(8, 1), 0, u"el_GR"},
        {langId(9, 2), 0, u"en_GB"},
        {langId(9, 1), 0, u"en_US"},
        {langId(9, 3), 0, u"en_US"},
        {langId(10, 2), 0, u"es_MX"},
        {langId(10, 3), 0, u"es_ES"},
        {langId(10, 11), 0, u"es_ES"},
        {langId(11, 1), 0, u"fi_FI"},
        {langId(12, 3), 0, u"fr_CA"},
        {langId(12, 1), 0, u"fr_FR"},
        {langId(12, 4), 0, u"fr_FR"},
        {langId(13, 1), 0, u"en_IL"},
        {langId(14, 1), 0, u"hu_HU"},
        {langId(16, 1), 0, u"it_IT"},
        {langId(17, 1), 0, u"ja_JP"},
        {langId(18, 1), 0, u"ko_KR"},
        {langId(19, 1), 0, u"nl_NL"},
        {langId(20, 1), 0, u"nb_NO"},
        {langId(20, 2), 0, u"nb_NO"},
        {langId(21, 1), 0, u"pl_PL"},
        {langId(22, 1), 0, u"pt_BR"},
        {langId(22, 2), 0, u"pt_BR"},
        {langId(24, 1), 0, u"ro_RO"},
        {langId(25, 1), 0, u"ru_RU"},
        {langId(26, 1), 0, u"hr_HR"},
        {langId(26, 10), 0, u"hr_HR"},
        {langId(27, 1), 0, u"sk_SK"},
        {langId(29, 1), 0, u"sv_SE"},
        {langId(31, 1), 0, u"tr_TR"},
        {langId(34, 1), 0, u"uk_UA"},
        {langId(36, 1), 0, u"sl_SI"},
        {langId(37, 1), 0, u"et_EE"},
        {langId(38, 1), 0, u"lv_LV"},
        {langId(39, 1), 0, u"lt_LT"},
        // Primary languages outside the table.
        {0, 0, u"en_US"},
        {langId(3, 1), 0, u"en_US"},
        {langId(15, 1), 0, u"en_US"},
        {langId(23, 1), 0, u"en_US"},
        {langId(28, 1), 0, u"en_US"},
        {langId(30, 1), 0, u"en_US"},  // Thai
        {langId(32, 1), 0, u"en_US"},
        {langId(33, 1), 0, u"en_US"},
        {langId(35, 1), 0, u"en_US"},
        {langId(40, 1), 0, u"en_US"},
        {langId(0x3FF, 1), 0, u"en_US"},
        // The user default's sublanguage counts when it shares the primary language.
        {langId(12, 3), langId(12, 3), u"fr_CA"},
        {langId(12, 1), langId(12, 3), u"fr_CA"},
        {langId(12, 3), langId(7, 1), u"fr_CA"},
        {langId(12, 3), langId(12, 1), u"fr_FR"},
        {langId(9, 1), langId(9, 2), u"en_GB"},
        {langId(9, 2), langId(9, 1), u"en_US"},
        {langId(4, 1), langId(4, 2), u"zh_CN"},
        {langId(1, 1), langId(1, 6), u"fr_MA"},
        {langId(10, 3), langId(10, 2), u"es_MX"},
        {langId(22, 2), langId(22, 2), u"pt_BR"},
        {0, langId(7, 1), u"en_US"},  // the interface language decides the language
    };
    for (const Case& c : cases)
        EXPECT_EQ(localeCodeFor(c.ui, c.user), c.code) << std::hex << c.ui << " " << c.user;
}
