#pragma once
// PolyArp: the polyphonic arpeggiator. In poly mode every struck key runs an arpeggio of its own
// over a chord built on it (the key, the chosen scale degrees and octaves, folded into a major or
// minor key); up to six run at once, and a key struck while others run joins them in step. In
// mono mode one arpeggio runs over all held keys. Steps are note values of the host tempo with
// swing and gate; counters accent, break, tie and restart the pattern every so many steps.
//
// Timing: every arpeggio keeps its next event as an absolute sample with the fraction of a
// sample carried, so events land on the same samples at any block size and long runs do not
// drift. The block is cut at every event; each piece of the children sees its own start as the
// song position, and the position is restored after the block.
//
// Threads: parameters may be set on any thread; the audio thread takes them at the start of its
// next block or MIDI event. Everything else runs on the audio thread.
#include <cstdint>

#include "engine/core/ZxMidiPart.h"
#include "engine/core/ZxMidiPartNotes.h"
#include "engine/core/ZxModule.h"
#include "engine/sequencers/NoteList.h"
#include "framework/FourCC.h"

namespace Orb::Zx {

class PolyArp : public ZxModule<PolyArp, ZxMidiPart> {
public:
    using NoteList = arpeggio::NoteList;

    enum Parameter {
        kActive,
        kRate,
        kMode,
        kPolyMode,
        kScale,
        kSwing,
        kGate,
        kAdd2,
        kAdd3,
        kAdd4,
        kAdd5,
        kAdd6,
        kAdd7,
        kAddOctave1,
        kAddOctave2,
        kAddOctave3,
        kAccentEvery,
        kBreakEvery,
        kCombineEvery,
        kResetEvery,
        kParameterCount
    };
    static const kxParameterInfo kParameters[kParameterCount];

    enum PatternMode { kUp, kDown, kUpDown, kUpAlt, kDownAlt, kRandom };
    static constexpr int kArps = 6;
    static constexpr int kDegrees = 6; // 2nd .. 7th
    static constexpr int kOctaves = 3;
    static constexpr int32_t kCounterOff = 1000000;
    static constexpr int32_t kResetNever = 100000;
    static constexpr uint32_t kCodeLevel = orb::fourCC("stld");
    static constexpr uint8_t kVelocityAccent = 127, kVelocityPlain = 90;

    // One arpeggio: a small state machine over its step list, stepping in half-steps (even: a
    // step starts, odd: its gate ends).
    class ComplexArp {
    public:
        enum State { kIdle = 0, kArmed = 1, kRunning = 2 };
        enum Kind { kNoteStep = 0, kNoteOffPoint = 1, kBreak = 3 };
        static constexpr int64_t kNoEvent = INT64_MAX;

        virtual ~ComplexArp() = default;

        // [audio thread] Runs from its first step at the absolute sample start.
        void start(int swingPhase, int64_t start, float swing, float gate);
        // [audio thread] Idle, with its note ended and its steps cleared.
        void stop();
        // [audio thread] Plays the due half-step at the absolute sample now and schedules the next.
        void fire(int64_t now);
        // The step index of a pattern position p over n notes (n > 0); Random draws from the
        // engine's stream. [audio thread]
        static int stepIndex(int mode, int p, int n);

        int32_t baseNote = -1;
        int32_t sustained = 0;
        double runBeats = 0.0;
        int32_t state = kIdle;
        bool stopPending = false;
        int32_t breakFirst = kCounterOff, breakSecond = kCounterOff, breakPhase = 0;
        int32_t combineFirst = kCounterOff, combineSecond = kCounterOff, combinePhase = 0;
        int32_t accentFirst = kCounterOff, accentSecond = kCounterOff, accentPhase = 0;
        int32_t swingPhase = 0;
        float curGate = 0.5f, curSwing = 0.0f;
        int32_t resetEvery = 2;
        int32_t soundingNote = -1;
        int64_t nextEvent = kNoEvent; // absolute sample of the next event
        int32_t stepKind = kNoteStep;
        int32_t stepNote = -1;
        int32_t stepVelocity = kVelocityPlain;
        PolyArp* owner = nullptr;
        int32_t breakCounter = 0, combineCounter = 0, accentCounter = 0;
        bool resetPending = false;
        int32_t halfStep = 0;
        double stepLength = 0.25;
        HeldNotes steps;
        int32_t tieCount = 0;
        int32_t breakOffset = 0;
        double sampleRemainder = 0.0;

    private:
        friend class PolyArp;
        void loadCounters();
        void restartPattern();
        void advance();
    };

    // [main thread] Six idle arpeggios, the event templates, every parameter at its default.
    PolyArp(kxDSP_Parent* parent, kxStreamInfo* streamInfo);

    // [main thread, nothing rendering] Takes the rates, applies every parameter, sets every
    // arpeggio idle (without note-offs) and empties the held keys.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [audio thread] Takes the stream's rates when they are valid, whatever the mask.
    void hostInfoChanged(unsigned mask, double value) override;
    // [audio thread] One parameter's effect.
    void applyParameter(int index, float value);
    // [audio thread] Keys start, join and stop arpeggios; the rest passes to the children.
    bool handleMidi(const uint8_t* message) override;
    // [audio thread] Renders the children split at every arpeggio event.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    // [audio thread] 'stld': the activity level (float); other codes: size 0, null.
    const void* getData(uint32_t code, int* size) override;

    // Folds a note into the chosen key (1..126 at the ends). [audio thread]
    int quantizeToScale(int note) const;
    const ComplexArp& arp(int i) const { return arps_[i]; }
    const NoteList& heldKeys() const { return noteList_; }
    double samplesPerBeat() const { return samplesPerBeat_; }

private:
    friend class ComplexArp;
    void refreshRates();
    void buildChordSteps(ComplexArp& a, int note, bool arm);
    void buildHeldSteps(ComplexArp& a);
    int chooseArp() const;
    int runningTwin() const;
    bool anyRunning() const;
    int nextDue(int64_t& at) const;
    void noteOn(const uint8_t* event);
    void noteOff(const uint8_t* message, int note);
    void sendNoteOn(int note, int velocity);
    void sendNoteOff(int note);
    void passOn(const uint8_t* message) { ZxMidiPart::handleMidi(message); }

    NoteList noteList_;
    int32_t polyMode_ = 1;
    bool resetRequest_ = false;
    double stepBeats_ = 0.25;
    float swing_ = 0.0f;
    float gate_ = 0.52f;
    bool patternChanged_ = false;
    bool resetChanged_ = false;
    int32_t mode_ = kUp;
    bool active_ = true;
    bool pedalMono_ = false, pedalPoly_ = false;
    float ledLevel_ = 0.0f;
    bool playedSinceQuery_ = false;
    bool addOctave_[kOctaves] = {true, false, false};
    bool addDegree_[kDegrees] = {false, true, false, true, false, false};
    int32_t scale_ = 0;
    uint8_t noteOnEvent_[arpeggio::kNoteEventSize] = {};
    ComplexArp arps_[kArps];
    uint8_t noteSounding_[128] = {};

    double samplesPerBeat_ = 22050.0;
    double beatsPerSample_ = 1.0 / 22050.0;
    int64_t blockStart_ = 0; // absolute sample of the block about to run
};

} // namespace Orb::Zx
