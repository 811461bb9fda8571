/*
 * Imposes vowel resonances on a stereo signal with one lattice filter per channel, blended with
 * the dry input. A vowel position picks a frame of a gain and lattice coefficients from a table;
 * an LFO and an envelope driven by the input level move that position around a circle. The core's
 * process() cuts each block into pieces for the mix glide, and runPiece() counts samples and calls
 * control() at a fixed interval to glide the gain and coefficients shared by both channels. The
 * setters keep their raw values, because prepare() has to derive rate-dependent figures again, and
 * the position is published through an atomic for getData().
 */
#include "engine/effects/vocal/TalkBox.h"

#include "engine/effects/modulation/TempoLock.h"
#include "engine/effects/vocal/VocalTables.h"
#include "platform/Random.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

namespace {
constexpr float kGuard = 1e-8f;
// Time between control() calls: 32 samples at 44.1 kHz, 35 at 48 kHz.
constexpr float kControlSeconds = 0.00073f;
constexpr int kFrames = kTalkBoxVowelFrameCount;
// A safety bound on the filtered signal far above any sensible level (+24 dB): a resonant frame fed
// its own output again and again (in place, block after block) would otherwise grow without end.
constexpr float kWetLimit = 15.9f;
// At and below this rate the lattices run at twice the rate: three rows of a 22.05 kHz stream ran
// at 7.35 kHz, the vowels' formants at half their frequencies.
constexpr float kDoublingRate = 32000.0f;

// An index outside the table falls back to the first frame. Element 0 of a frame is the gain and
// the lattice coefficients follow it.
const float* frameAt(int index, bool highRate) {
    const int f = index >= 0 && index < kFrames ? index : 0;
    return highRate ? kTalkBoxVowelFramesHigh[f] : kTalkBoxVowelFrames[f];
}

// The frame a vowel position selects (position 1 wraps to the first frame).
int frameOf(float position) {
    const int f = int(position * float(kFrames));
    return f >= 0 && f < kFrames ? f : 0;
}
} // namespace

void TalkBoxCore::prepare(const ZxEffectSetup& setup) {
    sampleRate_ = setup.sampleRate;
    baseSmoothing_ = setup.smoothingCoef;
    rows_ = 3;
    doubled_ = sampleRate_ <= kDoublingRate;
    for (ZxQuadFilter* f : {&upL_, &upR_, &downL_, &downR_})
        f->init(); // the half band
    float halved = doubled_ ? 2.0f * sampleRate_ : sampleRate_;
    // Each halving of the rate doubles the rows, so a row's own rate stays near what the tables
    // expect: 44.1 kHz over 3 rows gives 14.7 kHz, 96 kHz over 6 rows gives 16 kHz. The limit of
    // 48 rows allows four halvings.
    while (halved > 64000.0f && rows_ < 48) {
        halved *= 0.5f;
        rows_ *= 2;
    }
    // Judged after the halvings, so 88.2 kHz uses the same table as 44.1 kHz, and 96 kHz the same
    // as 48 kHz.
    highRate_ = halved > 46000.0f;
    ditherState_ = 9999;
    // The first sample processed then runs control() at once.
    countdown_ = 1;
    peak_ = envelope_ = 0.0f;
    interval_ = std::max(1, int(sampleRate_ * kControlSeconds));
    // Applied once per control tick, not per sample: at 44.1 kHz it is 0.0227 every 32 samples, a
    // time constant of about 32 ms.
    smoothing_ = std::min(1.0f, 1000.0f / sampleRate_);
    // The values applied before the rate was known: derive them again.
    setFormant(formantX_);
    setAttack(attackX_);
    setRelease(releaseX_);
    // Needs sampleRate_ and interval_, both set above.
    setLfo(sync_, rateX_, wave_, beatsPerSample_);
    setVowel(vowel_);
    const float* frame = frameAt(frameOf(vowel_), highRate_);
    gain_ = frame[0];
    // Starts on the selected frame instead of gliding from old coefficients. The copy carries no
    // formant shift; control() glides that in.
    std::copy(frame + 1, frame + 1 + kOrder, coefficients_);
    for (ZxLatticeFilter* lattice : {&left_, &right_}) {
        lattice->setup(coefficients_, kOrder, &gain_, rows_);
        if (lattice->stateBuffer)
            std::fill(lattice->stateBuffer, lattice->stateBuffer + rows_ * (kOrder + 1), 0.0f);
    }
    mix_ = mixTarget_;
}

// Publishes the unmodulated position at once; the next control() replaces it with the modulated
// one. Relaxed order is enough, as no other data depends on this value.
void TalkBoxCore::setVowel(float x) {
    vowel_ = x;
    position_.store(x, std::memory_order_relaxed);
}

