#pragma once
// What the parts of the synth base share (ZxSynth.cpp: construction, settings block, prepare and
// block; ZxSynthParameters.cpp: the records, parameters and data; ZxSynthMidi.cpp: MIDI and
// notes; ZxSynthVoices.cpp: voices, modulation rows and the control tick): the numbers of the
// design and the table of the synth's own records.
#include "framework/FourCC.h"
#include "framework/kxParameterInfo.h"

#include <cstdint>

namespace Orb::Zx::synth {


inline constexpr float kSemitone = 0.057762265f;    // ln 2 / 12
inline constexpr float kTwoPiTwentyHz = 125.66371f; // 2 pi x 20 Hz: the cut-off range starts there
inline constexpr float kCutoffRange = 7.6f;         // ln(40000 / 20)
inline constexpr float kFilterVelRange = 7.6009f;
inline constexpr float kEnvDepthRange = 3.80045f;
inline constexpr float kGlideSpeed = 3.5f;  // time constants per glide time
inline constexpr float kPanLaw = 0.585786f; // 2 - sqrt 2: -3 dB at the sides
inline constexpr float kSmoothStep = 0.1f;
inline constexpr float kSmoothDone = 0.01f;
inline constexpr float kMinZoneGain = 0.001f;
inline constexpr int kSettingsBlockSize = 116;
// Offsets in the patch settings block.
inline constexpr int kBlockGlideTime = 52, kBlockMonoMode = 56, kBlockGlideMode = 60, kBlockLfo1 = 64,
              kBlockLfo2 = 80, kBlockLfo1Amount = 96, kBlockPanOffset = 112;
inline constexpr uint32_t kCodePatch = orb::fourCC("Zxpp");
inline constexpr uint32_t kCodeSettings = orb::fourCC("Zxps");

// The 192 records of the synth's own parameters (ZxSynthParameters.cpp).
extern const kxParameterInfo kSynthTable[];

} // namespace Orb::Zx::synth
