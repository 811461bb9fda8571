/*
 * Compares a block renderer for looped grains with a slow reference, then pins its edge cases with
 * numbers worked by hand. The renderer crossfades from an A pair of heads to a B pair, and each
 * call returns how many frames it made: fewer than asked when the crossfade completes or a head
 * meets the end of the data. After a completed crossfade B has become A, and the caller places a
 * new B before rendering on. The final test covers a separate looped reader, which derives its
 * step and bounds from a Sample in start().
 */
#include "engine/content/InterpolatingSampleReader.h"

#include "tests/engine/content/MemorySample.h"
#include "tests/support/AllocCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using Orb::Zx::InterpolatingSampleReader;
using Orb::Zx::Sample;
using Orb::Zx::ZxLoopedSampleReader;

namespace {

// The reader written plainly, frame by frame: the same interpolation, the same half steps and the
// same crossfade curve, without specialisation or interleaved indices, the positions between
// frames in double precision (the exact sums of the half steps).
struct ReferenceReader {
    // The fraction is measured in the direction of travel and stays within [0, 1) after a move: a
    // head at frame 10 with frac 0.25 and dir -1 stands at 9.75.
    struct Head {
        int frame = 0;
        double frac = 0;
        int dir = 1;
    };
    const Sample* sample = nullptr;
    int loop = 0;
    Head a1, a2, b1, b2;
    float wa1 = 0, wa2 = 0, wb1 = 0, wb2 = 0;
    float phase = -0.5f, speed = 0, gain = 1;
    // These defaults make the fade linear: the incoming gain is 0.5 + phase and the outgoing one
    // 0.5 - phase, with phase running from -0.5 to 0.5.
    float c0 = 0.5f, c1 = 1, c2 = 0, c3 = 0;
    bool ended = false;

    float value(int frame, int channel) const {
        const int64_t i = int64_t(frame) * sample->channels + channel;
        // 16-bit values come back as raw integers, not scaled to +-1.0.
        return sample->depth == Sample::kDepth16 ? float(sample->int16Data()[i]) : sample->floatData()[i];
    }
    // Advances by half a step; false when the head ended without a loop.
    bool move(Head& h, float halfStep) const {
        h.frac += double(halfStep);
        // A half step can be longer than a frame, so each frame crossed is taken singly and tested
        // against the end.
        while (h.frac >= 1.0) {
            h.frame += h.dir;
            h.frac -= 1.0;
            // The last frame counts as the end going forwards and frame 0 going backwards, because
            // read() also needs the neighbour in the direction of travel. With 100 frames, a
            // forward head may stand on 98 at most.
            const int end = h.dir > 0 ? sample->frames - 1 : 0;
            if (h.dir > 0 ? h.frame >= end : h.frame <= end) {
                if (loop == 0)
                    return false;
                // The jump goes against the direction of travel and keeps the fraction: with a
                // loop of 50, forward frame 99 becomes 49 and backward frame 0 becomes 50. The
                // clamp matters when the loop is as long as the data, where 0 + 100 would leave
                // it.
                h.frame = std::clamp(h.frame - loop * h.dir, 0, sample->frames - 1);
            }
        }
        return true;
    }
    float read(const Head& h, int channel) const {
        const double a = value(h.frame, channel);
        return float(a + (value(h.frame + h.dir, channel) - a) * h.frac);
    }
    // Two half steps of one head: the sum of both reads per channel.
    bool twice(Head& h, float halfStep, float out[2]) const {
        out[0] = out[1] = 0.0f;
        for (int pass = 0; pass < 2; ++pass) {
            // The head moves before it is read, so the starting position itself is never part of
            // the output.
            if (!move(h, halfStep))
                return false;
            for (int c = 0; c < sample->channels; ++c)
                out[c] += read(h, c);
        }
        return true;
    }
    int render(float* left, float* right, int count, float step) {
        // A non-zero second weight selects four heads even with no fade speed; the curve then
        // stays at a constant phase instead of being skipped.
        const bool four = wa2 != 0 || wb2 != 0, fade = four || speed != 0;
        const float e = speed * step;
        // The phase is advanced before it is used, so this floor makes the first frame fall at
        // -0.5 or later.
        phase = std::max(phase, -0.5f - e);
        for (int n = 0; n < count; ++n) {
            float fin = 0, fout = 0;
            if (fade) {
                phase += e;
                if (phase >= 0.5f) {
                    a1 = b1, a2 = b2, wa1 = wb1, wa2 = wb2;
                    // Taking off e as well undoes this frame's advance, since the frame has not
                    // been rendered. With e = 0.5, a phase of 0.5 becomes -1, and the next call
                    // starts its first frame at -0.5.
                    phase -= e + 1.0f;
                    // Frame n is still unwritten here; the caller continues at that index once it
                    // has placed a new B pair.
                    return n;
                }
                // Both gains share the even terms and differ in the sign of the odd ones, so fout
                // at a phase equals fin at the opposite phase. At phase 0 both are c0.
                fin = c0 + c2 * phase * phase + (c1 + c3 * phase * phase) * phase;
                fout = c0 + c2 * phase * phase - (c1 + c3 * phase * phase) * phase;
            }
            float va1[2], va2[2] = {0, 0}, vb1[2] = {0, 0}, vb2[2] = {0, 0};
            // Unused heads are neither moved nor checked. If a used one ends, the whole frame is
            // dropped, so n counts complete frames only.
            if (!twice(a1, 0.5f * step, va1) || (four && !twice(a2, 0.5f * step, va2)) ||
                (fade && !twice(b1, 0.5f * step, vb1)) || (four && !twice(b2, 0.5f * step, vb2))) {
                ended = true;
                return n;
            }
            float out[2];
            // The gain applies to the single-head mode alone; in the fading modes the weights and
            // the curve set the level.
            for (int c = 0; c < 2; ++c)
                out[c] = !fade ? va1[c] * gain * wa1
                               : (va1[c] * wa1 + va2[c] * wa2) * fout + (vb1[c] * wb1 + vb2[c] * wb2) * fin;
            left[n] = out[0];
            // Mono leaves the right buffer untouched, so it may be null.
            if (sample->channels == 2)
                right[n] = out[1];
        }
        return count;
    }
};

struct Mode {
    const char* name;
    bool fourHeads;
    float fadeSpeed; // 0 with two heads: the single-head mode
};

// The two sines add up to at most 0.9, so the 16-bit form never clips. Frequency and phase depend
// on the channel, which makes swapped channels show up as differences.
std::vector<double> grainSignal(int frames, int channels) {
    std::vector<double> v(size_t(frames * channels));
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            v[size_t(f * channels + c)] = 0.7 * std::sin(f * 0.05 * (c + 1)) + 0.2 * std::sin(f * 0.31 + c);
    return v;
}

} // namespace

