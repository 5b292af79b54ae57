// applet-host validate, run as a user runs it: our library passes every
// check; each deliberately faulty library (tests/tool/faulty_applet.cpp)
// fails exactly the check that names its fault, and the run goes on to the
// end. Also what the tool says of a library it cannot load, and the timeout
// and isolation of run.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "tool_support.h"

namespace vantle::tool::test {
namespace {

const std::string kLibrary = VANTLE_LIBRARY_PATH;

std::string faulty(const std::string& fault) {
    return std::string(VANTLE_FAULTY_DIR) + "/libfaulty_" + fault + ".so";
}

std::vector<std::string> checkNames() {
    std::vector<std::string> names;
    for (const auto& line : lines(appletHost({"validate", "--list"}, false).out))
        names.push_back(line.substr(0, line.find(' ')));
    return names;
}

struct Report {
    Ran ran;
    std::vector<nlohmann::json> checks;
    nlohmann::json totals;
};

// A whole run in JSON: one object per check, the totals last. It runs with a
// temporary folder of its own, which it must leave empty however its checks end.
Report validate(const std::string& library, const std::string& timeout) {
    Report report;
    const TempDir tmp;
    std::string command = "TMPDIR=" + quote(tmp.path().string()) + " " + quote(VANTLE_APPLET_HOST);
    for (const std::string a : {"validate", "--library", library.c_str(), "--format", "json",
                                "--timeout", timeout.c_str()})
        addArgument(command, a);
    report.ran = runCommand(command + " 2>/dev/null");
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(tmp.path()))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{}) << "left in the temporary folder";
    for (const auto& line : lines(report.ran.out)) {
        const auto j = nlohmann::json::parse(line);
        if (j.contains("check"))
            report.checks.push_back(j);
        else
            report.totals = j;
    }
    return report;
}

