#pragma once
// The detuned-stack instrument (type "SuperAnalog") on the synth base: per voice one band-limited
// oscillator made of seven interleaved edge streams (six detuned ones and the master wrap), each
// alternating its edge height so that it makes a square below its rate, plus a sub square and a
// sawtooth part whose slope removes the DC, feeding the resonant ladder. "Detune" spreads the six
// streams, "Shape" moves from sawtooth to square, "Sub" adds the sub-octave square.
#include <cstdint>

#include "engine/instruments/analog/DetuneSynth.h"
#include "engine/instruments/sampler/ResonantLadder.h"

namespace Orb::Zx {

struct SuperAnalogVoice : DetuneVoice {
    static constexpr int kStreams = 7; // six detuned streams, then the master wrap
    static constexpr int kRing = 32;
    double phase, nextTime;
    int32_t nextIndex, readIndex;
    double eventTime[kStreams - 1];
    float sign[kStreams], subSign[kStreams];
    float detuneAmount, base, sub, slope, increment;
    float ring[kRing];
    float integrator;
    ResonantLadder ladder;
};

// The edge impulse table: 32 taps x 64 phases, stored tap by tap (entry tap * 64 + phase).
struct SuperAnalogImpulse {
    static constexpr int kTaps = 32, kPhases = 64;
};
const float* superAnalogImpulseTable();

class SuperAnalog : public DetuneSynth {
public:
    static constexpr double kReferenceHz = 523.25116; // the master wrap's rate at note 60 (C5)
    static constexpr float kMaxIncrement = 0.4f;      // master cycles per sample at most

    // [main thread]
    SuperAnalog(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    ~SuperAnalog() override;
    static kxDSP* create(kxDSP_Parent* parent, kxStreamInfo* streamInfo);

    // [audio thread] Renders every voice into outputs 0 and 1 from offset; frees ended voices.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    // [audio thread] Takes a voice and sets its oscillator to its start values.
    void startNote(const uint8_t* event, bool glide) override;

    // [audio thread] Adds an impulse of the height at position (0..1 of a sample after the
    // event; clamped) into the voice's ring.
    static void insertImpulse(SuperAnalogVoice* v, double position, float height);

private:
    bool renderVoice(SuperAnalogVoice* v, float* out0, float* out1, int frames);
    static float oscillatorSample(SuperAnalogVoice* v);
};

} // namespace Orb::Zx
