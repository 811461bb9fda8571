#pragma once
// SimpleDrumSequencer: sixteen one-bar drum patterns of ten lanes, started and switched by keys
// 60..75 (chainable), pads on keys 36..51, solo and mute per lane, following the host by a sync
// mode. Lane n sounds note 47 + n as an extended note message.
//
// Threads: the main thread owns the editable patterns and hands every change to the audio
// thread as a whole new set (PublishedRecord), adopted at the next block; requests (start,
// release, select, preview, resync, stop, reset) are atomics the next block takes; what the
// editor reads of the play state is mirrored into atomics at the end of each block; notification
// codes are bits that idle delivers.
#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/core/ZxMidiPart.h"
#include "engine/core/ZxMidiPartNotes.h"
#include "engine/core/ZxModule.h"
#include "engine/sequencers/drum/DrumPattern.h"
#include "engine/sequencers/drum/DrumSeqModels.h"
#include "engine/sequencers/shared/PlayRequests.h"
#include "engine/sequencers/shared/PublishedRecord.h"
#include "engine/sequencers/shared/SequencerClock.h"
#include "engine/sequencers/shared/TriggerGuard.h"
#include "framework/FourCC.h"

namespace Orb::Zx {

class SimpleDrumSequencer : public ZxModule<SimpleDrumSequencer, ZxMidiPartArp> {
public:
    enum Parameter {
        kActive, kPlay, kStop, kLatch, kGrooveDepth, kSpeed, kSync, kTriplets, kDynamics,
        kSolo1, kMute1 = kSolo1 + drums::kLanes, kDummy1 = kMute1 + drums::kLanes, kDummy2,
        kPattChaining, kNoteOffResponse, kPatt1, kResetNonSaveable = kPatt1 + drums::kPatterns,
        kParameterCount
    };
    static constexpr int kPublicCount = 29;
    static const kxParameterInfo kParameters[kParameterCount];

    static constexpr uint32_t kCodeReset = 49, kCodeStartOrHold = 51, kCodeRelease = 52, kCodePlay = 53,
                              kCodeStop = 54, kCodePreview = 55, kCodeLaneStates = 56, kCodePatternModel = 67,
                              kCodeMultiModel = 68, kCodeTransport = 69;
    static constexpr uint32_t kCodeUntrigger = orb::fourCC("untr"), kCodePlayCC = orb::fourCC("play"),
                              kCodeStopCC = orb::fourCC("stop"), kCodeRemoved = orb::fourCC("Zxzz"),
                              kCodeRequests = orb::fourCC("prer"), kCodeTransportCC = orb::fourCC("tran"),
                              kCodeBeat = orb::fourCC("beat"), kCodeCurrentPosition = orb::fourCC("curp");
    // Notification codes idle delivers (observer event 5).
    static constexpr int32_t kNoticeLaneStates = 56, kNoticeTransport = 69, kNoticeStopPressed = 54,
                             kNoticeLaneHit1 = 57;
    static constexpr int32_t kNoticeSteps = int32_t(orb::fourCC("cech")), kNoticeSelection = int32_t(orb::fourCC("ptch")),
                             kNoticePatternData = int32_t(orb::fourCC("pdch"));

