/*
 * Plays a cloud of short grains read from a ring of recent input, each with its own speed,
 * direction, delay and balance. For each sample, process writes feedback and input into the ring,
 * lets a clock decide whether startGrain fills the next slot, sums the sounding slots and filters
 * the sum. The filtered sum is both the wet output and the source of the feedback. The ring is
 * written towards lower indices, left before right, so a higher index means older sound. A slot is
 * in use exactly while its envelope is above zero.
 */
#include "engine/effects/rhythm/GrainCloud.h"

#include "engine/effects/EffectCommon.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

namespace {

constexpr float kSemitoneLog = 0.057762265f; // ln 2 / 12
constexpr float kRandMax = float(platform::kRandMax);
// One extra stereo frame behind the ring, so that interpolating from the last frame can read two
// indices further without a wrap test.
constexpr int kGuard = 2;

const kxParameterTypeOnOff kOnOffType;
const kxParameterTypeExp kRateType(nullptr, "Hz", 1.0f, 100.0f);
const kxParameterTypeSquared kLengthType("%.1f", "%", 0.0f, 800.0f);
const kxParameterTypeString kDirectionType("Forwards|Reverse|Alternating|Random");
const kxParameterTypeFloat kPitchType("%+.2f", "semi", -12.0f, 12.0f);
const kxParameterTypeSquared kRandomPitchType("%.1f", "%", 0.0f, 100.0f);
const kxParameterTypeString kQuantizeType("Off|1 semi|2 semi|Major|Minor|Fifths|Octaves");
const kxParameterTypeSquared kDelayType("%.0f", "ms", 0.0f, 4000.0f);
const kxParameterTypeSquared kShortDelayType("%.0f", "ms", 0.0f, 2000.0f);
const kxParameterTypeExp kLowCutType(nullptr, "Hz", 20.0f, 1000.0f);
const kxParameterTypeExp kHighCutType(nullptr, "Hz", 1000.0f, 20000.0f);

enum Direction { kForwards, kReverse, kAlternating, kRandom };

} // namespace

