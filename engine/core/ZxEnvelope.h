#pragma once
// The engine's envelope: a parameter set shared by the voices of an instrument (EnvelopeParams)
// and a small per-voice state (ZxEnvelope) stepped once per control interval (32 samples).
// Initial level -> attack -> hold -> decay -> sustain, then release (or a short kill fade) to 0.
// Every segment has its own time, curve and velocity influence; times follow the key and can be
// tempo-synced.
#include "framework/kxParameterType.h"

#include <atomic>
#include <cstdint>

namespace Orb::Zx {

// The time curve shared by the envelope generator and the time display types: normalised x in
// [0, 1] to seconds (or tempo units) for a maximum M. T(0.5) = M / 100, T(1) = M.
struct ZxEnvelopeTimeCurve {
    static constexpr float kGeneratorMax = 100.0f; // the generator always uses 0..100 s

    // [any thread]
    static float toTime(float x, float max = kGeneratorMax);
    // Inverse of toTime for a typed time v (0 below 0, 1 at or above max). [any thread]
    static float fromTime(double v, double max = kGeneratorMax);
    // Display text of toTime(x, max) in seconds or milliseconds, and its unit ("s" / "ms").
    // [any thread]
    static void secondsText(char* out, int size, float x, float max);
    static void secondsUnit(char* out, int size, float x, float max);
    // Display text of a tempo-synced time in sixteenth notes. [any thread]
    static void sixteenthsText(char* out, int size, float x, float max);
    // Reads the time typed in text into a normalised time: a bare number in seconds, one followed
    // by "ms" in milliseconds (unchanged when the text holds no number).
    // [any thread]
    static float parse(const char* text, float current, float max);
};

// Envelope time in seconds, 0 .. max on the shared time curve (100 s in the synth base).
class ZxEnvelopeTime : public kxParameterTypeFloat {
public:
    explicit ZxEnvelopeTime(float max = ZxEnvelopeTimeCurve::kGeneratorMax);
    void toText(char* out, int size, float x) const override;
    void getUnit(char* out, int size, float x) const override;
    float fromText(const char* text, float current) const override;
    float toPlain(float x) const override;
};

// Tempo-synced envelope time in sixteenth notes (D sixteenths last D / 4 beats), 0 .. 800.
class ZxEnvelopeTimeSync : public ZxEnvelopeTime {
public:
    explicit ZxEnvelopeTimeSync(float max = 800.0f);
    void toText(char* out, int size, float x) const override;
    void getUnit(char* out, int size, float x) const override;
};

// Parameter set of one envelope of an instrument. Settings are written on any thread, one word
// at a time, then `version` grows so that the voices refresh at their next step.
class EnvelopeParams {
public:
    enum Segment { Attack = 0, Hold, Decay, Sustain, Release, Kill, kSegmentCount };
    // Setting indices, in the order of an instrument's envelope parameters.
    enum Setting {
        InitLevel = 0,
        AttackTime,
        AttackVel,
        AttackCurve,
        AttackLevel,
        HoldTime,
        HoldVel,
        HoldCurve,
        HoldLevel,
        DecayTime,
        DecayVel,
        DecayCurve,
        SustainLevel,
        SustainVel,
        ReleaseTime,
        ReleaseVel,
        ReleaseCurve,
        ReleaseKey,
        EnvKeytrack,
        VelSens,
        VelCurve,
        Sync,
        Unused22,
        Redamper,
        VoiceMuteFadeout,
        kSettingCount
    };
    enum VelocityCurve { Inverse = 0, Linear, Normal, Squared, Cubed, Decibel };

    struct SegmentRecord {
        float time = 0.0f;           // normalised (the time curve maps it to seconds)
        float velocityFactor = 0.0f; // how far velocity shortens (+) or lengthens (-) it
        float curve = 0.0f;          // 0.5 is straight
        float level = 0.0f;          // gain at the segment's end (attack, hold)
    };

    std::atomic<int32_t> version{0};
    float controlRate = 44100.0f; // control steps per second
    uint8_t sync = 0;
    float syncScale = 1.0f; // seconds per time unit when synced (1.0 is 120 beats per minute)
    SegmentRecord segments[kSegmentCount];
    float initLevel = 0.0f;
    float sustain = 0.0f;
    float sustainVelocity = 0.0f;
    float keyTrack = 0.0f;
    float releaseKeyTrack = 0.0f;
    float velocityLogMin = 0.0f;
    float velocityMin = 1.0f;
    int32_t velocityCurve = Normal;
    float minTime = 0.0f;

    EnvelopeParams();
    virtual ~EnvelopeParams() = default;

    // Applies a normalised value to a setting (above). Unknown settings only grow the version.
    // [any thread]
    void setParameter(int32_t setting, float v);
    // Binds the control rate (sample rate / 32). [main thread, owner's prepare]
    void setControlRate(float rate);
    // Seconds per tempo-synced time unit: 2 x samples per beat / sample rate. [main thread]
    void setSyncScale(float scale);
};

// Per-voice envelope state, a plain record inside the voice. [audio thread]
struct ZxEnvelope {
    enum Stage { Attack = 0, Hold, Decay, Sustain, Release, Kill, Finished };

    float timeMod[6] = {}; // additions to the normalised segment times (modulation destinations)
    float gate = 0.0f;     // 1 from start until release or kill
    float x = 1.0f;        // position in the segment, 1 down to 0
    float mul = 1.0f, add = 0.0f;
    float offset = 0.0f; // the segment's target level
    float span = 0.0f;   // start level minus target
    float velocityGain = 1.0f;
    float keyFactor = 1.0f;
    float velocityOffset = 0.0f; // velocity - 1
    float keyLog = 0.0f;         // (key - 60) x ln 2 / 12
    int32_t oneShot = 0;
    int32_t stage = Finished;
    const EnvelopeParams* params = nullptr;
    int32_t versionSeen = 0;

    // Starts the envelope for a note with velocity in [0, 1]; returns the first value.
    // [audio thread]
    float start(const EnvelopeParams* params, float velocity, float keyLog);
    // Begins a stage (see Stage); any other value finishes the envelope. [audio thread]
    void enterStage(int32_t stage);
    // One control step; returns the new position x. [audio thread]
    float step();
    // Re-reads the parameter set when its version moved. [audio thread]
    void refresh();
    // Note-off: release, or the kill fade (which also ends a one-shot envelope). [audio thread]
    void release(bool kill);

    float value() const { return span * x + offset; }
    bool finished() const { return stage == Finished; }

private:
    float segmentLength(int32_t segment) const;
    void setCurve(float steps, float curve);
    float decayTarget() const;
};

} // namespace Orb::Zx
