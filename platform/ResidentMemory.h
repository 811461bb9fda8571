#pragma once
// Large zeroed blocks on mappings of their own, made resident when they are made: the pages a
// block will be written in are never faulted in later, on the audio thread, and a block of
// several megabytes is held in a few of the system's large pages rather than in a thousand small
// ones (each a fault of its own to set up when it is first written).
#include <cstddef>

namespace platform {

// The system's large pages on x86-64; the blocks start on such a boundary.
constexpr size_t kLargePage = size_t(2) << 20;

// [main thread] At least `bytes` of zeroed memory on a mapping of its own, no page of it resident
// yet: each comes in when it is first written (or by makeResident). `bytes` becomes the mapped
// size, a whole number of pages, to hand back to unmapResident. With largePages the system is
// asked to hold it in large pages. Throws std::bad_alloc when the system refuses it.
unsigned char* mapZeroes(size_t& bytes, bool largePages);
// [main thread] Makes every page of a mapZeroes block resident (made so by the calling thread);
// what was written in it, by any thread, stays.
void makeResident(unsigned char* block, size_t bytes);
// [main thread] mapZeroes in large pages, every page resident on return.
unsigned char* mapResidentZeroes(size_t& bytes);
// [main thread] Returns a block of mapResidentZeroes with the size it gave.
void unmapResident(void* block, size_t bytes);

} // namespace platform
