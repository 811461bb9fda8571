#pragma once
// Tempo-synced slice re-arranger (type "Slicer"): the input is recorded into a ring of eight
// beats; on a grid of slices aligned to the song's bar reference, each slice position of a
// pattern replays an earlier slice of its half, forwards or reversed, at a gain of the pattern,
// with short cross-fades between slices. A read that would leave the ring (a reversed run of a
// long step) outputs the dry part alone.
#include "engine/core/ZxModule.h"
#include "engine/core/ZxPart.h"
#include "engine/effects/ReadPoint.h"

namespace Orb::Zx {

class Slicer : public ZxModule<Slicer, ZxEffect> {
public:
    enum Parameter { kPattern, kStepLength, kMix, kParameterCount };
    static const kxParameterInfo kParameters[kParameterCount];
    static constexpr int kPatternCount = 20;

    Slicer(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    // [main thread] Ring of eight beats at the stream's tempo, slices cleared.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [audio thread]
    void applyParameter(int index, float value);
    // [audio thread] The beat length follows the tempo.
    void hostInfoChanged(unsigned changeMask, double value) override;
    // [audio thread] Stereo.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;

    int ringLength() const { return left_.last(); }
    int sliceIndex() const { return slice_; }

private:
    struct Reader {
        float offset = 0.0f, position = 0.0f, speed = 0.0f, gain = 0.0f;
    };
    // How a reader reads over a run of samples: inside the ring or not, and if so from which
    // index (stepping one per sample, back into the past or forwards) with which box weights.
    struct Tap {
        bool held = false;
        int index = 0, step = 0;
        float c0 = 0.0f, c1 = 0.0f, c2 = 0.0f;
    };
    void startSlice(int sampleInBlock);
    int planTap(const Reader& reader, int write, int frames, Tap& tap) const;
    int renderRun(const StereoBlock& block, int start, int frames);

    BackwardHistory left_, right_;
    double samplesPerBeat_ = 22050.0;
    int pattern_ = 0, slices_ = 8;
    bool triplet_ = false;
    float halfBeats_ = 1.0f;
    ReplayMix mix_;
    float countdown_ = 0.0f;
    int slice_ = 0;
    Reader current_, previous_;
    float ramp_ = 1.0f, rampRate_ = 0.0f, nextRampRate_ = 0.0f;
};

} // namespace Orb::Zx
