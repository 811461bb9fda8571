/*
 * Builds a synth's combined parameter table, attaches it to the parent's patch, and keeps sample
 * rate, tempo and smoothed controls current. Until a subclass calls setSynthLayout, records_ is
 * null and prepare skips the glide and cut-off updates. Layout, modulator binding, prepare and
 * smoothing raise a version counter once their new values are in place, which tells voices to read
 * them again. Each process call moves the smoothed controls first, then advances the synth's own
 * two LFOs.
 */
#include "engine/core/ZxSynth.h"
#include "engine/core/ZxSynthDesign.h"

#include "framework/FourCC.h"
#include "platform/Random.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace Orb::Zx {

using namespace synth;

// ---- zones -----------------------------------------------------------------------------------

float ZxSynth::Zone::gain(int v) const {
    if (v < low || v > high)
        return 0.0f;
    // The high fade counts only once the low fade has reached full level. With low = 40 and
    // lowFade = 0.25, value 40 gives 0.25 and 43 reaches 1, after which the distance to high
    // decides.
    float g = float(v - low + 1) * lowFade;
    if (g >= 1.0f)
        g = std::min(1.0f, float(high - v + 1) * highFade);
    return g;
}

// ---- construction and layout -----------------------------------------------------------------

ZxSynth::ZxSynth(kxDSP_Parent* parent, kxStreamInfo* info) : kxDSP(parent, info) {
    setVoiceIdBase(1);
    setVoiceStateBytes(sizeof(ZxSynthVoice));
    silentLfo_[0].setParameter(ModulatorParams::On, 0.0f);
    silentLfo_[1].setParameter(ModulatorParams::On, 0.0f);
    // Slots 0 and 1 need a valid target before a patch binds its LFOs, since lfo() dereferences
    // the slot unchecked.
    lfos_[0] = &silentLfo_[0];
    lfos_[1] = &silentLfo_[1];
    lfos_[2] = &ownLfo_[0];
    lfos_[3] = &ownLfo_[1];
    if (parent) {
        int size = 0;
        if (const void* p = parent->getData(kCodePatch, &size)) {
            patch_ = const_cast<void*>(p);
            attach(static_cast<ZxPatch*>(patch_));
        }
    }
    const float sr = info && info->getSampleRate() > 0.0f ? info->getSampleRate() : 44100.0f;
    sampleRate_ = sr;
    sampleTime_ = 1.0f / sr;
    logCutoffBase_ = std::log(kTwoPiTwentyHz * sampleTime_);
}

ZxSynth::~ZxSynth() {
    releaseAllVoices();
    delete[] records_;
}

void ZxSynth::setSynthLayout(const kxParameterInfo* ownTable, int ownCount, int base, int publicCount) {
    ownCount_ = std::max(0, ownCount);
    // Keeping base within the own records keeps both reads of ownTable in range. With four own
    // records and base 3, indices 0 to 2 are own, 3 to 194 the synth's, and 195 is ownTable[3].
    base_ = std::clamp(base, 0, ownCount_);
    const int total = ownCount_ + kSynthParameters;
    delete[] records_;
    records_ = new kxParameterInfo[size_t(total)];
    for (int i = 0; i < total; ++i) {
        if (i < base_)
            records_[i] = ownTable[i];
        else if (i < base_ + kSynthParameters)
            records_[i] = kSynthTable[i - base_];
        else
            records_[i] = ownTable[i - kSynthParameters];
        records_[i].index = i;
    }
    setParameterTable(records_, publicCount, total);
    for (int rel = 0; rel < kSynthParameters; ++rel)
        applySynthParameter(rel, values[base_ + rel]);
    bumpVersion();
}

void ZxSynth::attachParameterBlock(const kxParameterInfo* ownTable) {
    constexpr int kOwnRecords = 4, kBase = 3, kPublic = 189;
    setSynthLayout(ownTable, kOwnRecords, kBase, kPublic);
}

void ZxSynth::bindPatchModulators(ModulatorParams* lfo1, ModulatorParams* lfo2) {
    // Only the pointers are kept, so the bound LFOs must stay alive until others or null replace
    // them.
    lfos_[0] = lfo1 ? lfo1 : &silentLfo_[0];
    lfos_[1] = lfo2 ? lfo2 : &silentLfo_[1];
    bumpVersion();
}

// ---- patch settings block --------------------------------------------------------------------

