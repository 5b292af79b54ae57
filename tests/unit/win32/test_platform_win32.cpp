// The Windows platform layer beside the platform's own services: the path
// join and its 260-unit limit, GUIDs from CoCreateGuid in the registry's
// form, our UTF converter against WideCharToMultiByte, files opened by their
// UTF-16 names.
#include <gtest/gtest.h>
#include <objbase.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/utf.h"
#include "utils/string_utils.h"
#include "utils/xml_file.h"

using namespace vantle;

namespace {

std::wstring wide(std::u16string_view text) {
    return std::wstring(text.begin(), text.end());
}

}  // namespace

TEST(Win32Path, AppendJoinsWithOneBackslash) {
    struct Case {
        std::u16string path;
        std::u16string_view component;
        bool ok;
        std::u16string_view result;
    };
    const Case cases[] = {
        {u"C:\\Talvo", u"Dictionaries", true, u"C:\\Talvo\\Dictionaries"},
        {u"C:\\Talvo\\", u"Dictionaries", true, u"C:\\Talvo\\Dictionaries"},
        {u"C:\\Talvo", u"\\Dictionaries", true, u"C:\\Talvo\\Dictionaries"},
        {u"C:/Talvo//", u"/\\Dictionaries\\", true, u"C:/Talvo\\Dictionaries\\"},
        {u"C:\\", u"Windows", true, u"C:\\Windows"},
        // Not resolved, unlike PathAppend: ".." and a rooted component stay.
        {u"C:\\Talvo", u"..\\Other", true, u"C:\\Talvo\\..\\Other"},
        {u"C:\\Talvo", u"D:\\Other", true, u"C:\\Talvo\\D:\\Other"},
        {u"", u"Dictionaries", false, u""},
        {u"C:\\Talvo", u"", false, u"C:\\Talvo"},
    };
    for (Case c : cases) {
        EXPECT_EQ(utilAppendPath(c.path, c.component), c.ok);
        EXPECT_EQ(c.path, c.result);
    }
}

TEST(Win32Path, AppendIsBoundByMaxPath) {
    // 260 units including the terminator: 259 units of text fit.
    const std::u16string base = u"C:\\" + std::u16string(197, u'd');  // 200 units
    std::u16string path = base;
    EXPECT_TRUE(utilAppendPath(path, std::u16string(58, u'c')));
    EXPECT_EQ(path.size(), 259u);
    path = base;
    EXPECT_FALSE(utilAppendPath(path, std::u16string(59, u'c')));
    EXPECT_EQ(path, base);
}

// The registry form is the platform's own: it parses back to the same GUID
// and prints the same text.
TEST(Win32Guid, TheRegistryFormOfCoCreateGuid) {
    for (int i = 0; i < 20; ++i) {
        std::u16string text;
        ASSERT_TRUE(utilCreateGuidString(text));
        GUID guid{};
        ASSERT_EQ(IIDFromString(wide(text).c_str(), &guid), S_OK) << utf::toUtf8(text);
        wchar_t printed[39] = {};
        ASSERT_EQ(StringFromGUID2(guid, printed, 39), 39);
        EXPECT_EQ(std::wstring(printed), wide(text));
        EXPECT_EQ(guid.Data3 >> 12, 4);  // version 4
    }
}

// Our converter and the platform's give the same text, also for lone
// surrogates and bytes that are no UTF-8: each becomes U+FFFD.
TEST(Win32Utf, OurConverterMatchesThePlatforms) {
    const std::u16string natives[] = {
        u"",       u"Vantle",  u"caf\u00e9 \u20ac \U0001F600", u"a\xD800z",
        u"\xDC00", u"x\xDBFF", u"\xD800\xD800\xDC00",          std::u16string(1000, u'\u00e9'),
    };
    for (const std::u16string& native : natives) {
        std::string ours;
        ASSERT_TRUE(utilConvertNativeToUTF8(native, ours));
        const std::wstring in = wide(native);
        const int size = WideCharToMultiByte(CP_UTF8, 0, in.data(), static_cast<int>(in.size()),
                                             nullptr, 0, nullptr, nullptr);
        std::string theirs(static_cast<std::size_t>(size), '\0');
        WideCharToMultiByte(CP_UTF8, 0, in.data(), static_cast<int>(in.size()), theirs.data(), size,
                            nullptr, nullptr);
        EXPECT_EQ(ours, theirs) << utf::toUtf8(native);
    }
    const std::string bytes[] = {
        "",
        "ok",
        "caf\xC3\xA9",
        "a\xC3(\xFF",
        "\xFF\xFE",
        "\xE2\x82",
        "x\xE2\x82y",
        "\x80\x80",
        "\xC0\x80",

        "\xF0\x9F\x98",
        "\xF0\x9F\x98\x80",
    };
    for (const std::string& utf8 : bytes) {
        std::u16string ours;
        ASSERT_TRUE(utilConvertUTF8ToNative(utf8, ours));
        const int size =
            MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
        std::wstring theirs(static_cast<std::size_t>(size), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), theirs.data(),
                            size);
        EXPECT_EQ(wide(ours), theirs) << testing::PrintToString(utf8);
    }
    // A lead byte whose second byte is out of its range (an encoded
    // surrogate, a code point past U+10FFFF) begins no well-formed sequence:
    // one replacement per byte, as on Linux (Unicode's maximal subparts).
    // Wine's MultiByteToWideChar takes the first two bytes as one; we keep ours
    // on both targets.
    std::u16string ours;
    ASSERT_TRUE(utilConvertUTF8ToNative("\xED\xA0\x80", ours));
    EXPECT_EQ(ours, u"\uFFFD\uFFFD\uFFFD");
    ASSERT_TRUE(utilConvertUTF8ToNative("\xF4\x90\x80\x80", ours));
    EXPECT_EQ(ours, u"\uFFFD\uFFFD\uFFFD\uFFFD");
}

TEST(Win32File, OpenedByItsUtf16Name) {
    const std::u16string name = u"vantle-\u00fcnic\u00f6de-\u20ac-\u65e5\u672c.xml";
    const std::filesystem::path path =
        std::filesystem::path(::testing::TempDir()) / std::filesystem::path(wide(name));
    std::ofstream(path, std::ios::binary) << "\xEF\xBB\xBF<a>\r\n\xC3\xA9</a>";
    std::u16string text;
    const std::wstring full = path.wstring();
    EXPECT_TRUE(utilReadUTF8File(std::u16string(full.begin(), full.end()), text));
    EXPECT_EQ(text, u"<a>\n\u00e9</a>");
    std::filesystem::remove(path);
}