// Every mode, data type, channel count, direction, loop and pitch against the plain reference,
// through several grain hand-overs in which the caller places new B heads in either direction.
TEST(InterpolatingSampleReader, EveryModeMatchesThePlainReference) {
    const Mode modes[] = {{"four heads", true, 0.004f}, {"two heads", false, 0.003f}, {"one head", false, 0.0f}};
    const int frames = 3000;
    int cases = 0;
    for (const Mode& mode : modes)
        for (int depth : {Sample::kDepthFloat, Sample::kDepth16})
            for (int channels : {1, 2})
                for (bool reversed : {false, true})
                    for (int loop : {0, 700})
                        for (float step : {1.0f, 0.73f, 1.9f}) {
                            SCOPED_TRACE(::testing::Message() << mode.name << ", " << depth << " bit x" << channels
                                                              << (reversed ? ", reversed" : ", forwards") << ", loop "
                                                              << loop << ", step " << step);
                            auto s = zxtest::memorySample(grainSignal(frames, channels), channels, depth);
                            InterpolatingSampleReader r;
                            ReferenceReader ref;
                            ref.sample = s.get();
                            r.channels = channels;
                            r.frames = frames;
                            r.loopLength = ref.loop = loop;
                            if (depth == Sample::kDepthFloat)
                                r.data = s->floatData();
                            else
                                r.data16 = s->int16Data();
                            const float scale = depth == Sample::kDepth16 ? 1.0f / 32768.0f : 1.0f;
                            r.fadeSpeed = ref.speed = mode.fadeSpeed;
                            r.fadeC0 = ref.c0 = 0.5f, r.fadeC1 = ref.c1 = 1.1f, r.fadeC2 = ref.c2 = 0.2f;
                            r.fadeC3 = ref.c3 = -0.4f;
                            r.gain = ref.gain = 0.8f * scale;
                            // Pair A and B, then a new B at each hand-over, alternating direction.
                            const auto place = [&](int grain) {
                                const int dir = (reversed ? -1 : 1) * (grain % 2 == 0 ? 1 : -1);
                                // The backward start mirrors the forward one within the data:
                                // grain 0 starts at 100 or at 2899, and every further grain 37
                                // frames deeper. The second head lies 210 frames ahead in the
                                // direction of travel.
                                const int f1 = dir > 0 ? 100 + 37 * grain : frames - 101 - 37 * grain;
                                const int f2 = f1 + dir * 210;
                                // The reader's heads index interleaved values, so a frame number
                                // is multiplied by the channel count, and so is the stride. The
                                // reference keeps plain frame numbers.
                                r.headB1 = f1 * channels, r.headB2 = f2 * channels;
                                r.fracB1 = 0.25f, r.fracB2 = 0.5f;
                                r.strideB = dir * channels;
                                r.weightB1 = 0.6f * scale, r.weightB2 = mode.fourHeads ? 0.4f * scale : 0.0f;
                                ref.b1 = {f1, 0.25f, dir}, ref.b2 = {f2, 0.5f, dir};
                                ref.wb1 = r.weightB1, ref.wb2 = r.weightB2;
                            };
                            place(0);
                            // Brings grain 0 from B to A, which the next line does by hand for the
                            // reference. Phase and flag are then set so that both start level, and
                            // grain 1 fills the B pair just vacated.
                            r.beginCrossfade(0.0f);
                            ref.a1 = ref.b1, ref.a2 = ref.b2, ref.wa1 = ref.wb1, ref.wa2 = ref.wb2;
                            r.restarted = false;
                            r.fadePhase = ref.phase = -0.5f;
                            place(1);
                            std::vector<float> l(4096), rr(4096), el(4096), er(4096);
                            int done = 0, handOvers = 0;
                            while (done < 4096 && !r.ended) {
                                const int n = r.render(l.data() + done, rr.data() + done, 4096 - done, step);
                                const int m = ref.render(el.data() + done, er.data() + done, 4096 - done, step);
                                // Equal counts mean that both stopped at the same frame, be it for
                                // a hand-over or for the end. Without this the sample comparison
                                // below would run over misaligned blocks.
                                ASSERT_EQ(n, m) << "after " << done << " frames";
                                ASSERT_EQ(r.ended, ref.ended);
                                for (int i = done; i < done + n; ++i) {
                                    ASSERT_NEAR(l[size_t(i)], el[size_t(i)], 2e-6f) << "left frame " << i;
                                    if (channels == 2) {
                                        ASSERT_NEAR(rr[size_t(i)], er[size_t(i)], 2e-6f) << "right frame " << i;
                                    }
                                }
                                done += n;
                                // A short count without an end can only be a completed crossfade,
                                // so a new B pair is due. Both readers must get it before the next
                                // pass.
                                if (done < 4096 && !r.ended)
                                    place(2 + handOvers++);
                            }
                            if (mode.fadeSpeed != 0.0f) {
                                // A crossfade covers 1 / fadeSpeed sample frames, about 333 at
                                // 0.003. At step 0.73 the 4096 output frames cover 2990 of them,
                                // enough for almost nine crossfades.
                                EXPECT_GE(handOvers, 3) << "crossfades completed";
                            }
                            if (loop != 0) {
                                EXPECT_EQ(done, 4096) << "a looped reader never ends";
                            }
                            ++cases;
                        }
    // 3 modes x 2 depths x 2 channel counts x 2 directions x 2 loops x 3 steps; a smaller count
    // means that some combination did not run.
    EXPECT_EQ(cases, 144);
}

