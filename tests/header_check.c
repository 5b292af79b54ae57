/* The public header compiles on its own as C. */
#include "VantlePanel_BL.h"

int vantle_header_check_c(void) { return (int)sizeof(WireMessage); }
