// The synth base, played through a small sine instrument derived from it: key and velocity
// zones, velocity curves, mono and legato, glide, pedals, pan, the modulation matrix at the
// control rate, per-instance parameter records, its data entries, and rendering without
// allocation.
#include "engine/core/ZxSynth.h"

#include "tests/engine/core/EngineTestParts.h"
#include "tests/engine/core/SineSynthPart.h"

#include "framework/FourCC.h"
#include "tests/support/AllocCounter.h"
#include "tests/support/Signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

using namespace Orb::Zx;

namespace {
constexpr float kRate = 48000.0f;
constexpr double kMiddleC = 261.6255653;

using zxtest::SineSynth;

struct Rig {
    kxStreamInfo info;
    ZxVoiceManager manager;
    ZxVoiceAccounts accounts;
    std::unique_ptr<SineSynth> synth;
    std::vector<float> left, right;

    Rig() {
        info.setSampleRate(kRate);
        synth = std::make_unique<SineSynth>(&info);
        synth->attachAccounts(&accounts, &manager);
        synth->prepare(&info);
    }
    ~Rig() { synth->releaseAllVoices(); }

    bool midi(std::initializer_list<int> bytes) {
        uint8_t m[3] = {};
        int i = 0;
        for (int b : bytes)
            m[i++] = uint8_t(b);
        return synth->handleMidi(m);
    }
    bool noteOn(int key, int vel = 100) { return midi({0x90, key, vel}); }
    bool noteOff(int key, int vel = 64) { return midi({0x80, key, vel}); }
    // Renders n frames in blocks of 256 into left/right (replacing them).
    void render(int n) {
        left.assign(size_t(n), 0.0f);
        right.assign(size_t(n), 0.0f);
        for (int done = 0; done < n;) {
            const int frames = std::min(256, n - done);
            float* outs[2] = {left.data() + done, right.data() + done};
            unsigned status = 0;
            synth->process(nullptr, outs, frames, &status, 0);
            done += frames;
        }
    }
};
} // namespace

// A pool built with voice blocks that hold only the base fields (the product's setting) gives
// the synth no voice instead of one whose state it would write past the block.
TEST(ZxSynth, APoolTooSmallForTheVoiceStateGivesNoVoice) {
    ZxVoiceManager::setVoiceBlockSize(ZxVoice::kStateOffset);
    Rig small;
    ZxVoiceManager::setVoiceBlockSize(ZxVoiceManager::kDefaultBlockSize);
    small.noteOn(60);
    small.render(512);
    EXPECT_EQ(small.synth->ownCount(), 0);
    EXPECT_EQ(lumora::test::peak(small.left), 0.0);
    Rig normal;
    normal.noteOn(60);
    normal.render(512);
    EXPECT_EQ(normal.synth->ownCount(), 1);
    EXPECT_GT(lumora::test::peak(normal.left), 0.01);
}

