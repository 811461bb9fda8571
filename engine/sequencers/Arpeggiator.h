#pragma once
// Arpeggiator: plays the held keys one after another (or as chords) at a tempo-related rate with
// a 50% gate, over up to four octaves; while switched off it passes every event through.
#include "engine/core/ZxMidiPart.h"
#include "engine/core/ZxModule.h"
#include "engine/sequencers/NoteList.h"

#include <cstdint>

namespace Orb::Zx {

// The arpeggiator's note logic and timing without the module around it. It talks to the part
// it drives through Output: events go to the child, audio is rendered in pieces split at ticks.
class ArpeggiatorCore {
public:
    enum Mode { kUp, kDown, kUpAndDown, kUpThenDown, kPlayOrder, kRandom, kChord, kModeCount };
    enum Retrigger { kRetrigOff, kRetrigFirst, kRetrigEach };
    enum RunState { kStopped, kRunning, kStopping };
    static constexpr int kRateItems = 10;
    static const double kRateBeats[kRateItems]; // step length per Rate item, in beats
    static constexpr int kStepCount = 16;
    static constexpr int kEventSize = 32;

    class Output {
    public:
        virtual ~Output() = default;
        // Hands one 32-byte event to the child part. [audio thread]
        virtual void sendToChild(const uint8_t* event) = 0;
        // Renders the child for frames samples starting at offset within the block. [audio thread]
        virtual void renderChild(int offset, int frames) = 0;
        // A tick is about to run framesDone samples into the block. [audio thread]
        virtual void beforeTick(int framesDone) { (void)framesDone; }
    };

    explicit ArpeggiatorCore(Output& out) : out_(out) {}

    // [any thread] control setters (plain stores)
    void setActive(bool on) { active_ = on; }
    void setRateItem(int item);
    void setLatch(bool on) { latch_ = on; }
    void setRetrigger(int r) { retrigger_ = r; }
    void setMode(int mode) { mode_ = mode; }
    void setOctaves(int octaves) { octaves_ = octaves < 1 ? 1 : octaves > 4 ? 4 : octaves; }

    // Empties the held and sounding notes and stops; active and latch count as unchanged.
    // [main thread]
    void reset();
    // Handles one event (engine note-on 0x10/0x60, MIDI 0x80/0x90/0xB0, anything else passes).
    // [audio thread]
    void handleMidi(const uint8_t* event);
    // Renders one block of frames at the given tempo (samples per beat; values that are not
    // positive and finite keep the last valid tempo). [audio thread]
    void process(int frames, int offset, double samplesPerBeat);

    // Current step 0..15 while running or stopping, else -1. [any thread]
    int stepPosition() const { return runState_ != kStopped ? stepPos_ : -1; }
    // Step lamp level; each query clears the step trigger. [audio thread]
    float takeLampLevel();

    int runState() const { return runState_; }
    int soundingCount() const { return soundingCount_; }
    const arpeggio::NoteList& heldNotes() const { return notes_; }

private:
    void noteOn(const uint8_t* event);
    void start();
    void tick();
    void playStep();
    void playNote(const uint8_t* held, int note);
    void sendShort(uint8_t status, uint8_t d1, uint8_t d2);
    void stopSoon();

    Output& out_;
    arpeggio::NoteList notes_;
    double stepBeats_ = 0.25;
    int mode_ = kUp, retrigger_ = kRetrigFirst, octaves_ = 1;
    bool active_ = true, prevActive_ = true, latch_ = false, prevLatch_ = false;
    bool sustain_ = false, restartPending_ = false;
    int runState_ = kStopped;
    int stepPos_ = -1;
    int noteIndex_ = 0, direction_ = 1, octave_ = 0;
    int countdown_ = 0;
    double remainder_ = 0.0;
    double samplesPerBeat_ = 22050.0;
    uint8_t sounding_[arpeggio::kNoteListCapacity] = {};
    int soundingCount_ = 0;
    float lamp_ = 0.0f;
    bool lampTrigger_ = false;
};

// The arpeggiator module of the product patch (type "Arpeggiator"): a MIDI part in front of the
// synthesizer, in time with the host tempo.
class Arpeggiator : public ZxModule<Arpeggiator, ZxMidiPart>, private ArpeggiatorCore::Output {
public:
    enum Parameter { kActive, kRate, kLatch, kRetrig, kMode, kOctaves, kParameterCount };
    static const kxParameterInfo kParameters[kParameterCount];
    static constexpr uint32_t kCodeStep = 17; // getData: the step position (int), -1 while stopped

    using ZxModule::ZxModule;
    // [main thread] Applies every parameter again and stops with no held or sounding notes.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [audio thread] Converts a value through its display type for the note logic.
    void applyParameter(int index, float value);
    // [audio thread] Collects keys while on, passes everything through while off; true.
    bool handleMidi(const uint8_t* message) override;
    // [audio thread] Renders the children, split at the arpeggio's ticks.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    // [audio thread] kCodeStep: the step (int); 'stld': the step lamp level (float).
    const void* getData(uint32_t code, int* size) override;

    const ArpeggiatorCore& core() const { return core_; }

private:
    void sendToChild(const uint8_t* event) override;
    void renderChild(int offset, int frames) override;
    void beforeTick(int framesDone) override;

    ArpeggiatorCore core_{*this};
    // The block being rendered, for the pieces the core asks for.
    const float** blockInputs_ = nullptr;
    float** blockOutputs_ = nullptr;
    unsigned* blockStatus_ = nullptr;
    double blockPosition_ = 0.0;
    int32_t stepAnswer_ = -1;
    float lampAnswer_ = 0.0f;
};

} // namespace Orb::Zx
