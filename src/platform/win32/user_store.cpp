#include "platform/user_store.h"

#include <windows.h>

namespace vantle::platform {
namespace {

const wchar_t* wide(const std::u16string& text) {
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

}  // namespace

// The value's type is not looked at: only its text is used, exactly as
// stored (RRF_NOEXPAND keeps a REG_EXPAND_SZ unexpanded).
std::u16string readUserValue(std::u16string_view key, std::u16string_view valueName) noexcept {
    try {
        const std::u16string keyName(key), name(valueName);
        constexpr DWORD kFlags = RRF_RT_ANY | RRF_NOEXPAND;
        DWORD bytes = 0;
        if (RegGetValueW(HKEY_CURRENT_USER, wide(keyName), wide(name), kFlags, nullptr, nullptr,
                         &bytes) != ERROR_SUCCESS ||
            bytes == 0)
            return {};
        // Room for a terminator that the stored data may lack.
        std::u16string text(bytes / sizeof(char16_t) + 1, u'\0');
        DWORD got = static_cast<DWORD>(text.size() * sizeof(char16_t));
        if (RegGetValueW(HKEY_CURRENT_USER, wide(keyName), wide(name), kFlags, nullptr, text.data(),
                         &got) != ERROR_SUCCESS)
            return {};
        text.resize(got / sizeof(char16_t));
        text.resize(text.find(u'\0') == std::u16string::npos ? text.size() : text.find(u'\0'));
        return text;
    } catch (...) {
        // An unreadable value reads as an absent one.
    }
    return {};
}

}  // namespace vantle::platform
