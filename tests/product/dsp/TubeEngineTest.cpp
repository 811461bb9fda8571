// The tube engine: pitch, voice allocation and stealing, events, stability over the whole
// parameter space, real-time safety and reproducibility.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "TubeTestSupport.h"
#include "product/dsp/LumoraTubeSynthPro.h"
#include "tests/support/AllocCounter.h"
#include "tests/support/Signal.h"

using namespace TubeParam;
using tubetest::controller;
using tubetest::noteOff;
using tubetest::noteOn;

namespace {

double measuredPitch(LumoraTubeSynthPro& e, int note, double rate) {
    auto on = noteOn(note);
    e.handleEvent(&on);
    std::vector<float> l, r;
    tubetest::renderInto(e, int(rate) * 2, l, r);
    const size_t skip = size_t(rate / 2);
    return lumora::test::zeroCrossingFrequency(l.data() + skip, l.size() - skip, rate);
}

} // namespace

TEST(TubeEngine, Note69SoundsAt440HzOnVto1AndSlightlyLowerOnVto2) {
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        LumoraTubeSynthPro e;
        e.prepare(rate);
        tubetest::setPlainVoice(e);
        EXPECT_NEAR(measuredPitch(e, 69, rate), 440.0, 0.2) << rate;

        LumoraTubeSynthPro e2;
        e2.prepare(rate);
        tubetest::setPlainVoice(e2);
        e2.setVoiceParameter(kVto1Level, 0.0f);
        e2.setVoiceParameter(kVto2Level, 1.0f);
        e2.setVoiceParameter(kVto2Sync, 0.3f); // start phase 0, no hard sync
        // VTO 2 sits 0.00123 octave (about 1.5 cents) below VTO 1.
        EXPECT_NEAR(measuredPitch(e2, 69, rate), 440.0 * std::pow(2.0, -0.00123), 0.2) << rate;
    }
}

TEST(TubeEngine, DetuneAndRangesMovePitchAsStated) {
    struct Case {
        int index;
        float value;
        double expectedHz;
    };
    const Case cases[] = {
        {kDetune, 1.0f, 440.0 * std::pow(2.0, 0.5 / 12.0)},  // +half a semitone
        {kDetune, 0.0f, 440.0 * std::pow(2.0, -0.5 / 12.0)}, // -half a semitone
        {kVto1Range, 0.8f, 880.0},                           // 4'
        {kVto1Range, 0.2f, 110.0},                           // 32'
        {kVto1Fine, 1.0f, 880.0},                            // +1 octave
    };
    for (const Case& c : cases) {
        LumoraTubeSynthPro e;
        e.prepare(48000.0);
        tubetest::setPlainVoice(e);
        e.setVoiceParameter(c.index, c.value);
        EXPECT_NEAR(measuredPitch(e, 69, 48000.0), c.expectedHz, c.expectedHz * 1e-3)
            << "index " << c.index << " value " << c.value;
    }
}

TEST(TubeEngine, FirstRenderCreatesOneSilentWarmVoice) {
    LumoraTubeSynthPro e;
    e.prepare(48000.0);
    std::vector<float> l, r;
    tubetest::renderInto(e, 4800, l, r);
    EXPECT_EQ(e.voiceCount(), 1);
    EXPECT_LT(lumora::test::peak(l), 1e-6);
    tubetest::renderInto(e, 48000 * 9, l, r); // stays, idle, and silent
    EXPECT_EQ(e.voiceCount(), 1);
    EXPECT_LT(lumora::test::peak(l), 1e-6);
}

TEST(TubeEngine, PolyphonyLimitStealsTheOlderVoiceAndFadesItsLastSample) {
    LumoraTubeSynthPro e;
    e.prepare(48000.0);
    tubetest::setPlainVoice(e);
    e.setVoiceParameter(kPolyphony, 0.25f); // two voices
    std::vector<float> l, r;
    for (int note : {60, 64}) {
        auto on = noteOn(note);
        e.handleEvent(&on);
        tubetest::renderInto(e, 4800, l, r);
    }
    ASSERT_EQ(e.voiceCount(), 2);
    auto on = noteOn(67);
    e.handleEvent(&on);
    EXPECT_EQ(e.voiceCount(), 2);
    std::vector<int> notes;
    for (TubeVoice* v = e.voices; v; v = v->next)
        notes.push_back(v->note);
    EXPECT_EQ(notes, (std::vector<int>{67, 64}));
    // No click: the stolen voice's last sample decays instead of stopping.
    tubetest::renderInto(e, 256, l, r);
    EXPECT_TRUE(lumora::test::isClean(l, 4.0f));
}

TEST(TubeEngine, PolyphonyValues) {
    const std::pair<float, int> cases[] = {{0.0f, 1}, {0.25f, 2}, {0.5f, 3}, {0.75f, 4}, {1.0f, 6}};
    for (auto [value, voices] : cases) {
        LumoraTubeSynthPro e;
        e.setVoiceParameter(kPolyphony, value);
        EXPECT_EQ(e.values().polyphony, voices);
        EXPECT_EQ(e.voiceLimit, voices);
    }
}

