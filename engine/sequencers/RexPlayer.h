#pragma once
// "RexPlayer": plays the slices of a sliced loop (a REX loop or any sample with a slice table,
// imported through the patch's content store) as notes 24 + slice to its children, one slice at a
// time, in time with the host. Four variations of the slice order can be edited slice by slice
// (note, mute), copied, pasted and reverted. Keys at and above the split key start the loop and
// transpose it; keys below it play single slices.
//
// Threads: the editing thread (setData, getData) owns the variations and publishes a whole copy
// of all four after each change; the audio thread adopts it at its next block and carries on from
// the same position. Auditions and removal requests cross as atomic marks.
#include <atomic>
#include <cstdint>

#include "engine/core/ZxMidiPart.h"
#include "engine/core/ZxMidiPartNotes.h"
#include "engine/core/ZxModule.h"
#include "engine/sequencers/rex/RexVariation.h"
#include "engine/sequencers/shared/PublishedRecord.h"
#include "engine/sequencers/shared/SequencerClock.h"

namespace Orb::Zx {

class RexPlayer : public ZxModule<RexPlayer, ZxMidiPartArp> {
public:
    enum Parameter {
        kLatch, kSpeed, kSplitMode, kKeytrack, kRetrigger, kSwingDepth, kSwingMode, kCurVariation, kHQDepth,
        kHQGrid, kHostSync, kLength, kVariation1, kVariation2, kVariation3, kVariation4, kVariationName1,
        kVariationName2, kVariationName3, kVariationName4, kImportRexFile, kParameterCount
    };
    static constexpr int kPublicCount = 12;
    static constexpr int kNameBytes = 128;
    static constexpr uint8_t kNoNote = 255;
    // setData / getData codes
    static constexpr uint32_t kCodeVariation1 = 12, kCodeName1 = 16, kCodeImport = 20, kCodeRandomize = 22,
                              kCodeRevert = 23, kCodeCopy = 24, kCodePaste = 25, kCodeEdit = 26, kCodeView = 27,
                              kCodePosition = 28, kCodeIndex = 29;
    enum EditCommand : int32_t { kEditSlice = 0, kEditMute = 1, kEditAudition = 2 };
    static const kxParameterInfo kParameters[kParameterCount];

    RexPlayer(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    // Applies every parameter, takes the rates and stops.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [audio thread]
    void applyParameter(int index, float value);
    void hostInfoChanged(unsigned mask, double value) override;
    bool handleMidi(const uint8_t* message) override;
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    void fireScheduledEvent(int32_t offset) override;
    // [main thread]
    bool setData(uint32_t code, const void* data, int size) override;
    const void* getData(uint32_t code, int* size) override;
    void idle() override;

    bool running() const { return running_; }
    const RexVariation& variation(int i) const { return edit_.variations[i]; }

private:
    // audio thread
    void adoptPattern();
    void refreshLoop();
    double hostStartPosition() const;
    void locate(double p);
    void reschedule();
    void schedule(int offset);
    void stop();
    void sendSlice(int note, int velocity);
    const RexVariation* playing() const;
    // main thread
    int editedVariation();
    RexLoop editedLoop();
    void randomize();
    void publish();
    bool importLoop(const char* path, int size);

    // ---- editing thread
    RexPattern edit_;
    RexPattern stored_;
    RexVariation clipboard_;
    char names_[RexPattern::kVariations][kNameBytes] = {};
    RexViewBlock view_;
    int32_t randomCycle_ = 0;
    PublishedRecord<RexPattern> published_;
    float positionAnswer_ = -1.0f;
    int32_t indexAnswer_ = -1;
    int32_t splitAnswer_ = 36;

    // ---- crossing
    std::atomic<int32_t> audition_{-1}; // note to audition at the next block
    std::atomic<bool> removing_{false};
    std::atomic<float> shownPosition_{-1.0f};
    std::atomic<int32_t> shownIndex_{-1};
    std::atomic<float> barLength_{4.0f};

    // ---- audio thread
    SequencerClock clock_;
    RexLoop loop_;
    RexTiming timing_;
    RexSliceEvent scheduled_;
    bool latch_ = false, retrigger_ = false, hostSync_ = false;
    int32_t splitKey_ = 36;
    float keytrack_ = 1.0f;
    int32_t curVariation_ = 0;
    int32_t lengthBars_ = 2;
    bool running_ = false, hostRunning_ = false, latchRelease_ = false;
    int32_t nextIndex_ = 0, currentEvent_ = -1;
    uint8_t lastNote_ = kNoNote;
    uint8_t triggerVelocity_ = 100;
    int32_t transposition_ = 0;
    HeldNotes heldNotes_;
    int32_t sliceOffsets_[128] = {};
    bool pitchSeen_ = false;
    uint8_t pitchMessage_[12] = {};
    int32_t lastFireOffset_ = -1, sameOffsetFires_ = 0;
};

kxDSP* createRexPlayer(kxDSP_Parent* parent, kxStreamInfo* streamInfo);

} // namespace Orb::Zx
