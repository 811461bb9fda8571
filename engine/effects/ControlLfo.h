#pragma once
// The control-rate LFO of the effects that modulate once per control interval (the decimator's
// hold period, the talk box's vowel): a phase 0..1 advanced by a fixed increment per tick, free or
// locked to the song position, with the waves these effects share and a random value redrawn at
// every turn of the phase (held, or gliding from the previous value).
#include "engine/effects/modulation/TempoLock.h"

#include <cmath>

namespace Orb::Zx {

struct ControlLfo {
    enum Shape { kSine, kTri, kSaw, kSquare, kRandomGate, kSampleHold, kRandom };

    float increment = 0.0f; // phase per control tick
    float phase = 0.0f;
    float value = 0.0f; // the random value of this turn
    float delta = 0.0f; // the previous turn's value minus this one's

    // Free rate in cycles per sample of a rate control x (0.01 Hz at 0, 1 Hz at 0.5, 10 Hz at 1).
    static double freeRate(float x, float sampleRate) {
        const double b = double(x) - 0.5;
        return (b >= 0.0 ? 1.0 + b * (1.98 + 64.08 * b * b) : 1.0 + 1.98 * b) / double(sampleRate);
    }
    // The increment for a rate in cycles per sample at one tick every interval samples; the
    // random shapes run at twice the phase speed.
    void setRate(double perSample, int interval, bool randomShape) {
        increment = float(perSample * double(interval) * (randomShape ? 2.0 : 1.0));
    }
    // Synced: the phase follows the song position (beats). With wholeTurns a phase just past the
    // turn stays past it (the phase may exceed 1 until the next tick turns it). [audio thread]
    void lock(double beats, double cyclesPerBeat, bool wholeTurns) {
        const float next = float(wrapUnit(beats * cyclesPerBeat + 1.0));
        phase = wholeTurns && next < phase - 0.9f ? next + 1.0f : next;
    }
    // Free: the ticks of a skipped block of frames. [audio thread]
    void skip(int frames, int interval) {
        phase = float(wrapUnit(double(phase) + double(frames / interval) * double(increment)));
    }
    // One tick: advances the phase (drawing a new random value at each turn, draw() in 0..1) and
    // answers the shape's value in 0..1. [audio thread]
    template <class Draw> float tick(Shape shape, Draw&& draw) {
        phase += increment;
        if (phase > 1.0f) {
            phase -= 1.0f;
            if (!(phase >= 0.0f && phase <= 1.0f))
                phase = 0.0f;
            const float r = draw();
            delta = value - r;
            value = r;
        }
        const float p = phase;
        switch (shape) {
        case kSine:
            return p < 0.5f ? 1.0f - 8.0f * (p - 0.25f) * (p - 0.25f) : 8.0f * (p - 0.75f) * (p - 0.75f);
        case kTri:
            return p < 0.5f ? 2.0f * p : 2.0f - 2.0f * p;
        case kSaw:
            return p;
        case kSquare:
            return p < 0.5f ? 1.0f : 0.0f;
        case kRandomGate:
            return value > 0.5f ? 1.0f : 0.0f;
        case kSampleHold:
            return value;
        default:
            return value + (1.0f - p) * delta;
        }
    }
};

// The module side of a control-rate LFO: its Sync, Rate and Wave parameters (three in a row) and the
// host's tempo, handed to the module's core whenever one of them changes.
struct SyncedLfoControls {
    bool sync = false;
    float rate = 0.5f, wave = 0.0f;
    double beatsPerSample = 0.0;

    // `first` is the Sync parameter's index; answers whether `index` was one of the three.
    template <class Core>
    bool take(Core& core, const kxParameterType& waveType, int index, int first, float value) {
        if (index == first)
            sync = kxOnOffType.toIndex(value) != 0;
        else if (index == first + 1)
            rate = value;
        else if (index == first + 2)
            wave = value;
        else
            return false;
        apply(core, waveType);
        return true;
    }
    // At every block start: a new tempo reaches the core, and a synced LFO locks to the song.
    template <class Core> void follow(Core& core, const kxParameterType& waveType, kxStreamInfo* info) {
        const double now = safeBeatsPerSample(info);
        if (now != beatsPerSample) {
            beatsPerSample = now;
            apply(core, waveType);
        }
        if (sync)
            core.lockToSong(songBeats(info));
    }
    template <class Core> void apply(Core& core, const kxParameterType& waveType) const {
        core.setLfo(sync, rate, waveType.toIndex(wave), beatsPerSample);
    }
};

} // namespace Orb::Zx
