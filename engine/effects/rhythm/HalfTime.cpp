/*
 * Replays the live input at reduced speed by letting a read head fall steadily further behind the
 * write position of a ring, and sends it back to the newest sample at loop boundaries of the song.
 * Per block, process takes parameters and tempo, decides whether the silent tail may end, finds
 * the distance to the next boundary and cuts the block into pieces. A piece fills the ring and
 * scratch arrays first, then filters them, then mixes them with the input. Lengths given in beats
 * depend on samplesPerBeat_, so readTempo reapplies those parameters whenever the tempo changes.
 * prepare must run before process, because it allocates the ring and sets up the filters for the
 * sample rate.
 */
#include "engine/effects/rhythm/HalfTime.h"

#include "engine/effects/EffectCommon.h"
#include "engine/effects/ReadPoint.h"
#include "engine/effects/modulation/TempoLock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Orb::Zx {

namespace {
// The longest loop is 16 beats and the largest read step 0.75, so a head ends up to 12 beats back:
// 14.4 s at 50 bpm. The spare half second covers the outgoing head, which keeps moving during the
// crossfade.
constexpr float kRingSeconds = 720.0f / 50.0f + 0.5f; // twelve beats at 50 bpm plus half a second
// Extra samples past the ring's end that mirror its start, so interpolation near the end needs no
// wrap.
constexpr int kGuard = 2;
constexpr float kDamping = 1.414f;
// The band edges stay below this fraction of the Nyquist frequency: nearer it the two-pole
// sections peak far above unity (an 18.7 kHz edge at 22.05 kHz gave peaks of 64 times the input).
constexpr float kHighestEdge = 0.9f;
// A new band edge is glided to, not faded in: the edge moves at most this fast, its sections
// redesigned every kEdgeGlideFrames frames (a cross-fade of the coefficients from a 20 Hz to a
// 20 kHz design jumped by 14 times a 220 Hz sine's steady step; near the top edge even a redesign
// every 4 frames stepped by 3 times it).
constexpr float kEdgeGlideOctavesPerSecond = 400.0f;
constexpr int kEdgeGlideFrames = 1;
// After the heads read only silence the band filters still ring: at their lowest edge (20 Hz) they
// fall by about 190 dB in this time.
constexpr float kFilterSettleSeconds = 0.25f;
// Tempos outside this range are not taken (the last valid one stays).
constexpr double kLowestTempo = 1.0, kHighestTempo = 10000.0;

void writeOff(char* out, int size) {
    if (out && size > 0)
        std::snprintf(out, size_t(size), "Off");
}
void writeNothing(char* out, int size) {
    if (out && size > 0)
        out[0] = '\0';
}

const kxParameterTypeOnOff kOnOffType;
const kxParameterTypeString kLoopType("1/16|1/8T|1/16D|1/8|1/4T|1/8D|1/4|1/2T|1/4D|1/2|3/4|1 Bar|1.5 Bars|2 Bars|4 Bars");
const kxParameterTypeString kModeType("1.5|2|4");
const kxParameterTypeString kFadeType("Hard|Soft|1/16|1/8|1/4|1/2|1 Bar|2 Bars|4 Bars");
const kxParameterTypeExp kSmoothType(nullptr, "ms", 1.0f, 200.0f);
const kxParameterTypeFilterHP_withOff kHpType(nullptr, "Hz", 20.0f, 20000.0f);
const kxParameterTypeFilterLP_withOff kLpType(nullptr, "Hz", 20.0f, 20000.0f);
const kxParameterTypePercent kPercentType("%.0f", "%", 0.0f, 100.0f);
} // namespace