// clang-format off
const signed char GrainCloud::kQuantize[7][25] = {
    {-12, -11, -10, -9, -8, -7, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
    {-12, -11, -10, -9, -8, -7, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
    {-12, -10, -10, -8, -8, -6, -6, -4, -4, -2, -2, 0, 0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12},
    {-12, -12, -10, -10, -8, -7, -7, -5, -5, -3, -3, -1, 0, 0, 2, 2, 4, 5, 5, 7, 7, 9, 9, 11, 12},
    {-12, -10, -10, -9, -9, -7, -5, -5, -4, -4, -2, -2, 0, 0, 2, 3, 3, 5, 7, 7, 8, 8, 10, 10, 12},
    {-12, -12, -12, -12, -5, -5, -5, -5, -5, 0, 0, 0, 0, 0, 0, 0, 7, 7, 7, 7, 7, 12, 12, 12, 12},
    {-12, -12, -12, -12, -12, -12, -12, -12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 12, 12, 12, 12, 12, 12, 12},
};
// clang-format on

const kxParameterInfo GrainCloud::kParameters[kParameterCount] = {
    {.index = kRateSync, .id = "RateSync", .defaultValue = 0.0f, .name = "Sync", .type = &kOnOffType},
    {.index = kRate, .id = "Rate", .defaultValue = 0.5f, .name = "Rate", .type = &kRateType},
    {.index = kLength, .id = "Length", .defaultValue = 0.5f, .name = "Length", .type = &kLengthType},
    {.index = kAttack, .id = "Attack", .defaultValue = 0.5f, .name = "Attack", .type = &kEffectPercentType},
    {.index = kDirection, .id = "Direction", .defaultValue = 0.0f, .name = "Direction", .type = &kDirectionType},
    {.index = kProbability, .id = "Probability", .defaultValue = 1.0f, .name = "Probability", .type = &kEffectPercentType},
    {.index = kRandomPan, .id = "RandomPan", .defaultValue = 0.0f, .name = "Random Pan", .type = &kEffectPercentType},
    {.index = kPitch, .id = "Pitch", .defaultValue = 0.5f, .name = "Pitch", .type = &kPitchType},
    {.index = kRandomPitch, .id = "RandomPitch", .defaultValue = 0.0f, .name = "Random Pitch", .type = &kRandomPitchType},
    {.index = kPitchQuantize, .id = "PitchQuantize", .defaultValue = 0.0f, .name = "Pitch Quantize", .type = &kQuantizeType},
    {.index = kDelaySync, .id = "DelaySync", .defaultValue = 0.0f, .name = "Sync", .type = &kOnOffType},
    {.index = kDelay, .id = "Delay", .defaultValue = 0.0f, .name = "Delay", .type = &kDelayType},
    {.index = kRandomDelay, .id = "RandomDelay", .defaultValue = 0.0f, .name = "Random Delay", .type = &kShortDelayType},
    {.index = kAltDelay, .id = "AltDelay", .defaultValue = 0.0f, .name = "Alternating Delay", .type = &kShortDelayType},
    {.index = kFeedback, .id = "Feedback", .defaultValue = 0.0f, .name = "Feedback", .type = &kEffectPercentType},
    {.index = kFeedbackDelay, .id = "FeedbackDelay", .defaultValue = 0.0f, .name = "Feedback Delay", .type = &kDelayType},
    {.index = kLowCut, .id = "LowCut", .defaultValue = 0.0f, .name = "Low Cut", .type = &kLowCutType},
    {.index = kHighCut, .id = "HighCut", .defaultValue = 1.0f, .name = "High Cut", .type = &kHighCutType},
    {.index = kMix, .id = "Mix", .defaultValue = 1.0f, .name = "Mix", .type = &kEffectPercentType},
};

// Two platform draws are combined into one seed, the first moved up by 16 bits.
GrainCloud::GrainCloud(kxDSP_Parent* parent, kxStreamInfo* streamInfo)
    : ZxModule(parent, streamInfo), random_(uint32_t(platform::rand()) * 65536u + uint32_t(platform::rand())) {}

bool GrainCloud::prepare(kxStreamInfo* info) {
    ZxEffect::prepare(info);
    const int frames = std::max(2, int(kHistorySeconds * sampleRate));
    historySize_ = 2 * frames;
    history_.allocate(historySize_, kGuard);
    writeIndex_ = 0;
    // The tail is as long as the ring; process may end it sooner or start it again.
    setTailSeconds(float(frames) / sampleRate);
    tailFrames = frames;
    slots_.fill(Slot{});
    quietFrames_ = 0;
    grainClock_ = 0.0f;
    nextSlot_ = 0;
    alternate_ = false;
    lowCutL_ = lowCutR_ = highCutL_ = highCutR_ = 0.0f;
    applyAllParameters();
    // The smoothed values start at their targets, so that the first block does not glide up from
    // old settings.
    feedbackGain_ = feedbackGainTarget_;
    lowCut_ = lowCutTarget_;
    highCut_ = highCutTarget_;
    return true;
}

int GrainCloud::sounding() const {
    return int(std::count_if(slots_.begin(), slots_.end(), [](const Slot& g) { return g.envelope > 0.0f; }));
}

// Derives rate, grain length and feedback together because each depends on the one before.
void GrainCloud::applyTiming() {
    // Equals 100 to the power of the control, from 1 to 100 Hz; the middle gives 10 Hz.
    const float hz = std::exp(4.605170f * appliedValue(kRate));
    grainRate_ = hz / sampleRate;
    const float length = appliedValue(kLength);
    const float ratio = 800.0f * length * length / 100.0f;
    // ratio is the length measured in grain intervals, so it also tells how many grains overlap. A
    // length of 0.5 gives 2, and at 10 Hz and 48 kHz that is 2 x 4800 = 9600 samples.
    grainLength_ = ratio / grainRate_;
    const float feedback = appliedValue(kFeedback);
    // More overlap makes the sum louder, so the feedback shrinks with it: 0.99 at a ratio of 2,
    // where both branches meet, and about 0.25 at 8. The sign inverts what is fed back.
    feedbackGainTarget_ = ratio >= 2.0f ? -1.98f / ratio * feedback : -0.99f * feedback;
}

void GrainCloud::applyDelays() {
    const float delay = appliedValue(kDelay), feedbackDelay = appliedValue(kFeedbackDelay);
    // Counted in frames, and at least one. The feedback offset below is doubled because it is an
    // index into interleaved samples.
    delaySamples_ = 4000.0f * delay * delay * 0.001f * sampleRate + 1.0f;
    feedbackOffset_ = 2 * int(4000.0f * feedbackDelay * feedbackDelay * 0.001f * sampleRate + 1.0f);
}

void GrainCloud::applyParameter(int index, float x) {
    switch (index) {
    case kRateSync:
        rateSync_ = x >= 0.5f;
        applyTiming();
        break;
    case kRate:
    case kLength:
    case kFeedback:
        applyTiming();
        break;
    case kAttack:
        attackShape_ = (3.0f - 2.0f * x) * x * x;
        break;
    case kProbability:
        // Slightly above 1 at the top, so that even a draw of exactly 1 passes and no grain is
        // left out by chance.
        probability_ = 1.0001f * x;
        break;
    case kRandomPan:
        randomPan_ = x;
        break;
    case kPitch:
        pitch_ = 2.0f * x - 1.0f;
        break;
    case kRandomPitch:
        randomPitch_ = x * x;
        break;
    case kDirection:
        direction_ = std::clamp(kDirectionType.toIndex(x), 0, 3);
        break;
    case kPitchQuantize:
        quantize_ = std::clamp(kQuantizeType.toIndex(x), 0, 6);
        break;
    case kDelaySync:
        delaySync_ = x >= 0.5f;
        applyDelays();
        break;
    case kDelay:
    case kFeedbackDelay:
        applyDelays();
        break;
    case kRandomDelay:
        randomDelaySamples_ = 2000.0f * x * x * 0.001f * sampleRate;
        break;
    case kAltDelay:
        altDelaySamples_ = 2000.0f * x * x * 0.001f * sampleRate;
        break;
    case kLowCut:
        // At the bottom of the range a fixed, very small coefficient stands in, so the low cut
        // takes away little more than a constant offset.
        lowCutTarget_ = x > 0.01f ? onePoleCoefficient(20.0f * std::exp(3.912023f * x) / sampleRate) : 10.0f / sampleRate;
        break;
    case kHighCut: {
        float c = onePoleCoefficient(1000.0f * std::exp(2.995732f * x) / sampleRate);
        if (x > 0.8f)
            c += (x - 0.8f) * 5.0f * (1.33f - c); // 1.33 at the top: the grains pass practically unfiltered
        highCutTarget_ = c;
        break;
    }
    case kMix:
        // Both gains are 0.75 in the middle, so the level does not sag there as it would with 0.5
        // each.
        dryGain_ = 1.0f - x * x;
        wetGain_ = 2.0f * x - x * x;
        break;
    default:
        break;
    }
}

void GrainCloud::hostInfoChanged(unsigned changeMask, double value) {
    ZxEffect::hostInfoChanged(changeMask, value);
    if (changeMask != 0)
        applyDelays();
}

// Fills a free slot for a grain that begins at the current write position. alternate_ must already
// have been flipped for this tick, as it selects the direction and the extra delay.
void GrainCloud::startGrain(Slot& g) {
    const float len = std::max(grainLength_, 2.0f);
    // With a length of at least 2, attack and release both last one sample or more, so neither
    // division meets zero.
    const float attack = std::clamp(len * attackShape_, 1.0f, len - 1.0f);
    const float release = std::floor(len - attack);
    // The first value is above zero, which marks the slot as taken.
    g.envelopeStep = g.envelope = 1.0f / attack;
    g.releaseStep = -1.0f / release;

    const float r = random() * 2.0f / kRandMax - 1.0f;
    // Blends from the set pitch to a random one: at 0 every grain has the set pitch, at 1 the set
    // pitch no longer counts.
    float semitones = 12.0f * (pitch_ + randomPitch_ * (r - pitch_));
    // Adding 12.5 rounds to the nearest semitone and shifts it into the table. In the major row,
    // 4.3 gives index 16 and stays at 4, while 3 gives index 15 and becomes 2.
    if (quantize_ != 0)
        semitones = float(kQuantize[quantize_][std::clamp(int(semitones + 12.5f), 0, 24)]);
    lastSemitones_ = semitones;
    ++started_;
    // Frames per half step, as process reads two points for each sample. Unchanged pitch gives
    // 0.5, and the range of an octave either way gives 0.25 to 1.
    g.speed = std::exp(semitones * kSemitoneLog) * 0.5f;
    // A negative speed plays forwards in time (the history is written towards lower indices).
    if (direction_ == kForwards || (direction_ == kAlternating && alternate_) ||
        (direction_ == kRandom && random() / kRandMax >= 0.5f))
        g.speed = -g.speed;

    float d = random() * randomDelaySamples_ / kRandMax + delaySamples_ + (alternate_ ? 0.0f : altDelaySamples_);
    if (g.speed < -0.5f)
        d -= (2.0f * g.speed + 1.0f) * len; // faster than recorded: start further back
    const long back = 2L * long(d);
    // Doubling a whole number of frames keeps the index even, on a left sample.
    g.readIndex = int((long(writeIndex_) + back % historySize_) % historySize_);
    g.fraction = 0.0f;

    g.gainLeft = g.gainRight = 1.0f;
    if (randomPan_ > 0.0f) {
        // Balance around 1, lowering one side at a time: 1.4 gives left 1 and right 0.6, and 0.6
        // gives left 0.6 and right 1.
        const float p = (random() * 2.0f / kRandMax - 1.0f) * randomPan_ + 1.0f;
        g.gainLeft = p;
        if (p > 1.0f) {
            g.gainLeft = 1.0f;
            g.gainRight = 2.0f - p;
        }
    }
}

// Half a step of a grain's read point, across frames as the fraction leaves 0 .. 1.
float GrainCloud::reachFrames() const {
    // The start point lies at most the three delays back, and up to three grain lengths further
    // for a fast forward grain; reading backwards at up to two frames a sample adds four more.
    return delaySamples_ + randomDelaySamples_ + altDelaySamples_ + 8.0f * std::max(grainLength_, 2.0f);
}

// A single correction is enough because the speed is at most one frame, so the fraction returns to
// 0 .. 1. The index stays even and inside the ring, and process relies on both when it reads up to
// three samples further.
void GrainCloud::moveRead(Slot& g) const {
    g.fraction += g.speed;
    if (g.fraction > 1.0f) {
        g.fraction -= 1.0f;
        g.readIndex += 2;
        if (g.readIndex >= historySize_)
            g.readIndex = 0;
    } else if (g.fraction < 0.0f) {
        g.fraction += 1.0f;
        g.readIndex -= 2;
        if (g.readIndex < 0)
            g.readIndex += historySize_;
    }
}

void GrainCloud::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    takeParameters();
    // Once the tail is over, the slots are freed and the clock is set to zero, so the first sample
    // after waking ticks at once.
    if (!runSilenceTail(frames, status)) {
        for (Slot& g : slots_)
            g.envelope = 0.0f;
        grainClock_ = 0.0f;
        return;
    }
    StereoBlock block(inputs, outputs, offset);
    // A single non-finite sample would otherwise stay in the filters and circulate through the
    // feedback.
    block.scrubNonFiniteInput(frames);
    float* h = history_.data;
    // Feedback goes into the ring ahead of the write position, at lower indices, where the input
    // has yet to arrive.
    int feedbackAt = writeIndex_ - feedbackOffset_;
    if (feedbackAt < 0)
        feedbackAt += historySize_;
    for (int s = 0; s < frames; ++s) {
        const float l = block.inL[s], r = block.inR[s];
        followTarget(feedbackGain_, feedbackGainTarget_, smoothingCoef);
        followTarget(lowCut_, lowCutTarget_, smoothingCoef);
        followTarget(highCut_, highCutTarget_, smoothingCoef);
        // What is fed back is held to full scale: the high cut's lift near the top of the band
        // and overlapping long grains can make the loop gain exceed 1.
        h[feedbackAt] = std::clamp((highCutL_ - lowCutL_) * feedbackGain_, -1.0f, 1.0f);
        h[feedbackAt + 1] = std::clamp((highCutR_ - lowCutR_) * feedbackGain_, -1.0f, 1.0f);
        feedbackAt -= 2;
        if (feedbackAt < 0)
            feedbackAt += historySize_;
        writeIndex_ -= 2;
        if (writeIndex_ < 0) {
            writeIndex_ = historySize_ - 2;
            // The first frame was completed in the previous sample. Its copy behind the end lets a
            // grain interpolate across the seam.
            h[historySize_] = h[0];
            h[historySize_ + 1] = h[1];
        }
        h[writeIndex_] += l;
        h[writeIndex_ + 1] += r;

        // A phase that falls by one per grain interval; adding 1 keeps the remainder, so the rate
        // stays exact on average.
        grainClock_ -= grainRate_;
        if (grainClock_ < 0.0f) {
            alternate_ = !alternate_;
            grainClock_ += 1.0f;
            // Slots are taken in turn, and just the next one is tested. If it still sounds, this
            // grain is dropped rather than cutting off the old one.
            if (random() / kRandMax < probability_ && slots_[size_t(nextSlot_)].envelope <= 0.0f) {
                startGrain(slots_[size_t(nextSlot_)]);
                nextSlot_ = (nextSlot_ + 1) % kSlots;
            }
        }

        // A tiny constant keeps the filters from decaying into very small numbers that are slow to
        // compute.
        float wl = 1e-8f, wr = 1e-8f;
        for (Slot& g : slots_) {
            if (g.envelope <= 0.0f)
                continue;
            g.envelope += g.envelopeStep;
            // The end of the attack: the level is held to 1 and the slope switches to the release,
            // which leads down to zero.
            if (g.envelope > 1.0f) {
                g.envelope = 1.0f;
                g.envelopeStep = g.releaseStep;
            }
            if (g.envelope <= 0.0f) {
                g.envelope = 0.0f; // the slot is free again
                continue;
            }
            // Half of a smooth S-curve, 0.5 at the peak and 0.25 half way. The half makes up for
            // adding two read points below.
            const float e = g.envelope, a = e * e * (1.5f - e);
            int i = g.readIndex;
            // Reads between this frame and the next older one. The second point, half a step on,
            // smooths grains that play faster than recorded.
            const float firstL = h[i] + (h[i + 2] - h[i]) * g.fraction;
            const float firstR = h[i + 1] + (h[i + 3] - h[i + 1]) * g.fraction;
            moveRead(g);
            i = g.readIndex;
            const float secondL = h[i] + (h[i + 2] - h[i]) * g.fraction;
            const float secondR = h[i + 1] + (h[i + 3] - h[i + 1]) * g.fraction;
            moveRead(g);
            wl += (firstL + secondL) * a * g.gainLeft;
            wr += (firstR + secondR) * a * g.gainRight;
        }

        highCutL_ += (wl + 1e-8f - highCutL_) * highCut_;
        highCutR_ += (wr + 1e-8f - highCutR_) * highCut_;
        // The low cut keeps a slow average and subtracts it from the signal after the high cut.
        lowCutL_ += (highCutL_ - lowCutL_) * lowCut_;
        lowCutR_ += (highCutR_ - lowCutR_) * lowCut_;
        block.outL[s] = (highCutL_ - lowCutL_) * wetGain_ + l * dryGain_;
        block.outR[s] = (highCutR_ - lowCutR_) * wetGain_ + r * dryGain_;
    }
    // Sound in the input or the output restarts the count, and a sounding output during silent
    // input also renews the tail.
    if (!(*status & orbPlugin::kStatusInputSilent) || block.outputAbove(frames, kRingThreshold)) {
        quietFrames_ = 0;
        if (*status & orbPlugin::kStatusInputSilent)
            restartSilenceTail();
    } else {
        quietFrames_ += frames;
        // A quiet output alone is not enough, because a delayed grain may still reach earlier
        // sound. The tail ends once the quiet has lasted longer than that reach.
        if (float(quietFrames_) > reachFrames())
            tailCount = 0; // what the grains can still read is silence
    }
}

} // namespace Orb::Zx
