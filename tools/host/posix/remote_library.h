// A Windows DLL loaded by applet-probe.exe under Wine and called through its
// line protocol (probe_protocol.h), behind the three entry points of an
// in-process library: a host calls them as it calls a shared object's, and
// its callbacks are called on its own threads. One remote library per process
// at a time, as one host is active per process.
#pragma once

#include <string>

#include "VantlePanel_BL.h"

namespace vantle::host::remote {

// Whether the file at `path` is a PE image (begins with "MZ").
bool isPortableExecutable(const std::string& path);

// Starts the probe for the DLL at `path`; false with `error` said when it
// cannot (no Wine, no probe, the DLL does not load).
bool open(const std::string& path, std::string& error);
// Ends the probe: the DLL is unloaded with it.
void close();
// Whether the DLL at `path` is open.
bool isOpen(const std::string& path);
// Whether `address` is one of the constant replies that stand in for the
// DLL's constants in this process.
bool isConstant(const void* address);

int32_t VANTLE_CALL initialize(const char16_t* arguments, const HostInitRecord* record) noexcept;
const char16_t* VANTLE_CALL processMessage(const WireMessage* message,
                                           ReleaseFn* releaseSlot) noexcept;
int32_t VANTLE_CALL finalize(const char16_t* text) noexcept;

}  // namespace vantle::host::remote
