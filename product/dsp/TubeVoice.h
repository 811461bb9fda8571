#pragma once
// One voice of the tube engine and the values the engine derives from its voice parameters.
// The voice's control work (envelopes, LFOs, modulation, glide, oscillator control) runs once
// per millisecond tick inside renderVoice; its audio path runs per sample.
#include <algorithm>
#include <cassert>
#include <cstdint>
#include <new>
#include <type_traits>

#include "engine/core/ZxEvent.h"
#include "product/dsp/BandLimitedSteps.h"
#include "product/dsp/TubeOscillators.h"

class LumoraTubeSynthPro;
class LumoraVoiceUser;

// One VTO's oscillator object in whichever of its three forms (0 single, 1 quad, 2 economy quad)
// the voice plays, the three in one place: a voice plays one form of a VTO at a time, so it
// carries the largest form's lines and not all three. A form brought into use is built over the
// one before it and starts forgotten, so its first reset clears it in full; nothing another form
// left there reaches its note.
template <class Single, class Quad, class Economy> class OscillatorForms {
public:
    static_assert(std::is_trivially_destructible_v<Single> && std::is_trivially_destructible_v<Quad> &&
                  std::is_trivially_destructible_v<Economy>);
    // Default-initialised: the members with initialisers are set, the lines keep what the
    // memory held (the zeros of a new voice block).
    OscillatorForms() { ::new (bytes_) Single; }

    // Builds form f in place of the one there, unless it is that one. [audio thread]
    void use(int f) {
        if (f == built_)
            return;
        if (f == 1)
            ::new (bytes_) Quad;
        else if (f == 2)
            ::new (bytes_) Economy;
        else
            ::new (bytes_) Single;
        built_ = f;
    }
    // The object of the form built.
    template <class Osc> Osc& get() {
        static_assert(std::is_same_v<Osc, Single> || std::is_same_v<Osc, Quad> || std::is_same_v<Osc, Economy>);
        assert(built_ == (std::is_same_v<Osc, Quad> ? 1 : std::is_same_v<Osc, Economy> ? 2 : 0));
        return *std::launder(reinterpret_cast<Osc*>(bytes_));
    }
    // Calls fn with the object of the form built.
    template <class Fn> void visit(Fn&& fn) {
        if (built_ == 1)
            fn(get<Quad>());
        else if (built_ == 2)
            fn(get<Economy>());
        else
            fn(get<Single>());
    }

private:
    static constexpr size_t kBytes = std::max({sizeof(Single), sizeof(Quad), sizeof(Economy)});
    static constexpr size_t kAlign = std::max({alignof(Single), alignof(Quad), alignof(Economy)});
    alignas(kAlign) unsigned char bytes_[kBytes];
    int built_ = 0;
};

// One ADSR envelope's engine values (coefficients per tick).
struct TubeEnvelopeParams {
    float attack = 0.0f;
    float decay = 0.0f;
    float sustain = 0.0f;
    float release = 0.0f;
    float velocitySensitivity = 0.0f;
};

// One tube filter's engine values.
struct TubeFilterParams {
    float cutoff = 0.0f; // log angular frequency per sample
    float damping = 1.0f;
    float slope = 0.0f;  // 4-step tap position
    float slope2 = 0.0f; // 2-step tap position (band-pass high-pass side)
    float inputGain = 1.0f;
    float cutoffScale = 0.0f;
    float saturation = 0.0f;
    float envAmount = 0.0f;
    float keyTracking = 0.0f;
};

// The state of one engine-level LFO.
struct TubeEngineLfo {
    float phase = 0.0f; // 0..2
    int holdIndex = 0;  // sample-and-hold index 0..511
    // The free-running phase is computed from the samples counted since it was last set or its
    // rate changed, not summed block by block, so that it does not depend on how the host
    // divides the audio into blocks.
    double anchorPhase = 0.0;
    int anchorHold = 0;
    double anchorIncrement = -1.0;
    int64_t elapsed = 0;
    void restart(float at) {
        phase = at;
        anchorPhase = at;
        anchorHold = holdIndex;
        elapsed = 0;
    }
    int msCounter = 1;
    int holdCountdown = 0;
    int holdLength = 20;
    float driftTarget = 0.0f;
    float driftPrevious = 0.0f;
    int driftCounter = 0;
    float driftValue = 0.0f;
};

