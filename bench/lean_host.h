// A lean host for measurements: loads the library like a real host, answers
// every send at once from a fixed table of canned replies, logs nothing and
// records nothing. A setup step may watch the sends through an observer, off
// the measured path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "VantlePanel_BL.h"
#include "library_handle.h"

namespace vantle::bench {

// The start-up arguments every loaded copy gets.
const std::u16string& startupArguments();

// One inbound message with its texts, and the host's wire record pointing at
// them. Not movable: the record points into the object.
class Inbound {
public:
    Inbound(std::u16string_view name, std::u16string_view payload);
    Inbound(const Inbound&) = delete;
    Inbound& operator=(const Inbound&) = delete;

    const WireMessage& wire() const { return wire_; }
    const std::u16string& name() const { return texts_[kName]; }
    const std::u16string& payload() const { return texts_[kPayload]; }
    // The texts the library copies into its record: the nine of version 1 and
    // the version-2 extra text; the name is at kName.
    std::vector<std::u16string_view> copiedTexts() const;

    enum : std::size_t {
        kTargetKind,
        kTargetAppletID,
        kTargetAppletVersion,
        kTargetInstanceID,
        kSourceAppletID,
        kSourceAppletVersion,
        kSourceInstanceID,
        kName,
        kPayload,
        kExtraText,
        kTextCount
    };

private:
    std::u16string texts_[kTextCount];
    WireMessage wire_{};
};

// A message the library sent, as an observer sees it.
struct SentMessage {
    std::u16string target;  // applet ID, or the kind when there is none
    std::u16string name;
    std::u16string payload;
};

// While set, every send is also copied here. Setup only: it allocates.
void observeSends(std::vector<SentMessage>* sink);

// The library loaded under one path: dlopen'ed at construction, dlclose'd at
// destruction.
class LoadedLibrary {
public:
    explicit LoadedLibrary(const std::string& path) : library_(path) {}

    bool ok() const { return library_.ok(); }
    const std::string& error() const { return library_.error(); }

    // initialize() with the lean host's callbacks.
    int32_t initialize();
    // Delivers the message and releases the reply as a host does.
    void deliver(const Inbound& message) const {
        ReleaseFn release = nullptr;
        const char16_t* reply = library_.processMessage(&message.wire(), &release);
        if (release) release(const_cast<char16_t*>(reply));
    }
    // The reply text (copied), for checks in setup.
    std::u16string deliverAndCopy(const Inbound& message) const;

    // Whether a library is still mapped under `path`.
    static bool isMapped(const std::string& path) { return host::LibraryHandle::isLoaded(path); }

private:
    host::LibraryHandle library_;
};

// The reply the lean host gives to a message name; null for none.
const char16_t* cannedReply(const char16_t* messageName);

}  // namespace vantle::bench
