#pragma once
// Modulators and modulation rows, run at the control rate (once per 32 samples).
//
// ModulatorParams: an LFO whose shape is a list of up to 30 breakpoints (a triangle by default,
// or step data stored with the instrument); free running, tempo-synced or retriggered per note,
// with delay, fade-in and random rate, depth and start phase. ZxModulator is its per-voice state.
//
// ZxModMatrix holds an instrument's sixteen rows of {source, modifier, amount, destination,
// depth}; ZxModRow is one row built into a voice: it reads a source (and a modifier) and adds to
// or multiplies a destination, optionally through one of eighteen shaping functions.
#include "framework/kxParameterType.h"

#include <atomic>
#include <cstdint>

namespace Orb::Zx {

struct ModMatrixRow {
    // The time amounts of the time-based modifiers: 0.01 .. 100 s, "inf" at the top.
    class kxParameterTypeExpInf : public kxParameterTypeExp {
    public:
        kxParameterTypeExpInf();
        void toText(char* out, int size, float x) const override;
        void getUnit(char* out, int size, float x) const override;
    };
};

class ModulatorParams {
public:
    static constexpr int kMaxPoints = 30;
    static constexpr int kHeaderBytes = 8;
    static constexpr int kPointBytes = 8;
    static constexpr int kMinPoints = 2;
    static constexpr int kRateSteps = 16; // the tempo-synced note-length list

    // Field indices of setParameter, in the order of an instrument's LFO parameters.
    enum Field {
        On = 0,
        Mode,
        Sync,
        Rate,
        Trig,
        Delay,
        Fade,
        RandomRate,
        RandomDepth,
        RandomStart,
        kFieldCount
    };
    enum TrigMode { TrigOff = 0, TrigFirst = 1, TrigOn = 2 };

    struct ShapeHeader {
        uint8_t format = 1;
        uint8_t encoding = 0; // non-zero: point values are stored with reversed byte order
        uint8_t reserved = 0;
        int8_t pointCount = 4;
        int8_t loopStart = 0;    // the point where the shape repeats; at or past the last: no repeat
        int8_t releasePoint = 3; // a voice jumps here at note-off when it lies before the last point
        int8_t startSteps = 0;   // steps the random start phase snaps to in step mode
        uint8_t reserved2 = 0;
    };
    static_assert(sizeof(ShapeHeader) == kHeaderBytes);
    struct Point {
        float position = 1.0f; // 0..1
        float value = 0.0f;    // -1..1
    };

    std::atomic<int32_t> version{0};
    float sampleFraction = 1.0f / 32.0f; // control rate / sample rate
    float controlRate = 44100.0f / 32.0f;
    float controlPeriod = 32.0f / 44100.0f;
    float sampleTime = 1.0f / 44100.0f;
    ShapeHeader header;
    Point points[kMaxPoints];
    uint8_t on = 1, stepMode = 0, sync = 0;
    float rate = 0.5f;
    float delayTicks = 0.0f;
    float fadeIncrement = 1.0f;
    float randomRateRange = 0.0f;
    float randomDepth = 0.0f;
    float randomStart = 0.0f;
    int32_t trigMode = TrigOff;
    double tempo = 120.0; // beats per minute, for the synced rate
    double freePhase = 0.0;
    double pendingIncrement = 0.0;
    double incrementPerTick = 0.0;
    double incrementPerSample = 0.0;
    double syncPhase = 0.0;
    double cyclesPerBeat = 1.0;

    ModulatorParams();
    virtual ~ModulatorParams() = default;

    // Applies a normalised value to a field (above). [any thread]
    void setParameter(int32_t field, float x);
    // Binds the rates: control rate = sample rate / 32. Phases restart at 0. [main thread, prepare]
    void prepare(float sampleRate, int32_t controlInterval = 32);
    // Recomputes the synced increments for a new tempo. [audio thread, owner's tempo change]
    void setTempo(double beatsPerMinute);
    // Per block of the owner: advances the free phase by the previous block and sets the synced
    // phase from the song position in beats (minus the position offset). [audio thread]
    void advanceBlock(int32_t frames, double songPosition, double positionOffset);

    // The default triangle. [main thread]
    void resetShape();
    // Replaces the shape from stored bytes (header and 8-byte points). Data that is short, of
    // another format, or fails validation (point count 2..30, length, finite non-decreasing
    // positions in 0..1, indices not negative) gives the default shape. Returns true when the
    // data was taken. [main thread]
    bool setShapeData(const void* bytes, int32_t length);
    // Writes the header and points (8 x count + 8 bytes) into out (at least 248 bytes); returns
    // the byte count. [any thread]
    int32_t getShapeData(void* out) const;
    // The point count clamped into 2..30, for readers on the audio thread. [any thread]
    int32_t pointCount() const;

