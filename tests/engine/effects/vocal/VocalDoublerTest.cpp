// The vocal doubler: lead and doubler levels, the single copy's pan, copies without pitch
// variation as delayed copies, the fade of removed voices (and a count changed during it), and
// the effect contract.
#include "engine/effects/vocal/VocalDoubler.h"
#include "platform/Random.h"
#include "tests/engine/effects/BufferEffectRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using namespace fxtest;
using Orb::Zx::VocalDoubler;

constexpr float kRate = 48000.0f;

float voiceNumValue(int item) {
    return float(item) / 8.0f; // "1|2|4|6|8|12|16|24|32"
}

// Plays noise through a doubler in a patch with the settings given; returns input and output.
struct Played {
    Stereo in, out;
};
Played play(std::initializer_list<std::pair<int, float>> settings, double seconds, unsigned seed = 1) {
    PatchRig rig("VocalDoubler", kRate, 256);
    for (const auto& [index, value] : settings)
        rig.set(index, value);
    Played p{Stereo(size_t(seconds * kRate)), Stereo(0)};
    p.in.noise(seed, 0.5f);
    p.out = p.in;
    rig.play(p.out, true);
    return p;
}

} // namespace

// LeadVol at 0.7071 is unity for the lead, on both sides while copies sit on both sides.
TEST(VocalDoubler, LeadAtItsDefaultIsUnity) {
    const Played p = play({{VocalDoubler::kDoubVol, 0.0f}}, 1.0);
    for (size_t i = size_t(kRate / 2); i < p.in.l.size(); ++i) { // the volumes have glided
        ASSERT_NEAR(p.out.l[i], p.in.l[i], 1e-4f) << i;
        ASSERT_NEAR(p.out.r[i], p.in.r[i], 1e-4f) << i;
    }
}

// VoiceNum "1" with Spread 70 %: the lead's right side at 0.09, the one copy opposite it at
// 0.0655 left and 0.7275 right. Without pitch or timing variation the copy reads the newest
// samples (at 0.75 / 0.25 of two neighbours, doubled).
TEST(VocalDoubler, SingleCopySitsOppositeTheLead) {
    const Played lead = play({{VocalDoubler::kVoiceNum, voiceNumValue(0)}, {VocalDoubler::kDoubVol, 0.0f}}, 1.0);
    // The copy's values are set before prepare, so that it never reads further back.
    StreamAt info(kRate, 256);
    Created m("VocalDoubler", &info);
    for (auto [index, value] : {std::pair{VocalDoubler::kVoiceNum, voiceNumValue(0)}, std::pair{VocalDoubler::kLeadVol, 0.0f},
                                std::pair{VocalDoubler::kPitch, 0.0f}, std::pair{VocalDoubler::kDelay, 0.0f}})
        m->setParameter(index, value);
    m->prepare(&info);
    Played copy{Stereo(size_t(kRate)), Stereo(0)};
    copy.in.noise(1, 0.5f);
    copy.out = copy.in;
    copy.out.run(*m, 256);
    const float doubVol = 2.0f * 0.7071f * 0.7071f;
    for (size_t i = size_t(kRate / 2); i < lead.in.l.size(); ++i) {
        ASSERT_NEAR(lead.out.l[i], lead.in.l[i], 1e-4f) << i;
        ASSERT_NEAR(lead.out.r[i], 0.09f * lead.in.r[i], 1e-4f) << i;
        const float m = 0.5f * (copy.in.l[i] + copy.in.r[i]), before = 0.5f * (copy.in.l[i - 1] + copy.in.r[i - 1]);
        const float read = 1.5f * m + 0.5f * before;
        ASSERT_NEAR(copy.out.l[i], doubVol * 0.0655f * read, 1e-4f) << i;
        ASSERT_NEAR(copy.out.r[i], doubVol * 0.7275f * read, 1e-4f) << i;
    }
}

