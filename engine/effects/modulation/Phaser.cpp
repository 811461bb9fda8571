/*
 * Runs stereo audio through chains of first-order all-pass sections whose coefficient is swept by
 * an LFO, and mixes the result with the dry signal to form moving notches. The setters store
 * targets and derived values. For each host block process() fixes the LFO increment, cuts the
 * block into pieces and hands each to the chain of the current layout, which re-aims its
 * coefficients every block_ samples in controlStep(). A layout change runs the old and new chains
 * side by side for a short fade. prepare() must precede audio, and setMusicalTime() must precede
 * process() for the synced rate to follow the song.
 */
#include "engine/effects/modulation/Phaser.h"

#include "engine/effects/EffectCommon.h"
#include "engine/effects/modulation/TempoLock.h"
#include "framework/kxParameterType.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

namespace {
// The control block: 16 samples at 44.1 kHz (17 at 48 kHz, 34 at 96 kHz), computed as
// rate x 16 / 44100 so that 44.1 kHz gives exactly 16.
constexpr double kControlSamples = 16.0, kControlReferenceRate = 44100.0;
constexpr double kLn100 = 4.605;                   // the sweep spans up to two decades
constexpr double kTwoPi = 6.283185307179586;
// Stays below 1 because the all-pass sections have unit gain: with a full-strength loop a
// resonance would not die away.
constexpr float kMaxFeedback = 0.92f;
// Added to the chain input so that in silence the section states settle near this value and do not
// decay into slow denormals; the sections pass DC at unity.
constexpr float kDenormalGuard = 1e-8f;
constexpr double kLockRate = 4.0; // the song-position lock closes its error at 4 per second
// A section with a coefficient at or below -1 is unstable: at low sample rates the top of the
// sweep (omega = 2 pi f / rate above 2) asks for one; the coefficient stops short of it.
constexpr double kMinCoefficient = -0.99;

// Into [-1, 1]: a song-position lock may steer the phase backwards past -1.
inline double wrapBipolar(double p) {
    // Both ends stay as they are, since -1 and 1 are the same point of the folded LFO. p must be
    // finite, and each pass moves it by only one cycle.
    while (p > 1.0)
        p -= 2.0;
    while (p < -1.0)
        p += 2.0;
    return p;
}
} // namespace

// The order matters: the low-cut coefficient, the sweep and the increment need the new sample
// rate, and the increment also needs block_. The glided values then jump to their targets, so
// playback does not open with a glide from old settings. A countdown of 1 makes the first sample
// run a control step.
void PhaserCore::prepare(const ZxEffectSetup& setup) {
    sampleRate_ = setup.sampleRate;
    smoothing_ = setup.smoothingCoef;
    block_ = std::max(1, int(double(sampleRate_) * kControlSamples / kControlReferenceRate));
    setLowCutHz(lowCutHz_);
    deriveSweep();
    deriveIncrement();
    depth_ = depthTarget_, base_ = baseTarget_;
    wet_ = wetTarget_, dry_ = dryTarget_, feedback_ = feedbackTarget_, blend_ = blendTarget_;
    offset_ = offsetTarget_;
    countdown_ = 1;
    phase_ = 0.0;
    ch_[0] = ch_[1] = Channel{};
    fadeLength_ = std::max(1, int(kFadeSeconds * double(sampleRate_)));
    fadeLeft_ = 0;
    prepared_ = true;
}

void PhaserCore::setRateHz(float hz) {
    rateHz_ = hz;
    deriveIncrement();
}

void PhaserCore::setSynced(bool synced, double doubledCycles, float rateValue) {
    synced_ = synced;
    doubledCycles_ = doubledCycles;
    // The locked LFO's phase at beat 0, in phase units, depends on the Rate value: 2 units a beat
    // at a Rate of 0.5 starts at 1.0.
    syncStart_ = doubledCycles * double(rateValue);
    deriveIncrement();
}

void PhaserCore::setMusicalTime(double beatsPerSample, double beats) {
    beats_ = beats;
    // The position changes with each block, but the increment depends only on the tempo and is
    // derived again only when that changes.
    if (beatsPerSample != beatsPerSample_) {
        beatsPerSample_ = beatsPerSample;
        deriveIncrement();
    }
}

