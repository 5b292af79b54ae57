// Fuzzes the applet through its three C entry points, with the library's
// objects linked in, against a small simulated desktop: the "world". One input
// is a sequence of operations; fields end with 0x1F (fuzz_input.h):
//
//   'M' name, payload, source applet, source instance, target instance, flags
//       delivers a message. A one-byte name picks a name of the handler table
//       (or, past its end, an unknown one); flags bits 0-1 give the wire
//       version (1 to 3) and bit 2 the async byte.
//   'X' what, then the fields of 'M'   a call that is refused: "what" modulo
//       12 drops the release slot (0), one of the record's texts (1 to 9), the
//       record (10) or both (11).
//   'W' key, value   changes the world. The key is a variable of the world
//       (kVariables: file sync, profile, configuration file, dictionary,
//       replies, ...) or else the name of a message the library sends,
//       whose replies the value then gives as it is: a first byte 0x01 makes
//       them null, 0x02 hands them over without a release function. A key
//       "pref:" + name sets a preference of the store. A one-byte key picks a
//       variable, a message name or one of the panel's preferences.
//   'N'   the processor as start-up and the first "Init" leave it in the
//       default world (made once, then copied in: filling the string table
//       and reading the configuration file are most of what a fresh start
//       costs), started again with initialize() under the world as it is now.
//   'N' 'N'   a fresh processor, as a freshly loaded library has, started
//       with initialize() under the world as it is now: it reads the
//       configuration of that world, and the input's own "Init" fills its
//       string table.
//   'I' arguments, flags   initialize() again; flags bit 0 drops the log
//       callback, bit 1 the send callback, bit 2 passes null arguments, bit 3
//       a null callback record.
//   'F' text, flags   finalize(); flags bit 0 passes a null text.
//   'D' sent name, then the fields of 'M'   delivers that message from inside
//       the host's send callback, when the library next sends a message of
//       that name (a one-byte name picks one), as a host may; the names
//       "initialize" and "finalize" make that call, with the payload as its
//       text.
//   'A' number   the library's n-th allocation from here fails once (n is the
//       field's first three bytes, little-endian, plus one).
//
// The host answers every send by the message's name, from the world, and the
// world follows what the library asks of it: "TurnFileSyncOn" turns file sync
// on, "SetValue" stores a preference that "GetValue" then gives, "launchApp"
// starts the storage service. Each input starts from the default world (a
// healthy, signed-in desktop). The processor lives across inputs, as it lives
// across a host's session, and is replaced by a fresh one every
// kInputsPerProcessor inputs, so that what a session cannot undo (a proxy
// dialog seen, the string table filled, the configuration read) does not
// close paths for the rest of a run.
//
// The callbacks and the world are the host's, not the library's: they are
// left out of the coverage instrumentation (fuzz/CMakeLists.txt), so that
// the fuzzer counts only paths of the library, and spends no time on them.
//
// The callbacks check what the library hands them: every text readable to its
// terminator, only the conversions of the log convention in a format, every
// host reply released once.
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "VantlePanel_BL.h"
#include "allocation_failure.h"
#include "fuzz_input.h"
#include "handler_names.h"
#include "panel/processor.h"
#include "runtime/message_manager.h"

