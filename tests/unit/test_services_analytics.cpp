#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "in_process_host.h"
#include "panel/events.h"
#include "services/analytics_event.h"
#include "services/host_services.h"
#include "services/peers.h"

using namespace vantle;
using namespace vantle::test;

namespace {

using AnalyticsEventTest = ServiceTest;

Payload serialized(const AnalyticsEvent& event) {
    std::u16string xml;
    EXPECT_TRUE(serializeEvent(event, xml));
    return parsePayload(xml);
}

TEST_F(AnalyticsEventTest, CodeAloneGivesAnEmptyParameterList) {
    AnalyticsEvent event;
    event.eventCode = u"QOVA_ASSETS_VANTLE_SEARCH_CLICK";
    const Payload payload = serialized(event);
    EXPECT_EQ(payload.root, "event");
    EXPECT_EQ(payload.rows,
              (Rows{{"eventCode", "QOVA_ASSETS_VANTLE_SEARCH_CLICK"}, {"eventParamData", ""}}));
}

TEST_F(AnalyticsEventTest, OptionalFieldsAppearOnlyWhenSetAndInTheirOrder) {
    struct Case {
        std::u16string subCode, userGuid, actionCode, userTID, blob;
        Rows rows;
    };
    const Case cases[] = {
        {u"SUB", u"", u"", u"", u"", {{"eventCode", "C"}, {"eventSubCode", "SUB"}}},
        {u"", u"G", u"", u"", u"B", {{"eventCode", "C"}, {"userGuid", "G"}, {"blob", "B"}}},
        {u"S",
         u"G",
         u"A",
         u"T",
         u"B",
         {{"eventCode", "C"},
          {"eventSubCode", "S"},
          {"userGuid", "G"},
          {"eventReqActionCode", "A"},
          {"userTID", "T"},
          {"blob", "B"}}},
    };
    for (const Case& c : cases) {
        AnalyticsEvent event;
        event.eventCode = u"C";
        event.eventSubCode = c.subCode;
        event.userGuid = c.userGuid;
        event.eventReqActionCode = c.actionCode;
        event.userTID = c.userTID;
        event.blob = c.blob;
        Rows expected = c.rows;
        expected.emplace_back("eventParamData", "");
        EXPECT_EQ(serialized(event).rows, expected);
    }
}

TEST_F(AnalyticsEventTest, ParametersKeepOrderDuplicatesAndMarkup) {
    AnalyticsEvent event;
    event.eventCode = u"QOVA_ASSETS_VANTLE_DOWNLOAD";
    event.addEventParam(u"QOVA_ASSETS_VANTLE_OBJECT_PROPERTIES", u"first");
    event.addEventParam(u"QOVA_ASSETS_VANTLE_OBJECT_PROPERTIES", u"second");
    event.addEventParam(u"a<b&\"c\"", u"x < y && z > 'w'");

    std::u16string xml;
    ASSERT_TRUE(serializeEvent(event, xml));
    EXPECT_EQ(xml.find(u"y && z"), std::u16string::npos) << "markup must be escaped";
    EXPECT_EQ(parsePayload(xml).rows,
              (Rows{
                  {"eventCode", "QOVA_ASSETS_VANTLE_DOWNLOAD"},
                  {"eventParamData", ""},
                  {"eventParamData/eventParam", "first"},
                  {"eventParamData/eventParam/@name", "QOVA_ASSETS_VANTLE_OBJECT_PROPERTIES"},
                  {"eventParamData/eventParam", "second"},
                  {"eventParamData/eventParam/@name", "QOVA_ASSETS_VANTLE_OBJECT_PROPERTIES"},
                  {"eventParamData/eventParam", "x < y && z > 'w'"},
                  {"eventParamData/eventParam/@name", "a<b&\"c\""},
              }));
}

TEST_F(AnalyticsEventTest, AbsentTextsAreRefusedEmptyOnesKept) {
    struct Case {
        const char16_t* name;
        const char16_t* value;
        bool added;
    };
    const Case cases[] = {
        {nullptr, u"v", false}, {u"n", nullptr, false}, {nullptr, nullptr, false},
        {u"n", u"", true},      {u"", u"v", true},
    };
    for (const Case& c : cases) {
        AnalyticsEvent event;
        EXPECT_EQ(event.addEventParam(c.name, c.value), c.added);
        ASSERT_EQ(event.params.size(), c.added ? 1u : 0u);
        if (c.added) {
            EXPECT_EQ(event.params[0].first, c.name);
            EXPECT_EQ(event.params[0].second, c.value);
        }
    }

    AnalyticsEvent event;
    event.eventCode = u"C";
    event.addEventParam(u"n", u"");
    EXPECT_EQ(serialized(event).rows, (Rows{{"eventCode", "C"},
                                            {"eventParamData", ""},
                                            {"eventParamData/eventParam", ""},
                                            {"eventParamData/eventParam/@name", "n"}}));
}

// Texts that need escaping in text or in an attribute, that XML cannot hold,
// surrogates paired and not, and empty ones.
constexpr std::u16string_view kPieces[] = {
    u"",       u"plain",      u"<",
    u">",      u"&",          u"\"",
    u"'",      u"\t",         u"\n",
    u"\r",     u"\x01",       u"\uFFFE",
    u"\u00e9", u"\U0001F600", u"]]>",
    u"\xD800", u"\xDC00",     u"QOVA_ASSETS_VANTLE_OBJECT_PROPERTIES"};

class Pieces {
public:
    explicit Pieces(uint32_t seed) : random_(seed) {}
    std::size_t pick(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
    }
    std::u16string text() {
        std::u16string out;
        for (std::size_t k = pick(4); k > 0; --k) out += kPieces[pick(std::size(kPieces))];
        return out;
    }

private:
    std::mt19937 random_;
};

// The payload written straight against the record's serialisation, on
// generated codes, names and values, a value given in parts joined at ASCII.
TEST_F(AnalyticsEventTest, PayloadWrittenStraightIsTheRecordsSerialisation) {
    Pieces pieces(11);
    for (int n = 0; n < 2000; ++n) {
        AnalyticsEvent record;
        record.eventCode = pieces.text();
        EventPayload payload(record.eventCode);
        // The names live until the payload is written, as constants do.
        std::vector<std::u16string> names;
        names.reserve(4);
        for (std::size_t k = pieces.pick(5); k > 0; --k) {
            const std::u16string& name = names.emplace_back(pieces.text());
            const std::u16string first = pieces.text(), second = pieces.text();
            if (pieces.pick(2) == 0) {
                record.addEventParam(name, first);
                payload.param(name, first);
            } else {
                record.addEventParam(name, first + u", cat_" + second);
                payload.param(name, {first, u", cat_", second});
            }
        }
        std::u16string expected;
        ASSERT_TRUE(serializeEvent(record, expected));
        ASSERT_EQ(payload.text(), expected) << n;
    }
}

// The click on an asset as the record used to be built for it.
TEST_F(AnalyticsEventTest, ClickEventIsTheRecordsSerialisation) {
    Pieces pieces(12);
    for (int n = 0; n < 1000; ++n) {
        const std::u16string action = pieces.text(), category = pieces.text(),
                             assetId = pieces.text();
        const bool oneUpView = pieces.pick(2) == 0;
        AnalyticsEvent record;
        record.eventCode = events::kObjectClick;
        record.addEventParam(events::kObjectClickValue, action);
        record.addEventParam(events::kObjectProperties,
                             events::objectProperties(category, assetId));
        record.addEventParam(events::kOneUpViewClickValue, boolText(oneUpView));
        std::u16string expected;
        ASSERT_TRUE(serializeEvent(record, expected));
        ASSERT_EQ(events::objectClickEvent(action, category, assetId, oneUpView).text(), expected)
            << n;
    }
}

TEST_F(AnalyticsEventTest, TheEventGoesOutAsynchronously) {
    ProcessMessageManager manager;
    startManager(manager);
    AnalyticsEvent event;
    event.eventCode = u"QOVA_ASSETS_VANTLE_SEARCH_CLICK";
    event.addEventParam(u"QOVA_ASSETS_VANTLE_SEARCH_TERM", u"chair");
    HostServices(manager).sendAnalyticsEvent(event);

    const SentMessage& m = onlySent();
    EXPECT_EQ(u8(m.targetKind), "Applet");
    EXPECT_EQ(u8(m.targetAppletID), u8(peer::analytics::kAppletID));
    EXPECT_EQ(u8(m.targetAppletVersion), "1.0");
    EXPECT_EQ(u8(m.messageName), u8(peer::analytics::kSendEvent));
    EXPECT_EQ(u8(m.sourceAppletID), u8(kTestAppletID));
    EXPECT_EQ(m.async, 1);
    EXPECT_EQ(parsePayload(m.payload).rows,
              (Rows{{"eventCode", "QOVA_ASSETS_VANTLE_SEARCH_CLICK"},
                    {"eventParamData", ""},
                    {"eventParamData/eventParam", "chair"},
                    {"eventParamData/eventParam/@name", "QOVA_ASSETS_VANTLE_SEARCH_TERM"}}));
}

}  // namespace
