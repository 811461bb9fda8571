/*
 * Mixes a stereo reverb from two work buffers that carry the signal through input width, early
 * reflections and tank, and two more that collect the reflections. The blend of tail and
 * reflections is then high-cut, widened and added to the dry input. Parameters act through gains
 * and the filter cutoff, while a reset from another thread is only flagged and carried out at the
 * start of the next process call. Blocks are cut to the prepared buffer size before any of this
 * runs.
 */
#include "engine/effects/reverb/StereoReverb.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

namespace {
const kxParameterTypeW2RevT kRevTimeType(kStereoDecayKnots);
const ReverbRoomTimeTypes kRevTimeTypes(kStereoDecayKnots);
const kxParameterTypeString kRoomTypeList("Off|Booth|Club|Room|Small Chamber|Medium Chamber|Large Chamber|Small "
                                          "Studio|Large Studio|Scoring Stage|Philharmonic|Concert Hall|Church|"
                                          "Opera House|Vintage 1|Vintage 2");
} // namespace

ReverbMixDefault StereoReverb::mixDefault{0.5f};

const ReverbRoomTimeTypes& StereoReverb::roomTimeTypes() {
    return kRevTimeTypes;
}

const kxParameterTypeString& StereoReverb::roomTypes() {
    return kRoomTypeList;
}

const kxParameterInfo StereoReverb::kParameters[kParameterCount] = {
    LUMORA_ALGORITHMIC_REVERB_TABLE(kRevTimeType, kRoomTypeList, 2)};

bool StereoReverb::prepare(kxStreamInfo* info) {
    AlgorithmicReverb::prepare(info);
    highCut_.clearStates();
    return true;
}

void StereoReverb::applyOwnParameter(int index, float x) {
    // The cutoff is a fraction of half the sample rate: 12 kHz at 48 kHz gives 0.5.
    if (index == kHighCut)
        highCut_.setCutoff(2.0f * kReverbHighCutType.toPlain(x) / sampleRate);
    else if (index == kInWidth)
        inWidth_ = reverbWidthGains(x);
    else if (index == kOutWidth)
        outWidth_ = reverbWidthGains(x);
}

bool StereoReverb::setData(uint32_t code, const void*, int) {
    if (code == kResetCode) {
        // Only a flag is set, because the audio thread may be using the memories right now.
        // Several requests before the next block end in a single clear.
        resetRequest_.store(true, std::memory_order_release);
        return true;
    }
    if (code == orb::fourCC("PTCC")) {
        makeFullyWet();
        return true;
    }
    return requestCap(code);
}

void StereoReverb::clearMemories() {
    er_.clear();
    tank_.clear();
    for (auto& w : work_)
        if (w.data)
            std::fill(w.data, w.data + w.length, 0.0f);
    highCut_.clearStates();
}

void StereoReverb::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    // Taken before beginBlock, so a pending reset is honoured even when that call ends the block
    // early.
    if (resetRequest_.exchange(false, std::memory_order_acq_rel))
        clearMemories();
    if (!beginBlock(frames, status))
        return;
    // Returning here also keeps the loop below from advancing by zero frames forever.
    if (allocated_ <= 0) { // not prepared: nothing to run the block with
        const StereoBlock io(inputs, outputs, offset);
        std::fill(io.outL, io.outL + frames, 0.0f);
        std::fill(io.outR, io.outR + frames, 0.0f);
        return;
    }
    // A block longer than the one announced in prepare runs in pieces of the work buffers' size.
    for (int done = 0; done < frames; done += allocated_)
        processPiece(StereoBlock(inputs, outputs, offset + done), std::min(allocated_, frames - done), *status);
}

void StereoReverb::processPiece(StereoBlock io, int frames, unsigned status) {
    // Must come first: a NaN or infinity that entered the recursive filters would stay in their
    // states.
    io.scrubNonFiniteInput(frames);
    float* a = work_[0].data;
    float* b = work_[1].data;
    for (int i = 0; i < frames; ++i) {
        const float l = io.inL[i], r = io.inR[i];
        a[i] = inWidth_.d * l + inWidth_.c * r;
        b[i] = inWidth_.c * l + inWidth_.d * r;
    }
    float* path[2] = {a, b};
    float* reflections[2] = {work_[2].data, work_[3].data};
    er_.process(path, reflections, frames);
    // Works in place, so from here on a and b hold the tail and no longer the widened input.
    tank_.process(path, frames);

    // Called once per piece, so the gain steps are set anew for each piece of a long block. When
    // it returns false the reflections are left out of the blend.
    const bool taps = beginGains();
    for (int i = 0; i < frames; ++i) {
        refl_.current += refl_.step;
        tail_.current += tail_.step;
        float xl = tail_.current * a[i], xr = tail_.current * b[i];
        if (taps) {
            xl += refl_.current * reflections[0][i];
            xr += refl_.current * reflections[1][i];
        }
        const float yl = highCut_.run(0, xl), yr = highCut_.run(1, xr);
        const float wl = outWidth_.d * yl + outWidth_.c * yr;
        const float wr = outWidth_.d * yr + outWidth_.c * yl;
        io.outL[i] = dry_.current * io.inL[i] + wet_.current * wl;
        io.outR[i] = dry_.current * io.inR[i] + wet_.current * wr;
        dry_.current += dry_.step;
        wet_.current += wet_.step;
    }
    highCut_.flush();
    // The input is silent but the output still rings, so the tail count starts again rather than
    // running out under an audible decay.
    if ((status & orbPlugin::kStatusInputSilent) && io.outputAbove(frames, kRingThreshold))
        restartSilenceTail();
}

} // namespace Orb::Zx
