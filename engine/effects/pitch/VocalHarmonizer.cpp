/*
 * Adds four pitch-shifted harmony voices to a stereo lead. Normalised parameter values pass
 * through applyParameter, which turns them into intervals, gains, delays and filter settings for
 * the core. For each sample the core pushes the input into one shared history, ticks the voices
 * that read it, sends each result through its own delay line, pans and sums them, mixes in a
 * three-band equaliser and adds the lead. The wanted pitch comes from targetFrequency, which uses
 * the key, the scale or the chord last reported by handleMidi. The core must be prepared before it
 * processes, since that sizes the history and the lines.
 */
#include "engine/effects/pitch/VocalHarmonizer.h"

#include "engine/core/ZxEvent.h"
#include "engine/effects/modulation/TempoLock.h"
#include "framework/FourCC.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

namespace {
constexpr float kHistorySeconds = 0.4f;
constexpr float kTapFadeSeconds = 0.02f;
constexpr float kEqStep = 0.2f, kEqSettled = 1e-6f;
constexpr float kLfoPeriods[HarmonizerCore::kVoices] = {2.0f, 3.0f, 4.0f, 1.5f};
constexpr float kPitchHumanizeDepth = 0.04f;
constexpr double kDefaultSamplesPerBeat = 22050.0; // 120 BPM at 44.1 kHz, until a tempo is known

const kxParameterTypePercent kPercentType("%.0f", "%", 0.0f, 100.0f);
const kxParameterTypeExp kSmoothType("%.0f", "ms", 5.0f, 200.0f);
const kxParameterTypeFloat kReferenceType("%.1f", "Hz", 420.0f, 460.0f);
const kxParameterTypeOnOff kOnOffType;
const kxParameterTypedB kLevelType("%+.1f", "dB", -100.0f, 0.0f);
// The position of an entry is the mode number, which also indexes kNoteTypes, so both must keep
// the same order.
const kxParameterTypeString kModeType("Scale|Chroma|Fixed|Triad|Root|Root+Scale");
const kxParameterTypeString kScaleNoteType("Oct+|7th+|6th+|5th+|4th+|3rd+|2nd+|Unison|7th-|6th-|5th-|4th-|3rd-|2nd-|Oct-");
const kxParameterTypeString kChromaType("+24|+23|+22|+21|+20|+19|+18|+17|+16|+15|+14|+13|+12|+11|+10|+9|+8|+7|+6|+5|"
                                        "+4|+3|+2|+1|0|-1|-2|-3|-4|-5|-6|-7|-8|-9|-10|-11|-12|-13|-14|-15|-16|-17|"
                                        "-18|-19|-20|-21|-22|-23|-24");
const kxParameterTypeString kFixedType("G#6|G6|F#6|F6|E6|D#6|D6|C#6|C6|B5|A#5|A5|G#5|G5|F#5|F5|E5|D#5|D5|C#5|C5|B4|"
                                       "A#4|A4|G#4|G4|F#4|F4|E4|D#4|D4|C#4|C4|B3|A#3|A3|G#3|G3|F#3|F3|E3|D#3|D3|C#3|"
                                       "C3|B2|A#2|A2|G#2|G2|F#2|F2|E2|D#2|D2|C#2|C2|B1|A#1|A1|G#1|G1");
const kxParameterTypeString kTriadType("Highest|Higher|High|Unison|Low|Lower|Lowest");
// Its entry for minus seven carries a trailing hyphen: stored as such in users' patches.
const kxParameterTypeString kRootType("+24|+23|+22|+21|+20|+19|+18|+17|+16|+15|+14|+13|+12|+11|+10|+9|+8|+7|+6|+5|"
                                      "+4|+3|+2|+1|0|-1|-2|-3|-4|-5|-6|-7-|-8|-9|-10|-11|-12|-13|-14|-15|-16|-17|"
                                      "-18|-19|-20|-21|-22|-23|-24");
const kxParameterTypeString kDelayNoteType(
    "0|1/64|1/32T|1/64D|1/32|1/16T|1/32D|1/16|1/8T|1/16D|1/8|1/4T|1/8D|1/4|1/2T|1/4D|1/2|5/8|3/4|7/8|4/4");
const kxParameterTypeSquared kDelayMsType("%.1f", "ms", 0.0f, 1000.0f);
const kxParameterTypePan kPanType("LCR", 200.0f);
const kxParameterTypeFloat kFormantType("%.1f", "", -7.0f, 7.0f);
const kxParameterTypeFloat kEqGainType("%.1f", "dB", -12.0f, 12.0f);
const kxParameterTypeFloat kEqHighType("%.0f", "Hz", 1000.0f, 20000.0f);
const kxParameterTypeFloat kEqMidType("%.0f", "Hz", 200.0f, 4000.0f);
const kxParameterTypeFloat kEqLowType("%.0f", "Hz", 20.0f, 800.0f);

// Semitones in the order of kScaleNoteType. Seconds, thirds, sixths and sevenths going up are
// stored in their smaller size (a third as 3), and wantedShift adds the extra semitone when the
// scale calls for it.
constexpr int kScaleIntervals[15] = {12, 10, 8, 7, 5, 3, 1, 0, -2, -4, -5, -7, -9, -11, -12};

const kxParameterTypeString* const kNoteTypes[HarmonizerCore::kModeCount] = {
    &kScaleNoteType, &kChromaType, &kFixedType, &kTriadType, &kRootType, &kRootType};

int modeOf(float x) {
    return kModeType.toIndex(x);
}

using H = VocalHarmonizer;
} // namespace

