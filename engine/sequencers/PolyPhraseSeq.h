#pragma once
// PolyPhraseSeq: the polyphonic phrase sequencer. Twelve phrases of up to 1024 note events; a
// trigger key (base key 36 .. 47) selects and starts a phrase, keys above transpose it, and the
// phrase plays into the child instrument in time with the host, with groove, velocity rules,
// accents, note repeat and a double-trigger guard.
//
// Threads: MIDI, blocks, host changes and firing run on the audio thread and own the playback
// state. setData, getData and idle run on the main thread: phrase edits reach the audio thread
// whole through PublishedRecord, requests and parameter changes as atomics taken at the start of
// the next block, and the audio thread reports back through atomics and flags that idle turns
// into notifications.
#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/core/ZxMidiPart.h"
#include "engine/core/ZxMidiPartNotes.h"
#include "engine/core/ZxModule.h"
#include "engine/content/MidiFile.h"
#include "engine/sequencers/PhraseEditing.h"
#include "engine/sequencers/PhraseRecord.h"
#include "engine/sequencers/shared/HandBack.h"
#include "engine/sequencers/shared/PublishedRecord.h"
#include "engine/sequencers/shared/SequencerClock.h"
#include "engine/sequencers/shared/TriggerGuard.h"
#include "framework/FourCC.h"
#include "platform/Random.h"

namespace Orb::Zx {

class PolyPhraseSeqPatternModel;
class PolyPhraseSeqMultiPatternModel;
class PolyPhraseRandomize;

class PolyPhraseSeq : public ZxModule<PolyPhraseSeq, ZxMidiPartArp> {
public:
    enum Parameter {
        kActive,
        kLatch,
        kSpeed,
        kSync,
        kGrooveDepth,
        kGrooveMode,
        kHumanizeVelo,
        kHumanizeTime,
        kScale,
        kDummy1,
        kDummy2,
        kGrid,
        kNoteRange,
        kRandDepth,
        kRandParamReorder,
        kRandParamLev,
        kRandParamFilter,
        kRandParamDecay,
        kRandParamPan,
        kPhrase1,
        kPhraseName1 = kPhrase1 + 12,
        kFillMode1 = kPhraseName1 + 12,
        kMaxNoteLength = kFillMode1 + 12,
        kNoteRepeat,
        kNoteRepeatMode,
        kNoteRepeatModeDepth,
        kVeloOffset,
        kDynamics,
        kAccentuate,
        kAccentuateMode,
        kParameterCount
    };
    static constexpr int kPublicCount = 9;
    static constexpr int kPhrases = 12;
    static constexpr int kNameBytes = 128;
    static constexpr int kLongestName = 125;
    static constexpr int kBaseKey = 36;
    static constexpr int kKeyMapEntries = 80;
    static constexpr int kLabelBytes = 16;
    static constexpr int kExportBytes = 65504; // the export writer's usable room
    static const kxParameterInfo kParameters[kParameterCount];

    enum NoteRange { kTriggerPhrase, kTransposePhrase, kPlayNotes };
    enum FillMode { kFillOff, kAutoFill, kWhileHeld };

