// Fuzzes the applet through its three C entry points, with the library's
// objects linked in. One input is a sequence of operations on the one
// processor, which lives across inputs as it lives across a host's session:
//
//   'M' name, payload, source applet, source instance, target instance, flags
//       delivers a message. A one-byte name picks a name of the handler table
//       (or, past its end, an unknown one); flags bits 0-1 give the wire
//       version (1 to 3) and bit 2 the async byte.
//   'R' reply... (empty field)   queues the host's next replies to the
//       applet's sends. Each reply is a mode byte and its text: mode 0x01 is a
//       null reply, 0x02 a reply without a release function, anything else a
//       reply with one.
//   'I' arguments, flags   initialize() again; flags bit 0 drops the log
//       callback, bit 1 the send callback, bit 2 passes null arguments.
//   'F' text   finalize().
//
// Sends beyond the queued replies are answered as a healthy desktop would
// answer them. The callbacks check what the library hands them: every text
// readable to its terminator, only the conversions of the log convention in a
// format, every host reply released once.
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VantlePanel_BL.h"
#include "fuzz_input.h"
#include "handler_names.h"

namespace {

using vantle::fuzz::check;

struct HostReply {
    std::optional<std::u16string> text;  // none: a null reply
    bool releasable = true;
};

std::deque<HostReply> gReplies;
// Replies handed over without a release function: the host keeps them until
// the operation is over.
std::vector<std::unique_ptr<char16_t[]>> gKept;
int gOutstanding = 0;

std::size_t readable(const char16_t* text) {
    check(text != nullptr);
    std::size_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

std::u16string_view view(const char16_t* text) {
    return {text, readable(text)};
}

// What a healthy desktop answers.
std::optional<std::u16string> usualReply(std::u16string_view name) {
    struct Usual {
        std::u16string_view name;
        const char16_t* reply;
    };
    static constexpr Usual kUsual[] = {
        {u"IsPanelMasked", u"false"},
        {u"GetUserProfileXml",
         u"<profileData><AccessToken>tok-fuzz</AccessToken><UserGuid>{5A1B2C3D-0000-4000-8000-"
         u"000000000001}</UserGuid></profileData>"},
        {u"GetFileSyncPref", u"<filePrefs><fileSync>on</fileSync></filePrefs>"},
        {u"GetAppletRelation",
         u"<relation><relative_name>R7Container_UI</relative_name><relative_version>1.0"
         u"</relative_version></relation>"},
        {u"GetValue", u"true"},
        {u"LocalizeData", u"<localizedData><data>text {0} {1}</data></localizedData>"},
        {u"IsPrivateCloudAvailable", u"false"},
        {u"isAppRunning", u"1"},
        {u"getKyroClientID", u"client-42"},
        {u"GetCurrentApplicationVersion", u"27.1"},
        {u"GetLocalConfigXmlPath", u"<r7prefs><output/></r7prefs>"},
    };
    for (const Usual& u : kUsual)
        if (u.name == name) return std::u16string(u.reply);
    return std::u16string(u"ui-ok");
}

bool releaseHostReply(void* text) {
    if (text == nullptr) return true;
    delete[] static_cast<char16_t*>(text);
    --gOutstanding;
    return true;
}

const char16_t* onSend(const WireMessage* m, ReleaseFn* slot) {
    check(m != nullptr && slot != nullptr && *slot == nullptr);
    check(m->version == 3 && m->wireFlag41 == 1 && m->wireFlag42 == 0);
    for (const char16_t* text : {m->targetKind, m->targetAppletID, m->targetAppletVersion,
                                 m->targetInstanceID, m->sourceAppletID, m->sourceAppletVersion,
                                 m->sourceInstanceID, m->messageName, m->payload})
        readable(text);
    check(readable(m->extraText) == 0);

    HostReply reply{usualReply(view(m->messageName))};
    if (!gReplies.empty()) {
        reply = std::move(gReplies.front());
        gReplies.pop_front();
    }
    if (!reply.text) return nullptr;
    auto copy = std::make_unique<char16_t[]>(reply.text->size() + 1);
    std::memcpy(copy.get(), reply.text->c_str(), (reply.text->size() + 1) * sizeof(char16_t));
    if (!reply.releasable) return gKept.emplace_back(std::move(copy)).get();
    ++gOutstanding;
    *slot = &releaseHostReply;
    return copy.release();
}

void onLog(int32_t /*level*/, const char16_t* module, const char16_t* component,
           const char16_t* reserved1, const char16_t* reserved2, const char16_t* format, ...) {
    check(view(module) == u"VantleAppBL" || view(module) == u"VADOZovuv");
    readable(component);
    check(readable(reserved1) == 0 && readable(reserved2) == 0);
    va_list args;
    va_start(args, format);
    for (const char16_t* p = format; *p != 0; ++p) {
        if (*p != u'%') continue;
        switch (*++p) {
            case u's':
                readable(va_arg(args, const char16_t*));
                break;
            case u'd':
                (void)va_arg(args, int32_t);
                break;
            case u'x':
                (void)va_arg(args, uint32_t);
                break;
            case u'%':
                break;
            default:
                vantle::fuzz::fail();  // a conversion the convention has not: not our format
        }
    }
    va_end(args);
}

std::u16string gArguments =
    u"<CommandLineArguments><appletID>VantlePanel_BL</appletID><appletVersion>2.5"
    u"</appletVersion><appletInstanceID>inst-7</appletInstanceID><appletDIR>/opt/talvo/applets"
    u"</appletDIR><isHighDPI>0</isHighDPI></CommandLineArguments>";

void start(const char16_t* arguments, bool withLog, bool withSend) {
    HostInitRecord record{};
    record.hostSend = withSend ? &onSend : nullptr;
    record.hostLog = withLog ? &onLog : nullptr;
    check(initialize(arguments, &record) == 0);
}

std::u16string messageName(const std::u16string& field) {
    constexpr std::size_t kNames = std::size(vantle::test::kHandlerNames);
    if (field.size() != 1) return field;
    const std::size_t pick = field[0] % (kNames + 1);
    return pick < kNames ? std::u16string(vantle::test::kHandlerNames[pick])
                         : std::u16string(u"NoSuchMessage");
}

void deliver(vantle::fuzz::FuzzInput& in) {
    const std::u16string name = messageName(in.text());
    const std::u16string payload = in.text();
    const std::u16string sourceApplet = in.text();
    const std::u16string sourceInstance = in.text();
    const std::u16string targetInstance = in.text();
    const uint8_t flags = in.number();
    const std::u16string kind = u"Applet", empty;

    WireMessage wire{};
    wire.version = 1 + flags % 3;
    wire.targetKind = kind.c_str();
    wire.targetAppletID = u"VantlePanel_BL";
    wire.targetAppletVersion = u"1.0";
    wire.targetInstanceID = targetInstance.c_str();
    wire.sourceAppletID = sourceApplet.c_str();
    wire.sourceAppletVersion = u"1.0";
    wire.sourceInstanceID = sourceInstance.c_str();
    wire.messageName = name.c_str();
    wire.payload = payload.c_str();
    wire.async = (flags >> 2) & 1;
    wire.wireFlag41 = 1;
    wire.extraText = empty.c_str();

    ReleaseFn release = &releaseHostReply;  // must be overwritten
    const char16_t* reply = processMessage(&wire, &release);
    readable(reply);
    check(release != &releaseHostReply);
    if (release) check(release(const_cast<char16_t*>(reply)));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    start(gArguments.c_str(), true, true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    vantle::fuzz::FuzzInput in(data, size);
    // Every input starts from a host with both callbacks; the panel's state
    // is what the inputs before it left.
    start(gArguments.c_str(), true, true);
    while (!in.empty()) {
        switch (in.byte()) {
            case 'R':
                for (std::string_view f = in.field(); !f.empty(); f = in.field()) {
                    HostReply reply{vantle::fuzz::FuzzInput::decode(f.substr(1))};
                    if (f[0] == 0x01) reply.text.reset();
                    reply.releasable = f[0] != 0x02;
                    gReplies.push_back(std::move(reply));
                }
                break;
            case 'I': {
                const std::u16string arguments = in.text();
                const uint8_t flags = in.number();
                start(flags & 4 ? nullptr : arguments.c_str(), !(flags & 1), !(flags & 2));
                break;
            }
            case 'F': {
                const std::u16string text = in.text();
                check(finalize(text.c_str()) == 1);
                break;
            }
            default:
                deliver(in);
        }
    }
    gReplies.clear();
    gKept.clear();
    check(gOutstanding == 0);  // every reply the host handed over was released
    return 0;
}