TEST(Validate, ListsEveryCheckOnOneLineAndFiltersThem) {
    const auto names = checkNames();
    for (const char* name :
         {"boundary.exports", "boundary.null-arguments", "release.host-replies",
          "release.library-replies", "payload.deep", "reentry.joined-thread", "threads.notices",
          "reload", "logs.token", "determinism", "scenario:download-first"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    const auto payload = lines(appletHost({"validate", "--list", "--only", "payload"}).out);
    ASSERT_FALSE(payload.empty());
    for (const auto& line : payload) EXPECT_EQ(line.rfind("payload.", 0), 0u) << line;
    // Scenario checks come from the folder given.
    TempDir dir;
    dir.file("mine.yaml", "steps:\n  - send: Init\n    expect: {reply: Success}\n");
    const auto mine = appletHost(
        {"validate", "--list", "--scenarios", dir.path().string(), "--only", "scenario"});
    EXPECT_EQ(lines(mine.out).size(), 1u) << mine.out;
    EXPECT_EQ(mine.out.rfind("scenario:mine ", 0), 0u) << mine.out;
    const auto unknown = appletHost({"validate", "--only", "no.such.check"});
    EXPECT_EQ(unknown.exit, 2);
    EXPECT_NE(unknown.out.find("no check is named \"no.such.check\""), std::string::npos);
}

// Our library, 64-bit or 32-bit as the preset builds it. The timeout (per
// message) is generous for the sanitizer presets.
TEST(Validate, OurLibraryPassesEveryCheck) {
    const auto names = checkNames();
    const Report r = validate(kLibrary, "60");
    EXPECT_EQ(r.ran.exit, 0) << r.ran.out;
    ASSERT_EQ(r.checks.size(), names.size());
    for (const auto& c : r.checks) EXPECT_TRUE(c["passed"].get<bool>()) << c.dump(2);
    EXPECT_EQ(r.totals["passed"], names.size());
    EXPECT_EQ(r.totals["failed"], 0);
}

struct FaultCase {
    const char* fault;  // the library's name
    const char* check;  // the one check that fails
    const char* says;   // and what it says
};
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.fault;
}

class ValidateFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ValidateFault, FailsExactlyTheCheckThatNamesItAndRunsToTheEnd) {
    const FaultCase& c = GetParam();
    const auto names = checkNames();
    const Report r = validate(faulty(c.fault), "20");
    EXPECT_EQ(r.ran.signal, 0);
    EXPECT_EQ(r.ran.exit, 1) << r.ran.out;
    // Every check ran, in the table's order, though one crashed or hung.
    ASSERT_EQ(r.checks.size(), names.size()) << r.ran.out;
    std::vector<std::string> failed;
    for (std::size_t i = 0; i < r.checks.size(); ++i) {
        EXPECT_EQ(r.checks[i]["check"], names[i]);
        if (!r.checks[i]["passed"].get<bool>()) failed.push_back(names[i]);
    }
    EXPECT_EQ(failed, std::vector<std::string>{c.check}) << r.ran.out;
    EXPECT_EQ(r.totals["failed"], 1);
    EXPECT_EQ(r.totals["passed"], names.size() - 1);
    for (const auto& check : r.checks) {
        if (check["check"] != c.check) continue;
        EXPECT_NE(check.dump().find(c.says), std::string::npos) << check.dump(2);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faulty, ValidateFault,
    ::testing::Values(
        FaultCase{"never_releases", "release.host-replies",
                  "were never released through the function the host gave"},
        FaultCase{"unreleasable", "release.library-replies",
                  "came without a release function but lie outside every loaded object"},
        FaultCase{"crashes", "payload.surrogates",
                  "died of SIGSEGV while the library was handling \\\"SendMessageToOstrel\\\""},
        FaultCase{"hangs", "payload.format",
                  "the library did not answer \\\"OpenURL\\\" within 20 s (--timeout)"},
        FaultCase{"aborts", "payload.format",
                  "died of SIGABRT while the library was handling \\\"OpenURL\\\""},
        FaultCase{"logs_token", "logs.token", "holds the access token"},
        FaultCase{"sends_outside", "boundary.outside-calls",
                  "the library called the host outside an entry point (1 call); a host may be "
                  "unloading it by then:\\nsent \\\"UILogsDumped\\\" from thread "},
        FaultCase{"hangs_in_finalize", "reload",
                  "the library's finalize did not return within 20 s (--timeout)"}),
    [](const auto& param) { return std::string(param.param.fault); });

// A reply that runs into unreadable memory, and a library that dies on every
// search: each check that meets them says so and fails, and none leaves its
// state folder behind (validate() looks).
TEST(Validate, AnUnterminatedReplyIsNamedInEveryCheckThatMeetsIt) {
    const Report r = validate(faulty("unterminated"), "20");
    EXPECT_EQ(r.ran.exit, 1);
    int failed = 0;
    for (const auto& check : r.checks) {
        if (check["passed"].get<bool>()) continue;
        ++failed;
        EXPECT_NE(check.dump().find("the reply to \\\"Search\\\" is not terminated within "
                                    "67108864 units"),
                  std::string::npos)
            << check.dump(2);
        EXPECT_EQ(check.dump().find("died of"), std::string::npos) << check.dump(2);
    }
    EXPECT_GT(failed, 10) << r.ran.out;
}

TEST(Validate, ChecksWhoseProcessDiesLeaveNoStateFolder) {
    const Report r = validate(faulty("crashes_on_search"), "20");
    EXPECT_EQ(r.ran.exit, 1);
    int died = 0;
    for (const auto& check : r.checks)
        if (check.dump().find("died of SIGSEGV while the library was handling \\\"Search\\\"") !=
            std::string::npos)
            ++died;
    EXPECT_GT(died, 10) << r.ran.out;
}

TEST(Validate, TextAndJunitReportsCloseWithTheCounts) {
    const auto text = appletHost({"validate", "--no-color", "--library", faulty("crashes"),
                                  "--only", "boundary.exports", "payload.surrogates"});
    EXPECT_EQ(text.exit, 1);
    const auto out = lines(text.out);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), "1 passed, 1 failed");
    EXPECT_NE(text.out.find("  pass  boundary.exports"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("  FAIL  payload.surrogates"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("its last steps:"), std::string::npos) << text.out;

    const auto junit = appletHost({"validate", "--format", "junit", "--library", faulty("crashes"),
                                   "--only", "boundary.exports", "payload.surrogates"},
                                  false);
    EXPECT_EQ(junit.exit, 1);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(junit.out.c_str())) << junit.out;
    const auto suite = doc.child("testsuites").child("testsuite");
    EXPECT_EQ(std::string(suite.attribute("tests").value()), "2");
    EXPECT_EQ(std::string(suite.attribute("failures").value()), "1");
    const auto failure =
        suite.find_child_by_attribute("testcase", "name", "payload.surrogates").child("failure");
    EXPECT_NE(std::string(failure.attribute("message").value()).find("SIGSEGV"), std::string::npos);
}