namespace {

using vantle::fuzz::check;
using vantle::fuzz::InHost;
using vantle::fuzz::InLibrary;

constexpr unsigned kInputsPerProcessor = 256;

// ---------------------------------------------------------------------------
// The world.

// The variables of the world and their defaults.
struct Variable {
    const char16_t* name;
    const char16_t* initial;
};
constexpr Variable kVariables[] = {
    // "GetFileSyncPref": on, off, paused or any other text.
    {u"fileSync", u"on"},
    // "GetUserProfileXml": "true" answers with an empty profile; an empty
    // token or GUID leaves its element out; "profile" other than empty
    // replaces the whole answer.
    {u"signedOut", u"false"},
    {u"token", u"tok-fuzz"},
    {u"guid", u"{5A1B2C3D-0000-4000-8000-000000000001}"},
    {u"profile", u""},
    {u"masked", u"false"},
    {u"privateCloud", u"false"},
    // "isAppRunning" of the storage service; "launchApp" makes it "1".
    {u"running", u"0"},
    // "GetLocalConfigXmlPath": none (no path), good, empty, broken, missing
    // (a path to no file) or text (a file holding configText).
    {u"config", u"good"},
    {u"configText", u""},
    // "LocalizeData": the translation, with $KEY replaced by the key asked
    // for; empty: no translation; "!": an answer that is not XML.
    {u"loc", u"$KEY {0} {1}"},
    // Every reply: "release" (with a release function), "kept" (without) or
    // "null" (no reply at all).
    {u"replies", u"release"},
    // The panel UI's answer to what is sent to it.
    {u"ui", u"ui-ok"},
};

// The messages the library sends; a one-byte key of 'W' picks one after the
// variables.
constexpr const char16_t* kSentNames[] = {
    u"IsPanelMasked",
    u"GetUserProfileXml",
    u"GetFileSyncPref",
    u"TurnFileSyncOn",
    u"IsPrivateCloudAvailable",
    u"GetValue",
    u"SetValue",
    u"GetLocalConfigXmlPath",
    u"LocalizeData",
    u"GetAppletRelation",
    u"LoadApplet",
    u"GetCurrentApplicationVersion",
    u"getKyroClientID",
    u"isAppRunning",
    u"launchApp",
    u"QOVA.CmdCntr.registerMsg",
    u"LaunchKyroJumpURL",
    u"ShowAlert",
    u"ShowStatusBar",
    u"HideStatusBar",
    u"qova.analytics.ets.sendEvent",
    u"INIT",
    u"StartDownload",
    u"StartDesignLibraryDownload",
    u"ShowView",
};

// The panel's preferences, as 'W' keys.
constexpr const char16_t* kPreferenceKeys[] = {
    u"pref:anyAssetDownloadedYet",
    u"pref:designLibraryOneUpShown",
    u"pref:designLibraryOneUpShownForLMEP",
};
constexpr std::u16string_view kPreferencePrefix = u"pref:";

struct World {
    std::map<std::u16string, std::u16string, std::less<>> variables;
    std::map<std::u16string, std::u16string, std::less<>> replies;  // by message name
    std::map<std::u16string, std::u16string, std::less<>> preferences;
    bool changed = false;  // since it was made: only then is it made again

    World() {
        for (const Variable& v : kVariables) variables.emplace(v.name, v.initial);
    }
    const std::u16string& operator[](std::u16string_view name) const {
        return variables.find(name)->second;
    }
    void set(std::u16string_view name, std::u16string value) {
        variables.find(name)->second = std::move(value);
        changed = true;
    }
    void setPreference(std::u16string key, std::u16string value) {
        preferences.insert_or_assign(std::move(key), std::move(value));
        changed = true;
    }
    void setReply(const std::u16string& name, std::u16string value) {
        replies.insert_or_assign(name, std::move(value));
        changed = true;
    }
    bool is(std::u16string_view name, std::u16string_view value) const {
        return (*this)[name] == value;
    }
};

World gWorld;

// The configuration files that "config" points at, in a folder of this
// process's own.
struct ConfigurationFiles {
    std::filesystem::path folder;