TEST(TubeEngine, SixVoicesThenASeventhReusesThePool) {
    LumoraTubeSynthPro e;
    e.prepare(48000.0);
    tubetest::setPlainVoice(e);
    std::vector<float> l, r;
    for (int i = 0; i < 7; ++i) {
        auto on = noteOn(48 + i * 3);
        e.handleEvent(&on);
        tubetest::renderInto(e, 512, l, r);
        EXPECT_LE(e.voiceCount(), 6);
    }
    EXPECT_EQ(e.voiceCount(), 6);
    EXPECT_EQ(e.pool->count, 6);
}

TEST(TubeEngine, NoteOffKindsAndSustainPedal) {
    LumoraTubeSynthPro e;
    e.prepare(48000.0);
    tubetest::setPlainVoice(e);
    auto on = noteOn(60);
    e.handleEvent(&on);
    ASSERT_EQ(e.voices->state, 4);
    // A 0x90 with a velocity is a note-off here.
    Orb::Zx::ZxEvent off90{};
    off90.status = 0x90;
    off90.data1 = 60;
    off90.data2 = 100;
    EXPECT_TRUE(e.handleEvent(&off90));
    EXPECT_EQ(e.voices->state, 1);

    LumoraTubeSynthPro p;
    p.prepare(48000.0);
    tubetest::setPlainVoice(p);
    auto down = controller(64, 127), up = controller(64, 0);
    p.handleEvent(&on);
    p.handleEvent(&down);
    auto off = noteOff(60);
    p.handleEvent(&off);
    EXPECT_EQ(p.voices->state, 2);
    p.handleEvent(&up);
    EXPECT_EQ(p.voices->state, 1);

    Orb::Zx::ZxEvent kill = noteOff(60);
    kill.data2 = 128;
    p.handleEvent(&kill);
    EXPECT_EQ(p.voices->state, 0);

    Orb::Zx::ZxEvent unknown{};
    unknown.status = 0xE0;
    EXPECT_FALSE(p.handleEvent(&unknown));
}

TEST(TubeEngine, ReleasedVoicesEndAndTheLastOneStaysWarm) {
    LumoraTubeSynthPro e;
    e.prepare(48000.0);
    tubetest::setPlainVoice(e);
    std::vector<float> l, r;
    for (int note : {60, 64, 67}) {
        auto on = noteOn(note);
        e.handleEvent(&on);
    }
    tubetest::renderInto(e, 4800, l, r);
    for (int note : {60, 64, 67}) {
        auto off = noteOff(note);
        e.handleEvent(&off);
    }
    tubetest::renderInto(e, 48000 * 3, l, r);
    EXPECT_EQ(e.voiceCount(), 1);
    EXPECT_LT(lumora::test::peak(l.data() + l.size() - 4800, 4800), 1e-4);
}

TEST(TubeEngine, PitchBendMovesThePitch) {
    LumoraTubeSynthPro e;
    e.prepare(48000.0);
    tubetest::setPlainVoice(e);
    Orb::Zx::ZxEvent bend{};
    bend.status = 0x30;
    bend.data1 = 2;
    bend.data2 = 12;
    const float up = 1.0f;
    std::memcpy(&bend.field4, &up, 4);
    e.handleEvent(&bend);
    EXPECT_NEAR(measuredPitch(e, 69, 48000.0), 440.0 * std::pow(2.0, 2.0 / 12.0), 0.5);
}

TEST(TubeEngine, MaximumResonanceStaysBounded) {
    for (float routing : {0.0f, 0.5f, 1.0f}) {
        LumoraTubeSynthPro e;
        e.prepare(48000.0);
        tubetest::setPlainVoice(e);
        e.setVoiceParameter(kFilterRouting, routing);
        e.setVoiceParameter(kHpfResonance, 1.0f);
        e.setVoiceParameter(kLpfResonance, 1.0f);
        e.setVoiceParameter(kHpfSaturation, 1.0f);
        e.setVoiceParameter(kLpfSaturation, 1.0f);
        e.setVoiceParameter(kHpfLevel, 1.0f);
        e.setVoiceParameter(kLpfCutoff, 0.5f);
        e.setVoiceParameter(kAmpVolume, 1.0f);
        e.setVoiceParameter(kPartLevel, 1.0f);
        e.setVoiceParameter(kDrive, 1.0f);
        auto on = noteOn(36, 127);
        e.handleEvent(&on);
        std::vector<float> l, r;
        tubetest::renderInto(e, 48000 * 2, l, r);
        EXPECT_TRUE(lumora::test::isClean(l, 16.0f)) << routing;
        for (TubeVoice* v = e.voices; v; v = v->next) {
            EXPECT_LE(std::fabs(v->hp.band), 2.0f / 3.0f + 1e-6f);
            EXPECT_LE(std::fabs(v->lp.band), 2.0f / 3.0f + 1e-6f);
        }
    }
}

