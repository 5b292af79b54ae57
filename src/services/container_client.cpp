#include "services/container_client.h"

#include <initializer_list>
#include <utility>

#include "services/peers.h"
#include "utils/payload_writer.h"

namespace vantle {
namespace {

constexpr char16_t kHideStatusBarPayload[] = u"<container/>";

struct KindText {
    int32_t value;
    const char16_t* text;
};

// Kinds not listed in a table take its fallback text.
constexpr KindText kVisibilityStates[] = {
    {0, u"modal"},  {1, u"hide_modal"}, {2, u"hide_no_network"},       {3, u"no_network"},
    {4, u"signin"}, {5, u"generic"},    {6, u"no_network_retryafter"},
};
constexpr KindText kIconTypes[] = {{0, u"warn"}};
constexpr KindText kImageTypes[] = {{1, u"spinner"}, {2, u"pause"}};
constexpr KindText kActionTypes[] = {{1, u"pause"}, {2, u"resume"}, {3, u"text"}};

template <std::size_t N>
const char16_t* kindText(const KindText (&table)[N], int32_t value, const char16_t* fallback) {
    for (const KindText& row : table)
        if (row.value == value) return row.text;
    return fallback;
}

using Children = std::initializer_list<std::pair<const char16_t*, std::u16string_view>>;

// Both payloads: the root with the children in order, then the receiver
// under "ActionReceiverClientInfo".
std::u16string buildPayload(std::u16string_view root, Children children,
                            const std::u16string& receiverID, const std::u16string& receiverVersion,
                            const std::u16string& receiverInstanceID) {
    PayloadWriter payload(root);
    for (const auto& [name, value] : children) payload.add(name, value);
    return payload.open(u"ActionReceiverClientInfo")
        .add(u"id", receiverID)
        .add(u"version", receiverVersion)
        .add(u"instanceId", receiverInstanceID)
        .text();
}

}  // namespace

std::u16string serializeAlertData(const AlertData& alert) {
    return buildPayload(
        u"AlertData",
        {
            {u"showIcon", boolText(alert.showIcon)},
            {u"iconType", kindText(kIconTypes, alert.iconType, u"panel")},
            {u"titleText", alert.titleText},
            {u"alertText", alert.alertText},
            {u"isModal", boolText(alert.isModal)},
            {u"isAutoRetry", boolText(alert.isAutoRetry)},
            {u"onActionMessage", alert.onActionMessage},
            {u"context", alert.context},
            {u"okText", alert.okText},
            {u"cancelText", alert.cancelText},
            {u"visibilityState", kindText(kVisibilityStates, alert.visibilityState, u"no_network")},
        },
        alert.receiverID, alert.receiverVersion, alert.receiverInstanceID);
}

std::u16string serializeStatusBarData(const StatusBarData& statusBar) {
    return buildPayload(u"StatusBar",
                        {
                            {u"message", statusBar.message},
                            {u"progress", statusBar.progress},
                            {u"actionText", statusBar.actionText},
                            {u"imageType", kindText(kImageTypes, statusBar.imageType, u"none")},
                            {u"actionType", kindText(kActionTypes, statusBar.actionType, u"none")},
                            {u"onActionMessage", statusBar.onActionMessage},
                            {u"context", statusBar.context},
                        },
                        statusBar.receiverID, statusBar.receiverVersion,
                        statusBar.receiverInstanceID);
}

ContainerClient::ContainerClient(Identity identity, HostLink* hostLink)
    : identity_(std::move(identity)), hostLink_(hostLink) {}

ContainerClient::~ContainerClient() = default;

std::u16string ContainerClient::sendContainerMessage(std::u16string_view name,
                                                     std::u16string_view payload, bool async) {
    MessageRecord record;
    record.sourceAppletID = identity_.senderAppletID;
    record.sourceAppletVersion = identity_.senderAppletVersion;
    record.sourceInstanceID = identity_.senderInstanceID;
    record.targetAppletID = identity_.targetAppletID;
    record.targetAppletVersion = identity_.targetAppletVersion;
    record.targetKind =
        identity_.targetKind.empty() ? std::u16string(target_kind::kApplet) : identity_.targetKind;
    record.messageName = name;
    record.payload = payload;
    record.async = async ? 1 : 0;
    return hostLink_ ? hostLink_->sendRecord(record) : std::u16string();
}

bool ContainerClient::showStatusBar(StatusBarData data) {
    data.receiverID = identity_.senderAppletID;
    data.receiverVersion = identity_.senderAppletVersion;
    data.receiverInstanceID = identity_.senderInstanceID;
    return sendContainerMessage(peer::container_ui::kShowStatusBar, serializeStatusBarData(data),
                                true) == boolText(true);
}

bool ContainerClient::hideStatusBar() {
    return sendContainerMessage(peer::container_ui::kHideStatusBar, kHideStatusBarPayload, true) ==
           boolText(true);
}

bool ContainerClient::showAlert(AlertData data) {
    data.receiverID = identity_.senderAppletID;
    data.receiverVersion = identity_.senderAppletVersion;
    data.receiverInstanceID = identity_.senderInstanceID;
    return sendContainerMessage(peer::container::kShowAlert, serializeAlertData(data), false) ==
           boolText(true);
}

std::u16string ContainerClient::launchKyroJumpURL(std::u16string_view address) {
    return sendContainerMessage(peer::container::kLaunchKyroJumpURL, address, false);
}

}  // namespace vantle