// The test is for exactly 0; the smallest value above it already shows a frequency. The low-pass
// type mirrors this at exactly 1.
void kxParameterTypeFilterHP_withOff::toText(char* out, int size, float x) const {
    if (x == 0.0f)
        writeOff(out, size);
    else
        kxParameterTypeExp::toText(out, size, x);
}
void kxParameterTypeFilterHP_withOff::getUnit(char* out, int size, float x) const {
    if (x == 0.0f)
        writeNothing(out, size);
    else
        kxParameterTypeExp::getUnit(out, size, x);
}
float kxParameterTypeFilterHP_withOff::fromText(const char* text, float current) const {
    return typedTextStartsWith(text, "Off") ? 0.0f : kxParameterTypeExp::fromText(text, current);
}
void kxParameterTypeFilterLP_withOff::toText(char* out, int size, float x) const {
    if (x == 1.0f)
        writeOff(out, size);
    else
        kxParameterTypeExp::toText(out, size, x);
}
void kxParameterTypeFilterLP_withOff::getUnit(char* out, int size, float x) const {
    if (x == 1.0f)
        writeNothing(out, size);
    else
        kxParameterTypeExp::getUnit(out, size, x);
}

float kxParameterTypeFilterLP_withOff::fromText(const char* text, float current) const {
    return typedTextStartsWith(text, "Off") ? 1.0f : kxParameterTypeExp::fromText(text, current);
}

// Loop lengths in quarter-note beats, in the same order as the items of kLoopType; the two lists
// must be changed together.
const float HalfTime::kLoopBeats[15] = {0.25f, 0.333333f, 0.375f, 0.5f, 0.666667f, 0.75f, 1.0f, 1.333333f,
                                        1.5f,  2.0f,      3.0f,   4.0f, 6.0f,      8.0f,  16.0f};
// How much a head's delay grows per frame. The input advances one sample per frame, so a step of
// 0.25 plays at 0.75 speed and 0.75 at quarter speed.
const float HalfTime::kReadSteps[3] = {0.25f, 0.5f, 0.75f};

const kxParameterInfo HalfTime::kParameters[kParameterCount] = {
    {.index = kOn, .id = "On", .defaultValue = 0.0f, .name = "On", .type = &kOnOffType},
    {.index = kLoopLength, .id = "LoopLength", .defaultValue = 0.5f, .name = "LoopLength", .type = &kLoopType},
    {.index = kMode, .id = "Mode", .defaultValue = 0.58f, .name = "Mode", .type = &kModeType},
    {.index = kFadeIn, .id = "FadeInTime", .defaultValue = 0.0f, .name = "Fade In", .type = &kFadeType},
    {.index = kFadeOut, .id = "FadeOutTime", .defaultValue = 0.0f, .name = "Fade Out", .type = &kFadeType},
    {.index = kSmooth, .id = "Smooth", .defaultValue = 0.3f, .name = "Xfade", .type = &kSmoothType},
    {.index = kHpf, .id = "HPF", .defaultValue = 0.0f, .name = "HPF", .type = &kHpType},
    {.index = kLpf, .id = "LPF", .defaultValue = 1.0f, .name = "LPF", .type = &kLpType},
    {.index = kBand, .id = "Band", .defaultValue = 0.0f, .name = "Band", .type = &kOnOffType},
    {.index = kMix, .id = "Mix", .defaultValue = 1.0f, .name = "Mix", .type = &kPercentType},
};

// The filters get a provisional 44.1 kHz here; prepare initialises them again at the real rate.
HalfTime::HalfTime(kxDSP_Parent* parent, kxStreamInfo* streamInfo) : ZxModule(parent, streamInfo) {
    for (ZxBiquad* b : {&wetHp_, &wetLp_, &dryHp_, &dryLp_})
        b->init(44100.0f);
    setParameterTable(kParameters, kPublicParameters, kParameterCount);
}

