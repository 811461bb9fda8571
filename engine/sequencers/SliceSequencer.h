#pragma once
// SliceSequencer: plays twelve variations of a sliced loop's slices. Each event names a slice
// and carries level, pitch, pan, filter, decay and a reverse flag; the part sends one extended
// note per event (note slice + 48) to its children. Variations come from a sample's slices, from
// MIDI files and from editor edits; they can be randomised, undone and exported.
//
// Threads: the main thread owns the twelve variations and every edit; each change of a variation
// is handed to the audio thread whole (PublishedRecord) and adopted at the next block, where the
// play cursor is located again. Starts, releases, stops and auditions are atomic requests taken
// at the next block. Recorded keys and erased events travel back through a small ring that idle
// drains into the view variation. Notifications are bits that idle delivers.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/ZxMidiPart.h"
#include "engine/core/ZxMidiPartNotes.h"
#include "engine/core/ZxModule.h"
#include "engine/sequencers/shared/EditHistory.h"
#include "engine/sequencers/shared/PlayRequests.h"
#include "engine/sequencers/shared/PublishedRecord.h"
#include "engine/sequencers/shared/SequencerClock.h"
#include "engine/sequencers/shared/TriggerGuard.h"
#include "engine/sequencers/shared/UndoablePartModel.h"
#include "engine/sequencers/slice/SliceVariation.h"
#include "framework/FourCC.h"
#include "platform/Random.h"

namespace Orb::Zx {

class SliceSequencer;

// The undo model of getData 87.
class SliceSequencerPatternModel final : public UndoablePartModel<SliceSequencer> {
public:
    using UndoablePartModel::UndoablePartModel;
};

class SliceSequencer : public ZxModule<SliceSequencer, ZxMidiPartArp> {
public:
    static constexpr int kVariations = 12;
    enum Parameter {
        kActive, kLatch, kSpeed, kSync, kKeytrack, kGrooveDepth, kGrooveMode, kHQDepth, kHQGrid, kDummy1, kDummy2,
        kViewVari, kViewShift, kViewZoom, kViewKey, kViewParam, kAutoGrid, kKeyFollow, kPosFollow, kEditTool,
        kRandDepth, kRandReorder, kRandLev, kRandPit, kRandFil, kRandDec, kRandPan, kRandRev, kNoteRange,
        kVariation1, kSliceTags = kVariation1 + kVariations, kVariationName1, kImportRexFile = kVariationName1 + kVariations,
        kResetNonSaveable, kParameterCount
    };
    static constexpr int kPublicCount = 9;
    static const kxParameterInfo kParameters[kParameterCount];
    static constexpr int kBaseKey = 36;

    static constexpr uint32_t kCodeRevert = 0, kCodeTags = 41, kCodeImportSample = 54, kCodeResend = 55,
                              kCodeImportMidi = 57, kCodeImportMidiFill = 58, kCodeImportMidiFirst = 59,
                              kCodeImportPath = 60, kCodeImportPathFill = 61, kCodeExchange = 62, kCodeRecord = 63,
                              kCodePlay = 64, kCodeStop = 65, kCodeTransport = 66, kCodeStartValue = 67,
                              kCodeRelease = 68, kCodeRandomize = 69, kCodeRandomBack = 70, kCodeRandomForward = 71,
                              kCodeRandomState = 72, kCodeCopy = 73, kCodePaste = 74, kCodeClear = 75,
                              kCodeCommand = 79, kCodeView = 80, kCodePosition = 81, kCodeLoopFraction = 82,
                              kCodePlayingEvent = 83, kCodeLoopRange = 85, kCodeZoomFit = 86, kCodeModel = 87,
                              kCodeExport = 88;
    static constexpr uint32_t kCodeImai = orb::fourCC("imai"), kCodeReco = orb::fourCC("reco"),
                              kCodePlayCC = orb::fourCC("play"), kCodeStopCC = orb::fourCC("stop"),
                              kCodeTran = orb::fourCC("tran"), kCodeUntr = orb::fourCC("untr"),
                              kCodeRemoved = orb::fourCC("Zxzz"), kCodeAdds = orb::fourCC("adds"),
                              kCodeDels = orb::fourCC("dels"), kCodeMovs = orb::fourCC("movs"),
                              kCodeAush = orb::fourCC("aush"), kCodeNewGroove = orb::fourCC("nwgr"),
                              kCodePatt = orb::fourCC("patt"), kCodeRequests = orb::fourCC("prer"),
                              kCodeDisplayLayout = orb::fourCC("CADi"), kCodeDisplayCells = orb::fourCC("CADs"),
                              kCodeBeat = orb::fourCC("beat"), kCodeCurp = orb::fourCC("curp"),
                              kCodeLpfr = orb::fourCC("lpfr"), kCodeGroove = orb::fourCC("grve"),
                              kCodeKeyRange = orb::fourCC("keyr"), kCodeSelected = orb::fourCC("seve"),
                              kCodeTrig = orb::fourCC("trig"), kCodeDefaultVelocity = orb::fourCC("dfvl"),
                              kCodeAccents = orb::fourCC("acnt"), kCodeLoopMidi = orb::fourCC("dmf2");
    static constexpr int kViewBlockBytes = 4180;