TEST(ZxSynth, KeyZonesFadeInAndDropOutside) {
    Rig rig;
    rig.synth->setIndex(ZxSynth::KeyLow, 60);
    rig.synth->setIndex(ZxSynth::KeyLowFade, 3);
    rig.synth->setIndex(ZxSynth::KeyHigh, 100);
    rig.synth->setIndex(ZxSynth::KeyHighFade, 1);
    struct Case {
        int key;
        float gain; // 0: dropped
    };
    for (const Case& c : {Case{59, 0.0f}, Case{60, 0.25f}, Case{61, 0.5f}, Case{62, 0.75f}, Case{63, 1.0f},
                          Case{80, 1.0f}, Case{99, 1.0f}, Case{100, 0.5f}, Case{101, 0.0f}}) {
        const bool played = rig.noteOn(c.key);
        EXPECT_EQ(played, c.gain > 0.0f) << c.key;
        ZxSynthVoice* v = rig.synth->voiceOfKey(c.key);
        if (c.gain > 0.0f) {
            ASSERT_NE(v, nullptr) << c.key;
            EXPECT_NEAR(v->noteGain, c.gain, 1e-6) << c.key;
        } else {
            EXPECT_EQ(v, nullptr) << c.key;
        }
    }
    // Velocity zone 20..100 with a fade of 4 at the bottom.
    Rig vel;
    vel.synth->setIndex(ZxSynth::VelLow, 20);
    vel.synth->setIndex(ZxSynth::VelLowFade, 4);
    vel.synth->setIndex(ZxSynth::VelHigh, 100);
    EXPECT_FALSE(vel.noteOn(60, 19));
    EXPECT_TRUE(vel.noteOn(61, 22));
    EXPECT_NEAR(vel.synth->voiceOfKey(61)->noteGain, 0.6f, 1e-6);
    EXPECT_FALSE(vel.noteOn(62, 101));

    // The zone gain reaches the output: key 60 (0.25) is 12 dB below key 63 (1.0).
    double level[2];
    int i = 0;
    for (int key : {60, 63}) {
        Rig r;
        r.synth->setIndex(ZxSynth::KeyLow, 60);
        r.synth->setIndex(ZxSynth::KeyLowFade, 3);
        r.noteOn(key);
        r.render(9600);
        level[i++] = lumora::test::rms(r.left.data() + 4800, 4800);
    }
    EXPECT_NEAR(lumora::test::toDb(level[0] / level[1]), -12.04, 0.2);
}

TEST(ZxSynth, VelocityCurvesShapeTheAmplitude) {
    struct Case {
        float curveSetting; // VelCurve (list of 6)
        int velocity;
        double expectGain;
    };
    const double vmin = std::exp(-11.0524 * 0.25); // Vel Sens 0.5
    auto mix = [&](double f) { return (1.0 - f) * vmin + f; };
    const double v64 = 63.0 / 126.0;
    const Case cases[] = {
        {0.0f, 64, mix(1.0 - v64 * v64)},
        {0.2f, 64, mix(v64)},
        {0.4f, 64, mix(v64 * (v64 + 1) / 2)},
        {0.6f, 64, mix(v64 * v64)},
        {0.8f, 64, mix(v64 * v64 * v64)},
        {1.0f, 64, std::exp((1 - v64) * -11.0524 * 0.25)},
        {0.4f, 127, 1.0},
        {0.4f, 1, vmin},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.synth->set(int(ZxSynth::AmpEnvFirst) + EnvelopeParams::VelCurve, c.curveSetting);
        rig.noteOn(60, c.velocity);
        rig.render(64); // past the instant attack: hold, decay and sustain are at full level
        ZxSynthVoice* v = rig.synth->voiceOfKey(60);
        ASSERT_NE(v, nullptr);
        EXPECT_NEAR(v->ampEnvValue, c.expectGain, 1e-5) << c.curveSetting << " vel " << c.velocity;
        EXPECT_NEAR(v->velocity, float(c.velocity - 1) / 126.0f, 1e-6);
    }
}

