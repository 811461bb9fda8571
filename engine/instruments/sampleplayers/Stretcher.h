#pragma once
// The engine's time-stretching player (type "Stretcher"): one audio file played from the
// keyboard with pitch and playing speed set apart. A key starts the file (or its play range) at
// the "Start" point; the audio is transposed by the key's distance from the file's root key and
// played at a rate that follows the host tempo ("Tempo Sync"), the "Speed" setting or, in
// Varispeed, the pitch itself. Five algorithms ("Mode") suit polyphonic material, monophonic
// voices, a fixed-pitch vocoded voice, plain grains and plain resampling. A resonant multimode
// filter with its envelope, an amplitude envelope, level and pan curves over the file, key pan
// and a view block for an editor complete it. One voice (eight in Varispeed) from the patch's
// pool; the voice is StretcherVoice, the file side SamplePlayerContent.
#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/content/GrooveOffset.h"
#include "engine/content/StretchMap.h"
#include "engine/core/ZxEnvelope.h"
#include "engine/core/ZxListRecord.h"
#include "engine/core/ZxModule.h"
#include "engine/core/ZxVoiceManager.h"
#include "engine/instruments/sampleplayers/SamplePlayerContent.h"
#include "engine/instruments/sampleplayers/StretcherVoice.h"
#include "framework/kxDSP.h"

namespace Orb::Zx {

// The node and voice-owner base: binds the voices to the patch that holds the instrument.
class StretcherBase : public kxDSP, public ZxVoiceUser {
public:
    // [main thread] Asks the parent for its patch ('Zxpp'); without one the instrument is silent.
    StretcherBase(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    ZxPatch* patch() const { return ownerPatch_; }
};

// The block an editor reads in place (getData 38) and writes back (setData 38): 104 bytes.
struct StretcherView {
    double marker = 1.0; // identifies the byte order of a copy
    StretcherRange range;
    double zoomStart = 0.0, zoomEnd = 1.0;
    double playPosition = -1.0; // fraction of the file of the first voice, -1 when nothing plays
    int32_t frameCount = 0;
    int32_t pad = 0;
    // Null: the patch saves this block, and process addresses do not belong in a file; an
    // editor reads the curves through getData 39 and 40.
    const void* levelCurveRef = nullptr;
    const void* panCurveRef = nullptr;
    int32_t viewVersion = 0;
    uint8_t reserved = 0;
    uint8_t pad2[3] = {};
    uint8_t reserved2[8] = {};
};
static_assert(sizeof(StretcherView) == 104, "the view block is 104 bytes");

class Stretcher : public ZxModule<Stretcher, StretcherBase> {
public:
    enum Parameter {
        kPitch, kFine, kBendRange, kPolyphony, kMode, kTempoSync, kSelfSync, kGrooveDepth, kSpeed, kWindow,
        kTransients, kRandom, kFormant, kKeyFormant, kStart, kFiltOn, kFiltMode, kCutoff, kReso, kFiltAttack,
        kFiltHold, kFiltDecay, kFiltSustain, kFiltRelease, kFiltEnvDepth, kFiltEnvVel, kFiltKey, kAttack, kHold,
        kDecay, kSustain, kRelease, kLevel, kVelSens, kKeyPan, kTest,
        kContentInfo, kContent, kViewData, kLevelCurve, kPanCurve, kLoopMode, kUserMode, kTempo,
        kParameterCount
    };
    static constexpr int kPublicParameters = 36;
    static const kxParameterInfo kParameters[kParameterCount];

    // Data codes besides the parameter records'.
    static constexpr uint32_t kBeatsCode = 45;
    static constexpr uint32_t kSixteenthsCode = 46;
    static constexpr uint32_t kOverviewCode = 47;
    static constexpr uint32_t kZoomResetCode = 48;
    static constexpr uint32_t kDisplayInfoCode = 0x43414469;  // 'CADi'
    static constexpr uint32_t kDisplayStateCode = 0x43414473; // 'CADs'
    static constexpr uint32_t kListCode = SamplePlayerContent::kListCode;
    static constexpr uint32_t kMissingCode = SamplePlayerContent::kMissingCode;
    static constexpr uint32_t kRenameCode = SamplePlayerContent::kRenameCode;
    static constexpr uint32_t kReplaceCode = SamplePlayerContent::kReplaceCode;
    static constexpr int kVarispeedVoices = 8;

