// The desktop client's configuration: asked for its path once, loaded once,
// kept as namespace -> key -> value for the life of the processor.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "runtime/message_record.h"

namespace vantle {

class HostConfiguration {
public:
    using Namespace = std::map<std::u16string, std::u16string>;

    HostConfiguration(HostLink* hostLink, std::u16string appletID, std::u16string appletVersion,
                      std::u16string appletInstanceID);

    // Asks for the path and loads the file; true when it was found, loaded and
    // searched for namespaces.
    bool loadHostConfiguration();
    // Sends "GetLocalConfigXmlPath"; false only when the request could not be
    // built (then nothing is sent).
    bool requestConfigPath(std::u16string& reply);

    const std::map<std::u16string, Namespace>& namespaces() const { return namespaces_; }

private:
    HostLink* hostLink_;
    std::u16string appletID_;
    std::u16string appletVersion_;
    std::u16string appletInstanceID_;
    std::map<std::u16string, Namespace> namespaces_;
};

// The value under namespace and key, or the default when the configuration is
// absent or has no such entry.
std::u16string getConfigValue(const HostConfiguration* configuration, std::u16string_view ns,
                              std::u16string_view key, std::u16string_view defaultValue);

}  // namespace vantle
