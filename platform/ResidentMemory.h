#pragma once
// Large zeroed blocks on mappings of their own, made resident in one call when they are made:
// the pages a block will be written in are never faulted in later, on the audio thread, one
// fault per page. The blocks are not advised into the system's large pages: where those are
// scarce, asking for them makes the system compact memory first, which cost a start several
// times what the small pages do.
#include <cstddef>

namespace platform {

// The system's large pages on x86-64; the blocks start on such a boundary, so that a system that
// gives large pages unasked can hold a block in a few of them.
constexpr size_t kLargePage = size_t(2) << 20;

// [main thread] At least `bytes` of zeroed memory on a mapping of its own, every page resident on
// return (made so by the calling thread); `bytes` becomes the mapped size, a whole number of
// pages, to hand back to unmapResident. Throws std::bad_alloc when the system refuses it.
unsigned char* mapResidentZeroes(size_t& bytes);
// [main thread] Returns a block of mapResidentZeroes with the size it gave.
void unmapResident(void* block, size_t bytes);

} // namespace platform