// Builds four consecutive rows, one per voice; base must be the first of four adjacent indices,
// because the rest of the code finds a voice as index minus base.
#define LUMORA_VOICE_ROWS(base, key, label, shown, d1, d2, d3, d4)                                              \
    {.index = base, .id = key "1", .defaultValue = d1, .name = label " 1", .type = shown},                       \
        {.index = base + 1, .id = key "2", .defaultValue = d2, .name = label " 2", .type = shown},               \
        {.index = base + 2, .id = key "3", .defaultValue = d3, .name = label " 3", .type = shown},               \
        {.index = base + 3, .id = key "4", .defaultValue = d4, .name = label " 4", .type = shown}

// Rows must stand in the order of their indices, since kParameters[index] is how a type is looked
// up. The types given for the Note and Delay rows are only starting points: displayType picks the
// one that fits the current mode and sync setting. The Pan defaults 0, 1, 0, 1 put voices 1 and 3
// hard left and 2 and 4 hard right.
const kxParameterInfo VocalHarmonizer::kParameters[kParameterCount] = {
    {.index = H::kRange, .id = "Range", .defaultValue = 0.5f, .name = "Voice Range", .type = &kPitchRangeType},
    {.index = H::kKey, .id = "Key", .defaultValue = 0.64f, .name = "Key", .type = &kPitchKeyType},
    {.index = H::kScale, .id = "Scale", .defaultValue = 0.08f, .name = "Scale", .type = &kPitchScaleType},
    {.index = H::kTimeHumanize, .id = "TimeHumanize", .defaultValue = 0.4f, .name = "Timing Humanize", .type = &kPercentType},
    {.index = H::kTuneHumanize, .id = "TuneHumanize", .defaultValue = 0.2f, .name = "Tuning Humanize", .type = &kPercentType},
    {.index = H::kSmooth, .id = "Smooth", .defaultValue = 0.5f, .name = "Smooth", .type = &kSmoothType},
    {.index = H::kReference, .id = "Reference", .defaultValue = 0.5f, .name = "Reference", .type = &kReferenceType},
    {.index = H::kSync, .id = "Sync", .defaultValue = 1.0f, .name = "Delay Sync", .type = &kOnOffType},
    {.index = H::kRootOctSplit, .id = "RootOctSplit", .defaultValue = 0.64f, .name = "Root Mode Split", .type = &kPitchKeyType},
    {.index = H::kLeadVol, .id = "LeadVol", .defaultValue = 1.0f, .name = "LeadVol", .type = &kLevelType},
    {.index = H::kHarmVol, .id = "HarmVol", .defaultValue = 0.7f, .name = "HarmVol", .type = &kLevelType},
    LUMORA_VOICE_ROWS(H::kOn1, "On", "On", &kOnOffType, 1.0f, 1.0f, 1.0f, 1.0f),
    LUMORA_VOICE_ROWS(H::kMode1, "Mode", "Mode", &kModeType, 0.0f, 0.0f, 0.0f, 0.0f),
    LUMORA_VOICE_ROWS(H::kNote1, "Note", "Note", &kScaleNoteType, 0.36f, 0.36f, 0.72f, 0.72f),
    LUMORA_VOICE_ROWS(H::kVol1, "Vol", "Vol", &kLevelType, 1.0f, 1.0f, 1.0f, 1.0f),
    LUMORA_VOICE_ROWS(H::kPan1, "Pan", "Pan", &kPanType, 0.0f, 1.0f, 0.0f, 1.0f),
    LUMORA_VOICE_ROWS(H::kFormant1, "Formant", "Formant", &kFormantType, 0.5f, 0.5f, 0.5f, 0.5f),
    LUMORA_VOICE_ROWS(H::kDelay1, "Delay", "Delay", &kDelayNoteType, 0.0f, 0.0f, 0.0f, 0.0f),
    {.index = H::kEqOn, .id = "EQOn", .defaultValue = 0.0f, .name = "EQ On", .type = &kOnOffType},
    {.index = H::kEqHigh, .id = "EQHigh", .defaultValue = 0.5f, .name = "EQ High", .type = &kEqGainType},
    {.index = H::kEqHighF, .id = "EQHighF", .defaultValue = 0.5f, .name = "EQ High F", .type = &kEqHighType},
    {.index = H::kEqMid, .id = "EQMid", .defaultValue = 0.5f, .name = "EQ Mid", .type = &kEqGainType},
    {.index = H::kEqMidF, .id = "EQMidF", .defaultValue = 0.5f, .name = "EQ Mid Freq", .type = &kEqMidType},
    {.index = H::kEqLow, .id = "EQLow", .defaultValue = 0.5f, .name = "EQ Low", .type = &kEqGainType},
    {.index = H::kEqLowF, .id = "EQLowF", .defaultValue = 0.5f, .name = "EQ Low Freq", .type = &kEqLowType},
};
#undef LUMORA_VOICE_ROWS

