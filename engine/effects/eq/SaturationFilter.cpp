/*
 * Turns normalised control values into targets and moves the running values towards them while the
 * DCF or VCF stages render. set() records a target and marks changed_; process() cuts the block
 * into pieces, and for each one takes the glide steps from smoothingSteps(), moves the fade state
 * on and lets run() write the samples. Drive, cutoff and resonance reach the stages as they glide,
 * but a new family, topology or saturation type waits for the fade. Cutoff, resonance and topology
 * go to both families, so a family switch finds them up to date. The channel count must be set
 * before prepare(), which replays the stored controls at the new rate.
 */
#include "engine/effects/eq/SaturationFilter.h"

#include "engine/effects/EffectCommon.h"
#include "framework/kxParameterType.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

namespace {
const kxParameterTypeString kFamilyType("DCF|VCF");
// The order is that of the rows of kTaps, since the index picks the row: LP1 is entry 3 and takes
// the first pole alone.
const kxParameterTypeString kTopologyType("LP4|LP3|LP2|LP1|BP2|BP4|HP2_LP1|HP3_LP1|HP4|HP3|HP2|HP1|BR2|BR4|BR2_LP1|"
                                          "BR2_LP2|HP1_BR2|BP2_BR2|HP1_LP2|HP1_LP3|AP3|AP3_LP1|HP1_AP3");
// The index is used directly as the saturation type, so the order must stay that of the kSat
// constants and of kTypes.
const kxParameterTypeString kSaturationType("Resample|Bit Crush|Rectify|Hard Clip|Distort|Overdrive");
const kxParameterTypeFloat kDriveType("%.1f", "dB", 0.0f, 12.0f);
const kxParameterTypeExp kCutoffType(nullptr, "Hz", 55.0f, 20000.0f);
const kxParameterTypeExp kResonanceType("%.1f", nullptr, 0.707f, 20.0f);
const kxParameterTypedB kOutputType("%+.1f", "dB", -100.0f, 0.0f);

constexpr float kFadeOutHz = 50.0f;   // 20 ms out (and in)
constexpr float kSlowFadeInHz = 5.0f; // 200 ms into Bit Crush
} // namespace

void SaturationFilterCore::set(int index, float x) {
    if (index < 0 || index >= kControls)
        return;
    // Kept so that prepare() can replay every control once the sample rate is known.
    x_[index] = x;
    switch (index) {
    case kFamily:
        family_ = kFamilyType.toIndex(x) == 1 ? 1 : 0;
        break;
    case kTopology:
        topology_ = std::clamp(kTopologyType.toIndex(x), 0, kSaturationTopologies - 1);
        break;
    case kType:
        type_ = std::clamp(kSaturationType.toIndex(x), 0, kSaturationTypes - 1);
        break;
    case kDrive:
        driveTarget_ = x;
        break;
    case kCutoff: {
        // Stored as the cube of cutoff over rate; updateStages takes the root.
        const float v = kCutoffType.toPlain(x) / rate_;
        cutoffCubed_ = v * v * v;
        break;
    }
    case kResonance:
        resonance_ = x;
        break;
    case kOutput:
        outTarget_ = x;
        break;
    default:
        break;
    }
    changed_ = true; // output, drive, cutoff and resonance glide from here
    if (prepared_)
        updateStages(index);
}

void SaturationFilterCore::applyResonance(float resonance) {
    // With r limited to 0.8, both curves rise steeply and then flatten: qB is 1 - (1 - r)^2 and qA
    // is 1 - (1 - r)^3. Full resonance gives 0.96 for the DCF and 0.992 for the VCF.
    const float r = std::clamp(resonance, 0.0f, 1.0f) * 0.8f;
    const float qB = (2.0f - r) * r, qA = ((r - 3.0f) * r + 3.0f) * r;
    for (int c = 0; c < channels_; ++c) {
        dcf_[c].resonanceAmount = 1.1f * qB;
        dcf_[c].resonanceQ = qB;
        vcf_[c].resonanceAmount = qA + 0.042f;
        vcf_[c].resonanceQ = qA;
    }
}

