// Heap allocations made by the calling thread. The benchmark binary defines
// malloc and the global operator new itself, and exports them (-rdynamic), so
// the dlopen'ed library, its pugixml and its C++ runtime allocate through
// them too.
#pragma once

#include <cstdint>

namespace vantle::bench {

// Allocations (malloc, calloc, realloc, the aligned forms, operator new) made
// by this thread since it started.
uint64_t allocationCount();

}  // namespace vantle::bench