// Tempos below 50 bpm are doubled until they fit the ring, and song positions are scaled by the
// same factor. At 30 bpm, t becomes 60 and m becomes 2, so a loop lasts half as many host beats
// but the same number of scaled ones.
void HalfTime::readTempo() {
    const double tempo = streamInfo ? streamInfo->getTempo() : 0.0;
    // Written as a negated range test so that NaN, which fails every comparison, is rejected too.
    if (!(tempo >= kLowestTempo && tempo <= kHighestTempo))
        return; // 0, tiny, huge or not finite: the last valid tempo stays
    double t = tempo, m = 1.0;
    while (t < kMinimumTempo) // at most six doublings from kLowestTempo
        t *= 2.0, m *= 2.0;
    if (t == tempo_ && m == multiplier_)
        return;
    tempo_ = t;
    multiplier_ = m;
    samplesPerBeat_ = 60.0 * double(sampleRate) / tempo_;
    // These three hold per-sample rates derived from samplesPerBeat_ and would keep the old tempo
    // otherwise. A fade already running keeps its rate.
    applyParameter(kLoopLength, values[kLoopLength]);
    applyParameter(kFadeIn, values[kFadeIn]);
    applyParameter(kFadeOut, values[kFadeOut]);
}

void HalfTime::hostInfoChanged(unsigned changeMask, double value) {
    ZxEffect::hostInfoChanged(changeMask, value);
    readTempo();
}

bool HalfTime::prepare(kxStreamInfo* info) {
    ZxEffect::prepare(info);
    length_ = int(kRingSeconds * sampleRate);
    // Positions 0 to length_ are all used, hence the extra one, followed by the guard samples.
    ringL_.assign(size_t(length_ + 1 + kGuard), 0.0f);
    ringR_.assign(size_t(length_ + 1 + kGuard), 0.0f);
    setTailSeconds(float(length_) / sampleRate);
    write_ = 0;
    fade_ = 1.0f;
    fadeRate_ = 0.0f;
    headA_ = headB_ = 0.0f;
    xfade_ = 1.0f;
    xfadeStep_ = 0.0f;
    deferred_ = false;
    restarted_ = false;
    countdown_ = 0;
    quietFrames_ = 0;
    // No valid tempo equals 0, so the readTempo below recomputes everything. If the host gives no
    // valid tempo, the 120 bpm beat length set here stays in use.
    tempo_ = 0.0;
    multiplier_ = 1.0;
    samplesPerBeat_ = 60.0 * double(sampleRate) / 120.0;
    for (ZxBiquad* b : {&wetHp_, &wetLp_, &dryHp_, &dryLp_}) {
        b->init(sampleRate);
        b->rampEnabled = false;
    }
    applyAllParameters();
    readTempo();
    // The gliding values start at their targets, so playback does not open with a sweep of the
    // edges or gains. This has to follow applyAllParameters, which sets those targets.
    hpNow_ = hpTarget_;
    lpNow_ = lpTarget_;
    designEdges();
    edgeGlideLeft_ = 0;
    wet_ = wetT_;
    dry_ = dryT_;
    lower_ = lowerT_;
    upper_ = upperT_;
    return true;
}

// Fade progress per sample for a menu item: item 0 completes in one sample, item 1 in 10 ms, and
// the rest last 2^(n-2) sixteenth notes. "1/4" is n = 4, giving 4 * 0.25 = 1 beat, or 1/24000 per
// sample at 120 bpm and 48 kHz.
float HalfTime::fadeRate(float x) const {
    const int n = std::clamp(kFadeType.toIndex(x), 0, 8);
    if (n == 0)
        return 1.0f;
    if (n == 1)
        return 100.0f / sampleRate;
    return float(1.0 / (double(1 << (n - 2)) * 0.25 * samplesPerBeat_));
}

// Dry signal below the high-pass edge or above the low-pass edge is let through only when that
// edge is in use and Band is off. With Band on, both outer parts are muted in the effect signal.
void HalfTime::applyBandGains() {
    const bool band = values[kBand] >= 0.5f;
    lowerT_ = values[kHpf] > 0.0f && !band ? 1.0f : 0.0f;
    upperT_ = values[kLpf] < 1.0f && !band ? 1.0f : 0.0f;
}