void PhaserCore::deriveIncrement() {
    // Phase units per control block, with two units to a cycle: 1 Hz at 44.1 kHz with 16 samples
    // gives 16 x 2 / 44100, about 0.00073.
    increment_ = double(block_) * (synced_ ? doubledCycles_ * beatsPerSample_ : 2.0 * rateHz_ / sampleRate_);
}

void PhaserCore::setDepth(float v) {
    depthValue_ = v;
    deriveSweep();
}

void PhaserCore::setCentre(float v) {
    centreValue_ = v;
    deriveSweep();
}

void PhaserCore::deriveSweep() {
    depthTarget_ = kLn100 * depthValue_;
    // The log of the sweep's lowest omega. Depth takes its share of the two decades and Centre
    // places it in what remains: with both at 0.5 the sweep runs from 100 x 100^0.25 = 316 Hz up
    // one decade to 3162 Hz, and at full Depth Centre has no effect.
    baseTarget_ = std::log(kTwoPi / sampleRate_) + kLn100 + (kLn100 - depthTarget_) * centreValue_;
}

void PhaserCore::setFeedback(float v) {
    feedbackTarget_ = kMaxFeedback * v;
}

void PhaserCore::setLowCutHz(float hz) {
    lowCutHz_ = hz;
    lowCutCoef_ = onePoleCoef(hz / sampleRate_);
}

void PhaserCore::setLayout(int layout) {
    layout = std::clamp(layout, 0, 3);
    // Without this return, setting the same layout again would start a needless fade.
    if (layout == layout_)
        return;
    // Before prepare (values applied at once) there is nothing sounding to fade from.
    if (prepared_) {
        // The copy takes the coefficients and feedback along with the sections, so the old chain
        // carries on from where it was while ch_ serves the new layout.
        fadeCh_[0] = ch_[0], fadeCh_[1] = ch_[1];
        fadeLayout_ = layout_;
        fadeLeft_ = fadeLength_;
    }
    layout_ = layout;
}

void PhaserCore::setWave(float v) {
    wave_ = 2.0f * v;
}

void PhaserCore::setOffset(float v) {
    // In phase units, 1 to 3: 0.5 gives 2.0, a whole cycle and so no offset, while 0 and 1 give
    // half a cycle either way.
    offsetTarget_ = 2.0 * v + 1.0;
}

void PhaserCore::setMix(float v) {
    // The two gains mirror each other, wet(v) = dry(1 - v): both are 0.75 at half mix, and the
    // ends are fully dry and fully wet.
    blendTarget_ = v;
    dryTarget_ = 1.0f - v * v;
    wetTarget_ = 2.0f * v - v * v;
}

// All-pass coefficient at an LFO phase: the shape morphs from triangle (wave 0) through
// 2c - c^2 (wave 1) to its square (wave 2); the sweep is exponential in it.
float PhaserCore::coefficientAt(double phase) const {
    // Folding the ramp at 0 makes a triangle that is 1 at both -1 and 1, so the phase wrap causes
    // no jump in the sweep.
    const double c = std::fabs(phase), w = wave_;
    double shape;
    if (w < 1.0) {
        shape = c + (c - c * c) * w;
    } else {
        // Both branches give 2c - c^2 at wave 1, so the morph is continuous. At c = 0.5 the shape
        // is 0.5, 0.75 and 0.5625 for waves 0, 1 and 2.
        const double d = 2.0 * c - c * c;
        shape = d + (d * d - d) * (w - 1.0);
    }
    const double omega = std::exp(depth_ * shape + base_);
    return float(std::max(1.0 - omega, kMinCoefficient));
}

void PhaserCore::controlStep(Channel* ch, double increment) {
    phase_ = wrapBipolar(phase_ + increment);
    // The sweep glides to a new Depth or Centre at the gains' pace, a control block at a time: a
    // jump of either is no click.
    const double glide = std::min(double(smoothing_) * double(block_), 1.0);
    // The cap of 1 on glide keeps a large block from overshooting the target.
    depth_ += (depthTarget_ - depth_) * glide;
    base_ += (baseTarget_ - base_) * glide;
    const float inv = 1.0f / float(block_);
    // run() adds this step once per sample, so the coefficient arrives at its target just as the
    // next control step is due.
    ch[0].aStep = (coefficientAt(phase_) - ch[0].a) * inv;
    // The offset glides in proportion to LFO travel, so a slow LFO also shifts its right channel
    // slowly; with a zero increment the offset holds. It uses the unsteered increment_, which
    // keeps lock corrections from altering the pace.
    offset_ += (offsetTarget_ - offset_) * std::min(std::fabs(increment_) * 4.0, 1.0);
    ch[1].aStep = (coefficientAt(wrapBipolar(phase_ + offset_)) - ch[1].a) * inv;
}

