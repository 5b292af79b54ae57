// ProcessMessageManager: the applet's identity, the host callbacks, dispatch
// of inbound messages by name, and the send operations through which every
// outbound message goes.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/message_record.h"
#include "runtime/sender.h"
#include "runtime/thread_gate.h"

namespace vantle {

class ProcessMessageManager;

// The host core's answer to which applet is this one's relative.
inline constexpr char16_t kGetAppletRelation[] = u"GetAppletRelation";

// Handlers are member operations of the manager family, reached through a thin
// function so that one map type serves every derived manager.
using PayloadHandler = HandlerReply (*)(ProcessMessageManager& manager, WireText payload);
using RecordHandler = HandlerReply (*)(ProcessMessageManager& manager, const MessageRecord& record);

template <class Handler>
struct HandlerEntry {
    Handler handler = nullptr;
    // Null: the handler runs on the manager that dispatches.
    ProcessMessageManager* object = nullptr;
    // The user interface's handlers run one at a time (see thread_gate.h).
    gate::Lane lane = gate::Lane::kUserInterface;
};

// A handler name's hash: four units a step. Names are short and few, and a
// message without a handler costs little more than its look-up.
inline std::size_t nameHash(std::u16string_view name) {
    uint64_t h = name.size() * 0x9E3779B97F4A7C15u;
    const char16_t* s = name.data();
    std::size_t n = name.size();
    for (; n >= 4; s += 4, n -= 4) {
        uint64_t units;
        std::memcpy(&units, s, sizeof units);
        h = (h ^ units) * 0xFF51AFD7ED558CCDu;
        h ^= h >> 32;
    }
    for (; n > 0; --n) h = (h ^ *s++) * 0x100000001B3u;
    return static_cast<std::size_t>(h ^ (h >> 29));
}

// A name with its hash, so that both handler maps are searched with one.
struct HashedName {
    std::u16string_view name;
    std::size_t hash;
    explicit HashedName(std::u16string_view text) : name(text), hash(nameHash(text)) {}
};

// Handlers by name, in open addressing over a table of a power of two slots,
// at most half of them used: a look-up is a mask and, most often, one
// comparison. A prime-sized table's division was the larger part of the cost
// of a message without a handler. The tables are written only while
// initialize() has sole access (no message is in flight then, see
// thread_gate.h) and only read otherwise, so lookups take no lock and the
// entries they give stay where they are for the whole message.
template <class Entry>
class HandlerTable {
public:
    void insert_or_assign(std::u16string_view name, const Entry& entry) {
        const HashedName key(name);
        if (const std::size_t held = indexOf(key); held != kNone) {
            slots_[held].entry = entry;
            return;
        }
        if (2 * (used_ + 1) > slots_.size()) grow();
        place({std::u16string(name), key.hash, entry, true});
        ++used_;
    }
    const Entry* find(const HashedName& key) const {
        const std::size_t i = indexOf(key);
        return i == kNone ? nullptr : &slots_[i].entry;
    }
    const Entry* find(std::u16string_view name) const { return find(HashedName(name)); }
    // Rare (tests, and a fresh start): the others are placed again.
    void erase(std::u16string_view name) {
        if (!find(name)) return;
        std::vector<Slot> held = std::move(slots_);
        slots_.assign(held.size(), Slot{});
        used_ = 0;
        for (Slot& slot : held)
            if (slot.used && slot.name != name) {
                place(std::move(slot));
                ++used_;
            }
    }
    void clear() {
        slots_.clear();
        used_ = 0;
    }
    std::size_t size() const { return used_; }

private:
    struct Slot {
        std::u16string name;
        std::size_t hash = 0;
        Entry entry{};
        bool used = false;
    };

    static constexpr std::size_t kNone = ~std::size_t{0};

    std::size_t indexOf(const HashedName& key) const {
        if (slots_.empty()) return kNone;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = key.hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = slots_[i];
            if (!slot.used) return kNone;
            // As bytes: the traits' comparison of char16_t goes unit by unit,
            // and the notices' names are long.
            if (slot.hash == key.hash && slot.name.size() == key.name.size() &&
                std::memcmp(slot.name.data(), key.name.data(),
                            key.name.size() * sizeof(char16_t)) == 0)
                return i;
        }
    }
    void place(Slot&& slot) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = slot.hash & mask;
        while (slots_[i].used) i = (i + 1) & mask;
        slots_[i] = std::move(slot);
    }
    void grow() {
        std::vector<Slot> held = std::move(slots_);
        slots_.assign(held.empty() ? 64 : 2 * held.size(), Slot{});
        for (Slot& slot : held)
            if (slot.used) place(std::move(slot));
    }

    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

