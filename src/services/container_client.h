// The container's status bar, alerts and page opening, asked for with a
// short-lived client that sends through the manager's host link.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/message_record.h"

namespace vantle {

struct AlertData {
    int32_t visibilityState = 3;  // no network
    bool showIcon = false;
    int32_t iconType = 1;  // 0 warning, anything else panel
    std::u16string titleText;
    std::u16string alertText;
    bool isModal = false;
    bool isAutoRetry = false;
    std::u16string onActionMessage;  // what the container sends back when the user acts
    std::u16string context;
    std::u16string okText;
    std::u16string cancelText;
    std::u16string receiverID, receiverVersion, receiverInstanceID;  // overwritten on sending
};

struct StatusBarData {
    int32_t imageType = 0;  // 1 spinner, 2 pause, else none
    std::u16string message;
    std::u16string progress;
    int32_t actionType = 0;  // 1 pause, 2 resume, 3 text, else none
    std::u16string actionText;
    std::u16string receiverID, receiverVersion, receiverInstanceID;  // overwritten on sending
    std::u16string onActionMessage;
    std::u16string context;
};

// The payloads; an empty text when the document cannot be built.
std::u16string serializeAlertData(const AlertData& alert);
std::u16string serializeStatusBarData(const StatusBarData& statusBar);

class ContainerClient {
public:
    struct Identity {
        std::u16string senderAppletID;
        std::u16string senderAppletVersion;
        std::u16string senderInstanceID;
        std::u16string targetAppletID;
        std::u16string targetAppletVersion;
        std::u16string targetKind;  // "Applet" when empty
    };

    ContainerClient(Identity identity, HostLink* hostLink);
    virtual ~ContainerClient();

    virtual std::u16string sendContainerMessage(std::u16string_view name,
                                                std::u16string_view payload, bool async);

    bool showStatusBar(StatusBarData data);
    bool hideStatusBar();
    bool showAlert(AlertData data);
    // The address itself is the payload, not XML.
    std::u16string launchKyroJumpURL(std::u16string_view address);

private:
    Identity identity_;
    HostLink* hostLink_;
};

}  // namespace vantle
