/*
 * Plays five taps of a mono delay whose feedback leaves and re-enters the line at tap positions.
 * The core keeps two lines that run backwards: a sample of age d lies d positions above the write
 * index. For each block, process first writes input and feedback frame by frame, then renderTap
 * adds the taps to the outputs. Setters store targets that process and renderTap approach by
 * glides and crossfades, while settle takes them at once. The module translates parameter indices
 * and tempo into setter calls and publishes two flags that getData reports.
 */
#include "engine/effects/delay/MultiTapDelay.h"

#include "engine/effects/EffectCommon.h"
#include "engine/effects/delay/MultiTapSurround.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

namespace multitap {
const kxParameterTypeString kFromType("Tap 1|Tap 2|Tap 3|Tap 4|Tap 5");
const kxParameterTypeString kToType("Input|Tap 1|Tap 2|Tap 3|Tap 4|Tap 5");
const kxParameterTypeExp kLowCutType("%.0f", "Hz", 20.0f, 1000.0f);
const kxParameterTypeExp kHighCutType("%.0f", "Hz", 1000.0f, 20000.0f);
const kxParameterTypedB kLevelType("%+.1f", "dB", -100.0f, 0.0f, "-Inf");
const kxParameterTypePan kPanType("LCR", 200.0f);
const kxParameterTypeDelay kTableDelayType;
} // namespace multitap

using namespace multitap;

namespace {
constexpr float kGuard = 1e-8f;

// Clamping alone would pass NaN through, hence the test before it. The result lies within the list
// for every x, so getData can index the preset rows with it.
int listIndex(const kxParameterTypeString& list, float x) {
    return std::clamp(list.toIndex(std::isnan(x) ? 0.0f : std::clamp(x, 0.0f, 1.0f)), 0, list.count - 1);
}
} // namespace

// ---- MultiTapCore ----------------------------------------------------------------------------

template <int Gains> void MultiTapCore<Gains>::prepare(const ZxEffectSetup& setup) {
    sampleRate_ = setup.sampleRate;
    coef_ = setup.smoothingCoef;
    // A block is written completely before the taps are read, so the longest tap of 4 s needs a
    // further block of room, or its oldest samples would be overwritten: at 48 kHz with blocks of
    // 512 frames, 192512 samples.
    N_ = setup.maxBlockSize + int(4.0f * sampleRate_);
    line1_.allocate(N_, 0);
    line2_.allocate(N_, 0);
    w_ = 0;
    inH_ = inL_ = fbH_ = fbL_ = 0.0f;
    setLowCutHz(lowCutHz_);
    setHighCut(highCutX_);
    setMix(mixX_);
    setMaster(synced_, masterX_, samplesPerBeat_);
    settled_ = false;
    settle();
    // settle sets P_ to 1, so the zero that lets the input fade in has to come after it.
    P_ = 0.0f;
}

// Derives the delay of which all tap delays are fractions, then what depends on it. At 48 kHz and
// 120 BPM, x = 0.5 gives 0.5 * 4 * 24000 = 48000 samples when synced, and 0.25 of 4 s, also 48000,
// when free. The floor of 0.01 keeps the free delay at 0.4 ms or more.
template <int Gains> void MultiTapCore<Gains>::setMaster(bool synced, float x, double samplesPerBeat) {
    synced_ = synced, masterX_ = x, samplesPerBeat_ = samplesPerBeat;
    const double t = std::max(double(x), 0.01);
    const double limit = 4.0 * double(sampleRate_);
    if (synced) {
        master_ = halveToFit(t * 4.0 * samplesPerBeat, limit);
        fits_ = t * 4.0 * samplesPerBeat <= limit;
    } else {
        master_ = t * t * limit;
        fits_ = true;
    }
    for (int k = 0; k < kTaps; ++k)
        updateTap(k);
    deriveRoute();
}

