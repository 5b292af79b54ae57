// The three exported entry points. Each checks its arguments, reaches the
// single panel processor and calls one of its operations; nothing escapes,
// and what is caught leaves one error line in the log.
#include <cstdlib>
#include <cstring>

#include "VantlePanel_BL.h"
#include "base/log.h"
#include "panel/processor.h"
#include "runtime/message_manager.h"
#include "runtime/thread_gate.h"

namespace {

using vantle::HandlerReply;

bool VANTLE_CALL releaseReply(void* text) {
    std::free(text);
    return true;
}

bool hasAllTexts(const WireMessage& m) {
    return m.targetKind && m.targetAppletID && m.targetAppletVersion && m.targetInstanceID &&
           m.sourceAppletID && m.sourceAppletVersion && m.sourceInstanceID && m.messageName &&
           m.payload;
}

// Constant replies go out as they are; a reply with data goes out as one heap
// copy that the host frees with the function put in the slot.
const char16_t* marshal(const HandlerReply& reply, ReleaseFn* releaseSlot) {
    *releaseSlot = nullptr;
    if (reply.fixedText) return reply.fixedText;
    if (reply.text.empty()) return vantle::reply::kEmpty;
    const std::size_t bytes = (reply.text.size() + 1) * sizeof(char16_t);
    auto* copy = static_cast<char16_t*>(std::malloc(bytes));
    if (!copy) return vantle::reply::kEmpty;
    std::memcpy(copy, reply.text.c_str(), bytes);
    *releaseSlot = &releaseReply;
    return copy;
}

vantle::ProcessMessageManager& managerFor(std::u16string_view instanceID) {
    auto& instances = vantle::instanceManagerMap();
    if (!instances.empty()) {
        if (auto it = instances.find(instanceID); it != instances.end() && it->second)
            return *it->second;
    }
    return vantle::getProcessor();
}

}  // namespace

extern "C" {

VANTLE_EXPORT int32_t VANTLE_CALL initialize(const char16_t* arguments,
                                             const HostInitRecord* record) VANTLE_NOEXCEPT {
    if (!arguments || !record) return 0;
    try {
        vantle::log::setSink(vantle::log::Sink::kApplet, record->hostLog);
        vantle::log::applet(vantle::log::kTrace, vantle::log::component::kEntry,
                            u"Initialize called: %s", arguments);
        // Refused rather than waited for: a message in flight may be waiting
        // in the host for this very thread.
        const vantle::gate::InitTurn turn;
        if (!turn.admitted()) {
            vantle::log::applet(vantle::log::kWarning, vantle::log::component::kEntry,
                                u"WARN: Initialize refused: a message or another start-up is "
                                u"being handled");
            return 0;
        }
        return vantle::getProcessor().init(arguments, *record);
    } catch (...) {
        vantle::log::applet(vantle::log::kError, vantle::log::component::kEntry,
                            u"ERROR: Initialize failed part way; the start-up is incomplete");
        return 0;
    }
}

VANTLE_EXPORT const char16_t* VANTLE_CALL processMessage(const WireMessage* message,
                                                         ReleaseFn* releaseSlot) VANTLE_NOEXCEPT {
    // Without a slot the host could never free a reply copy, so such a call is
    // refused like one without its texts.
    if (!message || !releaseSlot || !hasAllTexts(*message)) return vantle::reply::kInvalidArguments;
    try {
        const vantle::gate::MessageTurn turn;
        HandlerReply reply;
        managerFor(message->targetInstanceID).dispatchWire(*message, reply);
        return marshal(reply, releaseSlot);
    } catch (...) {
        vantle::log::applet(vantle::log::kError, vantle::log::component::kEntry,
                            u"ERROR: %s message failed part way; the reply is empty",
                            message->messageName);
        *releaseSlot = nullptr;
        return vantle::reply::kEmpty;
    }
}

VANTLE_EXPORT int32_t VANTLE_CALL finalize(const char16_t* text) VANTLE_NOEXCEPT {
    if (!text) return 0;
    try {
        vantle::log::applet(vantle::log::kTrace, vantle::log::component::kEntry,
                            u"Finalize called: %s", text);
        return vantle::getProcessor().finalize(text);
    } catch (...) {
        vantle::log::applet(vantle::log::kError, vantle::log::component::kEntry,
                            u"ERROR: Finalize failed");
        return 0;
    }
}

}  // extern "C"