// The worked cases: one step at step 1, the end without a loop, the jump back by the loop in
// both directions, and wraps that would leave the data.
TEST(InterpolatingSampleReader, HeadsEndAndWrapInsideTheData) {
    std::vector<double> ramp(100);
    // Frame i holds i / 128, which a float represents exactly, and the weight of 128 below undoes
    // the division. Each output is therefore the sum of the two positions read, in frames.
    for (int i = 0; i < 100; ++i)
        ramp[size_t(i)] = i / 128.0;
    auto s = zxtest::memorySample(ramp, 1, Sample::kDepthFloat);
    const auto oneHead = [&](int head, int stride, int loop) {
        InterpolatingSampleReader r;
        r.frames = 100, r.data = s->floatData(), r.loopLength = loop;
        r.headA1 = head, r.strideA = stride, r.weightA1 = 128.0f, r.gain = 1.0f;
        return r;
    };
    float out[300];
    auto r = oneHead(10, 1, 0);
    ASSERT_EQ(r.render(out, nullptr, 1, 1.0f), 1);
    EXPECT_FLOAT_EQ(out[0], 10.5f + 11.0f) << "halfway to frame 11, then frame 11";
    EXPECT_EQ(r.headA1, 11);
    EXPECT_EQ(r.fracA1, 0.0f);
    // From frame 11 the head reaches 99 during the 88th step, and that incomplete frame is not
    // counted.
    EXPECT_EQ(r.render(out, nullptr, 300, 1.0f), 87) << "stops as the head reaches frame 99";
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.headA1, 99);
    EXPECT_EQ(r.render(out, nullptr, 10, 1.0f), 0) << "stays ended";

    r = oneHead(97, 1, 50);
    // The first frame reads 97.5 and 98, the second 98.5 and then frame 99, which the loop turns
    // into 49 before it is read.
    ASSERT_EQ(r.render(out, nullptr, 2, 1.0f), 2);
    EXPECT_EQ(r.headA1, 49) << "frame 99 wraps back by 50";
    EXPECT_FLOAT_EQ(out[1], 98.5f + 49.0f);
    r = oneHead(2, -1, 50);
    ASSERT_EQ(r.render(out, nullptr, 2, 1.0f), 2);
    EXPECT_EQ(r.headA1, 50) << "a backward head at frame 0 moves forward by the loop";
    r = oneHead(2, -1, 100);
    ASSERT_EQ(r.render(out, nullptr, 2, 1.0f), 2);
    EXPECT_EQ(r.headA1, 99) << "a backward wrap by the whole length stays on the last frame";
    r = oneHead(99, -1, 100);
    EXPECT_EQ(r.render(out, nullptr, 300, 1.0f), 300);
    // No frame holds more than 99 and two are summed, so a value above 198 would have come from
    // beyond the data.
    for (float v : out)
        ASSERT_TRUE(v >= 0.0f && v <= 2 * 99.0f);
    // Steps far longer than the data, negative or not a number must still fill the block, and
    // leave the forward head where its right neighbour exists.
    for (float step : {1e30f, 150.0f, -3.0f, NAN}) {
        r = oneHead(10, 1, 50);
        EXPECT_EQ(r.render(out, nullptr, 300, step), 300) << "step " << step;
        EXPECT_TRUE(r.headA1 >= 0 && r.headA1 < 99) << "step " << step;
    }
    r = oneHead(98, 1, -5);
    EXPECT_EQ(r.render(out, nullptr, 10, 1.0f), 0) << "a negative loop ends like no loop";
    EXPECT_TRUE(r.ended);

    // Heads placed outside the data, off a frame, or with a wrong stride end at once, unread.
    const struct {
        // Frame 99 going forwards and frame 0 going backwards count as outside, as they have no
        // next frame to interpolate with. In mono a stride has to be 1 or -1.
        int head, stride;
    } outside[] = {{100, 1}, {150, 1}, {99, 1}, {-3, -1}, {0, -1}, {5, 2}, {5, 0}};
    for (const auto& c : outside) {
        r = oneHead(c.head, c.stride, 50);
        EXPECT_EQ(r.render(out, nullptr, 10, 1.0f), 0) << "head " << c.head << " stride " << c.stride;
        EXPECT_TRUE(r.ended);
    }
    auto stereo = zxtest::memorySample(std::vector<double>(200, 0.1), 2, Sample::kDepthFloat);
    InterpolatingSampleReader odd;
    // Index 197 is the right value of frame 98; a stereo head has to sit on an even index.
    odd.channels = 2, odd.frames = 100, odd.data = stereo->floatData(), odd.headA1 = 197, odd.strideA = 2;
    odd.weightA1 = 1.0f;
    float right[10];
    EXPECT_EQ(odd.render(out, right, 10, 1.0f), 0) << "a stereo head between frames";

    // After a hand-over the new pair is checked: a B head outside the data ends the reader.
    InterpolatingSampleReader x = oneHead(10, 1, 0);
    x.fadeSpeed = 0.5f, x.weightB1 = 1.0f, x.headB1 = 20, x.strideB = 1;
    EXPECT_EQ(x.render(out, nullptr, 10, 1.0f), 1) << "the fade completes after one frame";
    EXPECT_TRUE(x.restarted);
    // The old B, started at 20, is now A and still valid, so the end reported next is due to the
    // new B alone.
    x.headB1 = 400;
    EXPECT_EQ(x.render(out, nullptr, 10, 1.0f), 0);
    EXPECT_TRUE(x.ended);
    // Heads the mode does not read are not checked: a backward two-head reader whose unused
    // second heads sit at frame 0 (its end) keeps playing after a hand-over.
    InterpolatingSampleReader back = oneHead(90, -1, 50);
    back.fadeSpeed = 0.5f, back.weightB1 = 1.0f, back.headB1 = 60, back.strideB = -1;
    back.headA2 = back.headB2 = 0;
    EXPECT_EQ(back.render(out, nullptr, 10, 1.0f), 1);
    back.headB1 = 40;
    // The hand-over left the phase at -1. The next two frames fall at -0.5 and 0, and the third
    // advance reaches 0.5 and hands over again.
    EXPECT_EQ(back.render(out, nullptr, 10, 1.0f), 2) << "a whole crossfade from -1 to 0.5";
    EXPECT_FALSE(back.ended);
}

