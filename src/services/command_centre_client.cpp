#include "services/command_centre_client.h"

#include <utility>

#include "services/peers.h"
#include "utils/payload_writer.h"
#include "utils/xml_parser.h"

namespace vantle {

CommandCentreClient::CommandCentreClient(HostLink* hostLink, std::u16string appletID,
                                         std::u16string appletVersion,
                                         std::u16string appletInstanceID)
    : hostLink_(hostLink),
      appletID_(std::move(appletID)),
      appletVersion_(std::move(appletVersion)),
      appletInstanceID_(std::move(appletInstanceID)) {}

MessageRecord CommandCentreClient::record(std::u16string_view name, std::u16string_view payload,
                                          bool async) const {
    MessageRecord message;
    message.targetKind = target_kind::kCommandCentre;
    message.sourceAppletID = appletID_;
    message.sourceAppletVersion = appletVersion_;
    message.sourceInstanceID = appletInstanceID_;
    message.messageName = name;
    message.payload = payload;
    message.async = async ? 1 : 0;
    return message;
}

bool CommandCentreClient::sendCommandCentreMessage(std::u16string_view name,
                                                   std::u16string_view payload,
                                                   std::u16string_view targetAppletID,
                                                   std::u16string_view targetAppletVersion,
                                                   std::u16string_view targetInstanceID) {
    if (name.empty()) return false;
    MessageRecord message = record(name, payload, true);
    message.targetAppletID = targetAppletID;
    message.targetAppletVersion = targetAppletVersion;
    message.targetInstanceID = targetInstanceID;
    if (hostLink_) hostLink_->sendRecord(message);
    return true;
}

bool CommandCentreClient::launchApp(std::u16string_view specifier, bool focus,
                                    std::u16string_view commandLine, bool async) {
    if (specifier.empty()) return false;
    std::u16string payload = PayloadWriter(u"xmlData")
                                 .add(u"specifier", specifier)
                                 .add(u"focus", focus ? u"1" : u"0")
                                 .add(u"cmdLine", commandLine)
                                 .text();
    MessageRecord message = record(peer::command_centre::kLaunchApp, payload, async);
    const std::u16string reply = hostLink_ ? hostLink_->sendRecord(message) : std::u16string();
    return async || reply == peer::command_centre::kYes;
}

bool CommandCentreClient::isAppRunning(std::u16string_view specifier) {
    if (specifier.empty()) return false;
    // The specifier itself is the payload, not XML.
    MessageRecord message = record(peer::command_centre::kIsAppRunning, specifier, false);
    return hostLink_ && hostLink_->sendRecord(message) == peer::command_centre::kYes;
}

}  // namespace vantle
