// The localisation cache under keys that arrive in messages ("OpenURL" links,
// learn-more error types), through the C boundary: it stays within its bound
// of entries and bytes, forgets the least recently used key first, asks again
// for a key it forgot, and does not keep a key that is too long at all. The
// panel's own entries stay for the life of the load.
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

#include "panel_world.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VANTLE_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VANTLE_SANITIZER_HEAP 1
#endif
#endif
#ifdef VANTLE_SANITIZER_HEAP
// The sanitizers' allocator count (sanitizer/allocator_interface.h, which
// not every compiler ships).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vantle::test {
namespace {

// The bound of the entries that keys from messages bring.
constexpr std::size_t kBoundEntries = 1024;
constexpr std::size_t kBoundBytes = std::size_t{1} << 20;

// Bytes of heap in use in this process, the library's included; none where
// the C library does not say.
std::optional<std::size_t> heapInUse() {
#ifdef VANTLE_SANITIZER_HEAP
    return __sanitizer_get_current_allocated_bytes();
#elif defined(__GLIBC__)
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#else
    return std::nullopt;
#endif
}

// The number-th link of `length` units (at least 6), with neither ":" nor
// ".": never an address, so the panel looks it up as the name of a
// configured link.
std::u16string link(std::size_t number, std::size_t length) {
    std::u16string text = u"k";
    for (; number != 0; number /= 16) text.push_back(static_cast<char16_t>(u'a' + number % 16));
    text.resize(std::max(length, text.size()), u'_');
    return text;
}

std::u16string openURL(const std::u16string& link) {
    return u"<xmldata><link>" + link + u"</link></xmldata>";
}

class LocalizationCacheTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        startPanel();
        init();
    }

    // Opens each link once; the host's records are dropped as it goes, so
    // that only the panel's memory grows.
    void openLinks(std::size_t first, std::size_t count, std::size_t length) {
        for (std::size_t i = first; i < first + count; ++i) {
            deliver(u"OpenURL", openURL(link(i, length)));
            if (i % 100 == 0) host().clear();
        }
        host().clear();
    }

    std::size_t localizeRequests() const { return sentNamed(u"LocalizeData").size(); }
};

TEST_F(LocalizationCacheTest, DistinctLinksLeaveTheCacheAtItsBound) {
    struct Case {
        std::size_t links, length;
        // The most recent links that are still known, and the most that
        // could be: the link before those was forgotten.
        std::size_t known, atMost;
    };
    // Short links reach the bound of entries; long ones the bound of bytes.
    const Case cases[] = {{100'000, 9, kBoundEntries, kBoundEntries},
                          {3'000, 1'000, 400, kBoundBytes / 2'000}};
    std::size_t first = 0;
    for (const Case& c : cases) {
        // A link too long to be kept, again and again, brings the host's own
        // records to their working size before the heap is read.
        openLinks(0, 300, 3'000);
        const std::optional<std::size_t> before = heapInUse();
        openLinks(first, c.links, c.length);
        const std::optional<std::size_t> after = heapInUse();
        if (before && after) {
            EXPECT_LT(*after, *before + kBoundBytes)
                << c.links << " links of " << c.length << " units: the heap grew by "
                << (*after - *before) << " bytes";
        } else {
            std::printf(
                "the heap in use is not known here: only the cache's entries are checked\n");
        }

        // Asked again, oldest first, so that asking moves nothing out.
        const std::size_t end = first + c.links;
        for (std::size_t i = end - c.known; i < end; ++i) {
            host().clear();
            deliver(u"OpenURL", openURL(link(i, c.length)));
            ASSERT_EQ(localizeRequests(), 0u) << "link " << i << " of " << c.length << " units";
        }
        // A forgotten link is simply asked for again.
        host().clear();
        const std::u16string forgotten = link(end - c.atMost - 1, c.length);
        deliver(u"OpenURL", openURL(forgotten));
        EXPECT_EQ(localizeRequests(), 1u);
        EXPECT_EQ(u8(last(u"LaunchKyroJumpURL").payload), u8(forgotten));
        first = end;
    }
}

TEST_F(LocalizationCacheTest, RecentlyUsedLinksStayLongest) {
    openLinks(0, kBoundEntries, 9);
    // Link 0 used again becomes the newest; link 1 is then the oldest and
    // makes room for the next new link.
    deliver(u"OpenURL", openURL(link(0, 9)));
    deliver(u"OpenURL", openURL(link(kBoundEntries, 9)));
    host().clear();
    deliver(u"OpenURL", openURL(link(0, 9)));
    EXPECT_EQ(localizeRequests(), 0u);
    deliver(u"OpenURL", openURL(link(1, 9)));
    EXPECT_EQ(localizeRequests(), 1u);
}

TEST_F(LocalizationCacheTest, ALinkOverTheKeyBoundIsAskedForEachTime) {
    const std::u16string longLink = link(7, 2'049);  // over 4 KiB of UTF-16
    world.translations[u"$$$/QOVA/VantlePanel/" + longLink] = u"https://long.example/";
    const std::u16string shortLink = link(7, 2'048);
    for (const auto& [text, requests] : {std::pair{longLink, 3u}, std::pair{shortLink, 1u}}) {
        host().clear();
        for (int i = 0; i < 3; ++i) deliver(u"OpenURL", openURL(text));
        EXPECT_EQ(localizeRequests(), requests) << text.size() << " units";
        for (const auto& opened : sentNamed(u"LaunchKyroJumpURL"))
            EXPECT_EQ(u8(opened.payload), text == longLink ? "https://long.example/" : u8(text));
    }
}

TEST_F(LocalizationCacheTest, ThePanelsOwnEntriesOutlastAnyNumberOfLinks) {
    deliver(u"OneUpLearnMoreClick");
    deliver(u"ErrorLearnMoreClicked", u"<xmldata><errorType>quota</errorType></xmldata>");
    openLinks(0, 2 * kBoundEntries, 9);
    host().finalize(u"");
    start();
    host().clear();

    // The one-up page's entry is the panel's own: still known. The error
    // type came in a message and made way for the links.
    deliver(u"OneUpLearnMoreClick");
    EXPECT_EQ(localizeRequests(), 0u);
    deliver(u"ErrorLearnMoreClicked", u"<xmldata><errorType>quota</errorType></xmldata>");
    ASSERT_EQ(localizeRequests(), 1u);
    EXPECT_EQ(Xml(last(u"LocalizeData").payload).text("//data"),
              "$$$/QOVA/VantlePanel/LearnMoreUrl_quota");
    // A second UI start-up finds the string table as it was.
    host().clear();
    init(u"ui-2");
    EXPECT_EQ(localizeRequests(), 0u);
    EXPECT_EQ(sentNamed(u"INIT").size(), 1u);
}

}  // namespace
}  // namespace vantle::test