// Lengths in quarter-note beats, entry for entry with kDelayNoteType: position 13 is "1/4" and
// 1.0, position 12 is "1/8D" and 0.75.
const float VocalHarmonizer::kDelayBeats[21] = {0.0f,      0.0625f, 0.083333f, 0.09375f, 0.125f, 0.166667f,
                                                0.1875f,   0.25f,   0.333333f, 0.375f,   0.5f,   0.666667f,
                                                0.75f,     1.0f,    1.333333f, 1.5f,     2.0f,   2.5f,
                                                3.0f,      3.5f,    4.0f};

// Turns a position in a mode's note list into the number the core works with. Its unit depends on
// the mode, so it is only meaningful together with that mode. The clamps keep an out-of-range mode
// or index from reading past a table.
int VocalHarmonizer::noteInterval(int mode, int index) {
    switch (std::clamp(mode, 0, int(HarmonizerCore::kModeCount) - 1)) {
    case HarmonizerCore::kScaleMode: return kScaleIntervals[std::clamp(index, 0, 14)];
    // Semitones above an eighth of the reference pitch. With a 440 Hz reference that base is 55
    // Hz, so position 23, "A4", gives 36 semitones, three octaves up, which is 440 Hz.
    case HarmonizerCore::kFixedMode: return 59 - std::clamp(index, 0, 61);
    case HarmonizerCore::kTriadMode: return std::clamp(index, 0, 6) - 3;
    default: return 36 - std::clamp(index, 0, 48); // Chroma, Root and Root+Scale
    }
}

// ---- core ----