// One LFO's engine values.
struct TubeLfoParams {
    float rate = 0.0f;      // raw value
    float increment = 0.0f; // phase per sample (before the 0.725623608 factor)
    float period = 1.0f;    // beat-sync period in quarter notes
    int shape = 0;
    float fade = 0.5f;
    int syncMode = 0;     // 0 free, 1 retrigger, 2 beat sync
    bool stopped = false; // LFO 1 at rate exactly 0 in free or retrigger mode
};

// Everything the voices read from the engine, derived from the 94 voice parameters and the
// sample rate.
struct TubeEngineValues {
    double sampleRate = 48000.0;
    float sampleTime = 1.0f / 48000.0f;
    float logLow = 0.0f, logFilterBase = 0.0f, logMiddleC = 0.0f;
    int tickSamples = 48;

    int polyphony = 1;
    int glideMode = 0;
    float glideRate = 0.0f;
    bool legatoRetrigger = false;

    // VTO n (0: VTO 1, 1: VTO 2)
    int rangeIndex[2] = {0, 0};
    float range[2] = {0.0f, 0.0f};
    float pitch[2] = {0.0f, 0.0f};
    float shape[2] = {0.0f, 0.0f};
    float envToShape[2] = {0.0f, 0.0f};
    float delayAmount[2] = {0.0f, 0.0f};
    float delayTime[2] = {0.0f, 0.0f};
    bool quad[2] = {false, false};
    float quadDetune[2] = {0.0f, 0.0f};
    bool repitch[2] = {false, false};
    int delayMode[2] = {0, 0};
    bool syncReset = false;
    bool fullSync = false;
    float detune = 0.0f;
    bool loadReduction = false;

    float level[2] = {0.0f, 0.0f};
    float ringLevel = 0.0f;
    float driveAmount = 0.0f;
    float driveAsymmetry = 0.0f;

    TubeFilterParams hpf, lpf;
    int routing = 0;
    bool bandPass = false;
    float hpfLevel = 0.0f;     // high-pass mode
    float hpfLevelBand = 0.0f; // band-pass mode

    TubeEnvelopeParams env[3]; // 0 LPF, 1 amplifier, 2 HPF
    float killCoefficient = 0.5321270823f;

    float modEnvStart = 0.0f;
    float modEnvAttack = 0.1f; // ticks
    float modEnvSlopeTime[2] = {100.0f, 20.0f};
    bool modEnvSlopeDown[2] = {false, false};
    int modEnvDestination = 0;

    int modSource[2] = {1, 5};
    int modDestination[2] = {1, 1};
    float modDepth[2] = {0.0f, 0.0f};

    int lfo1Slot = 0;
    float lfo1Scale = 0.0f;
    TubeLfoParams lfo[2];
    float tempoFactor = 0.125f;

    float ampShape = 0.0f;
    float ampVolume = 0.0f;
    float amplitude = 0.0f;
    float pan = 0.5f;
    float drift = 0.0f;
    float dustLevel = 0.0f;
    int crackleInterval = 0;
    float dustNoiseScale = 0.0f;
    float crackleGain = 1.0f;
    float modWheel = 0.0f;
    float velocityToAmp = 0.0f, velocityToHpf = 0.0f, velocityToLpf = 0.0f;
    bool economy = false;
    float partLevel = 0.0f;

    // Controller state
    float bendOffset = 0.0f;
    float pitchBend = 0.0f;
    float pressure = 1e-8f;
    float expression = 1.0f;
    float glideStart = 0.0f;

    TubeEngineLfo lfoState[2];
    double tempo = 120.0;
    double songPosition = 0.0;
    double positionOffset = 0.0;
    double barLength = 4.0;
};

struct TubeEnvelope {
    float level = 0.0f;
    float limit = 1.0f;
    float target = 0.0f;
    float velScale = 1.0f;
    const float* stage = nullptr;
};

struct TubeLfo {
    int syncMode = 0;
    float phase = -1.0f;
    int shape = 0;
    int holdIndex = 0;
    int driftCountdown = 0;
    float driftTarget = 0.0f;
    float driftPrevious = 0.0f;
    int driftCounter = 0;
    bool fading = false;
    float fadeLevel = 1.0f;
    float fadeStep = 0.0f;
    float fadeTarget = 1.0f;
};

