/*
 * Echoes a stereo signal from one interleaved line that also carries the feedback. Module calls
 * turn parameter values and the host tempo into targets in the core, where most setters raise a
 * change counter. process cuts a block at the points of a glide grid: a piece with an open change
 * goes through processFade, which blends old read positions into new ones, the others through
 * processSteady. Both filter what they read and hand it to writeFrame, which stores input plus
 * feedback and mixes the output. Until prepare has allocated the line, process returns without
 * writing its outputs.
 */
#include "engine/effects/delay/LumoraDelay.h"

#include "engine/effects/EffectCommon.h"
#include "framework/CLocale.h"
#include "framework/Observer.h"
#include "framework/kxStreamInfo.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

// Entry 6 is 1.0 beat and belongs to the list item "8", whose echoes lie half a beat apart. The
// order has to match the items of kSyncedTimeType, because one index serves both.
const float LumoraDelayCore::kSyncBeats[kSyncItems] = {
    0.25f,      0.3333333f, 0.375f, 0.5f, 0.6666667f, 0.75f, 1.0f, 1.3333333f, 1.5f,  2.0f,
    2.6666667f, 3.0f,       4.0f,   5.0f, 6.0f,       7.0f,  8.0f, 10.0f,      12.0f, 16.0f};

namespace {
constexpr float kLineSeconds = 12.0f;
constexpr float kMaxFeedback = 0.98f;
constexpr float kSnap = 1e-6f;
constexpr float kDenormalGuard = 1e-8f;
} // namespace

// Rate and length are set before the setters run, as these derive coefficients and tap distances
// from them. The length is twice a whole frame count, so write_, stepping by two, returns exactly
// to 0 and write_ + 1 stays inside the line.
void LumoraDelayCore::prepare(float sampleRate, float smoothingCoef) {
    sampleRate_ = sampleRate;
    coef_ = smoothingCoef;
    filterL_ = filterR_ = Filter{};
    write_ = 0;
    // The line is 4.6 MB at 48 kHz and the module prepares its core twice per prepare: it is
    // allocated and cleared only when its size changes or processing has written it since.
    const int length = 2 * int(kLineSeconds * sampleRate);
    if (length != lineLength_ || !line_.data || lineWritten_) {
        line_.allocate(length, 0);
        lineWritten_ = false;
    }
    lineLength_ = length;
    clearRequest_ = false;
    glideLeft_ = 0;
    // Apply all, take the targets; apply again so the first block runs one quiet crossfade.
    for (int pass = 0; pass < 2; ++pass) {
        setPingPong(pingPong_);
        setSync(sync_);
        setFeedback(feedbackX_);
        setLowCut(lowCutX_);
        setHighCut(highCutX_);
        setMix(mixX_);
        takeTargets();
        if (pass == 0)
            changeCounter_ = lastCounter_ = 0, fade_ = 0.0f, inputGain_ = 0.0f;
    }
}

void LumoraDelayCore::takeTargets() {
    wet_ = wetT_;
    dry_ = dryT_;
    fbL_ = fbR_ = fbT_;
    cross_ = crossT_;
    old_ = new_ = target_;
}

// cross_ matters in ping-pong mode alone. Coming from stereo it starts at 0.5, where both outputs
// get the mean of the two taps, and glides to 0, where each tap has its own side.
void LumoraDelayCore::setPingPong(bool on) {
    pingPong_ = on;
    crossT_ = on ? 0.0f : 0.5f;
    applyTime();
}

void LumoraDelayCore::setSync(bool on) {
    sync_ = on;
    applyTime();
}

void LumoraDelayCore::setSamplesPerBeat(double samplesPerBeat) {
    if (std::isfinite(samplesPerBeat) && samplesPerBeat > 0.0)
        samplesPerBeat_ = samplesPerBeat;
}

void LumoraDelayCore::setTime(float x, int syncItem) {
    timeX_ = std::clamp(x, 0.0f, 1.0f);
    syncItem_ = std::clamp(syncItem, 0, kSyncItems - 1);
    applyTime();
}