    // [main thread] Every variation empty with a 4-beat loop; parameters at their defaults.
    SliceSequencer(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    ~SliceSequencer() override;

    // [main thread]
    bool prepare(kxStreamInfo* streamInfo) override;
    // [audio thread] One parameter's effect.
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

    // ---- the undo model [main thread]
    bool canUndo();
    bool canRedo();
    void undo();
    void redo();
    void setUndoClock(const UndoHistory::Clock& clock);

    // [main thread] A variation as edited (0..11, clamped).
    const SliceSeqVariation& variation(int index) const;
    int viewVariation() const;
    const uint8_t* sliceTags() const { return tags_; }

private:
    struct Recorded {
        int32_t kind; // 0 add, 1 erase
        int32_t slice;
        float start;
    };
    static constexpr int kRingSize = 256;

    // main thread
    void edited(int variation);
    void editedAll();
    void beginEdit(int variation);
    void recordEdit(int variation);
    void closeSession() { session_ = false; }
    float defaultLevel() const;
    float editGrid() const;
    void zoomFit();
    void refreshView() { viewChanged_.store(true, std::memory_order_release); }
    bool editorCommand(const uint8_t* data);
    void valueEdit(SliceSeqVariation& v, int a, float x, int flags);
    bool importSample(const char* path, int size);
    bool importMidiInto(int variation, const uint8_t* bytes, int size, bool channels);
    void fillAll();
    void randomize();
    void setRecording(bool on);
    void drainRecorded();
    void buildViewBlock();
    // The view scrolls with the play position (Position Follow), a step of its width at a time.
    void followPosition();

    // audio thread
    const SliceSeqVariation& playing() const { return *published_[playVar_].current(); }
    void adoptVariations();
    void processRequests(int reset);
    bool handleActive(const uint8_t* m);
    void recordKey(int key);
    void startPlaying(bool variationKey);
    void resyncPlayCursor();
    void scheduleNextEvent();
    float quantized(float start) const;
    double syncPosition(bool restart, bool keep) const;
    double hostBeats() const;
    void resetPlayState();
    void updatePlayMode();
    void sendShort(uint8_t status, uint8_t d1, uint8_t d2);
    void sendSlice(const SliceSeqEvent& e, int velocity, float reverseBeats);
    void pushRecorded(const Recorded& r);
    void publishState();

    // main thread data
    SliceSeqVariation vars_[kVariations];
    SliceSeqVariation stored_[kVariations];
    SliceSeqVariation clipboard_;
    SliceSeqVariation randomReference_;
    char names_[kVariations][128] = {};
    uint8_t tags_[slices::kMaxEvents] = {};
    std::unique_ptr<UndoHistory> undo_[kVariations];
    bool baseline_[kVariations] = {};
    RandomizeHistory randomHistory_{10, int(sizeof(SliceSeqVariation))};
    bool session_ = false;
    int cycle_ = 0;
    uint32_t editSerial_ = 0;
    bool gesture_ = false;
    int selected_ = 0;
    float selectedStart_ = 0.0f;
    int selectedSlice_ = 0;
    float previousX_ = 0.5f;
    int32_t importTag_ = 0;
    std::vector<slices::ExchangeEvent> exchange_;
    std::vector<uint8_t> answer_;
    uint8_t viewBlock_[kViewBlockBytes] = {};
    float previousZoom_ = 0.01f;
    bool fitting_ = false;
    bool resendDue_ = false;
    bool recordingMain_ = false;
    int32_t answerWords_[8] = {};
    float answerFloats_[2] = {};
    float grooveTable_[16] = {};
    platform::RandomStream mainRandom_{7};
    std::unique_ptr<SliceSequencerPatternModel> model_;

    // cross-thread
    PublishedRecord<SliceSeqVariation> published_[kVariations];
    PlayRequests requests_;
    std::atomic<int32_t> followView_{-1};
    std::atomic<bool> recording_{false}, eraseMode_{false}, auditionPending_{false}, sessionClose_{false};
    std::atomic<bool> viewChanged_{false}, crev_{false}, tranDue_{false}, pattDue_{false};
    SliceSeqEvent audition_;
    Recorded ring_[kRingSize] = {};
    std::atomic<uint32_t> ringWrite_{0}, ringRead_{0};
    std::atomic<int32_t> shownPlay_{0}, shownPlaying_{-1}, shownTransport_[7] = {};
    std::atomic<double> shownPosition_{0.0}, shownSamplesPerBeat_{24000.0};
    std::atomic<bool> shownRunning_{false};

    // audio thread
    SequencerClock clock_;
    SequencerGroove groove_;
    platform::RandomStream audioRandom_{11};
    TriggerGuard guard_;
    HeldNotes held_;
    int playVar_ = 0, viewVar_ = 0;
    bool running_ = false, wrapPending_ = false, startedByCommand_ = false, stopRequest_ = false,
         latchRelease_ = false, resyncPending_ = false;
    int next_ = -1, playingEvent_ = -1, lastStarted_ = 0, triggerVelocity_ = 100, transposition_ = 0;
    uint8_t keyOffset_[128] = {};
    int32_t transport_[7] = {-1, -1, -1, -1, -1, -1, -1};
    // parameters as applied
    bool active_ = true, latch_ = false, keyFollow_ = true;
    int syncMode_ = 0, noteRange_ = 0;
    float hqDepth_ = 0.0f, hqGrid_ = 0.25f;
    double speedFactor_ = 1.0;
};

kxDSP* createSliceSequencer(kxDSP_Parent* parent, kxStreamInfo* streamInfo);

} // namespace Orb::Zx
