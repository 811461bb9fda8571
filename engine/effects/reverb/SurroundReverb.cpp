/*
 * Runs a five-channel reverb in an internal order of L, R, C, Ls, Rs, mapped to the bus through
 * kBus. Each input is blended with its neighbours or with all channels, then given a share of the
 * total before it enters the reflections and the tank. The result is high-cut per channel, spread
 * between left and right and between front and rear, and added to the dry signal. Bus channels may
 * be absent: a missing input is replaced by a spare work buffer and a missing output is skipped.
 */
#include "engine/effects/reverb/SurroundReverb.h"

#include "engine/effects/surround/SurroundCommon.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

namespace {
const kxParameterTypeW5RevT kRevTimeType(kSurroundDecayKnots);
const ReverbRoomTimeTypes kRevTimeTypes(kSurroundDecayKnots);
const kxParameterTypeString kRoomTypeList("Off|Booth|Club|Room|Small Chamber|Medium Chamber|Large Chamber|Small "
                                          "Studio|Large Studio|Scoring Stage|Philharmonic|Concert Hall|Large "
                                          "Church|Opera|Stage|Small Church");
// Internal channel k (L, R, C, Ls, Rs) is bus channel kBus[k]; its two neighbours.
constexpr int kBus[5] = {0, 1, 4, 2, 3};
// The channels form a ring L, C, R, Rs, Ls. Each one appears in exactly two rows, which keeps the
// total level unchanged when the neighbours are mixed in.
constexpr int kNeighbours[5][2] = {{3, 2}, {4, 2}, {0, 1}, {0, 4}, {1, 3}};
} // namespace

const kxParameterInfo SurroundReverb::kParameters[kParameterCount] = {
    LUMORA_ALGORITHMIC_REVERB_TABLE(kRevTimeType, kRoomTypeList, 0)};

SurroundReverb::SurroundReverb(kxDSP_Parent* parent, kxStreamInfo* streamInfo)
    : AlgorithmicReverb(parent, streamInfo) {
    setParameterTable(kParameters, kPublicCount, kParameterCount);
}

const ReverbRoomTimeTypes& SurroundReverb::roomTimeTypes() {
    return kRevTimeTypes;
}

const kxParameterTypeString& SurroundReverb::roomTypes() {
    return kRoomTypeList;
}

bool SurroundReverb::prepare(kxStreamInfo* info) {
    AlgorithmicReverb::prepare(info);
    highCut_.clearStates();
    return true;
}

void SurroundReverb::applyOwnParameter(int index, float x) {
    switch (index) {
    case kHighCut: highCut_.setCutoff(2.0f * kReverbHighCutType.toPlain(x) / sampleRate); break;
    case kInWidth:
        // The weights add up to 1, counting two neighbours and five channels. At x = 0.5 a channel
        // passes alone; at x = 1 it is replaced by half of each neighbour; at x = 0 every channel
        // gets 0.2 of the full sum, which is mono.
        own_ = x >= 0.5f ? 2.0f - 2.0f * x : 2.0f * x;
        neighbours_ = x >= 0.5f ? x - 0.5f : 0.0f;
        all_ = x >= 0.5f ? 0.0f : 0.2f * (1.0f - 2.0f * x);
        break;
    case kOutWidth:
        // Offsets the level change of the width blend: the scale falls from 1.4125 at x = 0 to
        // 0.7079 at x = 1, about 3 dB above and below unity.
        outScale_ = 1.4125f - 0.7046f * x;
        outWidth_ = reverbWidthGains(x);
        break;
    default: break;
    }
}

bool SurroundReverb::setData(uint32_t code, const void*, int) {
    return requestCap(code);
}