void HarmonizerCore::prepare(const ZxEffectSetup& setup) {
    // Set first because the history, the lines, the fade step and the filter design below are
    // computed from it.
    sampleRate_ = setup.sampleRate;
    smoothing_ = setup.smoothingCoef;
    input_.allocate(sampleRate_, kHistorySeconds);
    for (int k = 0; k < kVoices; ++k) {
        AutoTuneVoice& v = voices_[k];
        v.init(sampleRate_, true, kLfoPeriods[k]);
        v.voiceId = k;
        v.owner = this;
        v.input = &input_;
        v.formantMode = true;
        // The full-rate refinement: the decimated period alone is up to two samples out, and a
        // voice shifted down by several periods a grain would slip that much each grain (16 cents
        // off a fixed A1 from D4).
        v.refine = true;
        // Every lead down to the range's lowest pitch is voiced: a lead within 11 % of it (58 Hz in
        // "Very Low") was refused and sang unshifted, up to 600 cents from its note.
        // The search reaches 20 % past it, so that the lowest pitch itself lies inside the window.
        v.lowestPitchReach = 1.2f;
        v.setDetection(0);
        v.stableLimit = 10;
        v.formantRatio = formant_[k];
        v.delayHumanize = timeHumanize_;
        v.pitchHumanize = tuneHumanize_;
        v.setRange(rangeIndex_);
        Line& line = lines_[k];
        // At least two samples, so that setDelay's limit of length minus one leaves room for a
        // delay.
        line.buffer.allocate(std::max(2, int(H::kMaxDelaySeconds * sampleRate_)), 0);
        line.index = 0;
        line.fade = 0.0f;
        line.tapNew = line.tapOld = delay_[k]; // the delay the values ask for, from the first sample
        // One fade lasts 20 ms: 882 samples at 44.1 kHz.
        line.step = 1.0f / (kTapFadeSeconds * sampleRate_);
        shift_[k] = float(interval_[k]);
        voicedMs_[k] = 0.0f;
    }
    rangeChanged_ = false;
    // The bands jump to their targets here, so that playback doesn't open with a filter sweep.
    for (EqBand& band : eq_) {
        band.gain = band.targetGain;
        band.hz = band.targetHz;
        designEq(band, true);
    }
    // A countdown of 1 makes the first processed sample run updateEq; after that it runs about
    // once a millisecond, every 44 samples at 44.1 kHz.
    eqCountdown_ = 1;
    eqReload_ = std::max(1, int(0.001f * sampleRate_));
    settle();
    glide_.maxStep = 2.0f;
    tune_.store(0.5f, std::memory_order_relaxed);
}

void HarmonizerCore::setTimeHumanize(float x) {
    timeHumanize_ = x;
    for (AutoTuneVoice& v : voices_)
        v.delayHumanize = x;
}

void HarmonizerCore::setTuneHumanize(float x) {
    // Stored already scaled, so that prepare can hand the same number to the voices: a setting of
    // 0.2 becomes 0.008.
    tuneHumanize_ = kPitchHumanizeDepth * x;
    for (AutoTuneVoice& v : voices_)
        v.pitchHumanize = tuneHumanize_;
}

void HarmonizerCore::setInterval(int k, int v) {
    interval_[k] = v;
    if (mode_[k] == kTriadMode)
        shift_[k] = float(v);
}

void HarmonizerCore::setFormant(int k, float semitones) {
    // Kept here as well as in the voice, because prepare writes it to the voices again after
    // initialising them.
    formant_[k] = std::pow(kSemitoneRatio, semitones);
    voices_[k].formantRatio = formant_[k];
}

// Stores the delay for a voice without touching the running taps; process picks it up when the
// current cross-fade ends. The limit depends on the line's length, so the line has to be allocated
// first.
void HarmonizerCore::setDelay(int k, float samples) {
    const float longest = H::kMaxDelaySeconds * sampleRate_;
    // NaN, infinity and negative lengths all become no delay, which also keeps the halving below
    // finite.
    if (!std::isfinite(samples) || samples < 0.0f)
        samples = 0.0f;
    // Halving instead of cutting off keeps a tempo-synced delay on a related note length: with the
    // 3 s limit, four beats at 60 BPM, 4 s, become 2 s.
    for (int i = 0; i < 160 && samples > longest; ++i) // a float halves below 3 s within 160 steps
        samples *= 0.5f;
    // The tap one sample short of the line's length still delays; the full length would read the
    // sample just written.
    delay_[k] = std::min(samples, float(std::max(lines_[k].buffer.length - 1, 0)));
}

// Left and right get identical settings. The upper clamp keeps the corner below half the sample
// rate: at 44.1 kHz it is 19845 Hz, so a setting of 20000 Hz is lowered to that.
void HarmonizerCore::designEq(EqBand& band, bool reset) {
    const float hz = std::clamp(band.hz, 1.0f, 0.45f * sampleRate_);
    band.left.set(hz, band.gain, 0.0f, sampleRate_, reset);
    band.right.set(hz, band.gain, 0.0f, sampleRate_, reset);
}

// Moves gain and frequency a fifth of the remaining way per call, so a gain going from 1 to 2
// passes 1.2, 1.36 and 1.488. The filters are redesigned only when a value moved, which spares the
// cost while a band is at rest.
void HarmonizerCore::updateEq() {
    for (EqBand& band : eq_) {
        bool moved = false;
        for (auto [current, target] : {std::pair{&band.gain, band.targetGain}, std::pair{&band.hz, band.targetHz}}) {
            const float step = (target - *current) * kEqStep;
            // A tiny remaining step lands exactly on the target and doesn't count as movement;
            // without this the approach would only get closer by fractions.
            if (std::fabs(step) < kEqSettled) {
                *current = target;
            } else {
                *current += step;
                moved = true;
            }
        }
        if (moved)
            designEq(band, false);
    }
}