// Places the feedback by age: it is read at fromT_ and added at toT_, so it comes round every
// fromT_ - toT_ samples. With a master of 48000, From at a tap of 1.0 and To at one of 0.25 repeat
// every 36000. Without a positive difference nothing recirculates, because a position has been
// read before the feedback reaches it.
template <int Gains> void MultiTapCore<Gains>::deriveRoute() {
    fromT_ = int(taps_[fromIndex_].delay * master_);
    toT_ = toIndex_ == 0 ? 0 : int(taps_[toIndex_ - 1].delay * master_);
    settled_ = false;
}

template <int Gains> void MultiTapCore<Gains>::setFrom(float x) {
    fromIndex_ = listIndex(kFromType, x);
    deriveRoute();
}

template <int Gains> void MultiTapCore<Gains>::setTo(float x) {
    toIndex_ = listIndex(kToType, x);
    deriveRoute();
}

template <int Gains> void MultiTapCore<Gains>::setLowCutHz(float hz) {
    lowCutHz_ = hz;
    lowCut_ = onePoleCoef(double(hz) / double(sampleRate_));
}

template <int Gains> void MultiTapCore<Gains>::setHighCut(float x) {
    highCutX_ = x;
    highCut_ = x > 0.99f ? 1.0f : onePoleCoef(double(kHighCutType.toPlain(x)) / double(sampleRate_));
}

// The wet gain is part of each tap's target, so the taps are updated too, while the dry gain
// glides in process. At 0.25 dry is 0.9375 and wet 0.6675 * 0.4375, about 0.292.
template <int Gains> void MultiTapCore<Gains>::setMix(float x) {
    mixX_ = x;
    dryT_ = 1.0f - x * x;
    wet_ = 0.6675f * (2.0f * x - x * x);
    updateTaps();
}

template <int Gains> void MultiTapCore<Gains>::setTap(int tap, int field, float x) {
    if (tap < 0 || tap >= kTaps)
        return;
    Tap& t = taps_[tap];
    switch (field) {
    case kOn: t.on = x; break;
    case kDelay: t.delay = x; break;
    case kLevel: t.level = x; break;
    case kPan: t.pan = x; break;
    case kRear: t.rear = x; break;
    default: return;
    }
    // The feedback may leave or enter at this tap, so its ends move with the delay.
    if (field == kDelay)
        deriveRoute();
    updateTap(tap);
}

template <int Gains> void MultiTapCore<Gains>::setCentre(float x) {
    centre_ = std::clamp(x, 0.0f, 1.0f);
    updateTaps();
}

template <int Gains> void MultiTapCore<Gains>::updateTaps() {
    for (int k = 0; k < kTaps; ++k)
        updateTap(k);
}

// Gains reach the output only through a tap's crossfade, and a pending length is what starts one.
// Therefore pending is set even when just level or pan changed; the fade then runs between equal
// lengths.
template <int Gains> void MultiTapCore<Gains>::updateTap(int tap) {
    Tap& t = taps_[tap];
    const float m = t.on >= 0.5f ? wet_ : 0.0f;
    t.pending = std::clamp(int(t.delay * master_), 0, std::max(N_ - 1, 0));
    const float level = t.level * t.level * m;
    // v bends the pan law so that a centred tap keeps its power: p = 0.5 gives v = 0.2071 and
    // 0.7071 on both sides, while p = 0 leaves 1 and 0.
    const float p = t.pan, v = 0.82843f * (p - p * p);
    const float left = level * (1.0f - p + v), right = level * (p + v);
    if constexpr (Gains == 2) {
        t.target[0] = left, t.target[1] = right;
    } else {
        // The rear amount splits the tap between the front and rear pairs; the centre control
        // then moves the central part k of the front share to the centre output (a centred tap
        // wholly at 100 %, a hard-panned one not at all) with a constant-power split: the sides
        // keep sqrt(1 - k) and the centre gets sqrt(k) of the front pair's combined level, so
        // the front share's energy is the same at every setting.
        const float r = t.rear, k = centre_ * (1.0f - std::fabs(2.0f * p - 1.0f));
        // A centred tap at unit level with centre_ 0.5 and no rear share has k = 0.5: the sides
        // get 0.5 each and the centre 0.7071, whose squares add up to 1.
        const float frontL = left * (1.0f - r), frontR = right * (1.0f - r), sides = std::sqrt(1.0f - k);
        t.target[0] = frontL * sides, t.target[1] = frontR * sides;
        t.target[2] = left * r, t.target[3] = right * r;
        t.target[4] = std::sqrt(k) * std::sqrt(frontL * frontL + frontR * frontR);
    }
    settled_ = false;
}

