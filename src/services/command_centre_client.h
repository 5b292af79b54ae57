// The sender for the host's command centre (target kind "CmdCtr"): message
// type registration, starting applications and relays to the services it
// routes to.
#pragma once

#include <string>
#include <string_view>

#include "runtime/message_record.h"

namespace vantle {

class CommandCentreClient {
public:
    CommandCentreClient(HostLink* hostLink, std::u16string appletID, std::u16string appletVersion,
                        std::u16string appletInstanceID);

    // Sends asynchronously; false (and nothing sent) for an empty name.
    bool sendCommandCentreMessage(std::u16string_view name, std::u16string_view payload,
                                  std::u16string_view targetAppletID,
                                  std::u16string_view targetAppletVersion,
                                  std::u16string_view targetInstanceID);
    // Asynchronous: true at once; otherwise whether the reply is "1".
    bool launchApp(std::u16string_view specifier, bool focus, std::u16string_view commandLine,
                   bool async);
    // Whether the command centre answers "1".
    bool isAppRunning(std::u16string_view specifier);

private:
    MessageRecord record(std::u16string_view name, std::u16string_view payload, bool async) const;

    HostLink* hostLink_;
    std::u16string appletID_;
    std::u16string appletVersion_;
    std::u16string appletInstanceID_;
};

}  // namespace vantle
