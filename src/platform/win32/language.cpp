#include <windows.h>

#include "platform/system_language.h"

namespace vantle::platform {

uint16_t systemUILanguage() {
    return GetUserDefaultUILanguage();
}

uint16_t systemDefaultLangID() {
    return GetUserDefaultLangID();
}

}  // namespace vantle::platform