// This block's increment: synced, steered so that the phase closes on the song position's.
double PhaserCore::blockIncrement() {
    if (!synced_)
        return increment_;
    const double target = lockedPhase(std::fabs(beats_), doubledCycles_, syncStart_, phase_);
    // The target lies within 1 of phase_, so the correction takes the shorter way round. At 44.1
    // kHz with 16 samples it closes 4 x 16 / 44100, about 0.15 %, of the error per control step,
    // so a jump in the song bends the sweep gradually.
    return increment_ + (target - phase_) * kLockRate * double(block_) / sampleRate_;
}

void PhaserCore::settle(int n) {
    fadeLeft_ = 0;
    wet_ = wetTarget_, dry_ = dryTarget_, feedback_ = feedbackTarget_, blend_ = blendTarget_;
    offset_ = offsetTarget_;
    depth_ = depthTarget_, base_ = baseTarget_;
    // Nothing is audible here, so the synced phase can jump straight to the song; a result beyond
    // 1 is wrapped by the next control step. The free phase is mapped to a unit cycle and back:
    // 0.9 advanced by 0.3 becomes -0.8.
    if (synced_)
        phase_ = lockedPhase(std::fabs(beats_), doubledCycles_, syncStart_, phase_);
    else
        phase_ = 2.0 * wrapUnit(0.5 * (phase_ + 1.0 + increment_ * double(n) / double(block_))) - 1.0;
}

void PhaserCore::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    // Computed once, before the pieces move phase_, because beats_ holds the position for the
    // start of the whole block.
    blockIncrement_ = blockIncrement();
    forEachGlidePiece(n, smoothing_, [&](int done, int m) {
        processPiece(inL + done, inR + done, outL + done, outR + done, m);
    });
    // The 6 and 8 pole chains do not glide the blend, so it is kept at its target for a later
    // change to 2 or 4 poles.
    if (layout_ >= 2)
        blend_ = blendTarget_;
}

void PhaserCore::runLayout(int layout, Channel* ch, const float* inL, const float* inR, float* outL, float* outR,
                           int n) {
    // Turns the runtime layout into a template argument. The 2-pole layout uses four sections and
    // the 6-pole one six; the idle ones are cleared so that a longer chain chosen later does not
    // start them on stale samples. The other two layouts use all eight.
    switch (layout) {
    case 0:
        run<0>(ch, inL, inR, outL, outR, n);
        for (int k = 0; k < 2; ++k)
            std::fill(ch[k].s + 4, ch[k].s + kMaxPoles, Section{});
        break;
    case 1:
        run<1>(ch, inL, inR, outL, outR, n);
        break;
    case 2:
        run<2>(ch, inL, inR, outL, outR, n);
        for (int k = 0; k < 2; ++k)
            std::fill(ch[k].s + 6, ch[k].s + kMaxPoles, Section{});
        break;
    default:
        run<3>(ch, inL, inR, outL, outR, n);
        break;
    }
}

void PhaserCore::processPiece(const float* inL, const float* inR, float* outL, float* outR, int n) {
    // Chunks are limited by the stack buffers in crossfadePiece(). With 70 fade samples left in a
    // piece of 100, chunks of 64 and 6 are blended and the last 30 samples run on the new chain
    // alone.
    for (int done = 0; done < n && fadeLeft_ > 0;) {
        const int m = std::min({kFadeChunk, n - done, fadeLeft_});
        crossfadePiece(inL + done, inR + done, outL + done, outR + done, m);
        done += m;
        if (fadeLeft_ <= 0) {
            runLayout(layout_, ch_, inL + done, inR + done, outL + done, outR + done, n - done);
            return;
        }
    }
    // A piece that ended in mid-fade also gets here, but it is already fully rendered.
    if (fadeLeft_ <= 0)
        runLayout(layout_, ch_, inL, inR, outL, outR, n);
}

