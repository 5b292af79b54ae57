#include "base/log.h"

namespace vantle::log {
namespace {
// Atomic so that a repeated initialize() cannot tear a pointer that a handler
// on another host thread is reading.
std::atomic<HostLogFn> appletSink{nullptr};
std::atomic<HostLogFn> utilitySink{nullptr};

std::atomic<HostLogFn>& slot(Sink s) {
    return s == Sink::kApplet ? appletSink : utilitySink;
}
}  // namespace

void setSink(Sink s, HostLogFn fn) {
    slot(s).store(fn, std::memory_order_release);
}
HostLogFn sink(Sink s) {
    return slot(s).load(std::memory_order_acquire);
}

}  // namespace vantle::log
