#pragma once
// MonoPianoRoll: the monophonic piano-roll phrase sequencer. Twelve phrases of up to 64 note
// events (level, pan, cutoff, decay and a glide mark each); a trigger key (base key 36 .. 47)
// selects and starts a phrase, keys above re-trigger it, transpose it or pass through, and the
// phrase plays one note at a time into the child instrument in time with the host, with groove,
// a scale and a double-trigger guard. A gliding note overlaps the one before it by 10 samples
// and is announced by controller 84 value 128.
//
// Threads: MIDI, blocks, host changes and firing run on the audio thread and own the playback
// state. setData, getData and idle run on the main thread: phrase edits reach the audio thread
// whole through PublishedRecord, requests as atomics taken at the start of the next block.
#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/core/ZxMidiPart.h"
#include "engine/core/ZxModule.h"
#include "engine/content/MidiFile.h"
#include "engine/sequencers/PhraseEditing.h"
#include "engine/sequencers/pianoroll/MonoPhraseRecord.h"
#include "engine/sequencers/shared/EditHistory.h"
#include "engine/sequencers/shared/HandBack.h"
#include "engine/sequencers/shared/PatternModels.h"
#include "engine/sequencers/shared/PublishedRecord.h"
#include "engine/sequencers/shared/UndoablePartModel.h"
#include "engine/sequencers/shared/SequencerClock.h"
#include "framework/FourCC.h"
#include "platform/Random.h"

namespace Orb::Zx {

class MonoPianoRollPatternModel;
class PolyPhraseRandomize;
struct PhraseRecord;

class MonoPianoRoll : public ZxModule<MonoPianoRoll, ZxMidiPartArp> {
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
        kKeyFollow,
        kPosFollow,
        kViewPhrase,
        kViewKey,
        kViewBar,
        kViewPage,
        kNoteRange,
        kEditTool,
        kRandDepth,
        kRandParamReorder,
        kRandParamLev,
        kRandParamFilter,
        kRandParamDecay,
        kRandParamPan,
        kRandParamGlide,
        kPhrase1,
        kPhraseName1 = kPhrase1 + 12,
        kFillMode1 = kPhraseName1 + 12,
        kResetView = kFillMode1 + 12,
        kParameterCount
    };
    static constexpr int kPublicCount = 9;
    static constexpr int kPhrases = 12;
    static constexpr int kNameBytes = 128;
    static constexpr int kLongestName = 125;
    static constexpr int kBaseKey = 36;
    static const kxParameterInfo kParameters[kParameterCount];

    enum NoteRange { kTriggerPhrase, kTransposePhrase, kPlayNotes };

    static constexpr uint32_t kCodePlay = 73, kCodeStop = 74, kCodeTransport = 75, kCodeRelease = 77,
                              kCodePosition = 80, kCodeLoopFraction = 86, kCodeLoopEnd = 88,
                              kCodeLoopStart = 89, kCodeSounding = 91, kCodeImportData = 65,
                              kCodeImportDataAll = 66, kCodeImportFile = 67, kCodeImportFileAll = 68,
                              kCodeImportDataAll2 = 70, kCodeExchange = 71, kCodeRecord = 72, kCodeEdit = 78,
                              kCodeSelected = 81, kCodeLastAdded = 83, kCodeExport = 85, kCodePatternModel = 93,
                              kCodeView = 79, kCodeLoopLength = 90, kCodeRandomSteps = 92,
                              kCodeResetView = 63, kCodeStartPhrase = 76;
    // The view block of getData kCodeView: a header, then six columns of 4096 slots.
    static constexpr int kViewBytes = 98332, kViewHeader = 28, kViewSlots = 4096;
    static constexpr uint32_t kCodePlayCC = orb::fourCC("play"), kCodeStopCC = orb::fourCC("stop"),
                              kCodeTransportCC = orb::fourCC("tran"), kCodePattern = orb::fourCC("patt"),
                              kCodeReleaseCC = orb::fourCC("untr"), kCodeNewGroove = orb::fourCC("nwgr"),
                              kCodeScale = orb::fourCC("scal"), kCodeBeat = orb::fourCC("beat"),
                              kCodeCurrentPosition = orb::fourCC("curp"), kCodeLoopFrames = orb::fourCC("lpfr"),
                              kCodeGroove = orb::fourCC("grve"), kCodeStart = orb::fourCC("strt"),
                              kCodeForcedStop = orb::fourCC("Zxzz"), kCodeDisplayCells = orb::fourCC("CADs"),
                              kCodeRecordCC = orb::fourCC("reco"), kCodeImportCC = orb::fourCC("imai"),
                              kCodeDefaultVelocity = orb::fourCC("dfvl"), kCodeDisplayLayout = orb::fourCC("CADi"),
                              kCodeViewNotice = orb::fourCC("vwpt"), kCodeRandomNotice = orb::fourCC("rand");
    static constexpr int kRandomHistoryEntries = 10;
    // Edit commands (setData kCodeEdit, four ints {command, a, b, c}).
    enum EditCommand {
        kEditAdd,
        kEditCopyEvent,
        kEditDelete,
        kEditResize,
        kEditMove,
        kEditMute,
        kEditValue,
        kEditDraw,
        kEditGestureEnd,
        kEditGestureBegin,
        kEditGlide = 13,
        kEditMacro,
        kEditCopyPhrase,
        kEditClear,
        kEditPastePhrase,
        kEditRandomize,
        kEditRandomBack,
        kEditRandomForward,
        kEditPreviewOn,
        kEditPreviewOff,
        kEditKeepOff,
        kEditKeepOn,
        kEditGestureStart
    };
    enum Macro {
        kMacroRevert,
        kMacroOctaveUp,
        kMacroOctaveDown,
        kMacroFixTransposition,
        kMacroMinorTriad,
        kMacroMajorTriad,
        kMacroCopyHalf,
        kMacroPasteHalf,
        kMacroFixLengths,
        kMacroInvertLane
    };
    static constexpr const char* kDoubleTriggerText =
        "PhraseSeq: double trigger detected and blocked [ patt %d, eve %d ]";