// Drops any glide in progress by putting the smoothed levels on their targets. The equaliser bands
// aren't included; prepare sets those itself.
void HarmonizerCore::settle() {
    lead_ = leadTarget_;
    harm_ = harmTarget_;
    eqMix_ = eqTarget_;
    std::copy(std::begin(gainLeft_), std::end(gainLeft_), std::begin(voiceLeft_));
    std::copy(std::begin(gainRight_), std::end(gainRight_), std::begin(voiceRight_));
}

void HarmonizerCore::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    // A new range is applied to the voices once, at the head of a block, rather than between
    // samples.
    if (rangeChanged_) {
        rangeChanged_ = false;
        for (AutoTuneVoice& v : voices_)
            v.setRange(rangeIndex_);
    }
    // Increments are worked out once per piece and then added per sample, so levels ramp instead
    // of stepping. All of them must be recomputed together at a piece's start, from the values the
    // last piece ended on.
    forEachGlidePiece(n, smoothing_, [&](int done, int m) {
        const float dLead = glideStep(leadTarget_, lead_, smoothing_);
        const float dHarm = glideStep(harmTarget_, harm_, smoothing_);
        const float dEq = glideStep(eqTarget_, eqMix_, smoothing_);
        float dLeft[kVoices], dRight[kVoices];
        for (int k = 0; k < kVoices; ++k) {
            dLeft[k] = glideStep(gainLeft_[k], voiceLeft_[k], smoothing_);
            dRight[k] = glideStep(gainRight_[k], voiceRight_[k], smoothing_);
        }
        for (int i = done; i < done + m; ++i) {
            lead_ += dLead;
            harm_ += dHarm;
            eqMix_ += dEq;
            for (int k = 0; k < kVoices; ++k) {
                voiceLeft_[k] += dLeft[k];
                voiceRight_[k] += dRight[k];
            }
            if (--eqCountdown_ <= 0) {
                eqCountdown_ = eqReload_;
                updateEq();
            }
            const float l = inL[i], r = inR[i];
            // Must come before the voices tick: they share this one history, and all four then see
            // the same newest sample.
            input_.push(l, r);
            float sumL = 0.0f, sumR = 0.0f;
            for (int k = 0; k < kVoices; ++k) {
                const float e = voices_[k].tick();
                Line& line = lines_[k];
                const int length = line.buffer.length;
                float* data = line.buffer.data;
                // Written before the taps are read, so a delay of zero returns this very sample.
                data[line.index] = e;
                line.fade += line.step;
                // The fade never stops: when it passes 1 the new tap becomes the old one and the
                // latest requested delay becomes the new. At that moment the old tap has full
                // weight, so there is no jump. With both taps equal the output is just that tap. A
                // changed delay therefore waits up to 20 ms and then takes 20 ms to fade in.
                if (line.fade > 1.0f) {
                    line.tapOld = line.tapNew;
                    line.tapNew = delay_[k];
                    line.fade = 0.0f;
                }
                // The fraction of a sample is dropped. Adding the length once is enough to wrap
                // only while a tap stays below the line's length, which setDelay's limit provides.
                int oldAt = line.index - int(line.tapOld), newAt = line.index - int(line.tapNew);
                if (oldAt < 0)
                    oldAt += length;
                if (newAt < 0)
                    newAt += length;
                if (++line.index >= length)
                    line.index = 0;
                const float d = (1.0f - line.fade) * data[oldAt] + line.fade * data[newAt];
                sumL += d * voiceLeft_[k];
                sumR += d * voiceRight_[k];
            }
            // The filters run even when the equaliser is off, so their states already follow the
            // signal when eqMix_ starts to rise. Only the harmony passes through them; the lead
            // doesn't.
            float eqL = sumL, eqR = sumR;
            for (EqBand& band : eq_) {
                eqL = band.left.process(eqL);
                eqR = band.right.process(eqR);
            }
            outL[i] = ((1.0f - eqMix_) * sumL + eqMix_ * eqL) * harm_ + l * lead_;
            outR[i] = ((1.0f - eqMix_) * sumR + eqMix_ * eqR) * harm_ + r * lead_;
        }
    });
    // A low section rings down for seconds once the harmony stops: its states are cleared before
    // they turn subnormal.
    for (EqBand& band : eq_)
        for (ZxShelfFilter* f : {&band.left, &band.right})
            for (float& state : f->state)
                if (std::fabs(state) < 1e-20f)
                    state = 0.0f;
}