void HalfTime::applyParameter(int index, float x) {
    switch (index) {
    case kOn: {
        const bool on = x > 0.5f;
        // A real switch starts a fade from wherever fade_ stands. The same value sent again at
        // rest snaps fade_ to its end, which is how prepare starts fully off; sent again during a
        // fade, it only picks up the current fade time.
        if (on != on_)
            fadeRate_ = on ? fadeIn_ : fadeOut_;
        else if (fadeRate_ == 0.0f)
            fade_ = on ? 1.0f : 0.0f;
        else
            fadeRate_ = on ? fadeIn_ : fadeOut_;
        on_ = on;
        break;
    }
    case kLoopLength:
        loopBeats_ = kLoopBeats[std::clamp(kLoopType.toIndex(x), 0, 14)];
        // Crossfade progress per sample that would finish in half a loop. A restart uses it as the
        // lower limit, so a long Xfade setting cannot outlast a short loop.
        halfLoopIncrement_ = float(1.0 / (double(loopBeats_) * 0.5 * samplesPerBeat_));
        break;
    case kMode:
        readStep_ = kReadSteps[std::clamp(kModeType.toIndex(x), 0, 2)];
        break;
    case kFadeIn:
        fadeIn_ = fadeRate(x);
        break;
    case kFadeOut:
        // Negative, because fade_ is moved by adding the rate.
        fadeOut_ = -fadeRate(x);
        break;
    case kSmooth:
        xfadeIncrement_ = 1.0f / (kSmoothType.toPlain(x) * 0.001f * sampleRate);
        break;
    case kHpf:
        // Edges are fractions of the Nyquist frequency: 1000 Hz at 48 kHz gives 2 * 1000 / 48000,
        // about 0.042.
        hpTarget_ = std::min(2.0f * kHpType.toPlain(x) / sampleRate, kHighestEdge);
        applyBandGains();
        break;
    case kLpf:
        lpTarget_ = std::min(2.0f * kLpType.toPlain(x) / sampleRate, kHighestEdge);
        applyBandGains();
        break;
    case kBand:
        applyBandGains();
        break;
    case kMix:
        // Dry falls from 1 to 0 while wet rises from 0 to 0.5; at x = 0.5 they are 0.75 and 0.375.
        dryT_ = 1.0f - x * x;
        wetT_ = x - 0.5f * x * x;
        break;
    default:
        break;
    }
}

// Wet and dry sections share each edge: the replay keeps what lies between the two, and the dry
// pair supplies what lies outside.
void HalfTime::designEdges() {
    wetHp_.setMode(hpNow_, kDamping, 0.0f, ZxBiquad::HighPass, true);
    dryLp_.setMode(hpNow_, kDamping, 0.0f, ZxBiquad::LowPass, true);
    wetLp_.setMode(lpNow_, kDamping, 0.0f, ZxBiquad::LowPass, true);
    dryHp_.setMode(lpNow_, kDamping, 0.0f, ZxBiquad::HighPass, true);
}

void HalfTime::runBandFilters(int n) {
    // Works in octaves, so both edges must be above zero. At 48 kHz one step is at most 400 /
    // 48000, about 0.0083 octave, so 20 Hz to 20 kHz takes about 25 ms. The last step lands
    // exactly on the target, which lets the inequality test below end the glide.
    const auto glide = [this](float& now, float target) {
        const float most = kEdgeGlideOctavesPerSecond * float(kEdgeGlideFrames) / sampleRate;
        const float octaves = std::log2(target / now);
        now = std::fabs(octaves) <= most ? target : now * std::exp2(std::copysign(most, octaves));
    };
    for (int s = 0; s < n;) {
        // Settled edges let the whole remainder run in one call; while gliding, m is cut to the
        // frames left before the next redesign. edgeGlideLeft_ carries over between pieces.
        int m = n - s;
        if (hpNow_ != hpTarget_ || lpNow_ != lpTarget_ || edgeGlideLeft_ > 0) {
            if (edgeGlideLeft_ == 0) {
                glide(hpNow_, hpTarget_);
                glide(lpNow_, lpTarget_);
                designEdges();
                edgeGlideLeft_ = kEdgeGlideFrames;
            }
            m = std::min(m, edgeGlideLeft_);
            edgeGlideLeft_ -= m;
        }
        const size_t i = size_t(s);
        wetHp_.process(replayL_.data() + i, replayR_.data() + i, m);
        wetLp_.process(replayL_.data() + i, replayR_.data() + i, m);
        dryHp_.process(upperL_.data() + i, upperR_.data() + i, m);
        dryLp_.process(lowerL_.data() + i, lowerR_.data() + i, m);
        s += m;
    }
}

