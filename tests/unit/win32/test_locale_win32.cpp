// The locale on Windows: the language preference from the registry of the
// current user, the languages from the platform, injected where a table
// needs them apart (Wine sets both from one locale variable).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/language.h"
#include "platform/user_store.h"
#include "utils/locale.h"

using namespace vantle;

namespace {

// The sublanguage sits above the low ten bits, so langId(9, 2) is 2 * 1024 + 9 = 2057.
constexpr uint16_t langId(uint16_t primary, uint16_t sub) {
    return static_cast<uint16_t>((sub << 10) | primary);
}

constexpr wchar_t kKey[] = L"Software\\Talvo\\XLCID";

// Each test starts without the key and leaves none behind.
class RegistryLocale : public ::testing::Test {
protected:
    // The result is ignored because the key is normally absent. Deleting here as well covers a run
    // that ended before its TearDown.
    void SetUp() override { RegDeleteTreeW(HKEY_CURRENT_USER, kKey); }
    void TearDown() override {
        RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
        // The injection outlives the test object, so without this the next test would see the
        // identifiers of the last one.
        platform::injectLanguageIds(std::nullopt);
    }

    // Stores `bytes` as the value `name` of type `type` under the key.
    static void store(const wchar_t* name, DWORD type, const void* bytes, DWORD size) {
        HKEY key = nullptr;
        // A failed ASSERT returns from store alone, and the calling test goes on. No key is open
        // at that point, so nothing is left to close.
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        // EXPECT rather than ASSERT, so that the key is closed even when the write fails.
        EXPECT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(bytes), size),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    static void storeText(const wchar_t* name, std::u16string_view text, DWORD type = REG_SZ) {
        // The size of a registry string is in bytes and counts the terminator: "de_DE" is 5 units,
        // 6 with the NUL, stored as 12 bytes.
        const std::u16string withNul = std::u16string(text) + u'\0';
        store(name, type, withNul.data(), static_cast<DWORD>(withNul.size() * 2));
    }
};

}  // namespace

TEST_F(RegistryLocale, StoredPreferenceWinsAndIsUsedAsStored) {
    // With US English injected, de_DE in the first case can have come from nowhere but the stored
    // value.
    platform::injectLanguageIds(platform::LanguageIds{langId(9, 1), langId(9, 1)});
    struct Case {
        std::optional<std::u16string_view> stored;  // none: no value
        std::u16string_view preference, code;
    };
    const Case cases[] = {
        {u"de_DE", u"de_DE", u"de_DE"},
        {u"not a code ", u"not a code ", u"not a code "},
        {u"", u"", u"en_US"},  // empty is absent
        {std::nullopt, u"", u"en_US"},
    };
    for (const Case& c : cases) {
        // The key goes before each case, or the last one would still read the value stored by the
        // case before it.
        RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
        if (c.stored) storeText(L"LMLangPref", *c.stored);
        EXPECT_EQ(readLanguagePreference(), c.preference);
        EXPECT_EQ(getLocaleCode(), c.code);
    }
}

TEST_F(RegistryLocale, ValuesReadExactlyWhateverTheirType) {
    storeText(L"Other", u"de_DE");
    // The first read has the right key and a name that is not there, the second the right name one
    // key too high. Both give an empty string.
    EXPECT_EQ(platform::readUserValue(u"Software\\Talvo\\XLCID", u"LMLangPref"), u"");
    EXPECT_EQ(platform::readUserValue(u"Software\\Talvo", u"Other"), u"");

    storeText(L"LMLangPref", u"%TEMP%_x", REG_EXPAND_SZ);  // not expanded
    EXPECT_EQ(readLanguagePreference(), u"%TEMP%_x");

    // sizeof takes in the text after the inner NUL and the closing one, 11 units or 22 bytes. The
    // read ends at the first NUL.
    const char16_t embedded[] = u"fr_CA\0junk";
    store(L"LMLangPref", REG_SZ, embedded, sizeof embedded);
    EXPECT_EQ(readLanguagePreference(), u"fr_CA");

    // Four units without a terminator: the reader has to take the end from the stored size of 8
    // bytes.
    const char16_t unterminated[] = {u'c', u'a', u'f', u'\u00e9'};
    store(L"LMLangPref", REG_SZ, unterminated, sizeof unterminated);
    EXPECT_EQ(readLanguagePreference(), u"caf\u00e9");

    storeText(L"LMLangPref", u"x\r");
    EXPECT_EQ(readLanguagePreference(), u"x\r");
}

TEST_F(RegistryLocale, CodeFromThePlatformLanguagesWithoutPreference) {
    struct Case {
        uint16_t ui, user;
        std::u16string_view code;
    };
    // In the first row both identifiers share primary 9 and the user's sublanguage decides: en_GB.
    // In the third the user's primary 7 differs from the UI's 12, so the UI identifier decides
    // alone: fr_CA. The last row falls back to en_US.
    const Case cases[] = {
        {langId(9, 1), langId(9, 2), u"en_GB"},   {langId(12, 1), langId(12, 3), u"fr_CA"},
        {langId(12, 3), langId(7, 1), u"fr_CA"},  {langId(22, 2), langId(22, 2), u"pt_BR"},
        {langId(30, 1), langId(30, 1), u"en_US"},
    };
    for (const Case& c : cases) {
        platform::injectLanguageIds(platform::LanguageIds{c.ui, c.user});
        EXPECT_EQ(platform::userDefaultUILanguage(), c.ui);
        EXPECT_EQ(platform::userDefaultLangID(), c.user);
        EXPECT_EQ(getLocaleCode(), c.code);
    }
}

// Without an injection the identifiers are the platform's own.
TEST_F(RegistryLocale, LanguagesAreThePlatformsOwn) {
    // Injecting first proves that nullopt undoes an injection; otherwise the test would pass with
    // the call doing nothing.
    platform::injectLanguageIds(platform::LanguageIds{langId(7, 1), langId(7, 1)});
    platform::injectLanguageIds(std::nullopt);
    EXPECT_EQ(platform::userDefaultUILanguage(), GetUserDefaultUILanguage());
    EXPECT_EQ(platform::userDefaultLangID(), GetUserDefaultLangID());
    EXPECT_EQ(getLocaleCode(), localeCodeFor(GetUserDefaultUILanguage(), GetUserDefaultLangID()));
}
