// The command line refuses what it cannot mean: an unknown subcommand is
// named with the list of subcommands, and a log level is a number from 0 to
// 50 or one of its names.
#include <gtest/gtest.h>

#include "tool_support.h"

namespace vantle::tool::test {
namespace {

TEST(CommandLine, AnUnknownSubcommandIsNamedWithTheKnownOnes) {
    struct Case {
        std::vector<std::string> args;
        std::string unknown;
    };
    const std::vector<Case> cases = {
        {{"frob"}, "frob"},
        {{"--no-color", "frob", "x"}, "frob"},
        {{"--library", "/some/lib.so", "rnu", "a.yaml"}, "rnu"},
    };
    for (const auto& c : cases) {
        const auto ran = appletHost(c.args);
        EXPECT_EQ(ran.exit, 2) << ran.out;
        EXPECT_NE(ran.out.find("unknown subcommand \"" + c.unknown + "\""), std::string::npos)
            << ran.out;
        EXPECT_NE(ran.out.find("demo, run, send, list-messages, replay"), std::string::npos)
            << ran.out;
    }
}

TEST(CommandLine, ALogLevelIsANumberUpTo50OrAName) {
    struct Case {
        std::string level;
        bool accepted;
        bool showsDetail;  // level 10 lines
    };
    const std::vector<Case> cases = {
        {"0", true, true},      {"10", true, true},       {"detail", true, true},
        {"warn", true, false},  {"warning", true, false}, {"INFO", true, false},
        {"error", true, false}, {"50", true, false},      {"99", false, false},
        {"-5", false, false},   {"loud", false, false},   {"3x", false, false},
    };
    for (const auto& c : cases) {
        const auto ran = appletHost({"--no-color", "--log-level", c.level, "demo"});
        EXPECT_EQ(ran.exit, c.accepted ? 0 : 2) << c.level << "\n" << ran.out.substr(0, 400);
        if (!c.accepted) {
            EXPECT_NE(ran.out.find("the level must be 0 to 50 or one of detail (10)"),
                      std::string::npos)
                << ran.out;
            continue;
        }
        EXPECT_EQ(ran.out.find("· log 10 ") != std::string::npos, c.showsDetail) << c.level;
    }
}

}  // namespace
}  // namespace vantle::tool::test