    // [main thread] Twelve empty phrases (loop 0..8), every parameter at its default.
    MonoPianoRoll(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    ~MonoPianoRoll() override;

    bool prepare(kxStreamInfo* streamInfo) override;
    // [any thread] Stores, notifies and hands the value to the audio thread (next block).
    void setParameter(int index, float value) override;
    // [audio thread; main thread in construction and prepare] One parameter's effect.
    void applyParameter(int index, float value);
    bool setData(uint32_t code, const void* data, int size) override;
    const void* getData(uint32_t code, int* size) override;
    void hostInfoChanged(unsigned mask, double value) override;
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    bool handleMidi(const uint8_t* message) override;
    void fireScheduledEvent(int32_t offset) override;
    void idle() override;

    // [any thread] As of the end of the last block.
    bool running() const { return shownRunning_.load(std::memory_order_acquire); }
    double playPosition() const { return shownPosition_.load(std::memory_order_acquire); }
    int currentPhrase() const { return shownPhrase_.load(std::memory_order_acquire); }
    // [main thread] The stored phrase k (the editor's copy), null out of range.
    const MonoPhraseRecord* phrase(int k) const;

    // The note as it plays (minus 48) of stored note n with a transposition and a scale (mode
    // 0 off, 1 major, 2 minor; root 0..11). Not clamped: the caller drops notes outside MIDI.
    static int mapNote(int n, int transposition, int scaleMode, int root);

    // [main thread] Undo and redo of the edit phrase (the pattern model's operations).
    bool canUndo() const;
    bool canRedo() const;
    void undo();
    void redo();
    // [main thread] The time source of every undo history (tests inject theirs).
    void setUndoClock(const UndoHistory::Clock& clock);

private:
    struct PlayState;

    void processRequests();
    void adoptPhrases();
    void refreshRates();
    double hostBeats() const;
    bool handleActive(const uint8_t* message);
    void keyOn(const uint8_t* message, int key, int velocity);
    void keyOff(int key);
    void resyncPlayCursor();
    void scheduleNextEvent();
    void resetPlayState();
    void fireNote(const uint8_t* entry, int32_t offset);
    void advanceCursor(int index);
    void sendShort(uint8_t status, uint8_t d1, uint8_t d2);
    void tellGrandparentPlay(bool started);
    void updatePlayMode();
    void publishState();
    int playedNote(int storedNote) const;
    void storePhrase(int k, const MonoPhraseRecord& record);
    void publishPhrase(int k);
    void moveLoop(bool end, float value);
    void selectPlaying();

    // Editing (MonoPianoRollEditing.cpp) [main thread]
    bool editCommand(const int32_t* command);
    bool macro(int action);
    bool drawLane(int index, int value, int mode);
    MonoPhraseRecord& editRecord() { return *edited_[editPhrase_]; }
    bool validEvent(int index) const;
    float gridLength() const;
    float defaultVelocity();
    int viewPage() const;
    // The list item a stored parameter value gives.
    int item(int parameter, int items) const;
    void beginUndo(int k);
    void commitUndo(int k);
    void restoreGesture();
    void continueGesture();
    void finishEdit();
    // Tells the observer the view changed ('vwpt', then 'rand'); the block is built on request.
    void publishView();
    bool randomize();
    bool stepRandom(bool forward);
    void resetView();
    void applySnapshot(const MonoPhraseRecord& snapshot);
    // The edit phrase := snapshot, its count and loop kept valid; nothing published.
    void adoptSnapshot(const MonoPhraseRecord& snapshot);
    bool importMidiBytes(const uint8_t* bytes, int size, bool all);
    void buildView();
    bool setLoopLength(const void* data, int size);
    bool importMidiPath(const void* data, int size, bool all);
    bool importMidiReader(MidiFileReader& reader, bool all);
    bool setExchangeEvents(const void* data, int size);
    const void* exchangeEvents(int* size);
    const uint8_t* exportMidi(int* size);

    // Recording [audio thread]
    void takeRecordRequest();
    void adoptRecordBase();
    void recordNote(int key, int velocity);
    double recordPosition() const;
    void growRecordedNote();
    void clearRecordingFlags();
    void handBackRecording(bool final);
    // [main thread]
    void takeRecordedPhrase();

    kxDSP_Parent* grandparent_ = nullptr;

    // ---- main thread ----
    std::unique_ptr<MonoPhraseRecord> edited_[kPhrases];
    std::unique_ptr<MonoPhraseRecord> loaded_[kPhrases];
    std::unique_ptr<MonoPhraseRecord> answer_;
    char names_[kPhrases][kNameBytes] = {};
    int32_t transportAnswer_[7] = {};
    int32_t intAnswer_ = 0;
    float floatAnswer_ = 0.0f;
    float grooveTable_[SequencerGroove::kTableEntries] = {};
    int32_t soundingAnswer_[2] = {};
    platform::RandomStream mainRandom_{1};
    bool scaleFromMessage_ = false;
    int editPhrase_ = 0;
    int editSerial_ = 0, selected_ = -1, lastAdded_ = -1, lastDrawValue_ = 50;
    bool gestureRunning_ = false, keepMark_ = false, randomSeries_ = false;
    std::unique_ptr<MonoPhraseRecord> gestureCopy_, clipboard_, snapshot_;
    std::unique_ptr<UndoHistory> undo_[kPhrases];
    bool baselined_[kPhrases] = {};
    std::unique_ptr<MonoPianoRollPatternModel> model_;
    std::unique_ptr<PolyPhraseRandomize> generator_;
    std::unique_ptr<PhraseRecord> randomLine_;
    std::unique_ptr<RandomizeHistory> randomHistory_;
    std::unique_ptr<PhraseEditing::ExchangeEvent[]> exchange_;
    int exchangeCount_ = 0;
    std::unique_ptr<uint8_t[]> exportBuffer_;
    std::unique_ptr<uint8_t[]> view_;
    MidiFileWriter writer_;

    // ---- crossing ----
    PublishedRecord<MonoPhraseRecord> published_[kPhrases];
    std::atomic<int32_t> startRequest_{-1};
    std::atomic<int32_t> releaseRequest_{-1};
    std::atomic<bool> commandStartRequest_{false};
    std::atomic<bool> clearKeysRequest_{false};
    std::atomic<bool> stopRequest_{false};
    std::atomic<bool> forcedStopRequest_{false};
    std::atomic<bool> grooveStale_{true};
    std::atomic<bool> shownRunning_{false};
    std::atomic<double> shownPosition_{0.0};
    std::atomic<int32_t> shownPhrase_{0};
    std::atomic<int32_t> lastStarted_{0};
    std::atomic<float> shownLoopStart_{0.0f}, shownLoopEnd_{8.0f};
    std::atomic<double> shownSamplesPerBeat_{24000.0};
    std::atomic<double> shownBarLength_{4.0};
    std::atomic<int32_t> shownTransport_[7];
    std::atomic<int32_t> shownLastFired_{-1}, shownFirstSounding_{-1};
    std::atomic<bool> transportChanged_{false}, eventChanged_{false};
    std::atomic<bool> viewStale_{false}, viewResetRequest_{false};
    std::atomic<int32_t> recordRequest_{-1}; // 'reco': 0 off, 1 on
    std::atomic<int32_t> previewOnRequest_{-1}; // the row to preview
    std::atomic<bool> previewOffRequest_{false};
    HandBack<RecordedPhrase<MonoPhraseRecord>> recordHandBack_;
    std::atomic<uint32_t> recordAck_{0}; // the serial idle has published
    std::atomic<double> shownTempo_{120.0};
    std::atomic<int32_t> shownTransposition_{0};
    std::atomic<bool> zeroTranspositionRequest_{false};

    // ---- audio thread ----
    std::unique_ptr<PlayState> play_;
};

// The undo and redo of the piano roll's edit phrase, handed out by getData kCodePatternModel.
class MonoPianoRollPatternModel final : public UndoablePartModel<MonoPianoRoll> {
    using UndoablePartModel::UndoablePartModel;
};

// [main thread] Create function of the registry type "MonoPianoRoll".
kxDSP* createMonoPianoRoll(kxDSP_Parent* parent, kxStreamInfo* streamInfo);

} // namespace Orb::Zx
