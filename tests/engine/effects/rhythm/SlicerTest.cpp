// The slicer: which earlier slice each slice position replays (on the bar reference grid, at any
// block size, before the reference and after a position jump), reversed runs, the pattern gains,
// reads past the ring, the mix and the effect contract.
#include "engine/effects/rhythm/Slicer.h"
#include "tests/engine/effects/BufferEffectRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace fxtest;
using Orb::Zx::Slicer;

constexpr float kRate = 48000.0f; // at 120 bpm a beat is 24000 samples
constexpr double kSamplesPerBeat = 24000.0;
const double kBoxOnNoise = std::sqrt(0.75 * 0.75 + 0.25 * 0.25);

float patternValue(int index) {
    return float(index) / float(Slicer::kPatternCount - 1);
}
float stepValue(int index) {
    return float(index) / 10.0f;
}

// Renders noise through a slicer from song position `start` (beats, bar reference `reference`),
// jumping to `jumpTo` halfway when it is finite; returns the input, the output and the song
// position (minus the reference) of every sample.
struct Render {
    Stereo in, out;
    std::vector<double> beats;
};
Render render(int pattern, int step, float mix, int block, double start, double reference, double seconds,
              double jumpTo = NAN) {
    PatchRig rig("Slicer", kRate, block);
    rig.set(Slicer::kPattern, patternValue(pattern));
    rig.set(Slicer::kStepLength, stepValue(step));
    rig.set(Slicer::kMix, mix);
    rig.info.setPositionOffset(reference);
    rig.info.setSongPosition(start);
    const size_t n = size_t(seconds * kRate);
    Render r{Stereo(n), Stereo(n), {}};
    r.in.noise(9, 0.5f);
    r.out = r.in;
    r.beats.resize(n);
    const size_t half = std::isnan(jumpTo) ? n : n / 2 / size_t(block) * size_t(block);
    for (size_t at = 0; at < n; at += size_t(block)) {
        if (at == half)
            rig.info.setSongPosition(jumpTo);
        const size_t m = std::min(size_t(block), n - at);
        for (size_t i = 0; i < m; ++i)
            r.beats[at + i] = rig.info.getSongPosition() - reference + double(i) / kSamplesPerBeat;
        Stereo piece(m);
        std::copy_n(r.out.l.begin() + long(at), m, piece.l.begin());
        std::copy_n(r.out.r.begin() + long(at), m, piece.r.begin());
        rig.play(piece);
        std::copy_n(piece.l.begin(), m, r.out.l.begin() + long(at));
        std::copy_n(piece.r.begin(), m, r.out.r.begin() + long(at));
    }
    return r;
}

// The slice-interior samples of a render (away from the cross-fades and the start), with the
// slice index M within a half and the sample index within the half.
template <class Check> void forSliceInteriors(const Render& r, int slices, double halfBeats, size_t skipUntil,
                                              Check&& check) {
    for (size_t t = skipUntil; t < r.beats.size(); ++t) {
        const double inHalf = r.beats[t] - std::floor(r.beats[t] / halfBeats) * halfBeats;
        const double k = inHalf / halfBeats * slices;
        const double part = k - std::floor(k);
        if (part < 0.12 || part > 0.9)
            continue;
        check(t, int(k), size_t(inHalf * kSamplesPerBeat + 0.5));
    }
}

} // namespace

