#include "engine/effects/delay/TapeDelay.h"

#include "engine/effects/modulation/TempoLock.h"
#include "framework/FourCC.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

namespace {
constexpr float kHighestTapeRate = 65000.0f; // faster streams run the tape at half (a quarter of) their rate
// The rate the high cut's normalised base and the flutter's noise level are given for: at other
// tape rates the cut-off keeps its frequency in Hz and the flutter its depth.
constexpr float kDesignRate = 44100.0f;
constexpr float kTapeSeconds = 4.0f;
constexpr float kSlowGlide = 0.3f; // the speed and the tap delays glide at 0.3 of the others' pace
constexpr float kLoopGain = 0.7f;
constexpr float kEconomyFeedback = 0.25f;
constexpr float kTubeOffset = 0.57809f; // the tube polynomial's value at the drive's rest point
constexpr int kTransportChunk = 64;     // frames whose tape transport is worked out ahead
constexpr int kSkew = 3;                // frames between the paired feedback and record filters
constexpr float kOverlap = 3 * kSkew + 2; // cells: a frame records at most 3, a head reads 2

const kxParameterTypeOnOff kOnOffType;
const kxParameterTypeSquared kTimeType("%.0f", "ms", 1.0f, 4000.0f);
const kxParameterTypeString kNoteType("16|8T|16D|8|4T|8D|4|2T|4D|2|1T|3/4|4/4|5/4|6/4|7/4|8/4");
const kxParameterTypeFloat kSpeedType("%.1f", "ips", 0.0f, 15.0f);
const kxParameterTypedB kGainType("%+.1f", "dB", -100.0f, 12.0f, "-Inf");
const kxParameterTypePercent kPercentType("%.0f", "%", 0.0f, 100.0f);
const kxParameterTypeExp kLowCutType(nullptr, "Hz", 20.0f, 2000.0f);
const kxParameterTypeExp kHighCutType(nullptr, "Hz", 1000.0f, 16000.0f);
const kxParameterTypeExp kFlutterRateType(nullptr, "Hz", 10.0f, 1000.0f);
const kxParameterTypeLfoRate kWowRateType("Hz", 0.1f, 20.0f);
const kxParameterTypedB kTapMixType("%+.1f", "dB", -100.0f, 0.0f, "-Inf");
const kxParameterTypePan kPanType("LCR", 200.0f);
const kxParameterTypeBiPercent kBiPercentType("%+.0f", "%", -100.0f, 100.0f);
const kxParameterTypeString kPresetType("Single|Swing|Panning|Chaos|Space Echo");

using T = TapeDelay;
} // namespace

