/*
 * Derives an effect's rate constants from the stream info, decides block by block whether an
 * effect still has to run, and manages zeroed sample memory for delay lines. prepare turns the
 * tail time into frames; runSilenceTail reloads that count while the input sounds and spends it
 * once the input is silent. DelayBuffer remembers whether its samples came from a mapping or the
 * heap, because release must return them the same way.
 */
#include "engine/core/ZxPart.h"

#include <algorithm>
#include <cstring>

#include "platform/ResidentMemory.h"

namespace Orb::Zx {

kxDSP* ZxPart::create(kxDSP_Parent* parent, kxStreamInfo* streamInfo) {
    return new ZxPart(parent, streamInfo);
}

void ZxPart::process(const float**, float**, int, unsigned* status, int) {
    if (status && !(*status & orbPlugin::kStatusInputSilent))
        *status &= ~orbPlugin::kStatusOutputSilent;
}

ZxEffect::ZxEffect(kxDSP_Parent* parent, kxStreamInfo* info) : kxDSP(parent, info) {
    ZxEffect::prepare(info);
}

bool ZxEffect::prepare(kxStreamInfo* info) {
    if (info && info->getSampleRate() > 0.0f) {
        sampleRate = info->getSampleRate();
        sampleTime = 1.0f / sampleRate;
        smoothingCoef = kSmoothingRate / sampleRate;
        const int blockSize = info->getBlockSize();
        // A ramp that moves by this share of the distance per sample must not pass its target
        // within a block. At 44100 Hz the share is 0.000726; 2048 samples would make 1.49, so it
        // becomes 1 / 2048.
        if (blockSize > 0 && smoothingCoef * float(blockSize) > 1.0f)
            smoothingCoef = 1.0f / float(blockSize);
        tailFrames = int32_t(sampleRate * tailSeconds);
        kxDSP::prepare(info);
    }
    tailCount = 0;
    return true;
}

void ZxEffect::setTailSeconds(float seconds) {
    tailSeconds = seconds > 0.0f ? seconds : 0.0f;
    tailFrames = int32_t(sampleRate * tailSeconds);
}

bool ZxEffect::runSilenceTail(int frames, unsigned* status) {
    if (!(*status & orbPlugin::kStatusInputSilent)) {
        tailCount = tailFrames;
        *status &= ~orbPlugin::kStatusOutputSilent;
        return true;
    }
    if (tailCount > 0) {
        // The count may end below 0: with 8820 tail frames and blocks of 512, 18 silent blocks
        // still run before the answer is false.
        tailCount -= frames;
        *status &= ~orbPlugin::kStatusOutputSilent;
        return true;
    }
    *status |= orbPlugin::kStatusOutputSilent;
    return false;
}

} // namespace Orb::Zx

void DelayBuffer::allocate(int32_t newLength, int32_t newGuard) {
    flag = 0;
    // Summed in 64 bits, as length plus guard can exceed the int32_t range.
    const int64_t total = int64_t(newLength) + newGuard;
    if (total <= 0 || newLength < 0 || newGuard < 0)
        return;
    if (!data || total != int64_t(length) + guard) {
        size_t bytes = size_t(total) * sizeof(float);
        const bool map = bytes >= platform::kLargePage;
        float* fresh = map ? reinterpret_cast<float*>(platform::mapResidentZeroes(bytes)) : new float[size_t(total)];
        release();
        data = fresh;
        mappedBytes = map ? bytes : 0;
        length = newLength;
        guard = newGuard;
        if (map)
            return; // zeroed by the system
    }
    std::fill(data, data + total, 0.0f);
}

void DelayBuffer::release() {
    if (mappedBytes > 0)
        platform::unmapResident(data, mappedBytes);
    else
        delete[] data;
    data = nullptr;
    mappedBytes = 0;
    length = 0;
    guard = 0;
}

void swapBytes32(void* words, int32_t count) {
    auto* bytes = static_cast<unsigned char*>(words);
    for (int32_t i = 0; i < count; ++i, bytes += 4) {
        std::swap(bytes[0], bytes[3]);
        std::swap(bytes[1], bytes[2]);
    }
}
