#include "engine/effects/vocal/TalkBox.h"

#include "engine/effects/modulation/TempoLock.h"
#include "engine/effects/vocal/VocalTables.h"
#include "tests/engine/effects/EffectHarness.h"
#include "tests/engine/effects/RateLevel.h"
#include "tests/engine/effects/vocal/VoiceSignals.h"
#include "tools/vocal/VocalTableGenerator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <string>

using namespace Orb::Zx;
using fxtest::Stereo;

namespace {

struct Box {
    fxtest::StreamAt info;
    fxtest::Created m;
    explicit Box(float sr, std::initializer_list<std::pair<int, float>> settings = {}, int block = 256)
        : info(sr, block), m("TalkBox", &info) {
        for (auto [index, value] : settings)
            m->setParameter(index, value);
        m->prepare(&info);
    }
    const TalkBoxCore& core() { return static_cast<TalkBox&>(*m).core(); }
    float position() {
        int size = 0;
        const void* p = m->getData(TalkBox::kDataVowelPosition, &size);
        EXPECT_EQ(size, 4);
        float v = -1.0f;
        if (p)
            std::memcpy(&v, p, 4);
        return v;
    }
};

// The Vowel value that names vowel i of the 13 (the middle of its stretch).
float vowelNamed(int i) {
    return (float(i) + 0.5f) / 12.9f;
}

const lumora::vocal::Sound& namedVowel(const char* name) {
    for (const auto& s : lumora::vocal::talkBoxVowels())
        if (std::string(s.name) == name)
            return s;
    throw std::runtime_error(name);
}

} // namespace

TEST(TalkBox, Contract) {
    fxtest::checkEffectContract("TalkBox");
}

// A 110 Hz saw through the vowels "AA" and "EE" carries their first two formants at 44.1 and
// 88.2 kHz (three and six rows at 14.7 kHz) and at 48 and 96 kHz (rows at 16 kHz, reading the
// table made for that rate).
TEST(TalkBox, VowelsShowTheirFormants) {
    struct Case {
        const char* name;
        int index;
    };
    for (const Case& c : {Case{"AA", 4}, Case{"EE", 7}}) {
        const auto& source = namedVowel(c.name);
        for (auto [sr, rows] : {std::pair{44100.0f, 3}, std::pair{88200.0f, 6}, std::pair{48000.0f, 3},
                                std::pair{96000.0f, 6}}) {
            Box b(sr, {{TalkBox::kVowel, vowelNamed(c.index)}});
            EXPECT_EQ(b.core().rows(), rows);
            const size_t n = size_t(sr) * 2;
            Stereo s(n);
            s.l = s.r = voicetest::saw(110.0, sr, n);
            s.run(*b.m, 256);
            ASSERT_TRUE(s.clean());
            const auto a = voicetest::harmonics(s.l, n / 2, size_t(sr), 110.0, sr, 40, true);
            for (int f = 0; f < 2; ++f) {
                const double hz = source.resonances[size_t(f)].hz;
                EXPECT_NEAR(voicetest::nearestPeak(a, 110.0, hz), hz, 0.15 * hz)
                    << c.name << " " << sr << " F" << f + 1;
            }
        }
    }
}

// Mix 0 passes the input plus the 1e-8 guard, sample for sample.
TEST(TalkBox, MixZeroPassesTheInput) {
    Box b(48000.0f, {{TalkBox::kMix, 0.0f}});
    Stereo s(4800);
    s.noise(4, 0.7f);
    const Stereo in = s;
    s.run(*b.m, 100);
    for (size_t i = 0; i < s.l.size(); ++i) {
        ASSERT_EQ(s.l[i], in.l[i] + 1e-8f) << i;
        ASSERT_EQ(s.r[i], in.r[i] + 1e-8f) << i;
    }
}

