// An applet that does everything a host must survive: null and ill-formed
// texts, replies that are not XML, messages to nobody, records of odd
// versions. applet-host's tests load it in place of the panel.
#include <cstring>
#include <string>

#include "VantlePanel_BL.h"

namespace {

// Null until initialize has stored the host's callback; send does nothing while it is null.
HostSendFn gSend = nullptr;
HostLogFn gLog = nullptr;

const char16_t kEmpty[] = u"";

// The strings are passed on as bare pointers, so they must outlive the call into the host. Null is
// allowed for kind, target, name and payload, and goes out unchanged.
void send(int32_t version, const char16_t* kind, const char16_t* target, const char16_t* name,
          const char16_t* payload, uint8_t async = 0) {
    if (!gSend) return;
    WireMessage m{};
    m.version = version;
    m.targetKind = kind;
    m.targetAppletID = target;
    m.targetAppletVersion = u"1.0";
    m.targetInstanceID = kEmpty;
    m.sourceAppletID = u"VantlePanel_BL";
    m.sourceAppletVersion = nullptr;  // a hole the host must not trip over
    m.sourceInstanceID = kEmpty;
    m.messageName = name;
    m.payload = payload;
    m.async = async;
    m.extraText = nullptr;
    ReleaseFn release = nullptr;
    const char16_t* reply = gSend(&m, &release);
    // The release function is tested, not the reply, so a host that fills the slot but replies
    // null gets that null back.
    if (release) release(const_cast<char16_t*>(reply));
}

// Pairs with the new[] in copy: the cast restores the element type that delete[] needs.
bool releaseCopy(void* text) {
    delete[] static_cast<char16_t*>(text);
    return true;
}

// The caller owns the result and frees it through the function left in slot, which must not be
// null here; processMessage checks that first.
const char16_t* copy(const std::u16string& text, ReleaseFn* slot) {
    auto* out = new char16_t[text.size() + 1];
    std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    *slot = &releaseCopy;
    return out;
}

}  // namespace

extern "C" {

VANTLE_EXPORT int32_t initialize(const char16_t* arguments,
                                 const HostInitRecord* record) VANTLE_NOEXCEPT {
    if (!arguments || !record) return 0;
    gSend = record->hostSend;
    gLog = record->hostLog;
    if (gLog) gLog(30, u"Rogue", u"", u"", u"", u"started with %s, %d and %x", arguments, 7, 255u);
    send(3, nullptr, nullptr, nullptr, nullptr);
    send(1, u"CmdCtr", u"", u"QOVA.CmdCntr.registerMsg", u"<msgTypes><msgType>", 1);
    send(3, u"Applet", u"NoSuchApplet", u"Hello", u"<x/>");
    send(2, u"Applet", u"R7Prefs_CoreExt", u"GetValue", u"not xml & <");
    // 0xD800 is a high surrogate with no low one after it, so the text between the tags is not
    // valid UTF-16.
    const char16_t broken[] = {u'<', u'd', u'>', 0xD800, u'<', u'/', u'd', u'>', 0};
    send(3, u"Applet", u"LocManager_CoreExt", u"LocalizeData", broken);
    send(3, u"Applet", u"R7Container_BL", u"ShowAlert", u"");
    send(3, u"CmdCtr", u"", u"launchApp", u"<xmlData><specifier>lmlibraries</specifier></xmlData>",
         1);
    send(3, u"CmdCtr", u"LIBS", u"", u"<<<");
    // 200,000 units, or 400,000 bytes before the terminator. The buffer dies when initialize
    // returns, though the message is marked async.
    std::u16string big(200000, u'x');
    send(3, u"Applet", u"Analytics_CoreExt", u"qova.analytics.ets.sendEvent", big.c_str(), 1);
    return 0;
}

VANTLE_EXPORT const char16_t* processMessage(const WireMessage* message,
                                             ReleaseFn* slot) VANTLE_NOEXCEPT {
    if (!message || !message->messageName || !slot) return u"InvalidArguments";
    const std::u16string name = message->messageName;
    *slot = nullptr;
    if (name == u"Init") return nullptr;  // against the contract: a null reply
    if (name == u"Search") {
        // The low surrogate comes before the high one, so neither forms a pair. The array converts
        // up to its 0: four units, five allocated by copy.
        const char16_t lone[] = {u'o', u'k', 0xDC00, 0xD83D, 0};
        return copy(lone, slot);
    }
    if (name == u"WillStartDownload") {
        // Sent from inside the host's own call, so its send callback is re-entered before this
        // reply exists.
        send(3, u"Applet", u"VantlePanel_UI", u"StartDownload", u"<xmldata><assetId>");
        send(3, u"Applet", u"VantlePanel_UI", u"", u"");
        return u"<<not xml>>";
    }
    if (gLog) gLog(20, u"Rogue", u"", u"", u"", u"no idea what %s is", message->messageName);
    // Static storage with a null slot: there is nothing to release.
    return kEmpty;
}

VANTLE_EXPORT int32_t finalize(const char16_t* text) VANTLE_NOEXCEPT {
    return text ? 1 : 0;
}

}  // extern "C"