// Returns the shift in semitones from the note nearest to the lead, for every mode but Fixed,
// which targetFrequency works out itself.
float HarmonizerCore::wantedShift(int k, int nearest) const {
    const int v = interval_[k];
    const int pc = wrap12(nearest);
    // The chord number is three times the root plus the chord kind, so 16 is root 5, kind 1. The
    // clamp makes a negative number behave as chord 0.
    const int chord = std::clamp(chord_, 0, 35);
    const int root = chord / 3;
    // Roots at or above the split are taken an octave lower in the two root modes.
    const int q = root >= rootSplit_ ? 1 : 0;
    switch (mode_[k]) {
    case kScaleMode: {
        // Degree of the harmony note within the key. Adding 12 first keeps the sum from going
        // negative for intervals down to an octave below.
        const int degree = wrap12(wrap12(v + 12 + pc) - key_ + 12);
        return float(v + (scaleDegreeShift(scale_, degree) != 0 ? 1 : 0));
    }
    case kChromaMode: return float(v);
    case kTriadMode: {
        if (v == 0)
            return 0.0f;
        // The chord's three pitch classes: the root, the fifth, and a middle note 4, 3 or 5
        // semitones up for kinds 0, 1 and 2.
        bool marked[12] = {};
        const int kind = chord % 3;
        marked[root] = true;
        marked[wrap12(root + (kind == 0 ? 4 : kind == 1 ? 3 : 5))] = true;
        marked[wrap12(root + 7)] = true;
        const int direction = v < 0 ? -1 : 1;
        int counted = 0, steps = 0;
        // Walks a semitone at a time away from the lead and counts chord notes; the starting note
        // itself isn't counted. With chord 0 marking 0, 4 and 7, pitch class 4 and v of 2, it
        // meets 7 after 3 steps and 0 after 8, so the shift is +8. Going down, the sum turns
        // negative, and wrap12 must still return 0 to 11 because it indexes the array. The 48
        // steps are only a backstop.
        while (counted < std::abs(v) && steps < 48) {
            steps += 1;
            if (marked[wrap12(pc + direction * steps)])
                ++counted;
        }
        return float(direction * steps);
    }
    // Subtracting the lead's note makes the target absolute, so the harmony stays put while the
    // lead moves. Root 9 with a split of 7 and v of 12 aims at 9 + 12 + 36 - 12 = 45; a lead on 57
    // is shifted by -12.
    case kRootMode: return float(root + v + 36 - 12 * q - nearest);
    case kRootScaleMode: {
        // The same target as in Root mode with 24 held back, raised a semitone when its degree
        // calls for it. The octaves left out don't affect the degree.
        const int t = root + v + 12 - 12 * q;
        return float(t + 24 - nearest + (scaleDegreeShift(scale_, wrap12(t - key_)) != 0 ? 1 : 0));
    }
    default: return float(v);
    }
}

// Gives the frequency voice k should sing for a detected one. It carries state per voice between
// calls, the current shift and the time spent voiced, so calls for one voice must follow the order
// of the signal.
float HarmonizerCore::targetFrequency(int k, bool voiced, float frequency, float elapsedMs) {
    if (k < 0 || k >= kVoices)
        return frequency;
    // An unvoiced stretch restarts the voiced time but keeps the last shift, so the next note
    // glides on from there.
    if (!voiced) {
        voicedMs_[k] = 0.0f;
        return frequency;
    }
    const float c = std::log(frequency / reference_) * kSemitonesPerLn + 60.0f;
    // Written as a negated range so that NaN fails too: a frequency of 0 gives minus infinity and
    // a negative one NaN, and both go back unchanged. It also keeps the conversion to int in
    // range.
    if (!(c > -1000.0f && c < 1000.0f))
        return frequency;
    const int whole = int(std::floor(c));
    // Rounds to the nearest semitone; an exact half goes down.
    const int nearest = c - float(whole) > 0.5f ? whole + 1 : whole;
    float wanted;
    // Fixed mode measures from the exact frequency, so the lead's detuning is cancelled: a 225 Hz
    // lead still ends on 440 Hz once the glide is done. The other modes aim at a whole number of
    // semitones, which carries the lead's own detuning into the harmony.
    if (mode_[k] == kFixedMode)
        wanted = std::log(std::pow(kSemitoneRatio, float(interval_[k])) * reference_ * 0.125f / frequency) *
                 kSemitonesPerLn;
    else
        wanted = wantedShift(k, nearest);
    glide_.step(shift_[k], wanted, voicedMs_[k], elapsedMs);
    // The voices share this one reading, so it shows whichever wrote last. A shift equal to the
    // interval reads 0.5, and half a semitone or more either way reaches the ends.
    tune_.store(std::clamp(shift_[k] - float(interval_[k]) + 0.5f, 0.0f, 1.0f), std::memory_order_relaxed);
    return frequency * std::pow(kSemitoneRatio, shift_[k]);
}