template <int Gains> void MultiTapCore<Gains>::settleTap(Tap& t) {
    if (t.pending != -1) {
        t.length = t.next = t.pending;
        t.pending = -1;
    }
    t.pos = 0.0f;
    t.step = coef_;
    for (int g = 0; g < Gains; ++g)
        t.current[g] = t.fresh[g] = t.target[g];
}

template <int Gains> void MultiTapCore<Gains>::settle() {
    if (settled_)
        return;
    fromCur_ = fromNew_ = fromT_;
    toCur_ = toNew_ = toT_;
    feedback_ = feedbackT_, dry_ = dryT_;
    routePos_ = 0.0f;
    P_ = 1.0f;
    for (Tap& t : taps_)
        settleTap(t);
    settled_ = true;
}

template <int Gains>
void MultiTapCore<Gains>::process(const float* const* in, float* const* out, int channels, int n, bool allInputs) {
    if (!line1_.data || n <= 0)
        return;
    settled_ = false;
    channels = std::min(channels, Gains);
    const float sFb = glideStep(feedbackT_, feedback_, coef_), sDry = glideStep(dryT_, dry_, coef_);
    const float sP = glideStep(1.0f, P_, coef_);
    const int N = N_;
    const int w0 = w_;
    auto wrap = [N](int p) { return p >= N ? p - N : (p < 0 ? p + N : p); };
    float* l1 = line1_.data;
    float* l2 = line2_.data;
    // A route change blends two read and two write positions. The new pair is latched only when a
    // fade begins, so a further change waits until this one has ended.
    const bool routeFade = fromCur_ != fromT_ || toCur_ != toT_ || routePos_ != 0.0f;
    float step = 0.0f;
    if (routeFade) {
        if (routePos_ == 0.0f)
            fromNew_ = fromT_, toNew_ = toT_;
        step = coef_ * float(n) + routePos_ > 1.0f ? (1.0f - routePos_) / float(n) : coef_;
    }
    // Outputs from this count up to channels are not assigned below, yet renderTap adds to them,
    // so the caller has to hand them over with defined contents.
    const int feeding = routeFade || allInputs ? channels : std::min(channels, 2);
    int w = w0;
    int K = wrap(w0 + fromCur_), T = wrap(w0 + toCur_);
    int Kn = wrap(w0 + fromNew_), Tn = wrap(w0 + toNew_);
    float pos = routePos_;
    for (int i = 0; i < n; ++i) {
        dry_ += sDry;
        float x = kGuard;
        for (int c = 0; c < feeding; ++c) {
            const float v = in[c][i];
            x += v;
            out[c][i] = v * dry_;
        }
        P_ += sP;
        inH_ += (x - inH_) * highCut_;
        const float band = inH_ - inL_;
        inL_ += band * lowCut_;
        // This assignment replaces the oldest sample and has to precede the feedback, which it
        // would wipe out where To is Input and T equals w. The second line never receives
        // feedback.
        l1[w] = l2[w] = P_ * band;
        float z = l1[K];
        if (routeFade) {
            pos += step;
            z += (l1[Kn] - z) * pos;
        }
        fbH_ += (z + kGuard - fbH_) * highCut_;
        fbL_ += (fbH_ - fbL_) * lowCut_;
        const float f = (fbH_ - fbL_) * feedback_;
        if (routeFade) {
            l1[T] += f * (1.0f - pos);
            l1[Tn] += f * pos;
        } else {
            l1[T] += f;
        }
        feedback_ += sFb;
        for (int* p : {&w, &K, &T, &Kn, &Tn})
            if (--*p < 0)
                *p = N - 1;
    }
    w_ = w;
    P_ = std::min(P_, 1.0f);
    for (float* s : {&inH_, &inL_, &fbH_, &fbL_})
        if (std::fabs(*s) < 1e-20f)
            *s = 0.0f;
    if (routeFade) {
        routePos_ = pos;
        if (routePos_ > 0.99f)
            fromCur_ = fromNew_, toCur_ = toNew_, routePos_ = 0.0f;
    }
    // A tap beyond the feedback's entry point hears it from line1_. At or before that point line1_
    // may already hold feedback added by later frames of this block, so the tap reads line2_ with
    // the input alone.
    for (Tap& t : taps_)
        renderTap(t, toCur_ < t.length ? l1 : l2, w0, out, channels, n);
}

