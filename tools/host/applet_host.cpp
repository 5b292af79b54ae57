#include "applet_host.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "base/utf.h"

namespace vantle::host {
namespace {

AppletHost* gActive = nullptr;

std::u16string copyText(const char16_t* text) {
    return text ? std::u16string(text) : std::u16string();
}

std::u16string escape(std::u16string_view text) {
    std::u16string out;
    for (char16_t c : text) {
        switch (c) {
            case u'<':
                out += u"&lt;";
                break;
            case u'>':
                out += u"&gt;";
                break;
            case u'&':
                out += u"&amp;";
                break;
            case u'"':
                out += u"&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

std::string toUtf8(std::u16string_view text) {
    return utf::toUtf8(text);
}
std::u16string toUtf16(std::string_view text) {
    return utf::toUtf16(text);
}

std::u16string formatLog(const char16_t* format, va_list args) {
    std::u16string out;
    if (!format) return out;
    for (const char16_t* p = format; *p; ++p) {
        if (*p != u'%') {
            out += *p;
            continue;
        }
        const char16_t conversion = *++p;
        if (conversion == u's') {
            out += copyText(va_arg(args, const char16_t*));
        } else if (conversion == u'd') {
            out += toUtf16(std::to_string(va_arg(args, int32_t)));
        } else if (conversion == u'x') {
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "%x", va_arg(args, uint32_t));
            out += toUtf16(buffer);
        } else if (conversion == u'%') {
            out += u'%';
        } else if (conversion == 0) {
            out += u'%';
            break;
        } else {
            // Unknown conversions are shown, never interpreted.
            out += u'%';
            out += conversion;
        }
    }
    return out;
}

std::u16string startupArguments(std::u16string_view appletID, std::u16string_view version,
                                std::u16string_view instanceID, std::u16string_view dir,
                                std::u16string_view highDPI) {
    std::u16string xml = u"<CommandLineArguments>";
    xml += u"<appletID>" + escape(appletID) + u"</appletID>";
    xml += u"<appletVersion>" + escape(version) + u"</appletVersion>";
    xml += u"<appletInstanceID>" + escape(instanceID) + u"</appletInstanceID>";
    xml += u"<appletDIR>" + escape(dir) + u"</appletDIR>";
    xml += u"<isHighDPI>" + escape(highDPI) + u"</isHighDPI>";
    xml += u"</CommandLineArguments>";
    return xml;
}

AppletHost::AppletHost(const std::string& libraryPath) : library_(libraryPath) {
    if (library_.ok()) gActive = this;
}

AppletHost::~AppletHost() {
    if (gActive == this) gActive = nullptr;
}

bool AppletHost::isLoaded(const std::string& path) {
    return LibraryHandle::isLoaded(path);
}

void AppletHost::reply(std::u16string target, std::u16string name, std::u16string text) {
    respond(std::move(target), std::move(name),
            [text = std::move(text)](const RecordedMessage&) { return text; });
}

void AppletHost::respond(std::u16string target, std::u16string name, Responder responder) {
    std::lock_guard lock(mutex_);
    responders_[{std::move(target), std::move(name)}] = std::move(responder);
}

void AppletHost::respondByDefault(Responder responder) {
    std::lock_guard lock(mutex_);
    fallback_ = std::move(responder);
}

void AppletHost::checkTerminated(const char16_t* reply, std::u16string_view name) {
    if (boundedLength(reply, kReplyBound)) return;
    std::string what = "the reply to \"";
    what.append(toUtf8(name)).append("\" is not terminated within ");
    what.append(std::to_string(kReplyBound)).append(" units");
    throw BoundaryFault(what);
}

void AppletHost::noteOutside(const std::u16string& what) {
    std::string line = toUtf8(what) + " from " + describeThisThread();
    std::lock_guard lock(mutex_);
    ++audit_.outsideCalls;
    if (audit_.outside.size() < 8) audit_.outside.push_back(std::move(line));
}

int32_t AppletHost::initialize(const std::u16string& arguments, bool withLog, bool withSend) {
    const Running running(*this);
    HostInitRecord record{};
    record.hostWord0 = 0x11;
    record.hostSend = withSend ? &AppletHost::onSend : nullptr;
    record.hostLog = withLog ? &AppletHost::onLog : nullptr;
    record.hostWord3 = 0x33;
    record.hostWord4 = 0x44;
    return library_.initialize(arguments.c_str(), &record);
}

int32_t AppletHost::finalize(const std::u16string& text) {
    const Running running(*this);
    return library_.finalize(text.c_str());
}

int32_t AppletHost::initializeRaw(const char16_t* arguments, const HostInitRecord* record) {
    const Running running(*this);
    return library_.initialize(arguments, record);
}

const char16_t* AppletHost::processRaw(const WireMessage* message, ReleaseFn* slot) {
    const char16_t* reply = nullptr;
    {
        const Running running(*this);
        reply = library_.processMessage(message, slot);
    }
    const bool named = message && message->messageName && boundedLength(message->messageName, 256);
    checkTerminated(reply, named ? std::u16string_view(message->messageName) : u"(a message)");
    return reply;
}

Reply AppletHost::deliver(const Inbound& in) {
    const std::u16string empty;
    WireMessage wire{};
    wire.version = in.version;
    wire.targetKind = in.targetKind.c_str();
    wire.targetAppletID = u"VantlePanel_BL";
    wire.targetAppletVersion = u"1.0";
    wire.targetInstanceID = in.targetInstanceID.c_str();
    wire.sourceAppletID = in.sourceAppletID.c_str();
    wire.sourceAppletVersion = in.sourceAppletVersion.c_str();
    wire.sourceInstanceID = in.sourceInstanceID.c_str();
    wire.messageName = in.name.c_str();
    wire.payload = in.payload.c_str();
    wire.async = in.async;
    wire.wireFlag41 = 1;
    wire.extraText = empty.c_str();
    ReleaseFn release = nullptr;
    const char16_t* text = nullptr;
    {
        const Running running(*this);
        text = library_.processMessage(&wire, &release);
    }
    checkTerminated(text, in.name);
    Reply result{copyText(text), release != nullptr};
    bool released = true;
    if (release) released = release(const_cast<char16_t*>(text));
    auditReply(in.name, text, release != nullptr, released);
    return result;
}

void AppletHost::auditReply(const std::u16string& name, const char16_t* text, bool releasable,
                            bool released) {
    std::lock_guard lock(mutex_);
    ReleaseAudit& a = audit_;
    auto problem = [&](const std::string& what) {
        if (a.problems.size() >= 8) return;
        std::string line = "\"";
        a.problems.push_back(line.append(toUtf8(name)).append("\": ").append(what));
    };
    ++a.libraryReplies;
    if (!text) {
        ++a.nullReplies;
        problem("the reply is null");
    } else if (releasable) {
        ++a.libraryReleased;
        if (!released) {
            ++a.releaseFailed;
            problem("the reply's release function returned false");
        }
    } else {
        // A reply without a release function must be a constant: it lies in
        // the image of a loaded object. One on the heap could never be freed.
        if (!LibraryHandle::inLoadedImage(text)) {
            ++a.unreleasable;
            problem(
                "the reply came without a release function but is not a constant (it lies "
                "outside every loaded object, e.g. on the heap): it can never be freed");
        }
    }
}

int AppletHost::outstandingReplies() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(live_.size());
}

ReleaseAudit AppletHost::audit() const {
    std::lock_guard lock(mutex_);
    ReleaseAudit a = audit_;
    for (const auto& [pointer, name] : live_) a.unreleased.push_back(toUtf8(name));
    return a;
}

std::vector<RecordedMessage> AppletHost::sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

std::vector<LogLine> AppletHost::logs() const {
    std::lock_guard lock(mutex_);
    return logs_;
}

void AppletHost::clear() {
    std::lock_guard lock(mutex_);
    sent_.clear();
    logs_.clear();
}

const char16_t* VANTLE_CALL AppletHost::onSend(const WireMessage* m, ReleaseFn* slot) {
    AppletHost* self = gActive;
    if (!self || !m) return nullptr;
    if (self->running_ == 0)
        self->noteOutside(u"sent \"" +
                          (m->messageName && boundedLength(m->messageName, 256)
                               ? copyText(m->messageName)
                               : std::u16string(u"?")) +
                          u"\"");
    RecordedMessage r;
    r.sequence = self->nextSequence();
    r.version = m->version;
    r.targetKind = copyText(m->targetKind);
    r.targetAppletID = copyText(m->targetAppletID);
    r.targetAppletVersion = copyText(m->targetAppletVersion);
    r.targetInstanceID = copyText(m->targetInstanceID);
    r.sourceAppletID = copyText(m->sourceAppletID);
    r.sourceAppletVersion = copyText(m->sourceAppletVersion);
    r.sourceInstanceID = copyText(m->sourceInstanceID);
    r.messageName = copyText(m->messageName);
    r.payload = copyText(m->payload);
    r.async = m->async;
    r.wireFlag41 = m->wireFlag41;
    r.wireFlag42 = m->wireFlag42;
    r.padding43 = m->padding43;
    if (m->version >= 2) {
        r.extraText = copyText(m->extraText);
        r.wireFlag48 = m->wireFlag48;
    }
    if (m->version >= 3) {
        r.wireFlag49 = m->wireFlag49;
        r.wireFlag50 = m->wireFlag50;
        r.padding51 = m->padding51;
    }

    const auto* bytes = reinterpret_cast<const unsigned char*>(m);
    r.raw.assign(bytes, bytes + sizeof(WireMessage));
    r.wire = m;

    Responder responder;
    {
        std::lock_guard lock(self->mutex_);
        auto it = self->responders_.find({r.target(), r.messageName});
        responder = it != self->responders_.end() ? it->second : self->fallback_;
    }
    // The responder runs without the lock: it may deliver messages itself.
    std::optional<std::u16string> answer;
    if (responder) answer = responder(r);
    r.reply = answer;
    r.wire = nullptr;
    const std::u16string name = r.messageName;
    {
        std::lock_guard lock(self->mutex_);
        self->sent_.push_back(std::move(r));
    }
    if (!answer) return nullptr;
    auto* copy = new char16_t[answer->size() + 1];
    std::memcpy(copy, answer->c_str(), (answer->size() + 1) * sizeof(char16_t));
    {
        std::lock_guard lock(self->mutex_);
        self->live_.emplace(copy, name);
        ++self->audit_.hostReplies;
    }
    if (slot) *slot = &AppletHost::releaseHostReply;
    return copy;
}

bool VANTLE_CALL AppletHost::releaseHostReply(void* text) {
    if (!text) return true;
    AppletHost* self = gActive;
    if (!self) return true;
    std::lock_guard lock(self->mutex_);
    auto it = self->live_.find(text);
    if (it == self->live_.end()) {
        // Not ours, or ours and freed already: freeing it would corrupt the heap.
        ++self->audit_.foreignReleases;
        if (self->audit_.problems.size() < 8)
            self->audit_.problems.push_back(
                "the host's release function was called with a pointer it did not hand out, or "
                "one it had freed already");
        return true;
    }
    delete[] static_cast<char16_t*>(text);
    self->live_.erase(it);
    ++self->audit_.hostReleased;
    return true;
}

void VANTLE_CALL AppletHost::onLog(int32_t level, const char16_t* module, const char16_t* component,
                                   const char16_t* reserved1, const char16_t* reserved2,
                                   const char16_t* format, ...) {
    AppletHost* self = gActive;
    if (!self) return;
    if (self->running_ == 0) self->noteOutside(u"logged");
    LogLine line{level,
                 copyText(module),
                 copyText(component),
                 copyText(reserved1),
                 copyText(reserved2),
                 copyText(format),
                 {},
                 self->nextSequence(),
                 std::chrono::steady_clock::now()};
    va_list args;
    va_start(args, format);
    line.text = formatLog(format, args);
    va_end(args);
    std::lock_guard lock(self->mutex_);
    self->logs_.push_back(std::move(line));
}

}  // namespace vantle::host