// ---- module ----

VocalHarmonizer::VocalHarmonizer(kxDSP_Parent* parent, kxStreamInfo* streamInfo)
    : ZxEffectModule(parent, streamInfo) {
    readTempo();
}

bool VocalHarmonizer::prepare(kxStreamInfo* streamInfo) {
    if (streamInfo)
        this->streamInfo = streamInfo;
    // Read before the base class prepares, so that a synced delay computed from then on has a
    // valid tempo. It works from the member, which is why the new pointer is stored first.
    readTempo();
    return ZxEffectModule::prepare(streamInfo);
}

// When no tempo is reported the last known one stays; the default is used only if there has never
// been one. At 120 BPM and 48 kHz the result is 24000 samples. The negated test also catches NaN.
void VocalHarmonizer::readTempo() {
    const double beatsPerSample = safeBeatsPerSample(streamInfo);
    if (beatsPerSample > 0.0)
        samplesPerBeat_ = 1.0 / beatsPerSample;
    else if (!(samplesPerBeat_ > 0.0))
        samplesPerBeat_ = kDefaultSamplesPerBeat;
}

// Note and Delay values change meaning with another parameter, so their type is chosen from the
// whole set of values rather than from the table.
const kxParameterType* VocalHarmonizer::displayType(int index, const float* values) {
    if (index >= kNote1 && index < kNote1 + 4)
        return kNoteTypes[modeOf(values[kMode1 + index - kNote1])];
    if (index >= kDelay1 && index < kDelay1 + 4)
        return kOnOffType.toIndex(values[kSync]) != 0 ? static_cast<const kxParameterType*>(&kDelayNoteType)
                                                       : &kDelayMsType;
    return kParameters[index].type;
}

void VocalHarmonizer::applyNote(int k) {
    const int mode = modeOf(appliedValue(kMode1 + k));
    // The mode goes first because setInterval looks at it. The stored note value is then read
    // through the new mode's list, so changing the mode alone can change the interval.
    core_.setMode(k, mode);
    core_.setInterval(k, noteInterval(mode, kNoteTypes[mode]->toIndex(appliedValue(kNote1 + k))));
}

// Synced, the value picks one of 21 note lengths: 0.65 gives position 13, one beat. Otherwise it
// is squared over 0 to 1000 ms: 0.5 is 250 ms, or 11025 samples at 44.1 kHz.
void VocalHarmonizer::applyDelay(int k) {
    const float x = appliedValue(kDelay1 + k);
    float samples;
    if (sync_)
        samples = kDelayBeats[std::clamp(int(20.0f * x + 0.5f), 0, 20)] * float(samplesPerBeat_);
    else
        samples = 1000.0f * x * x * core_.sampleRate() * 0.001f;
    core_.setDelay(k, samples);
}

void VocalHarmonizer::applyVoiceGains(int k) {
    const float vol = appliedValue(kVol1 + k);
    const float v = appliedValue(kOn1 + k) > 0.5f ? vol * vol : 0.0f;
    const float p = appliedValue(kPan1 + k);
    core_.setVoiceGains(k, (p >= 0.5f ? 2.0f - 2.0f * p : 1.0f) * v, (p > 0.5f ? 1.0f : 2.0f * p) * v);
}