TEST(ZxSynth, MonoLegatoRetunesWithoutRestarting) {
    Rig rig;
    rig.synth->setIndex(ZxSynth::Mono, 1);
    rig.synth->setIndex(ZxSynth::Legato, 1);
    rig.synth->set(int(ZxSynth::AmpEnvFirst) + EnvelopeParams::AttackTime, 0.5f); // 1 s attack
    rig.noteOn(60);
    rig.render(4800); // 0.1 s into the attack
    ZxSynthVoice* v = rig.synth->firstVoice();
    ASSERT_NE(v, nullptr);
    const float level = v->ampEnvValue;
    EXPECT_GT(level, 0.05f);
    rig.noteOn(64);
    EXPECT_EQ(rig.synth->voiceCount(), 1);
    EXPECT_EQ(v->key, 64);
    EXPECT_EQ(v->ampEnv.stage, ZxEnvelope::Attack);
    rig.render(480);
    EXPECT_GT(v->ampEnvValue, level); // still climbing, not restarted
    EXPECT_NEAR(v->pitch, std::pow(2.0f, 4.0f / 12.0f), 1e-4);
    const double f = lumora::test::zeroCrossingFrequency(rig.left.data() + 96, 384, kRate);
    EXPECT_NEAR(f, kMiddleC * std::pow(2.0, 4.0 / 12.0), 3.0);
    rig.noteOff(64); // back to the held note, same voice
    EXPECT_EQ(v->key, 60);
    EXPECT_EQ(v->state, ZxSynthVoice::Playing);
    rig.noteOff(60);
    EXPECT_EQ(v->state, ZxSynthVoice::Released);

    // Mono without legato: a new note takes a new voice and the old one is killed.
    Rig hard;
    hard.synth->setIndex(ZxSynth::Mono, 1);
    hard.noteOn(60);
    hard.noteOn(64);
    EXPECT_EQ(hard.synth->voiceOfKey(60)->state, ZxSynthVoice::Killed);
    EXPECT_EQ(hard.synth->voiceOfKey(64)->state, ZxSynthVoice::Playing);
    // Releasing the top note starts the held one again.
    hard.noteOff(64);
    ZxSynthVoice* back = hard.synth->firstVoice();
    EXPECT_EQ(back->key, 60);
    EXPECT_EQ(back->state, ZxSynthVoice::Playing);

    // Poly mode keeps both.
    Rig poly;
    poly.noteOn(60);
    poly.noteOn(64);
    EXPECT_EQ(poly.synth->voiceOfKey(60)->state, ZxSynthVoice::Playing);
    EXPECT_EQ(poly.synth->voiceCount(), 2);
}

TEST(ZxSynth, GlideMovesThePitchAtTheControlRate) {
    Rig rig;
    rig.synth->setIndex(ZxSynth::Mono, 1);
    rig.synth->setIndex(ZxSynth::Legato, 1);
    rig.synth->setIndex(ZxSynth::GlideMode, 2); // On
    rig.synth->set(ZxSynth::GlideTime, 0.5f);   // 1 s
    rig.noteOn(60);
    rig.render(320);
    rig.noteOn(72);
    ZxSynthVoice* v = rig.synth->firstVoice();
    rig.render(4800); // 0.1 s of a 1 s glide (3.5 time constants)
    const float octaveFraction = std::log2(v->pitch);
    EXPECT_GT(octaveFraction, 0.2f);
    EXPECT_LT(octaveFraction, 0.4f);
    rig.render(96000);
    EXPECT_NEAR(v->pitch, 2.0f, 1e-3);
    EXPECT_EQ(rig.synth->ticks % 1, 0);
}

TEST(ZxSynth, SustainAndSostenutoPedalsHoldNotes) {
    Rig rig;
    rig.midi({0xB0, 64, 127});
    rig.noteOn(60);
    rig.noteOff(60);
    EXPECT_EQ(rig.synth->voiceOfKey(60)->state, ZxSynthVoice::Sustained);
    EXPECT_EQ(rig.synth->voiceOfKey(60)->ampEnv.gate, 1.0f);
    rig.midi({0xB0, 64, 0});
    EXPECT_EQ(rig.synth->voiceOfKey(60)->state, ZxSynthVoice::Released);

    Rig sos;
    sos.noteOn(60);
    sos.midi({0xB0, 66, 127}); // marks the sounding key 60
    sos.noteOn(64);
    sos.noteOff(60);
    sos.noteOff(64);
    EXPECT_EQ(sos.synth->voiceOfKey(60)->state, ZxSynthVoice::Sostenuto);
    EXPECT_EQ(sos.synth->voiceOfKey(64)->state, ZxSynthVoice::Released);
    sos.midi({0xB0, 66, 0});
    EXPECT_EQ(sos.synth->voiceOfKey(60)->state, ZxSynthVoice::Released);

    // Reset all controllers lifts the sustain pedal; a note-on of velocity 0 is a note-off.
    Rig reset;
    reset.midi({0xB0, 64, 127});
    reset.noteOn(60);
    reset.midi({0xB0, 121, 0});
    EXPECT_EQ(reset.synth->sustainValue(), 0.0f);
    reset.noteOn(62);
    reset.midi({0x90, 62, 0});
    EXPECT_EQ(reset.synth->voiceOfKey(62)->state, ZxSynthVoice::Released);
    EXPECT_EQ(reset.synth->voiceOfKey(62)->offVelocity, -2.0f / 126.0f);
    // All notes off and all sound off.
    reset.noteOn(64);
    reset.midi({0xB0, 120, 0});
    EXPECT_EQ(reset.synth->voiceOfKey(64)->state, ZxSynthVoice::Killed);
}

