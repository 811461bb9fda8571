#pragma once
// ChordProcessor: the chord sequencer. Keys 48 and up define a chord (detected from the held keys,
// created on a scale degree, or detected and moved into the scale); keys 36..47 choose one of
// twelve chord patterns. In "Manual" the voiced chord sounds while the keys are held; in
// "Arpeggio" the first chord starts the current pattern, whose events are commands on the chord
// (strum, bass, arpeggio steps, all notes) played in time with the host.
//
// Timing: every pending event is kept as an absolute sample (pattern beats through the shared
// SequencerClock), so the block size moves no note. The block is cut at every event; each piece
// of the children sees its own start as the song position.
//
// Threads: parameters, setData and getData on the main thread; pattern memory written there is
// taken by the audio thread at its next block (the playing pattern re-syncs). Everything else
// runs on the audio thread; nothing allocates there.
#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/core/ZxMidiPart.h"
#include "engine/core/ZxModule.h"
#include "engine/sequencers/chord/ChordPattern.h"
#include "engine/sequencers/chord/ChordSeqModels.h"
#include "engine/sequencers/chord/ChordTiming.h"
#include "engine/sequencers/shared/PublishedRecord.h"
#include "engine/sequencers/shared/SequencerClock.h"
#include "framework/FourCC.h"

namespace Orb::Zx {

class ChordProcessor : public ZxModule<ChordProcessor, ZxMidiPart> {
public:
    enum Parameter {
        kActive, kLatch, kSpeed, kSync, kChordMode, kScale, kRoot, kAdd76, kAdd9, kChordLayout,
        kTranspose, kMode, kChordTime, kGrooveMode, kGrooveDepth, kHumanizeDepth, kHumanizeMode,
        kCorrectMode, kBassLimit, kAutoInversion, kDummy1, kDummy2, kPhrase1,
        kRandDepth = kPhrase1 + 12, kRandParamReorder, kRandParamVelo, kRandParamType, kGrid,
        kParameterCount
    };
    static const kxParameterInfo kParameters[kParameterCount];
    // The records up to AutoInversion are the host's; the rest are stored and edited only.
    static constexpr int kPublicCount = kDummy1;

    static constexpr int kPatterns = 12;
    static constexpr int kBaseKey = 36;
    static constexpr int kChordKey = kBaseKey + kPatterns;
    static constexpr int kMaxChordNotes = 10;
    static constexpr int kMaxHeld = 16;
    static constexpr int kMaxPending = 96;
    static constexpr int kCommands = 127;

    static constexpr int32_t kCodePattern1 = 22, kCodeEditorState = 40, kCodeChordName = 41, kCodeKeySpread = 42,
                             kCodeImport = 43, kCodeStart = 44, kCodeStop = 45, kCodeTransport = 46,
                             kCodePosition = 47, kCodePatternModel = 48, kCodeMultiPatternModel = 49,
                             kCodePatternName = 50;
    static constexpr uint32_t kCodePlay = orb::fourCC("play"), kCodeStopText = orb::fourCC("stop"),
                              kCodeReset = orb::fourCC("Zxzz"), kCodeTran = orb::fourCC("tran"),
                              kCodePatt = orb::fourCC("patt"), kCodeCADi = orb::fourCC("CADi"),
                              kCodeCADs = orb::fourCC("CADs"), kCodeRequests = orb::fourCC("prer"),
                              kCodeScale = orb::fourCC("scal"), kCodeCursor = orb::fourCC("curp"),
                              kCodeLoopFrames = orb::fourCC("lpfr");
    // Samples a chord's keys may take before the next key counts as a new chord; how long after
    // the last key is released a running pattern stops; how long a chord must sound before it
    // becomes the voice-leading reference, and how long after release the reference is kept.
    static constexpr int32_t kChordWindow = 5000, kReleaseGrace = 100, kCaptureAfter = 5000,
                             kForgetAfter = 70000;

