// The platform's own answers behind platform/language.h, one file per
// platform (posix/language.cpp, win32/language.cpp).
#pragma once

#include <cstdint>

namespace vantle::platform {

uint16_t systemUILanguage();
uint16_t systemDefaultLangID();

}  // namespace vantle::platform