// Turns the time into tap distances counted in line positions, two per frame. With b = 22050 in
// ping-pong mode, left is 44100 positions (22050 frames) and right 22049, the right slot 11025
// frames back, so the right echo comes at half of b and the left one at b.
void LumoraDelayCore::applyTime() {
    double b;
    if (sync_) {
        // Sixteen beats at 60 BPM last 16 s, more than the 12 s line holds, and become 8 s.
        b = samplesPerBeat_ * kSyncBeats[syncItem_];
        // Lengths beyond the line are halved until they fit (and the spacing with them).
        while (b > 1.0 && 2.0 * std::floor(b) > lineLength_ && lineLength_ > 0)
            b *= 0.5;
    } else {
        // The square gives short times more of the control's travel: 0.44 yields 1 + 3999 *
        // 0.1936, about 775 ms, hence echoes some 388 ms apart.
        b = 0.001 * (1.0 + 3999.0 * double(timeX_) * timeX_) * sampleRate_;
    }
    length_ = b;
    target_.right = 2 * int(b / 2) - 1;
    target_.left = pingPong_ ? 2 * int(b) : target_.right;
    ++changeCounter_;
}

void LumoraDelayCore::setFeedback(float x) {
    feedbackX_ = x;
    // Rises steeply at first and ends at 0.98, below one, so the loop decays even at full
    // feedback; 0.4 gives 0.98 * 0.64, about 0.63.
    fbT_ = kMaxFeedback * (1.0f - (1.0f - x) * (1.0f - x));
    ++changeCounter_;
}

void LumoraDelayCore::setLowCut(float x) {
    lowCutX_ = x;
    kLowCut_ = onePoleCoef(20.0 * std::exp(3.912023 * x) / sampleRate_); // 20 Hz .. 1 kHz
    ++changeCounter_;
}

void LumoraDelayCore::setHighCut(float x) {
    highCutX_ = x;
    kHighCut_ = x > 0.99f ? 1.0f : onePoleCoef(1000.0 * std::exp(2.9957323 * x) / sampleRate_); // 1 .. 20 kHz
    ++changeCounter_;
}

void LumoraDelayCore::setMix(float x) {
    mixX_ = x;
    wetT_ = x * x;
    dryT_ = 1.0f - x * x;
    ++changeCounter_;
}

void LumoraDelayCore::clearFilters() {
    filterL_ = filterR_ = Filter{};
}

// The remainder of a negative position is negative in C++, hence the added length. A tap as long
// as the line lands on write_ itself, which still holds the oldest frame because the loops read
// before they write.
inline int LumoraDelayCore::wrap(int pos) const {
    pos %= lineLength_;
    return pos < 0 ? pos + lineLength_ : pos;
}

void LumoraDelayCore::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    if (!line_.data)
        return; // not prepared
    lineWritten_ = true;
    if (clearRequest_) {
        // The loop filters are cleared with the line: what they hold would otherwise be fed
        // back as a faint low echo of the cleared signal.
        clearRequest_ = false;
        std::fill(line_.data, line_.data + lineLength_, 0.0f);
        clearFilters();
    }
    // glideLeft_ counts the frames to the next grid point, so m == span tells that this piece
    // reaches it. With a smaller m the block ended first, and the next call carries on with the
    // same steps.
    forEachGlideSpan(n, coef_, glideLeft_, [&](int done, int m, bool start) {
        const int span = glideLeft_;
        if (start) {
            // The fade-in takes its step from the distance left at each grid point, so it slows
            // down towards 1. With coef_ at 32 / 44100 the snap ends it once about 0.0014 is left.
            gInc_ = (1.0f - inputGain_) * coef_;
            if (gInc_ < kSnap) {
                inputGain_ = 1.0f;
                gInc_ = 0.0f;
            }
        }
        if (changing())
            processFade(inL + done, inR + done, outL + done, outR + done, m, span, start);
        else
            processSteady(inL + done, inR + done, outL + done, outR + done, m);
        if (m == span) {
            filterL_.flush();
            filterR_.flush();
        }
    });
}

