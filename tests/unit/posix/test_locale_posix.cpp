/*
 * Checks how a language code is derived on POSIX from two sources: the locale environment
 * variables and a stored preference in an ini-style file. The fixture clears the variables and
 * points the store at a private folder, so a test starts from a known state and sets up just what
 * it needs. The table tests then rewrite the environment or the store file for each row and call
 * the library again, which works only while the library rereads both on each call. The tests go
 * from the parts (name to identifier, variable precedence) to the resulting code, then to the
 * file's syntax and location.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/language.h"
#include "platform/posix/locale_names.h"
#include "platform/posix/user_store.h"
#include "platform/user_store.h"
#include "utils/locale.h"

using namespace vantle;

namespace {

// Packs a language identifier: the primary language in the low 10 bits, the sublanguage above
// them. For example langId(12, 3) is 3 * 1024 + 12 = 3084. The shift promotes to int, hence the
// cast back.
constexpr uint16_t langId(uint16_t primary, uint16_t sub) {
    return static_cast<uint16_t>((sub << 10) | primary);
}

// Every variable that the tests change must be listed here, because the fixture saves, clears and
// restores by this list. A variable set in a test but absent here would leak into later tests in
// the same process.
constexpr const char* kVariables[] = {"LC_ALL", "LC_MESSAGES",     "LC_TIME",
                                      "LANG",   "XDG_CONFIG_HOME", "HOME"};

// Null and "" are different states: null removes the variable, "" leaves it set but empty. The
// tables use both.
void setOrUnset(const char* name, const char* value) {
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

// The POSIX stand-ins: languages from the locale environment, the store file.
//
// Runs each test with the locale variables cleared and an empty user store
// in a private XDG_CONFIG_HOME; the environment is restored afterwards.
class LocaleEnv : public ::testing::Test {
protected:
    void SetUp() override {
        for (std::size_t i = 0; i < std::size(kVariables); ++i) {
            // Copied into a string before the variable is removed, since the pointer from getenv
            // need not stay valid after unsetenv. A variable that was unset leaves its slot empty,
            // so TearDown can tell it from one set to "".
            if (const char* value = getenv(kVariables[i])) saved_[i] = value;
            unsetenv(kVariables[i]);
        }
        std::string pattern = testing::TempDir() + "vantle-store-XXXXXX";
        // mkdtemp replaces the X's in place, so `pattern` holds the real folder name afterwards.
        // On failure the assertion leaves SetUp and gtest skips the test body, but TearDown still
        // runs and restores the environment.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    }

    void TearDown() override {
        std::error_code ignored;
        // The error_code overload reports a failed removal instead of throwing, so the loop below
        // still restores the environment.
        std::filesystem::remove_all(root_, ignored);
        for (std::size_t i = 0; i < std::size(kVariables); ++i)
            setOrUnset(kVariables[i], saved_[i] ? saved_[i]->c_str() : nullptr);
    }

    // Writes the store file below `base` (the XDG_CONFIG_HOME of the test by default).
    void writeStore(std::string_view content, const std::filesystem::path& base = {}) {
        const std::filesystem::path dir = (base.empty() ? root_ : base) / "Talvo";
        std::filesystem::create_directories(dir);
        // Opening truncates, so each call replaces the previous store. The temporary stream closes
        // at the end of the statement, so the content is on disk before the caller reads it back.
        std::ofstream(dir / "registry.ini", std::ios::binary) << content;
    }

    std::filesystem::path root_;

private:
    // Slot i belongs to kVariables[i]; no value means the variable was unset.
    std::optional<std::string> saved_[std::size(kVariables)];
};

}  // namespace

// --- The languages from the environment ---------------------------------------

TEST(LocaleLanguage, IdentifierFromLocaleName) {
    struct Case {
        std::string_view name;
        uint16_t id;
    };
    // Codeset and "@euro" do not affect the result, while "@latin" does: sr_RS gives sublanguage
    // 10 and sr_RS@latin gives 9. A bare language takes sublanguage 1, so "es" differs from
    // "es_ES" (3). "english" expects 0, so a known language as a mere prefix is not enough.
    const Case cases[] = {
        {"fr_CA.UTF-8", langId(12, 3)},
        {"fr_CA@euro", langId(12, 3)},
        {"fr_FR.UTF-8@euro", langId(12, 1)},
        {"fr", langId(12, 1)},
        {"fr_CH", langId(12, 4)},
        {"fr_BE", langId(12, 2)},
        {"de_DE.UTF-8", langId(7, 1)},
        {"de_ZZ", langId(7, 1)},  // unknown region: the default sublanguage
        {"en_US.UTF-8", langId(9, 1)},
        {"en_GB", langId(9, 2)},
        {"en_AU", langId(9, 3)},
        {"en_CA", langId(9, 4)},
        {"en-GB", langId(9, 2)},
        {"EN_gb", langId(9, 2)},
        {"es_ES", langId(10, 3)},
        {"es_MX", langId(10, 2)},
        {"es", langId(10, 1)},
        {"ar_SA", langId(1, 1)},
        {"ar_EG", langId(1, 3)},
        {"ar_DZ", langId(1, 5)},
        {"ar_MA", langId(1, 6)},
        {"ar_TN", langId(1, 7)},
        {"zh_TW", langId(4, 1)},
        {"zh_CN.GB2312", langId(4, 2)},
        {"zh_HK", langId(4, 3)},
        {"zh_SG", langId(4, 4)},
        {"pt_BR", langId(22, 1)},
        {"pt_PT", langId(22, 2)},
        {"nb_NO", langId(20, 1)},
        {"nn_NO", langId(20, 2)},
        {"hr_HR", langId(26, 1)},
        {"sr_RS", langId(26, 10)},
        {"sr_RS@latin", langId(26, 9)},
        {"bg_BG", langId(2, 1)},
        {"cs_CZ", langId(5, 1)},
        {"da_DK", langId(6, 1)},
        {"el_GR", langId(8, 1)},
        {"fi_FI", langId(11, 1)},
        {"he_IL", langId(13, 1)},
        {"hu_HU", langId(14, 1)},
        {"it_IT", langId(16, 1)},
        {"ja_JP.eucJP", langId(17, 1)},
        {"ko_KR", langId(18, 1)},
        {"nl_NL", langId(19, 1)},
        {"pl_PL", langId(21, 1)},
        {"ro_RO", langId(24, 1)},
        {"ru_RU.KOI8-R", langId(25, 1)},
        {"sk_SK", langId(27, 1)},
        {"sv_SE", langId(29, 1)},
        {"th_TH", langId(30, 1)},
        {"tr_TR", langId(31, 1)},
        {"uk_UA", langId(34, 1)},
        {"sl_SI", langId(36, 1)},
        {"et_EE", langId(37, 1)},
        {"lv_LV", langId(38, 1)},
        {"lt_LT", langId(39, 1)},
        {"C", 0},
        {"C.UTF-8", 0},
        {"POSIX", 0},
        {"", 0},
        {"xx_YY", 0},
        {"english", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::languageIdFromLocaleName(c.name), c.id) << c.name;
}

TEST_F(LocaleEnv, LanguagesFollowThePosixPrecedence) {
    struct Case {
        const char *all, *messages, *time, *lang;
        uint16_t ui, user;
    };
    // LC_ALL overrides the rest; otherwise LC_MESSAGES decides the UI language and LC_TIME the
    // user language, each falling back to LANG. A "C" in LC_ALL still counts as set: it yields 0
    // rather than passing on to fr_FR.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, nullptr, 0, 0},
        {nullptr, nullptr, nullptr, "de_DE.UTF-8", langId(7, 1), langId(7, 1)},
        {nullptr, "fr_FR.UTF-8", "fr_CA.UTF-8", "de_DE.UTF-8", langId(12, 1), langId(12, 3)},
        {"ja_JP.UTF-8", "fr_FR.UTF-8", "fr_CA.UTF-8", "de_DE", langId(17, 1), langId(17, 1)},
        {"", "", "", "pt_PT", langId(22, 2), langId(22, 2)},  // empty counts as unset
        {"C", "fr_FR", "fr_CA", "de_DE", 0, 0},
        {nullptr, "en_US.UTF-8", nullptr, "C.UTF-8", langId(9, 1), 0},
    };
    for (const Case& c : cases) {
        setOrUnset("LC_ALL", c.all);
        setOrUnset("LC_MESSAGES", c.messages);
        setOrUnset("LC_TIME", c.time);
        setOrUnset("LANG", c.lang);
        EXPECT_EQ(platform::userDefaultUILanguage(), c.ui) << c.lang;
        EXPECT_EQ(platform::userDefaultLangID(), c.user) << c.lang;
    }
}

TEST_F(LocaleEnv, CodeFromEnvironmentWithoutPreference) {
    struct Case {
        const char *messages, *time, *lang;
        std::u16string_view code;
    };
    // LC_TIME supplies the region when its language agrees with the UI language: fr_FR with fr_CA
    // gives fr_CA. When they differ, as with fr_CA and de_DE, the UI language's code stands. pt_PT
    // maps to pt_BR, and th_TH ends in en_US like an empty environment.
    const Case cases[] = {
        {nullptr, "en_GB.UTF-8", "en_US.UTF-8", u"en_GB"},
        {"fr_FR.UTF-8", "fr_CA.UTF-8", nullptr, u"fr_CA"},
        {"fr_CA.UTF-8", "de_DE.UTF-8", nullptr, u"fr_CA"},
        {nullptr, nullptr, "pt_PT.UTF-8", u"pt_BR"},
        {nullptr, nullptr, "th_TH.UTF-8", u"en_US"},
        {nullptr, nullptr, nullptr, u"en_US"},
    };
    for (const Case& c : cases) {
        setOrUnset("LC_MESSAGES", c.messages);
        setOrUnset("LC_TIME", c.time);
        setOrUnset("LANG", c.lang);
        EXPECT_EQ(getLocaleCode(), c.code);
    }
}

// --- The stored preference ------------------------------------------------------

TEST_F(LocaleEnv, StoredPreferenceWinsAndIsUsedAsStored) {
    setenv("LANG", "en_US.UTF-8", 1);
    struct Case {
        std::string_view store;
        std::u16string_view preference, code;
    };
    // A non-empty value is returned verbatim, trailing space included, without a check that it is
    // a locale code.
    const Case cases[] = {
        {"[Software\\Talvo\\XLCID]\nLMLangPref=de_DE\n", u"de_DE", u"de_DE"},
        {"[Software\\Talvo\\XLCID]\nLMLangPref=not a code \n", u"not a code ", u"not a code "},
        {"[Software\\Talvo\\XLCID]\nLMLangPref=\n", u"", u"en_US"},  // empty is absent
        {"[Software\\Talvo\\XLCID]\nOther=de_DE\n", u"", u"en_US"},
        {"", u"", u"en_US"},
    };
    for (const Case& c : cases) {
        writeStore(c.store);
        EXPECT_EQ(readLanguagePreference(), c.preference) << c.store;
        EXPECT_EQ(getLocaleCode(), c.code) << c.store;
    }
}

TEST_F(LocaleEnv, NoStoreFileFallsBackToTheEnvironment) {
    // it_IT differs from the en_US fallback, so the result shows that LANG was really consulted.
    setenv("LANG", "it_IT.UTF-8", 1);
    EXPECT_EQ(readLanguagePreference(), u"");
    EXPECT_EQ(getLocaleCode(), u"it_IT");
}

TEST_F(LocaleEnv, StoreReadsValuesExactly) {
    constexpr std::u16string_view kKey = u"Software\\Talvo\\XLCID";
    struct Case {
        std::string_view store;
        std::u16string_view key, name, value;
    };
    // A carriage return is dropped only as part of CR LF; one at the end of the file stays in the
    // value. The value starts after the first '=', so "a=b" survives whole. An unclosed "[broken"
    // does not end the current section, the first of two duplicates wins, and section and value
    // names match exactly, including case and a space before '='.
    const Case cases[] = {
        {"[Software\\Talvo\\XLCID]\r\nLMLangPref=fr_CA\r\n", kKey, u"LMLangPref", u"fr_CA"},
        {"\xEF\xBB\xBF[Software\\Talvo\\XLCID]\nLMLangPref=fr_CA", kKey, u"LMLangPref", u"fr_CA"},
        {"[Software\\Talvo\\XLCID]\nLMLangPref= spaced \t\n", kKey, u"LMLangPref", u" spaced \t"},
        {"[Software\\Talvo\\XLCID]\nLMLangPref=a=b\n", kKey, u"LMLangPref", u"a=b"},
        {"[Software\\Talvo\\XLCID]\nLMLangPref=caf\xC3\xA9\n", kKey, u"LMLangPref", u"caf\u00e9"},
        {"[Software\\Talvo\\XLCID]\nLMLangPref=x\r", kKey, u"LMLangPref", u"x\r"},
        {"; comment\n# LMLangPref=no\n[Software\\Talvo\\XLCID]\n;LMLangPref=no\n"
         "garbage line\n[broken\nLMLangPref=yes\n",
         kKey, u"LMLangPref", u"yes"},
        {"[Software\\Talvo\\Other]\nLMLangPref=no\n[Software\\Talvo\\XLCID]\nLMLangPref=yes\n",
         kKey, u"LMLangPref", u"yes"},
        {"LMLangPref=outside\n[Software\\Talvo\\XLCID]\n", kKey, u"LMLangPref", u""},
        {"[Software\\Talvo\\XLCID]\nLMLangPref=first\nLMLangPref=second\n", kKey, u"LMLangPref",
         u"first"},
        {"[software\\talvo\\xlcid]\nLMLangPref=de_DE\n", kKey, u"LMLangPref", u""},
        {"[Software\\Talvo\\XLCID]\nlmlangpref=de_DE\n", kKey, u"LMLangPref", u""},
        {"[Software\\Talvo\\XLCID]\nLMLangPref =de_DE\n", kKey, u"LMLangPref", u""},
        {"[Software\\Talvo\\XLCID]\nLMLangPref=de_DE\n", kKey, u"Missing", u""},
        {"[Software\\Talvo\\XLCID]\nLMLangPref=de_DE\n", u"Software\\Talvo", u"LMLangPref", u""},
    };
    for (const Case& c : cases) {
        writeStore(c.store);
        EXPECT_EQ(platform::readUserValue(c.key, c.name), c.value) << c.store;
    }
}

TEST_F(LocaleEnv, StoreLocation) {
    // Kept below root_ so that TearDown removes it too.
    const std::filesystem::path home = root_ / "home";
    writeStore("[K]\nV=from XDG\n");
    writeStore("[K]\nV=from HOME\n", home / ".config");
    setenv("HOME", home.c_str(), 1);

    struct Case {
        const char* xdg;
        const char* home;
        std::u16string_view value;
    };
    // Named so that the c_str() pointer in the table stays valid through the loop.
    const std::string xdg = root_.string();
    // An empty or relative XDG_CONFIG_HOME is passed over in favour of .config below HOME; with
    // neither usable, the read gives empty text.
    const Case cases[] = {
        {xdg.c_str(), home.c_str(), u"from XDG"},
        {"", home.c_str(), u"from HOME"},
        {nullptr, home.c_str(), u"from HOME"},
        {"relative/dir", home.c_str(), u"from HOME"},
        {nullptr, nullptr, u""},
        {nullptr, "", u""},
    };
    for (const Case& c : cases) {
        setOrUnset("XDG_CONFIG_HOME", c.xdg);
        setOrUnset("HOME", c.home);
        EXPECT_EQ(platform::readUserValue(u"K", u"V"), c.value) << (c.xdg ? c.xdg : "(unset)");
    }
    // The last row left HOME empty, so it is set again before the path itself is checked.
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", "", 1);
    EXPECT_EQ(platform::userStorePath(), (home / ".config/Talvo/registry.ini").string());
}