    // Message codes (setData / getData).
    static constexpr uint32_t kCodeRecord = 65, kCodePlay = 66, kCodeStop = 67, kCodeTransport = 68,
                              kCodeLoopPosition = 69, kCodeLoopFraction = 75, kCodeSounding = 78,
                              kCodePatternLabel = 82, kCodeKeyLabel = 83, kCodeKeyMap = 84,
                              kCodeTransposeKey = 85, kCodeTotalSize = 86, kCodePatternModel = 80,
                              kCodeMultiPatternModel = 81;
    static constexpr uint32_t kCodePlayCC = orb::fourCC("play"), kCodeStopCC = orb::fourCC("stop"),
                              kCodeTransportCC = orb::fourCC("tran"), kCodePattern = orb::fourCC("patt"),
                              kCodeRequests = orb::fourCC("prer"), kCodeNewGroove = orb::fourCC("nwgr"),
                              kCodeKeyRange = orb::fourCC("keyr"), kCodeScale = orb::fourCC("scal"),
                              kCodeBeat = orb::fourCC("beat"), kCodeCurrentPosition = orb::fourCC("curp"),
                              kCodeLoopFrames = orb::fourCC("lpfr"), kCodeGroove = orb::fourCC("grve"),
                              kCodeDisplayLayout = orb::fourCC("CADi"),
                              kCodeDisplayCells = orb::fourCC("CADs"), kCodeStart = orb::fourCC("strt"),
                              kCodeWish = orb::fourCC("wish"), kCodeRecordQuantise = orb::fourCC("auqu"),
                              kCodeRecordCC = orb::fourCC("reco"), kCodeImport = orb::fourCC("imai"),
                              kCodeDefaultVelocity = orb::fourCC("dfvl");
    // Queue entries of the ring (byte 0 0x80) with a command word instead of a note-off.
    static constexpr int32_t kCommandFill = 99, kCommandReturn = 101;
    // The text of the double-trigger log line.
    static constexpr const char* kDoubleTriggerText =
        "PhraseSeq: double trigger detected and blocked [ patt %d, eve %d ]";