TEST(TubeEngine, RandomSweepOverAllVoiceParametersStaysClean) {
    platform::RandomStream random(12345);
    LumoraTubeSynthPro e;
    e.prepare(48000.0);
    std::vector<float> l(256), r(256);
    int status = 3;
    int notes = 0;
    for (int block = 0; block < 3000; ++block) {
        // Change a few parameters per block, sometimes to their extremes.
        for (int k = 0; k < 4; ++k) {
            const int index = random.next() % TubeParam::kCount;
            const int kind = random.next() % 4;
            const float v = kind == 0 ? 0.0f : kind == 1 ? 1.0f : random.nextUnit();
            e.setVoiceParameter(index, v);
        }
        if (block % 7 == 0) {
            auto on = noteOn(24 + random.next() % 80, 1 + random.next() % 127);
            e.handleEvent(&on);
            ++notes;
        }
        if (block % 11 == 0) {
            auto off = noteOff(24 + random.next() % 80);
            e.handleEvent(&off);
        }
        if (block % 97 == 0) {
            auto wheel = controller(1 + random.next() % 127, random.next() % 128);
            e.handleEvent(&wheel);
        }
        std::fill(l.begin(), l.end(), 0.0f);
        std::fill(r.begin(), r.end(), 0.0f);
        float* outs[2] = {l.data(), r.data()};
        e.render(outs, 256, &status, 0);
        ASSERT_TRUE(lumora::test::isClean(l, 64.0f)) << "block " << block;
        ASSERT_TRUE(lumora::test::isClean(r, 64.0f)) << "block " << block;
    }
    EXPECT_GT(notes, 100);
}

TEST(TubeEngine, RenderingASecondAllocatesNothing) {
    LumoraTubeSynthPro e;
    e.prepare(48000.0);
    e.setVoiceParameter(kVto1Quad, 1.0f);
    e.setVoiceParameter(kVto1DelayAmount, 0.8f);
    e.setVoiceParameter(kVto2DelayRepitch, 1.0f);
    e.setVoiceParameter(kVto2DelayAmount, 0.8f);
    std::vector<float> l(256), r(256);
    int status = 3;
    lumora::test::AudioThreadScope scope;
    for (int note : {48, 52, 55, 59, 62, 65, 69}) {
        auto on = noteOn(note);
        e.handleEvent(&on);
    }
    for (int i = 0; i < 48000 / 256; ++i) {
        float* outs[2] = {l.data(), r.data()};
        e.render(outs, 256, &status, 0);
    }
    EXPECT_EQ(scope.allocations(), 0u);
    EXPECT_EQ(scope.frees(), 0u);
}

// The voice blocks are resident from the start: a note start or a switch of oscillator form or
// feedback-delay mode on the audio thread never waits for the system to bring in a page.
TEST(TubeEngine, VoicePoolIsResidentFromTheStart) {
    LumoraTubeSynthPro e;
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    for (const LumoraVoiceManager::Entry& entry : e.pool->entries) {
        const uintptr_t begin = reinterpret_cast<uintptr_t>(entry.voice) / page * page;
        const uintptr_t end = reinterpret_cast<uintptr_t>(entry.voice) + sizeof(TubeVoice);
        std::vector<unsigned char> resident((end - begin + page - 1) / page);
        ASSERT_EQ(mincore(reinterpret_cast<void*>(begin), end - begin, resident.data()), 0);
        size_t missing = 0;
        for (unsigned char r : resident)
            missing += (r & 1) ? 0 : 1;
        EXPECT_EQ(missing, 0u) << "voice " << entry.voice->poolIndex << ": pages not resident of "
                               << resident.size();
    }
}

// Voices reused after prepare sound as the voices of a new engine in every oscillator form and
// feedback-delay mode, whichever form they played before (the forms of a VTO share one place in
// the voice): nothing a voice's lines held before reaches the next note.
TEST(TubeEngine, PreparedEngineRendersAsANewOneInEveryOscillatorForm) {
    struct Case {
        const char* name;
        float quad, economy, repitch;
    };
    const Case cases[] = {
        {"single comb", 0.0f, 0.0f, 0.0f},   {"single repitch", 0.0f, 0.0f, 1.0f},
        {"quad comb", 1.0f, 0.0f, 0.0f},     {"quad repitch", 1.0f, 0.0f, 1.0f},
        {"economy comb", 1.0f, 1.0f, 0.0f},  {"economy repitch", 1.0f, 1.0f, 1.0f},
    };
    auto play = [](LumoraTubeSynthPro& e, const Case& c, int firstNote) {
        e.seedRandom(5);
        e.prepare(48000.0);
        for (int index : {kVto1Quad, kVto2Quad})
            e.setVoiceParameter(index, c.quad);
        for (int index : {kVto1DelayRepitch, kVto2DelayRepitch})
            e.setVoiceParameter(index, c.repitch);
        for (int index : {kVto1DelayAmount, kVto2DelayAmount})
            e.setVoiceParameter(index, 0.9f);
        for (int index : {kVto1DelayTime, kVto2DelayTime})
            e.setVoiceParameter(index, 0.3f);
        e.setVoiceParameter(kEconomy, c.economy);
        e.setVoiceParameter(kVto2Level, 0.8f);
        for (int i = 0; i < 6; ++i) {
            auto on = noteOn(firstNote + 3 * i);
            e.handleEvent(&on);
        }
        std::vector<float> l, r;
        tubetest::renderInto(e, 12000, l, r);
        l.insert(l.end(), r.begin(), r.end());
        return l;
    };
    for (const Case& c : cases) {
        LumoraTubeSynthPro fresh;
        const std::vector<float> first = play(fresh, c, 50);
        EXPECT_GT(lumora::test::rms(first), 1e-3) << c.name;
        for (const Case& before : cases) {
            LumoraTubeSynthPro used;
            play(used, before, 40); // other pitches fill every voice's lines first
            EXPECT_TRUE(play(used, c, 50) == first) << c.name << " after " << before.name;
        }
    }
}

