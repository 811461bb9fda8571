// The same sound at every sample rate, for every registered effect: a 100-4000 Hz multitone and
// a quiet 9 kHz tone through the effect at its defaults, at 22.05 to 192 kHz, against 44.1 kHz.
// The level of the five tones together stays within 0.5 dB, or 1 dB for a type whose band is
// limited by something that follows the rate (a limit held at Nyquist, a read that averages over
// a fraction of a sample: kBandLimitedTypes); each tone within 3 dB (the response at the same
// frequencies in Hz); the 9 kHz tone rises by at most 2 dB (a band placed above Nyquist at a low
// rate lifts it; a band limit that tracks the rate may lower it); and the decay after the input
// stops stays within 10 % where the effect rings. The types whose sound follows the song position
// are measured again with the transport playing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "framework/kxDSP.h"
#include "tests/support/HostVariation.h"
#include "tests/support/ModuleWalk.h"
#include "tests/support/Signal.h"

namespace {

using lumora::test::AudioPair;
using lumora::test::kUnderSanitizers;

constexpr double kTones[] = {100.0, 300.0, 700.0, 1500.0, 4000.0};
constexpr double kHighTone = 9000.0; // below Nyquist at 22.05 kHz
constexpr float kToneAmp = 0.1f, kHighAmp = 0.05f;
constexpr double kInputSeconds = 1.0, kMeasureFrom = 0.5;
constexpr double kLevelBoundDb = 0.5, kHighBoundDb = 2.0, kDecayBound = 0.10;
constexpr double kBandLimitedLevelBoundDb = 1.0; // the multitone of the types in kBandLimitedTypes
constexpr double kToneBoundDb = 3.0;             // each tone: the response at the same frequencies in Hz
constexpr double kDecayDropDb = 30.0;            // the decay time: until the output falls this far
constexpr double kRingingSeconds = 0.1;          // a decay shorter than this is not compared
constexpr double kWindowSeconds = 0.01;          // the envelope's window

std::vector<double> rates() {
    if (kUnderSanitizers)
        return {22050.0, 96000.0};
    return {22050.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0};
}

struct RateMeasure {
    double tones[5] = {};
    double total = 0.0, high = 0.0;
    double decay = -1.0; // seconds; -1: still above the drop at the end of the tail
};

double dB(double v) { return 20.0 * std::log10(std::max(v, 1e-12)); }

double toneLevel(const AudioPair& y, size_t from, size_t to, double hz, double rate) {
    const double l = lumora::test::toneMagnitude(y.l.data() + from, to - from, hz, rate);
    const double r = lumora::test::toneMagnitude(y.r.data() + from, to - from, hz, rate);
    return std::sqrt(0.5 * (l * l + r * r));
}

double windowRms(const AudioPair& y, size_t from, size_t n) {
    const double l = lumora::test::rms(y.l.data() + from, n), r = lumora::test::rms(y.r.data() + from, n);
    return std::sqrt(0.5 * (l * l + r * r));
}

// How a type is heard: the frequencies its tones come out at (as a ratio of the input's) and
// the host's transport.
struct RateStimulus {
    const char* type;
    double toneRatio = 1.0;
    lumora::test::HostTransport transport = {};
};

const RateStimulus kRateStimuli[] = {
    // It replays its input at half speed (its default mode, "1.5" plays at 0.75, "2" at 0.5), so
    // the tones come out an octave down, where they are measured.
    {"HalfTime", 0.5},
};

RateStimulus rateStimulus(const std::string& type, lumora::test::HostTransport transport) {
    RateStimulus stimulus{type.c_str()};
    for (const RateStimulus& s : kRateStimuli)
        if (type == s.type)
            stimulus = s;
    stimulus.transport = transport;
    return stimulus;
}

RateMeasure measure(const std::string& type, double rate, ZxModuleCreateFunction create, double tailSeconds,
                    const RateStimulus& stimulus) {
    AudioPair input(size_t((kInputSeconds + tailSeconds) * rate));
    const size_t sounding = size_t(kInputSeconds * rate);
    for (size_t i = 0; i < sounding; ++i) {
        double v = kHighAmp * std::sin(2.0 * M_PI * kHighTone * double(i) / rate);
        for (double hz : kTones)
            v += kToneAmp * std::sin(2.0 * M_PI * hz * double(i) / rate);
        input.l[i] = input.r[i] = float(v);
    }
    const AudioPair y =
        lumora::test::renderEffect(type, rate, input, {512}, {}, create, {}, stimulus.transport);
    RateMeasure m;
    const size_t from = size_t(kMeasureFrom * rate);
    double power = 0.0;
    for (int t = 0; t < 5; ++t) {
        m.tones[t] = toneLevel(y, from, sounding, kTones[t] * stimulus.toneRatio, rate);
        power += m.tones[t] * m.tones[t];
    }
    m.total = std::sqrt(power);
    m.high = toneLevel(y, from, sounding, kHighTone * stimulus.toneRatio, rate);
    const size_t w = size_t(kWindowSeconds * rate);
    const double end = windowRms(y, sounding - 10 * w, 10 * w);
    const double threshold = end * std::pow(10.0, -kDecayDropDb / 20.0);
    if (end <= 0.0)
        return m;
    size_t last = sounding;
    for (size_t at = sounding; at + w <= y.size(); at += w)
        if (windowRms(y, at, w) > threshold)
            last = at + w;
    if (last + w <= y.size())
        m.decay = double(last - sounding) / rate;
    return m;
}

// The types whose band is limited by something that follows the rate, with what limits it: their
// multitone is held to kBandLimitedLevelBoundDb.
struct BandLimitedType {
    const char* type;
    const char* limit;
};

const BandLimitedType kBandLimitedTypes[] = {
    // A centre the rate cannot hold (the 16 kHz band below about 35 kHz) is held just below
    // Nyquist, with the norm of a band that fills the top octave, and the two top bands' width
    // and angle come from a row of rate classes (22.05 and 44.1 kHz share one): 22.05 kHz
    // multitone +0.62 dB (4000 Hz +1.8 dB, 1500 Hz +0.7 dB); from 88.2 kHz the 4000 Hz tone
    // +0.6 dB, the multitone within 0.16 dB.
    {"GraphicEQ", "its 16 kHz band is held below Nyquist and its top bands follow a table of rate classes"},
    // The normalised cutoff (20 kHz by default) is clamped at 0.99, about Nyquist, and the
    // resonance loop's passband loss is the one that clamped cutoff has in Hz: at 22.05 kHz an
    // 11 kHz low-pass, whose stronger loop lowers the passband: multitone -0.53 dB, 100 Hz
    // -0.60 dB, 4000 Hz -0.31 dB; within 0.03 dB at every higher rate. With the cutoff at 9 kHz,
    // which every rate holds, 22.05 kHz agrees within 0.02 dB.
    {"SaturationFilter", "its cutoff is clamped below Nyquist, and the loop's passband loss follows it"},
    // Its steps are read by the box-interpolated read "with width (speed deviation + 1) / 2", an
    // average over half a sample of the rate: at 22.05 kHz the 4000 Hz tone (the loudest at its
    // defaults) -0.95 dB, the multitone -0.79 dB, the 9 kHz tone -5.1 dB; from 88.2 kHz the
    // multitone +0.2 dB.
    {"Stutter", "its reads average over half a sample of the rate"},
};

const BandLimitedType* bandLimit(const std::string& type) {
    for (const BandLimitedType& t : kBandLimitedTypes)
        if (type == t.type)
            return &t;
    return nullptr;
}

struct RateEntry {
    const char* type;
    const char* knownFault = nullptr;
};

const RateEntry kRateEntries[] = {
    // Kept as designed: its clipper's hold step follows the rate ("hold step = max(hold exponent,
    // 1)": at 96 kHz the state is refreshed about every second sample), so its top tones move at
    // the highest rates (the 1500 Hz tone +5.2 dB at 176.4 kHz).
    {"DiodeClip", "the hold step follows the rate"},
    // Kept as designed: its network's lines and taps are whole samples of the rate ("line length
    // L = int(0.2 sr)", "line 2 at n + int(0.72 L)"), so a single tone lands elsewhere on their
    // modes: the 4000 Hz tone +3.6 dB at 96 and 192 kHz, where the five tones together stay
    // within 1 dB and the decay within 6 %; 2 to 12 Hz higher the same tone is within 1.2 dB.
    {"SpringReverb", "a single tone on the network's modes, whose lines are whole samples of the rate"},
    // Kept as designed: the gate's segments are its table's lengths in samples times a whole
    // multiplier ("m = whole part of e / 2520", "i7..i11 = the previous index + m x the row's five
    // lengths in order"). Its integrators stop only while every segment divides the first, so
    // the gate's length moves in whole steps of the row: 0.249 s at 48 and 96 kHz (m 3 and 6),
    // 0.243 s at 22.05 kHz (row 3), against 0.271 s, and the comb of its unit taps puts single
    // tones elsewhere (multitone +1.5 to +4.7 dB; the same tones 0.2 % higher: -1.8 to +0.8 dB).
    {"NonLinearReverb", "the gate's segments are whole multiples of its table's lengths in samples"},
    // Kept as designed, these three: a steady sine through a network of fixed delays, without
    // modulation, sits somewhere between its modes, and the delays are whole samples of the rate
    // ("D = 1 + trunc(s x table time)" for every bank and stage of the two tanks; the economy
    // network's "line 1 reads at w - trunc(S), line 2 at w - trunc(0.79 S)", S a count of
    // samples), so the modes fall a little elsewhere at each rate. At 44.1 kHz itself the same
    // tone 0.1 % higher (1.5 or 4 Hz) moves by 5 to 11 dB: the stereo tank's 1500 Hz tone -32.6
    // against -23.5 dB, the surround tank's -23.3 against -17.8 dB, the economy network's
    // 4000 Hz tone -29.8 against -18.3 dB. The five tones together and the decay hold (within
    // 1.03 dB and 8 %); which single tone leaves its 3 dB changes with the tones' frequencies.
    {"StereoReverb", "single tones between the tank's modes, whose delays are whole samples of the rate"},
    {"SurroundReverb", "single tones between the tank's modes, whose delays are whole samples of the rate"},
    {"EconomyReverb", "single tones between the network's modes, whose delays are whole samples of the rate"},
    // Kept as designed: its lengths are whole frames ("Left length = int(T ...)", the offsets
    // "2 x nL and 2 x nR - 1", and in the ping-pong "A left input therefore comes back on the right
    // after n - 1 frames"), so its echoes come up to two frames early: at its synced default of
    // 0.375 s every tone but 4000 Hz sits on a notch of the echo's comb, where that shifts the
    // level (22.05 kHz: multitone -2.5 dB, 1500 Hz +5.5 dB; from 88.2 kHz the 9 kHz tone +2.5 dB;
    // with lengths rounded and no frame short, the multitone agrees within 0.3 dB at every rate).
    {"FinalDelay", "its echo lengths are whole frames"},
    // Kept as designed: "flutter (filtered noise)", one "rand()" a frame: each rate draws its own
    // noise, which moves the echoes' comb on the steady tones and the decay by whole echoes
    // (at 44.1 kHz alone, other noise streams spread the 1500 Hz tone over 7.7 dB and the decay
    // from 1.51 to 1.74 s); and the tape runs at the stream's rate ("halved until it is at most
    // 65000 Hz") with its cells read and written by linear interpolation, which takes 1.3 dB more
    // of 4 kHz a pass on a 22.05 kHz tape (22.05 kHz: decay 1.51 s against 1.74 s).
    {"TapeDelay", "its flutter is noise drawn a frame at a time, its tape at the stream's rate"},
    // Kept as designed: its tail is the fading surface noise, whose clicks fall where a draw a
    // sample puts them ("n = rand() / 32767" each sample; "countdown = int(n^4 x click interval
    // scale x sample rate)"), so each rate's stream places them elsewhere. Its floor sits under
    // the drop; the decay is where the last click happens to cross it: at 44.1 kHz alone, ten
    // seeds give 0 to 0.60 s (five of them 0 s, the others 0.10 to 0.60 s); here 0 to 0.95 s
    // against 0.6 s. The noise's floor, clicks per second and click loudness are the same at
    // every rate (its own test).
    {"Vinyl", "the decay after the input ends is where a random click falls"},
    // Kept as designed: its harmony voices are resynthesised "pitch-synchronously from one-period
    // grains", and at its defaults a voice a fifth up puts partials on the lead's 300 and 1500 Hz
    // tones (10 to 21 dB below them), so those tones are the sum of the two at the phase where the
    // grains fall. At 44.1 kHz alone, starting the multitone elsewhere in its 10 ms period (16
    // starts) moves the multitone over 0.90 dB (-0.42 to +0.48 dB from this start; 300 Hz over
    // 2.9 dB); here 192 kHz -0.52 dB (1500 Hz -1.9 dB), 176.4 kHz +0.46 dB (300 Hz +2.6 dB). The
    // lead alone is the same at every rate.
    {"VocalHarmonizer", "two of the tones sum with a harmony's partials at the phase its grains fall"},
    // Kept as designed: each copy is a reader "applied to a slowly wandering random pitch offset
    // and a random target delay", so the copies' sum on a steady tone moves with the draws. At
    // 44.1 kHz alone twenty other seeds put the multitone -0.50 to +0.61 dB from this one (100 Hz
    // -3.9 to +1.4 dB, 300 Hz -2.9 to +2.8 dB); here 88.2 kHz +0.70 dB, and over the same seeds
    // 88.2 kHz gives -0.37 to +0.90 dB from it, a mean 0.17 dB above 44.1 kHz's.
    {"VocalDoubler", "its copies' sum on a steady tone follows the random delays and pitch offsets"},
};

const char* rateFault(const std::string& type) {
    for (const RateEntry& e : kRateEntries)
        if (type == e.type)
            return e.knownFault;
    return nullptr;
}

::testing::AssertionResult sameAtEveryRate(const std::string& type, ZxModuleCreateFunction create = nullptr,
                                           lumora::test::HostTransport transport = {},
                                           const char* knownFault = nullptr) {
    const double tail = kUnderSanitizers ? 2.0 : 4.0;
    const RateStimulus stimulus = rateStimulus(type, transport);
    const RateMeasure ref = measure(type, 44100.0, create, tail, stimulus);
    if (lumora::test::notExercised(ref.total < 1e-4, knownFault,
                                   "none of the tones in its output at 44.1 kHz"))
        return ::testing::AssertionSuccess() << "silent";
    const BandLimitedType* limited = bandLimit(type);
    const double levelBound = limited ? kBandLimitedLevelBoundDb : kLevelBoundDb;
    std::ostringstream faults;
    for (double rate : rates()) {
        const RateMeasure m = measure(type, rate, create, tail, stimulus);
        if (std::fabs(dB(m.total) - dB(ref.total)) > levelBound)
            faults << rate << " Hz: multitone " << dB(m.total) - dB(ref.total) << " dB"
                   << (limited ? std::string(" (held to 1 dB: ") + limited->limit + ")" : std::string())
                   << "; ";
        for (int t = 0; t < 5; ++t)
            if (ref.tones[t] > 0.1 * ref.total && std::fabs(dB(m.tones[t]) - dB(ref.tones[t])) > kToneBoundDb) {
                faults << rate << " Hz: " << kTones[t] << " Hz tone " << dB(m.tones[t]) - dB(ref.tones[t]) << " dB; ";
                break;
            }
        if (ref.high > 1e-3 * ref.total && dB(m.high) - dB(ref.high) > kHighBoundDb)
            faults << rate << " Hz: 9 kHz tone " << dB(m.high) - dB(ref.high) << " dB; ";
        if (ref.decay > kRingingSeconds && m.decay >= 0.0 && std::fabs(m.decay / ref.decay - 1.0) > kDecayBound)
            faults << rate << " Hz: decay " << m.decay << " s against " << ref.decay << " s; ";
    }
    if (!faults.str().empty())
        return ::testing::AssertionFailure() << faults.str();
    return ::testing::AssertionSuccess();
}

class EffectSampleRate : public ::testing::TestWithParam<std::string> {};

TEST_P(EffectSampleRate, SameSoundAtEveryRate) {
    const char* fault = rateFault(GetParam());
    EXPECT_TRUE(lumora::test::heldToTable(sameAtEveryRate(GetParam(), nullptr, {}, fault), fault))
        << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Registry, EffectSampleRate,
                         ::testing::ValuesIn(lumora::test::creatableTypesOfKinds({kZxModuleAudioEffect,
                                                                                  kZxModuleVoiceEffect})),
                         lumora::test::typeName);

// The same with the transport playing at 120 bpm, the song position moving and the sync switches
// on, for the types whose sound follows them (their render differs from the one with the
// transport stopped: loops, gates, slices and synced sweeps); the others are measured above.
constexpr lumora::test::HostTransport kPlaying{120.0}; // from song position 0

bool followsTheTransport(const std::string& type) {
    constexpr double kRate = 44100.0;
    // Three beats (one and a half under the sanitizers), past the first turn of a loop.
    const AudioPair x = lumora::test::sawAndNoise(kRate, kUnderSanitizers ? 0.75 : 1.5, 0.25f, 0.25f, 7);
    const AudioPair stopped = lumora::test::renderEffect(type, kRate, x, {512});
    const AudioPair playing = lumora::test::renderEffect(type, kRate, x, {512}, {}, nullptr, {}, kPlaying);
    return lumora::test::differenceDb(playing, stopped) > -90.0;
}

class EffectSampleRatePlaying : public ::testing::TestWithParam<std::string> {};

TEST_P(EffectSampleRatePlaying, SameSoundAtEveryRate) {
    if (!followsTheTransport(GetParam()))
        return; // as measured with the transport stopped
    const char* fault = rateFault(GetParam());
    EXPECT_TRUE(lumora::test::heldToTable(sameAtEveryRate(GetParam(), nullptr, kPlaying, fault), fault))
        << GetParam() << ", " << kPlaying.describe();
}

INSTANTIATE_TEST_SUITE_P(Registry, EffectSampleRatePlaying,
                         ::testing::ValuesIn(lumora::test::creatableTypesOfKinds({kZxModuleAudioEffect,
                                                                                  kZxModuleVoiceEffect})),
                         lumora::test::typeName);

// The canary: a one-pole low-pass and a feedback echo whose coefficients are counted in samples,
// so that the corner and the decay move with the rate.
class SampleCountedFilter : public kxDSP {
public:
    using kxDSP::kxDSP;
    void process(const float** in, float** out, int frames, unsigned* status, int offset) override {
        *status &= ~orbPlugin::kStatusOutputSilent;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i) {
                float& s = state_[c];
                s += 0.1f * (in[c][offset + i] - s);
                const float y = s + 0.7f * echo_[c][at_[c]];
                echo_[c][at_[c]] = y;
                at_[c] = (at_[c] + 1) % kEcho;
                out[c][offset + i] = y;
            }
    }
    static kxDSP* create(kxDSP_Parent* p, kxStreamInfo* i) { return new SampleCountedFilter(p, i); }

private:
    static constexpr int kEcho = 4410;
    float state_[2] = {};
    float echo_[2][kEcho] = {};
    int at_[2] = {};
};

TEST(SampleRateCanary, ACoefficientCountedInSamplesIsCaught) {
    EXPECT_FALSE(sameAtEveryRate("Canary", &SampleCountedFilter::create));
}

} // namespace
