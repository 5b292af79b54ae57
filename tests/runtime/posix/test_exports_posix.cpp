// The ELF library's dynamic symbols: the three entry points and nothing else.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "host_fixture.h"

namespace vantle::test {
namespace {

TEST(LibraryExports, OnlyTheThreeEntryPoints) {
    std::string command = "nm -D --defined-only '" + kLibraryPath + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> symbols;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        auto space = s.rfind(' ');
        symbols.push_back(s.substr(space + 1));
    }
    ASSERT_EQ(pclose(pipe), 0);
    std::sort(symbols.begin(), symbols.end());
    // The version script also defines the version node itself on some
    // toolchains; anything else would be a leak of ours.
    std::erase_if(symbols, [](const std::string& s) { return s.empty(); });
    EXPECT_EQ(symbols, (std::vector<std::string>{"finalize", "initialize", "processMessage"}));
}

}  // namespace
}  // namespace vantle::test
