#include <gtest/gtest.h>

#include <string>

#include "in_process_host.h"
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