TEST(TubeEngine, SeedResetRendersIdentically) {
    auto run = [](LumoraTubeSynthPro& e) {
        e.seedRandom(99);
        e.prepare(48000.0);
        e.setVoiceParameter(kDrift, 1.0f);
        e.setVoiceParameter(kVto2Shape, 0.0f); // noise
        e.setVoiceParameter(kVto2Sync, 0.0f);  // random start phase
        auto on = noteOn(57);
        e.handleEvent(&on);
        std::vector<float> l, r;
        tubetest::renderInto(e, 24000, l, r);
        return l;
    };
    LumoraTubeSynthPro a, b;
    const auto first = run(a);
    EXPECT_EQ(first, run(a));
    EXPECT_EQ(first, run(b));
    EXPECT_GT(lumora::test::rms(first), 1e-3);
}

TEST(TubeEngine, InvalidSampleRateAndTempoKeepTheLastValidValues) {
    LumoraTubeSynthPro e;
    e.prepare(44100.0);
    for (double bad :
         {0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        EXPECT_TRUE(e.prepare(bad));
        EXPECT_EQ(e.sampleRate(), 44100.0);
    }
    TubeTransport t;
    t.tempo = std::numeric_limits<double>::quiet_NaN();
    t.songPosition = std::numeric_limits<double>::infinity();
    e.setTransport(t);
    e.setVoiceParameter(kLfo1Sync, 1.0f); // beat sync
    e.setVoiceParameter(kLfo1Destination, 0.4f);
    e.setVoiceParameter(kModWheel, 1.0f);
    e.hostInfoChanged(4, 0.0);
    t.tempo = 0.0;
    e.setTransport(t);
    e.hostInfoChanged(8, 100.0);
    auto on = noteOn(60);
    e.handleEvent(&on);
    std::vector<float> l, r;
    tubetest::renderInto(e, 4410, l, r);
    EXPECT_TRUE(lumora::test::isClean(l, 16.0f));
}

TEST(TubeEngine, ParameterAndMeterIndexesOutOfRangeAreRefused) {
    LumoraTubeSynthPro e;
    e.setVoiceParameter(-1, 0.3f);
    e.setVoiceParameter(TubeParam::kCount, 0.3f);
    EXPECT_EQ(e.voiceParameter(TubeParam::kCount), 0.0f);
    EXPECT_FLOAT_EQ(e.voiceParameter(kPan), 0.6f);
    int size = -1;
    EXPECT_EQ(e.meterValue(&size, 9), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_NE(e.meterValue(&size, 8), nullptr);
    EXPECT_EQ(size, 4);
}

TEST(TubeEngine, EnginesBuiltOnSeveralThreadsShareOneSetOfTables) {
    const float* seen[4] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&seen, i] {
            LumoraTubeSynthPro e;
            seen[i] = tube::tubeTables().cosine;
        });
    for (auto& t : threads)
        t.join();
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(seen[i], seen[0]);
}

// Voice settings that take the vector lanes through their routings and shapers: the plain
// voice, drive, the amplifier's shaper, band pass and slopes in routing 1, and saturation with
// resonance and sync in routing 2.
namespace {
struct LaneSetting {
    int index;
    float value;
};
std::vector<std::vector<LaneSetting>> lanePatches() {
    return {
        {},
        {{kDrive, 0.8f},
         {kAmpShape, 0.7f},
         {kFilterRouting, 0.5f},
         {kHpfBandPass, 1.0f},
         {kHpfSlope, 0.7f},
         {kLpfSlope, 0.3f},
         {kHpfLevel, 0.8f}},
        {{kLpfSaturation, 0.9f},
         {kHpfSaturation, 0.7f},
         {kLpfResonance, 0.8f},
         {kFilterRouting, 1.0f},
         {kLpfCutoff, 0.6f},
         {kVto2Sync, 1.0f}},
    };
}
} // namespace

