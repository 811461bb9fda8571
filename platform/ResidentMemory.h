#pragma once
// Large zeroed blocks on mappings of their own, made resident when they are made: the pages a
// block will be written in are never faulted in later, on the audio thread, and a block of
// several megabytes is held in a few of the system's large pages rather than in a thousand small
// ones (each a fault of its own to set up when it is first written).
#include <cstddef>

namespace platform {

// The system's large pages on x86-64; the blocks start on such a boundary.
constexpr size_t kLargePage = size_t(2) << 20;

// [main thread] At least `bytes` of zeroed memory, every page resident on return (made so by
// the calling thread); `bytes` becomes the mapped size, a whole number of pages, to hand back to
// unmapResident. Throws std::bad_alloc when the system refuses it.
unsigned char* mapResidentZeroes(size_t& bytes);
// [main thread] Returns a block of mapResidentZeroes with the size it gave.
void unmapResident(void* block, size_t bytes);

} // namespace platform