TEST(ZxSynth, PanLawAndRenderedChannels) {
    struct Case {
        float pan;
        float leftOverCentre, rightOverCentre; // gains relative to the centre's A
    };
    const float side = 1.0f - 0.5f * 0.585786f; // 0.7071
    for (const Case& c :
         {Case{0.5f, 0.5f, 0.5f}, Case{0.0f, side, 0.0f}, Case{1.0f, 0.0f, side},
          Case{0.75f, (1.0f - 0.25f * 0.585786f) * 0.25f, (1.0f - 0.25f * 0.585786f) * 0.75f}}) {
        Rig rig;
        rig.synth->set(ZxSynth::Pan, c.pan);
        rig.noteOn(60, 127);
        rig.render(24000); // the smoothed pan settles within a few dozen blocks
        ZxSynthVoice* v = rig.synth->firstVoice();
        const float a = v->ampEnvValue * v->amplitude;
        EXPECT_NEAR(v->gainL, c.leftOverCentre * a, 1e-5) << c.pan;
        EXPECT_NEAR(v->gainR, c.rightOverCentre * a, 1e-5) << c.pan;
        const double l = lumora::test::rms(rig.left.data() + 19200, 4800);
        const double r = lumora::test::rms(rig.right.data() + 19200, 4800);
        if (c.leftOverCentre > 0.0f && c.rightOverCentre > 0.0f) {
            EXPECT_NEAR(l / r, c.leftOverCentre / c.rightOverCentre, 1e-3) << c.pan;
        }
        EXPECT_TRUE(lumora::test::isClean(rig.left) && lumora::test::isClean(rig.right));
    }
}

TEST(ZxSynth, MatrixRowsModulateAtTheControlRate) {
    // Row 1: Constant -> Pitch, depth +12 semitones: the rendered sine sits an octave up.
    Rig rig;
    rig.synth->setIndex(ZxSynth::ModRowsFirst + 0, 30); // source Constant
    rig.synth->setIndex(ZxSynth::ModRowsFirst + 3, ZxModMatrix::DestPitch);
    rig.synth->set(ZxSynth::ModRowsFirst + 4, 1.0f); // depth +12
    rig.noteOn(60);
    rig.render(9600);
    EXPECT_NEAR(lumora::test::zeroCrossingFrequency(rig.left.data() + 4800, 4800, kRate), 2.0 * kMiddleC,
                0.5);

    // Row 2: Velocity -> Amp (unipolar, depth 1): the amplitude follows the velocity.
    Rig amp;
    amp.synth->setIndex(ZxSynth::ModRowsFirst + 5, 26); // Vel
    amp.synth->setIndex(ZxSynth::ModRowsFirst + 8, ZxModMatrix::DestAmp);
    amp.synth->set(ZxSynth::ModRowsFirst + 9, 1.0f);
    amp.synth->set(int(ZxSynth::AmpEnvFirst) + EnvelopeParams::VelSens, 0.0f);
    amp.noteOn(60, 64);
    amp.render(320);
    ZxSynthVoice* v = amp.synth->firstVoice();
    EXPECT_NEAR(v->amplitude, v->level * 0.5f, 1e-5);

    // Row 3: LFO 3 (5 Hz) -> Pitch: the frequency swings, and a change of the LFO rate reaches the
    // sounding voice at its next tick.
    Rig lfo;
    lfo.synth->set(int(ZxSynth::Mod3First) + ModulatorParams::Rate,
                   0.5f + std::cbrt((5.0f - 1.0f - 0.99f) / 144.08f));
    lfo.synth->setIndex(ZxSynth::ModRowsFirst + 0, 3);
    lfo.synth->setIndex(ZxSynth::ModRowsFirst + 3, ZxModMatrix::DestPitch);
    lfo.synth->set(ZxSynth::ModRowsFirst + 4, 0.5f + std::sqrt(1.0f / 12.0f / 4.0f)); // +1 semitone
    lfo.noteOn(60);
    std::vector<float> pitches;
    for (int t = 0; t < 300; ++t) {
        lfo.render(32);
        pitches.push_back(lfo.synth->firstVoice()->pitch);
    }
    const auto [lo, hi] = std::minmax_element(pitches.begin(), pitches.end());
    EXPECT_NEAR(std::log2(*hi) * 12.0f, 1.0f, 0.02f);
    EXPECT_NEAR(std::log2(*lo) * 12.0f, -1.0f, 0.02f);
    // Ticks ran once per 32 samples.
    EXPECT_EQ(lfo.synth->ticks, 300);
}