// The state of one tube filter side in the voice.
struct TubeFilterState {
    float band = 0.0f, low = 0.0f; // resonator
    float resonatorGoal = 0.0f, resonator = 0.0f, resonatorStep = 0.0f;
    float chainGoal = 0.0f, chain = 0.0f, chainStep = 0.0f;
    float damping = 1.0f, inputGain = 1.0f, maximum = 1.0f;
    float cutoff = 0.0f, envAmount = 0.0f, keyTracking = 0.0f; // smoothed
    float slope = 0.0f, slope2 = 0.0f;                         // smoothed
};

// One voice block. Allocated six times per engine, never during rendering.
struct TubeVoice {
    // Engine-level fields
    int note = 0;
    int velocity = 0;
    int transpose = 0;
    float fine = 0.0f;
    int state = 0; // 4 sounding, 2 held by the pedal, 1 released, 0 killed
    float priority = 0.0f;
    float idBase = 1.0f;
    TubeVoice* next = nullptr;
    LumoraVoiceUser* owner = nullptr;
    int poolIndex = 0;
    float lastLeft = 0.0f, lastRight = 0.0f;
    int idleCountdown = 0;
    // The voice's own noise and start-phase draws, seeded from the engine's stream when the voice
    // starts: what a voice draws depends only on its own samples, not on how the host divides
    // them into blocks or on the other voices rendered in the same block.
    platform::RandomStream random;

    // Control counters
    int msCounter = 1;
    int tickSamples = 48;
    float tickInverse = 1.0f / 48.0f;
    int vtoCountdown[2] = {1, 1};
    float rampFactor = 0.2f / 48.0f;
    bool firstUpdate = true;
    bool firstTick = true;

    float src[16] = {};
    TubeEnvelope env[3]; // 0 LPF, 1 amplifier, 2 HPF
    // Modulation envelope
    float modEnvValue = 0.0f;
    int modEnvStage = 0;
    float modEnvT = 0.0f;
    float modEnvReleaseStart = 0.0f;
    int modEnvDestination = 0;
    float dest[17] = {};
    TubeLfo lfo[2];

    float keyPitch = 0.0f, glidePitch = 0.0f, bend = 0.0f;
    float pitch[2] = {0.0f, 0.0f};
    float drift1 = 0.0f, drift2 = 0.0f;

    int dustCountdown = 0;
    float dustJump = 0.0f, dustPitch = 0.0f, dustGain = 1.0f, dustCrackleGain = 1.0f;
    int32_t dustSeed = 0;

    // Smoothed copies
    float shape[2] = {0.0f, 0.0f};
    float envToShape[2] = {0.0f, 0.0f};
    float saturation[2] = {0.0f, 0.0f}; // 0 HPF, 1 LPF
    float modDepth[2] = {0.0f, 0.0f};
    float audioDepth = 0.0f;
    bool audioRateMod = false;
    float ampShape = 0.0f;
    float driveAmount = 0.0f, driveAsymmetry = 0.0f;

    // Oscillator control
    bool quad[2] = {false, false};
    bool economy = false;
    int delayMode[2] = {0, 0};
    float freq[2][4] = {};
    float baseFreq[2][4] = {};
    float quadDetune[2] = {0.0f, 0.0f};
    float delayTimeValue[2] = {0.0f, 0.0f};
    float delayAmountValue[2] = {0.0f, 0.0f};
    float noiseRate = 0.0f;
    float shapeInput[2] = {0.0f, 0.0f}; // shape before the audio-rate offset

    float gain = 1.0f, gainFactor = 1.0f;
    float velocityCurve = 1.0f, velocityOffset = 0.0f;
    float mod[12] = {};

    // Audio path
    float mixLevel[3] = {}, mixStep[3] = {}, mixGoal[3] = {};
    float driveLow = 0.0f;
    tube::HysteresisState driveShaper{1.0f, 0.0f, 0.5f};
    TubeFilterState hp, lp;
    float hs1 = 0.0f, hl1 = 0.0f, hs3 = 0.0f, hl3 = 0.0f;
    float cascade[5] = {}; // low-pass cascade input and its four stages
    tube::HalfbandAllpassPair halfband;
    float follower = 0.0f, followerPrevious = 0.0f;
    tube::HysteresisState resonanceShaper{1.0f, 0.0f, 0.4f};
    bool saturating = false;
    float ampTarget = 0.0f;
    float ampLevel = 0.0f, ampStep = 0.0f;
    float gridLow = 0.0f;
    tube::HysteresisState ampShaper{-1.0f, 0.1f, 0.4f};
    float ampCurve = 2.0833333f, ampOffset = 0.1f - 0.0020833333f;
    float dcState = 0.0f;
    float panValue = 0.5f, panStep = 0.0f;
    float partLevel = 0.0f, partLevelStep = 0.0f;
    float previousSource = 0.0f;
    float lastOsc[2] = {0.0f, 0.0f};