void SaturationFilterCore::applyCutoff(float cutoff) {
    for (int c = 0; c < channels_; ++c)
        dcf_[c].cutoff = vcf_[c].cutoff = cutoff;
}

void SaturationFilterCore::updateStages(int index) {
    // The power 0.33 nearly undoes the cube, so the result is close to the cutoff as a share of
    // Nyquist: 1000 Hz at 44100 Hz gives about 0.046. The lower limit keeps it above 0, from which
    // a glide by ratios could never leave.
    cutoffTarget_ = std::clamp(1.95f * std::pow(cutoffCubed_, 0.33f), 0.000004f, 0.99f);
    const int n = channels_;
    switch (index) {
    case kFamily:
        // A new family fades out, switches at the bottom of the fade and fades in, even to the same
        // saturation type (process sees filterPending).
        for (int c = 0; c < n; ++c) {
            // The stages are given the topology in use, not the one just set, which still has to
            // wait for the bottom of the fade.
            dcf_[c].requestedTopology = vcf_[c].requestedTopology = appliedTopology_;
            dcf_[c].drive = vcf_[c].drive = std::clamp(driveTarget_, 0.0f, 1.0f);
        }
        applyCutoff(cutoffNow_);
        applyResonance(resonanceNow_);
        break;
    case kResonance:
        break; // glides in process
    case kTopology:
        break; // taken at the bottom of the fade, like a new family
    case kType:
        // Only noted here; process() sees that it differs from currentType_ and starts the fade.
        pendingType_ = type_;
        break;
    default:
        break;
    }
}

void SaturationFilterCore::prepare(const ZxEffectSetup& setup) {
    rate_ = setup.sampleRate;
    coef_ = setup.smoothingCoef;
    // Set before the replay below, because set() calls updateStages, and so computes
    // cutoffTarget_, only when prepared.
    prepared_ = true;
    for (int i = 0; i < kControls; ++i)
        set(i, x_[i]); // values that depend on the rate
    changed_ = false;
    out_ = outTarget_;
    drive_ = driveTarget_;
    cutoffNow_ = cutoffTarget_;
    resonanceNow_ = resonance_;
    for (int c = 0; c < 2; ++c) {
        // init() replaces the whole stage with a fresh one, so the rate, drive, topology, cutoff
        // and resonance must all be written after it.
        dcf_[c].init();
        dcf_[c].setRateUp(rate_);
        vcf_[c].init();
        vcf_[c].setRateUp(rate_);
        dcf_[c].drive = vcf_[c].drive = std::clamp(drive_, 0.0f, 1.0f);
    }
    appliedFamily_ = family_;
    appliedTopology_ = topology_;
    // Used here to hand the applied topology, the drive, the cutoff and the resonance to the fresh
    // stages; the applied values and the currents must be set first.
    updateStages(kFamily);
    fadeState_ = kIdle;
    currentType_ = pendingType_ = type_;
    fadeGain_ = 1.0f;
    fadeStep_ = 0.0f;
    // The fade moves by this much a frame: at 44100 Hz, 50 / 44100 takes it from 1 to 0 in about
    // 882 frames.
    fadeOutRate_ = kFadeOutHz / rate_;
    fadeInSlowRate_ = kSlowFadeInHz / rate_;
    for (int c = 0; c < 2; ++c) {
        dcf_[c].requestedSaturationType = vcf_[c].requestedSaturationType = currentType_;
        // The order matters: prepareBlock takes the requested type with its offsets and mask,
        // update derives the gains (and the offsets of Bit Crush), and settleSection then rests
        // the section on those values.
        dcf_[c].prepareBlock();
        dcf_[c].update();
        dcf_[c].settleSection();
        vcf_[c].prepareBlock();
        vcf_[c].update();
        vcf_[c].settleSection();
    }
}

