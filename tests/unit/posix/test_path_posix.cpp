#include <gtest/gtest.h>

#include <string>

#include "utils/string_utils.h"

using namespace vantle;

// The join of this platform: "/" between, PATH_MAX (4096) units in all.
TEST(StringUtilsPath, AppendJoinsWithOneSlash) {
    struct Case {
        std::u16string path;
        std::u16string_view component;
        bool ok;
        std::u16string_view result;
    };
    const Case cases[] = {
        {u"/opt/talvo", u"Dictionaries", true, u"/opt/talvo/Dictionaries"},
        {u"/opt/talvo/", u"Dictionaries", true, u"/opt/talvo/Dictionaries"},
        {u"/opt/talvo", u"/Dictionaries", true, u"/opt/talvo/Dictionaries"},
        {u"/opt/talvo//", u"//Dictionaries/", true, u"/opt/talvo/Dictionaries/"},
        {u"/", u"etc", true, u"/etc"},
        {u"relative", u"a/b", true, u"relative/a/b"},
        {u"", u"Dictionaries", false, u""},
        {u"/opt", u"", false, u"/opt"},
    };
    for (Case c : cases) {
        EXPECT_EQ(utilAppendPath(c.path, c.component), c.ok);
        EXPECT_EQ(c.path, c.result);
    }
}

TEST(StringUtilsPath, AppendIsBoundByPathMax) {
    // 4096 units including the terminator: 4095 units of text fit.
    const std::u16string base(4000, u'd');
    std::u16string path = base;
    EXPECT_TRUE(utilAppendPath(path, std::u16string(94, u'c')));
    EXPECT_EQ(path.size(), 4095u);
    path = base;
    EXPECT_FALSE(utilAppendPath(path, std::u16string(95, u'c')));
    EXPECT_EQ(path, base);
}