// The per-voice gain, note and delay branches ignore the value passed in and read appliedValue,
// because several parameters combine there; the new value must therefore be stored before this is
// called.
void VocalHarmonizer::applyParameter(int index, float value) {
    const kxParameterType* type = kParameters[index].type;
    if (index >= kOn1 && index < kOn1 + 4)
        return applyVoiceGains(index - kOn1);
    if (index >= kVol1 && index < kVol1 + 4)
        return applyVoiceGains(index - kVol1);
    if (index >= kPan1 && index < kPan1 + 4)
        return applyVoiceGains(index - kPan1);
    if (index >= kMode1 && index < kMode1 + 4)
        return applyNote(index - kMode1);
    if (index >= kNote1 && index < kNote1 + 4)
        return applyNote(index - kNote1);
    if (index >= kFormant1 && index < kFormant1 + 4)
        return core_.setFormant(index - kFormant1, type->toPlain(value));
    if (index >= kDelay1 && index < kDelay1 + 4)
        return applyDelay(index - kDelay1);
    switch (index) {
    case kRange: core_.setRange(type->toIndex(value)); break;
    case kKey: core_.setKey(type->toIndex(value)); break;
    case kScale: core_.setScale(type->toIndex(value)); break;
    case kTimeHumanize: core_.setTimeHumanize(value); break;
    case kTuneHumanize: core_.setTuneHumanize(value); break;
    case kSmooth: core_.setSmooth(type->toPlain(value)); break;
    case kReference: core_.setReference(type->toPlain(value)); break;
    // The same delay values now mean note lengths instead of milliseconds, or the reverse, so all
    // four are worked out again.
    case kSync:
        sync_ = value > 0.5f;
        for (int k = 0; k < 4; ++k)
            applyDelay(k);
        break;
    case kRootOctSplit: core_.setRootSplit(type->toIndex(value)); break;
    // Squaring gives a finer range at low levels: 0.7 becomes a gain of 0.49, about -6.2 dB.
    case kLeadVol: core_.setLeadVol(value * value); break;
    case kHarmVol: core_.setHarmVol(value * value); break;
    case kEqOn: core_.setEqOn(value > 0.5f); break;
    // The band number relies on gain and frequency indices alternating, High, Mid, Low, so halving
    // the distance gives 0, 1 or 2. Decibels become a linear gain: +6 dB is about 1.995.
    case kEqHigh:
    case kEqMid:
    case kEqLow: core_.setEqGain((index - kEqHigh) / 2, std::pow(10.0f, type->toPlain(value) * 0.05f)); break;
    case kEqHighF:
    case kEqMidF:
    case kEqLowF: core_.setEqFrequency((index - kEqHighF) / 2, type->toPlain(value)); break;
    default: break;
    }
}

void VocalHarmonizer::hostInfoChanged(unsigned changeMask, double value) {
    ZxEffectModule::hostInfoChanged(changeMask, value);
    // The tempo must be refreshed before the synced delays are recomputed from it. Delays in
    // milliseconds don't depend on it and are left alone.
    readTempo();
    if (sync_)
        for (int k = 0; k < 4; ++k)
            applyDelay(k);
}

// Follows the held notes to name the chord the Triad and root modes use. It reads three bytes, so
// the message must be that long. Only a note-on returns true: releases and the all-off controllers
// are acted on but still return false.
bool VocalHarmonizer::handleMidi(const uint8_t* message) {
    if (!message)
        return false;
    const int type = message[0] & 0xF0;
    const int key = message[1] & 0x7F;
    bool taken = false;
    // A note-on with velocity 0 counts as a release, as MIDI defines it, and falls to the next
    // branch.
    if ((type == 0x90 || type == kEventNote) && message[2] > 0) {
        triad_.add(key);
        taken = true;
    } else if (type == 0x90 || type == kEventNote || type == 0x80) {
        triad_.remove(key);
    } else if (type == 0xB0 && (message[1] == 120 || message[1] == 123)) {
        triad_.clear();
    } else {
        return false;
    }
    // Reached only after a note or an all-off message. The chord goes to the atomic that getData
    // reads and separately to the core.
    const int32_t chord = triad_.chordName(nullptr);
    chordIndex_.store(chord, std::memory_order_relaxed);
    core_.setChord(chord);
    return taken;
}

const void* VocalHarmonizer::getData(uint32_t code, int* size) {
    if (code == orb::fourCC("gTxt")) // a constant name per chord: a reader never sees half of one
        return dataAnswer(size, CurrentOrLastTriad::nameOf(chordIndex()), CurrentOrLastTriad::kNameStride);
    if (code == orb::fourCC("tune")) {
        // Copied to a member because the caller receives a pointer, which must stay valid after
        // this returns; the next request overwrites it.
        tune_ = core_.tune();
        return dataAnswer(size, &tune_, int(sizeof tune_));
    }
    return dataAnswer(size, nullptr, 0);
}

} // namespace Orb::Zx