void SaturationFilterCore::settle() {
    out_ = outTarget_;
    drive_ = driveTarget_;
    if (cutoffNow_ != cutoffTarget_ || resonanceNow_ != resonance_) {
        cutoffNow_ = cutoffTarget_;
        resonanceNow_ = resonance_;
        applyCutoff(cutoffNow_);
        applyResonance(resonanceNow_);
    }
}

SaturationFilterCore::Glide SaturationFilterCore::smoothingSteps() {
    Glide g;
    if (!changed_)
        return g;
    // Noted before the helpers run, because a short last stretch leaves the current value already
    // on its target.
    const bool cutoffMoves = cutoffNow_ != cutoffTarget_, resonanceMoves = resonanceNow_ != resonance_;
    g.out = glideStep(outTarget_, out_, coef_);
    g.drive = glideStep(driveTarget_, drive_, coef_);
    g.cutoff = glideRatio(cutoffTarget_, cutoffNow_, coef_);
    g.resonance = glideStep(resonance_, resonanceNow_, coef_);
    // A last stretch too short to glide is taken at once, by the stages too.
    if (cutoffMoves && g.cutoff == 1.0f)
        applyCutoff(cutoffNow_);
    if (resonanceMoves && g.resonance == 0.0f)
        applyResonance(resonanceNow_);
    // Stays set while a step is left to make, which through changing() keeps the module running
    // over silence.
    changed_ = g.active();
    return g;
}

void SaturationFilterCore::Glide::advance(SaturationFilterCore& f) const {
    f.out_ += out;
    f.drive_ += drive;
    if (cutoff != 1.0f) {
        // Multiplying moves the pitch evenly: a factor of 1.01 takes 0.1 to 0.101 and 0.2 to
        // 0.202, the same interval. The result is held at the target so that rounding cannot carry
        // it past.
        f.cutoffNow_ = heldAtTarget(f.cutoffNow_ * cutoff, f.cutoffTarget_, cutoff > 1.0f);
        f.applyCutoff(f.cutoffNow_);
    }
    if (resonance != 0.0f) {
        f.resonanceNow_ += resonance;
        f.applyResonance(f.resonanceNow_);
    }
}

void SaturationFilterCore::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    const float* in[2] = {inL, inR};
    float* out[2] = {outL, outR};
    // The glides of output, drive, cutoff and resonance are set up per piece, so that none runs
    // past its target.
    forEachGlidePiece(n, coef_, [&](int from, int m) {
        const Glide glide = smoothingSteps();
        if (fadeState_ == kFadingIn && fadeGain_ > 0.0f && filterPending()) {
            fadeState_ = kFadingOut; // a new filter while fading in: down again first
            fadeStep_ = -fadeOutRate_;
        } else if (fadeState_ == kFadingIn) {
            // The filter is swapped only at exactly 0, a value run() assigns at the bottom of the
            // fade, so the comparison is reliable. The stages take the new topology in the
            // prepareBlock call that follows.
            if (filterPending() && fadeGain_ == 0.0f) {
                appliedFamily_ = family_;
                appliedTopology_ = topology_;
                for (int c = 0; c < 2; ++c)
                    dcf_[c].requestedTopology = vcf_[c].requestedTopology = appliedTopology_;
            }
            currentType_ = pendingType_;
            for (int c = 0; c < 2; ++c)
                dcf_[c].requestedSaturationType = vcf_[c].requestedSaturationType = currentType_;
            fadeStep_ = currentType_ == kSatBitCrush ? fadeInSlowRate_ : fadeOutRate_;
        } else if (fadeState_ == kIdle && (pendingType_ != currentType_ || filterPending())) {
            // While fading out no branch applies, so further changes just wait and the latest
            // setting is taken at the bottom.
            fadeState_ = kFadingOut;
            fadeStep_ = -fadeOutRate_;
        }
        if (appliedFamily_ == 0)
            run(dcf_, in, out, from, m, glide);
        else
            run(vcf_, in, out, from, m, glide);
    });
}