TEST(TubeEngine, VoicesRenderedTogetherSoundAsWhenRenderedAlone) {
    // Voices of the same oscillator forms render together in vector lanes (blocks of four, or
    // up to eight in AVX vectors); they must not disturb each other, for every routing and
    // shaper. The wide lanes give exactly the blocks of four's samples; alone, the voices draw
    // their noise in another order, so they agree within the noise's level.
    const std::vector<std::vector<LaneSetting>> patches = lanePatches();
    for (size_t p = 0; p < patches.size(); ++p) {
        std::vector<float> out[3];
        for (int path = 0; path < 3; ++path) {
            TubeVoiceRenderer::interleave = path != 1;
            TubeVoiceRenderer::wideLanes = path != 2;
            LumoraTubeSynthPro e(5);
            e.prepare(48000.0);
            tubetest::setPlainVoice(e);
            for (const LaneSetting& s : patches[p])
                e.setVoiceParameter(s.index, s.value);
            for (int note : {48, 55, 60, 64, 67, 71}) {
                auto on = noteOn(note);
                e.handleEvent(&on);
            }
            std::vector<float> r;
            tubetest::renderInto(e, 9600, out[path], r);
        }
        TubeVoiceRenderer::interleave = true;
        TubeVoiceRenderer::wideLanes = true;
        ASSERT_GT(lumora::test::rms(out[0]), 1e-3);
        double worst = 0.0;
        for (size_t i = 0; i < out[0].size(); ++i)
            worst = std::max(worst, double(std::fabs(out[0][i] - out[1][i])));
        EXPECT_LT(worst, 1e-3) << "patch " << p;
        ASSERT_EQ(out[0].size(), out[2].size());
        size_t differing = 0;
        for (size_t i = 0; i < out[0].size(); ++i)
            differing += out[0][i] != out[2][i];
        EXPECT_EQ(differing, 0u) << "patch " << p;
    }
}

TEST(TubeEngine, PipelinedStretchesGiveTheSamplesOfOneSampleAtATime) {
    // Between two control ticks the lanes run software pipelined (one sample's oscillators
    // beside the previous sample's resonators and the amplifier of the one before), and a tick
    // is handed only the state it reads and writes; every sample must be the path's own that
    // runs one sample at a time and hands each tick the whole state, for every routing and
    // shaper, on the four- and eight-lane paths, with voices whose ticks fall on different
    // samples and blocks that end inside a stretch.
    std::vector<std::vector<LaneSetting>> patches = lanePatches();
    const std::vector<std::vector<LaneSetting>> more = {
        // Saturation in each of the three routings (0 serial, 0.5 parallel, 1 complex).
        {{kLpfSaturation, 0.9f}, {kLpfResonance, 0.8f}, {kFilterRouting, 0.0f}, {kLpfCutoff, 0.6f}},
        {{kLpfSaturation, 0.9f}, {kHpfSaturation, 0.7f}, {kLpfResonance, 0.8f}, {kFilterRouting, 0.5f}},
        {{kHpfSaturation, 0.8f}, {kHpfResonance, 0.7f}, {kFilterRouting, 1.0f}},
        {{kFilterRouting, 1.0f}, {kHpfResonance, 0.6f}, {kLpfResonance, 0.7f}, {kLpfSlope, 0.8f}},
        // Audio-rate modulation of the high-pass and low-pass filters by VTO 1 and VTO 2.
        {{kMod1Source, 2.0f / 3.0f}, {kMod1Depth, 0.8f}, {kMod1Destination, 5.0f / 9.0f}},
        {{kMod1Source, 1.0f}, {kMod1Depth, 0.2f}, {kMod1Destination, 6.0f / 9.0f}, {kFilterRouting, 0.5f}},
        {{kVto1Quad, 1.0f}, {kVto2Quad, 1.0f}, {kVto1DelayAmount, 0.6f}, {kLpfResonance, 0.7f}},
    };
    patches.insert(patches.end(), more.begin(), more.end());
    for (size_t p = 0; p < patches.size(); ++p) {
        for (const bool wide : {true, false}) {
            for (const int block : {17, 256}) {
                std::vector<float> out[2];
                for (int path = 0; path < 2; ++path) {
                    TubeVoiceRenderer::pipelined = path == 0;
                    TubeVoiceRenderer::wideLanes = wide;
                    LumoraTubeSynthPro e(7);
                    e.prepare(48000.0);
                    tubetest::setPlainVoice(e);
                    for (const LaneSetting& s : patches[p])
                        e.setVoiceParameter(s.index, s.value);
                    std::vector<float> l, r;
                    int delay = 0;
                    for (int note : {48, 55, 60, 64, 67, 71}) {
                        auto on = noteOn(note);
                        e.handleEvent(&on);
                        tubetest::renderInto(e, 29 + delay, l, r, block); // the next note's ticks fall elsewhere
                        out[path].insert(out[path].end(), l.begin(), l.end());
                        out[path].insert(out[path].end(), r.begin(), r.end());
                        delay += 7;
                    }
                    tubetest::renderInto(e, 4800, l, r, block);
                    out[path].insert(out[path].end(), l.begin(), l.end());
                    out[path].insert(out[path].end(), r.begin(), r.end());
                }
                TubeVoiceRenderer::pipelined = true;
                TubeVoiceRenderer::wideLanes = true;
                ASSERT_GT(lumora::test::rms(out[0]), 1e-3) << "patch " << p;
                ASSERT_EQ(out[0].size(), out[1].size());
                size_t differing = 0;
                for (size_t i = 0; i < out[0].size(); ++i)
                    differing += std::memcmp(&out[0][i], &out[1][i], sizeof(float)) != 0;
                EXPECT_EQ(differing, 0u) << "patch " << p << (wide ? " eight" : " four") << " lanes, block "
                                         << block;
            }
        }
    }
}