    // [main thread] Defaults everywhere; prepare (the create function) applies them.
    Stretcher(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    // [main thread] Frees every voice, then the file and every file waiting for release.
    ~Stretcher() override;

    // [main thread] Frees every voice, sizes the block buffers, derives the rate constants and
    // applies every public parameter.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [audio thread] Derives the voices' values from a parameter (in prepare: main thread).
    void applyParameter(int index, float value);
    // [any thread] Stores and hands the value over; "UserMode" asks the parent to set the grain
    // size of its choice (so the change is reported as an edit).
    void setParameter(int index, float value) override;
    // [main thread] Files, view block, curves, description, renames.
    bool setData(uint32_t code, const void* data, int size) override;
    // [main thread] Texts, view block, curves, beats, overview, display answers, content lists.
    const void* getData(uint32_t code, int* size) override;
    // [main thread] Missing analyses, the release list's sweep and the groove refresh.
    void idle() override;
    // [audio thread] Tempo (the rate) and meter (the groove length).
    void hostInfoChanged(unsigned changeMask, double value) override;
    // [audio thread] Adds the voices into outputs 0 and 1 from offset.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    // [audio thread] Notes, per-note tuning, the patch's pitch state, controllers.
    bool handleMidi(const uint8_t* message) override;
    // [audio thread] The pool takes a voice away: the fast fade.
    void releaseVoice(ZxVoice* voice, int32_t* info) override;

    // What tests read.
    const StretcherSettings& settings() const { return settings_; }
    const StretcherView& view() const { return view_; }
    Sample* sample() const { return content_.sample(); }
    const SamplePlayerContent& content() const { return content_; }
    int voiceLimit() const { return ownLimit_; }
    bool analysisPending() const { return analysisPending_.load(std::memory_order_relaxed); }
    float beatsInSample() const { return beatsInSample_.load(std::memory_order_relaxed); }
    double hostTempo() const { return hostTempo_; }

    // [main thread] How later files load: preview reads a shortened file the store does not
    // announce; without registering, files are not shared through the store.
    void setPreviewLoad(bool on) { previewLoad_ = on; }
    void setRegisterContent(bool on) { registerContent_ = on; }

private:
    void applyRate();
    void applyPitch();
    void applyTempo(float x);
    void bumpVersion() { ++settings_.paramVersion; }
    bool loadContent(const char* text, int size);
    bool readView(const void* data, int size);
    // [main thread] Publishes the play range and loop to the voices and the editor.
    void storeRange(const StretcherRange& range);
    bool renameContent(const void* data, int size);
    // Where a 0x60 note that began beats ago starts (0 for every other note); false when that
    // lies at or past the end of the file.
    bool latePosition(const uint8_t* m, int type, double* position, bool* lateStart) const;
    void startNote(const uint8_t* m, int type, double position, bool lateStart);
    void noteOff(int note, bool kill);
    void controller(int number, int value);
    void applyLoopMode(bool looped);
    void syncSettings();
    void setPlayPosition(double p);

    StretcherSettings settings_;
    StretcherView view_;
    SamplePlayerContent content_;
    EnvelopeParams filterEnv_, ampEnv_;
    StretchMap levelCurve_, panCurve_;
    GrooveOffset groove_;
    int32_t grooveCountdown_ = 0;
    std::unique_ptr<float[]> mixLeft_, mixRight_;
    int mixFrames_ = 0;
    ZxNoteStack notes_;
    float pitch_ = 0.0f, bendRange_ = 12.0f, pitchOffset_ = 0.0f, bend_ = 0.0f;
    double hostTempo_ = 120.0; // the last valid host tempo
    float invSampleTempo_ = 1.0f / 120.0f;
    std::atomic<float> beatsInSample_{4.0f}; // the file's length in beats at "Tempo" (audio thread)
    float beatsAnswer_[2] = {4.0f, 16.0f};   // getData 45 and 46 [main thread]
    float cutoffTarget_ = 0.0f;
    bool previewLoad_ = false, registerContent_ = true;
    bool sustain_ = false, mono_ = true, tempoSync_ = true, selfSync_ = false;
    std::atomic<int32_t> rootKey_{60};
    std::atomic<bool> analysisPending_{false};
    int32_t displayInfo_[5] = {3, 2, 1, 1, 0};
    int32_t displayState_ = 0;
    const StretchPair* curveAnswer_ = nullptr;
};

} // namespace Orb::Zx
