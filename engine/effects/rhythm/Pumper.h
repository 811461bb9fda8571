#pragma once
// Side-chain style pumping without a side chain (type "Pumper"): the gain dips to a floor set by
// Depth and recovers along an attack / hold / release envelope with a shaped release. The
// envelope starts on a tempo grid (Speed, shifted by Trigger Offset) in Auto mode, on MIDI
// note-ons in either mode, or from Manual Trigger. The editor polls a change counter and the time
// since the last trigger.
#include "engine/core/ZxModule.h"
#include "engine/core/ZxPart.h"
#include "engine/effects/rhythm/SongAnchor.h"

#include <atomic>

namespace Orb::Zx {

class Pumper : public ZxModule<Pumper, ZxEffect> {
public:
    enum Parameter { kDepth, kAttack, kHold, kRelease, kShape, kAuto, kShift, kSpeed, kTrigger, kParameterCount };
    static constexpr int kPublicParameters = kParameterCount;
    static const kxParameterInfo kParameters[kParameterCount];
    static constexpr uint32_t kChangeCounterCode = 10, kSinceTriggerCode = 11;
    static const double kTriggersPerBeat[11];

    Pumper(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    // [main thread] Rate and tempo from the stream; every parameter applied; the gain at 1.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [audio thread]
    void applyParameter(int index, float value);
    // [audio thread] A transport start or stop, or a position jump, reschedules the grid; a start
    // or a relocation takes the host's song position afresh.
    void hostInfoChanged(unsigned changeMask, double value) override;
    // [any thread] A note-on (MIDI or the patch's note event) starts the envelope at the next
    // block; anything else is refused.
    bool handleMidi(const uint8_t* message) override;
    // In a patch the note-ons reach it as they reach the instruments.
    bool takesPatchMidi() const override { return true; }
    // [main thread] 10 / 'chgd': the change counter (int); 11 / 'crps': seconds since the last
    // trigger (float).
    const void* getData(uint32_t code, int* size) override;
    // [audio thread] Stereo; the output is reported as silent as the input.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;

    float gain() const { return gain_; }
    int samplesSinceTrigger() const { return since_; }

private:
    void start();
    void schedule(int k);
    float curve();
    void advance();
    void readTempo();
    // [audio thread] Follows the host's song position at a block's start (see SongAnchor).
    void followHost();

    double samplesPerBeat_ = 22050.0, beatsPerSample_ = 1.0 / 22050.0;
    int stage_ = 3;
    float phase_ = 1.0f, increments_[4] = {0.0f, 0.0f, 0.0f, 0.0f}, previous_ = 1.0f, power_ = 1.0f;
    float releaseFrom_ = 0.01f, releaseTo_ = 0.01f, releasePosition_ = 1.0f;
    int releaseCount_ = 0;
    float floor_ = 0.04f, base_ = 0.04f, span_ = 1.0f, gain_ = 1.0f;
    int countdown_ = 22050, since_ = 10000000;
    float seconds_ = 0.0f;
    int32_t changes_ = 0;
    bool auto_ = true;
    float offsetMs_ = 0.0f;
    double triggersPerBeat_ = 1.0;
    std::atomic<int> notes_{0};
    // The song position the grid is counted from, in samples since an anchor on the host's.
    SongAnchor anchor_;
};

} // namespace Orb::Zx
