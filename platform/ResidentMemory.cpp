/*
 * Maps zeroed blocks on a large-page boundary and touches their pages before handing them out.
 */
#include "platform/ResidentMemory.h"

#include <cstdint>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

namespace platform {

namespace {

size_t pageBytes() {
    const long pageSize = sysconf(_SC_PAGESIZE);
    return pageSize > 0 ? size_t(pageSize) : 4096;
}

unsigned char* mapZeroes(size_t& bytes) {
    const size_t page = pageBytes();
    // Rounds up to whole pages: with 4096-byte pages, 5000 becomes 8192.
    bytes = (bytes + page - 1) / page * page;
    void* reserved = mmap(nullptr, bytes + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (reserved == MAP_FAILED)
        throw std::bad_alloc();
    auto* start = static_cast<unsigned char*>(reserved);
    // The extra kLargePage leaves room to align. A start 4096 bytes past a boundary gives a head
    // of 2093056 and leaves a tail of 4096 to unmap; an aligned start has no head and a full
    // kLargePage of tail.
    const size_t head = (kLargePage - reinterpret_cast<uintptr_t>(start) % kLargePage) % kLargePage;
    if (head > 0)
        munmap(start, head);
    munmap(start + head + bytes, kLargePage - head);
    return start + head;
}

void makeResident(unsigned char* block, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    if (madvise(block, bytes, MADV_POPULATE_WRITE) == 0)
        return;
#endif
    // Older systems: a write to each page (still all zeros: nothing else has the block yet).
    const size_t page = pageBytes();
    // Volatile keeps the compiler from dropping these writes.
    for (size_t at = 0; at < bytes; at += page)
        static_cast<volatile unsigned char*>(block)[at] = 0;
}

} // namespace

unsigned char* mapResidentZeroes(size_t& bytes) {
    unsigned char* block = mapZeroes(bytes);
    makeResident(block, bytes);
    return block;
}

void unmapResident(void* block, size_t bytes) {
    if (block)
        munmap(block, bytes);
}

} // namespace platform
