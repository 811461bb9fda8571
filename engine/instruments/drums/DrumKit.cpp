/*
 * Maps a flat kit parameter index to one of ten settings records and a parameter number inside it,
 * then runs a callback on that record. Setting, reading, resetting and rate changes share this
 * dispatch, so they agree on which record an index means. The render cache is prepared separately:
 * allocation leaves it unrecorded and marked dirty.
 */
#include "engine/instruments/drums/DrumKit.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

int DrumKit::blockOf(int index) {
    if (index < kFirstParameter || index >= kParameterEnd)
        return -1;
    // upper_bound finds the first block start above the index, so the block before it holds the
    // index. Index 44 stops at 79, position 2, and gives block 1.
    return int(std::upper_bound(std::begin(kBlockStart), std::end(kBlockStart), index) - std::begin(kBlockStart)) - 1;
}

// Calls f(record, parameter within the block) for the block of index.
template <class F> bool DrumKit::visit(int index, F&& f) {
    const int block = blockOf(index);
    if (block < 0)
        return false;
    const int p = index - kBlockStart[block];
    switch (block) {
    case 0: f(kick, p); break;
    case 1: f(modal[0], p); break;
    case 2: f(noise[0], p); break;
    case 3: f(modal[1], p); break;
    case 4: f(noise[1], p); break;
    case 5:
    case 6:
    case 7: f(sample[block - 5], p); break;
    case 8: f(metal, p); break;
    default: f(kick9, p); break;
    }
    return true;
}

void DrumKit::reset(float sampleRate) {
    for (int block = 0; block < 10; ++block)
        visit(kBlockStart[block], [&](auto& record, int) { record.reset(sampleRate); });
}

void DrumKit::setSampleRate(float sampleRate) {
    for (int block = 0; block < 10; ++block)
        visit(kBlockStart[block], [&](auto& record, int) { record.setSampleRate(sampleRate); });
}

bool DrumKit::set(int index, float x) {
    return visit(index, [&](auto& record, int p) { record.set(p, x); });
}

float DrumKit::value(int index) const {
    float v = 0.0f;
    // The callback only reads, so casting away const changes nothing.
    const_cast<DrumKit*>(this)->visit(index, [&](auto& record, int p) { v = record.value[p]; });
    return v;
}

void DrumRenderCache::allocate(float sampleRate) {
    const int n = std::max(1, int(10.0f * sampleRate));
    if (n != length) {
        left.reset(new float[size_t(n)]());
        right.reset(new float[size_t(n)]());
        length = n;
    }
    writePosition.store(0, std::memory_order_relaxed);
    ready.store(false, std::memory_order_relaxed);
    recording.store(false, std::memory_order_relaxed);
    liveRecorder.store(false, std::memory_order_relaxed);
    // Stored last with release, so a thread that reads dirty with acquire also sees the flags
    // cleared above.
    dirty.store(true, std::memory_order_release);
}

} // namespace Orb::Zx
