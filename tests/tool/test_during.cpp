// A message delivered from inside one of the panel's sends ("during") waits
// for a send that matches every field of "when", its payload included.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tool_support.h"

namespace vantle::tool::test {
namespace {

TEST(During, WhenMatchesThePayloadTooNotOnlyTheName) {
    TempDir dir;
    const std::string download =
        "    payload: <xmldata><assetId>AST-1</assetId><isDownloadOnly>false</isDownloadOnly>"
        "</xmldata>\n";
    // The two download steps differ only in the text that "contains" looks for, so a difference in
    // outcome between them can come only from the payload match. Both expect the same dialog,
    // whether or not the push is delivered.
    const auto file = dir.file(
        "during.yaml",
        "steps:\n  - send: Init\n"
        "  - send: WillStartDownload\n" +
            download +
            "    during:\n      - when: {name: qova.analytics.ets.sendEvent, payload: {contains: "
            "NOT_THIS_ONE}}\n        send: qova.files.QuotaPush\n"
            "    expect: {sent: [{name: ShowNoAssetDownloadedDialog}]}\n"
            "  - send: WillStartDownload\n" +
            download +
            "    during:\n      - when: {name: qova.analytics.ets.sendEvent, payload: {contains: "
            "OBJECT_CLICK}}\n        send: qova.files.QuotaPush\n"
            "    expect: {sent: [{name: ShowNoAssetDownloadedDialog}]}\n");
    const auto ran = appletHost({"--format", "json", "run", file}, false);
    ASSERT_EQ(ran.exit, 0) << ran.out;
    // Counts the downloads delivered so far, which tells a later push which step it belongs to.
    int downloads = 0;
    std::vector<int> pushesInDownload;
    for (const auto& line : lines(ran.out)) {
        const auto j = nlohmann::json::parse(line);
        if (j["type"] != "delivery") continue;
        if (j["name"] == "WillStartDownload") {
            // This relies on the order of the output: a download's own line has to come before the
            // line of a push nested in it, or the push would be recorded one too low.
            ++downloads;
            continue;
        }
        if (j["name"] == "qova.files.QuotaPush") {
            EXPECT_GT(j["depth"].get<int>(), 0) << "delivered from inside the send";
            pushesInDownload.push_back(downloads);
        }
    }
    // The braces make a list holding the single value 2, so the number of pushes is checked too.
    // Matching by name alone would give 1, 2, and a "when" that never matched would leave the list
    // empty.
    EXPECT_EQ(pushesInDownload, std::vector<int>{2}) << "only the second download's send matched";
}

}  // namespace
}  // namespace vantle::tool::test