    // The oscillator objects of the two VTOs; the flags choose the form of each, which is the
    // one built when the voice starts a note.
    OscillatorForms<tube::Vto1Oscillator, tube::Vto1QuadOscillator, tube::Vto1EcoQuadOscillator> vto1;
    OscillatorForms<tube::Vto2Oscillator, tube::Vto2QuadOscillator, tube::Vto2EcoQuadOscillator> vto2;
};

// Control functions of the voice; they read the engine's derived values live.
struct TubeVoiceRenderer {
    // Initialises a voice from a note-on; warm marks the engine's silent warm-start voice.
    static void startVoice(TubeVoice* voice, const Orb::Zx::ZxEvent* noteOn, LumoraTubeSynthPro* engine,
                           bool warm);
    // Re-pitches a sounding voice for mono playing.
    static void retriggerVoice(LumoraTubeSynthPro* engine, TubeVoice* voice, const Orb::Zx::ZxEvent* noteOn,
                               bool retrigger, bool newNote);
    // Renders one voice additively; false when it has ended.
    static bool renderVoice(LumoraTubeSynthPro* engine, TubeVoice* voice, float* left, float* right,
                            int frames);
    // Renders count voices additively; alive[i] is false for a voice that has ended.
    static void renderVoices(LumoraTubeSynthPro* engine, TubeVoice* const* voices, int count, float* left,
                             float* right, int frames, bool* alive);

    // Renders up to four voices of the same forms together in vector lanes; false renders each
    // voice alone (tests compare both).
    static bool interleave;
    // Renders five to eight such voices together in AVX vectors when the processor has them;
    // false keeps to blocks of four (tests compare both).
    static bool wideLanes;
    // Runs the single-copy oscillators without feedback networks in the vector lanes too; false
    // runs every voice's oscillator objects one by one (tests compare both).
    static bool vectorOscillators;
    // Runs the samples between two control ticks software pipelined (one sample's oscillators,
    // the previous sample's resonators and the one before's amplifier together) and hands a
    // tick only the state it reads and writes; false runs them one sample at a time and hands
    // each tick the whole state (tests compare both).
    static bool pipelined;

    // Lets the last voice of an engine idle as soon as it is released and silent, and an idle
    // voice that is silent render nothing; false keeps it rendering in full for 8 s first and
    // an eighth of every block after (tests compare both).
    static bool idleWhenSilent;

    // The oscillator object of a form in a voice.
    template <class Osc> static Osc& form(TubeVoice* v);

    static void tickFor(LumoraTubeSynthPro* e, TubeVoice* v, float n) { controlTick(e, v, n); }
    static void updateFor(TubeVoice* v, int vto, int ramp, bool clear) {
        updateOscillator(v, vto, ramp, clear);
    }
    static void shapesFor(TubeVoice* v, float o1, float o2) { writeShapes(v, o1, o2); }

private:
    static int beginBlock(LumoraTubeSynthPro* engine, TubeVoice* voice, int frames);
    static bool finishBlock(LumoraTubeSynthPro* engine, TubeVoice* voice, int frames, bool alone);
    static void controlTick(LumoraTubeSynthPro* engine, TubeVoice* voice, float noise);
    static void updatePitches(const TubeEngineValues& V, TubeVoice* voice, float k);
    static void updateOscillator(TubeVoice* voice, int vto, int ramp, bool clear);
    static void initOscillators(LumoraTubeSynthPro* engine, TubeVoice* voice);
    static void startLfos(LumoraTubeSynthPro* engine, TubeVoice* voice);
    static void writeShapes(TubeVoice* voice, float offset1, float offset2);
};

template <class Osc> inline Osc& TubeVoiceRenderer::form(TubeVoice* v) {
    if constexpr (Osc::kVto2Form)
        return v->vto2.get<Osc>();
    else
        return v->vto1.get<Osc>();
}
