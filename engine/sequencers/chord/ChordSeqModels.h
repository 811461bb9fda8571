#pragma once
// The editor's models of the chord sequencer: the pattern model (getData 48) shows the current
// pattern as one lane of notes whose main value is the command class (bass, two arpeggios, two
// strums) and edits it with undo, randomising and macro actions; the multi-pattern model
// (getData 49) chooses, copies, pastes, clears and exports patterns. Both edit the part's
// main-thread copies, which the audio thread takes at its next block.
// [main thread] Every operation.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/sequencers/chord/ChordEditing.h"
#include "engine/sequencers/chord/ChordPattern.h"
#include "engine/sequencers/shared/EditHistory.h"
#include "engine/sequencers/shared/ModelSupport.h"
#include "engine/sequencers/shared/PatternModels.h"

namespace Orb::Zx {

class ChordProcessor;

namespace chords {
// The class an editor row shows for a command: its command group (0 bass, 1 and 2 the
// arpeggios, 3 the strum without the bass, 4 the strum of all notes; -1 otherwise).
int commandClass(int command);
// The command written for a class: 8, 10, 12, 5, 14; any other class gives 8.
int classCommand(int commandClass);
} // namespace chords

class ChordSeqPatternModel : public AbstractPatternDataModel,
                             public EditStateBufferingDataModel,
                             public NewUndoableSequencerDataModel,
                             public RandomizableSequencerDataModel,
                             public MacroActionSequencerDataModel {
public:
    static constexpr int kPatterns = 12;
    static constexpr int kRandomizeCapacity = 30;
    enum MacroAction { kCopyTo4Bars, kCopyBar, kPasteBar, kMacroActionCount };

    explicit ChordSeqPatternModel(ChordProcessor* part);
    ~ChordSeqPatternModel() override;

    void setClock(const UndoHistory::Clock& clock);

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
    int setEventValue(int lane, int index, int position, float value) override;
    bool setEventFlag(int lane, int index, int kind, bool on) override;
    int setEventLength(int lane, int index, float length) override;
    int setEventStart(int lane, int index, float start) override;
    int setEventStartAndNote(int lane, int index, float start, int hold, float mainValue) override;
    int deleteEvent(int lane, int index) override;
    int addEvent(int lane, float start, int mainValue) override;
    void editGesture(int operation) override;
    void setLoopStart(float fraction) override;
    void setLoopEnd(float fraction) override;
    void previewNoteOn(int) override {}
    void previewNoteOff(int) override {}
    float getPlayPosition() override;
    std::vector<float> getLoopRange() override;

    void storeEditState(int id, const void* bytes, int length) override;
    const void* editState(int id, int* length) const override;

    bool canUndo() override;
    bool canRedo() override;
    void undo() override;
    void redo() override;

    void randomize() override;
    void previousRandom() override;
    void nextRandom() override;
    std::vector<NamedOption> getRandomizeLanes() override;
    void setRandomizeOption(int lane, float value) override;
    int canStepRandom(bool forward) override;

    std::vector<NamedOption> getMacroActionNames() override;
    void performMacroAction(int id, float argument) override;
    void revertToLoaded() override;

private:
    int current() const;
    ChordPattern& pattern();
    // The event index of the ordinal-th start event, or -1.
    int startEvent(int ordinal);
    void baseline();
    void recordStep();
    void update();
    void rebuildEventView();
    void stepRandom(bool forward);

    ChordProcessor* part_;
    std::vector<ModelListener> listeners_;
    bool eventViewStale_ = true, playViewStale_ = true, gesture_ = false;
    int editSerial_ = 0;
    std::unique_ptr<UndoHistory> undo_[kPatterns];
    bool baseline_[kPatterns] = {};
    RandomizeHistory randomHistory_;
    std::unique_ptr<ChordPattern> snapshot_, gestureCopy_;
    std::unique_ptr<ChordNoteList> scratch_, barClipboard_;
    std::vector<PatternEventView> events_;
    PatternLaneInfo laneInfo_;
    PlayingEventList playing_;
    std::vector<NamedOption> macroActions_;
    EditStateStore editStates_;
};

class ChordSeqMultiPatternModel : public AbstractMultiPatternModel, public MidiIOMultiPatternModel {
public:
    explicit ChordSeqMultiPatternModel(ChordProcessor* part);
    virtual ~ChordSeqMultiPatternModel();

    size_t addListener(ModelListener::Callback callback, void* user) override;
    void removeListener(ModelListener::Callback callback, void* user) override;
    void notifyListChanged() override;
    void notifySelectionChanged() override;
    const int* getSelectedPatterns(int* count) override;
    int getCurrentPattern() override;
    const char* getPatternName(int pattern) override;
    void setCurrentPattern(int pattern, bool flag) override;
    void commitPatternSwitch() override;
    void copyPattern(int pattern) override;
    void pastePattern(int pattern) override;
    void clearPattern(int pattern) override;

    bool importMidiData(int, const uint8_t*, int) override { return false; }
    void setExchangeEvents(const void*, int) override {}
    bool importMidiFile(int, const char*) override { return false; }
    const uint8_t* exportMidiFile(int pattern, int* length) override;
    const void* getExchangeEvents(int, int* length) override;

private:
    ChordProcessor* part_;
    std::vector<ModelListener> listeners_;
    int selected_ = 0;
    std::unique_ptr<ChordPattern> clipboard_;
};

} // namespace Orb::Zx
