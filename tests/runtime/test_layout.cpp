// The wire layouts as a host sees them at run time: the host writes its
// records byte by byte at the offsets it knows, and reads the library's
// outbound records the same way.
#include <cstring>

#include "host_fixture.h"

namespace vantle::test {
namespace {

// Offsets of the fields, in the host's own terms.
struct Layout {
    std::size_t size;
    std::size_t texts[9];  // targetKind ... payload
    std::size_t async, flag41, flag42, pad43, extraText, flag48, flag49, flag50, pad51;
    std::size_t initSize, hostSend, hostLog, hostWord3, hostWord4;
};

#if UINTPTR_MAX == 0xFFFFFFFFu
// The host's 32-bit process.
constexpr Layout kLayout{52, {4, 8, 12, 16, 20, 24, 28, 32, 36}, 40, 41, 42, 43, 44, 48, 49, 50,
                         51, 20, 4, 8, 12, 16};
#else
// The same fields in their natural 64-bit places.
constexpr Layout kLayout{104, {8, 16, 24, 32, 40, 48, 56, 64, 72}, 80, 81, 82, 83, 88, 96, 97, 98,
                         99, 40, 8, 16, 24, 32};
#endif

template <class T>
void put(unsigned char* at, T value) {
    std::memcpy(at, &value, sizeof value);
}

template <class T>
T get(const unsigned char* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

using LayoutTest = HostTest;

TEST_F(LayoutTest, TheHeaderMatchesTheHostsOffsets) {
    EXPECT_EQ(sizeof(WireMessage), kLayout.size);
    EXPECT_EQ(offsetof(WireMessage, payload), kLayout.texts[8]);
    EXPECT_EQ(offsetof(WireMessage, extraText), kLayout.extraText);
    EXPECT_EQ(offsetof(WireMessage, wireFlag50), kLayout.flag50);
    EXPECT_EQ(sizeof(HostInitRecord), kLayout.initSize);
    EXPECT_EQ(offsetof(HostInitRecord, hostLog), kLayout.hostLog);
}

TEST_F(LayoutTest, RecordsWrittenAndReadByOffset) {
    // The start-up record, word by word; the words the library must not use
    // hold values that would crash it if it did.
    alignas(8) unsigned char init[64] = {};
    put<uintptr_t>(init + 0, 0xDEAD0000u);
    put(init + kLayout.hostSend, host::AppletHost::sendCallback());
    put(init + kLayout.hostLog, host::AppletHost::logCallback());
    put<uintptr_t>(init + kLayout.hostWord3, 0xDEAD0003u);
    put<uintptr_t>(init + kLayout.hostWord4, 0xDEAD0004u);
    const std::u16string arguments =
        host::startupArguments(u"VantlePanel_BL", u"1.0", u"i-9", u"/x");
    EXPECT_EQ(host().initializeRaw(arguments.c_str(), reinterpret_cast<HostInitRecord*>(init)), 0);
    EXPECT_FALSE(logsWith(u"Initialize called: " + arguments).empty()) << "hostLog at its offset";
    EXPECT_FALSE(host().sent().empty()) << "hostSend at its offset";
    host().clear();

    // An inbound version-3 message written by offsets.
    const std::u16string empty, kind = u"Applet", name = u"ShowView", payload = u"<view n=\"1\"/>";
    const std::u16string source = u"VantlePanel_UI";
    alignas(8) unsigned char in[128] = {};
    put<int32_t>(in, 3);
    const char16_t* texts[9] = {kind.c_str(),   empty.c_str(),  empty.c_str(),
                                empty.c_str(),  source.c_str(), empty.c_str(),
                                empty.c_str(),  name.c_str(),   payload.c_str()};
    for (int i = 0; i < 9; ++i) put(in + kLayout.texts[i], texts[i]);
    put(in + kLayout.extraText, empty.c_str());

    std::vector<std::pair<std::string, std::string>> seen;  // (name, payload) read by offsets
    std::vector<std::vector<unsigned char>> raws;
    auto readByOffsets = [&](const host::RecordedMessage& m) -> std::optional<std::u16string> {
        const auto* bytes = reinterpret_cast<const unsigned char*>(m.wire);
        seen.emplace_back(u8(get<const char16_t*>(bytes + kLayout.texts[7])),
                          u8(get<const char16_t*>(bytes + kLayout.texts[8])));
        EXPECT_EQ(std::u16string(get<const char16_t*>(bytes + kLayout.extraText)), u"");
        if (m.messageName == u"GetAppletRelation")
            return u"<r><relative_name>Rel_UI</relative_name><relative_version>2</relative_version></r>";
        return std::nullopt;
    };
    host().respond(u"Core", u"GetAppletRelation", readByOffsets);
    host().respondByDefault(readByOffsets);

    ReleaseFn slot = nullptr;
    const char16_t* reply = host().processRaw(reinterpret_cast<const WireMessage*>(in), &slot);
    EXPECT_EQ(std::u16string(reply), u"Success");
    EXPECT_EQ(slot, nullptr);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], (std::pair<std::string, std::string>{"GetAppletRelation", ""}));
    EXPECT_EQ(seen[1], (std::pair<std::string, std::string>{"ShowView", "<view n=\"1\"/>"}));

    for (const auto& m : host().sent()) {
        const unsigned char* b = m.raw.data();
        ASSERT_EQ(m.raw.size(), kLayout.size);
        EXPECT_EQ(get<int32_t>(b), 3);
        EXPECT_EQ(b[kLayout.flag41], 1);
        EXPECT_EQ(b[kLayout.flag42], 0);
        EXPECT_EQ(b[kLayout.pad43], 0);
        EXPECT_EQ(b[kLayout.flag48], 0);
        EXPECT_EQ(b[kLayout.flag49], 0);
        EXPECT_EQ(b[kLayout.flag50], 0);
        EXPECT_EQ(b[kLayout.pad51], 0);
        if (m.messageName == u"ShowView") {
            EXPECT_EQ(b[kLayout.async], 1);
        }
    }
}

}  // namespace
}  // namespace vantle::test