TEST(TubeEngine, OscillatorsInVectorLanesGiveTheOscillatorObjectsSamples) {
    // The single-copy oscillators run in the vector lanes unless a voice has a feedback network;
    // either way every sample must be the oscillator objects' own. The phrases walk through the
    // shapes (triangle, pulse widths, noise), a low VTO 2, pitch and shape modulation, and voices
    // that start again with a feedback network switched on or off, so that blocks change path
    // at their first tick.
    struct Setting {
        int index;
        float value;
    };
    const std::vector<std::vector<Setting>> phrases = {
        {{kVto2Level, 0.8f}, {kRingLevel, 0.5f}, {kVto1Shape, 0.6f}, {kVto2Shape, 0.9f}, {kVto1DelayAmount, 0.5f}},
        {{kVto1DelayAmount, 0.0f}, {kVto1Shape, 0.1f}, {kVto2Shape, 0.1f}, {kVto2Range, 0.0f}},
        {{kVto2DelayAmount, 0.4f}, {kVto2DelayRepitch, 1.0f}, {kVto1Shape, 0.6f}, {kVto1EnvToShape, 0.9f}},
        {{kVto2DelayAmount, 0.0f}, {kVto1Shape, 1.0f}, {kVto2Shape, 0.8f}, {kVto2Range, 0.6f}, {kLfo1Rate, 0.7f},
         {kDrift, 0.8f}},
    };
    std::vector<float> out[2];
    for (int path = 0; path < 2; ++path) {
        TubeVoiceRenderer::vectorOscillators = path == 0;
        LumoraTubeSynthPro e(11);
        e.prepare(44100.0);
        tubetest::setPlainVoice(e);
        std::vector<float> l, r;
        for (const auto& phrase : phrases) {
            for (const Setting& s : phrase)
                e.setVoiceParameter(s.index, s.value);
            for (int note : {36, 50, 57, 64, 71, 90}) {
                auto on = noteOn(note);
                e.handleEvent(&on);
            }
            tubetest::renderInto(e, 3000, l, r, 100);
            out[path].insert(out[path].end(), l.begin(), l.end());
            for (int note : {36, 50, 57, 64, 71, 90}) {
                auto off = noteOff(note);
                e.handleEvent(&off);
            }
            tubetest::renderInto(e, 2000, l, r, 100);
            out[path].insert(out[path].end(), l.begin(), l.end());
        }
    }
    TubeVoiceRenderer::vectorOscillators = true;
    ASSERT_GT(lumora::test::rms(out[0]), 1e-3);
    ASSERT_EQ(out[0].size(), out[1].size());
    size_t differing = 0;
    for (size_t i = 0; i < out[0].size(); ++i)
        differing += out[0][i] != out[1][i];
    EXPECT_EQ(differing, 0u);
}

TEST(TubeEngine, PreparesFromTheStreamDescription) {
    kxStreamInfo stream;
    stream.setSampleRate(96000.0f);
    LumoraTubeSynthPro e;
    EXPECT_TRUE(e.prepare(&stream));
    EXPECT_EQ(e.sampleRate(), 96000.0);
    EXPECT_EQ(e.values().tickSamples, 96);
    stream.setSampleRate(0.0f);
    EXPECT_TRUE(e.prepare(&stream));
    EXPECT_EQ(e.sampleRate(), 96000.0);
    // A broken tempo in the stream never reaches the beat-synced LFO.
    double nan = std::numeric_limits<double>::quiet_NaN();
    stream.storeTempo(&nan);
    e.setVoiceParameter(kLfo1Sync, 1.0f);
    e.hostInfoChanged(4, 0.0);
    EXPECT_EQ(e.values().tempo, 120.0);
    auto on = noteOn(60);
    e.handleEvent(&on);
    std::vector<float> l, r;
    tubetest::renderInto(e, 9600, l, r);
    EXPECT_TRUE(lumora::test::isClean(l, 16.0f));
}