void SurroundReverb::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    if (!beginBlock(frames, status))
        return;
    *status |= kStatusRears | kStatusCentre;
    if (allocated_ <= 0) { // not prepared: nothing to run the block with
        const SurroundBlock io(inputs, outputs, offset, streamInfo);
        // Absent bus channels have a null pointer and are passed over.
        for (int k = 0; k < kChannels; ++k)
            if (float* out = io.out[kBus[k]])
                std::fill(out, out + frames, 0.0f);
        return;
    }
    // A block longer than the one announced in prepare runs in pieces of the work buffers' size.
    for (int done = 0; done < frames; done += allocated_)
        processPiece(SurroundBlock(inputs, outputs, offset + done, streamInfo), std::min(allocated_, frames - done),
                     *status);
}

void SurroundReverb::processPiece(SurroundBlock io, int frames, unsigned status) {
    scrubNonFiniteInput(io.in, io.out, SurroundBlock::kChannels, frames);
    const float* in[kChannels];
    float* path[kChannels];
    float* reflections[kChannels];
    for (int k = 0; k < kChannels; ++k) {
        // The buffer after the path and reflection buffers stands in for a missing input. It has
        // to stay at zero, since whatever it held would be heard as dry signal and fed to the
        // reverb.
        in[k] = io.in[kBus[k]] ? io.in[kBus[k]] : work_[2 * kChannels].data;
        path[k] = work_[k].data;
        reflections[k] = work_[kChannels + k].data;
    }
    for (int i = 0; i < frames; ++i) {
        float sum = 0.0f;
        for (int k = 0; k < kChannels; ++k)
            sum += in[k][i];
        float t[kChannels], total = 0.0f;
        for (int k = 0; k < kChannels; ++k) {
            t[k] = own_ * in[k][i] + neighbours_ * (in[kNeighbours[k][0]][i] + in[kNeighbours[k][1]][i]) + all_ * sum;
            total += t[k];
        }
        // Needs the finished total, hence a second loop. At x = 0.5 a lone 1.0 in L gives 0.5 * (1
        // + 1) = 1.0 on its own path and 0.5 on the other four.
        for (int k = 0; k < kChannels; ++k)
            path[k][i] = 0.5f * (t[k] + total);
    }
    er_.process(path, reflections, frames);
    // Replaces the contents of path with the tail, while the reflections stay in their own buffers
    // for the blend.
    tank_.process(path, frames);

    const bool taps = beginGains();
    const float d = outWidth_.d, c = outWidth_.c;
    for (int i = 0; i < frames; ++i) {
        refl_.current += refl_.step;
        tail_.current += tail_.step;
        float y[kChannels];
        // Runs for all five channels even if an output is missing, so each filter state stays
        // continuous.
        for (int k = 0; k < kChannels; ++k) {
            const float x = tail_.current * path[k][i] + (taps ? refl_.current * reflections[k][i] : 0.0f);
            y[k] = highCut_.run(k, x);
        }
        // Blends left with right, first in the front pair and then in the rear pair; the next step
        // blends front with rear using the same two gains. The centre takes no part and is not
        // scaled.
        const float p = d * y[0] + c * y[1], q = c * y[0] + d * y[1];
        const float pr = d * y[3] + c * y[4], qr = c * y[3] + d * y[4];
        const float wet[kChannels] = {(d * p + c * pr) * outScale_, (d * q + c * qr) * outScale_, y[2],
                                      (c * p + d * pr) * outScale_, (c * q + d * qr) * outScale_};
        for (int k = 0; k < kChannels; ++k)
            if (float* out = io.out[kBus[k]])
                out[i] = dry_.current * in[k][i] + wet_.current * wet[k];
        // Advanced after the channel loop, so all five channels of a frame share the same dry and
        // wet gains.
        dry_.current += dry_.step;
        wet_.current += wet_.step;
    }
    highCut_.flush();
    // One channel still above the threshold is enough to restart the tail count, so the search
    // stops at the first.
    if (status & orbPlugin::kStatusInputSilent) {
        for (int k = 0; k < kChannels; ++k) {
            const float* out = io.out[kBus[k]];
            if (out && std::any_of(out, out + frames, [](float v) { return std::fabs(v) > kRingThreshold; })) {
                restartSilenceTail();
                break;
            }
        }
    }
}

} // namespace Orb::Zx
