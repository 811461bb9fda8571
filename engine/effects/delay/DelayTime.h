#pragma once
// What the delays share about time: the display types of their delay times, the note lists a
// synced time is chosen from with their lengths in beats, the tempo they read, the halving that
// fits a length into a line, and the left/right ratio with its dead zone.
#include "framework/kxParameterType.h"
#include "framework/kxStreamInfo.h"

namespace Orb::Zx {

// Free delay time, 1 .. 4000 ms squared: milliseconds below 999.5 ms, seconds ("%.2f") above.
class kxParameterTypeDelayTime : public kxParameterTypeSquared {
public:
    kxParameterTypeDelayTime() : kxParameterTypeSquared("%.0f", "ms", 1.0f, 4000.0f) {}
    void toText(char* out, int size, float x) const override;
    void getUnit(char* out, int size, float x) const override;
};

// Free delay time, 1 .. 4000 ms squared, shown as half its plain value (the time between two
// echoes of the delays that read it so): 1 ms .. 2.00 s. Typed text is read as that half.
class ParameterInfoDelayTime : public kxParameterTypeSquared {
public:
    ParameterInfoDelayTime() : kxParameterTypeSquared("%.0f", "ms", 1.0f, 4000.0f) {}
    void toText(char* out, int size, float x) const override;
    void getUnit(char* out, int size, float x) const override;
    float fromText(const char* text, float current) const override;
};

// A multi-tap delay's master or tap time: 0 .. max seconds (squared for the master), or a count
// of sixteenth notes while synced. Each module instance holds its own objects and writes max and
// the flags before it hands a record out.
class kxParameterTypeDelay : public kxParameterTypeFloat {
public:
    kxParameterTypeDelay() : kxParameterTypeFloat("%.2f", nullptr, 0.0f, 4.0f) {}
    void toText(char* out, int size, float x) const override;
    void getUnit(char* out, int size, float x) const override;
    float fromText(const char* text, float current) const override;

    bool synced = false;
    bool squared = false;

private:
    float seconds(float x) const { return x * (squared ? max * x : max); }
};

// Feedback delay 0.05 .. 4 s exponential; above 0.99 it follows the master time ("Linked").
class kxParameterTypeFbkDel : public kxParameterTypeExp {
public:
    kxParameterTypeFbkDel() : kxParameterTypeExp(nullptr, "s", 0.05f, 4.0f) {}
    void toText(char* out, int size, float x) const override;
    void getUnit(char* out, int size, float x) const override;
};

// A note-value list: its display type and the length of each item in beats (a quarter note is
// one beat).
struct NoteList {
    const kxParameterTypeString& type;
    const float* beats;
    int count;
    // The item nearest x, 0 .. count - 1 (x outside 0..1 or NaN gives an end). [any thread]
    int index(float x) const;
    double beatsOf(float x) const { return beats[index(x)]; }
};
// "16" .. "8/4" (17 items): Delay, DynamicDelay and the filter-tap master.
extern const NoteList kNoteListA;
// List A and "Linked" (the master time; its length entry is unused): the filter-tap feedback.
extern const NoteList kNoteListB;
// "32" .. "8/4" (20 items): FinalDelay.
extern const NoteList kNoteListC;

// The tempo a synced delay follows, as samples per beat. A reading that is not finite and
// positive keeps the last good one (120 BPM at 44.1 kHz before the first). [any thread]
class BeatClock {
public:
    double read(kxStreamInfo* info);
    double samplesPerBeat() const { return samplesPerBeat_; }

private:
    double samplesPerBeat_ = 22050.0;
};

// length halved until it is no more than limit (a limit of 0 or less leaves it). Never loops
// without end: a non-finite length gives limit. [any thread]
double halveToFit(double length, double limit);

// Left and right lengths (frames) of a base length T from the ratio r with its dead zone
// 0.495 .. 0.505: below it the left one shortens (to T / 2 at 0), above it the right one (to
// T / 2 at 1). Each is at least one frame. [any thread]
struct RatioLengths {
    int left, right;
};
RatioLengths splitRatio(float r, double T);

// The time of an interleaved stereo delay whose line holds `frames` frames: its base length
// (synced: syncedLength halved until it fits; free: freeLength) and the left and right lengths
// the ratio gives, neither longer than the line. [any thread]
struct StereoTime {
    double base;
    RatioLengths frames;
};
StereoTime stereoTime(bool synced, double syncedLength, double freeLength, float ratio, int frames);

} // namespace Orb::Zx