    ChordProcessor(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    ~ChordProcessor() override;

    // [main thread, nothing rendering] Rates from the stream, every parameter applied, stopped.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [audio thread] Rates; a stop resets the play state, a jump re-syncs a running pattern.
    void hostInfoChanged(unsigned mask, double value) override;
    void applyParameter(int index, float value);
    // [any thread] Stores the value; a scale or root change in Create or Detect/Correct mode is
    // sent up as 'scal' unless it came from a received 'scal'.
    void setParameter(int index, float value) override;
    // [main thread] Tells observers what the audio thread flagged.
    void idle() override;
    // [audio thread] Keys define chords and choose patterns; other messages go to the children.
    bool handleMidi(const uint8_t* message) override;
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    bool setData(uint32_t code, const void* data, int size) override;
    const void* getData(uint32_t code, int* size) override;

    // [main thread] Pattern p written as a Standard MIDI File, played with the chord the audio
    // thread voiced last; the bytes stay valid until the next export. Null when nothing is written.
    const uint8_t* exportMidiFile(int p, int* length);

    // [main thread] Randomises pattern p by the "Q.U.I.L.T." parameters (depth, new rhythm,
    // velocities, strum types); the audio thread takes the result at its next block.
    void randomizePattern(int p);

    // [main thread] What the editing models reach. The main thread's copy of pattern p (the
    // audio thread takes it at its next block once committed); the pattern the audio thread
    // plays; the state last received for p; the velocity of new notes ('dfvl' of the node above,
    // else 127); the randomizer by the "Q.U.I.L.T." parameters; the play cursor in pattern beats
    // (false when there is none; with running only while the pattern runs); the ordinals of the
    // start events sounding; a pattern start as by its key, and the release of the last one.
    ChordPattern& editable(int p) { return shared_[std::clamp(p, 0, kPatterns - 1)]; }
    void commitPattern(int p, bool notify = true);
    int shownPattern() const { return shownPattern_.load(std::memory_order_relaxed); }
    const ChordPattern& loaded(int p) const { return loaded_[std::clamp(p, 0, kPatterns - 1)]; }
    int defaultVelocity();
    void randomize(ChordPattern& pattern);
    bool shownCursor(float* cursor, bool runningOnly) const;
    int soundingEvents(int32_t* ordinals, int capacity) const;
    void requestPattern(int p);
    void requestRelease();

    bool running() const { return running_; }
    int chordRoot() const { return chordRoot_; }
    int chordType() const { return chordType_; }
    int transposeBase() const { return transposeBase_; }
    const int32_t* chordNotes() const { return chordNotes_; }
    int32_t attackDelay() const { return delays_.attackDelay; }
    int32_t holdDelay() const { return delays_.holdDelay; }
    // [audio thread, or main thread with nothing rendering] The pattern the audio thread plays.
    const ChordPattern& pattern(int p) const { return *playing_[std::clamp(p, 0, kPatterns - 1)].current(); }

private:
    enum Kind : uint8_t { kPatternStart = 1, kPatternEnd = 2, kDelayedNote = 3, kDelayedChord = 4, kReleaseEnd = 5 };
    struct Pending {
        int64_t at = 0;
        uint8_t kind = 0;
        int16_t index = 0; // pattern event (kinds 1, 2) or command (kind 3)
        uint8_t note = 0, velocity = 0;
    };

    void refreshRates();
    void handleKey(uint8_t status, int key, int velocity);
    void defineChord(bool again);
    void playChord();
    void releaseChord();
    void retuneChord();
    float voicingDistance(int octave, int inversion) const;
    void runTimers(int64_t now);
    void keyTiming();
    void queueChordStart(int32_t delay);
    void forgetKeyNote(int note);
    void updatePlayMode();
    void publish();
    double cursorOf(double position) const;
    void startPattern();
    void refreshPattern();
    void scheduleEvent(int index);
    void resetPlayState();
    void fire(const Pending& e, int offset);
    void performCommand(int command, int velocity, int strumType, int offset);
    void soundNote(int command, int note, int velocity, int delay);
    void releaseKeyNotes(int command);
    int arpStep(bool tableA, int mode, int pointer);
    void queue(int64_t at, Kind kind, int index, int note = 0, int velocity = 0);
    void cancel(Kind kind);
    int nextDue() const;
    void sendNote(int note, int velocity);
    void sendPlay(uint8_t on);
    double hostBeats() const;
    double targetOf(double patternBeat);
    const ChordPattern& current() const { return *playing_[currentPattern_].current(); }

    // Pattern memory. shared_ is the main thread's working copy (the editor writes it), committed_
    // its copy of what was last handed over; each commit publishes a whole new record that the
    // audio thread adopts at its next block. Only playing_ is read by the audio thread.
    PublishedRecord<ChordPattern> playing_[kPatterns];
    ChordPattern shared_[kPatterns];
    ChordPattern committed_[kPatterns];
    ChordPattern loaded_[kPatterns];
    std::unique_ptr<ChordSeqPatternModel> patternModel_;
    std::unique_ptr<ChordSeqMultiPatternModel> multiModel_;
    static constexpr int kSoundingWords = ChordPattern::kMaxEvents / 64;
    std::atomic<uint64_t> shownSounding_[kSoundingWords] = {};
    uint64_t sounding_[kSoundingWords] = {};
    std::atomic<int32_t> releaseRequest_{-1};
    int lastStarted_ = -1;
    bool startedShown_ = false;
    char chordName_[16] = " ";
    char patternName_[16] = "Pattern 1";
    int32_t transport_[7] = {-1, 0, -1, 0, -1, -1, -1};

    SequencerClock clock_;
    chords::ChordDelays delays_;
    Pending pending_[kMaxPending];
    int pendingCount_ = 0;

    int8_t held_[kMaxHeld] = {};
    int heldCount_ = 0;
    int32_t chordNotes_[kMaxChordNotes] = {};
    int32_t soundingNotes_[kMaxChordNotes] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    int32_t leadNotes_[kMaxChordNotes] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    // Voice-leading timers as absolute samples (-1 stopped), so the block size moves nothing.
    int64_t captureAt_ = -1, forgetAt_ = -1;
    // Samples since the first key of the current chord (-1 before any), keys that came within it.
    int32_t chordClock_ = -1, quickKeys_ = 0, keySpread_ = 0;
    bool delayedChord_ = false, chordSounding_ = false, commandEcho_ = false, revoicePending_ = false;
    int createKey_ = -1;
    int32_t byPitch_[kMaxChordNotes] = {};
    int32_t byPitchVelocity_[kMaxChordNotes] = {};
    int chordCount_ = 0;
    int32_t keyNotes_[kCommands][kMaxChordNotes];
    int chordRoot_ = 0, chordType_ = 0, chordOctave_ = 0;
    int createdRoot_ = -1, createdType_ = -1;
    int loudest_ = 0;
    bool newChord_ = true;
    int arpPosition_ = 0, pingPongDown_ = 0;
    int arpPointer_[3] = {};

    bool active_ = true, latch_ = false, patternMode_ = true, autoInversion_ = true;
    int syncMode_ = 0, chordMode_ = 0, scale_ = 1, scaleRoot_ = 0, addedNotes_ = 0, layout_ = 0;
    int transposeBase_ = 24, heldNoteMode_ = 1, bassLimit_ = 24;
    float strumTime_ = 0.002f, humanizeVelocity_ = 0.0f, humanizeTiming_ = 0.0f, humanizeValue_ = 0.3f;
    int humanizeMode_ = 0;
    bool running_ = false, playSent_ = false, startedByCommand_ = false;
    int currentPattern_ = 0, currentEvent_ = -1;
    static constexpr int32_t kRequestByCommand = 0x100;
    std::atomic<int32_t> startRequest_{-1}; // a pattern, marked when a command starts it
    SequencerGroove groove_;
    platform::RandomStream grooveRandom_{0x5eed};
    bool scaleFromMessage_ = false;
    char keySpreadText_[64] = {};

    // What the main thread reads of the audio thread's state, published at every block end.
    std::atomic<bool> shownRunning_{false}, shownCursorValid_{false};
    std::atomic<float> shownPosition_{0.0f}, shownCursor_{0.0f}, shownBarLength_{4.0f}, shownRate_{48000.0f};
    std::atomic<int32_t> shownLoopFrames_{0}, shownChord_[2] = {}, shownKeySpread_{0}, shownPattern_{0};
    // getData answers that are copies (main thread).
    union {
        float f;
        int32_t i;
    } shownValue_ = {0.0f};
    int32_t shownChordValue_[2] = {};
    // The chord and the settings an export plays it with.
    std::atomic<int32_t> shownNotes_[kMaxChordNotes] = {}, shownNoteCount_{0}, shownRoot_{0}, shownLoudest_{0},
        shownTranspose_{24};
    std::atomic<float> shownStrum_{0.002f}, shownHumanize_{0.0f}, shownSamplesPerBeat_{24000.0f},
        shownTempo_{120.0f};
    std::unique_ptr<uint8_t[]> exportBuffer_;
    // Notifications raised on the audio thread, delivered by idle.
    std::atomic<bool> transportChanged_{false}, chordNameChanged_{false}, patternChanged_{false},
        playStateChanged_{false};
    std::atomic<bool> stopRequest_{false};
    uint8_t triggerVelocity_ = 100;
    kxDSP_Parent* grandparent_ = nullptr;
};

} // namespace Orb::Zx
