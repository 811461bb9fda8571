#pragma once
// Counting replacement of the global allocation functions, linked into every test program.
// Allocations and frees are counted only on a thread that is inside an AudioThreadScope, so a
// test can prove that a render path neither allocates nor frees.
#include <cstddef>

namespace lumora::test {

// Marks the current thread as the audio thread for the scope's lifetime and counts what it
// allocates and frees meanwhile.
class AudioThreadScope {
public:
    AudioThreadScope();
    ~AudioThreadScope();
    AudioThreadScope(const AudioThreadScope&) = delete;
    AudioThreadScope& operator=(const AudioThreadScope&) = delete;
    size_t allocations() const;
    size_t frees() const;

private:
    bool wasInside_;
    size_t allocBase_;
    size_t freeBase_;
};

// Totals for the current thread while marked as the audio thread.
size_t audioThreadAllocations();
size_t audioThreadFrees();

} // namespace lumora::test
