#include "platform/path.h"

#include <climits>

namespace vantle::platform {

bool appendPath(std::u16string& path, std::u16string_view component) {
    if (path.empty() || component.empty()) return false;
    // Collapse the slashes at the joint, so "a/" + "/b" is "a/b" and "/" + "etc" is "/etc".
    std::u16string_view head = path;
    while (!head.empty() && head.back() == u'/') head.remove_suffix(1);
    while (!component.empty() && component.front() == u'/') component.remove_prefix(1);
    const std::size_t length = head.size() + 1 + component.size();
    if (length + 1 > PATH_MAX) return false;
    try {
        std::u16string joined;
        joined.reserve(length);
        joined.append(head).append(1, u'/').append(component);
        path = std::move(joined);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace vantle::platform