// Vowel 1.0 wraps to the first frame: the coefficients settle on frame 0's (Formant 0 shift reads
// them one for one at 44.1 kHz).
TEST(TalkBox, VowelOneWrapsToTheFirstFrame) {
    Box b(44100.0f, {{TalkBox::kVowel, 1.0f}});
    Stereo s(44100);
    s.l = s.r = voicetest::saw(110.0, 44100.0f, s.l.size());
    s.run(*b.m, 256);
    EXPECT_NEAR(b.position(), 0.0f, 1e-6f);
    EXPECT_NEAR(b.core().gain(), kTalkBoxVowelFrames[0][0], 1e-4f);
    for (int k = 0; k < 20; ++k)
        EXPECT_NEAR(b.core().coefficients()[k], kTalkBoxVowelFrames[0][k + 1], 1e-4f) << k;
}

// LFO Sync with "4" (one cycle a beat) at 120 BPM moves the vowel position twice a second, locked
// to the song position, at any block size; the free LFO at 1 Hz once a second.
TEST(TalkBox, LfoMovesTheVowelPosition) {
    for (bool synced : {true, false}) {
        for (int block : {64, 500}) {
            const float sr = 48000.0f;
            Box b(sr,
                  {{TalkBox::kLfoSync, synced ? 1.0f : 0.0f},
                   {TalkBox::kLfoRate, synced ? 0.6f : 0.5f},
                   {TalkBox::kLfoWave, 0.4f},
                   {TalkBox::kLfoDepth, 1.0f},
                   {TalkBox::kVowel, 0.0f}},
                  block);
            b.info.setTempo(120.0);
            const double beatsPerSample = 2.0 / sr;
            int wraps = 0;
            float previous = b.position();
            Stereo s{size_t(block)};
            for (long done = 0; done < long(sr) * 3; done += block) {
                b.info.setSongPosition(double(done) * beatsPerSample);
                s.noise(unsigned(done), 0.3f);
                s.run(*b.m, block);
                const float p = b.position();
                if (p < previous - 0.5f)
                    ++wraps;
                previous = p;
            }
            EXPECT_NEAR(wraps, synced ? 6 : 3, 1) << synced << " " << block;
        }
    }
}

// The LFO Rate record of a synced instance shows the note list; other instances and the static
// table keep the rate type.
TEST(TalkBox, SyncedRateDisplayIsPerInstance) {
    Box a(48000.0f), b(48000.0f);
    a.m->setParameter(TalkBox::kLfoSync, 1.0f);
    // (the records are packed: copy the pointers out before comparing)
    const kxParameterType* synced = a.m->getParameterInfo(TalkBox::kLfoRate)->type;
    const kxParameterType* free = b.m->getParameterInfo(TalkBox::kLfoRate)->type;
    const kxParameterType* table = TalkBox::kParameters[TalkBox::kLfoRate].type;
    EXPECT_EQ(synced, &kSyncedRateType);
    EXPECT_NE(free, &kSyncedRateType);
    EXPECT_NE(table, &kSyncedRateType);
    char text[32];
    synced->toText(text, sizeof text, 0.6f);
    EXPECT_STREQ(text, "4");
    TalkBox::kParameters[TalkBox::kVowel].type->toText(text, sizeof text, vowelNamed(7));
    EXPECT_STREQ(text, "EE");
}