// Renders one piece with the chosen family. In a steady piece the gains are derived once, before
// the loop; while a glide runs they are derived again for each frame, because drive and resonance
// feed them.
template <class Stage>
void SaturationFilterCore::run(Stage* stages, const float* const* in, float* const* out, int from, int m,
                               const Glide& glide) {
    const int n = channels_;
    for (int c = 0; c < n; ++c) {
        stages[c].prepareBlock();
        stages[c].update();
    }
    const bool smoothing = glide.active();
    for (int i = from; i < from + m; ++i) {
        if (smoothing)
            glide.advance(*this);
        // Squaring the fade flattens its approach to silence: halfway down, 0.5 gives a gain of
        // 0.25.
        const float gain = fadeGain_ * fadeGain_ * out_;
        for (int c = 0; c < n; ++c) {
            if (smoothing) {
                stages[c].drive = std::clamp(drive_, 0.0f, 1.0f);
                stages[c].update();
            }
            out[c][i] = gain * stages[c].process(in[c][i]);
        }
        // One fade step a frame, whatever the channel count: both channels fade alike.
        if (fadeStep_ != 0.0f) {
            fadeGain_ += fadeStep_;
            if (fadeGain_ < 0.0f) {
                // The step is cleared with the gain, so the rest of this piece stays silent; the
                // switch and the new step come at the start of the next piece.
                fadeGain_ = fadeStep_ = 0.0f;
                fadeState_ = kFadingIn;
            } else if (fadeGain_ > 1.0f) {
                fadeGain_ = 1.0f;
                fadeStep_ = 0.0f;
                fadeState_ = kIdle;
            }
        }
    }
}

void SaturationFilterCore::preProcess(float** inputs, float** outputs) {
    if (!prepared_ || !inputs || !outputs)
        return;
    // Read before smoothingSteps(), which may clear changed_ on the very call that takes the last
    // stretch.
    const bool wasChanged = changed_;
    smoothingSteps().advance(*this);
    for (int c = 0; c < channels_; ++c) {
        if (!inputs[c] || !outputs[c])
            continue;
        if (wasChanged) {
            vcf_[c].drive = std::clamp(drive_, 0.0f, 1.0f);
            vcf_[c].prepareBlock();
            vcf_[c].update();
        }
        outputs[c][0] = vcf_[c].processSingle(inputs[c][0]);
    }
}

// The rows keep the order of SaturationFilterCore::Control, because applyParameter passes its
// index straight to set(). The defaults equal the initial values of x_, so core and table agree
// before a control is touched.
const kxParameterInfo SaturationFilter::kParameters[kParameterCount] = {
    {kFilterType, "FilterType", 0, 0.0f, "Filter Mode", &kFamilyType, nullptr, 2},
    {kFilterAlgorithm, "FilterAlgorithm", 0, 0.0f, "Filter Type", &kTopologyType, nullptr, 2},
    {kDistortionMode, "DistortionMode", 0, 1.0f, "Saturation Type", &kSaturationType, nullptr, 2},
    {kDistortionGain, "DistortionGain", 0, 0.0f, "Saturation Drive", &kDriveType, nullptr, 0},
    {kCutoffFrequency, "CutoffFrequency", 0, 1.0f, "Cutoff Frequency", &kCutoffType, nullptr, 0},
    {kResonanceFactor, "ResonanceFactor", 0, 0.1f, "Resonance Factor", &kResonanceType, nullptr, 0},
    {kOutputGain, "OutputGain", 0, 1.0f, "Output Gain", &kOutputType, nullptr, 0},
};

bool SaturationFilter::prepare(kxStreamInfo* info) {
    kxStreamInfo* stream = info ? info : streamInfo;
    // A missing stream info counts as stereo. The count comes before the base prepare, since the
    // core writes cutoff, resonance and topology only to the channels counted.
    core_.setChannels(stream ? stream->getInputCount() : 2);
    return ZxEffectModule::prepare(info);
}

void SaturationFilter::preProcess(float** inputs, float** outputs) {
    core_.preProcess(inputs, outputs);
}

} // namespace Orb::Zx
