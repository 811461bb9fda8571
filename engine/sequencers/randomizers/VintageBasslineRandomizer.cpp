#include "engine/sequencers/randomizers/VintageBasslineRandomizer.h"

#include <cmath>

namespace Orb::Zx {

namespace {

// The instrument's parameter indices the draws treat apart.
constexpr int kInvert = 6, kDriveType = 11, kLevel = 12;

constexpr const char* kGroupNames[VintageBasslineRandomizer::kGroupCount] = {"Oscillator", "Filter", "Envelope",
                                                                              "Accent", "Distortion"};
// Wave Sub Glide | Cutoff Reso EnvMod | Invert Decay | AccentDecay AccentLevel | Drive DriveType Level
constexpr int kGroupOf[VintageBasslineRandomizer::kParameterCount] = {0, 0, 0, 1, 1, 1, 2, 2, 3, 3, 4, 4, 4};

} // namespace

VintageBasslineRandomizer::VintageBasslineRandomizer(kxDSP* instrument)
    : AbstractRandomizerModel(instrument, kGroupNames, kGroupCount, kGroupOf, kParameterCount) {}

void VintageBasslineRandomizer::draw() {
    const float a = u();
    const float keep = 0.8f - 0.8f * a, fresh = 0.2f + 0.8f * a;
    for (int i = 0; i < kParameterCount; ++i) {
        const float c = u(); // drawn for every parameter, so the others' draws do not depend on the groups
        if (!isDrawn(i))
            continue;
        float x = keep * value(i) + fresh * c;
        if (i == kInvert || i == kDriveType) {
            x = x > 0.5f ? 1.0f : 0.0f;
        } else if (i == kLevel) {
            const float f = 2.0f * x - 1.0f;
            x = (std::fabs(f) * f + 1.0f) * 0.5f;
        }
        sendDrawn(i, x);
    }
}

} // namespace Orb::Zx
