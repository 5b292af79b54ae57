// What applet-host reads and shows is bounded: devices, folders, binary and
// oversized files are refused with exit 2 before they are read, and a long
// payload is a line of the readable trace and a page's worth of the diagram,
// while -v and JSON keep every byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "scenario/input_limits.h"
#include "tool_support.h"

namespace vantle::tool::test {
namespace {

// A file of `size` bytes that takes no room (its bytes are never read).
std::string sparseFile(const TempDir& dir, const std::string& name, std::uintmax_t size) {
    // The file starts empty and truncate grows it to `size` as a hole, so a case can present more
    // than 64 MiB without writing it. A failed truncate is recorded but does not stop the caller,
    // which still gets the path.
    const std::string path = dir.file(name, "");
    EXPECT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0);
    return path;
}

// A tab counts as a control byte here; only the newline is let through. The loop variable has to
// be unsigned: as a signed char, the bytes of UTF-8 text from 0x80 up would be negative and so
// fall below 0x20.
bool hasControlBytes(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 && c != '\n') return true;
    return false;
}

TEST(InputLimits, WhatCannotBeAFileOfTextIsRefusedBeforeItIsRead) {
    TempDir dir;
    // The length is passed because the text has a zero byte inside, where a plain C string would
    // end. The 12 bytes are the 11 written ones and the literal's closing zero. Counted from 0,
    // byte 8 is the inner zero.
    const std::string binary = dir.file("binary.yaml", std::string("steps:\x01\x02\0\xff\n", 12));
    const std::string bigScenario =
        sparseFile(dir, "big.yaml", vantle::tool::kMaxScenarioBytes + 1);
    // Both big files are a single byte over their limit, so the cases test the edge itself. That
    // is also why the scenario's size is expected to read "16.0 MiB" although it is refused.
    const std::string bigPayload = sparseFile(dir, "big.xml", vantle::tool::kMaxPayloadBytes + 1);
    const std::string payloadFromDevice =
        dir.file("device.yaml", "steps:\n  - send: Search\n    payload_file: /dev/zero\n");
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const std::vector<Case> cases = {
        {{"run", "/dev/zero"}, "/dev/zero: is not a regular file"},
        {{"run", dir.path().string()}, ": is a directory, not a scenario file"},
        {{"run", binary}, "binary.yaml: is not a text file (byte 8"},
        {{"run", bigScenario}, "is 16.0 MiB, over the limit of 16 MiB for a scenario"},
        {{"run", payloadFromDevice}, "device.yaml:3: payload_file: /dev/zero is not a regular"},
        {{"send", "Search", "@/dev/zero"}, "the payload file /dev/zero is not a regular file"},
        {{"send", "Search", std::string("@").append(bigPayload)},
         "over the limit of 64 MiB for a payload"},
        {{"send", "Search", std::string("@").append(dir.path().string())},
         "is a directory, not a payload file"},
    };
    for (const auto& c : cases) {
        const auto ran = appletHost(c.args);
        EXPECT_EQ(ran.exit, 2) << c.args.back() << "\n" << ran.out;
        EXPECT_NE(ran.out.find(c.says), std::string::npos) << ran.out;
        // The message must not echo raw bytes of what it refuses: binary.yaml holds 0x01 and 0x02,
        // which would show up here.
        EXPECT_FALSE(hasControlBytes(ran.out)) << ran.out;
    }
    // A payload over the limit on standard input is refused as well.
    const auto ran = runCommand(quote(VANTLE_APPLET_HOST) + std::string(" send Search - < ") +
                                quote(bigPayload) + " 2>&1");
    // This command is put together as text, since the `<` needs a shell; `2>&1` brings the refusal
    // into ran.out.
    EXPECT_EQ(ran.exit, 2) << ran.out;
    EXPECT_NE(ran.out.find("standard input is larger than the limit of 64 MiB"), std::string::npos)
        << ran.out;
}

TEST(InputLimits, ALongPayloadIsClippedForAPersonAndKeptWholeForPrograms) {
    TempDir dir;
    const std::string query(300000, 'q');
    const std::string payload =
        dir.file("query.xml", "<xmldata><query>" + query + "</query></xmldata>");
    const std::string diagram = (dir.path() / "d.html").string();

    auto ran = appletHost({"--no-color", "send", "Search", "@" + payload, "--diagram", diagram});
    // The output is cut to 2000 bytes, or a failure could print the whole 300000-byte query.
    ASSERT_EQ(ran.exit, 0) << ran.out.substr(0, 2000);
    std::size_t longest = 0;
    for (const auto& line : lines(ran.out)) longest = std::max(longest, line.size());
    // Lengths are in bytes. The factor of two leaves room for what a line holds besides the
    // clipped payload.
    EXPECT_LT(longest, 2 * vantle::tool::kTraceTextBytes);
    EXPECT_NE(ran.out.find("… (+"), std::string::npos) << "says that it clipped";
    EXPECT_LT(std::filesystem::file_size(diagram), 8 * vantle::tool::kDiagramTextBytes + 200000);

    ran = appletHost({"--no-color", "-v", "send", "Search", "@" + payload}, false);
    EXPECT_GE(occurrences(ran.out, query), 2u) << "the payload and what the UI made of it";

    ran = appletHost({"--format", "json", "send", "Search", "@" + payload}, false);
    // Stays false if no delivery of Search is found, so a missing event fails the test just as a
    // clipped payload does.
    bool whole = false;
    for (const auto& line : lines(ran.out)) {
        const auto j = nlohmann::json::parse(line);
        if (j["type"] == "delivery" && j["name"] == "Search")
            whole = j["payload"].get<std::string>().find(query) != std::string::npos;
    }
    EXPECT_TRUE(whole);
}

}  // namespace
}  // namespace vantle::tool::test