float ZxSynth::blockFloat(int offset, float fallback) const {
    if (!settings_)
        return fallback;
    // The patch writes these fields on the main thread (zxStoreSetting): a relaxed atomic load
    // takes each one whole. A block that is not four-byte aligned (never the patch's own) is copied.
    const uint8_t* cell = settings_ + offset;
    float f;
    if (reinterpret_cast<uintptr_t>(cell) % alignof(float) == 0)
        f = std::atomic_ref<float>(*const_cast<float*>(reinterpret_cast<const float*>(cell)))
                .load(std::memory_order_relaxed);
    else
        std::memcpy(&f, cell, 4);
    return std::isfinite(f) ? f : fallback;
}

int32_t ZxSynth::blockInt(int offset, int32_t fallback) const {
    if (!settings_)
        return fallback;
    int32_t v;
    std::memcpy(&v, settings_ + offset, 4);
    return v;
}

const float* ZxSynth::knobPointer(int knob) const {
    static const float kNoKnob = 0.0f;
    // Points into the live block, counted in floats (knob 3 is byte 12), so a reader sees later
    // changes; without a block it addresses a constant zero and can still be dereferenced.
    return settings_ ? reinterpret_cast<const float*>(settings_) + knob : &kNoKnob;
}

// ---- prepare, tempo, block -------------------------------------------------------------------

bool ZxSynth::prepare(kxStreamInfo* info) {
    kxDSP::prepare(info);
    releaseAllVoices();
    bendValue_ = bendSemitones_ = 0.0f;
    sustain_ = sostenuto_ = softPedal_ = 0.0f;
    legatoMark_ = false;
    notes_.clear();
    if (streamInfo && streamInfo->getSampleRate() > 0.0f) {
        sampleRate_ = streamInfo->getSampleRate();
        sampleTime_ = 1.0f / sampleRate_;
        logCutoffBase_ = std::log(kTwoPiTwentyHz * sampleTime_);
        const float c = sampleRate_ / float(kControlInterval);
        ZxModRow::setTimeBase(c);
        ampEnv_.setControlRate(c);
        filterEnv_.setControlRate(c);
        // Seconds in two beats: at 120 beats per minute and 48000 Hz a beat is 24000 samples, so
        // the scale is 1; at 60 it is 2.
        const float scale = float(2.0 * streamInfo->getSamplesPerBeat() / double(sampleRate_));
        ampEnv_.setSyncScale(scale);
        filterEnv_.setSyncScale(scale);
        for (auto& m : ownLfo_) {
            m.prepare(sampleRate_, kControlInterval);
            m.setTempo(streamInfo->getTempo());
        }
        if (records_) {
            applyGlideTime();
            applyCutoff();
        }
    }
    recomputePitchOffset();
    for (auto& s : smooth_)
        s.current = s.target;
    moving_.store(false, std::memory_order_release);
    bumpVersion();
    return true;
}

void ZxSynth::hostInfoChanged(unsigned changes, double) {
    if (!(changes & orbPlugin::kHostTempoChanged) || !streamInfo)
        return;
    // Only LFO 3 and 4 belong to the synth; slots 0 and 1 of lfos_ may point at the patch's LFOs
    // and are left alone.
    for (auto& m : ownLfo_)
        m.setTempo(streamInfo->getTempo());
    const float scale = float(2.0 * streamInfo->getSamplesPerBeat() / double(sampleRate_));
    ampEnv_.setSyncScale(scale);
    filterEnv_.setSyncScale(scale);
}

void ZxSynth::process(const float**, float**, int frames, unsigned*, int) {
    if (moving_.load(std::memory_order_acquire)) {
        float distance = 0.0f;
        for (auto& s : smooth_) {
            distance += std::abs(s.target - s.current);
            s.current += kSmoothStep * (s.target - s.current);
        }
        // The distance was summed over all six controls before this block's step, so one control
        // still far away keeps the others moving too. Snapping ends an approach that covers only a
        // fraction of the remainder each block.
        if (distance <= kSmoothDone) {
            for (auto& s : smooth_)
                s.current = s.target;
            moving_.store(false, std::memory_order_release);
        }
        // Also raised on the snapping block, so voices pick up the final values.
        bumpVersion();
    }
    const double position = streamInfo ? streamInfo->getSongPosition() : 0.0;
    const double offset = streamInfo ? streamInfo->getPositionOffset() : 0.0;
    for (auto& m : ownLfo_)
        m.advanceBlock(frames, position, offset);
}

} // namespace Orb::Zx
