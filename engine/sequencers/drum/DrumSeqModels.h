#pragma once
// The drum sequencer's two editing models: the steps of the current pattern as ten lanes of
// events, and the list of sixteen patterns with the chain as selection. Both belong to the part
// and keep a pointer back to it. [main thread] every call.
#include <string>
#include <vector>

#include "engine/sequencers/shared/PatternModels.h"

namespace Orb::Zx {

class SimpleDrumSequencer;

class SimpleDrumSeqPatternModel final : public AbstractPatternDataModel {
public:
    explicit SimpleDrumSeqPatternModel(SimpleDrumSequencer& part);
    virtual ~SimpleDrumSeqPatternModel() = default;

    size_t addListener(ModelListener::Callback callback, void* user) override;
    void removeListener(ModelListener::Callback callback, void* user) override;
    void notifyContentChanged() override { eventViewStale_ = true; }
    void notifyPlayStateChanged() override { playViewStale_ = true; }
    int getLaneCount() override;
    PatternLaneInfo getLaneInfo(int lane) override;
    int getEventCount() override;
    int getValueLaneIndex(int) override { return -1; }
    PatternEventView getEvent(int lane, int index) override;
    PatternEventView getLaneState(int lane) override;
    PlayingEventList getPlayingEvents() override { return {}; }
    int getCurrentPattern() override;
    // Kind 0: the step's level becomes trunc(3 x value - 1), kept within 0..2. Answers 1.
    int setEventValue(int lane, int index, int kind, float value) override;
    // Kind 1: the step's on bit. Answers true.
    bool setEventFlag(int lane, int index, int kind, bool on) override;
    int setEventLength(int, int, float) override { return -1; }
    int setEventStart(int, int, float) override { return -1; }
    int setEventStartAndNote(int, int, float, int, float) override { return -1; }
    int deleteEvent(int, int) override { return -1; }
    int addEvent(int, float, int) override { return -1; }
    void editGesture(int) override {}
    void setLoopStart(float) override {}
    void setLoopEnd(float) override {}
    void previewNoteOn(int) override {}
    void previewNoteOff(int) override {}
    float getPlayPosition() override { return -1.0f; }
    std::vector<float> getLoopRange() override { return {}; }

private:
    void rebuildEventView();
    void rebuildPlayView();

    SimpleDrumSequencer& part_;
    std::vector<ModelListener> listeners_;
    bool eventViewStale_ = true, playViewStale_ = true;
    PatternEventView events_[10 * 16];
    PatternLaneInfo lanes_[10];
    PatternEventView play_[10];
    int eventCount_ = 16;
};

class SimpleDrumSeqMultiPatternModel final : public AbstractMultiPatternModel {
public:
    explicit SimpleDrumSeqMultiPatternModel(SimpleDrumSequencer& part) : part_(part) {}
    virtual ~SimpleDrumSeqMultiPatternModel() = default;

    size_t addListener(ModelListener::Callback callback, void* user) override;
    void removeListener(ModelListener::Callback callback, void* user) override;
    void notifyListChanged() override;
    void notifySelectionChanged() override;
    const int* getSelectedPatterns(int* count) override;
    int getCurrentPattern() override;
    // "1 - C3" .. "16 - D#4"; "" for any other index. Valid until the next call.
    const char* getPatternName(int pattern) override;
    void setCurrentPattern(int pattern, bool toggle) override;
    void commitPatternSwitch() override {}
    void copyPattern(int pattern) override;
    void pastePattern(int pattern) override;
    void clearPattern(int pattern) override;

private:
    SimpleDrumSequencer& part_;
    std::vector<ModelListener> listeners_;
    int selected_[16] = {};
    std::string name_;
};

} // namespace Orb::Zx