// The old chain runs on its copy of the sections with the shared control and gain state as it
// was, that state is restored, the new chain runs, and the two outputs are blended linearly.
void PhaserCore::crossfadePiece(const float* inL, const float* inR, float* outL, float* outR, int n) {
    float oldL[kFadeChunk], oldR[kFadeChunk];
    const int countdown = countdown_;
    const double phase = phase_, offset = offset_;
    const float wet = wet_, dry = dry_, feedback = feedback_, blend = blend_;
    // The old chain writes to its own buffers, which leaves the input intact for the second run
    // even if the outputs share its memory.
    runLayout(fadeLayout_, fadeCh_, inL, inR, oldL, oldR, n);
    countdown_ = countdown, phase_ = phase, offset_ = offset;
    wet_ = wet, dry_ = dry, feedback_ = feedback, blend_ = blend;
    runLayout(layout_, ch_, inL, inR, outL, outR, n);
    const float step = 1.0f / float(fadeLength_);
    // Resumes the ramp from the samples left, so it continues across chunks and blocks: 0 at the
    // start of the fade, 0.5 with half of it left.
    float g = 1.0f - float(fadeLeft_) * step;
    for (int i = 0; i < n; ++i) {
        outL[i] = oldL[i] + (outL[i] - oldL[i]) * g;
        outR[i] = oldR[i] + (outR[i] - oldR[i]) * g;
        g += step;
    }
    fadeLeft_ -= n;
}

template <int Layout>
void PhaserCore::run(Channel* ch, const float* inL, const float* inR, float* outL, float* outR, int n) {
    constexpr int kPoles = 2 * (Layout + 1);
    constexpr bool kBlended = Layout < 2; // 2 and 4 poles: half the chain before the blend
    const float wetStep = glideStep(wetTarget_, wet_, smoothing_);
    const float dryStep = glideStep(dryTarget_, dry_, smoothing_);
    const float fbStep = glideStep(feedbackTarget_, feedback_, smoothing_);
    const float blendStep = kBlended ? glideStep(blendTarget_, blend_, smoothing_) : 0.0f;
    const float* in[2] = {inL, inR};
    float* out[2] = {outL, outR};
    for (int i = 0; i < n; ++i) {
        // The control step comes before the coefficients are used, so the new slope applies from
        // this sample on. The countdown persists between calls, which makes control timing
        // independent of block sizes.
        if (--countdown_ <= 0) {
            countdown_ = block_;
            controlStep(ch, blockIncrement_);
        }
        for (int k = 0; k < 2; ++k) {
            Channel& c = ch[k];
            c.a += c.aStep;
            const float a = c.a, x = in[k][i];
            auto pass = [a, &c](int from, int to, float v) {
                for (int j = from; j < to; ++j) {
                    Section& s = c.s[j];
                    // y[n] = a (y[n-1] - v[n]) + v[n-1]: gain 1 at every frequency, with the phase
                    // turning from 0 at DC to inversion at the top. Notches appear only once this
                    // is summed with the dry path.
                    const float y = a * (s.y - v) + s.x;
                    s.x = v;
                    s.y = y;
                    v = y;
                }
                return v;
            };
            float dryIn, y;
            if constexpr (kBlended) {
                // The first half of the chain feeds the blend, and the blend serves as both the
                // dry signal and the input of the second half. Feedback circles the second half
                // only.
                const float pre = pass(0, kPoles, x + kDenormalGuard);
                dryIn = x + blend_ * (pre - x);
                y = pass(kPoles, 2 * kPoles, dryIn + feedback_ * c.feedback);
            } else {
                dryIn = x;
                y = pass(0, kPoles, x + kDenormalGuard + feedback_ * c.feedback);
            }
            // The low cut subtracts its updated low-pass: taken before the update it would lift
            // the top of the band by 2 / (2 - coefficient), and with 0.92 feedback run away.
            c.lowCut += (y - c.lowCut) * lowCutCoef_;
            // Read by the next sample, which gives the loop the one-sample delay it needs to be
            // computable.
            c.feedback = y - c.lowCut;
            out[k][i] = y * wet_ + dryIn * dry_;
        }
        wet_ += wetStep;
        dry_ += dryStep;
        feedback_ += fbStep;
        blend_ += blendStep;
    }
}

