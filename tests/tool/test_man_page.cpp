// The manual page made from --help at build time: every subcommand and every
// option of each has its entry, and groff reads it without a warning.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tool_support.h"

namespace vantle::tool::test {
namespace {

#ifdef VANTLE_MAN_PAGE

// The page's text as troff writes it: "\-" for "-".
std::string page() {
    std::ifstream in(VANTLE_MAN_PAGE);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '-') continue;
        plain += text[i];
    }
    return plain;
}

// The options a --help lists, by their first name.
std::vector<std::string> optionsOf(const std::string& help) {
    std::vector<std::string> out;
    for (const auto& line : lines(help))
        if (line.rfind("  --", 0) == 0)
            out.push_back(line.substr(2, line.find_first_of(" ", 2) - 2));
    return out;
}

TEST(ManPage, HasEverySubcommandAndOptionOfTheHelp) {
    const std::string text = page();
    ASSERT_EQ(text.rfind(".TH APPLET-HOST 1 ", 0), 0u) << text.substr(0, 200);
    for (const char* sub :
         {"demo", "run", "send", "list-messages", "replay", "shell", "serve", "validate"}) {
        EXPECT_NE(text.find("\n.SS " + std::string(sub) + "\n"), std::string::npos) << sub;
        for (const auto& option : optionsOf(appletHost({sub, "--help"}).out))
            EXPECT_NE(text.find(".B " + option), std::string::npos) << sub << " " << option;
    }
    for (const char* option : {"--world", "--timing", "--filter", "--scenarios"})
        EXPECT_NE(text.find(".B " + std::string(option)), std::string::npos) << option;
    EXPECT_EQ(text.find(VANTLE_SOURCE_DIR), std::string::npos) << "a build path in the page";
}

TEST(ManPage, GroffReadsItWithoutAWarning) {
    const auto ran = runCommand("groff -man -Tutf8 -ww -z " + quote(VANTLE_MAN_PAGE) + " 2>&1");
    if (ran.exit == 127) GTEST_SKIP() << "groff is not installed";
    EXPECT_EQ(ran.exit, 0);
    EXPECT_EQ(ran.out, "");
}

#endif

}  // namespace
}  // namespace vantle::tool::test
