// The executable's operator new family: plain malloc and free, with one
// allocation refused when a fuzz input asks for it. Every form is replaced,
// so that a sanitizer's allocator never sees a block freed by another family.
#include "allocation_failure.h"

#include <cstdlib>
#include <new>
#include <pugixml.hpp>

#include "platform_fixtures.h"

namespace vantle::fuzz {
namespace {

thread_local bool tInLibrary = false;
uint32_t gLeft = 0;  // counted allocations until the one to refuse; 0: none

bool refuse() {
    if (!tInLibrary || gLeft == 0) return false;
    return --gLeft == 0;
}

void* allocate(std::size_t size, bool nothrow) {
    void* p = refuse() ? nullptr : std::malloc(size ? size : 1);
    if (!p && !nothrow) throw std::bad_alloc();
    return p;
}

void* allocateAligned(std::size_t size, std::align_val_t align, bool nothrow) {
    const auto a = static_cast<std::size_t>(align);
    void* p = refuse() ? nullptr : vantle::test::allocateAlignedBlock(a, size);
    if (!p && !nothrow) throw std::bad_alloc();
    return p;
}

void* pugixmlAllocate(std::size_t size) {
    return refuse() ? nullptr : std::malloc(size);
}

}  // namespace

void countPugixmlAllocations() {
    pugi::set_memory_management_functions(&pugixmlAllocate, &std::free);
}

void failAllocation(uint32_t n) {
    gLeft = n;
}

void disarmAllocationFailure() {
    gLeft = 0;
}

InLibrary::InLibrary() {
    tInLibrary = true;
}
InLibrary::~InLibrary() {
    tInLibrary = false;
}

InHost::InHost() : wasInLibrary_(tInLibrary) {
    tInLibrary = false;
}
InHost::~InHost() {
    tInLibrary = wasInLibrary_;
}

}  // namespace vantle::fuzz

using vantle::fuzz::allocate;
using vantle::fuzz::allocateAligned;

#include "failing_operator_new.inc"
