#include "lean_host.h"

#include <dlfcn.h>

#include <atomic>
#include <unordered_map>

#include "payloads.h"

namespace vantle::bench {
namespace {

std::atomic<std::vector<SentMessage>*> gObserver{nullptr};

std::u16string copyText(const char16_t* text) {
    return text ? std::u16string(text) : std::u16string();
}

// Looked up by message name only: no two peers the panel asks share a name.
const std::unordered_map<std::u16string_view, const char16_t*>& replyTable() {
    static const std::unordered_map<std::u16string_view, const char16_t*> table = [] {
        std::unordered_map<std::u16string_view, const char16_t*> t;
        for (const CannedReply& row : cannedReplies()) t.emplace(row.name, row.text);
        return t;
    }();
    return table;
}

const char16_t* leanSend(const WireMessage* message, ReleaseFn* /*releaseSlot*/) {
    // The replies are the host's constants: the release slot stays null.
    const char16_t* reply = cannedReply(message->messageName);
    if (std::vector<SentMessage>* sink = gObserver.load(std::memory_order_relaxed)) {
        const std::u16string appletID = copyText(message->targetAppletID);
        sink->push_back({appletID.empty() ? copyText(message->targetKind) : appletID,
                         copyText(message->messageName), copyText(message->payload)});
    }
    return reply;
}

void leanLog(int32_t, const char16_t*, const char16_t*, const char16_t*, const char16_t*,
             const char16_t*, ...) {}

}  // namespace

const std::u16string& startupArguments() {
    static const std::u16string arguments = kStartupArguments;
    return arguments;
}

const char16_t* cannedReply(const char16_t* messageName) {
    const auto& table = replyTable();
    const auto it = table.find(messageName ? std::u16string_view(messageName) : u"");
    return it == table.end() ? nullptr : it->second;
}

Inbound::Inbound(std::u16string_view name, std::u16string_view payload) {
    texts_[kTargetKind] = u"Applet";
    texts_[kTargetAppletID] = u"VantlePanel_BL";
    texts_[kTargetAppletVersion] = u"1.0";
    texts_[kSourceAppletID] = u"VantlePanel_UI";
    texts_[kSourceAppletVersion] = u"1.0";
    texts_[kSourceInstanceID] = u"ui-1";
    texts_[kName] = name;
    texts_[kPayload] = payload;
    wire_.version = 3;
    wire_.targetKind = texts_[kTargetKind].c_str();
    wire_.targetAppletID = texts_[kTargetAppletID].c_str();
    wire_.targetAppletVersion = texts_[kTargetAppletVersion].c_str();
    wire_.targetInstanceID = texts_[kTargetInstanceID].c_str();
    wire_.sourceAppletID = texts_[kSourceAppletID].c_str();
    wire_.sourceAppletVersion = texts_[kSourceAppletVersion].c_str();
    wire_.sourceInstanceID = texts_[kSourceInstanceID].c_str();
    wire_.messageName = texts_[kName].c_str();
    wire_.payload = texts_[kPayload].c_str();
    wire_.wireFlag41 = 1;
    wire_.extraText = texts_[kExtraText].c_str();
}

std::vector<std::u16string_view> Inbound::copiedTexts() const {
    return {std::begin(texts_), std::end(texts_)};
}

void observeSends(std::vector<SentMessage>* sink) {
    gObserver.store(sink, std::memory_order_relaxed);
}

int32_t LoadedLibrary::initialize() {
    static const HostInitRecord record{0, &leanSend, &leanLog, 0, 0};
    return library_.initialize(startupArguments().c_str(), &record);
}

std::u16string LoadedLibrary::deliverAndCopy(const Inbound& message) const {
    ReleaseFn release = nullptr;
    const char16_t* reply = library_.processMessage(&message.wire(), &release);
    std::u16string copy = copyText(reply);
    if (release) release(const_cast<char16_t*>(reply));
    return copy;
}

}  // namespace vantle::bench