namespace {
const kxParameterTypeLfoRate kRateType("Hz", 0.01f, 10.0f);
const kxParameterTypeExp kCutType("%.0f", "Hz", 20.0f, 1000.0f);
// For display only: setCentre() takes the normalised value, and deriveSweep() maps it to this same
// range through kLn100, so the two must change together.
const kxParameterTypeExp kCentreType("%.0f", "Hz", 100.0f, 10000.0f);
// The order must follow the layout numbers, since the chosen index goes straight to setLayout().
const kxParameterTypeString kPolesType("2|4|6|8");
const kxParameterTypeFloat kOffsetType("%+.0f", "deg", -180.0f, 180.0f);
} // namespace

// Entries must keep the order of the Parameter enum, because displayType() looks them up by index.
const kxParameterInfo Phaser::kParameters[kParameterCount] = {
    {.index = kSync, .id = "Sync", .defaultValue = 0.0f, .name = "Sync", .type = &kxOnOffType},
    {.index = kRate, .id = "Rate", .defaultValue = 0.5f, .name = "Rate", .type = &kRateType},
    {.index = kDepth, .id = "Depth", .defaultValue = 0.5f, .name = "Depth", .type = &kEffectPercentType},
    {.index = kFeedback, .id = "Feedback", .defaultValue = 0.5f, .name = "Feedback", .type = &kEffectPercentType},
    {.index = kLowCut, .id = "LowCut", .defaultValue = 0.0f, .name = "Low Cut", .type = &kCutType,
     .description = "Reduce bass boost caused by feedback"},
    {.index = kCentre, .id = "Centre", .defaultValue = 0.5f, .name = "Center", .type = &kCentreType,
     .description = "Centre frequency for Depth control"},
    {.index = kPoles, .id = "Poles", .defaultValue = 0.666667f, .name = "Poles", .type = &kPolesType,
     .description = "Each pair of poles produces one notch", .flags = 2},
    {.index = kLfoWave, .id = "LfoWave", .defaultValue = 0.0f, .name = "LFO Wave", .type = &kEffectPercentType,
     .description = "Adjust from Triangle to Sine wave modulation"},
    {.index = kOffset, .id = "Offset", .defaultValue = 0.5f, .name = "Offset", .type = &kOffsetType,
     .description = "LFO phase offset between left/right channels"},
    {.index = kMix, .id = "Mix", .defaultValue = 0.5f, .name = "Mix", .type = &kEffectPercentType},
};

void Phaser::applyParameter(int index, float value) {
    switch (index) {
    case kSync:
    case kRate: {
        // Rate means Hz when free and a note length when synced, so a change of either parameter
        // refreshes both forms from the applied values. The cycles are doubled because the phase
        // spans two units a cycle.
        const float rate = appliedValue(kRate);
        core_.setRateHz(kRateType.toPlain(rate));
        core_.setSynced(kxOnOffType.toIndex(appliedValue(kSync)) != 0, 2.0 * syncedCyclesPerBeat(rate), rate);
        break;
    }
    case kDepth:
        core_.setDepth(value);
        break;
    case kFeedback:
        core_.setFeedback(value);
        break;
    case kLowCut:
        core_.setLowCutHz(kCutType.toPlain(value));
        break;
    case kCentre:
        core_.setCentre(value);
        break;
    case kPoles:
        core_.setLayout(kPolesType.toIndex(value));
        break;
    case kLfoWave:
        core_.setWave(value);
        break;
    case kOffset:
        core_.setOffset(value);
        break;
    case kMix:
        core_.setMix(value);
        break;
    }
}

void Phaser::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    // Must come before the base class runs the core, whose increment for this block depends on the
    // tempo and position.
    core_.setMusicalTime(safeBeatsPerSample(streamInfo), songBeats(streamInfo));
    ZxEffectModule::process(inputs, outputs, frames, status, offset);
}

const kxParameterType* Phaser::displayType(int index, const float* values) {
    if (index == kRate && kxOnOffType.toIndex(values[kSync]) != 0)
        return &kSyncedRateType;
    return kParameters[index].type;
}

} // namespace Orb::Zx