TEST(TubeVoiceControl, EnvelopePeaksFollowVelocityAndSensitivity) {
    struct Case {
        int velocity;
        float sensitivity;
        float expectedPeak;
    };
    // Sensitivity 0.97 is the largest the parameter gives ((2 - v) v 0.97 at v = 1).
    const Case cases[] = {{127, 0.0f, 1.0f}, {127, 1.0f, 1.0f}, {1, 1.0f, 0.035f}, {1, 0.0f, 1.0f}};
    for (const Case& c : cases) {
        LumoraTubeSynthPro e;
        e.prepare(48000.0);
        tubetest::setPlainVoice(e);
        for (int index : {kLpfEnvVelocity, kAmpEnvVelocity, kHpfEnvVelocity})
            e.setVoiceParameter(index, c.sensitivity);
        auto on = noteOn(60, c.velocity);
        e.handleEvent(&on);
        float peak[3] = {};
        std::vector<float> l(48), r(48);
        int status = 0;
        for (int block = 0; block < 400; ++block) {
            float* outs[2] = {l.data(), r.data()};
            e.render(outs, 48, &status, 0);
            for (int i = 0; i < 3; ++i)
                peak[i] = std::max(peak[i], e.voices->env[i].level);
        }
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(peak[i], c.expectedPeak, 0.005f) << "velocity " << c.velocity << " envelope " << i;
    }
}

TEST(TubeVoiceControl, Lfo1IsPlayedByTheModWheel) {
    for (float wheel : {0.0f, 1.0f}) {
        LumoraTubeSynthPro e;
        e.prepare(48000.0);
        tubetest::setPlainVoice(e);
        e.setVoiceParameter(kLfo1Destination, 0.34f); // vibrato
        e.setVoiceParameter(kLfo1Rate, 1.0f);
        e.setVoiceParameter(kModWheel, wheel);
        auto on = noteOn(69);
        e.handleEvent(&on);
        float lo = 1.0f, hi = 0.0f;
        std::vector<float> l(48), r(48);
        int status = 0;
        for (int block = 0; block < 1000; ++block) {
            float* outs[2] = {l.data(), r.data()};
            e.render(outs, 48, &status, 0);
            lo = std::min(lo, e.voices->freq[0][0]);
            hi = std::max(hi, e.voices->freq[0][0]);
        }
        if (wheel == 0.0f)
            EXPECT_FLOAT_EQ(lo, hi);
        else
            EXPECT_GT(hi / lo, 1.2f); // up to an octave of vibrato at full wheel
    }
}

TEST(TubeEngine, MonoPlayingReturnsToTheHeldNote) {
    LumoraTubeSynthPro e;
    e.prepare(48000.0);
    tubetest::setPlainVoice(e);
    e.setVoiceParameter(kPolyphony, 0.0f); // mono
    auto on60 = noteOn(60), on64 = noteOn(64);
    auto off60 = noteOff(60), off64 = noteOff(64);
    e.handleEvent(&on60);
    e.handleEvent(&on64);
    ASSERT_EQ(e.voiceCount(), 1);
    EXPECT_EQ(e.voices->note, 64);
    e.handleEvent(&off64); // back to the note still held, without a release
    EXPECT_EQ(e.voices->note, 60);
    EXPECT_EQ(e.voices->state, 4);
    EXPECT_NEAR(e.voices->keyPitch, 0.0f, 1e-6f);
    e.handleEvent(&off60);
    EXPECT_EQ(e.voices->state, 1);
}

// A legato note that switches an oscillator's feedback network on, or to another kind, starts
// the network empty: what the lines held from an earlier note never sounds in it.
TEST(TubeEngine, ALegatoNoteThatSwitchesTheFeedbackNetworkOnStartsItEmpty) {
    for (const float repitch : {0.0f, 1.0f}) {
        LumoraTubeSynthPro e;
        e.prepare(48000.0);
        tubetest::setPlainVoice(e);
        e.setVoiceParameter(kPolyphony, 0.0f); // mono: the next note takes the voice over
        e.setVoiceParameter(kVto1DelayRepitch, repitch);
        e.setVoiceParameter(kVto1DelayAmount, 0.9f);
        e.setVoiceParameter(kVto1DelayTime, 0.3f);
        std::vector<float> l, r;
        auto on60 = noteOn(60), on62 = noteOn(62), on64 = noteOn(64);
        e.handleEvent(&on60);
        tubetest::renderInto(e, 9600, l, r); // the lines fill, the table is rewritten
        e.setVoiceParameter(kVto1DelayAmount, 0.0f);
        e.handleEvent(&on62);
        tubetest::renderInto(e, 4800, l, r);
        e.setVoiceParameter(kVto1DelayAmount, 0.9f);
        e.handleEvent(&on64);
        ASSERT_EQ(e.voiceCount(), 1);
        const auto& delay = TubeVoiceRenderer::form<tube::Vto1Oscillator>(e.voices).delay();
        ASSERT_GE(e.voices->delayMode[0], repitch > 0.5f ? int(tube::DelayRepitch) : int(tube::DelayComb));
        float largest = 0.0f;
        for (const tube::CombLine* line : {&delay.comb(0).feedback, &delay.comb(0).loop})
            for (float x : line->data)
                largest = std::max(largest, std::fabs(x));
        EXPECT_EQ(largest, 0.0f) << "repitch " << repitch;
        if (repitch > 0.5f) {
            // The table starts as the oscillator's own wave again.
            const float* table = delay.waveTable();
            EXPECT_TRUE(std::equal(table, table + 8192, tube::tubeTables().fallingSaw));
        }
        tubetest::renderInto(e, 4800, l, r);
        EXPECT_GT(lumora::test::rms(l), 1e-3);
    }
}