// Adds one tap to the outputs, starting from the write index the block began with. Gains beyond
// the channel count are not played, so a five-gain core with two outputs gives the front pair
// only.
template <int Gains>
void MultiTapCore<Gains>::renderTap(Tap& t, const float* line, int w0, float* const* out, int channels, int n) {
    const int N = N_;
    auto wrap = [N](int p) { return p >= N ? p - N : p; };
    if (t.pending != -1 || t.pos != 0.0f) {
        // Starting pos at one step rather than 0 marks the fade as running. Settings that arrive
        // meanwhile wait in pending and target until pos is back at 0.
        if (t.pos == 0.0f) {
            for (int g = 0; g < Gains; ++g)
                t.fresh[g] = t.target[g];
            t.next = t.pending;
            t.pending = -1;
            t.pos = t.step;
        }
        float step = t.step;
        if (step * float(n) + t.pos > 1.0f)
            step = (1.0f - t.pos) / float(n);
        float gain[Gains], gainStep[Gains];
        for (int g = 0; g < Gains; ++g) {
            gain[g] = t.current[g] + (t.fresh[g] - t.current[g]) * t.pos;
            gainStep[g] = (t.fresh[g] - t.current[g]) * step;
        }
        int a = wrap(w0 + t.length), b = wrap(w0 + t.next);
        float pos = t.pos;
        for (int j = 0; j < n; ++j) {
            const float sample = line[a] + (line[b] - line[a]) * pos;
            pos += step;
            for (int c = 0; c < channels; ++c) {
                out[c][j] += gain[c] * sample;
                gain[c] += gainStep[c];
            }
            if (--a < 0)
                a = N - 1;
            if (--b < 0)
                b = N - 1;
        }
        t.pos = pos;
        if (t.pos > 0.99f) {
            t.length = t.next;
            for (int g = 0; g < Gains; ++g)
                t.current[g] = t.fresh[g];
            t.pos = 0.0f;
        }
        return;
    }
    bool sounds = false;
    for (int c = 0; c < channels; ++c)
        sounds = sounds || t.current[c] != 0.0f;
    // A tap whose gains are all zero, such as one switched off, needs no reading.
    if (!sounds)
        return;
    int a = wrap(w0 + t.length);
    for (int j = 0; j < n; ++j) {
        const float sample = line[a];
        for (int c = 0; c < channels; ++c)
            out[c][j] += t.current[c] * sample;
        if (--a < 0)
            a = N - 1;
    }
}

template class MultiTapCore<2>;
template class MultiTapCore<5>;

// ---- MultiTapModule --------------------------------------------------------------------------

template <class Module, int Gains>
MultiTapModule<Module, Gains>::MultiTapModule(kxDSP_Parent* parent, kxStreamInfo* streamInfo) : Base(parent, streamInfo) {
    masterType_.squared = true;
    // Each instance owns its delay types, since their ranges follow its own Sync and Delay. The
    // records are copies from the static table that point at these types; the + 1 below selects a
    // tap's delay field.
    delayRecords_[0] = Module::kParameters[kDelay];
    delayRecords_[0].type = &masterType_;
    for (int k = 0; k < kTapCount; ++k) {
        delayRecords_[1 + k] = Module::kParameters[Module::kFirstTap + Module::kTapFields * k + 1];
        delayRecords_[1 + k].type = &tapType_;
    }
    // Preset is a stored value, not one of the public parameters.
    this->setParameterTable(Module::kParameters, Module::kPreset, Module::kParameterCount);
}