// Samples from offset s of the block to the next loop boundary (a boundary just behind a restart
// is skipped).
int HalfTime::samplesToBoundary(int s) {
    const double loop = double(loopBeats_);
    const double p = (songBeats(streamInfo) + safeBeatsPerSample(streamInfo) * double(s)) * multiplier_;
    // With a 2-beat loop at position 5.5 and 24000 samples per beat, this is (2 - 1.5) * 24000 =
    // 12000 samples.
    double r = (loop - std::fmod(p, loop)) * samplesPerBeat_;
    if (!(r >= 0.0 && r <= 4.0 * loop * samplesPerBeat_))
        r = loop * samplesPerBeat_; // a position no fmod can place
    // A restart fires on the frame just before the boundary, so the distance computed there is
    // about 1 sample. With a 48000-sample loop, restarted_ turns that into 48001 instead of firing
    // twice. The flag clears once the next boundary is at least a quarter loop away.
    if (r >= loop * 0.25 * samplesPerBeat_)
        restarted_ = false;
    else if (restarted_)
        r += loop * samplesPerBeat_;
    return int(r + 0.5);
}

float HalfTime::read(const float* ring, float head) const {
    return readBoxInterpolated(head, readStep_, write_, ring, length_);
}

void HalfTime::runPiece(const float* inL, const float* inR, float* outL, float* outR, int n) {
    // The heads never leave the ring, however long the transport stands still.
    const float farthest = float(length_ - kGuard - 1);
    for (int s = 0; s < n; ++s) {
        upperL_[size_t(s)] = lowerL_[size_t(s)] = inL[s];
        upperR_[size_t(s)] = lowerR_[size_t(s)] = inR[s];
        // The ring is written downwards, so a sample d frames old sits at write_ + d. On wrapping,
        // the newly written first samples are copied behind the end, where they stay valid for the
        // coming lap.
        if (--write_ < 0) {
            write_ = length_;
            for (int g = 0; g < kGuard; ++g) {
                ringL_[size_t(length_ + 1 + g)] = ringL_[size_t(g)];
                ringR_[size_t(length_ + 1 + g)] = ringR_[size_t(g)];
            }
        }
        ringL_[size_t(write_)] = inL[s];
        ringR_[size_t(write_)] = inR[s];
        if (xfadeStep_ != 0.0f) {
            // headA_ is the incoming head and headB_ the outgoing one; reaching 1 clears the step,
            // which also marks the crossfade as finished for the restart test below.
            xfade_ += xfadeStep_;
            if (xfade_ >= 1.0f)
                xfade_ = 1.0f, xfadeStep_ = 0.0f;
            replayL_[size_t(s)] = (1.0f - xfade_) * read(ringL_.data(), headB_) + xfade_ * read(ringL_.data(), headA_);
            replayR_[size_t(s)] = (1.0f - xfade_) * read(ringR_.data(), headB_) + xfade_ * read(ringR_.data(), headA_);
        } else {
            replayL_[size_t(s)] = read(ringL_.data(), headA_);
            replayR_[size_t(s)] = read(ringR_.data(), headA_);
        }
        // Both heads move by the current step, so a change of mode also alters the speed of a head
        // that is fading out.
        headA_ += readStep_;
        headB_ += readStep_;
        if (headA_ > farthest)
            headA_ = farthest;
        if (headB_ > farthest)
            headB_ = farthest;
        if (--countdown_ <= 0) {
            // Only two heads exist, so restarting during a crossfade would cut off the outgoing
            // one audibly. The restart waits instead: countdown_ stays at or below zero and the
            // test repeats on following frames until the crossfade is done.
            if (xfadeStep_ == 0.0f) {
                headB_ = headA_;
                headA_ = 0.0f;
                xfade_ = 0.0f;
                xfadeStep_ = std::max(halfLoopIncrement_, xfadeIncrement_);
                restarted_ = true;
                deferred_ = false;
                countdown_ = samplesToBoundary(pieceStart_ + s);
            } else {
                deferred_ = true;
            }
        }
    }
    runBandFilters(n);
    const float dWet = glideStep(wetT_, wet_, smoothingCoef);
    const float dDry = glideStep(dryT_, dry_, smoothingCoef);
    const float dLower = glideStep(lowerT_, lower_, smoothingCoef);
    const float dUpper = glideStep(upperT_, upper_, smoothingCoef);
    for (int s = 0; s < n; ++s) {
        // fade_ blends the whole effect against the plain input: at 0 the output is the input,
        // whatever the mix. Reaching either end stops the fade.
        fade_ += fadeRate_;
        if (fade_ >= 1.0f || fade_ <= 0.0f) {
            fade_ = std::clamp(fade_, 0.0f, 1.0f);
            fadeRate_ = 0.0f;
        }
        const size_t i = size_t(s);
        const float bandL = replayL_[i] + lower_ * lowerL_[i] + upper_ * upperL_[i];
        const float bandR = replayR_[i] + lower_ * lowerR_[i] + upper_ * upperR_[i];
        const float l = inL[s], r = inR[s];
        outL[s] = (wet_ * bandL + dry_ * l) * fade_ + (1.0f - fade_) * l;
        outR[s] = (wet_ * bandR + dry_ * r) * fade_ + (1.0f - fade_) * r;
        wet_ += dWet;
        dry_ += dDry;
        lower_ += dLower;
        upper_ += dUpper;
    }
}

