// Sender: what a client of the host's services needs of the message manager,
// the sends to other applets. The manager is the one implementation; a
// client holds a reference and never the manager itself.
#pragma once

#include <string>

#include "base/wire_text.h"

namespace vantle {

class Sender {
public:
    virtual ~Sender() = default;
    // Returns a copy of the receiver's reply, empty for none.
    virtual std::u16string sendToApplet(WireText appletID, WireText appletVersion, WireText name,
                                        WireText payload) = 0;
    virtual std::u16string sendToAppletAsync(WireText appletID, WireText appletVersion,
                                             WireText name, WireText payload) = 0;
};

}  // namespace vantle
