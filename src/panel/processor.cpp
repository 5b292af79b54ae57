#include "panel/processor.h"

#include "base/log.h"
#include "base/utf.h"
#include "panel/handler_table.h"
#include "services/peers.h"
#include "settings.h"

namespace vantle {
namespace {

using P = VantleAppBLMessageProcessor;

// A row of the handler table: the message name, the map it goes into, the
// processor's handler, reached through a thin function of the map's type, the
// threads it may run on beside others, and the type it is registered under
// with the command centre (null: not registered there).
struct HandlerRow {
    const char16_t* name;
    PayloadHandler payload;
    RecordHandler record;
    gate::Lane lane;
    const char16_t* registeredAs;
};

template <HandlerReply (P::*Handler)(WireText)>
HandlerReply callPayload(ProcessMessageManager& manager, WireText payload) {
    return (static_cast<P&>(manager).*Handler)(payload);
}

template <HandlerReply (NoticeHandlers::*Handler)(WireText)>
HandlerReply callNotice(ProcessMessageManager& manager, WireText payload) {
    return (static_cast<P&>(manager).noticeHandlers.*Handler)(payload);
}

template <HandlerReply (P::*Handler)(const MessageRecord&)>
HandlerReply callRecord(ProcessMessageManager& manager, const MessageRecord& record) {
    return (static_cast<P&>(manager).*Handler)(record);
}

template <HandlerReply (P::*Handler)(WireText)>
constexpr HandlerRow payloadRow(const char16_t* name, gate::Lane lane, const char16_t* type) {
    return {name, &callPayload<Handler>, nullptr, lane, type};
}

template <HandlerReply (NoticeHandlers::*Handler)(WireText)>
constexpr HandlerRow noticeRow(const char16_t* name, gate::Lane lane, const char16_t* type) {
    return {name, &callNotice<Handler>, nullptr, lane, type};
}

template <HandlerReply (P::*Handler)(const MessageRecord&)>
constexpr HandlerRow recordRow(const char16_t* name, gate::Lane lane, const char16_t* type) {
    return {name, nullptr, &callRecord<Handler>, lane, type};
}

// The panel's messages, in the order of registration.
#define VANTLE_LANE_main gate::Lane::kUserInterface
#define VANTLE_LANE_any gate::Lane::kAnyThread
#define VANTLE_ROW_payload(name, handler) payloadRow<&P::handler>
#define VANTLE_ROW_record(name, handler) recordRow<&P::handler>
#define VANTLE_ROW_notice(name, handler) noticeRow<&NoticeHandlers::handler>
#define VANTLE_HANDLER_ROW(name, handler, takes, thread, type) \
    VANTLE_ROW_##takes(name, handler)(msg::name, VANTLE_LANE_##thread, type),
constexpr HandlerRow kHandlerTable[] = {VANTLE_PANEL_HANDLERS(VANTLE_HANDLER_ROW)};
#undef VANTLE_HANDLER_ROW
#undef VANTLE_ROW_notice
#undef VANTLE_ROW_record
#undef VANTLE_ROW_payload
#undef VANTLE_LANE_any
#undef VANTLE_LANE_main

// Only the notices' handlers, which reach the notices alone, may run on any
// thread.
#define VANTLE_CHECK_ROW(name, handler, takes, thread, type)        \
    static_assert((std::u16string_view(u## #takes) == u"notice") == \
                      (std::u16string_view(u## #thread) == u"any"), \
                  "a handler that may run on any thread must be one of the notices'");
VANTLE_PANEL_HANDLERS(VANTLE_CHECK_ROW)
#undef VANTLE_CHECK_ROW

// The message types the command centre is to route to this applet, from the
// table: those that may arrive on any thread with sendMessageViaMainThread=
// "false". Nineteen tabs and a space stand before each element and before the
// closing tag.
std::u16string messageTypeRegistration() {
    constexpr char16_t kIndent[] = u"\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t ";
    std::u16string text = u"<msgTypes>";
    for (const HandlerRow& row : kHandlerTable) {
        if (!row.registeredAs) continue;
        text += kIndent;
        text += row.lane == gate::Lane::kAnyThread ? u"<msgType sendMessageViaMainThread=\"false\">"
                                                   : u"<msgType>";
        text += row.registeredAs;
        text += u"</msgType>";
    }
    text += kIndent;
    text += u"</msgTypes>";
    return text;
}

// The asset types that may go into design libraries, until a feature response
// brings another list.
constexpr char16_t kDefaultAssetTypes[] =
    u"<assets>"
    u"\t\t\t\t\t\t\t\t<type mimetype=\"image/x-talvo-rastrel-brush\" isThumbnailRequired=\"true\">"
    u"application/vnd.talvo.element.brush+qmf</type>"
    u"\t\t\t\t\t\t\t\t<type mimetype=\"application/vnd.talvo.brush.brush+zip\" "
    u"isThumbnailRequired=\"true\">application/vnd.talvo.element.brush+qmf</type>"
    u"\t\t\t\t\t\t\t\t<type mimetype=\"application/vnd.talvo.vq.brush+zip\" "
    u"isThumbnailRequired=\"true\">application/vnd.talvo.element.brush+qmf</type>"
    u"\t\t\t\t\t\t\t\t</assets>";

constexpr char16_t kStorageNamespace[] = u"qova.panel.vantle";
constexpr char16_t kStorageHostKey[] = u"designLibraryStageStorageHostName";

}  // namespace

PanelState::PanelState()
    : catalogueBaseUrl(settings::kCatalogueEndpoint),
      storageHostName(settings::kStorageHost),
      assetTypesXml(serializeElement(kDefaultAssetTypes)),
      assetTypesSource(utf::toUtf8(kDefaultAssetTypes)),
      privateCloudAvailable(u"false") {}

VantleAppBLMessageProcessor::VantleAppBLMessageProcessor() : localizationDictionary(this) {}

VantleAppBLMessageProcessor::~VantleAppBLMessageProcessor() {
    hostConfiguration.reset();
    commandCentreClient.reset();
}

int32_t VantleAppBLMessageProcessor::init(const char16_t* arguments, const HostInitRecord& record) {
    if (ProcessMessageManager::init(arguments, record) == 0) return 0;
    // The client before the handlers that use it: a start-up that runs out of
    // memory part way must not leave a registered handler without it.
    commandCentreClient = std::make_unique<CommandCentreClient>(getHostLink(), appletID,
                                                                appletVersion, appletInstanceID);
    registerHandlers();
    commandCentreClient->sendCommandCentreMessage(peer::command_centre::kRegisterMsg,
                                                  messageTypeRegistration(), {}, {}, {});
    storageHostName = getConfigValue(&getHostConfiguration(), kStorageNamespace, kStorageHostKey,
                                     settings::kStorageHost);
    checkIsVantlePanelMaskedFromServiceConfig();
    return 0;
}

// Nothing is torn down: the host may go on sending messages.
int32_t VantleAppBLMessageProcessor::finalize(const char16_t* /*text*/) {
    return 1;
}

void VantleAppBLMessageProcessor::registerHandlers() {
    for (const HandlerRow& row : kHandlerTable) {
        if (row.payload)
            registerPayloadHandler(row.name, row.payload, row.lane);
        else
            registerRecordHandler(row.name, row.record, row.lane);
    }
}

void VantleAppBLMessageProcessor::checkIsVantlePanelMaskedFromServiceConfig() {
    log::panel(log::kTrace, u"Inside checkIsVantlePanelMaskedFromServiceConfig");
    // The container is asked under this applet's own version, not "1.0".
    panelMasked = sendToApplet(peer::container::kAppletID, appletVersion,
                               peer::container::kIsPanelMasked, peer::ui::kAppletID) == u"true";
    log::panel(log::kTrace, u"Is Vantle Panel masked - %d", panelMasked);
}

std::u16string sendToUI(Sender& sender, WireText name, WireText payload) {
    return sender.sendToApplet(peer::ui::kAppletID, peer::kVersion, name, payload);
}

std::u16string sendToUIAsync(Sender& sender, WireText name, WireText payload) {
    return sender.sendToAppletAsync(peer::ui::kAppletID, peer::kVersion, name, payload);
}

bool VantleAppBLMessageProcessor::isPanelEnabled() const {
    return privateCloudAvailable == u"true" || (!panelMasked && panelEnabled);
}

VantleAppBLMessageProcessor& getProcessor() {
    static VantleAppBLMessageProcessor processor;
    return processor;
}

}  // namespace vantle