#define LUMORA_TAP_ROWS(k, on, del, fbk)                                                                         \
    {.index = T::kOn1 + 5 * (k - 1), .id = "On" #k, .defaultValue = on, .name = "Tap " #k, .type = &kOnOffType},  \
        {.index = T::kOn1 + 5 * (k - 1) + 1, .id = "Del" #k, .defaultValue = del, .name = "Tap " #k " Delay",     \
         .type = &kPercentType},                                                                                 \
        {.index = T::kOn1 + 5 * (k - 1) + 2, .id = "Mix" #k, .defaultValue = 1.0f, .name = "Tap " #k " Mix",      \
         .type = &kTapMixType},                                                                                  \
        {.index = T::kOn1 + 5 * (k - 1) + 3, .id = "Pan" #k, .defaultValue = 0.5f, .name = "Tap " #k " Pan",      \
         .type = &kPanType},                                                                                     \
        {.index = T::kOn1 + 5 * (k - 1) + 4, .id = "Fbk" #k, .defaultValue = fbk, .name = "Tap " #k " Feedback",  \
         .type = &kBiPercentType}

const kxParameterInfo TapeDelay::kParameters[kParameterCount] = {
    {.index = kSync, .id = "Sync", .defaultValue = 0.0f, .name = "Sync", .type = &kOnOffType},
    {.index = kTime, .id = "Time", .defaultValue = 0.25f, .name = "Delay", .type = &kTimeType},
    {.index = kSpeed, .id = "Speed", .defaultValue = 1.0f, .name = "Tape Speed", .type = &kSpeedType},
    {.index = kInput, .id = "Input", .defaultValue = 0.5f, .name = "Tape Input", .type = &kGainType},
    {.index = kOutput, .id = "Output", .defaultValue = 0.5f, .name = "Tape Output", .type = &kGainType},
    {.index = kFeedback, .id = "Feedback", .defaultValue = 0.5f, .name = "Feedback", .type = &kPercentType},
    {.index = kHighpass, .id = "Highpass", .defaultValue = 0.5f, .name = "Low Cut", .type = &kLowCutType},
    {.index = kLowpass, .id = "Lowpass", .defaultValue = 0.75f, .name = "High Cut", .type = &kHighCutType},
    {.index = kFlutRate, .id = "FlutRate", .defaultValue = 0.5f, .name = "Flutter Rate", .type = &kFlutterRateType},
    {.index = kFlutter, .id = "Flutter", .defaultValue = 0.5f, .name = "Flutter Depth", .type = &kPercentType},
    {.index = kWowRate, .id = "WowRate", .defaultValue = 0.5f, .name = "Wow Rate", .type = &kWowRateType},
    {.index = kWow, .id = "Wow", .defaultValue = 0.0f, .name = "Wow Depth", .type = &kPercentType},
    {.index = kMix, .id = "Mix", .defaultValue = 0.5f, .name = "Mix", .type = &kPercentType},
    LUMORA_TAP_ROWS(1, 0.0f, 0.25f, 0.5f),
    LUMORA_TAP_ROWS(2, 0.0f, 0.5f, 0.5f),
    LUMORA_TAP_ROWS(3, 0.0f, 0.75f, 0.5f),
    LUMORA_TAP_ROWS(4, 1.0f, 1.0f, 1.0f),
    {.index = kPreset, .id = "Preset", .defaultValue = 0.0f, .name = "Preset", .type = &kPresetType},
};
#undef LUMORA_TAP_ROWS

const float TapeDelay::kPatterns[5][20] = {
    {0, 0.25f, 1, 0.5f, 0.5f, 0, 0.5f, 1, 0.5f, 0.5f, 0, 0.75f, 1, 0.5f, 0.5f, 1, 1, 1, 0.5f, 1},
    {0, 0.25f, 1, 0.5f, 0.5f, 1, 0.67f, 1, 0.5f, 0.5f, 0, 0.75f, 1, 0.5f, 0.5f, 1, 1, 1, 0.5f, 1},
    {1, 0.25f, 1, 0, 0.5f, 1, 0.5f, 1, 0.3f, 0.5f, 1, 0.75f, 1, 0.7f, 0.5f, 1, 1, 1, 1, 1},
    {1, 0.37f, 1, 0.9f, 1, 1, 0.41f, 1, 0.3f, 1, 1, 0.79f, 1, 0.7f, 1, 1, 1, 1, 0.1f, 1},
    {1, 0.362f, 1, 0.5f, 0.6f, 1, 0.69f, 1, 0.5f, 0.6f, 1, 1, 1, 0.5f, 1, 0, 1, 1, 0.1f, 0.5f},
};

const float TapeDelay::kNoteBeats[17] = {0.25f, 1.0f / 3.0f, 0.375f, 0.5f, 2.0f / 3.0f, 0.75f, 1.0f, 4.0f / 3.0f, 1.5f,
                                         2.0f,  8.0f / 3.0f, 3.0f,   4.0f, 5.0f,        6.0f,  7.0f, 8.0f};

// ---- core ----

void TapeDelayCore::prepare(const ZxEffectSetup& setup) {
    sampleRate_ = setup.sampleRate;
    smoothing_ = setup.smoothingCoef;
    tapeRate_ = sampleRate_;
    while (tapeRate_ > kHighestTapeRate)
        tapeRate_ *= 0.5f;
    tape_.allocate(int(kTapeSeconds * tapeRate_), 2);
    write_ = 0;
    head_ = 0.0f;
    wow_ = 0.0f;
    lowL_ = lowR_ = lowRec_ = 0.0f;
    std::fill(std::begin(history_), std::end(history_), 0.0f);
    flutter_ = 1.0f;
    cutoff_ = -1.0f;
    for (ZxQuadFilter* f : {&filterFeedback_, &filterRecord_})
        f->init();
    filterOut_.clear();
    settle();
}

void TapeDelayCore::settle() {
    for (Ramp* r : {&speed_, &input_, &dry_, &lowCut_, &highCut_})
        r->settle();
    for (Tap& t : taps_)
        for (Ramp* r : {&t.delay, &t.gain, &t.pan, &t.feedback})
            r->settle();
}

void TapeDelayCore::setDelayCells(float cells) {
    delayCells_ = cells;
    for (int k = 0; k < kTaps; ++k)
        applyTapDelay(k);
}

void TapeDelayCore::capFeedback() {
    for (Tap& t : taps_)
        t.feedback.target = std::min(t.feedback.target, kEconomyFeedback);
}

void TapeDelayCore::setLowCut(float hz) {
    lowCut_.target = onePoleCoef(double(hz) / double(sampleRate_));
}

void TapeDelayCore::setHighCut(float v) {
    // 0.7 e^(2.77 (v - 1)) of the Nyquist frequency of a 44.1 kHz tape spans the 1 to 16 kHz the
    // control shows; a tape at another rate keeps those frequencies.
    highCut_.target = 0.7f * std::exp(2.77f * (v - 1.0f)) * kDesignRate / tapeRate_;
}

void TapeDelayCore::setFlutter(float rateV, float depthV) {
    const float twiceHz = 2.0f * 10.0f * std::exp(4.60517f * rateV);
    flutterCoef_ = std::min(twiceHz / sampleRate_, 1.0f);
    // The flutter is white noise, one value a frame, through a one-pole low-pass: its level is the
    // noise's times sqrt(c / (2 - c)), and c goes as 1 / sample rate. The noise is scaled so that
    // the flutter keeps the level it has at 44.1 kHz.
    const auto passed = [](float c) { return c / (2.0f - c); };
    const float atDesignRate = std::min(twiceHz / kDesignRate, 1.0f);
    flutterDepth_ = depthV * (0.15f + 0.35f * (1.0f - rateV) * (1.0f - rateV)) *
                    std::sqrt(passed(atDesignRate) / passed(flutterCoef_));
}

void TapeDelayCore::setWow(float rateHz, float depthV) {
    wowStep_ = rateHz / sampleRate_;
    wowDepth_ = 0.15f * depthV * depthV;
}

TapeDelayCore::TapLanes TapeDelayCore::loadTaps() const {
    auto lanes = [this](Ramp Tap::*ramp) {
        auto field = [&](float Ramp::*f) {
            return _mm_setr_ps(taps_[0].*ramp.*f, taps_[1].*ramp.*f, taps_[2].*ramp.*f, taps_[3].*ramp.*f);
        };
        const __m128 step = field(&Ramp::step);
        return LaneRamp{field(&Ramp::current), step, field(&Ramp::target), _mm_cmpgt_ps(step, _mm_setzero_ps())};
    };
    return {lanes(&Tap::gain), lanes(&Tap::delay), lanes(&Tap::pan), lanes(&Tap::feedback)};
}

void TapeDelayCore::storeTaps(const TapLanes& lanes) {
    auto store = [this](__m128 v, Ramp Tap::*ramp) {
        alignas(16) float x[kTaps];
        _mm_store_ps(x, v);
        for (int k = 0; k < kTaps; ++k)
            (taps_[k].*ramp).current = x[k];
    };
    store(lanes.gain.current, &Tap::gain);
    store(lanes.delay.current, &Tap::delay);
    store(lanes.pan.current, &Tap::pan);
    store(lanes.feedback.current, &Tap::feedback);
}

void TapeDelayCore::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    speed_.aim(smoothing_, kSlowGlide);
    input_.aim(smoothing_);
    dry_.aim(smoothing_);
    lowCut_.aim(smoothing_);
    highCut_.aim(smoothing_);
    for (Tap& t : taps_) {
        t.delay.aim(smoothing_, kSlowGlide);
        t.gain.aim(smoothing_);
        t.pan.aim(smoothing_);
        t.feedback.aim(smoothing_);
    }
    const float cutoff = highCut_.current * speed_.current;
    highCut_.advance(n);
    if (cutoff != cutoff_) {
        cutoff_ = cutoff;
        for (ZxQuadFilter* f : {&filterFeedback_, &filterRecord_})
            f->setCutoff(cutoff);
    }
    // Every value a sample changes lives in a local for the block (the members would go through
    // memory at every sample); the four heads run as the lanes of one vector.
    const int length = tape_.length;
    float* const tape = tape_.data;
    TapLanes taps = loadTaps();
    ZxQuadFilterPair playback = filterOut_;
    ZxQuadFilter feedbackFilter = filterFeedback_, recordFilter = filterRecord_;
    platform::RandomStream random = random_;
    int write = write_;
    float head = head_, wow = wow_, flutter = flutter_, lowRec = lowRec_;
    float history0 = history_[0], history1 = history_[1], history2 = history_[2];
    float speed = speed_.current, input = input_.current, dry = dry_.current;
    __m128 low = _mm_setr_ps(lowL_, lowR_, 0.0f, 0.0f);
    // Every ramp stops at its target: in a block longer than the glide (1 / coefficient frames)
    // its steps would carry it past.
    const float speedStep = speed_.step, inputStep = input_.step, dryStep = dry_.step;
    const float speedTarget = speed_.target, inputTarget = input_.target, dryTarget = dry_.target;
    const bool speedRising = speedStep > 0.0f, inputRising = inputStep > 0.0f, dryRising = dryStep > 0.0f;
    float lowCut = lowCut_.current;
    const float lowCutStep = lowCut_.step, lowCutTarget = lowCut_.target, wowStep = wowStep_, wowDepth = wowDepth_;
    const float flutterDepth = flutterDepth_, flutterCoef = flutterCoef_;
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), last = _mm_set1_ps(float(length - 1));
    const __m128 tiny = _mm_set1_ps(1e-20f);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128i lengthV = _mm_set1_epi32(length), lastIndex = _mm_set1_epi32(length - 1);

    // One head read: every head's value, summed into L, R and the feedback (lanes 0, 1, 2); a
    // head whose gain is not above 0 reads nothing and keeps its ramps still.
    const __m128 all = _mm_castsi128_ps(_mm_set1_epi32(-1));
    auto readHeads = [&](float at, int from) {
        taps.gain.advance(all);
        const __m128 gain = taps.gain.current, pan = taps.pan.current;
        const __m128 on = _mm_cmpgt_ps(gain, zero);
        // max before min: a NaN position reads cell 0
        const __m128 position =
            _mm_min_ps(_mm_max_ps(_mm_add_ps(_mm_set1_ps(at), taps.delay.current), zero), last);
        const __m128i whole = _mm_cvttps_epi32(position);
        __m128i index = _mm_add_epi32(_mm_set1_epi32(from), whole);
        index = _mm_sub_epi32(index, _mm_and_si128(_mm_cmpgt_epi32(index, lastIndex), lengthV));
        alignas(16) int cell[kTaps];
        _mm_store_si128(reinterpret_cast<__m128i*>(cell), index);
        const __m128 a = _mm_setr_ps(tape[cell[0]], tape[cell[1]], tape[cell[2]], tape[cell[3]]);
        const __m128 b =
            _mm_setr_ps(tape[cell[0] + 1], tape[cell[1] + 1], tape[cell[2] + 1], tape[cell[3] + 1]);
        const __m128 value =
            _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(position, _mm_cvtepi32_ps(whole)), _mm_sub_ps(b, a)));
        __m128 partL = _mm_and_ps(on, _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(one, pan), gain), value));
        __m128 partR = _mm_and_ps(on, _mm_mul_ps(_mm_mul_ps(pan, gain), value));
        __m128 partF = _mm_and_ps(on, _mm_mul_ps(taps.feedback.current, value));
        __m128 spare = zero;
        taps.delay.advance(on);
        taps.pan.advance(on);
        taps.feedback.advance(on);
        // Lane k of column k holds head k's share of L, R and the feedback: adding the columns
        // in head order sums each in the order of a loop over the heads.
        _MM_TRANSPOSE4_PS(partL, partR, partF, spare);
        return _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_add_ps(zero, partL), partR), partF), spare);
    };
    auto feedbackOf = [](__m128 sums) { return _mm_cvtss_f32(_mm_shuffle_ps(sums, sums, 2)); };
    // Frame i's output from its head sums, c its low cut.
    auto play = [&](__m128 sums, int i, float c) {
        const float dryL = inL[i], dryR = inR[i];
        __m128 lr = _mm_cvtpd_ps(playback.process(_mm_cvtps_pd(sums), filterFeedback_));
        const __m128 oldLow = low;
        low = _mm_add_ps(low, _mm_mul_ps(_mm_sub_ps(lr, low), _mm_set1_ps(c)));
        lr = _mm_sub_ps(lr, oldLow);
        outL[i] = dryL * dry + _mm_cvtss_f32(lr);
        outR[i] = dryR * dry + _mm_cvtss_f32(_mm_shuffle_ps(lr, lr, 1));
        low = _mm_and_ps(low, _mm_cmpnlt_ps(_mm_and_ps(low, magnitude), tiny));
        dry = heldAtTarget(dry + dryStep, dryTarget, dryRising);
        return dryL + dryR;
    };
    // The record path's drive into the tube curve, offset so that silence records 0.
    auto tube = [&](float summedInput, float feedback) {
        const float x = summedInput * input + feedback;
        input = heldAtTarget(input + inputStep, inputTarget, inputRising);
        const float y = std::fabs(x + 0.7f) - std::fabs(x - 1.3f);
        return y + y * y * y * (0.002914f * y * y - 0.1025f) + kTubeOffset;
    };
    // The recorded sample s (after the high cut) into the history and onto the cells the head
    // passes in frame j of the chunk.
    struct Passage {
        int cells[kTransportChunk], from[kTransportChunk];
        float at[kTransportChunk], t[kTransportChunk][3], lowCut[kTransportChunk];
    };
    auto record = [&](const Passage& passage, int j, float s) {
        const float oldRec = lowRec;
        lowRec += (s - lowRec) * passage.lowCut[j];
        s -= oldRec;
        history2 = history1;
        history1 = history0;
        history0 = s;
        int w = passage.from[j];
        for (int c = 0; c < passage.cells[j]; ++c) {
            const float t = passage.t[j][c];
            // t in [0, 1.999]: between the newest two samples or the older two
            const float recorded = t < 1.0f ? history0 + t * (history1 - history0)
                                            : history1 + (t - 1.0f) * (history2 - history1);
            tape[w] = recorded;
            if (w < 2)
                tape[w + length] = recorded;
            if (--w < 0)
                w = length - 1;
        }
    };

    for (int done = 0; done < n; done += kTransportChunk) {
        const int m = std::min(kTransportChunk, n - done);
        // The transport does not follow the signal: the chunk's speeds (the divisions four at a
        // time), then the head's position and the cells it passes in every frame, come first.
        Passage passage;
        {
            alignas(16) float noise[kTransportChunk], speeds[kTransportChunk], reciprocals[kTransportChunk];
            for (int j = 0; j < m; ++j)
                noise[j] = float(random.next());
            for (int j = m; j % 4 != 0; ++j)
                noise[j] = 0.0f; // the last group's spare lanes
            const __m128 two = _mm_set1_ps(2.0f), randMax = _mm_set1_ps(32767.0f);
            for (int j = 0; j < m; j += 4)
                _mm_store_ps(noise + j,
                             _mm_sub_ps(_mm_div_ps(_mm_mul_ps(two, _mm_load_ps(noise + j)), randMax), one));
            for (int j = 0; j < m; ++j) {
                wow += wowStep;
                if (wow > 1.0f)
                    wow -= 2.0f;
                flutter += (noise[j] * flutterDepth + 1.0f - flutter) * flutterCoef;
                speeds[j] = ((wow - wow * wow * wow) * wowDepth + flutter) * speed;
                speed = heldAtTarget(speed + speedStep, speedTarget, speedRising);
                // a block longer than the glide stops at the target: past it the section could
                // turn unstable
                lowCut = heldAtTarget(lowCut + lowCutStep, lowCutTarget, lowCutStep > 0.0f);
                passage.lowCut[j] = lowCut;
            }
            for (int j = m; j % 4 != 0; ++j)
                speeds[j] = 1.0f;
            const __m128 minusOne = _mm_set1_ps(-1.0f);
            for (int j = 0; j < m; j += 4)
                _mm_store_ps(reciprocals + j, _mm_div_ps(minusOne, _mm_load_ps(speeds + j)));
            for (int j = 0; j < m; ++j) {
                passage.at[j] = head;
                passage.from[j] = write;
                head -= speeds[j];
                // At most three cells a frame (the speed tops out near 1.2 with full wow and flutter).
                int c = 0;
                for (; head < 0.0f && c < 3; ++c) {
                    passage.t[j][c] = std::min(head * reciprocals[j], 1.999f);
                    head += 1.0f;
                    if (--write < 0)
                        write = length - 1;
                }
                passage.cells[j] = c;
                if (!(head >= 0.0f && head < 1.0f))
                    head = 0.0f;
            }
        }
        // Where every head reads at least kOverlap cells behind the recording head, the cells the
        // kSkew frames before a frame record are not read in that frame: frame j's record filter
        // then runs beside frame j + kSkew's feedback filter as the two lanes of one vector, the
        // tube curve between the two filters of a frame off the vector's dependency chain.
        const __m128 nearest = _mm_min_ps(
            taps.delay.current, _mm_add_ps(taps.delay.current, _mm_mul_ps(_mm_set1_ps(float(m)), taps.delay.step)));
        if (m > kSkew && _mm_movemask_ps(_mm_cmplt_ps(nearest, _mm_set1_ps(kOverlap))) == 0) {
            float driven[kTransportChunk];
            for (int f = 0; f < kSkew; ++f) {
                const __m128 sums = readHeads(passage.at[f], passage.from[f]);
                driven[f] = tube(play(sums, done + f, passage.lowCut[f]), feedbackFilter.process(feedbackOf(sums)));
            }
            ZxQuadFilterPair filters = ZxQuadFilterPair::of(feedbackFilter, recordFilter);
            for (int j = 0; j + kSkew < m; ++j) {
                const int f = j + kSkew;
                const __m128 sums = readHeads(passage.at[f], passage.from[f]);
                const float summed = play(sums, done + f, passage.lowCut[f]);
                const __m128d y =
                    filters.process(_mm_set_pd(double(driven[j]), double(feedbackOf(sums))), filterFeedback_);
                driven[f] = tube(summed, float(_mm_cvtsd_f64(y)));
                record(passage, j, float(_mm_cvtsd_f64(_mm_unpackhi_pd(y, y))));
            }
            filters.split(feedbackFilter, recordFilter);
            for (int j = m - kSkew; j < m; ++j)
                record(passage, j, recordFilter.process(driven[j]));
        } else {
            for (int j = 0; j < m; ++j) {
                const __m128 sums = readHeads(passage.at[j], passage.from[j]);
                const float s = tube(play(sums, done + j, passage.lowCut[j]), feedbackFilter.process(feedbackOf(sums)));
                record(passage, j, recordFilter.process(s));
            }
        }
    }

    storeTaps(taps);
    filterOut_ = playback;
    filterFeedback_ = feedbackFilter;
    filterRecord_ = recordFilter;
    random_ = random;
    write_ = write;
    head_ = head, wow_ = wow, flutter_ = flutter, lowRec_ = lowRec;
    history_[0] = history0, history_[1] = history1, history_[2] = history2;
    speed_.current = speed, input_.current = input, dry_.current = dry, lowCut_.current = lowCut;
    lowL_ = _mm_cvtss_f32(low);
    lowR_ = _mm_cvtss_f32(_mm_shuffle_ps(low, low, 1));
}