    // Note-length table (cycles per beat) of the tempo-synced list. [any thread]
    static double cyclesPerBeatOf(int32_t listIndex);
    // The 0.01 .. 20 Hz rate curve and the 0 .. 10 s delay / fade curve. [any thread]
    static double rateHz(float x);
    static double delaySeconds(float x);

private:
    void updateIncrements();
};

// Per-voice modulator state. Output = (remaining x slope + value) x fade. [audio thread]
struct ZxModulator {
    float value = 0.0f;
    float slope = 0.0f;
    float remaining = 0.0f;
    float increment = 0.0f;
    float fade = 0.0f;
    float fadeStep = 0.0f;
    int32_t point = 0;
    double rateFactor = 1.0;
    float depthFactor = 1.0f;
    ModulatorParams* params = nullptr; // not owned; a first-trigger start resets its free phase
    int32_t versionSeen = 0;

    // Starts for a note; returns the first output (0 while delayed or fading in). [audio thread]
    float start(ModulatorParams* params, bool legato);
    // One control tick; returns the output. [audio thread]
    float stepTick();
    // The same with the increment scaled (rate modulation). [audio thread]
    float stepTickScaled(float factor);
    // Moves to the next segment with length; bounded, so zero-length loops cannot hang.
    // [audio thread]
    void nextSegment();
    // Note-off: jumps to the release point when it lies before the last point. [audio thread]
    void release();
    // Re-reads the rate after a parameter change (phase kept). [audio thread]
    void refresh();

    float output() const { return fade <= 0.0f ? 0.0f : (remaining * slope + value) * fade; }

private:
    void drawRandom();
    void setSegment(int32_t i, int32_t count);
    float tick(float increment);
};

// Polarity of a modulation source for amplitude rows.
enum ZxSourcePolarity { kUnipolar = 0, kBipolar = 1, kCentred = 2 };

// One modulation row built into a voice.
struct ZxModRow {
    // Modifier codes of the shaping functions (the modifier list continues the 33 sources).
    enum Function {
        None = 0,
        Amplitude = 1,
        AmplitudeUnipolar = 2,
        RouteForm1 = 3,
        RouteForm2 = 4,
        Switch = 33,
        Offset,
        Scale,
        ClipPlus,
        ClipMinus,
        Drive,
        Wrap,
        XFade,
        Curve,
        Exp,
        Quantize,
        SampleHold,
        Drift,
        FadeIn,
        FadeOut,
        Lag,
        Smooth,
        PeakHold,
        kFirstShaping = Switch,
        kLastShaping = PeakHold
    };
    static constexpr int32_t kMultiplyUnipolar = 256; // function code offsets of multiply rows
    static constexpr int32_t kMultiplyBipolar = 512;

    int32_t function = None; // the row function (code mod 256)
    bool multiply = false;   // multiplies the destination by max(0, v) instead of adding
    const float* source = nullptr;
    const float* modifier = nullptr;
    float k = 0.0f;
    float depth = 0.0f;
    float* destination = nullptr;
    float state = 0.0f;
    float aux = 0.0f;
    float base = 0.0f;

    // Builds the row from source s, modifier m (null for none), amount a (normalised), the
    // destination, depth coefficient d and function code c. Time-based functions keep their
    // state when rebuilt with the same function. [audio thread]
    void setup(const float* s, const float* m, float a, float* dest, float d, int32_t c);
    // One control tick. [audio thread]
    void run();

    // The process-wide time base ln(100 / control rate) of the time-based functions.
    // [main thread, owner's prepare]
    static void setTimeBase(float controlRate);
    static float timeBase();
};

// The sixteen rows of an instrument's modulation matrix, as normalised parameter values.
struct ZxModMatrix {
    static constexpr int32_t kRows = 16;
    static constexpr int32_t kColumns = 5;
    static constexpr int32_t kFields = kRows * kColumns;
    static constexpr int32_t kSourceCount = 33;
    static constexpr int32_t kModifierCount = 51;
    static constexpr int32_t kDestinationCount = 19; // codes 19 and above belong to subclasses
    enum Column { SourceColumn = 0, ModifierColumn, AmountColumn, DestinationColumn, DepthColumn };
    enum Destination {
        DestNone = 0,
        DestDelay,
        DestPitch,
        DestCutoff,
        DestReso,
        DestAmp,
        DestPan,
        DestFiltAttack,
        DestFiltHold,
        DestFiltDecay,
        DestFiltRelease,
        DestAmpAttack,
        DestAmpHold,
        DestAmpDecay,
        DestAmpRelease,
        DestLfo3Rate,
        DestLfo4Rate,
        DestBusA,
        DestBusB
    };

    struct Row {
        int32_t source = 0;
        int32_t modifier = 0;
        float amount = 0.5f;
        int32_t destination = 0;
        float depthCoefficient = 0.0f;
        int32_t function = 0;
        float depth = 0.5f;
    };
    Row rows[kRows];
    int32_t activeRows = 0;
    std::atomic<int32_t> version{0};

    // field = row x 5 + column; x normalised, index its list index. Fields outside 0..79 are
    // refused. [any thread]
    bool setRowField(int32_t field, float x, int32_t index);

    static int32_t polarity(int32_t sourceCode);
    // The depth coefficient of a normalised depth for a destination. [any thread]
    static float depthCoefficient(int32_t destination, float x);
    // The row function code for a source, modifier and destination. [any thread]
    static int32_t functionCode(int32_t source, int32_t modifier, int32_t destination);
};

} // namespace Orb::Zx