// Each slice position replays the slice of its half that the pattern names: the output is the
// input of (position - source) slices earlier, read at 0.75 / 0.25 of two neighbouring samples.
// Straight "1/16" (a half is one beat, slices of 1/8 beat) and triplet "1/16T" (a half is half a
// beat, six slices), at blocks 1 .. 1536, from before the bar reference, with the reference moved
// and after a jump of the song position.
TEST(Slicer, ReplaysTheNamedSlicesOnTheBarGrid) {
    struct Grid {
        int pattern, step, slices;
        double halfBeats;
        std::vector<int> source;
    };
    const Grid grids[] = {
        {0, 4, 8, 1.0, {0, 1, 0, 1, 4, 5, 4, 5}},  // "AABB" straight
        {0, 3, 6, 0.5, {0, 1, 0, 1, 0, 1}},        // "AABB" triplet
        {1, 6, 8, 2.0, {0, 1, 2, 3, 4, 5, 4, 5}},  // "ABCC" "1/8"
        {7, 4, 8, 1.0, {0, 1, 2, 3, 4, 4, 4, 4}},  // "ABcccc"
    };
    struct Run {
        int block;
        double start, reference, jumpTo;
    };
    const Run runs[] = {{1, 0.0, 0.0, NAN}, {17, 0.0, 0.0, NAN}, {512, -3.7, 0.0, NAN},
                        {1536, 5.0, 0.3, NAN}, {256, 0.0, 0.0, 37.3}, {300, 2.0, 1.1, -6.45}};
    for (const Grid& g : grids) {
        for (const Run& run : runs) {
            SCOPED_TRACE(::testing::Message() << "pattern " << g.pattern << " step " << g.step << " block " << run.block
                                              << " start " << run.start);
            const Render r = render(g.pattern, g.step, 1.0f, run.block, run.start, run.reference, 4.0, run.jumpTo);
            const double S = g.halfBeats * kSamplesPerBeat / g.slices;
            const size_t jump = std::isnan(run.jumpTo) ? r.beats.size() : r.beats.size() / 2 / size_t(run.block) * size_t(run.block);
            int checked = 0, wrong = 0;
            forSliceInteriors(r, g.slices, g.halfBeats, size_t(2.0 * g.halfBeats * kSamplesPerBeat), [&](size_t t, int m, size_t) {
                if (t >= jump && t < jump + size_t(3 * S))
                    return; // the slice running at the jump plays out first
                const size_t d = size_t((m - g.source[size_t(m)]) * S + 0.5);
                const float want = 0.75f * r.in.l[t - d] + 0.25f * r.in.l[t - d - 1];
                ++checked;
                if (std::fabs(r.out.l[t] - want) > 1e-5f && ++wrong < 5)
                    ADD_FAILURE() << "at " << t << " slice " << m << ": " << r.out.l[t] << " want " << want;
            });
            EXPECT_GT(checked, int(kRate));
        }
    }
}

// "<<<<" plays each half backwards from its start: the read runs two samples per sample into the
// past, so the half plays the audio before it in reverse (one continuous run through the slices).
TEST(Slicer, ReversedRunPlaysTheAudioBeforeTheHalfBackwards) {
    const Render r = render(16, 4, 1.0f, 256, 0.0, 0.0, 3.0);
    int checked = 0, wrong = 0;
    forSliceInteriors(r, 8, 1.0, size_t(kSamplesPerBeat), [&](size_t t, int m, size_t inHalf) {
        const size_t d = 2 * inHalf + (m > 0 ? 2 : 0); // the later slices read two samples further back
        const float want = 0.75f * r.in.l[t - d] + 0.25f * r.in.l[t - d - 1];
        ++checked;
        if (std::fabs(r.out.l[t] - want) > 1e-5f && ++wrong < 5)
            ADD_FAILURE() << "at " << t << " slice " << m << ": " << r.out.l[t] << " want " << want;
    });
    EXPECT_GT(checked, int(kRate));
}

// The slices, their cross-fades, reversed runs and runs past the ring come out the same whatever
// the block size: the block boundaries cut the work but change no sample.
TEST(Slicer, OutputDoesNotDependOnTheBlockSize) {
    struct Case {
        int pattern, step;
    };
    for (Case c : {Case{11, 4}, Case{16, 10}, Case{19, 3}, Case{12, 7}}) { // "ABC<", "<<<<" 1/2, "AABB Fd3" 1/16T, "AB.<" 1/8T
        const Render reference = render(c.pattern, c.step, 0.8f, 1536, -0.6, 0.0, 10.0);
        for (int block : {1, 17, 300}) {
            const Render r = render(c.pattern, c.step, 0.8f, block, -0.6, 0.0, 10.0);
            for (size_t t = size_t(kRate); t < r.out.l.size(); ++t) { // after the mix has glided (per block)
                ASSERT_NEAR(r.out.l[t], reference.out.l[t], 1e-6f) << "pattern " << c.pattern << " block " << block << " at " << t;
                ASSERT_NEAR(r.out.r[t], reference.out.r[t], 1e-6f) << "pattern " << c.pattern << " block " << block << " at " << t;
            }
        }
    }
}

