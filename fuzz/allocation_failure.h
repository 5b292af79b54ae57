// A fuzz input can make one allocation of the library fail: the executable
// replaces the global operator new family (allocation_failure.cpp), and
// pugixml's allocations go through the same counter. Only what the library
// does inside an entry point counts, never the host callbacks it calls.
#pragma once

#include <cstdint>

namespace vantle::fuzz {

// Routes pugixml's allocations through the counter; once, at start-up.
void countPugixmlAllocations();

// The n-th allocation that counts from now on (n >= 1) fails once: operator
// new throws std::bad_alloc, its nothrow form and pugixml get null.
void failAllocation(uint32_t n);
// Nothing is to fail any more.
void disarmAllocationFailure();

// Marks the library's side of an entry point, and inside it the host's side
// of a callback.
class InLibrary {
public:
    InLibrary();
    ~InLibrary();
    InLibrary(const InLibrary&) = delete;
    InLibrary& operator=(const InLibrary&) = delete;
};
class InHost {
public:
    InHost();
    ~InHost();
    InHost(const InHost&) = delete;
    InHost& operator=(const InHost&) = delete;

private:
    bool wasInLibrary_;
};

}  // namespace vantle::fuzz