// Writes one frame into the line (the fed-back sample `fed` in ping-pong mode), mixes the outputs
// and advances the write position.
inline void LumoraDelayCore::writeFrame(float* b, float xL, float xR, float yL, float yR, float fed, float g,
                                        float& outL, float& outR) {
    // The halved sum of both inputs goes to both slots, so either tap finds the same signal
    // whichever slot it reads; the sides differ only in tap length.
    if (pingPong_) {
        const float v = (0.5f * (xL + xR) + fbL_ * fed) * g + kDenormalGuard;
        b[write_] = v;
        b[write_ + 1] = v;
        const float d = cross_ * (yL - yR);
        outL = wet_ * (yL - d) + dry_ * xL;
        outR = wet_ * (yR + d) + dry_ * xR;
    } else {
        b[write_] = (fbL_ * yL + xL) * g + kDenormalGuard;
        b[write_ + 1] = (fbR_ * yR + xR) * g + kDenormalGuard;
        outL = dry_ * xL + wet_ * yL;
        outR = dry_ * xR + wet_ * yR;
    }
    if ((write_ += 2) >= lineLength_)
        write_ = 0;
}

// Runs while gains and read positions are settled. In ping-pong mode the longer tap is fed back,
// so one round of the loop lasts b and the shorter tap sounds once in between; in stereo mode
// writeFrame ignores the choice.
void LumoraDelayCore::processSteady(const float* inL, const float* inR, float* outL, float* outR, int n) {
    const float gInc = gInc_;
    float* b = line_.data;
    const int L = lineLength_;
    int rL = wrap(write_ - old_.left);
    int rR = wrap(write_ - old_.right + (pingPong_ ? 0 : 1));
    const bool feedLeft = !(old_.left <= old_.right);
    float g = inputGain_;
    for (int i = 0; i < n; ++i) {
        g += gInc;
        const float yL = filterL_.run(b[rL], kHighCut_, kLowCut_);
        const float yR = filterR_.run(b[rR], kHighCut_, kLowCut_);
        writeFrame(b, inL[i], inR[i], yL, yR, feedLeft ? yL : yR, g, outL[i], outR[i]);
        if ((rL += 2) >= L)
            rL -= L;
        if ((rR += 2) >= L)
            rR -= L;
    }
    inputGain_ = std::min(g, 1.0f);
}

void LumoraDelayCore::processFade(const float* inL, const float* inR, float* outL, float* outR, int n, int span,
                                  bool start) {
    // A crossfade takes its steps at a point of the grid or where it begins, and ends on one.
    if (start || fade_ == 0.0f) {
        step_ = coef_;
        if (fade_ + step_ * float(span) > 1.0f)
            step_ = (1.0f - fade_) / float(span);
        // Read positions and counter are latched only where a fade begins. A change made during it
        // leaves the counters unequal and gets a crossfade of its own afterwards, while the gains
        // aim at the current targets from each grid point.
        if (fade_ == 0.0f) {
            lastCounter_ = changeCounter_;
            new_ = target_;
        }
        // Spreads the remaining distance over the remaining fade: at fade_ 0.75 with a step of
        // 0.001 the factor is 0.004, and 250 frames later the gains have arrived.
        const float toGo = step_ / (1.0f - fade_);
        wetInc_ = (wetT_ - wet_) * toGo, dryInc_ = (dryT_ - dry_) * toGo;
        fbInc_ = (fbT_ - fbL_) * toGo, crossInc_ = (crossT_ - cross_) * toGo;
    }
    const float gInc = gInc_, step = step_;
    const float wetInc = wetInc_, dryInc = dryInc_, fbInc = fbInc_, crossInc = crossInc_;

    float* b = line_.data;
    const int L = lineLength_;
    const int rightShift = pingPong_ ? 0 : 1;
    int oL = wrap(write_ - old_.left), oR = wrap(write_ - old_.right + rightShift);
    int nL = wrap(write_ - new_.left), nR = wrap(write_ - new_.right + rightShift);
    const bool oldFeedLeft = !(old_.left <= old_.right);
    const bool newFeedLeft = !(new_.left <= new_.right);
    float g = inputGain_, p = fade_;
    for (int i = 0; i < n; ++i) {
        g += gInc;
        p += step;
        wet_ += wetInc;
        dry_ += dryInc;
        fbL_ += fbInc;
        cross_ += crossInc;
        const float rawL = b[oL] + (b[nL] - b[oL]) * p;
        const float rawR = b[oR] + (b[nR] - b[oR]) * p;
        const float yL = filterL_.run(rawL, kHighCut_, kLowCut_);
        const float yR = filterR_.run(rawR, kHighCut_, kLowCut_);
        const float fo = oldFeedLeft ? yL : yR, fn = newFeedLeft ? yL : yR;
        writeFrame(b, inL[i], inR[i], yL, yR, fo + (fn - fo) * p, g, outL[i], outR[i]);
        for (int* r : {&oL, &oR, &nL, &nR})
            if ((*r += 2) >= L)
                *r -= L;
    }
    inputGain_ = std::min(g, 1.0f);
    fade_ = p;
    if (n < span)
        return;
    fbR_ = fbT_;
    if (fade_ > 0.99f) {
        wet_ = wetT_;
        dry_ = dryT_;
        fbL_ = fbT_;
        cross_ = crossT_;
        old_ = new_;
        fade_ = 0.0f;
    }
}