// Reversed runs of "1/2" steps reach sixteen beats back, twice the ring: those samples output the
// dry part alone and never read outside the ring (the sanitizers watch).
TEST(Slicer, ReadsPastTheRingOutputTheDryPart) {
    const float mix = 0.8f, dry = 1.0f - mix * mix;
    const Render r = render(16, 10, mix, 512, 0.0, 0.0, 20.0);
    ASSERT_TRUE(r.out.clean());
    size_t dryOnly = 0;
    for (size_t t = 0; t < r.beats.size(); ++t) {
        const double inHalf = r.beats[t] - std::floor(r.beats[t] / 8.0) * 8.0;
        if (inHalf > 4.2 && inHalf < 7.8) {
            ASSERT_NEAR(r.out.l[t], dry * r.in.l[t], 1e-6f) << t;
            ++dryOnly;
        }
    }
    EXPECT_GT(dryOnly, size_t(kRate));
}

// The pattern gains per slice over the two halves (rests, fades), measured as the output level
// of each slice against the input's (read at 0.75 / 0.25 of two neighbours, white noise keeps
// 0.79 of its level).
TEST(Slicer, SliceLevelsFollowThePatternGains) {
    struct Case {
        int pattern;
        std::vector<float> gains; // sixteen slices, first half then second
    };
    const Case cases[] = {
        {3, {1, 1, 1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1, 0, 0}},          // "ABC."
        {6, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}},          // "A...C..."
        {18, {1, 0.9375f, 0.875f, 0.8125f, 0.75f, 0.6875f, 0.625f, 0.5625f, 0.5f, 0.4375f, 0.375f, 0.3125f, 0.25f,
              0.1875f, 0.125f, 0.0625f}},                                // "AABB Fd2"
        {19, {1, 0.875f, 0.75f, 0.625f, 0.5f, 0.375f, 0.25f, 0.125f, 0, 0.25f, 0.375f, 0.5f, 0.625f, 0.5f, 0.75f,
              0.875f}},                                                  // "AABB Fd3"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        const Render r = render(c.pattern, 4, 1.0f, 512, 0.0, 0.0, 6.0);
        const double S = kSamplesPerBeat / 8.0;
        for (int pass = 1; pass < 3; ++pass) {
            for (int slice = 0; slice < 16; ++slice) {
                const size_t from = size_t((pass * 16 + slice + 0.15) * S), n = size_t(0.7 * S);
                const double level = lumora::test::rms(r.out.l.data() + from, n) / lumora::test::rms(r.in.l.data() + from, n);
                EXPECT_NEAR(level, kBoxOnNoise * c.gains[size_t(slice)], 0.06) << "slice " << slice;
            }
        }
    }
}

// Mix 0 passes the input unchanged; Mix 1 has unity gain (wet 0.5 times the doubled box read): on
// white noise the level is that of the 0.75 / 0.25 read.
TEST(Slicer, MixEndsAreTheInputAndUnityGain) {
    const Render dry = render(0, 4, 0.0f, 512, 0.0, 0.0, 2.0);
    const size_t glided = size_t(kRate / 2);
    EXPECT_TRUE(std::equal(dry.out.l.begin() + long(glided), dry.out.l.end(), dry.in.l.begin() + long(glided)));
    EXPECT_TRUE(std::equal(dry.out.r.begin() + long(glided), dry.out.r.end(), dry.in.r.begin() + long(glided)));
    const Render wet = render(1, 4, 1.0f, 512, 0.0, 0.0, 4.0);
    const size_t from = size_t(kSamplesPerBeat * 2);
    const double level = lumora::test::rms(wet.out.l.data() + from, wet.out.l.size() - from) /
                         lumora::test::rms(wet.in.l.data() + from, wet.in.l.size() - from);
    EXPECT_NEAR(level, kBoxOnNoise, 0.03);
}

TEST(Slicer, MeetsTheEffectContract) {
    checkEffectContract("Slicer", 4.0f); // the ring: eight beats at 120 bpm
    sweepParametersWithNoise("Slicer", Slicer::kParameterCount);
    hostileTempos("Slicer", {{Slicer::kPattern, patternValue(16)}, {Slicer::kStepLength, 1.0f}});
    hostileTempos("Slicer", {{Slicer::kStepLength, 0.0f}});
}