using PayloadHandlerMap = HandlerTable<HandlerEntry<PayloadHandler>>;
using RecordHandlerMap = HandlerTable<HandlerEntry<RecordHandler>>;
using InstanceManagerMap =
    std::map<std::u16string, std::unique_ptr<ProcessMessageManager>, std::less<>>;

PayloadHandlerMap& payloadHandlerMap();
RecordHandlerMap& recordHandlerMap();
InstanceManagerMap& instanceManagerMap();

class ProcessMessageManager : public Sender {
public:
    ProcessMessageManager() = default;
    virtual ~ProcessMessageManager();
    ProcessMessageManager(const ProcessMessageManager&) = delete;
    ProcessMessageManager& operator=(const ProcessMessageManager&) = delete;

    // Keeps the host callbacks and reads the identity from the start-up XML.
    virtual int32_t init(const char16_t* arguments, const HostInitRecord& record);
    // Deletes the instance managers; the text is not used.
    virtual int32_t finalize(const char16_t* text);
    // Runs the handler registered for `name`: payload handlers first, then
    // record handlers. False, a warning and an untouched reply when none.
    virtual bool dispatchMessage(const std::u16string& name, const std::u16string& payload,
                                 HandlerReply& reply, const MessageRecord& record);
    // The same for a message as the host hands it over: a payload handler
    // reads the host's payload in place, and only a record handler gets the
    // message copied into a record.
    virtual bool dispatchWire(const WireMessage& message, HandlerReply& reply);

    virtual HostLink* getHostLink() { return &hostLink; }

    // Fills the empty sender fields with this applet's identity and sends.
    virtual std::u16string sendMessage(MessageRecord& record);
    virtual std::u16string sendToCore(WireText name, WireText payload);
    virtual std::u16string sendToCoreAsync(WireText name, WireText payload);
    virtual std::u16string sendToContainer(WireText name, WireText payload);
    virtual std::u16string sendToContainerAsync(WireText name, WireText payload);
    std::u16string sendToApplet(WireText appletID, WireText appletVersion, WireText name,
                                WireText payload) override;
    std::u16string sendToAppletAsync(WireText appletID, WireText appletVersion, WireText name,
                                     WireText payload) override;
    // The host's reply is read in place, and released afterwards.
    void sendToAppletReading(WireText appletID, WireText appletVersion, WireText name,
                             WireText payload, ReplyReader read) override;
    // Sends to the applet that the host names as this one's relative, asking
    // the host for it first while it is unknown.
    virtual std::u16string sendToRelative(std::u16string_view name, std::u16string_view payload,
                                          bool async);
    virtual std::u16string sendMessageToRelative(const MessageRecord& record);
    virtual void* getExtension() { return nullptr; }

    // Puts (name, handler) into its map, replacing an earlier entry.
    static void registerPayloadHandler(std::u16string_view name, PayloadHandler handler,
                                       gate::Lane lane = gate::Lane::kUserInterface);
    static void registerRecordHandler(std::u16string_view name, RecordHandler handler,
                                      gate::Lane lane = gate::Lane::kUserInterface);

    // The applet folder joined with "resource"; the folder itself when that
    // cannot be formed.
    std::u16string getResourceDirectory() const;

    bool isHighDPI = false;
    std::u16string appletID;
    std::u16string appletVersion;
    std::u16string appletInstanceID;
    std::u16string appletDIR;
    HostLink hostLink;

    std::u16string relativeName() const;
    std::u16string relativeVersion() const;

private:
    // Builds the wire record from the texts as they are, with this applet's
    // identity as the sender, and sends it.
    std::u16string sendTargeted(const char16_t* kind, WireText targetID, WireText targetVersion,
                                WireText name, WireText payload, bool async);
    WireMessage targeted(const char16_t* kind, WireText targetID, WireText targetVersion,
                         WireText name, WireText payload, bool async) const;
    void discoverRelative();

    // The relative is found by whichever thread sends to it first; the lock
    // covers only the two texts, never a send.
    mutable std::mutex relativeMutex_;
    std::u16string relativeName_;
    std::u16string relativeVersion_;
};

}  // namespace vantle
