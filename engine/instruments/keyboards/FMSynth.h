#pragma once
// A small FM instrument (type "FMSynth"): per note a carrier whose frequency two modulators move,
// each at a coarse and fine ratio of the carrier, a depth and a velocity sensitivity; the second
// modulator's depth decays from the note-on. Notes hold without decay and fade after the note-off.
#include <cstdint>

#include "engine/core/ZxModule.h"
#include "engine/instruments/AnaloguePoly.h"

namespace Orb::Zx {

class FMSynth : public ZxModule<FMSynth, AnaloguePolyBase> {
public:
    enum Parameter { kM1Ratio, kM1Fine, kM1Depth, kM1VelSens, kM2Ratio, kM2Fine, kM2Depth, kM2VelSens, kParameterCount };
    static const kxParameterInfo kParameters[kParameterCount];

    // [main thread]
    FMSynth(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    // [main thread] Frees every voice.
    ~FMSynth() override;
    // [main thread] Frees every voice and applies every value.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [audio thread] Ratios (coarse step + fine²) and depths (value²); every change makes the
    // voices take the new settings at their next block.
    void applyParameter(int index, float value);
    // [audio thread] Adds the voices to outputs 0 and 1 from offset.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    // [audio thread] Note-ons 0x10, 0x60 and 0x90 (velocity 0 releases), note-off 0x80;
    // controllers 120 and 123 release every note. Bend and other controllers are not handled.
    bool handleMidi(const uint8_t* message) override;

    float ratio1() const { return ratio1_; }
    float ratio2() const { return ratio2_; }

private:
    // [audio thread] Every voice of the note (-1: every voice) fades out.
    void releaseNotes(int note);

    float sampleRate_ = 44100.0f;
    int32_t parameterVersion_ = 0;
    float ratio1_ = 2.0f, depth1_ = 0.04f, ratio2_ = 16.0f, depth2_ = 0.25f;
};

} // namespace Orb::Zx
