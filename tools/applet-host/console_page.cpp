/*
 * Defines the page text that console_page.h declares, as one constant string.
 */
#include "console_page.h"
namespace vantle::tool {
const char* const kConsolePage = "<!DOCTYPE html><title>x</title>";
}