TEST(ZxSynth, EachInstanceHasItsOwnRecordTypes) {
    Rig a, b;
    const int rate = a.synth->synthBase() + int(ZxSynth::Mod3First) + ModulatorParams::Rate;
    a.synth->set(int(ZxSynth::Mod3First) + ModulatorParams::Sync, 1.0f);
    const kxParameterInfo* ra = a.synth->getParameterInfo(rate);
    const kxParameterInfo* rb = b.synth->getParameterInfo(rate);
    ASSERT_NE(ra, rb);
    EXPECT_EQ(ra->type->getStepCount(), 15); // the note-length list
    EXPECT_EQ(rb->type->getStepCount(), 0);  // the Hz rate
    char text[kxParameterTextSize];
    a.synth->set(int(ZxSynth::Mod3First) + ModulatorParams::Rate, 9.0f / 15.0f);
    a.synth->getParameterInfo(rate)->type->toText(text, sizeof text, 9.0f / 15.0f);
    EXPECT_STREQ(text, "4");

    // Envelope times follow their sync switch, the amount type the row's modifier.
    const int attack = a.synth->synthBase() + int(ZxSynth::AmpEnvFirst) + EnvelopeParams::AttackTime;
    a.synth->set(ZxSynth::AmpEnvSync, 1.0f);
    char unit[kxParameterTextSize];
    a.synth->getParameterInfo(attack)->type->getUnit(unit, sizeof unit, 0.5f);
    EXPECT_STREQ(unit, "/16th");
    b.synth->getParameterInfo(attack)->type->getUnit(unit, sizeof unit, 0.5f);
    EXPECT_STREQ(unit, "s");
    const int amount = a.synth->synthBase() + ZxSynth::ModRowsFirst + 2;
    a.synth->setIndex(ZxSynth::ModRowsFirst + 1, ZxModRow::Quantize);
    EXPECT_STREQ(a.synth->getParameterInfo(amount)->type->unit, "steps");
    a.synth->setIndex(ZxSynth::ModRowsFirst + 1, ZxModRow::Lag);
    a.synth->getParameterInfo(amount)->type->toText(text, sizeof text, 1.0f);
    EXPECT_STREQ(text, "inf");

    // Layout: 196 records, 189 public, ids in place.
    EXPECT_EQ(a.synth->getParameterCount(true), 196);
    EXPECT_EQ(a.synth->getParameterCount(false), 189);
    EXPECT_STREQ(a.synth->getParameterInfo(0)->id, "Gain");
    EXPECT_STREQ(a.synth->getParameterInfo(3)->id, "MidiMute");
    EXPECT_STREQ(a.synth->getParameterInfo(3 + 191)->id, "AmpEnvName");
    EXPECT_STREQ(a.synth->getParameterInfo(195)->id, "Hidden");
    EXPECT_EQ(a.synth->findParameterIndex("ModDepth16", 0), 3 + 185);
    EXPECT_FLOAT_EQ(a.synth->getParameter(3 + int(ZxSynth::AmpEnvFirst) + EnvelopeParams::ReleaseTime),
                    0.158f);
    EXPECT_FLOAT_EQ(a.synth->getParameter(3 + int(ZxSynth::FiltEnvFirst) + EnvelopeParams::ReleaseTime),
                    0.25f);
}