// The factor runs from 0.67 to 1.33 and is 1, no shift, at x = 0.5.
void TalkBoxCore::setFormant(float x) {
    formantX_ = x;
    // Each table is read at its own row rate, so the shift is the same at every rate.
    formantFactor_ = 0.66f * x + 0.67f;
}

void TalkBoxCore::setLfo(bool sync, float rateX, int wave, double beatsPerSample) {
    sync_ = sync;
    rateX_ = rateX;
    wave_ = std::clamp(wave, 0, int(kRandom));
    beatsPerSample_ = beatsPerSample;
    cyclesPerBeat_ = syncedCyclesPerBeat(rateX);
    const double perSample =
        sync ? cyclesPerBeat_ * beatsPerSample : ControlLfo::freeRate(rateX, sampleRate_);
    lfo_.setRate(perSample, interval_, wave_ >= kSampleHold);
}

// A signed square, finer around the centre: 0.5 gives 0, 0.75 gives 0.25, and the ends give -1 and
// 1.
void TalkBoxCore::setLfoDepth(float x) {
    const float b = x - 0.5f;
    lfoDepth_ = 4.0f * b * std::abs(b);
}

// The depth spans -0.5 to 0.5, half the vowel circle either way. It is never exactly zero, so a
// releasing envelope settles on a tiny value instead of decaying towards denormals.
void TalkBoxCore::setEnvDepth(float x) {
    envDepth_ = x - 0.5f;
    if (std::abs(envDepth_) < kGuard)
        envDepth_ = kGuard;
}

void TalkBoxCore::lockToSong(double beats) {
    if (sync_ && wave_ != kRandom)
        lfo_.lock(beats, cyclesPerBeat_, true);
}

// Moves only a free-running LFO on by the given frames, then clears the level followers.
void TalkBoxCore::settle(int frames) {
    if (!sync_)
        lfo_.skip(frames, interval_);
    peak_ = envelope_ = 0.0f;
}

// The envelope is an offset to the vowel position that works downwards: above the threshold it is
// pulled to nearly zero, below it drifts to envDepth_. Loud input therefore brings the vowel to
// its set place. The attack slows for peaks under 0.25; a peak of 0.1 moves at 0.4 of the attack
// coefficient.
void TalkBoxCore::control() {
    if (peak_ > threshold_)
        envelope_ += std::min(4.0f * peak_ * attack_, attack_) * (kGuard - envelope_);
    else
        envelope_ += (envDepth_ - envelope_) * release_;
    // Falls by a tenth per tick, which halves it in about 5 ms at 44.1 kHz.
    peak_ *= 0.9f;
    // The waves "Sine|Tri|Saw|Square|S&H|Random": the last two are the LFO's held and gliding
    // random shapes.
    const auto shape = ControlLfo::Shape(wave_ < kSampleHold ? wave_ : wave_ + 1);
    const float v = lfo_.tick(shape, [] { return float(platform::rand()) / float(platform::kRandMax); });
    // fmod keeps the sign of its dividend, so 8 is added to wrap negative sums upwards: vowel 0.3
    // with envelope -0.5 gives 7.8, hence 0.8.
    float w = std::fmod(v * lfoDepth_ + vowel_ + envelope_ + 8.0f, 1.0f);
    if (!(w >= 0.0f && w < 1.0f))
        w = 0.0f; // a non-finite input (the peak) must not reach the frame index
    position_.store(w, std::memory_order_relaxed);
    // A 16-bit congruential sequence; the cast supplies the modulus.
    ditherState_ = uint16_t(ditherState_ * 13709u + 13849u);
    // Rounds at random in proportion to the fraction: 10.25 selects frame 11 on about a quarter of
    // the ticks and frame 10 otherwise. The glide below averages these into a position between
    // frames.
    const float scaled = w * float(kFrames);
    int j = int(scaled);
    if (scaled - float(j) > float(ditherState_) / 65535.0f)
        ++j;
    // Rounding up from the last frame wraps to the first.
    const float* frame = frameAt(j >= kFrames ? 0 : j, highRate_);
    gain_ += (frame[0] - gain_) * smoothing_;
    // Reads the frame's coefficients at stretched places. With a factor of 1.33, k = 10 reads
    // place 13.3, which is frame[14] plus 0.3 of the step to frame[15]. Places from 19 up hold
    // frame[20], so nothing past it is read.
    for (int k = 0; k < kOrder; ++k) {
        const float q = float(k) * formantFactor_;
        const int i = int(q);
        const float target =
            i > 18 ? frame[20] : frame[1 + i] + (frame[2 + i] - frame[1 + i]) * (q - float(i));
        coefficients_[k] += (target - coefficients_[k]) * smoothing_;
    }
}

