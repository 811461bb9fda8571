#pragma once
// The editor's view of a sequencer's patterns. A sequencing part creates its models in its
// constructor, owns them, and hands them out by pointer through getData with the model's code;
// an editor never deletes one, and the pointer stays valid for the life of the part. A concrete
// model inherits several of these interfaces; an editor that holds one of them reaches the others
// of the same object by a cross-cast (dynamic_cast between the interfaces).
//
// Conventions every model keeps:
//   - listeners are called on the main thread, in order of registration, with true when the
//     content changed and false when only the play state did;
//   - the event view and the play view are rebuilt lazily, after a notification marked them
//     stale;
//   - an edit clears the randomise session, records a baseline undo snapshot before the first
//     edit of a pattern and an undo snapshot (kind = edit serial) after each edit;
//   - an index out of range (event, lane, pattern, value kind) changes nothing and answers the
//     operation's "unsupported" value (-1 for indices, true or 1 for flags and values, an empty
//     record for views).
//
// [main thread] Every operation of every interface.
#include <QString>

#include <cstdint>
#include <vector>

namespace Orb::Zx {

struct ModelListener {
    using Callback = void (*)(void* user, bool contentChanged);
    Callback callback = nullptr;
    void* user = nullptr;
    bool operator==(const ModelListener& o) const { return callback == o.callback && user == o.user; }
};

struct PatternEventView {
    float start = -1.0f; // beats from the pattern start; negative: no event
    float length = 0.0f;
    int32_t state = 0; // phrase and chord models: 1 sounding, 2 muted
    std::vector<float> values; // 0..1 each; getValueLaneIndex maps value kinds to indices
};

struct PatternLaneInfo {
    float scaleX = 0.0f, scaleY = 0.0f, third = 0.0f;
    float rangeStart = 0.0f, rangeEnd = 0.0f; // beats: the pattern's loop
    int32_t laneFlag = 0;
};

struct PlayingEventList {
    int32_t count = 0;
    std::vector<int32_t> indices; // the first count entries are the sounding events
};

struct NamedOption {
    QString name;
    int32_t id = 0;
    float value = 0.0f;
};

// Value kinds of setEventValue and getValueLaneIndex.
enum PatternValueKind { kValueMain, kValueSounding, kValueLevel, kValueCutoff, kValueDecay, kValuePan, kValueArp };
// Flag kinds of setEventFlag.
enum PatternFlagKind { kFlagStepOn = 1, kFlagMuted = 2 };
// Operations of editGesture.
enum PatternGesture { kGestureBegin, kGestureCancel, kGestureSort, kGestureEnd, kGestureNewStep };

class AbstractPatternDataModel {
public:
    virtual size_t addListener(ModelListener::Callback callback, void* user) = 0;
    virtual void removeListener(ModelListener::Callback callback, void* user) = 0;
    virtual void notifyContentChanged() = 0;
    virtual void notifyPlayStateChanged() = 0;
    virtual int getLaneCount() = 0;
    virtual PatternLaneInfo getLaneInfo(int lane) = 0;
    virtual int getEventCount() = 0;
    virtual int getValueLaneIndex(int kind) = 0;
    virtual PatternEventView getEvent(int lane, int index) = 0;
    virtual PatternEventView getLaneState(int lane) = 0;
    virtual PlayingEventList getPlayingEvents() = 0;
    virtual int getCurrentPattern() = 0;
    virtual int setEventValue(int lane, int index, int kind, float value) = 0;
    virtual bool setEventFlag(int lane, int index, int kind, bool on) = 0;
    virtual int setEventLength(int lane, int index, float length) = 0;
    virtual int setEventStart(int lane, int index, float start) = 0;
    virtual int setEventStartAndNote(int lane, int index, float start, int hold, float mainValue) = 0;
    virtual int deleteEvent(int lane, int index) = 0;
    virtual int addEvent(int lane, float start, int mainValue) = 0;
    virtual void editGesture(int operation) = 0;
    virtual void setLoopStart(float fraction) = 0;
    virtual void setLoopEnd(float fraction) = 0;
    virtual void previewNoteOn(int row) = 0;
    virtual void previewNoteOff(int row) = 0;
    virtual float getPlayPosition() = 0;
    virtual std::vector<float> getLoopRange() = 0;
    virtual int getHighestNote() { return 127; }

protected:
    ~AbstractPatternDataModel() = default;
};

class AbstractMultiPatternModel {
public:
    virtual size_t addListener(ModelListener::Callback callback, void* user) = 0;
    virtual void removeListener(ModelListener::Callback callback, void* user) = 0;
    virtual void notifyListChanged() = 0;
    virtual void notifySelectionChanged() = 0;
    virtual const int* getSelectedPatterns(int* count) = 0;
    virtual int getCurrentPattern() = 0;
    virtual const char* getPatternName(int pattern) = 0;
    virtual void setCurrentPattern(int pattern, bool flag) = 0;
    virtual void commitPatternSwitch() = 0;
    virtual void copyPattern(int pattern) = 0;
    virtual void pastePattern(int pattern) = 0;
    virtual void clearPattern(int pattern) = 0;

protected:
    ~AbstractMultiPatternModel() = default;
};

// Exchange of one pattern with Standard MIDI Files and with 44-byte exchange records. The bytes
// answered belong to the part and stay valid until the next call of the same kind.
class MidiIOMultiPatternModel {
public:
    // False when the bytes hold no usable notes (the pattern is then unchanged).
    virtual bool importMidiData(int pattern, const uint8_t* bytes, int length) = 0;
    virtual void setExchangeEvents(const void* records, int length) = 0;
    virtual bool importMidiFile(int pattern, const char* path) = 0;
    virtual void reserved() {}
    virtual const uint8_t* exportMidiFile(int pattern, int* length) = 0;
    virtual const void* getExchangeEvents(int pattern, int* length) = 0;

protected:
    ~MidiIOMultiPatternModel() = default;
};

class BinaryInputMultiPatternModel {
public:
    virtual bool setPatternData(int pattern, const void* record, int length, const char* name, int transposition,
                                float levelScale) = 0;

protected:
    ~BinaryInputMultiPatternModel() = default;
};

class MacroActionSequencerDataModel {
public:
    virtual std::vector<NamedOption> getMacroActionNames() = 0;
    virtual void performMacroAction(int id, float argument) = 0;
    virtual void revertToLoaded() = 0;

protected:
    ~MacroActionSequencerDataModel() = default;
};

class NewUndoableSequencerDataModel {
public:
    virtual bool canUndo() = 0;
    virtual bool canRedo() = 0;
    virtual void undo() = 0;
    virtual void redo() = 0;

protected:
    ~NewUndoableSequencerDataModel() = default;
};

class RandomizableSequencerDataModel {
public:
    virtual void randomize() = 0;
    virtual void previousRandom() = 0;
    virtual void nextRandom() = 0;
    virtual std::vector<NamedOption> getRandomizeLanes() = 0;
    virtual void setRandomizeOption(int lane, float value) = 0;
    virtual int canStepRandom(bool forward) = 0;
    // Ends the randomise session: the next randomize starts from the pattern as it is then.
    virtual void endRandomizeSession() { randomizeSession_ = false; }

protected:
    ~RandomizableSequencerDataModel() = default;
    bool randomizeSession_ = false;
};

class EditStateBufferingDataModel {
public:
    virtual ~EditStateBufferingDataModel() = default;
    // Replaces whatever is stored under id by a copy of the bytes.
    virtual void storeEditState(int id, const void* bytes, int length) = 0;
    // The bytes stored under id, or null (and *length 0).
    virtual const void* editState(int id, int* length) const = 0;
};

} // namespace Orb::Zx