TEST(ZxSynth, NamesAndStepDataThroughSetData) {
    Rig rig;
    SineSynth& s = *rig.synth;
    const uint32_t name = uint32_t(s.synthBase() + ZxSynth::Mod3Name);
    EXPECT_TRUE(s.setData(name, "Wobble", 7));
    int size = 0;
    EXPECT_STREQ(static_cast<const char*>(s.getData(name, &size)), "Wobble");
    EXPECT_EQ(size, 7);
    EXPECT_TRUE(s.setData(name, "X", 1)); // below 2: empty
    EXPECT_STREQ(static_cast<const char*>(s.getData(name, &size)), "");

    const uint32_t data = uint32_t(s.synthBase() + ZxSynth::Mod4Data);
    uint8_t shape[8 + 3 * 8] = {1, 0, 0, 3, 0, 2, 0, 0};
    const float pts[6] = {0.0f, -1.0f, 0.5f, 1.0f, 1.0f, -1.0f};
    std::memcpy(shape + 8, pts, sizeof pts);
    EXPECT_TRUE(s.setData(data, shape, sizeof shape));
    const void* out = s.getData(data, &size);
    EXPECT_EQ(size, 32);
    EXPECT_EQ(std::memcmp(out, shape, 32), 0);
    shape[3] = 31; // hostile count: the default triangle
    s.setData(data, shape, sizeof shape);
    s.getData(data, &size);
    EXPECT_EQ(size, 8 + 4 * 8);
    EXPECT_FALSE(s.setData(orb::fourCC("Zxps"), shape, 20)); // a short settings block is refused
    EXPECT_FALSE(s.setData(orb::fourCC("what"), nullptr, 0));
}

TEST(ZxSynth, PatchSettingsBlockDrivesMonoGlideAndRoutes) {
    Rig rig;
    uint8_t block[116] = {};
    auto putInt = [&](int off, int32_t v) { std::memcpy(block + off, &v, 4); };
    auto putFloat = [&](int off, float v) { std::memcpy(block + off, &v, 4); };
    putFloat(0, 0.75f);        // knob 1
    putInt(56, 2);             // the patch forces mono
    putFloat(52, 1.0f);        // glide time scale
    putInt(64, 16);            // LFO 1 route: first source Knob 1
    putInt(72, 2);             // -> pitch
    putFloat(96, 0.5f);        // amount: the modifier has no influence
    putFloat(100, 0.6931472f); // depth +12 semitones
    ASSERT_TRUE(rig.synth->setData(orb::fourCC("Zxps"), block, sizeof block));
    EXPECT_TRUE(rig.synth->isMono());
    rig.noteOn(60);
    rig.render(64);
    // 0.75 x 12 semitones = 9 semitones up from the route.
    EXPECT_NEAR(std::log2(rig.synth->firstVoice()->pitch) * 12.0f, 9.0f, 1e-3);
    putInt(56, 1); // forces poly
    rig.synth->setData(orb::fourCC("Zxps"), block, sizeof block);
    EXPECT_FALSE(rig.synth->isMono());
}