// ---- module ----

TapeDelay::TapeDelay(kxDSP_Parent* parent, kxStreamInfo* streamInfo) : ZxEffectModule(parent, streamInfo) {
    setParameterTable(kParameters, kPublicParameters, kParameterCount);
}

bool TapeDelay::prepare(kxStreamInfo* streamInfo) {
    ZxEffectModule::prepare(streamInfo);
    setTailSeconds(float(core_.tapeLength()) / sampleRate);
    return true;
}

const kxParameterType* TapeDelay::displayType(int index, const float* values) {
    if (index == kTime && kOnOffType.toIndex(values[kSync]) != 0)
        return &kNoteType;
    return kParameters[index].type;
}

void TapeDelay::applyTime() {
    const float v = appliedValue(kTime);
    float cells;
    if (kOnOffType.toIndex(appliedValue(kSync)) != 0) {
        const double beatsPerSample = safeBeatsPerSample(streamInfo);
        if (beatsPerSample > 0.0)
            lastBeatsPerSample_ = beatsPerSample;
        const double perBeat = lastBeatsPerSample_ > 0.0 ? 1.0 / lastBeatsPerSample_ / sampleRate : 0.5;
        cells = float(kNoteBeats[kNoteType.toIndex(v)] * core_.tapeRate() * perBeat);
        const float length = float(core_.tapeLength());
        for (int i = 0; i < 64 && length > 0.0f && cells >= length; ++i)
            cells *= 0.5f;
    } else {
        cells = (3.999f * v * v + 0.001f) * core_.tapeRate();
    }
    core_.setDelayCells(cells);
}

