// The line protocol between a host on Linux and applet-probe.exe, which loads
// the Windows DLL under Wine and calls it on the host's behalf. One line per
// message, fields separated by one blank; a text is "=" and its UTF-16 units
// as four hexadecimal digits each (so every unit, a lone surrogate included,
// crosses unchanged), or "-" for a null pointer. The second field of every
// line but "ready" and "E" is the channel: one per host thread, served by one
// probe thread, so that the applet sees each host thread as one thread of
// its own and a nested call (a delivery from inside a send) stays on it.
//
// host -> probe                         probe -> host
//   I c args record w0 w3 w4 send log     i c result
//   P c wire slot                         p c reply releasable constant id untouched
//   F c text                              f c result
//   X c id       (release a reply)        x c result
//   K c key name value (a user value)      k c
//   r c reply releasable id               s c wire          (the applet sends)
//   Y c result                            y c id            (it releases a reply of ours)
//   Z c          (the host thread ends)   l c level module component r1 r2 format args...
//                                         ready ok | ready =error
//                                         E code            (an exception ended the probe)
//
// K writes a value of the current user's registry (a null value deletes it):
// what the host keeps in its stand-in store (the language preference) is
// what the DLL finds where it looks on Windows. Each probe has a user hive of
// its own.
//
// A wire is its version, the ten texts in the record's order (extraText last)
// and its eight bytes. A log argument is "s" and a text, "d" and a number or
// "x" and a number, in the order of the format's conversions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VantlePanel_BL.h"

namespace vantle::probe {

// Payloads reach 16 Mi units: written and read in place, a unit at a time.
inline void appendText(std::string& line, const char16_t* text) {
    if (!text) {
        line += " -";
        return;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::size_t length = 0;
    while (text[length]) ++length;
    std::size_t at = line.size();
    line.resize(at + 2 + 4 * length);
    char* out = line.data() + at;
    *out++ = ' ';
    *out++ = '=';
    for (std::size_t i = 0; i < length; ++i, out += 4) {
        const unsigned unit = text[i];
        out[0] = kHex[unit >> 12];
        out[1] = kHex[(unit >> 8) & 0xF];
        out[2] = kHex[(unit >> 4) & 0xF];
        out[3] = kHex[unit & 0xF];
    }
}

inline void appendNumber(std::string& line, long long value) {
    line += ' ';
    line += std::to_string(value);
}

// The fields of a line, split at blanks.
class Fields {
public:
    explicit Fields(std::string_view line) {
        for (std::size_t at = 0; at <= line.size();) {
            const std::size_t end = std::min(line.find(' ', at), line.size());
            fields_.push_back(line.substr(at, end - at));
            at = end + 1;
        }
    }
    std::size_t size() const { return fields_.size(); }
    std::string_view at(std::size_t i) const { return i < fields_.size() ? fields_[i] : ""; }
    long long number(std::size_t i) const {
        const std::string_view f = at(i);
        return f.empty() ? 0 : std::stoll(std::string(f));
    }
    // The text of field i; none for "-".
    std::optional<std::u16string> text(std::size_t i) const {
        const std::string_view f = at(i);
        if (f.empty() || f[0] != '=') return std::nullopt;
        std::u16string out((f.size() - 1) / 4, u'\0');
        const char* in = f.data() + 1;
        auto digit = [](char c) {
            return static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10);
        };
        for (std::size_t k = 0; k < out.size(); ++k, in += 4)
            out[k] = static_cast<char16_t>((digit(in[0]) << 12) | (digit(in[1]) << 8) |
                                           (digit(in[2]) << 4) | digit(in[3]));
        return out;
    }

private:
    std::vector<std::string_view> fields_;
};

// A wire record's fields, owned, for either side to rebuild the record.
struct WireCopy {
    int32_t version = 0;
    std::optional<std::u16string> texts[10];
    uint8_t bytes[8] = {};
    WireMessage wire{};

    // Reads the wire starting at field `first` of `f`.
    void read(const Fields& f, std::size_t first) {
        version = static_cast<int32_t>(f.number(first));
        for (int i = 0; i < 10; ++i) texts[i] = f.text(first + 1 + i);
        for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(f.number(first + 11 + i));
    }
    const WireMessage* build() {
        auto ptr = [&](int i) { return texts[i] ? texts[i]->c_str() : nullptr; };
        wire = WireMessage{};
        wire.version = version;
        wire.targetKind = ptr(0);
        wire.targetAppletID = ptr(1);
        wire.targetAppletVersion = ptr(2);
        wire.targetInstanceID = ptr(3);
        wire.sourceAppletID = ptr(4);
        wire.sourceAppletVersion = ptr(5);
        wire.sourceInstanceID = ptr(6);
        wire.messageName = ptr(7);
        wire.payload = ptr(8);
        wire.extraText = ptr(9);
        wire.async = bytes[0];
        wire.wireFlag41 = bytes[1];
        wire.wireFlag42 = bytes[2];
        wire.padding43 = bytes[3];
        wire.wireFlag48 = bytes[4];
        wire.wireFlag49 = bytes[5];
        wire.wireFlag50 = bytes[6];
        wire.padding51 = bytes[7];
        return &wire;
    }
};

// Appends a wire record. The fields of later versions are read only for
// records of those versions, as the library reads them.
inline void appendWire(std::string& line, const WireMessage& m) {
    appendNumber(line, m.version);
    const char16_t* texts[] = {m.targetKind,       m.targetAppletID, m.targetAppletVersion,
                               m.targetInstanceID, m.sourceAppletID, m.sourceAppletVersion,
                               m.sourceInstanceID, m.messageName,    m.payload};
    for (const char16_t* t : texts) appendText(line, t);
    appendText(line, m.version >= 2 ? m.extraText : nullptr);
    const uint8_t bytes[] = {m.async,
                             m.wireFlag41,
                             m.wireFlag42,
                             m.padding43,
                             uint8_t(m.version >= 2 ? m.wireFlag48 : 0),
                             uint8_t(m.version >= 3 ? m.wireFlag49 : 0),
                             uint8_t(m.version >= 3 ? m.wireFlag50 : 0),
                             uint8_t(m.version >= 3 ? m.padding51 : 0)};
    for (uint8_t b : bytes) appendNumber(line, b);
}

}  // namespace vantle::probe