template <class Module, int Gains> bool MultiTapModule<Module, Gains>::prepare(kxStreamInfo* info) {
    Base::prepare(info);
    this->tailFrames = this->core_.lineLength();
    publish();
    return true;
}

// Splits an index into tap and field: with four fields per tap, offset 6 from kFirstTap gives tap
// 1 and field 2. On false both outputs keep their values.
template <class Module, int Gains> bool MultiTapModule<Module, Gains>::tapField(int index, int& tap, int& field) {
    const int rel = index - Module::kFirstTap;
    if (rel < 0 || rel >= Module::kTapFields * kTapCount)
        return false;
    tap = rel / Module::kTapFields;
    field = rel % Module::kTapFields;
    return true;
}

template <class Module, int Gains> void MultiTapModule<Module, Gains>::applyMaster() {
    this->core_.setMaster(this->appliedValue(kSync) >= 0.5f, this->appliedValue(kDelay), clock_.read(this->streamInfo));
}

// Copies the core's two answers into atomics, so getData can report them without touching the
// core. It has to run after changes to delays, route or tempo, or the answers go stale.
template <class Module, int Gains> void MultiTapModule<Module, Gains>::publish() {
    loopPositive_.store(this->core_.loopPositive(), std::memory_order_relaxed);
    fits_.store(this->core_.fits(), std::memory_order_relaxed);
}

template <class Module, int Gains> void MultiTapModule<Module, Gains>::applyParameter(int index, float value) {
    auto& core = this->core_;
    int tap = 0, field = 0;
    switch (index) {
    case kSync:
    case kDelay:
        applyMaster();
        break;
    case kFeedback:
        core.setFeedback(value);
        break;
    case kFrom:
        core.setFrom(value);
        break;
    case kTo:
        core.setTo(value);
        break;
    case kLowCut:
        core.setLowCutHz(kLowCutType.toPlain(value));
        break;
    case kHighCut:
        // Stays normalised, because the core tests it against 0.99 before converting it to Hz.
        core.setHighCut(value);
        break;
    default:
        if (index == Module::kMix)
            core.setMix(value);
        else if (index == Module::kCentre)
            core.setCentre(value);
        else if (tapField(index, tap, field))
            core.setTap(tap, field, value);
    }
    publish();
}

template <class Module, int Gains> void MultiTapModule<Module, Gains>::hostInfoChanged(unsigned changeMask, double value) {
    ZxEffect::hostInfoChanged(changeMask, value);
    if (this->appliedValue(kSync) >= 0.5f) {
        applyMaster();
        publish();
    }
}

// Rewrites the delay types before returning a record that points at them. A tap's range ends at
// the current master delay: Delay at 0.5 gives 1.0 when free and 8 when synced. The five tap
// records share one type, so a later call changes the range seen through pointers returned
// earlier.
template <class Module, int Gains> const kxParameterInfo* MultiTapModule<Module, Gains>::getParameterInfo(int index) {
    int tap = 0, field = 0;
    const bool master = index == kDelay;
    if (!master && !(tapField(index, tap, field) && field == 1))
        return Base::getParameterInfo(index);
    const bool synced = float(this->values[kSync]) >= 0.5f;
    const float m = std::clamp(float(this->values[kDelay]), 0.0f, 1.0f);
    masterType_.synced = tapType_.synced = synced;
    masterType_.max = synced ? 16.0f : 4.0f;
    tapType_.max = synced ? 16.0f * m : 4.0f * m * m;
    return &delayRecords_[master ? 0 : 1 + tap];
}