    ConfigurationFiles() {
        // A unique name from mkstemp, made a folder (mkdtemp is not everywhere).
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vantle-fuzz-XXXXXX").string();
        if (const int fd = mkstemp(pattern.data()); fd >= 0) {
            close(fd);
            folder = pattern;
            std::error_code ignored;
            std::filesystem::remove(folder, ignored);
            std::filesystem::create_directory(folder, ignored);
        }
        write("good.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<R7Config><config>\n"
              " <namespace name=\"qova.panel.vantle\">\n"
              "  <entry name=\"designLibraryStageStorageHostName\">libs.example.org</entry>\n"
              " </namespace>\n"
              " <namespace name=\"com.talvo.qova.vantle\">\n"
              "  <entry name=\"UpgradeNowURL\">https://plans.example.org/?a=1&amp;b=2</entry>\n"
              "  <!-- between the entries --> text between\n"
              "  <entry name=\"UpgradeNowURL\">https://second.example.org/</entry>\n"
              "  <entry name=\"LearnMoreUrl_masked\">https://masked.example.org/</entry>\n"
              "  <entry name=\"LearnMoreUrl_\">https://blank.example.org/</entry>\n"
              "  <entry name=\"OneUpLearnMoreUrl\">https://one-up.example.org/</entry>\n"
              "  <entry name=\"ContactCustomerSupportURL\"><b>marked</b> up</entry>\n"
              "  <entry name=\"ViewArchivedFilesUrl\"></entry>\n"
              "  <entry name=\"closed\"/>\n"
              "  <entry>without a name</entry>\n"
              "  <entry name=\"help\">https://help.example.org/</entry>\n"
              " </namespace>\n"
              " <namespace name=\"empty\"></namespace>\n"
              " <namespace><entry name=\"x\">in a namespace without a name</entry></namespace>\n"
              "</config></R7Config>\n");
        write("empty.xml", "<R7Config><config/></R7Config>");
        write("broken.xml", "<R7Config><config><namespace name=\"qova.panel.vantle\">");
    }
    ~ConfigurationFiles() {
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
    void write(const char* name, std::string_view text) const {
        std::ofstream(folder / name, std::ios::binary) << text;
    }
    std::u16string path(const char* name) const {
        const std::string p = (folder / name).string();
        return std::u16string(p.begin(), p.end());
    }
};

ConfigurationFiles& configurationFiles() {
    static ConfigurationFiles files;
    return files;
}

// The text of the first <name> element of an XML text, without parsing it.
std::u16string_view elementText(std::u16string_view xml, std::u16string_view name) {
    const std::u16string open = u"<" + std::u16string(name) + u">";
    const std::u16string close = u"</" + std::u16string(name) + u">";
    const std::size_t start = xml.find(open);
    if (start == std::u16string_view::npos) return {};
    const std::size_t from = start + open.size();
    const std::size_t end = xml.find(close, from);
    return end == std::u16string_view::npos ? std::u16string_view() : xml.substr(from, end - from);
}

std::u16string replaceAll(std::u16string text, std::u16string_view what, std::u16string_view with) {
    for (std::size_t at = text.find(what); at != std::u16string::npos;
         at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

std::u16string configurationAnswer() {
    const std::u16string& choice = gWorld[u"config"];
    std::u16string path;
    if (choice == u"good" || choice == u"empty" || choice == u"broken") {
        const std::string file(choice.begin(), choice.end());
        path = configurationFiles().path((file + ".xml").c_str());
    } else if (choice == u"missing") {
        path = configurationFiles().path("missing.xml");
    } else if (choice == u"text") {
        std::string utf8;  // the units' low bytes: enough to bring any markup
        for (char16_t c : gWorld[u"configText"]) utf8.push_back(static_cast<char>(c));
        configurationFiles().write("text.xml", utf8);
        path = configurationFiles().path("text.xml");
    }
    return u"<r7prefs><output>" + path + u"</output></r7prefs>";
}

std::u16string profileAnswer() {
    if (!gWorld[u"profile"].empty()) return gWorld[u"profile"];
    if (gWorld.is(u"signedOut", u"true")) return {};
    std::u16string profile = u"<profileData>";
    if (!gWorld[u"token"].empty())
        profile += u"<AccessToken>" + gWorld[u"token"] + u"</AccessToken>";
    if (!gWorld[u"guid"].empty()) profile += u"<UserGuid>" + gWorld[u"guid"] + u"</UserGuid>";
    return profile + u"</profileData>";
}

std::u16string localizedAnswer(std::u16string_view request) {
    const std::u16string& translation = gWorld[u"loc"];
    if (translation == u"!") return u"not <xml";
    if (translation.empty()) return u"<localizedData/>";
    return u"<localizedData><data>" +
           replaceAll(translation, u"$KEY", elementText(request, u"data")) +
           u"</data></localizedData>";
}

// What the world answers to a message, and what the message changes in it.
std::u16string answer(std::u16string_view name, std::u16string_view payload) {
    if (name == u"IsPanelMasked") return gWorld[u"masked"];
    if (name == u"GetUserProfileXml") return profileAnswer();
    if (name == u"GetFileSyncPref")
        return u"<filePrefs><fileSync>" + gWorld[u"fileSync"] + u"</fileSync></filePrefs>";
    if (name == u"TurnFileSyncOn") {
        gWorld.set(u"fileSync", u"on");
        return u"true";
    }
    if (name == u"IsPrivateCloudAvailable") return gWorld[u"privateCloud"];
    if (name == u"GetValue") {
        const auto it = gWorld.preferences.find(elementText(payload, u"key"));
        return std::u16string(it != gWorld.preferences.end() ? std::u16string_view(it->second)
                                                             : elementText(payload, u"default"));
    }
    if (name == u"SetValue") {
        gWorld.setPreference(std::u16string(elementText(payload, u"key")),
                             std::u16string(elementText(payload, u"value")));
        return u"true";
    }
    if (name == u"GetLocalConfigXmlPath") return configurationAnswer();
    if (name == u"LocalizeData") return localizedAnswer(payload);
    if (name == u"GetAppletRelation")
        return u"<relation><relative_name>R7Container_UI</relative_name><relative_version>1.0"
               u"</relative_version></relation>";
    if (name == u"GetCurrentApplicationVersion") return u"27.1";
    if (name == u"getKyroClientID") return u"client-42";
    if (name == u"isAppRunning") return gWorld[u"running"];
    if (name == u"launchApp") {
        gWorld.set(u"running", u"1");
        return u"1";
    }
    if (name == u"ShowAlert" || name == u"qova.analytics.ets.sendEvent") return u"true";
    return gWorld[u"ui"];
}

// A key of 'W': a one-byte key picks a variable, a message name or a
// preference.
std::u16string worldKey(const std::u16string& field) {
    constexpr std::size_t kKeys =
        std::size(kVariables) + std::size(kSentNames) + std::size(kPreferenceKeys);
    if (field.size() != 1) return field;
    std::size_t pick = field[0] % kKeys;
    if (pick < std::size(kVariables)) return kVariables[pick].name;
    pick -= std::size(kVariables);
    if (pick < std::size(kSentNames)) return kSentNames[pick];
    return kPreferenceKeys[pick - std::size(kSentNames)];
}

void changeWorld(const std::u16string& key, std::u16string value) {
    if (gWorld.variables.contains(key))
        gWorld.set(key, std::move(value));
    else if (key.starts_with(kPreferencePrefix))
        gWorld.setPreference(key.substr(kPreferencePrefix.size()), std::move(value));
    else
        gWorld.setReply(key, std::move(value));
}

// ---------------------------------------------------------------------------
// The host's callbacks.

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

bool releaseHostReply(void* text) {
    if (text == nullptr) return true;
    delete[] static_cast<char16_t*>(text);
    --gOutstanding;
    return true;
}

void deliverDuringSend(std::u16string_view sentName);

const char16_t* onSend(const WireMessage* m, ReleaseFn* slot) {
    InHost host;
    check(m != nullptr && slot != nullptr && *slot == nullptr);
    check(m->version == 3 && m->wireFlag41 == 1 && m->wireFlag42 == 0);
    for (const char16_t* text : {m->targetKind, m->targetAppletID, m->targetAppletVersion,
                                 m->targetInstanceID, m->sourceAppletID, m->sourceAppletVersion,
                                 m->sourceInstanceID, m->messageName, m->payload})
        readable(text);
    check(readable(m->extraText) == 0);

    const std::u16string_view name = view(m->messageName);
    deliverDuringSend(name);
    std::u16string reply = answer(name, view(m->payload));  // the world changes as it would
    bool null = gWorld.is(u"replies", u"null");
    bool releasable = !gWorld.is(u"replies", u"kept");
    if (auto it = gWorld.replies.find(name); it != gWorld.replies.end()) {
        std::u16string_view given = it->second;
        null = !given.empty() && given[0] == 0x01;
        releasable = given.empty() || given[0] != 0x02;
        if (!given.empty() && given[0] <= 0x02) given.remove_prefix(1);
        reply = given;
    }
    if (null) return nullptr;
    auto copy = std::make_unique<char16_t[]>(reply.size() + 1);
    std::memcpy(copy.get(), reply.c_str(), (reply.size() + 1) * sizeof(char16_t));
    if (!releasable) return gKept.emplace_back(std::move(copy)).get();
    ++gOutstanding;
    *slot = &releaseHostReply;
    return copy.release();
}

void onLog(int32_t /*level*/, const char16_t* module, const char16_t* component,
           const char16_t* reserved1, const char16_t* reserved2, const char16_t* format, ...) {
    InHost host;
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

// ---------------------------------------------------------------------------
// The operations.

const std::u16string kArguments =
    u"<CommandLineArguments><appletID>VantlePanel_BL</appletID><appletVersion>2.5"
    u"</appletVersion><appletInstanceID>inst-7</appletInstanceID><appletDIR>/opt/talvo/applets/"
    u"VantlePanel</appletDIR><isHighDPI>0</isHighDPI></CommandLineArguments>";

void start(const char16_t* arguments, bool withLog, bool withSend, bool withRecord = true) {
    HostInitRecord record{};
    record.hostSend = withSend ? &onSend : nullptr;
    record.hostLog = withLog ? &onLog : nullptr;
    int32_t started;
    {
        InLibrary library;
        started = initialize(arguments, withRecord ? &record : nullptr);
    }
    check(started == 0);
}

// A fresh processor in place of the one there is, as a freshly loaded
// library has it: the handler maps empty and the processor as constructed.
// The processor is the library's one static object; it is rebuilt where it
// lives, so that getProcessor() reaches the new one.
void freshProcessor() {
    vantle::payloadHandlerMap().clear();
    vantle::recordHandlerMap().clear();
    vantle::instanceManagerMap().clear();
    vantle::VantleAppBLMessageProcessor& processor = vantle::getProcessor();
    processor.~VantleAppBLMessageProcessor();
    new (&processor) vantle::VantleAppBLMessageProcessor();
}

const std::u16string kInitPayload = u"<xmldata><uiInstanceID>ui-1</uiInstanceID></xmldata>";

// What start-up and the first "Init" leave in the processor under the
// default world: the panel's state, the notices' fields and the
// configuration read. The rest of the processor is made again by
// initialize(). The string table and the configuration are kept apart: an
// input seldom changes them, so they are compared rather than copied each
// time, which would cost more than all the rest of a start.
struct StartedPanel {
    vantle::PanelState state;  // without its string table
    decltype(vantle::PanelState::keyedTexts) localizedStrings;
    decltype(vantle::PanelState::textSlots) textSlots;
    bool storageFull = false;
    std::u16string cloudId;
    vantle::HostConfiguration configuration;
};
std::optional<StartedPanel> gStartedPanel;

std::u16string messageName(const std::u16string& field) {
    constexpr std::size_t kNames = std::size(vantle::test::kHandlerNames);
    if (field.size() != 1) return field;
    const std::size_t pick = field[0] % (kNames + 1);
    return pick < kNames ? std::u16string(vantle::test::kHandlerNames[pick])
                         : std::u16string(u"NoSuchMessage");
}

struct Delivery {
    std::u16string name, payload, sourceApplet, sourceInstance, targetInstance;
    uint8_t flags = 0;

    static Delivery read(vantle::fuzz::FuzzInput& in) {
        Delivery d;
        d.name = messageName(in.text());
        d.payload = in.text();
        d.sourceApplet = in.text();
        d.sourceInstance = in.text();
        d.targetInstance = in.text();
        d.flags = in.number();
        return d;
    }
};

void deliver(const Delivery& d, int refusal = -1) {
    const std::u16string kind = u"Applet", empty;
    WireMessage wire{};
    wire.version = 1 + d.flags % 3;
    wire.targetKind = kind.c_str();
    wire.targetAppletID = u"VantlePanel_BL";
    wire.targetAppletVersion = u"1.0";
    wire.targetInstanceID = d.targetInstance.c_str();
    wire.sourceAppletID = d.sourceApplet.c_str();
    wire.sourceAppletVersion = u"1.0";
    wire.sourceInstanceID = d.sourceInstance.c_str();
    wire.messageName = d.name.c_str();
    wire.payload = d.payload.c_str();
    wire.async = (d.flags >> 2) & 1;
    wire.wireFlag41 = 1;
    wire.extraText = empty.c_str();

    // A refused call: without its release slot (0), one of the record's
    // texts (1 to 9), the record (10) or both (11).
    const char16_t** texts[] = {
        &wire.targetKind,       &wire.targetAppletID, &wire.targetAppletVersion,
        &wire.targetInstanceID, &wire.sourceAppletID, &wire.sourceAppletVersion,
        &wire.sourceInstanceID, &wire.messageName,    &wire.payload};
    if (refusal >= 1 && refusal <= 9) *texts[refusal - 1] = nullptr;
    const bool refused = refusal >= 0;
    const bool withRecord = refusal < 10;
    const bool withSlot = refusal != 0 && refusal != 11;

    ReleaseFn release = &releaseHostReply;  // must be overwritten, unless refused
    const char16_t* reply;
    {
        InLibrary library;
        reply = processMessage(withRecord ? &wire : nullptr, withSlot ? &release : nullptr);
    }
    readable(reply);
    if (refused) {
        check(view(reply) == u"InvalidArguments" && release == &releaseHostReply);
        return;
    }
    check(release != &releaseHostReply);
    if (release) check(release(const_cast<char16_t*>(reply)));
}

// A message the host delivers from inside its send callback, when the library
// next sends the message of that name.
struct DuringSend {
    std::u16string sentName;
    Delivery delivery;
};
std::optional<DuringSend> gDuringSend;

void deliverDuringSend(std::u16string_view sentName) {
    if (!gDuringSend || gDuringSend->sentName != sentName) return;
    const Delivery delivery = std::move(gDuringSend->delivery);
    gDuringSend.reset();
    // The host's own calls may come from inside a send too.
    if (delivery.name == u"initialize") {
        start(delivery.payload.c_str(), true, true);
    } else if (delivery.name == u"finalize") {
        int32_t finalized;
        {
            InLibrary library;
            finalized = finalize(delivery.payload.c_str());
        }
        check(finalized == 1 || finalized == 0);
    } else {
        deliver(delivery);
    }
}

std::u16string sentName(const std::u16string& field) {
    if (field.size() != 1) return field;
    return kSentNames[field[0] % std::size(kSentNames)];
}

uint32_t allocationNumber(std::string_view field) {
    uint32_t n = 0;
    for (std::size_t i = 0; i < field.size() && i < 3; ++i)
        n |= static_cast<uint32_t>(static_cast<unsigned char>(field[i])) << (8 * i);
    return n + 1;
}

unsigned gInputs = 0;

// A processor as a freshly loaded library has it, started.
void startFresh() {
    freshProcessor();
    start(kArguments.c_str(), true, true);
}

// Once, in the default world.
void makeStartedPanel() {
    startFresh();
    Delivery init;
    init.name = u"Init";
    init.payload = kInitPayload;
    init.sourceApplet = u"VantlePanel_UI";
    init.sourceInstance = u"ui-1";
    init.flags = 2;  // the wire version 3
    deliver(init);
    gKept.clear();
    check(gOutstanding == 0);
    vantle::VantleAppBLMessageProcessor& processor = vantle::getProcessor();
    gStartedPanel.emplace(StartedPanel{
        processor, processor.keyedTexts, processor.textSlots, processor.notices.storageFull.load(),
        processor.notices.currentCloudId.load(), processor.getHostConfiguration()});
    gStartedPanel->state.keyedTexts = {};
    gStartedPanel->state.textSlots = {};
}

// The processor as makeStartedPanel() left it, started in the world as it is.
void startStarted() {
    vantle::VantleAppBLMessageProcessor& processor = vantle::getProcessor();
    const StartedPanel& started = *gStartedPanel;
    // The string table and the configuration of the processor there was are
    // kept, and put right below where they are not as they were started.
    auto localizedStrings = std::move(processor.keyedTexts);
    auto textSlots = std::move(processor.textSlots);
    std::unique_ptr<vantle::HostConfiguration> configuration;
    if (processor.hostConfiguration &&
        processor.hostConfiguration->namespaces() == started.configuration.namespaces())
        configuration = std::move(processor.hostConfiguration);

    freshProcessor();
    static_cast<vantle::PanelState&>(processor) = started.state;
    if (localizedStrings != started.localizedStrings) localizedStrings = started.localizedStrings;
    processor.keyedTexts = std::move(localizedStrings);
    for (std::size_t i = 0; i < textSlots.size(); ++i)
        if (textSlots[i] != started.textSlots[i]) textSlots[i] = started.textSlots[i];
    processor.textSlots = std::move(textSlots);
    processor.notices.storageFull = started.storageFull;
    processor.notices.currentCloudId.store(started.cloudId);
    // It keeps the host link of the processor, which is rebuilt where it was.
    processor.hostConfiguration =
        configuration ? std::move(configuration)
                      : std::make_unique<vantle::HostConfiguration>(started.configuration);
    start(kArguments.c_str(), true, true);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    configurationFiles();
    vantle::fuzz::countPugixmlAllocations();
    makeStartedPanel();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    vantle::fuzz::FuzzInput in(data, size);
    if (gWorld.changed) gWorld = World();
    if (++gInputs % kInputsPerProcessor == 0) freshProcessor();
    // Every input starts from a host with both callbacks; the panel's state
    // is what the inputs before it left. An input that begins with 'N'
    // starts the processor itself.
    if (in.empty() || data[0] != 'N') start(kArguments.c_str(), true, true);
    while (!in.empty()) {
        switch (in.byte()) {
            case 'W': {
                const std::u16string key = worldKey(in.text());
                changeWorld(key, in.text());
                break;
            }
            case 'N':
                if (in.take('N'))
                    startFresh();
                else
                    startStarted();
                break;
            case 'A':
                vantle::fuzz::failAllocation(allocationNumber(in.field()));
                break;
            case 'I': {
                const std::u16string arguments = in.text();
                const uint8_t flags = in.number();
                start(flags & 4 ? nullptr : arguments.c_str(), !(flags & 1), !(flags & 2),
                      !(flags & 8));
                break;
            }
            case 'F': {
                const std::u16string text = in.text();
                const bool withText = !(in.number() & 1);
                int32_t finalized;
                {
                    InLibrary library;
                    finalized = finalize(withText ? text.c_str() : nullptr);
                }
                // 0 for a null text, or when it ran out of memory.
                check(finalized == 1 || finalized == 0);
                break;
            }
            case 'X': {
                const int refusal = in.number() % 12;
                deliver(Delivery::read(in), refusal);
                break;
            }
            case 'D': {
                std::u16string name = sentName(in.text());
                gDuringSend = DuringSend{std::move(name), Delivery::read(in)};
                break;
            }
            default:
                deliver(Delivery::read(in));
        }
    }
    vantle::fuzz::disarmAllocationFailure();
    gDuringSend.reset();
    gKept.clear();
    check(gOutstanding == 0);  // every reply the host handed over was released
    return 0;
}