void TalkBoxCore::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    forEachGlidePiece(n, baseSmoothing_, [&](int done, int m) {
        runPiece(inL + done, inR + done, outL + done, outR + done, m);
    });
    // Tiny leftovers are cleared once per block, before they can become slow denormals.
    if (std::abs(envelope_) < 1e-20f)
        envelope_ = 0.0f;
    if (peak_ < 1e-20f)
        peak_ = 0.0f;
}

void TalkBoxCore::runPiece(const float* inL, const float* inR, float* outL, float* outR, int n) {
    const float d = glideStep(mixTarget_, mix_, baseSmoothing_);
    for (int i = 0; i < n; ++i) {
        // Both inputs are read before either output is written, so processing in place works.
        const float l = inL[i] + kGuard, r = inR[i] + kGuard;
        // The sum is not halved: full scale on both channels gives a peak of 2, and opposite
        // phases cancel.
        const float a = std::abs(l + r);
        peak_ = a > peak_ ? a : peak_; // NaN input leaves the peak alone
        // The countdown carries over between pieces and blocks, so the control rate does not
        // depend on block size.
        if (--countdown_ <= 0) {
            countdown_ = interval_;
            control();
        }
        const float mix = mix_ + d;
        const auto wet = [](ZxLatticeFilter& f, float x) { return std::clamp(f.tick(x), -kWetLimit, kWetLimit); };
        float wl, wr;
        if (doubled_) {
            // Each sample followed by a zero, low-passed at the old Nyquist frequency; the lattice's
            // two outputs low-passed again, the second kept.
            const auto twice = [&](ZxLatticeFilter& f, ZxQuadFilter& up, ZxQuadFilter& down, float x) {
                // The factor 2 makes up for the level lost to the inserted zero. This first output
                // is dropped, but the filters must still run to keep their state in step.
                down.process(double(wet(f, float(up.process(2.0 * double(x))))));
                return float(down.process(double(wet(f, float(up.process(0.0))))));
            };
            wl = twice(left_, upL_, downL_, l);
            wr = twice(right_, upR_, downR_, r);
        } else {
            wl = wet(left_, l);
            wr = wet(right_, r);
        }
        outL[i] = l + (wl - l) * mix;
        outR[i] = r + (wr - r) * mix;
        mix_ += d;
    }
}

// ---- module ---------------------------------------------------------------------------------

namespace {

// The 13 vowel names, by the truncation of 12.9 x.
class VowelType : public kxParameterTypeFloat {
public:
    // Scaling by 12.9 keeps x = 1 inside the last entry, which starts at about 0.93. The default
    // 0.3 gives 3.87, hence "AH".
    static constexpr const char* kNames[13] = {"OO", "OU", "AU", "AH", "AA", "AE", "EA",
                                               "EE", "EH", "ER", "UH", "OH", "OO"};
    VowelType() : kxParameterTypeFloat(nullptr, nullptr, 0.0f, 1.0f) {}
    // A vowel's name typed back gives the middle of its span (the first of the two "OO"s);
    // other text is read as a number.
    float fromText(const char* text, float current) const override {
        while (text && *text == ' ')
            ++text;
        // Every name has two letters, so text[2] is the character after a match; it is read only
        // once the match has succeeded. "EE" returns 7.5 / 12.9, about 0.58.
        for (int i = 0; text && i < 13; ++i)
            if (typedTextStartsWith(text, kNames[i]) && (text[2] == 0 || text[2] == ' '))
                return std::min(1.0f, (float(i) + 0.5f) / 12.9f);
        return kxParameterTypeFloat::fromText(text, current);
    }
    void toText(char* out, int size, float x) const override {
        if (!out || size <= 0)
            return;
        const float v = std::isnan(x) ? 0.0f : std::clamp(x, 0.0f, 1.0f);
        const char* name = kNames[std::clamp(int(12.9f * v), 0, 12)];
        int i = 0;
        for (; name[i] && i < size - 1; ++i)
            out[i] = name[i];
        out[i] = 0;
    }
};

const VowelType kVowelType;
const kxParameterTypeFloat kFormantType("%.2f", "", -12.0f, 12.0f);
const kxParameterTypeOnOff kOnOffType;
const kxParameterTypeLfoRate kLfoRateType("Hz", 0.01f, 10.0f);
// The order must stay that of the wave numbers that control() maps to LFO shapes.
const kxParameterTypeString kWaveType("Sine|Tri|Saw|Square|S&H|Random");
const kxParameterTypeBiPercent kBiPercentType("%+.0f", "%", -100.0f, 100.0f);
const kxParameterTypeFloat kThresholdType("%.1f", "dB", -60.0f, 0.0f);
const kxParameterTypeExp kEnvType("%.1f", "s", 0.1f, 10.0f);
const kxParameterTypePercent kPercentType("%.0f", "%", 0.0f, 100.0f);

} // namespace

