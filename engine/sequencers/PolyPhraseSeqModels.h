/*
 * Declares the two editor-side models that share one sequencer part. The first shows a single
 * phrase as lanes, events, loop range and playing notes and takes the edits to it; the second
 * handles phrases whole: selecting, copying, clearing, importing and exporting them by pattern
 * number. Each keeps a raw pointer to the part, which must therefore stay alive as long as a model
 * is in use, and each has its own listener list. Undo is held per phrase, while the randomise
 * history is a single one for the model.
 */
#pragma once
// The editor's models of the phrase sequencer: the pattern model (getData 80) edits the phrase
// being edited, the multi-pattern model (getData 81) the set of twelve. Both work on the part's
// editor copies through its editing operations; every edit is handed to the audio thread whole.
// [main thread] Every operation.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/sequencers/PhraseRecord.h"
#include "engine/sequencers/shared/EditHistory.h"
#include "engine/sequencers/shared/ModelSupport.h"
#include "engine/sequencers/shared/PatternModels.h"

namespace Orb::Zx {

// A forward declaration is enough here because the models only store a pointer; code that calls
// into the part needs the full class.
class PolyPhraseSeq;

// One object answers five editor interfaces, so plain edits, macro actions, undo, randomising and
// buffered edit states all work with the same members below.
class PolyPhraseSeqPatternModel : public AbstractPatternDataModel,
                                  public MacroActionSequencerDataModel,
                                  public NewUndoableSequencerDataModel,
                                  public RandomizableSequencerDataModel,
                                  public EditStateBufferingDataModel {
public:
    // Sizes undo_ and baseline_, so an index into either has to lie in 0 to 11.
    static constexpr int kPhrases = 12;
    static constexpr int kRandomizeCapacity = 30;
    static constexpr int kMaxPlaying = 16;
    static constexpr int kValues = 6;
    enum MacroAction {
        kQuantize,
        kFixLength,
        kOctaveUp,
        kOctaveDown,
        kMinorTriad,
        kMajorTriad,
        kFixTransposition,
        kCopyTo4Bars,
        // Not an action: it stands last so that its value equals the number of actions, 8. A new
        // action goes before it.
        kMacroActionCount
    };

    explicit PolyPhraseSeqPatternModel(PolyPhraseSeq* part);
    ~PolyPhraseSeqPatternModel() override;

    // The time source of every undo history (tests inject theirs).
    void setClock(const UndoHistory::Clock& clock);
    // The randomise session is on (a randomize since the last edit).
    bool randomizeSessionOpen() const { return randomizeSession_; }

    // AbstractPatternDataModel
    size_t addListener(ModelListener::Callback callback, void* user) override;
    void removeListener(ModelListener::Callback callback, void* user) override;
    void notifyContentChanged() override;
    void notifyPlayStateChanged() override;
    int getLaneCount() override;
    PatternLaneInfo getLaneInfo(int lane) override;
    int getEventCount() override;
    int getValueLaneIndex(int kind) override;
    PatternEventView getEvent(int lane, int index) override;
    PatternEventView getLaneState(int lane) override;
    PlayingEventList getPlayingEvents() override;
    int getCurrentPattern() override;
    int setEventValue(int lane, int index, int kind, float value) override;
    bool setEventFlag(int lane, int index, int kind, bool on) override;
    int setEventLength(int lane, int index, float length) override;
    int setEventStart(int lane, int index, float start) override;
    int setEventStartAndNote(int lane, int index, float start, int hold, float mainValue) override;
    int deleteEvent(int lane, int index) override;
    int addEvent(int lane, float start, int mainValue) override;
    void editGesture(int operation) override;
    void setLoopStart(float fraction) override;
    void setLoopEnd(float fraction) override;
    void previewNoteOn(int row) override;
    void previewNoteOff(int row) override;
    float getPlayPosition() override;
    std::vector<float> getLoopRange() override;
    int getHighestNote() override;

    // MacroActionSequencerDataModel
    std::vector<NamedOption> getMacroActionNames() override;
    void performMacroAction(int id, float argument) override;
    void revertToLoaded() override;

    // NewUndoableSequencerDataModel
    bool canUndo() override;
    bool canRedo() override;
    void undo() override;
    void redo() override;

    // RandomizableSequencerDataModel
    void randomize() override;
    void previousRandom() override;
    void nextRandom() override;
    std::vector<NamedOption> getRandomizeLanes() override;
    void setRandomizeOption(int lane, float value) override;
    int canStepRandom(bool forward) override;

    // EditStateBufferingDataModel
    void storeEditState(int id, const void* bytes, int length) override;
    const void* editState(int id, int* length) const override;

private:
    int current() const;
    PhraseRecord* phrase();
    // An event index of the phrase being edited, or -1.
    PhraseEvent* eventAt(int index);
    void beginEdit();
    void baseline();
    void recordStep();
    void update();
    void rebuildEventView();
    void rebuildPlayView();
    // Copies a whole snapshot over the phrase being edited.
    void applySnapshot(const uint8_t* snapshot);
    void stepRandom(bool forward);
    // Moves an event (and with withNote sets its note) by the edit protocol; its new index.
    int moveEvent(int index, float start, bool withNote, float mainValue);

    PolyPhraseSeq* part_;
    std::vector<ModelListener> listeners_;
    // Both start true because neither view has been built at construction. With a flag for each,
    // the event list and the playing list can go stale independently.
    bool eventViewStale_ = true, playViewStale_ = true;
    bool gesture_ = false;
    int editSerial_ = 0;
    // One history per phrase keeps the steps of one phrase out of another's undo. The pointers
    // start null, so a history has to be created before its first use.
    std::unique_ptr<UndoHistory> undo_[kPhrases];
    // Runs parallel to undo_: the same phrase index, all false at construction.
    bool baseline_[kPhrases] = {};
    // Held by value and only once, unlike undo_, so its steps are not separated by phrase index.
    RandomizeHistory randomHistory_;
    // Because there is only this one buffer, a snapshot in it lasts until the next copy; two
    // cannot be held at the same time.
    std::unique_ptr<uint8_t[]> snapshot_; // one phrase record, the buffer of every copy in and out
    std::vector<PatternEventView> events_;
    int eventCount_ = 0;
    PatternLaneInfo laneInfo_;
    PatternEventView laneState_;
    PlayingEventList playing_;
    std::vector<NamedOption> macroActions_;
    std::vector<NamedOption> randomizeLanes_;
    EditStateStore editStates_;
    // Has storage of its own, since a record left in snapshot_ would be overwritten by the next
    // copy.
    std::unique_ptr<PhraseRecord> gestureBackup_;
};

// Addresses phrases by pattern number and leaves the events inside them to the pattern model. Its
// selection and clipboard are its own and not shared with that model.
class PolyPhraseSeqMultiPatternModel : public AbstractMultiPatternModel,
                                       public MidiIOMultiPatternModel,
                                       public BinaryInputMultiPatternModel {
public:
    explicit PolyPhraseSeqMultiPatternModel(PolyPhraseSeq* part);
    virtual ~PolyPhraseSeqMultiPatternModel();

    size_t addListener(ModelListener::Callback callback, void* user) override;
    void removeListener(ModelListener::Callback callback, void* user) override;
    void notifyListChanged() override;
    void notifySelectionChanged() override;
    // The interface allows a list with a count, but the selection kept here is the single number
    // selected_.
    const int* getSelectedPatterns(int* count) override;
    int getCurrentPattern() override;
    const char* getPatternName(int pattern) override;
    void setCurrentPattern(int pattern, bool flag) override;
    void commitPatternSwitch() override;
    void copyPattern(int pattern) override;
    void pastePattern(int pattern) override;
    void clearPattern(int pattern) override;

    bool importMidiData(int pattern, const uint8_t* bytes, int length) override;
    // Takes no pattern number, unlike getExchangeEvents(), so the call itself does not say which
    // phrase is meant.
    void setExchangeEvents(const void* records, int length) override;
    bool importMidiFile(int pattern, const char* path) override;
    const uint8_t* exportMidiFile(int pattern, int* length) override;
    const void* getExchangeEvents(int pattern, int* length) override;

    bool setPatternData(int pattern, const void* record, int length, const char* name, int transposition,
                        float levelScale) override;

private:
    PolyPhraseSeq* part_;
    std::vector<ModelListener> listeners_;
    int selected_ = 0;
    // -1 means none; 0 could not serve, as it is a valid pattern number.
    int lastStarted_ = -1;
    // Holds a full record and not a pattern number, so later edits to the copied phrase cannot
    // alter it. Null at construction, which a paste has to allow for.
    std::unique_ptr<PhraseRecord> clipboard_;
};

} // namespace Orb::Zx