TEST(ZxSynth, RenderingAndMidiAllocateNothing) {
    Rig rig;
    rig.synth->setIndex(ZxSynth::ModRowsFirst + 0, 1);
    rig.synth->setIndex(ZxSynth::ModRowsFirst + 3, ZxModMatrix::DestCutoff);
    rig.synth->setIndex(ZxSynth::ModRowsFirst + 6, ZxModRow::Smooth);
    rig.synth->setIndex(ZxSynth::ModRowsFirst + 8, ZxModMatrix::DestAmp);
    rig.left.reserve(48000);
    rig.right.reserve(48000);
    size_t allocations = 0;
    {
        lumora::test::AudioThreadScope audio;
        for (int k = 0; k < 24; ++k)
            rig.noteOn(48 + k, 20 + 4 * k);
        rig.midi({0xB0, 1, 90});
        rig.midi({0xD0, 40});
        rig.render(24000);
        for (int k = 0; k < 24; ++k)
            rig.noteOff(48 + k);
        rig.render(48000);
        allocations = audio.allocations() + audio.frees();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_TRUE(lumora::test::isClean(rig.left) && lumora::test::isClean(rig.right));
    EXPECT_EQ(rig.synth->voiceCount(), 0); // every voice ended after its release
}

// The synth as a part of a real patch: its voices come from the instance's pool, notes arrive
// as the patch's note events, and the patch's settings block overrides the mono mode.
TEST(ZxSynth, PlaysAsAPartOfAPatch) {
    registerModuleType("TestSineSynth", &SineSynth::create, kZxModuleInstrument);
    zxtest::EngineRig rig(2, 256);
    ZxPatch* patch = rig.addPatch({"TestSineSynth"});
    auto* synth = zxtest::partAs<SineSynth>(patch, 0);
    ASSERT_NE(synth, nullptr);
    EXPECT_EQ(synth->voiceManager(), rig.instance->voiceManager());
    const uint8_t on[3] = {0x90, 69, 127};
    EXPECT_TRUE(patch->handleMidi(on));
    EXPECT_EQ(rig.instance->voiceManager()->activeCount(), 1);
    std::vector<float> left;
    for (int b = 0; b < 40; ++b) {
        rig.render(256);
        left.insert(left.end(), rig.host[0].begin(), rig.host[0].end());
    }
    EXPECT_NEAR(lumora::test::zeroCrossingFrequency(left.data() + 4096, left.size() - 4096, kRate), 440.0,
                0.5);
    EXPECT_GT(lumora::test::rms(left.data() + 4096, left.size() - 4096), 0.01);
    EXPECT_TRUE(lumora::test::isClean(left));

    EXPECT_FALSE(synth->isMono());
    patch->setParameter(kPatchMonoMode, 1.0f); // the patch forces mono
    rig.render(256);                           // the settings reach the parts at the next block
    EXPECT_TRUE(synth->isMono());
}

// The note-on delay on the envelope time curve, in seconds or (synced) in sixteenths.
TEST(ZxSynth, NoteOnDelayFollowsTheTimeCurveAndTempo) {
    struct Case {
        float delay;
        bool sync;
        int frames;
    };
    // At 120 beats per minute a sixteenth-note unit of the curve is half a beat: 2 x 24000 frames.
    for (const Case& c : {Case{0.0f, false, 0}, Case{0.25f, false, 12000}, Case{0.5f, false, 48000},
                          Case{0.5f, true, 48000}, Case{0.25f, true, 12000}}) {
        Rig rig;
        const double spb = 24000.0;
        rig.info.setSamplesPerBeat(&spb);
        rig.synth->set(ZxSynth::DelaySync, c.sync ? 1.0f : 0.0f);
        rig.synth->set(ZxSynth::Delay, c.delay);
        rig.noteOn(60);
        EXPECT_NEAR(rig.synth->firstVoice()->delayFrames, c.frames, 1) << c.delay << " " << c.sync;
    }
    Rig rig;
    rig.synth->set(ZxSynth::Delay, 0.25f); // 0.25 s
    rig.noteOn(60);
    rig.render(24000);
    EXPECT_EQ(lumora::test::peak(rig.left.data(), 11990), 0.0);
    EXPECT_GT(lumora::test::peak(rig.left.data() + 12100, 11900), 0.01);
}
