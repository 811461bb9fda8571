#pragma once
// The output stage of a patch: mixes a processed multichannel buffer set into the engine's buses,
// one output bus with level and pan and four sends with on, pre-fader and level. Every gain has a
// target and a current value; the mixer ramps from current to target within a block.
#include <cstdint>

#include "framework/kxParameterType.h"

namespace Orb::Zx {

class ZxStreamManager;

class ZxSendAndOutput {
public:
    enum Parameter {
        kLevel = 0,
        kPan = 1,
        kOutputBus = 2,
        kSend1On = 3, // then Pre and Level; sends 2-4 follow at 6, 9, 12
        kSendsEnabled = 15,
        kOutputEnabled = 16,
        kMasterFactor = 17,
        kMasterVolume = 18,
        kParameterCount = 19,
    };
    static constexpr int kSends = 4;
    static constexpr int kMaxBus = 32;
    static constexpr int kRealMainMix = -1; // the output bus of a Master effect patch
    static constexpr float kPanLaw = 0.8284f;
    static constexpr float kSqrt2 = 1.4142137f;
    static constexpr float kSnap = 1e-4f;

    virtual ~ZxSendAndOutput() = default;

    // [main thread] Binds the bus manager and the ramp rate; no ramp after prepare.
    void prepare(ZxStreamManager* streamManager, float rampRate, bool masterBusHasNoEffectPatch);
    // [any thread] Index as in Parameter; on/off values are value >= 0.5.
    void setParameter(int index, float value);
    // [any thread] Recomputes every target gain.
    void update();
    // [audio thread] Mixes channels (0 or 1..8) of buffers from offset into the buses; with 0
    // channels the gains only settle. mainOut, when given, takes the output instead of the bus.
    void process(float** buffers, int frames, int offset, int channels, float** mainOut = nullptr);

    enum Gain { kLeft = 0, kCentre = 1, kRight = 2, kSendGain = 3, kGains = 7 };

    ZxStreamManager* streamManager = nullptr;
    uint8_t* signalFlag = nullptr; // null for a patch
    uint8_t sendsEnabled = 1;
    uint8_t outputEnabled = 1;
    uint8_t masterBusHasNoEffectPatch = 1;
    uint8_t sendOn[kSends] = {};
    uint8_t sendPre[kSends] = {};
    float sendLevel[kSends] = {};
    int32_t outputBus = 0;
    float level = 1.0f;
    float pan = 0.5f;
    float masterFactor = 1.0f;
    float masterVolume = 1.0f;
    float rampRate = 1.0f;
    float target[kGains] = {};
    float current[kGains] = {};

private:
    float postFaderFactor() const { return signalFlag ? level * masterFactor : level; }
    void updateSend(int k);
};

// Display type of the send levels: the normalised value is a linear gain relative to the type's
// maximum (dB = 20 log10(v) + max, -200 below 1e-20).
class kxParameterTypeLin_dB : public kxParameterTypedB {
public:
    kxParameterTypeLin_dB();
    void toText(char* out, int size, float x) const override;
    float fromText(const char* text, float current) const override;
    float toPlain(float x) const override;
};

// [audio thread] out[i] += in[i] * g, g starting at gain and moving by step per sample.
void mixAddWithRamp(float* out, const float* in, int count, float gain, float step);
// [audio thread] out[i] += in[i] * gain.
void mixAdd(float* out, const float* in, int count, float gain);

} // namespace Orb::Zx