// Pitch Vari 0: the copies are delayed copies of the input. Window by window the output of one
// copy matches the input at one lag, never later than the Timing Vari of 62.7 ms.
TEST(VocalDoubler, WithoutPitchVariationCopiesAreDelayed) {
    // Each instance seeds its voices from the process-wide stream: start it where a fresh process
    // starts, so the wander heard does not depend on which tests ran before.
    platform::srand(1);
    const Played p = play({{VocalDoubler::kVoiceNum, voiceNumValue(0)},
                           {VocalDoubler::kLeadVol, 0.0f},
                           {VocalDoubler::kPitch, 0.0f}},
                          3.0, 4);
    const size_t window = 1024, most = size_t(0.0627 * kRate) + 8;
    int windows = 0, matched = 0;
    std::vector<int> lagsSeen;
    for (size_t at = size_t(kRate / 2); at + window < p.in.l.size(); at += window) {
        double best = 0.0;
        size_t bestLag = 0;
        for (size_t lag = 0; lag <= most + 400; ++lag) {
            double dot = 0.0, aa = 0.0, bb = 0.0;
            for (size_t i = 0; i < window; ++i) {
                const double a = p.out.l[at + i], b = p.in.l[at + i - lag] + p.in.r[at + i - lag];
                dot += a * b;
                aa += a * a;
                bb += b * b;
            }
            const double c = dot / std::sqrt(aa * bb + 1e-30);
            if (c > best)
                best = c, bestLag = lag;
        }
        ++windows;
        if (best > 0.9) {
            ++matched;
            EXPECT_LE(bestLag, most) << at;
            lagsSeen.push_back(int(bestLag));
        }
    }
    EXPECT_GT(matched, windows * 6 / 10); // the rest hold a cross-fade between two lags
    // The delay wanders: more than one lag is heard.
    const auto [low, high] = std::minmax_element(lagsSeen.begin(), lagsSeen.end());
    EXPECT_GT(*high - *low, 100);
}

// Lowering VoiceNum from "8" to "2" fades voices 2..7 out over 58 ms before the count drops; a
// new count during the fade cancels it (raising it to "16" keeps 16 voices), and a count between
// brings the kept voices back.
TEST(VocalDoubler, RemovedVoicesFadeAndANewCountCancelsTheFade) {
    struct Case {
        int then;     // VoiceNum item set 20 ms into the fade, or -1
        int settled;  // the voice count 300 ms later
    };
    for (Case c : {Case{-1, 2}, Case{6, 16}, Case{2, 4}, Case{4, 8}}) {
        SCOPED_TRACE(c.then);
        PatchRig rig("VocalDoubler", kRate, 64);
        auto& doubler = static_cast<VocalDoubler&>(rig.module());
        rig.set(VocalDoubler::kVoiceNum, voiceNumValue(4));
        Stereo warm{size_t(kRate / 5)};
        warm.noise(2, 0.5f);
        rig.play(warm);
        ASSERT_EQ(doubler.voiceCount(), 8);
        rig.set(VocalDoubler::kVoiceNum, voiceNumValue(1));
        Stereo s{size_t(0.02 * kRate)};
        s.noise(3, 0.5f);
        rig.play(s);
        EXPECT_EQ(doubler.voiceCount(), 8);
        if (c.then >= 0) {
            rig.set(VocalDoubler::kVoiceNum, voiceNumValue(c.then));
        } else {
            Stereo more{size_t(0.032 * kRate)}; // 52 ms into the fade: still eight
            rig.play(more);
            EXPECT_EQ(doubler.voiceCount(), 8);
        }
        Stereo rest{size_t(0.3 * kRate)};
        rest.noise(4, 0.5f);
        rig.play(rest);
        ASSERT_TRUE(rest.clean());
        EXPECT_EQ(doubler.voiceCount(), c.settled);
        EXPECT_EQ(doubler.pendingCount(), -1);
    }
}

