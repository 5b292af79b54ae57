// Sender: what a client of the host's services needs of the message manager,
// the sends to other applets. The manager is the one implementation; a
// client holds a reference and never the manager itself.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/wire_text.h"

namespace vantle {

// What reads a receiver's reply while the host still holds it: a view of a
// callable that lives for the call it is handed to.
class ReplyReader {
public:
    template <class Read,
              class = std::enable_if_t<!std::is_same_v<std::decay_t<Read>, ReplyReader>>>
    ReplyReader(Read&& read)  // NOLINT: a view of the caller's callable
        : callable_(const_cast<void*>(static_cast<const void*>(&read))),
          call_([](void* callable, std::u16string_view reply) {
              (*static_cast<std::remove_reference_t<Read>*>(callable))(reply);
          }) {}
    void operator()(std::u16string_view reply) const { call_(callable_, reply); }

private:
    void* callable_;
    void (*call_)(void*, std::u16string_view);
};

class Sender {
public:
    virtual ~Sender() = default;
    // Returns a copy of the receiver's reply, empty for none.
    virtual std::u16string sendToApplet(WireText appletID, WireText appletVersion, WireText name,
                                        WireText payload) = 0;
    virtual std::u16string sendToAppletAsync(WireText appletID, WireText appletVersion,
                                             WireText name, WireText payload) = 0;
    // Sends, and hands the reply (empty for none) to `read` before it is
    // released, where the sender can do without a copy.
    virtual void sendToAppletReading(WireText appletID, WireText appletVersion, WireText name,
                                     WireText payload, ReplyReader read) {
        read(sendToApplet(appletID, appletVersion, name, payload));
    }
};

}  // namespace vantle
