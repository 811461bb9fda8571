/*
 * Renders blocks through the AAX binding and checks what reaches the test DSP: block sizes, MIDI
 * frames and ports, transport change bits, and the audio that comes back. The test DSP logs each
 * call, so splitting is read from the list of block lengths. MIDI packets cut a block at their
 * frame, and long blocks are cut further into pieces. The remaining tests cover bypass, mono
 * output, floating-point mode, allocation in the render call, and a plug-in object that could not
 * be created.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/FloatingPointMode.h"
#include "platform/aax/AAX_ChunkBuffer.h"
#include "platform/aax/AAX_Timer.h"
#include "tests/kxRTAS/orbAAXWrapper/BindingTestSupport.h"
#include "tests/support/AllocCounter.h"

using namespace lumora::test;

namespace {

// Gives -1 for a silent buffer, which no expected frame can equal.
int firstNonZero(const std::vector<float>& v) {
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] != 0.0f)
            return int(i);
    return -1;
}

// The limit for a whole block and the size of a piece are two different numbers. Up to 1536 frames
// go through in one call; one frame more and the block is cut at 1024, so 1537 becomes 1024 + 513.
TEST(BindingRender, HostBlocksReachTheDspWholeOrInPiecesOf1024) {
    struct Case {
        int frames;
        std::vector<int> calls;
    } cases[] = {
        {1, {1}},
        {512, {512}},
        {1536, {1536}},
        {1537, {1024, 513}},
        {1600, {1024, 576}},
        {2048, {1024, 1024}},
        {4000, {1024, 1024, 1024, 928}},
    };
    for (const Case& c : cases) {
        // A fresh harness for each row keeps the call list free of earlier rows.
        BindingHarness h;
        ASSERT_EQ(h.initResult, AAX_SUCCESS);
        h.render(c.frames);
        EXPECT_EQ(h.calls(), c.calls) << c.frames;
    }
}

// The same note is played at frame 100 and at frame 300; the second result must be the first one
// moved by 200 frames.
TEST(BindingRender, NotesSoundFromTheirFrameAndMoveWithIt) {
    std::vector<float> at[2];
    const uint32_t frames[2] = {100, 300};
    for (int k = 0; k < 2; ++k) {
        BindingHarness h;
        h.midi.packets = {BindingHarness::packet(frames[k], 0x90, 69, 100)};
        h.render(1024);
        // The block is cut at the note: 100 + 924 in the first run, 300 + 724 in the second.
        EXPECT_EQ(h.calls(), (std::vector<int>{int(frames[k]), int(1024 - frames[k])}));
        ASSERT_EQ(h.dsp()->midiFrames.size(), 1u);
        EXPECT_EQ(h.dsp()->midiFrames[0], int64_t(frames[k]));
        at[k] = h.out[0];
        EXPECT_EQ(firstNonZero(h.out[0]), int(frames[k]) + 1); // the sine starts at phase 0
    }
    // Frame 823 is the last one with a partner, since 823 + 200 = 1023 is the end of the block.
    for (int i = 100; i < 824; ++i)
        ASSERT_EQ(at[0][size_t(i)], at[1][size_t(i) + 200]) << i;
}

// The render call flushes subnormal values inside and gives the host thread its own floating-
// point mode back, whichever it was.
TEST(BindingRender, SubnormalsAreFlushedDuringTheRenderCallOnly) {
    // 1e-30 * 1e-10 is 1e-40, below the smallest normal float of about 1.2e-38, so it is zero only
    // when subnormals are flushed. volatile keeps the compiler from working out the product
    // beforehand, in a mode of its own.
    auto flushes = [] {
        volatile float small = 1e-30f;
        return small * 1e-10f == 0.0f;
    };
    // If this thread flushed from the start, the checks for the restored mode would say nothing.
    ASSERT_FALSE(flushes());
    BindingHarness h;
    h.render(64);
    EXPECT_TRUE(h.dsp()->flushesSubnormals);
    EXPECT_FALSE(flushes());
    {
        const platform::DenormalsFlushedScope hostMode; // a host that flushes on its own
        h.render(64);
        EXPECT_TRUE(h.dsp()->flushesSubnormals);
        // The render call has to put back the mode it found, not simply switch flushing off.
        EXPECT_TRUE(flushes());
    }
    EXPECT_FALSE(flushes());
}

// A packet stamped past the block is not lost: it arrives at frame 512, after the audio of this
// block. The dropped packets would otherwise show as cuts at frames 10 and 20.
TEST(BindingRender, PacketsOrderDropAndLateDelivery) {
    BindingHarness h;
    h.midi.packets = {BindingHarness::packet(600, 0x90, 60, 100),    // after the whole block
                      BindingHarness::packet(10, 0xF8, 0, 0, 1),     // system message: dropped
                      BindingHarness::packet(20, 0x90, 61, 100, 6)}; // too long: dropped
    h.render(512);
    EXPECT_EQ(h.calls(), (std::vector<int>{512}));
    EXPECT_EQ(h.dsp()->midiFrames, (std::vector<int64_t>{512}));
}

TEST(BindingRender, EqualStampsFromTwoNodesGoNodeZeroFirstWithoutARenderBetween) {
    // Set before the harness is built, because the plug-in is created there.
    testPluginSettings().numMidiChannels = 17; // one additional MIDI node
    BindingHarness h;
    h.midi.packets = {BindingHarness::packet(64, 0x90, 60, 100)};
    h.extraMidi.packets = {BindingHarness::packet(64, 0x91, 62, 100)};
    h.render(256, true);
    EXPECT_EQ(h.dsp()->ports, (std::vector<int>{0, 1}));
    // Two events at frame 64 make one cut, 64 + 192, with no empty DSP call between them.
    EXPECT_EQ(h.calls(), (std::vector<int>{64, 192}));
}

// A stereo run serves as the reference for a mono run with the same notes.
TEST(BindingRender, MonoFoldsBothChannelsWithTheInstrumentGainAlsoBeyondTheFoldBuffers) {
    const int frames = 5000; // longer than the 2048-frame fold buffers
    BindingHarness stereo;
    stereo.midi.packets = {BindingHarness::packet(10, 0x90, 69, 100),
                           BindingHarness::packet(3000, 0x90, 57, 100)};
    stereo.render(frames);
    BindingHarness mono(AAX_eStemFormat_Mono);
    ASSERT_TRUE(mono.params->isMono());
    mono.midi.packets = stereo.midi.packets;
    mono.render(frames);
    // Only the left output is used, doubled, which stands for left plus right as long as the test
    // DSP plays the same signal on both.
    for (int i = 0; i < frames; ++i)
        ASSERT_NEAR(mono.out[0][size_t(i)], 2.0f * 0.7017f * stereo.out[0][size_t(i)], 1e-6f) << i;
    // Frames count from the start of the stream, so the second note stays at 3000 however the
    // block was cut.
    EXPECT_EQ(mono.dsp()->midiFrames, (std::vector<int64_t>{10, 3000}));
}

TEST(BindingRender, BypassCopiesInputsKeepsTheDspIdleAndMovesTime) {
    BindingHarness h;
    h.render(256);
    const int before = h.dsp()->callCount;
    ASSERT_EQ(h.params->SetParameterNormalizedValue(kORBAAX_BypassId, 1.0), AAX_SUCCESS);
    h.in.assign(2, std::vector<float>(256, 0.25f));
    // Read before the bypassed render; the position must grow even though the DSP is not called.
    const double position = h.params->streamInfo()->getSongPosition();
    h.render(256); // the bypass is taken at the start of the render call
    EXPECT_TRUE(h.params->isBypassed());
    EXPECT_EQ(h.dsp()->callCount, before);
    EXPECT_EQ(h.out[1][17], 0.25f);
    EXPECT_GT(h.params->streamInfo()->getSongPosition(), position);
    AAX_CString text;
    h.params->GetParameterValueString(kORBAAX_BypassId, &text, 32);
    EXPECT_STREQ(text.Get(), "on");
}

TEST(BindingRender, RenderingAllocatesNothing) {
    BindingHarness h;
    h.midi.packets = {BindingHarness::packet(5, 0x90, 60, 100), BindingHarness::packet(700, 0x80, 60, 0)};
    // The first render lets buffers and logs grow, so that later growth is not charged to the
    // render path.
    h.render(2048); // warm up: vectors of the harness
    // The render info is filled by hand and the static entry point called directly, which keeps
    // the harness's own work out of the count.
    std::vector<float*> o = {h.out[0].data(), h.out[1].data()};
    std::vector<const float*> i = {h.in[0].data(), h.in[1].data()};
    int32_t n = 2048;
    AAX_SInstrumentRenderInfo info;
    info.mAudioInputs = i.data();
    info.mAudioOutputs = o.data();
    info.mNumSamples = &n;
    info.mInputNode = &h.midi;
    info.mTransportNode = &h.transportNode;
    // A transport that starts makes the change report run too, so that path is included in the
    // check.
    h.transport.playing = true;
    // The test DSP logs into these vectors while rendering; without the reserve its own
    // bookkeeping could allocate.
    h.dsp()->midiFrames.reserve(64);
    h.dsp()->hostChanges.reserve(64);
    // Counting starts here, so everything that may allocate has to be done above this line.
    lumora::test::AudioThreadScope scope;
    AAX_CInstrumentParameters::StaticRenderAudio(h.params.get(), &info);
    EXPECT_EQ(scope.allocations(), 0u);
}

// One step of a transport script: the state the host reports and the change bits the DSP should
// get for it.
struct TransportCase {
    const char* what;
    bool playing;
    double tempo;
    int num, den;
    double beat;
    unsigned expect;
};

TEST(BindingTransport, ChangesReachTheDspWithTheirBits) {
    BindingHarness h;
    h.render(64); // first block: tempo and meter are news
    ASSERT_FALSE(h.dsp()->hostChanges.empty());
    EXPECT_EQ(h.dsp()->hostChanges.back().first, 0x20u | 0x40u);
    // The rows build on each other, since a change is measured against the row before. In "steady"
    // the host gives beat 0 again although 64 frames were played, and that small difference is no
    // jump; going to beat 8 is one.
    const TransportCase steps[] = {
        {"start", true, 120, 4, 4, 0.0, 4u | 1u},
        {"steady", true, 120, 4, 4, 0.0, 0u},
        {"jump", true, 120, 4, 4, 8.0, 8u | 1u},
        {"stop", false, 120, 4, 4, 8.0, 2u},
        {"tempo while stopped", false, 90, 4, 4, 8.0, 0x20u},
        {"meter", false, 90, 3, 4, 8.0, 0x40u},
    };
    for (const auto& s : steps) {
        // Emptied for each step, so the size check sees the reports of this render alone.
        h.dsp()->hostChanges.clear();
        h.transport.playing = s.playing;
        h.transport.tempo = s.tempo;
        h.transport.numerator = s.num;
        h.transport.denominator = s.den;
        h.transport.beatPosition = s.beat;
        h.render(64);
        // No change means no report at all, not a report with zero bits.
        if (s.expect == 0) {
            EXPECT_TRUE(h.dsp()->hostChanges.empty()) << s.what;
        } else {
            ASSERT_EQ(h.dsp()->hostChanges.size(), 1u) << s.what;
            EXPECT_EQ(h.dsp()->hostChanges[0].first, s.expect) << s.what;
        }
    }
    // The last row left a 3/4 meter, and three quarter notes make a bar of 3 beats.
    EXPECT_NEAR(h.params->streamInfo()->getBarLength(), 3.0, 1e-9);
}

TEST(BindingTransport, ZeroTempoMeterAndRateNeverReachADivision) {
    BindingHarness h(AAX_eStemFormat_Stereo, 0.0); // a host that reports no sample rate
    auto* s = h.params->streamInfo();
    // A reported rate of 0 is replaced by 44100, which keeps the values derived from it finite.
    EXPECT_EQ(s->getSampleRate(), 44100.0f);
    h.transport.tempo = 0.0;
    h.transport.numerator = 0;
    h.transport.denominator = 0;
    h.transport.playing = true;
    h.render(128);
    EXPECT_TRUE(std::isfinite(s->getSamplesPerBeat()));
    EXPECT_TRUE(std::isfinite(s->getBeatsPerSample()));
    EXPECT_GT(s->getBeatsPerSample(), 0.0);
    EXPECT_TRUE(std::isfinite(s->getBarLength()));
    EXPECT_TRUE(std::isfinite(s->getSongPosition()));
    h.transport.failCalls = true; // a failing transport changes nothing
    h.dsp()->hostChanges.clear();
    h.render(128);
    EXPECT_TRUE(h.dsp()->hostChanges.empty());
}

// Creation fails in two ways, by giving no object and by throwing. Both must end in an error
// result, and the calls a host may still make must find no plug-in without trouble.
TEST(BindingStartUp, AFailedPluginObjectIsReportedAndLaterCallsAreHarmless) {
    for (int variant = 0; variant < 2; ++variant) {
        // Both switches are written in each pass, so the first variant doesn't leak into the
        // second.
        testPluginSettings().failCreation = variant == 0;
        testPluginSettings().throwOnCreation = variant == 1;
        BindingHarness h;
        EXPECT_NE(h.initResult, AAX_SUCCESS);
        EXPECT_FALSE(h.params->isInitialized());
        h.midi.packets = {BindingHarness::packet(3, 0x90, 60, 100)};
        h.render(4096);
        EXPECT_EQ(h.out[0][100], 0.0f); // silence, not garbage
        int32_t count = -1;
        h.params->GetNumberOfChunks(&count);
        EXPECT_EQ(count, 0);
        uint32_t size = 0;
        EXPECT_NE(h.params->GetChunkSize(orb::fourCC("Kqro"), &size), AAX_SUCCESS);
        AAX_ChunkBuffer chunk(4);
        chunk.chunk()->fSize = 4;
        EXPECT_NE(h.params->SetChunk(orb::fourCC("Kqro"), chunk.chunk()), AAX_SUCCESS);
        // Idle ticks may still come after a failed start and must cope without a plug-in object.
        AAX_Timers::Tick(200);
        h.params->setChildParameter(nullptr, -1, 0.0f);
    }
}

TEST(BindingStartUp, StreamLatencyAndChunkIdsAreSetUp) {
    BindingHarness h(AAX_eStemFormat_Stereo, 96000.0);
    auto* s = h.params->streamInfo();
    EXPECT_EQ(s->getSampleRate(), 96000.0f);
    // The stream's block size is the longest block that reaches the DSP uncut.
    EXPECT_EQ(s->getBlockSize(), 1536);
    EXPECT_EQ(s->getOutputCount(), 2);
    EXPECT_EQ(h.controller.latency, 64);
}

} // namespace
