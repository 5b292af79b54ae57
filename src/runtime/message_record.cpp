#include "runtime/message_record.h"

#include <utility>

#include "runtime/thread_gate.h"

namespace vantle {
namespace {

// Inlined: the record copies ten texts, most of them a few units long.
[[gnu::always_inline]] inline std::u16string copyText(const char16_t* text) {
    return text ? std::u16string(text, textLength(text)) : std::u16string();
}

// Calls the host's release function for its reply however the copy ends.
class HostReplyGuard {
public:
    HostReplyGuard(const char16_t* text, const ReleaseFn& slot) : text_(text), slot_(slot) {}
    ~HostReplyGuard() {
        if (text_ && slot_) slot_(const_cast<char16_t*>(text_));
    }
    HostReplyGuard(const HostReplyGuard&) = delete;
    HostReplyGuard& operator=(const HostReplyGuard&) = delete;

private:
    const char16_t* text_;
    const ReleaseFn& slot_;
};

}  // namespace

MessageRecord::MessageRecord() {
    wire_.version = 1;
}

MessageRecord::MessageRecord(const WireMessage& wire)
    : targetKind(copyText(wire.targetKind)),
      targetAppletID(copyText(wire.targetAppletID)),
      targetAppletVersion(copyText(wire.targetAppletVersion)),
      targetInstanceID(copyText(wire.targetInstanceID)),
      sourceAppletID(copyText(wire.sourceAppletID)),
      sourceAppletVersion(copyText(wire.sourceAppletVersion)),
      sourceInstanceID(copyText(wire.sourceInstanceID)),
      messageName(copyText(wire.messageName)),
      payload(copyText(wire.payload)),
      async(wire.async),
      wireFlag41(wire.wireFlag41),
      wireFlag42(wire.wireFlag42) {
    if (wire.version >= 2) {
        extraText = copyText(wire.extraText);
        wireFlag48 = wire.wireFlag48;
    }
    if (wire.version >= 3) {
        wireFlag49 = wire.wireFlag49;
        wireFlag50 = wire.wireFlag50;
    }
    wire_.version = 1;
}

MessageRecord::MessageRecord(const MessageRecord& other)
    : targetKind(other.targetKind),
      targetAppletID(other.targetAppletID),
      targetAppletVersion(other.targetAppletVersion),
      targetInstanceID(other.targetInstanceID),
      sourceAppletID(other.sourceAppletID),
      sourceAppletVersion(other.sourceAppletVersion),
      sourceInstanceID(other.sourceInstanceID),
      extraText(other.extraText),
      messageName(other.messageName),
      payload(other.payload),
      async(other.async),
      wireFlag41(other.wireFlag41),
      wireFlag42(other.wireFlag42),
      wireFlag48(other.wireFlag48),
      wireFlag49(other.wireFlag49),
      wireFlag50(other.wireFlag50) {
    wire_.version = 1;
}

MessageRecord& MessageRecord::operator=(const MessageRecord& other) {
    if (this != &other) {
        MessageRecord copy(other);
        *this = std::move(copy);
    }
    return *this;
}

MessageRecord::MessageRecord(MessageRecord&& other) noexcept = default;
MessageRecord& MessageRecord::operator=(MessageRecord&& other) noexcept = default;
MessageRecord::~MessageRecord() = default;

const WireMessage* MessageRecord::toWire() {
    wire_ = WireMessage{};
    wire_.version = 3;
    wire_.targetKind = targetKind.c_str();
    wire_.targetAppletID = targetAppletID.c_str();
    wire_.targetAppletVersion = targetAppletVersion.c_str();
    wire_.targetInstanceID = targetInstanceID.c_str();
    wire_.sourceAppletID = sourceAppletID.c_str();
    wire_.sourceAppletVersion = sourceAppletVersion.c_str();
    wire_.sourceInstanceID = sourceInstanceID.c_str();
    wire_.messageName = messageName.c_str();
    wire_.payload = payload.c_str();
    wire_.async = async;
    wire_.wireFlag41 = wireFlag41;
    wire_.wireFlag42 = wireFlag42;
    wire_.extraText = extraText.c_str();
    wire_.wireFlag48 = wireFlag48;
    wire_.wireFlag49 = wireFlag49;
    wire_.wireFlag50 = wireFlag50;
    return &wire_;
}

std::u16string HostLink::sendRecord(MessageRecord& record) const {
    return send(*record.toWire());
}

std::u16string HostLink::send(const WireMessage& message) const {
    if (!hostSend) return {};
    ReleaseFn release = nullptr;
    const char16_t* text = nullptr;
    {
        // The host may deliver messages from inside the callback, on this
        // thread or another one that it waits for.
        gate::SendPause pause;
        text = hostSend(&message, &release);
    }
    HostReplyGuard guard(text, release);
    return copyText(text);
}

void HostLink::sendReading(const WireMessage& message, ReplyReader read) const {
    if (!hostSend) {
        read({});
        return;
    }
    ReleaseFn release = nullptr;
    const char16_t* text = nullptr;
    {
        gate::SendPause pause;
        text = hostSend(&message, &release);
    }
    HostReplyGuard guard(text, release);
    read(text ? std::u16string_view(text, textLength(text)) : std::u16string_view());
}

std::u16string HostLink::sendRecordToCore(MessageRecord& record) const {
    record.targetKind = target_kind::kCore;
    return sendRecord(record);
}

}  // namespace vantle
