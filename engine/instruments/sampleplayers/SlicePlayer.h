#pragma once
// The engine's slice player (type "SlicePlayer"): a loop cut into slices at the onsets of its beat
// analysis (or at a REX file's own slices). Key 48 plays the first slice, each key above it the
// next; key 47 held makes new slices play backwards so that they end on their beat, key 46 runs
// the slice sequence at the host's or the loop's tempo. Each slice carries its own pitch, cutoff,
// resonance, decay, level and pan, a mute switch and a band class that the "Low", "Mid" and
// "High" switches can silence. The voice is SlicePlayerVoice; the file side and the voice filter
// are shared with the time-stretching player (SamplePlayerContent, SamplePlayerFilter).
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/ZxEnvelope.h"
#include "engine/core/ZxModule.h"
#include "engine/core/ZxXml.h"
#include "engine/instruments/AudioCallCounter.h"
#include "engine/instruments/sampleplayers/SamplePlayerContent.h"
#include "engine/instruments/sampleplayers/SlicePlayerVoice.h"
#include "engine/instruments/sampleplayers/SliceTable.h"
#include "engine/instruments/sampleplayers/Stretcher.h"

namespace Orb::Zx {

// The block an editor reads in place (getData 44 and 'slvw'): 88 bytes.
struct SliceView {
    SliceRecord* slices = nullptr;
    int32_t sliceCount = 0;
    int32_t lastSlice = -1;
    int32_t reserved = -1;
    int32_t pad = 0;
    double viewStart = 0.0, viewWidth = 1.0;
    int32_t columns = 0;
    int32_t channel = 0;
    int32_t tableVersion = 0;
    int32_t reserved2 = 0;
    uint8_t reserved3[8] = {};
    double rangeStart = 0.0, rangeEnd = 1.0;
    uint8_t reserved4[8] = {};
};
static_assert(sizeof(SliceView) == 88, "the slice view block is 88 bytes");

class SlicePlayer : public ZxModule<SlicePlayer, StretcherBase> {
public:
    enum Parameter {
        kPitch, kFine, kBendRange, kPitchEnvDepth, kPolyphony, kStart, kExtension, kFiltOn, kFiltMode, kCutoff,
        kReso, kFiltAttack, kFiltHold, kFiltDecay, kFiltSustain, kFiltRelease, kFiltEnvDepth, kFiltEnvVel, kAttack,
        kHold, kDecay, kSustain, kRelease, kLevel, kVelSens, kLow, kMid, kHigh, kSnap,
        kContentInfo, kContent, kSliceInfo, kOriginalTempo, kPreviewInSync, kPreviewLooped, kUseRootNote,
        kParameterCount
    };
    static constexpr int kPublicParameters = 29;
    static const kxParameterInfo kParameters[kParameterCount];

    // The editor's messages (setData) and the exports (getData).
    static constexpr uint32_t kOverviewCode = 40;
    static constexpr uint32_t kMidiCode = 41;      // the MIDI file up to key 127
    static constexpr uint32_t kMidiAllCode = 42;   // every slice
    static constexpr uint32_t kMidiTag = 0x646D6632; // 'dmf2', every slice
    static constexpr uint32_t kRebaseCode = 43;
    static constexpr uint32_t kInsertCode = 45;
    static constexpr uint32_t kSpliceCode = 47;
    static constexpr uint32_t kDeleteCode = 48;
    static constexpr uint32_t kReplaceSliceCode = 49;
    static constexpr uint32_t kResetCode = 50;
    static constexpr uint32_t kReloadCode = 51;
    static constexpr uint32_t kCropCode = 52;
    static constexpr uint32_t kDeletedTag = 0x64656C73; // 'dels' to the patch
    static constexpr uint32_t kResetTag = 0x72657373;   // 'ress' to the patch
    static constexpr uint32_t kPreviewSliceCode = 38;
    static constexpr uint32_t kSequenceCode = 39;
    static constexpr uint32_t kSixteenthsCode = 37;
    static constexpr uint32_t kViewCode = 44;
    static constexpr uint32_t kViewCodeTag = 0x736C7677;      // 'slvw'
    static constexpr uint32_t kKeyRangeCode = 0x6B657972;     // 'keyr'
    static constexpr uint32_t kDisplayInfoCode = 0x43414469;  // 'CADi'
    static constexpr uint32_t kDisplayStateCode = 0x43414473; // 'CADs'
    static constexpr uint32_t kListCode = SamplePlayerContent::kListCode;
    static constexpr uint32_t kMissingCode = SamplePlayerContent::kMissingCode;
    static constexpr uint32_t kRenameCode = SamplePlayerContent::kRenameCode;
    static constexpr uint32_t kReplaceCode = SamplePlayerContent::kReplaceCode;
    static constexpr int kFirstKey = 48;
    static constexpr int kSequenceKey = 46;
    static constexpr int kReverseKey = 47;
    static constexpr int kActivityCells = 14;