void HalfTime::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    takeParameters();
    readTempo();
    const bool quiet = (*status & orbPlugin::kStatusInputSilent) != 0;
    // Any block not flagged silent restarts the count, since the ring then holds sound at its
    // newest end again.
    if (!quiet)
        quietFrames_ = 0;
    else if (replayIsSilent())
        tailCount = 0; // nothing the heads can still reach sounds: end the tail now
    if (!runSilenceTail(frames, status)) {
        // No audio is processed here, so the gains jump to their targets and do not glide from
        // stale values when sound returns.
        wet_ = wetT_, dry_ = dryT_, lower_ = lowerT_, upper_ = upperT_;
        return;
    }
    // Recomputed from the song position in each block, so transport jumps and tempo changes are
    // followed. A waiting restart must survive this, or its boundary would be lost.
    countdown_ = deferred_ ? 0 : samplesToBoundary(0);
    StereoBlock block(inputs, outputs, offset);
    block.scrubNonFiniteInput(frames);
    // Pieces must fit the scratch arrays, and the gain steps are fixed within a piece, so its
    // length is also bounded by the smoothing time.
    const int longest = std::min(kScratch, std::max(1, int(1.0f / smoothingCoef)));
    for (int done = 0; done < frames; done += longest) {
        const int n = std::min(longest, frames - done);
        pieceStart_ = done;
        // The inputs are read before the outputs (which may alias them) are written, per sample.
        runPiece(block.inL + done, block.inR + done, block.outL + done, block.outR + done, n);
    }
    // Counted after the pieces have run, when these frames are actually in the ring. The cap just
    // above the ring length keeps the count from overflowing during long silence.
    if (quiet)
        quietFrames_ = int(std::min<int64_t>(int64_t(quietFrames_) + frames, length_ + 1));
}

bool HalfTime::replayIsSilent() const {
    if (fade_ == 0.0f && fadeRate_ == 0.0f)
        return true; // fully off: the output is the input
    // A head at delay d reads what was written d samples ago (plus its interpolation neighbours).
    const float reach = std::max(headA_, headB_) + float(kGuard + 2);
    // With the farther head 24000 samples back at 48 kHz, more than 24004 + 12000 = 36004 silent
    // frames are needed before the tail may end.
    return float(quietFrames_) > reach + kFilterSettleSeconds * sampleRate;
}

} // namespace Orb::Zx