// The index of Preset answers with the chosen row of settings; the codes two and three above it
// answer with a 4-byte value while their flag holds and pass a null pointer otherwise. kAnswer is
// static so that its address outlives the call.
template <class Module, int Gains> const void* MultiTapModule<Module, Gains>::getData(uint32_t code, int* size) {
    static const int kAnswer = 4;
    if (code == uint32_t(Module::kPreset)) {
        const float x = float(this->values[Module::kPreset]);
        const auto* list = static_cast<const kxParameterTypeString*>(Module::kParameters[Module::kPreset].type);
        const int row = listIndex(*list, x);
        return dataAnswer(size, Module::kPresetRows[row], int(sizeof Module::kPresetRows[row]));
    }
    if (code == uint32_t(Module::kPreset + 2))
        return dataAnswer(size, loopPositive_.load(std::memory_order_relaxed) ? &kAnswer : nullptr, 4);
    if (code == uint32_t(Module::kPreset + 3))
        return dataAnswer(size, fits_.load(std::memory_order_relaxed) ? &kAnswer : nullptr, 4);
    return dataAnswer(size, nullptr, 0);
}

template class MultiTapModule<MultiTapDelay, 2>;
template class MultiTapModule<MultiTapSurround, 5>;

// ---- MultiTapDelay ---------------------------------------------------------------------------

namespace {
// Names and kPresetRows go by the same index, so an entry has to be added or moved in both.
const kxParameterTypeString kPresetType("Init|One Tap|Ping Pong|Shuffle|L-C-R|Four Taps|Four-And Pan|Four Swing Pan|"
                                        "Four Autopan|Five Fade|Checkin' It Out|House Pattern|Gallop Cloud|"
                                        "Three Fast|Three Slow|Three Early|Three Swung");
} // namespace