// A loud input pulls the envelope offset to zero; at rest it returns to Env Depth.
TEST(TalkBox, EnvelopeMovesTheVowelWithTheLevel) {
    Box b(48000.0f, {{TalkBox::kEnvDepth, 0.8f},
                     {TalkBox::kVowel, 0.1f},
                     {TalkBox::kEnvAttack, 0.0f},
                     {TalkBox::kEnvRelease, 0.0f}});
    Stereo quiet(48000);
    quiet.run(*b.m, 256);
    EXPECT_NEAR(b.position(), 0.4f, 0.01f); // Vowel + Env Depth - 0.5
    Stereo loud(48000);
    loud.noise(9, 0.9f);
    loud.run(*b.m, 256);
    EXPECT_NEAR(b.position(), 0.1f, 0.01f);
}
// 96 kHz (six rows) sounds as 48 kHz (three rows) does, and 88.2 kHz as 44.1 kHz: the rows keep
// the filter at the same rate. So does 22.05 kHz, whose lattices run at twice the rate (three
// rows at 22.05 kHz put every formant at half its frequency).
TEST(TalkBox, DoubleRatesKeepTheFormants) {
    for (auto [base, doubled] :
         {std::pair{44100.0f, 88200.0f}, std::pair{48000.0f, 96000.0f}, std::pair{44100.0f, 22050.0f}}) {
        for (int vowel : {1, 4, 7, 10}) {
            double peaks[2][2];
            for (int k = 0; k < 2; ++k) {
                const float sr = k ? doubled : base;
                Box b(sr, {{TalkBox::kVowel, vowelNamed(vowel)}});
                EXPECT_EQ(b.core().highRate(), base == 48000.0f);
                const size_t n = size_t(sr) * 2;
                Stereo s(n);
                s.l = s.r = voicetest::saw(110.0, sr, n);
                s.run(*b.m, 256);
                const auto a = voicetest::harmonics(s.l, n / 2, size_t(sr), 110.0, sr, 40, true);
                const auto& source = lumora::vocal::talkBoxVowels()[size_t(vowel)];
                for (int f = 0; f < 2; ++f)
                    peaks[k][f] = voicetest::nearestPeak(a, 110.0, source.resonances[size_t(f)].hz);
            }
            for (int f = 0; f < 2; ++f)
                EXPECT_NEAR(peaks[1][f], peaks[0][f], 0.03 * peaks[0][f])
                    << base << " " << vowel << " F" << f + 1;
        }
    }
}

// At its defaults the talk box keeps a signal near its input level, at 44.1 and 48 kHz (either
// vowel table): pink noise within 2 dB, and a -12 dBFS sine at 440 Hz and 1 kHz (near the default
// vowel's second formant) within 6 dB.
TEST(TalkBox, DefaultsKeepTheInputLevel) {
    auto pink = [](size_t n) {
        std::vector<float> x(n);
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> white(-1.0f, 1.0f);
        float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f;
        for (float& v : x) { // a three-pole pink filter, about -3 dB an octave from 20 Hz up
            const float w = white(rng);
            b0 = 0.99765f * b0 + w * 0.0990460f;
            b1 = 0.96300f * b1 + w * 0.2965164f;
            b2 = 0.57000f * b2 + w * 1.0526913f;
            v = 0.1f * (b0 + b1 + b2 + w * 0.1848f);
        }
        return x;
    };
    for (float sr : {44100.0f, 48000.0f}) {
        SCOPED_TRACE(sr);
        const size_t n = size_t(sr) * 2;
        auto gainDb = [&](const std::vector<float>& in) {
            Box b(sr);
            Stereo s(n);
            s.l = s.r = in;
            s.run(*b.m, 256);
            EXPECT_TRUE(s.clean());
            const size_t half = n / 2;
            return lumora::test::toDb(lumora::test::rms(s.l.data() + half, half) /
                                      lumora::test::rms(in.data() + half, half));
        };
        for (double hz : {440.0, 1000.0}) {
            std::vector<float> sine(n);
            for (size_t i = 0; i < n; ++i)
                sine[i] = 0.25f * float(std::sin(2.0 * std::numbers::pi * hz * double(i) / sr));
            EXPECT_NEAR(gainDb(sine), 0.0, 6.0) << hz << " Hz";
        }
        EXPECT_NEAR(gainDb(pink(n)), 0.0, 2.0) << "pink noise";
    }
}

// A 100-4000 Hz multitone through the default vowel keeps its 44.1 kHz level at 22.05 kHz
// (it was 7.0 dB down with the lattices' rows at 7.35 kHz).
TEST(TalkBox, LowRateKeepsTheLevel) {
    EXPECT_NEAR(fxtest::multitoneLevelDb("TalkBox", 22050.0f), fxtest::multitoneLevelDb("TalkBox", 44100.0f), 1.0);
}