// displayType() indexes this table by parameter number, so entries must keep the order of the
// enum.
const kxParameterInfo TalkBox::kParameters[kParameterCount] = {
    {.index = kVowel, .id = "Vowel", .defaultValue = 0.3f, .name = "Vowel", .type = &kVowelType},
    {.index = kFormant,
     .id = "Formant",
     .defaultValue = 0.5f,
     .name = "Formant Shift",
     .type = &kFormantType},
    {.index = kLfoSync, .id = "LfoSync", .defaultValue = 0.0f, .name = "LFO Sync", .type = &kOnOffType},
    {.index = kLfoRate, .id = "LfoRate", .defaultValue = 0.5f, .name = "LFO Rate", .type = &kLfoRateType},
    {.index = kLfoWave, .id = "LfoWave", .defaultValue = 0.0f, .name = "LFO Wave", .type = &kWaveType},
    {.index = kLfoDepth,
     .id = "LfoDepth",
     .defaultValue = 0.5f,
     .name = "LFO Depth",
     .type = &kBiPercentType},
    {.index = kEnvThresh,
     .id = "EnvThresh",
     .defaultValue = 0.5f,
     .name = "Env Thresh",
     .type = &kThresholdType},
    {.index = kEnvAttack, .id = "EnvAttack", .defaultValue = 0.33f, .name = "Env Attack", .type = &kEnvType},
    {.index = kEnvRelease,
     .id = "EnvRelease",
     .defaultValue = 0.33f,
     .name = "Env Release",
     .type = &kEnvType},
    {.index = kEnvDepth,
     .id = "EnvDepth",
     .defaultValue = 0.5f,
     .name = "Env Depth",
     .type = &kBiPercentType},
    {.index = kMix, .id = "Mix", .defaultValue = 1.0f, .name = "Mix", .type = &kPercentType},
};

void TalkBox::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    takeParameters();
    lfoControls_.follow(core_, kWaveType, streamInfo);
    ZxEffectModule::process(inputs, outputs, frames, status, offset);
}

// Only raises a flag, which idle() turns into one notice however many tempo changes came between.
void TalkBox::hostInfoChanged(unsigned changeMask, double value) {
    ZxEffectModule::hostInfoChanged(changeMask, value);
    if (lfoControls_.sync && (changeMask & orbPlugin::kHostTempoChanged))
        tempoNotice_.store(true, std::memory_order_release);
}

void TalkBox::idle() {
    ZxEffectModule::idle();
    // The rate's value is unchanged; the notice lets observers refresh what they show for it.
    if (tempoNotice_.exchange(false, std::memory_order_acquire))
        notifyObservers(kxEventParameter, kLfoRate, values[kLfoRate]);
}

const void* TalkBox::getData(uint32_t code, int* size) {
    if (code != kDataVowelPosition)
        return dataAnswer(size, nullptr, 0);
    // Copied to a member because the caller receives a pointer, which must outlive this call. The
    // next call overwrites it.
    shownPosition_ = core_.vowelPosition();
    return dataAnswer(size, &shownPosition_, int(sizeof shownPosition_));
}


void TalkBox::applyParameter(int index, float value) {
    // The LFO controls get first claim on each parameter; a true result means the value has been
    // dealt with.
    if (lfoControls_.take(core_, kWaveType, index, kLfoSync, value))
        return;
    switch (index) {
    case kVowel:
        core_.setVowel(value);
        break;
    case kFormant:
        core_.setFormant(value);
        break;
    case kLfoDepth:
        core_.setLfoDepth(value);
        break;
    case kEnvThresh:
        core_.setThreshold(value);
        break;
    case kEnvAttack:
        core_.setAttack(value);
        break;
    case kEnvRelease:
        core_.setRelease(value);
        break;
    case kEnvDepth:
        core_.setEnvDepth(value);
        break;
    case kMix:
        core_.setMix(value);
        break;
    default:
        break;
    }
}

// Sync is read from the values passed in, not from the module's own.
const kxParameterType* TalkBox::displayType(int index, const float* values) {
    if (index == kLfoRate && kOnOffType.toIndex(values[kLfoSync]) != 0)
        return &kSyncedRateType;
    return kParameters[index].type;
}

} // namespace Orb::Zx