    // [main thread] Defaults everywhere; prepare (the create function) applies them.
    SlicePlayer(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    // [main thread] Frees every voice, then the tables, the file and every file waiting for release.
    ~SlicePlayer() override;

    bool prepare(kxStreamInfo* streamInfo) override;
    // [audio thread] Derives the voices' values from a parameter (in prepare: main thread).
    void applyParameter(int index, float value);
    // [main thread] Files, description, the slice text, previews, the editor's edits, renames.
    bool setData(uint32_t code, const void* data, int size) override;
    // [main thread] Texts, the MIDI export, view block, display answers, content lists, the key
    // range.
    const void* getData(uint32_t code, int* size) override;
    // [main thread] The release list's sweep.
    void idle() override;
    // [audio thread] Adds the voices into outputs 0 and 1 from offset, split at sequence steps.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    // [audio thread] Notes, control keys, the patch's pitch state, controllers.
    bool handleMidi(const uint8_t* message) override;
    // [audio thread] The pool takes a voice away: the fast fade.
    void releaseVoice(ZxVoice* voice, int32_t* info) override;

    // What tests read.
    const SliceView& view() const { return view_; }
    const SliceTable* table() const { return table_.load(std::memory_order_acquire); }
    const SlicePlayerSettings& settings() const { return settings_; }
    Sample* sample() const { return content_.sample(); }
    int sequenceIndex() const { return seqIndex_; }
    float loopTempo() const { return loopTempo_; }

    // [main thread] Later files load shortened and unannounced (an audition).
    void setPreviewLoad(bool on) { previewLoad_ = on; }

private:
    bool loadContent(const char* text, int size);
    bool renameContent(uint32_t code, const void* data, int size);
    bool readSliceText(const char* text, int size);
    bool editTable(uint32_t code, const void* data, int size);
    bool fillOverview(void* data, int size);
    const void* exportMidi(uint32_t code, int* size);
    // [main thread] Makes table current; the current one stays alive until the next install,
    // and after that until the audio thread has left any call that could have read it.
    void install(SliceTable* table);
    void install(std::unique_ptr<SliceTable> table) { install(table.release()); }
    void freeRetired();
    // [audio thread] Starts slice o (after the key checks) for the event fields.
    void playSlice(int slice, const SliceNote& note);
    void noteOn(const uint8_t* m, int type);
    void noteOff(int key, bool kill);
    void sequenceStep(bool trigger);
    void renderVoices(float** outputs, int from, int frames);
    void applyPitch();
    // [audio thread] Takes the parameters and the values the main thread published.
    void syncSettings();
    void lightActivity(int slice, int count, int velocity);

    SlicePlayerSettings settings_;
    SliceView view_;
    SamplePlayerContent content_;
    EnvelopeParams filterEnv_, ampEnv_;
    std::atomic<SliceTable*> table_{nullptr};
    // A replaced table, with the count of finished audio calls when it was replaced and whether a
    // call was running then (that call may still hold it until the count moves on).
    struct Retired {
        SliceTable* table = nullptr;
        AudioCallCounter::Stamp stamp;
    };
    Retired previous_;
    std::vector<Retired> retired_; // replaced twice, waiting for the audio call that may hold them
    AudioCallCounter audioCalls_;
    float loopTempo_ = 120.0f;
    std::string pendingSliceText_;
    ZxTextBuffer sliceText_;
    SliceTables::MidiExport midiExport_;
    std::unique_ptr<float[]> mixLeft_, mixRight_;
    int mixFrames_ = 0;
    float pitch_ = 0.0f, bendRange_ = 12.0f, bend_ = 0.0f, pitchOffset_ = 0.0f;
    float cutoffTarget_ = 0.0f;
    float sixteenths_ = 32.0f;
    int32_t seqIndex_ = -1, seqCountdown_ = -1, seqVelocity_ = 100;
    bool previewLoad_ = false;
    bool previewInSync_ = true, previewLooped_ = true;
    bool bandOn_[3] = {true, true, true};
    std::atomic<int32_t> previewSliceRequest_{0}, sequenceRequest_{0};
    std::atomic<int32_t> fadeLength_{0};
    std::atomic<float> loopSamplesPerBeatShared_{22050.0f};
    int32_t displayInfo_[5] = {3, 3, 1, kActivityCells, 2};
    int32_t activity_[kActivityCells] = {};
    int32_t activityAnswer_[kActivityCells] = {};
    int32_t keyRange_ = 0;
};

} // namespace Orb::Zx