// A file that is only an ELF header: of the other class than the host, or of
// its own class but without the entry points.
std::string elfHeader(const TempDir& dir, const std::string& name, bool otherClass) {
    std::string header(64, '\0');
    header.replace(0, 4,
                   "\x7f"
                   "ELF");
    const bool host64 = sizeof(void*) == 8;
    header[4] = static_cast<char>((host64 != otherClass) ? 2 : 1);  // ELFCLASS64 : ELFCLASS32
    header[5] = 1;                                                  // little-endian
    header[6] = 1;
    header[16] = 3;                                   // ET_DYN
    header[18] = static_cast<char>(host64 ? 62 : 3);  // EM_X86_64 : EM_386
    return dir.file(name, header);
}

TEST(WrongLibrary, SaysWhatIsWrongWithIt) {
    TempDir dir;
    const bool host64 = sizeof(void*) == 8;
    struct Case {
        std::string file, says;
    } cases[] = {
        {elfHeader(dir, "other.so", true),
         host64 ? "it is a 32-bit library and this applet-host is 64-bit; run the 32-bit host, "
                  "build/i386/applet-host"
                : "it is a 64-bit library and this applet-host is 32-bit"},
        {elfHeader(dir, "plain.so", false), "it is a shared object but not an applet"},
        {dir.file("text.so", "hello"), "it is not a shared library (not an ELF file)"},
        {(dir.path() / "missing.so").string(), "there is no such file (build it first"},
    };
    for (const auto& c : cases) {
        for (const std::string command : {"demo", "validate"}) {
            const auto ran = appletHost({command, "--library", c.file});
            EXPECT_EQ(ran.exit, 2) << command << " " << c.file;
            EXPECT_NE(ran.out.find(c.says), std::string::npos) << command << ": " << ran.out;
        }
    }
}

// A scenario whose message hangs the applet: run stops at the timeout and
// names the message; with --isolate the other scenarios still run, and so they
// do when the applet crashes instead.
TEST(RunTimeout, AHangingMessageIsNamedAndIsolationGoesOn) {
    TempDir dir;
    const auto hang = dir.file("hang.yaml",
                               "steps:\n"
                               "  - send: OpenURL\n"
                               "    payload: <xmldata><link>%n</link></xmldata>\n"
                               "    expect: {reply: \"\"}\n");
    const auto fine = dir.file("fine.yaml",
                               "steps:\n"
                               "  - send: Init\n"
                               "    expect: {reply: Success}\n");
    const auto stopped = appletHost(
        {"--no-color", "--library", faulty("hangs"), "--timeout", "1", "run", hang, fine});
    EXPECT_EQ(stopped.exit, 3) << stopped.out;
    EXPECT_NE(stopped.out.find("the applet did not answer \"OpenURL\" within 1 s"),
              std::string::npos)
        << stopped.out;

    const auto isolated = appletHost({"--no-color", "--library", faulty("hangs"), "--timeout", "1",
                                      "run", "--isolate", hang, fine});
    EXPECT_EQ(isolated.exit, 1) << isolated.out;
    EXPECT_NE(isolated.out.find("the applet did not answer \"OpenURL\""), std::string::npos);
    EXPECT_NE(isolated.out.find("hang.yaml: the scenario's process was stopped by the timeout"),
              std::string::npos)
        << isolated.out;
    EXPECT_EQ(lines(isolated.out).back(), "1 passed, 1 failed") << isolated.out;

    // A crash, likewise, ends only its own scenario.
    const auto crashed =
        appletHost({"--no-color", "--library", faulty("aborts"), "run", "--isolate", hang, fine});
    EXPECT_EQ(crashed.exit, 1) << crashed.out;
    EXPECT_NE(crashed.out.find("while the applet was handling \"OpenURL\""), std::string::npos)
        << crashed.out;
    EXPECT_NE(crashed.out.find("hang.yaml: the scenario's process died of "), std::string::npos)
        << crashed.out;
    EXPECT_EQ(lines(crashed.out).back(), "1 passed, 1 failed") << crashed.out;
}

}  // namespace
}  // namespace vantle::tool::test