    // [main thread] The initial phrases, names, labels and key map; every parameter at its default.
    PolyPhraseSeq(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    ~PolyPhraseSeq() override;

    // [main thread, nothing rendering] Applies every parameter, takes the rates from the stream
    // and stops with nothing sounding.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [any thread] Stores, notifies and hands the value to the audio thread (applied at its next
    // block); a Scale change not made by 'scal' is told to the grandparent at once.
    void setParameter(int index, float value) override;
    // [audio thread; main thread in construction and prepare] One parameter's effect.
    void applyParameter(int index, float value);
    // [main thread] Phrases, names and the commands of the message table; 'Zxpc' from the patch.
    bool setData(uint32_t code, const void* data, int size) override;
    // [main thread] Answers in buffers owned by the part, valid until the next such request.
    const void* getData(uint32_t code, int* size) override;
    // [audio thread] Host transport changes: rates, stop, re-sync on a start or a jump.
    void hostInfoChanged(unsigned mask, double value) override;
    // [audio thread] One block: requests, the children split at the queued events, the clock.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    // [audio thread] Keys select, transpose, start and stop; everything else passes on.
    bool handleMidi(const uint8_t* message) override;
    // [audio thread] Carries out the queued entry at the head.
    void fireScheduledEvent(int32_t offset) override;
    // [main thread] Notifications, freeing of replaced phrases, then the observers.
    void idle() override;

    // ---- read by tests and editors ----
    // [any thread] As of the end of the last block.
    bool running() const { return shownRunning_.load(std::memory_order_acquire); }
    double playPosition() const { return shownPosition_.load(std::memory_order_acquire); }
    int currentPhrase() const { return shownPhrase_.load(std::memory_order_acquire); }
    // [main thread] The stored phrase k (the editor's copy), null for k out of range.
    const PhraseRecord* phrase(int k) const;
    // [any thread] Recording is on (as of the end of the last block).
    bool recording() const { return shownTransport_[2].load(std::memory_order_relaxed) == 1; }

    // ---- editing, for the models [main thread] ----
    // Every operation takes a phrase index; out of range changes nothing. Edits work on the
    // editor's copy; commitPhrase hands it to the audio thread, which re-syncs its cursor when
    // the phrase plays.
    PhraseRecord* editable(int k);
    void commitPhrase(int k);
    // The loaded copy of phrase k (its state at the last load or import).
    const PhraseRecord* loaded(int k) const;
    void takeLoadedCopy(int k);
    int editedPhrase() const { return editPhrase_; }
    // The highest note the editor offers: the parent's 'keyr' answer, else 127.
    int highestEditorNote() const;
    // The edit grid in beats.
    float gridLength();
    // The sounding note of stored note n with the part's transposition and scale.
    int soundingNote(int n) const;
    // Appends an event (level < 0: the default velocity; length <= 0: the grid) and, with
    // sortNow, sorts and resolves overlaps around it; answers its index, or -1 when full.
    int addEvent(int k, float start, int note, float level, bool sortNow, float length, bool notify);
    void deleteEvent(int k, int index);
    void shiftOctave(int k, bool down);
    void transposeToTriad(int k, bool minor);
    bool copyPhraseTo4Bars(int k);
    // Writes the playing transposition (and scale) into phrase k and sets the transposition to 0.
    void fixPhraseTransposition(int k);
    // Tells the pattern model that the content changed.
    void notifyPatternModel();
    // MIDI exchange: export (bytes valid until the next export), import (false, unchanged, when
    // the bytes hold no notes; k < 0 imports into phrase 0 and copies it to all twelve), the
    // exchange records for export and those an editor hands back for the next import.
    const uint8_t* exportMidiFile(int* length, int k);
    bool importMidiFile(int k, const uint8_t* bytes, int length);
    bool importMidiReader(int k, const MidiFileReader& merged);
    const PhraseEditing::ExchangeEvent* buildExchangeEvents(int k, int* count);
    void setExchangeEvents(const void* records, int length);
    // Requests taken by the audio thread at its next block.
    void requestPreviewOn(int row) { previewOnRequest_.store(row, std::memory_order_release); }
    void requestPreviewOff(int row) { previewOffRequest_.store(row, std::memory_order_release); }
    void requestStart(int k);
    void requestRelease();
    int sounding(int32_t* events, int capacity) const;
    float loopStartShown() const { return shownLoopStart_.load(std::memory_order_relaxed); }
    float loopEndShown() const { return shownLoopEnd_.load(std::memory_order_relaxed); }
    PolyPhraseRandomize& generator() { return *generator_; }
    PolyPhraseSeqPatternModel& patternModel() { return *patternModel_; }

private:
    struct PlayState;

    void processRequests(int resetByte);
    void adoptPhrases();
    void refreshRates();
    bool handleActive(const uint8_t* message);
    void triggerKey(const uint8_t* message, int note, int velocity);
    void releaseKey(int note);
    void startPhrase(int k, int velocity, uint8_t status);
    void selectPlaying();
    void resyncPlayCursor();
    void scheduleNextEvent();
    void resetPlayState();
    void buildDerivedPhrase();
    int transposeNoteInScale(int midiNote) const;
    void fireNote(const uint8_t* entry, int32_t offset);
    void sendShort(uint8_t status, uint8_t d1, uint8_t d2);
    void queueNoteOff(int note, int32_t delay);
    void queueCommand(int32_t command, int32_t delay);
    void tellGrandparentPlay(bool started);
    void setRunning(bool running);
    void updatePlayMode();
    void publishState();
    double hostBeats() const;
    const PhraseRecord* stored(int k) const;
    void storePhrase(int k, const PhraseRecord& record);
    void updatePatternLabel();
    void updateKeyLabel(int transposeKey);
    void applyRandomizeParameter(int index, float value);
    void takeRecordRequest();
    void recordNote(int note, int velocity);
    void growRecordedNotes(int frames);
    // [audio thread] Hands the recorded phrase to the main thread; final: the recording of it
    // ended (the main thread then publishes it, and playback moves to the published record).
    void handBackRecording(bool final);
    void takeRecordedPhrase();
    double recordPosition();
    double recordStepLimit() const;
    void adoptRecordBase();

    kxDSP_Parent* grandparent_ = nullptr;

    // ---- main thread ----
    std::unique_ptr<PhraseRecord> edited_[kPhrases]; // the editor's copies, answered by getData
    char names_[kPhrases][kNameBytes] = {};
    char patternLabel_[kLabelBytes] = {};
    char keyLabel_[kLabelBytes] = {};
    int32_t keyMap_[kKeyMapEntries][4] = {};
    std::unique_ptr<uint8_t[]> answer_; // getData of a phrase
    int32_t transportAnswer_[7] = {};
    int32_t intAnswer_ = 0;
    float floatAnswer_ = 0.0f;
    float grooveTable_[SequencerGroove::kTableEntries] = {};
    int32_t soundingAnswer_[2] = {};
    int32_t cellAnswer_[52] = {};
    platform::RandomStream mainRandom_{1};
    bool scaleFromMessage_ = false;
    std::unique_ptr<PhraseRecord> loaded_[kPhrases];
    std::unique_ptr<uint8_t[]> exportBuffer_;
    MidiFileWriter writer_;
    std::unique_ptr<PhraseEditing::ExchangeEvent[]> exchange_;
    int exchangeCount_ = 0;
    int lastAdded_ = -1;
    int editPhrase_ = 0;      // the phrase the models edit
    int lastShownPhrase_ = 0; // the audio thread's current phrase at the last idle
    int32_t lastSounding_[16] = {}; // the sounding events at the last idle
    int lastSoundingCount_ = 0;
    std::unique_ptr<PolyPhraseRandomize> generator_;
    std::unique_ptr<PolyPhraseSeqPatternModel> patternModel_;
    std::unique_ptr<PolyPhraseSeqMultiPatternModel> multiModel_;

    // ---- crossing ----
    PublishedRecord<PhraseRecord> published_[kPhrases];
    std::atomic<int32_t> startRequest_{-1};
    std::atomic<int32_t> releaseRequest_{-1};
    std::atomic<int32_t> previewOnRequest_{-1};
    std::atomic<int32_t> previewOffRequest_{-1};
    std::atomic<bool> commandStartRequest_{false}; // 'play': started by command
    std::atomic<bool> clearKeysRequest_{false};    // 'play', 'patt'
    std::atomic<bool> stopRequest_{false};         // 'stop'
    std::atomic<bool> forcedStopRequest_{false};   // 'Zxzz'
    std::atomic<int32_t> resetRequest_{-1};        // 'prer': the byte
    std::atomic<int32_t> highestKey_{127};
    std::atomic<int32_t> recordRequest_{-1};  // 'reco': 0 off, 1 on
    std::atomic<float> recordGridRequest_{1.0f / 64.0f};
    std::atomic<bool> zeroTranspositionRequest_{false};
    // Recording hands the recorded phrase back to the main thread.
    HandBack<RecordedPhrase<PhraseRecord>> recordHandBack_;
    std::atomic<uint32_t> recordAck_{0}; // the serial idle has published
    std::atomic<int32_t> shownTransposition_{0};
    std::atomic<double> shownTempo_{120.0};
    std::atomic<int32_t> shownSoundingCount_{0};
    std::atomic<int32_t> shownSoundingEvents_[16];
    std::atomic<bool> grooveStale_{true};
    // Audio -> main, as of the end of the last block.
    std::atomic<bool> shownRunning_{false};
    std::atomic<double> shownPosition_{0.0};
    std::atomic<int32_t> shownPhrase_{0};
    std::atomic<float> shownLoopStart_{0.0f}, shownLoopEnd_{8.0f};
    std::atomic<double> shownSamplesPerBeat_{24000.0};
    std::atomic<double> shownBarLength_{4.0};
    std::atomic<int32_t> shownBeat_{-1};
    std::atomic<int32_t> shownTransport_[7];
    std::atomic<int32_t> shownLastPlayed_{-1}, shownFirstSounding_{-1};
    std::atomic<uint32_t> shownPitchClasses_{0};
    std::atomic<int32_t> shownTransposeKey_{0};
    std::atomic<int32_t> shownScale_[2];
    // Notification flags, raised on the audio thread and delivered by idle.
    std::atomic<bool> modelChanged_{false}, listChanged_{false}, scaleChanged_{false},
        transportChanged_{false}, labelChanged_{false}, keyLabelChanged_{false};

    // ---- audio thread ----
    std::unique_ptr<PlayState> play_;
};

// [main thread] Create function of the registry type "PolyPhraseSeq".
kxDSP* createPolyPhraseSeq(kxDSP_Parent* parent, kxStreamInfo* streamInfo);

} // namespace Orb::Zx
