// The in-process forms of a message: the owning record, a handler's reply and
// the manager's copy of the host's send callback.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "VantlePanel_BL.h"
#include "base/wire_text.h"
#include "runtime/sender.h"

namespace vantle {

// Constant replies of the library. They cross the boundary as they are and
// cost no allocation.
namespace reply {
inline constexpr char16_t kSuccess[] = u"Success";
inline constexpr char16_t kFailure[] = u"Failure";
inline constexpr char16_t kError[] = u"<error/>";
inline constexpr char16_t kZero[] = u"0";
inline constexpr char16_t kEmpty[] = u"";
inline constexpr char16_t kInvalidArguments[] = u"InvalidArguments";
}  // namespace reply

// Kinds of receiver.
namespace target_kind {
inline constexpr char16_t kInvalid[] = u"Invalid";
inline constexpr char16_t kCore[] = u"Core";
inline constexpr char16_t kContainer[] = u"Container";
inline constexpr char16_t kApplet[] = u"Applet";
inline constexpr char16_t kCommandCentre[] = u"CmdCtr";
}  // namespace target_kind

// An owning copy of a message. The wire view that toWire() returns points into
// the record's own texts, so build it right before the send and keep the
// record alive and unchanged until the send returns.
struct MessageRecord {
    std::u16string targetKind{target_kind::kInvalid};
    std::u16string targetAppletID;
    std::u16string targetAppletVersion;
    std::u16string targetInstanceID;
    std::u16string sourceAppletID;
    std::u16string sourceAppletVersion;
    std::u16string sourceInstanceID;
    std::u16string extraText;
    std::u16string messageName;
    std::u16string payload;
    uint8_t async = 0;
    uint8_t wireFlag41 = 1;
    uint8_t wireFlag42 = 0;
    uint8_t wireFlag48 = 0;
    uint8_t wireFlag49 = 0;
    uint8_t wireFlag50 = 0;

    MessageRecord();
    // Copies the host's message; the later groups only when its version has
    // them. The host's texts need to live only for this call.
    explicit MessageRecord(const WireMessage& wire);
    // Copies texts and flags; the copy gets a fresh wire buffer.
    MessageRecord(const MessageRecord& other);
    MessageRecord& operator=(const MessageRecord& other);
    MessageRecord(MessageRecord&&) noexcept;
    MessageRecord& operator=(MessageRecord&&) noexcept;
    ~MessageRecord();

    // The version-3 wire view of this record.
    const WireMessage* toWire();

private:
    WireMessage wire_{};
};

// What a handler returns: a constant status text, or a text that carries data.
// When fixedText is set it is the reply and text is ignored.
struct HandlerReply {
    std::u16string text;
    const char16_t* fixedText = nullptr;

    static HandlerReply fixed(const char16_t* constant) { return HandlerReply{{}, constant}; }
    static HandlerReply withText(std::u16string value) {
        return HandlerReply{std::move(value), nullptr};
    }
    static HandlerReply success() { return fixed(reply::kSuccess); }
    static HandlerReply failure() { return fixed(reply::kFailure); }
    static HandlerReply error() { return fixed(reply::kError); }
    // An empty reply text with no status.
    static HandlerReply empty() { return HandlerReply{}; }
};

// The manager's copy of the host record's words at offsets 4 to 16.
struct HostLink {
    HostSendFn hostSend = nullptr;
    HostLogFn hostLog = nullptr;
    uintptr_t hostWord3 = 0;
    uintptr_t hostWord4 = 0;

    // Sends the record and returns a copy of the receiver's reply (empty for
    // none, or when there is no send callback).
    std::u16string sendRecord(MessageRecord& record) const;
    std::u16string send(const WireMessage& message) const;
    // Sends and hands the reply to `read` before releasing it, without a
    // copy.
    void sendReading(const WireMessage& message, ReplyReader read) const;
    // The same with the record's target kind set to "Core".
    std::u16string sendRecordToCore(MessageRecord& record) const;
};

}  // namespace vantle