void TapeDelay::applyDryWet() {
    const float out = 4.0f * appliedValue(kOutput) * appliedValue(kOutput);
    const float mix = appliedValue(kMix);
    if (mix < 0.5f)
        core_.setDryWet(1.0f, out * mix * mix);
    else
        core_.setDryWet(2.0f * (1.0f - mix), out * 0.5f);
    for (int k = 0; k < 4; ++k)
        applyTapGain(k);
}

void TapeDelay::applyTapGain(int k) {
    const float g = tapValue(k, kTapOn) >= 0.5f ? tapValue(k, kTapMix) : 0.0f;
    const float p = tapValue(k, kTapPan);
    core_.setTap(k, (0.7071f + 1.1716f * (p - p * p)) * g * g * core_.wetGain(), p);
}

void TapeDelay::applyFeedback() {
    float c[4], sum = 0.0f;
    for (int k = 0; k < 4; ++k)
        sum += std::fabs(c[k] = 2.0f * tapValue(k, kTapFeedback) - 1.0f);
    const float scale = appliedValue(kFeedback) * (sum > 1.0f ? kLoopGain / sum : kLoopGain);
    for (int k = 0; k < 4; ++k)
        core_.setTapFeedback(k, scale * c[k]);
}

void TapeDelay::applyParameter(int index, float value) {
    if (index >= kOn1 && index < kPreset) {
        const int k = (index - kOn1) / kTapFields;
        switch ((index - kOn1) % kTapFields) {
        case kTapDelay: core_.setTapDelay(k, value); break;
        case kTapFeedback: applyFeedback(); break;
        default: applyTapGain(k); break;
        }
        return;
    }
    switch (index) {
    case kSync:
    case kTime: applyTime(); break;
    case kSpeed: core_.setSpeed(value); break;
    case kInput: core_.setInputGain(4.0f * value * value); break;
    case kOutput:
    case kMix: applyDryWet(); break;
    case kFeedback: applyFeedback(); break;
    case kHighpass: core_.setLowCut(kLowCutType.toPlain(value)); break;
    case kLowpass: core_.setHighCut(value); break;
    case kFlutRate:
    case kFlutter: core_.setFlutter(appliedValue(kFlutRate), appliedValue(kFlutter)); break;
    case kWowRate:
    case kWow: core_.setWow(kWowRateType.toPlain(appliedValue(kWowRate)), appliedValue(kWow)); break;
    default: break; // "Preset" applies nothing: its pattern is read through getData
    }
}

void TapeDelay::hostInfoChanged(unsigned changeMask, double value) {
    ZxEffectModule::hostInfoChanged(changeMask, value);
    if (changeMask & 0x20u)
        applyTime();
}

bool TapeDelay::setData(uint32_t code, const void* data, int size) {
    if (code != orb::fourCC("Zxzz"))
        return ZxEffectModule::setData(code, data, size);
    capPending_.store(true, std::memory_order_release);
    return true;
}

void TapeDelay::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    if (capPending_.exchange(false, std::memory_order_acquire))
        core_.capFeedback();
    ZxEffectModule::process(inputs, outputs, frames, status, offset);
    if (core_.changing()) {
        restartSilenceTail();
        *status &= ~orbPlugin::kStatusOutputSilent;
    }
}

const void* TapeDelay::getData(uint32_t code, int* size) {
    if (code != kPatternCode)
        return dataAnswer(size, nullptr, 0);
    std::copy(std::begin(kPatterns[kPresetType.toIndex(getParameter(kPreset))]),
              std::end(kPatterns[kPresetType.toIndex(getParameter(kPreset))]), pattern_);
    return dataAnswer(size, pattern_, int(sizeof pattern_));
}

} // namespace Orb::Zx