    // [main thread] The factory patterns, both models, every parameter at its default.
    SimpleDrumSequencer(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    ~SimpleDrumSequencer() override;

    // [main thread] Rates from the stream, every parameter applied again, the part stopped.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [audio thread] One parameter's effect (values taken at the start of a block).
    void applyParameter(int index, float value);
    // [main thread]
    bool setData(uint32_t code, const void* data, int size) override;
    const void* getData(uint32_t code, int* size) override;
    void idle() override;
    // [audio thread]
    bool handleMidi(const uint8_t* message) override;
    void hostInfoChanged(unsigned mask, double value) override;
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    void fireScheduledEvent(int32_t offset) override;

    // ---- for the models [main thread]
    // The pattern being played and edited (as of the last block).
    int currentPattern() const { return shownCurrent_.load(std::memory_order_relaxed); }
    bool running() const { return shownRunning_.load(std::memory_order_relaxed); }
    int lastFiredStep(int lane) const;
    bool triplets() const { return values[kTriplets] > 0.5f; }
    bool chaining() const { return values[kPattChaining] > 0.5f; }
    float stepLength() const { return triplets() ? drums::kTripletStepLength : drums::kStepLength; }
    int stepCount() const { return triplets() ? drums::kTripletSteps : drums::kSteps; }
    // The editable patterns; edits go through the calls below, which hand them to the audio thread.
    const drums::DrumSeqPattern& pattern(int index) const;
    // False for a pattern, lane or step outside the pattern set. Level clamped to 0..2.
    bool setStepLevel(int pattern, int lane, int step, int level);
    bool setStepOn(int pattern, int lane, int step, bool on);
    bool copyPattern(int pattern);
    bool pastePattern(int pattern);
    bool clearPattern(int pattern);
    // The patterns chained now (index order), or the current pattern alone; count returned.
    int selectedPatterns(int* out) const;
    // Writes the pattern-select request (chaining on: pattern, + 16 for a toggle).
    void requestSelect(int pattern, bool toggle);
    // Raises a notification for idle (any thread).
    void raise(int32_t code);

    SimpleDrumSeqPatternModel& patternModel() { return *patternModel_; }
    SimpleDrumSeqMultiPatternModel& multiModel() { return *multiModel_; }

private:
    void publishPatterns();
    void patternEdited(bool restartLanes);
    void updateLaneActive(int pattern, int lane);
    // audio thread
    const drums::DrumSeqPattern& playing() const;
    void processRequests(int reset);
    void handleNoteInput(const uint8_t* m);
    void padKey(int lane, const uint8_t* m, bool on);
    void patternKeyOn(int key, int velocity, bool channel2);
    void patternKeyOff(int key);
    void startLanes(double position, int offset);
    void resyncLanes(double ahead);
    int lapSteps() const;
    void scheduleLaneStep(int lane);
    void stopSequencer();
    double syncPosition(bool restart, bool keep) const;
    double hostBeats() const;
    void chainPut(int pattern);
    bool chainHas(int pattern) const { return chainPlace_[pattern] >= 0; }
    int nextChained() const;
    void chainClear();
    void updateLaneStates();
    void updatePlayMode();
    void sendShort(uint8_t status, uint8_t d1, uint8_t d2);
    void announcePatternChange();
    void publishState();

    // main thread
    std::unique_ptr<drums::DrumPatternSet> edit_;
    drums::DrumSeqPattern clipboard_;
    PublishedRecord<drums::DrumPatternSet> published_;
    std::unique_ptr<SimpleDrumSeqPatternModel> patternModel_;
    std::unique_ptr<SimpleDrumSeqMultiPatternModel> multiModel_;
    std::vector<uint8_t> chunk_;
    uint8_t resetByte_ = 1;

    // cross-thread
    PlayRequests requests_;
    std::atomic<int32_t> selectRequest_{-1}, previewRequest_{-1};
    std::atomic<bool> resyncRequest_{false};
    std::atomic<bool> resetPlay_{false}, resetStop_{false}, listenersDue_{false};
    std::atomic<uint32_t> notices_{0};
    std::atomic<int32_t> shownCurrent_{0}, shownBeat_{0}, shownLastFired_[drums::kLanes] = {},
        shownChain_[drums::kPatterns] = {}, shownLaneState_[drums::kLanes] = {}, shownTransport_[7] = {};
    std::atomic<float> shownClock_{-100.0f};
    std::atomic<bool> shownRunning_{false};

    // audio thread
    SequencerClock clock_;
    TriggerGuard guard_;
    HeldNotes held_;
    int current_ = 0, lastStarted_ = 0, triggerVelocity_ = 100;
    bool running_ = false, startedByCommand_ = false, stopPending_ = false, switchPending_ = false,
         hostPlaying_ = false, stopOnRelease_ = false, chainArmed_ = false;
    double laneBase_[drums::kLanes] = {};
    int lanePosition_[drums::kLanes] = {};
    int lastFired_[drums::kLanes] = {};
    int laneState_[drums::kLanes] = {};
    int chainPlace_[drums::kPatterns] = {};
    int chainCounter_ = 0;
    int32_t transport_[7] = {-1, -1, -1, -1, -1, -1, -1};
    // parameters as applied
    bool active_ = true, latch_ = false, triplets_ = false, chainingOn_ = true, noteOffResponse_ = false;
    float grooveDepth_ = 0.0f, dynamics_ = 0.5f, solo_[drums::kLanes] = {}, mute_[drums::kLanes] = {};
    int syncMode_ = 0;
    float stepLength_ = drums::kStepLength;
    int stepCount_ = drums::kSteps;
};

kxDSP* createSimpleDrumSequencer(kxDSP_Parent* parent, kxStreamInfo* streamInfo);

} // namespace Orb::Zx