TEST(InterpolatingSampleReader, ConstantCurveWithoutFadeSpeedAndNoAllocation) {
    auto s = zxtest::memorySample(grainSignal(2000, 2), 2, Sample::kDepth16);
    InterpolatingSampleReader r;
    r.channels = 2, r.frames = 2000, r.data16 = s->int16Data(), r.loopLength = 1000;
    r.headA1 = 0, r.headA2 = 400, r.headB1 = 800, r.headB2 = 1200, r.strideA = r.strideB = 2;
    // Non-zero second weights select the four-head path, so a curve is applied although no fade is
    // running.
    r.weightA1 = r.weightA2 = r.weightB1 = r.weightB2 = 1.0f / 32768.0f;
    r.fadePhase = 0.25f;
    float l[512], rr[512];
    size_t allocations = 0;
    {
        lumora::test::AudioThreadScope audio;
        // Twenty blocks cover about 14000 sample frames (20 x 512 x 1.37) of a 2000-frame sample,
        // so each head wraps many times while allocations are being counted.
        for (int block = 0; block < 20; ++block)
            ASSERT_EQ(r.render(l, rr, 512, 1.37f), 512) << "no fade speed: no hand-over";
        // Read inside the scope, whose counters end with it. Frees count too, as either may block
        // an audio thread.
        allocations = audio.allocations() + audio.frees();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(r.fadePhase, 0.25f) << "the curve stays where it was";
}

TEST(ZxLoopedSampleReader, StartTakesTheFirstFrameAndThePitchedStep) {
    auto stereo = zxtest::memorySample({0.25, -0.5, 0.1, 0.2}, 2, Sample::kDepth16, 48000.0f);
    ZxLoopedSampleReader r;
    ASSERT_TRUE(r.start(stereo.get(), 12.0f, 1.0f / 48000.0f));
    // Twelve semitones double the step, and the sample rate equals the output rate: 48000 / 48000
    // x 2.
    EXPECT_NEAR(r.step, 2.0f, 1e-5);
    EXPECT_EQ(r.position, -1);
    EXPECT_EQ(r.phase, 1.0f);
    EXPECT_EQ(r.end, 2) << "no loop: the frame count";
    EXPECT_EQ(r.leftPrevious, 0.25f);
    EXPECT_EQ(r.leftCurrent, 0.25f);
    EXPECT_EQ(r.rightCurrent, -0.5f);
    auto looped = zxtest::memorySample(std::vector<double>(100, 0.5), 1, Sample::kDepthFloat);
    looped->loopEnd = 80, looped->loopLength = 30;
    ASSERT_TRUE(r.start(looped.get(), -7.0f, 1.0f / 44100.0f));
    // A loop end replaces the frame count, so the 20 frames after it are not part of the range.
    EXPECT_EQ(r.end, 80);
    EXPECT_EQ(r.loopLength, 30);
    EXPECT_NEAR(r.step, std::pow(2.0, -7.0 / 12.0), 1e-5);
    EXPECT_EQ(r.leftCurrent, 0.5f);
    auto packed = zxtest::memorySample({0.1, 0.2}, 1, Sample::kDepth24);
    // Packed 24-bit data is refused, and so is a null sample; the caller has to check the result.
    EXPECT_FALSE(r.start(packed.get(), 0.0f, 1.0f));
    EXPECT_FALSE(r.start(nullptr, 0.0f, 1.0f));
}