// The last voice left in an engine idles as soon as it is released and silent, instead of
// rendering in full for 8 s more, and renders nothing once idle. What it would have rendered
// meanwhile lies below -140 dBFS, so that the four engines of the instrument together stay
// below -120 dBFS: the tail, and the chord played while the full render's voice still runs,
// stay within 1e-7 of the full render's, for sounds whose state lingers after the amplifier
// shuts (resonant and saturating filters, the amplifier's shaper and drive, a long release,
// delay feedback, a slow glide the next chord starts from) and for voices ended by
// all-notes-off. A mono voice, which the next note takes over with its oscillators as they run,
// keeps rendering in full.
TEST(TubeEngine, ASilentLastVoiceIdlesAtOnceAndItsTailStaysBelowTheSilenceBound) {
    struct Setting {
        int index;
        float value;
    };
    enum Idle { kEarly, kFull };
    struct Case {
        const char* name;
        std::vector<Setting> settings;
        bool killed = false; // ended by all-notes-off instead of note-offs
        Idle idle = kEarly;
    };
    const std::vector<Case> cases = {
        {"plain", {}},
        {"resonant saturating filters",
         {{kLpfResonance, 0.95f}, {kLpfSaturation, 0.9f}, {kHpfResonance, 0.8f}, {kHpfSaturation, 0.7f},
          {kLpfCutoff, 0.5f}, {kFilterRouting, 0.5f}}},
        {"shaped amplifier and drive", {{kAmpShape, 0.9f}, {kDrive, 0.9f}, {kLpfEnvRelease, 0.7f}}},
        {"long release", {{kAmpEnvRelease, 0.6f}}},
        {"delay feedback", {{kVto1DelayAmount, 0.9f}, {kVto1DelayTime, 0.4f}}},
        {"all notes off", {}, true},
        {"slow glide", {{kGlideMode, 1.0f}, {kGlideRate, 0.95f}, {kAmpEnvRelease, 0.1f}}},
        {"mono", {{kPolyphony, 0.0f}}, false, kFull},
    };
    constexpr int kRate = 48000, kTail = kRate * 4;
    for (const Case& c : cases) {
        // The render in blocks of 256, and how long after the release the engine's last voice
        // went idle (-1: not within the tail).
        auto play = [&](bool early, int& idleAfter) {
            TubeVoiceRenderer::idleWhenSilent = early;
            LumoraTubeSynthPro e(3);
            e.prepare(double(kRate));
            tubetest::setPlainVoice(e);
            for (const Setting& s : c.settings)
                e.setVoiceParameter(s.index, s.value);
            std::vector<float> out, l, r;
            auto run = [&](int frames, int* idle) {
                for (int done = 0; done < frames; done += 256) {
                    tubetest::renderInto(e, 256, l, r);
                    out.insert(out.end(), l.begin(), l.end());
                    out.insert(out.end(), r.begin(), r.end());
                    if (idle && *idle < 0 && e.voiceCount() == 1 && e.voices->idleCountdown < 0)
                        *idle = done + 256;
                }
            };
            auto chord = [&](std::initializer_list<int> notes, int* idle) {
                for (int note : notes) {
                    auto on = noteOn(note);
                    e.handleEvent(&on);
                }
                run(kRate / 2, nullptr);
                if (c.killed) {
                    auto off = controller(123, 0);
                    e.handleEvent(&off);
                } else {
                    for (int note : notes) {
                        auto off = noteOff(note);
                        e.handleEvent(&off);
                    }
                }
                run(kTail, idle);
            };
            tubetest::renderInto(e, 256, l, r); // past the warm-up voice
            idleAfter = -1;
            chord({48, 60, 64, 67}, &idleAfter);
            chord({50, 62}, nullptr);
            TubeVoiceRenderer::idleWhenSilent = true;
            return out;
        };
        int idleEarly = -1, idleFull = -1;
        const std::vector<float> early = play(true, idleEarly), full = play(false, idleFull);
        ASSERT_EQ(early.size(), full.size()) << c.name;
        ASSERT_GT(lumora::test::rms(full), 1e-3) << c.name;
        double worst = 0.0;
        for (size_t i = 0; i < full.size(); ++i)
            worst = std::max(worst, double(std::fabs(early[i] - full[i])));
        EXPECT_LE(worst, c.idle == kFull ? 0.0 : 1e-7) << c.name;
        EXPECT_EQ(idleFull, -1) << c.name; // waits 8 s
        if (c.idle == kEarly)
            EXPECT_GE(idleEarly, 0) << c.name;
        else
            EXPECT_EQ(idleEarly, -1) << c.name;
    }
}
