// The public header compiles on its own as C++.
#include "VantlePanel_BL.h"

int vantleHeaderCheckCxx() { return static_cast<int>(sizeof(WireMessage)); }
