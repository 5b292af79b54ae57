#include "platform/path.h"

#include <windows.h>

namespace vantle::platform {
namespace {

constexpr bool isSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

}  // namespace

// Our own join rather than PathAppendW, which resolves "..\" and lets an
// absolute component replace the path.
bool appendPath(std::u16string& path, std::u16string_view component) {
    if (path.empty() || component.empty()) return false;
    std::u16string_view head = path;
    while (!head.empty() && isSeparator(head.back())) head.remove_suffix(1);
    while (!component.empty() && isSeparator(component.front())) component.remove_prefix(1);
    const std::size_t length = head.size() + 1 + component.size();
    if (length + 1 > MAX_PATH) return false;
    try {
        std::u16string joined;
        joined.reserve(length);
        joined.append(head).append(1, u'\\').append(component);
        path = std::move(joined);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace vantle::platform