TEST(VocalDoubler, MeetsTheEffectContract) {
    checkEffectContract("VocalDoubler", 0.04f);
    sweepParametersWithNoise("VocalDoubler", VocalDoubler::kParameterCount);
    for (float sr : {22050.0f, 192000.0f}) {
        PatchRig rig("VocalDoubler", sr, 300);
        rig.set(VocalDoubler::kVoiceNum, 1.0f);
        rig.set(VocalDoubler::kPitch, 1.0f);
        rig.set(VocalDoubler::kDelay, 1.0f);
        Stereo s{size_t(sr / 2)};
        s.noise(2, 1.0f);
        rig.play(s);
        EXPECT_TRUE(s.clean()) << sr;
    }
}

// Inserted while sound already arrives (a saw of peak 0.5 from the first sample after prepare)
// the doubler starts as it would after a moment of silence: no burst over the level its copies
// reach when the same saw follows 50 ms of silence, with 4 copies and with 32 (peaks of 3.3 and
// 22 when every copy read the newest sample at unity gain).
TEST(VocalDoubler, StartsSettledWhileSoundAlreadyArrives) {
    const auto saw = [](size_t n, size_t from) {
        Stereo s(n);
        for (size_t i = from; i < n; ++i)
            s.l[i] = s.r[i] = 0.5f * (2.0f * float(std::fmod(double(i - from) * 220.0 / kRate, 1.0)) - 1.0f);
        return s;
    };
    // The copies' wander is random, so their sum's peaks vary by a few dB from one stretch to the
    // next: the first 100 ms are held to the larger of the peak after silence and the peak the
    // same render settles at (from 0.5 s on), with the same margin.
    for (int item : {2, 8}) {
        SCOPED_TRACE(item);
        float peaks[2], settled = 0.0f;
        for (int quietFirst : {0, 1}) {
            StreamAt info(kRate, 256);
            Created m("VocalDoubler", &info);
            m->setParameter(VocalDoubler::kVoiceNum, voiceNumValue(item));
            m->prepare(&info);
            const size_t from = quietFirst ? size_t(0.05f * kRate) : 0, first = size_t(0.1f * kRate);
            Stereo s = saw(from + size_t(1.0f * kRate), from);
            s.run(*m, 256);
            peaks[quietFirst] = std::max(lumora::test::peak(s.l.data() + from, first),
                                         lumora::test::peak(s.r.data() + from, first));
            if (!quietFirst) {
                const size_t later = size_t(0.5f * kRate);
                settled = std::max(lumora::test::peak(s.l.data() + later, s.l.size() - later),
                                   lumora::test::peak(s.r.data() + later, s.r.size() - later));
            }
        }
        EXPECT_LT(peaks[0], 1.25f * std::max(peaks[1], settled)) << peaks[1] << " after silence, " << settled
                                                                 << " settled";
    }
}

// A click right after prepare comes back from the copies at the same times at every rate: their
// first jumps, made before the period tracker has seen a crossing, move by a start period of the
// same length in time. Counted in frames it set the echoes' centre of energy at 23.0 ms at
// 22.05 kHz and 27.5 ms at 88.2 kHz, against 19.7 ms at 44.1 kHz.
TEST(VocalDoubler, CopiesStartAtTheSameDelaysAtEveryRate) {
    const auto echoCentreMs = [](float rate) {
        platform::srand(7); // the same draws at every rate
        StreamAt info(rate, 256);
        Created m("VocalDoubler", &info);
        m->setParameter(VocalDoubler::kPitch, 0.0f); // no wander: the copies are plain delays
        m->prepare(&info);
        Stereo s(size_t(0.12 * rate));
        s.l[0] = s.r[0] = 1.0f;
        s.run(*m, 256);
        double energy = 0.0, moment = 0.0;
        for (size_t i = size_t(0.0005 * rate); i < s.l.size(); ++i) { // past the lead's click
            const double e = double(s.l[i]) * s.l[i] + double(s.r[i]) * s.r[i];
            energy += e;
            moment += e * double(i) / rate;
        }
        return 1000.0 * moment / std::max(energy, 1e-30);
    };
    const double reference = echoCentreMs(44100.0f);
    for (float rate : {22050.0f, 88200.0f, 176400.0f})
        EXPECT_NEAR(echoCentreMs(rate), reference, 1.0) << rate;
}
