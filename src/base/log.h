// The host log: two sinks (the applet's own code and the utility library),
// constant formats, and only UTF-16 texts and 32-bit integers as arguments.
#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <string>

#include "VantlePanel_BL.h"
#include "base/wire_text.h"

namespace vantle::log {

enum Level : int32_t {
    kDetail = 10,
    kWarning = 20,
    kTrace = 30,
    kError = 40,
    kHighest = 50,
};

namespace module {
inline constexpr const char16_t* kApplet = u"VantleAppBL";
inline constexpr const char16_t* kUtility = u"VADOZovuv";
}  // namespace module

namespace component {
inline constexpr const char16_t* kEntry = u"";
inline constexpr const char16_t* kManager = u"ProcessMessageManager";
inline constexpr const char16_t* kPanel = u"VANTLE_PANEL";
inline constexpr const char16_t* kXml = u"XMLParser";
inline constexpr const char16_t* kStrings = u"StringUtils";
}  // namespace component

// A format is a compile-time constant of the library, never a text that came
// with a message: the consteval constructor refuses anything else.
class Format {
public:
    template <std::size_t N>
    consteval Format(const char16_t (&text)[N]) : text_(text) {}
    const char16_t* text() const { return text_; }

private:
    const char16_t* text_;
};

enum class Sink { kApplet, kUtility };

void setSink(Sink sink, HostLogFn fn);
HostLogFn sink(Sink sink);

namespace detail {
inline const char16_t* arg(const std::u16string& s) {
    return s.c_str();
}
inline const char16_t* arg(WireText s) {
    return s.c_str();
}
inline const char16_t* arg(const char16_t* s) {
    return s ? s : u"";
}
inline int32_t arg(bool b) {
    return b ? 1 : 0;
}
template <std::integral T>
requires(!std::same_as<T, bool>) auto arg(T v) {
    if constexpr (std::is_signed_v<T>)
        return static_cast<int32_t>(v);
    else
        return static_cast<uint32_t>(v);
}
}  // namespace detail

template <class... Args>
void write(Sink target, int32_t level, const char16_t* module, const char16_t* component,
           Format format, const Args&... args) {
    if (HostLogFn fn = sink(target))
        fn(level, module, component, u"", u"", format.text(), detail::arg(args)...);
}

// The applet's own lines: module "VantleAppBL".
template <class... Args>
void applet(int32_t level, const char16_t* component, Format format, const Args&... args) {
    write(Sink::kApplet, level, module::kApplet, component, format, args...);
}

// The utility library's lines: module "VADOZovuv".
template <class... Args>
void utility(int32_t level, const char16_t* component, Format format, const Args&... args) {
    write(Sink::kUtility, level, module::kUtility, component, format, args...);
}

// Shorthand for the panel processor's lines.
template <class... Args>
void panel(int32_t level, Format format, const Args&... args) {
    applet(level, component::kPanel, format, args...);
}

}  // namespace vantle::log