// k counts from 0 and places the four records of a tap; n counts from 1 and appears in ids and
// names.
#define LUMORA_TAP_RECORDS(k, n, delay, pan)                                                                    \
    {.index = MultiTapDelay::kTap1 + 4 * k, .id = "Tap" #n, .defaultValue = 1.0f, .name = "Tap " #n,          \
     .type = &kxOnOffType},                                                                                    \
        {.index = MultiTapDelay::kTap1Delay + 4 * k, .id = "Tap" #n "Delay", .defaultValue = delay,           \
         .name = "Tap " #n " Delay", .type = &kTableDelayType},                                                \
        {.index = MultiTapDelay::kTap1Level + 4 * k, .id = "Tap" #n "Level", .defaultValue = 1.0f,            \
         .name = "Tap " #n " Level", .type = &kLevelType},                                                     \
        {.index = MultiTapDelay::kTap1Pan + 4 * k, .id = "Tap" #n "Pan", .defaultValue = pan,                 \
         .name = "Tap " #n " Pan", .type = &kPanType}

// The tap records carry the values of the first preset row, so the defaults sound like Init. From
// at 1 picks Tap 5, whose delay is 1.0, and To at 0 picks Input: the feedback spans the whole
// master delay.
const kxParameterInfo MultiTapDelay::kParameters[kParameterCount] = {
    {.index = kSync, .id = "Sync", .defaultValue = 1.0f, .name = "Sync", .type = &kxOnOffType},
    {.index = kDelay, .id = "Delay", .defaultValue = 0.5f, .name = "Delay", .type = &kTableDelayType},
    {.index = kFeedback, .id = "Feedback", .defaultValue = 0.5f, .name = "Feedback", .type = &kEffectPercentType},
    {.index = kFrom, .id = "From", .defaultValue = 1.0f, .name = "From", .type = &kFromType},
    {.index = kTo, .id = "To", .defaultValue = 0.0f, .name = "To", .type = &kToType},
    {.index = kLowCut, .id = "LowCut", .defaultValue = 0.0f, .name = "Low Cut", .type = &kLowCutType},
    {.index = kHighCut, .id = "HighCut", .defaultValue = 1.0f, .name = "High Cut", .type = &kHighCutType},
    {.index = kMix, .id = "Mix", .defaultValue = 0.25f, .name = "Mix", .type = &kEffectPercentType},
    LUMORA_TAP_RECORDS(0, 1, 0.25f, 0.5f),
    LUMORA_TAP_RECORDS(1, 2, 0.375f, 0.5f),
    LUMORA_TAP_RECORDS(2, 3, 0.625f, 0.0f),
    LUMORA_TAP_RECORDS(3, 4, 0.75f, 1.0f),
    LUMORA_TAP_RECORDS(4, 5, 1.0f, 0.5f),
    {.index = kPreset, .id = "Preset", .defaultValue = 0.0f, .name = "Preset", .type = &kPresetType},
};
#undef LUMORA_TAP_RECORDS

// A row holds on, delay, level and pan for each of the five taps in turn; delays are fractions of
// the master delay and pan 0.5 is the centre.
const float MultiTapDelay::kPresetRows[kPresetCount][20] = {
    {1, 0.25f, 1, 0.5f, 1, 0.375f, 1, 0.5f, 1, 0.625f, 1, 0, 1, 0.75f, 1, 1, 1, 1, 1, 0.5f},
    {1, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f},
    {1, 0.5f, 1, 0, 1, 1, 1, 1, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f},
    {1, 0.667f, 1, 0.5f, 1, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f},
    {1, 0.333f, 1, 0, 1, 0.667f, 1, 0.5f, 1, 1, 1, 1, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f},
    {1, 0.25f, 1, 0.5f, 1, 0.5f, 1, 0.5f, 1, 0.75f, 1, 0.5f, 1, 1, 1, 0.5f, 0, 1, 1, 0.5f},
    {1, 0.25f, 0.7f, 0.5f, 1, 0.5f, 1, 0, 1, 0.75f, 1, 0.3f, 1, 0.875f, 1, 0.7f, 1, 1, 1, 1},
    {1, 0.313f, 0.7f, 0.5f, 1, 0.5f, 1, 0, 1, 0.666f, 1, 0.3f, 1, 0.813f, 0.7f, 0.7f, 1, 1, 1, 1},
    {1, 0.25f, 1, 0, 1, 0.5f, 1, 0.5f, 1, 0.75f, 1, 1, 0, 1, 1, 0.5f, 1, 1, 1, 0.5f},
    {1, 0.125f, 1, 1, 1, 0.25f, 1, 1, 1, 0.375f, 0.7f, 0.7f, 1, 0.5f, 0.7f, 0.3f, 1, 1, 1, 0.5f},
    {1, 0.125f, 0.7f, 1, 1, 0.25f, 0.7f, 1, 1, 0.375f, 1, 0.5f, 1, 0.75f, 0.7f, 1, 1, 1, 0.7f, 0},
    {1, 0.25f, 0.7f, 0.5f, 1, 0.5f, 1, 0.7f, 1, 0.625f, 0.7f, 0.5f, 1, 0.875f, 1, 0.3f, 1, 1, 1, 1},
    {1, 0.438f, 0.7f, 0.5f, 1, 0.6f, 1, 0.7f, 1, 0.775f, 1, 0, 1, 0.888f, 0.7f, 1, 1, 1, 1, 0.2f},
    {1, 0.125f, 1, 1, 1, 0.25f, 1, 1, 0, 0.75f, 1, 0.5f, 0, 1, 1, 0.5f, 1, 1, 1, 0.5f},
    {1, 0.25f, 1, 1, 1, 0.5f, 1, 1, 0, 0.75f, 1, 0.5f, 0, 1, 1, 0.5f, 1, 1, 1, 0.5f},
    {1, 0.25f, 1, 1, 1, 0.75f, 1, 1, 0, 0.75f, 1, 0.5f, 0, 1, 1, 0.5f, 1, 1, 1, 0.5f},
    {1, 0.313f, 1, 1, 1, 0.813f, 1, 1, 0, 0.75f, 1, 0.5f, 0, 1, 1, 0.5f, 1, 1, 1, 0.5f},
};

} // namespace Orb::Zx
