#pragma once
// The per-channel cores of the saturation filter: a four-stage filter whose stage outputs are
// mixed into one of 23 responses by a tap table, followed by a saturation section (a first-order
// low-pass, one of six saturation types, a first-order high-pass, a direct path and an optional
// sample-and-hold). ZxSaturationFilterB ("DCF") drives four one-pole stages through a saturating
// input with high-passed resonance feedback; ZxSaturationFilterA ("VCF") feeds four trapezoidal
// stages from a resonator with level-dependent damping. Single precision throughout; plain
// records the module writes directly (cutoff, drive, resonance, requested topology and type).
#include <cstdint>

namespace Orb::Zx {

enum SaturationType { kSatResample, kSatBitCrush, kSatRectify, kSatHardClip, kSatDistort, kSatOverdrive, kSaturationTypes };
inline constexpr int kSaturationTopologies = 23;

// First-order section: a low-pass or high-pass pair (gain, k) with its previous input and state.
struct FirstOrder {
    float gain = 0.0f, k = 0.0f, xPrev = 0.0f, y = 0.0f;
    void lowPass(float normalised);  // normalised = 2 f / rate
    void highPass(float normalised);
    float lowStep(float x) {
        y = (x + xPrev) * gain + k * y;
        xPrev = x;
        return y;
    }
    float highStep(float x) {
        y = (x - xPrev) * gain + k * y;
        xPrev = x;
        return y;
    }
    void clear() { xPrev = y = 0.0f; }
};

// What both cores share: the fields the module writes, the tap weights and the saturation section.
struct SaturationStage {
    int topology = -1, requestedTopology = 0;
    int saturationType = -1, requestedSaturationType = kSatOverdrive;
    float cutoff = 0.5f, drive = 0.0f, sampleRate = 44100.0f, invRate = 1.0f / 44100.0f;
    float resonanceAmount = 0.0f, resonanceQ = 0.0f;
    float inputGainBase = 0.0625f, inputGain = 0.0625f;
    float directGain = 4.0f, preGain = 0.0f, offsetTarget = 0.0f, secondTarget = 0.0f;
    float directMix = 1.0f, heldMix = 0.0f, rectifyGain = 0.0f;
    float tiny = 1e-10f, offset = 0.0f, second = 0.0f;
    bool glide = false;
    float holdPhase = 0.0f, holdIncrement = 0.0f, held = 0.0f;
    float smoothedCutoff = 0.01f;
    float taps[5] = {0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    FirstOrder lowPass, highPass;
    uint32_t mask = 0;

    void setRate(float rate);
    // Section gains from drive and the current type; m: the input gain's resonance factor.
    void updateSection(float m);
    // Applies a requested type and topology; true when the type changed.
    bool applyRequests();
    void glideStep();
    // The offset and second value at their targets and the section's high-pass at rest on the
    // DC they give on silence: a prepared stage starts settled instead of gliding in.
    void settleSection();
    float section(float f, float direct, float scale);
    float saturated(float f, bool masked) const;
};

// The "DCF" core.
struct ZxSaturationFilterB : SaturationStage {
    float s[4] = {}, previousY4 = 0.0f, feedback = 0.0f;
    FirstOrder feedbackHighPass;

    void init();
    void setRateUp(float rate); // the rate and the filters that depend on it
    void update();
    void prepareBlock();
    float process(float x);
};

// The "VCF" core.
struct ZxSaturationFilterA : SaturationStage {
    float level = 0.001f, threshold = 200.0f / 44100.0f;
    float a = 0.0f, b = 0.0f, tracker = 0.0f, previousInput = 0.0f, y[4] = {};
    FirstOrder inputHighPass;

    void init();
    void setRateUp(float rate); // the rate and the filters that depend on it
    void update();
    void prepareBlock();
    float process(float x);
    // The reduced tick of the module's preProcess: no 40 Hz high-pass, mask, rectify or hold.
    float processSingle(float x);

private:
    float core(float x); // steps 1-5: the tap mix
};

} // namespace Orb::Zx
