#pragma once
// Flush-to-zero and denormals-are-zero for the duration of a scope: an audio render call sets
// them on entry and gives the caller its own mode back on exit, so that no subnormal value
// slows the render down or leaves it, whatever mode the host's thread runs in.
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace platform {

class DenormalsFlushedScope {
public:
    // [any thread]
    DenormalsFlushedScope() {
#if defined(__x86_64__) || defined(__i386__)
        saved_ = _mm_getcsr();
        _mm_setcsr(saved_ | kFlushToZero | kDenormalsAreZero);
#elif defined(__aarch64__)
        uint64_t fpcr;
        asm volatile("mrs %0, fpcr" : "=r"(fpcr));
        saved_ = fpcr;
        asm volatile("msr fpcr, %0" : : "r"(fpcr | kArmFlushToZero));
#endif
    }
    ~DenormalsFlushedScope() {
#if defined(__x86_64__) || defined(__i386__)
        _mm_setcsr(unsigned(saved_));
#elif defined(__aarch64__)
        asm volatile("msr fpcr, %0" : : "r"(saved_));
#endif
    }
    DenormalsFlushedScope(const DenormalsFlushedScope&) = delete;
    DenormalsFlushedScope& operator=(const DenormalsFlushedScope&) = delete;

private:
    static constexpr unsigned kFlushToZero = 0x8000;      // MXCSR.FTZ
    static constexpr unsigned kDenormalsAreZero = 0x0040; // MXCSR.DAZ
    static constexpr uint64_t kArmFlushToZero = uint64_t(1) << 24; // FPCR.FZ
    uint64_t saved_ = 0;
};

} // namespace platform