namespace {
const ParameterInfoDelayTime kFreeTimeType;
const kxParameterTypeString
    kSyncedTimeType("32|16T|32D|16|8T|16D|8|4T|8D|1|2T|4D|2/4|5/8|3/4|7/8|4/4|5/4|6/4|8/4");
constexpr uint8_t kAllSoundOff = 120;
} // namespace

const kxParameterInfo LumoraDelay::kParameters[kParameterCount] = {
    {.index = kMode, .id = "Mode", .defaultValue = 1.0f, .name = "Delay Ping-Pong", .type = &kxOnOffType},
    {.index = kSync, .id = "Sync", .defaultValue = 1.0f, .name = "Delay Sync", .type = &kxOnOffType},
    {.index = kTime, .id = "Time", .defaultValue = 0.44f, .name = "Delay Time", .type = &kFreeTimeType},
    {.index = kFeedback, .id = "Feedback", .defaultValue = 0.4f, .name = "Delay Feedback", .type = &kEffectPercentType},
    {.index = kLowCut, .id = "LowCut", .defaultValue = 0.1f, .name = "Delay Low Cut", .type = &kEffectPercentType},
    {.index = kHighCut, .id = "HighCut", .defaultValue = 0.7f, .name = "Delay High Cut", .type = &kEffectPercentType},
    {.index = kMix, .id = "Mix", .defaultValue = 0.0f, .name = "Delay Mix", .type = &kEffectPercentType},
};
static_assert(LumoraDelayCore::kSyncItems == 20, "one length per synced list item");

// The tempo goes in first, since setTime derives the length from it. One control value serves both
// modes, as the free time and as an index into the synced list.
void LumoraDelay::applyTime() {
    if (streamInfo)
        core_.setSamplesPerBeat(streamInfo->getSamplesPerBeat());
    const float time = appliedValue(kTime);
    core_.setTime(time, kSyncedTimeType.toIndex(time));
}

void LumoraDelay::applyParameter(int index, float value) {
    switch (index) {
    case kMode:
        core_.setPingPong(value > 0.5f);
        applyTime();
        break;
    case kSync:
        core_.setSync(value >= 0.5f);
        applyTime();
        break;
    case kTime:
        applyTime();
        break;
    case kFeedback:
        core_.setFeedback(value);
        break;
    case kLowCut:
        core_.setLowCut(value);
        break;
    case kHighCut:
        core_.setHighCut(value);
        break;
    case kMix:
        core_.setMix(value);
        break;
    }
}

const kxParameterType* LumoraDelay::displayType(int index, const float* values) {
    if (index == kTime && values[kSync] >= 0.5f)
        return &kSyncedTimeType;
    return kParameters[index].type;
}

// A synced length is derived again on each call, whatever the mask says; a free time does not
// depend on the tempo.
void LumoraDelay::hostInfoChanged(unsigned changeMask, double value) {
    ZxEffect::hostInfoChanged(changeMask, value);
    if (core_.sync())
        applyTime();
}

bool LumoraDelay::handleMidi(const uint8_t* message) {
    if (message && message[0] == 0xB0 && message[1] == kAllSoundOff) {
        restartSilenceTail();
        core_.clearFilters();
    }
    return true;
}

bool LumoraDelay::setData(uint32_t code, const void*, int) {
    if (code != kClearCode)
        return false;
    core_.requestClear();
    return true;
}

} // namespace Orb::Zx
