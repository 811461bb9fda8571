#include "tests/support/AllocCounter.h"

#include <cstdlib>
#include <new>

// LUMORA_NO_ALLOCATION_COUNTING (the ThreadSanitizer build) leaves the global allocation
// functions to the sanitizer, whose own replacements they would clash with; scopes then count
// nothing.
namespace {
thread_local bool t_audio = false;
thread_local size_t t_allocs = 0;
thread_local size_t t_frees = 0;
#ifndef LUMORA_NO_ALLOCATION_COUNTING

void* countedAlloc(size_t size, size_t align) {
    if (t_audio)
        ++t_allocs;
    if (size == 0)
        size = 1;
    void* p = align > alignof(std::max_align_t)
                  ? std::aligned_alloc(align, (size + align - 1) / align * align)
                  : std::malloc(size);
    return p;
}
void countedFree(void* p) {
    if (!p)
        return;
    if (t_audio)
        ++t_frees;
    std::free(p);
}
} // namespace

void* operator new(size_t size) {
    if (void* p = countedAlloc(size, 0))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) {
    if (void* p = countedAlloc(size, 0))
        return p;
    throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept { return countedAlloc(size, 0); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return countedAlloc(size, 0); }
void* operator new(size_t size, std::align_val_t al) {
    if (void* p = countedAlloc(size, size_t(al)))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size, std::align_val_t al) {
    if (void* p = countedAlloc(size, size_t(al)))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { countedFree(p); }
void operator delete[](void* p) noexcept { countedFree(p); }
void operator delete(void* p, size_t) noexcept { countedFree(p); }
void operator delete[](void* p, size_t) noexcept { countedFree(p); }
void operator delete(void* p, std::align_val_t) noexcept { countedFree(p); }
void operator delete[](void* p, std::align_val_t) noexcept { countedFree(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { countedFree(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { countedFree(p); }
#else
} // namespace
#endif

namespace lumora::test {

AudioThreadScope::AudioThreadScope()
    : wasInside_(t_audio), allocBase_(t_allocs), freeBase_(t_frees) {
    t_audio = true;
}
AudioThreadScope::~AudioThreadScope() { t_audio = wasInside_; }
size_t AudioThreadScope::allocations() const { return t_allocs - allocBase_; }
size_t AudioThreadScope::frees() const { return t_frees - freeBase_; }
size_t audioThreadAllocations() { return t_allocs; }
size_t audioThreadFrees() { return t_frees; }

} // namespace lumora::test
