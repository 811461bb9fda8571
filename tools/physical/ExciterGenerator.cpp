#include "tools/physical/ExciterGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "tests/support/GeneratedWav.h"

namespace lumora::exciter {

// The string adds up its excitation over many periods (the instrument scales it by 2 to 3 and
// by the level squared): at this level a four-note chord at velocity 100 peaks near -3 dBFS.
constexpr float kLevel = 0.375f;

std::vector<float> makeExciter() {
    constexpr int kFrames = int(0.15 * kRate);
    constexpr int kPush = int(0.0015 * kRate);
    constexpr float kAttack = 0.004f * kRate, kDecay = 0.025f * kRate;
    std::vector<float> out(kFrames, 0.0f);
    uint32_t seed = 0x5eed1234u;
    float smoothed = 0.0f;
    for (int i = 0; i < kFrames; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const float white = float(int32_t(seed) >> 8) / 8388608.0f;
        smoothed += 0.35f * (white - smoothed);
        float v = 0.0f;
        if (i < kPush)
            v += 0.8f * float(std::sin(std::numbers::pi * i / kPush)) + 0.1f * white;
        const float t = float(i);
        const float burst = std::min(1.0f, t / kAttack) * std::exp(-t / kDecay);
        v += 0.35f * burst * smoothed;
        out[size_t(i)] = kLevel * v;
    }
    return out;
}

bool writeExciter(const std::string& folder, std::string& error) {
    const std::string path = folder + "/" + kFileName;
    if (!lumora::test::writeFloatWav(path, makeExciter(), 1, kRate)) {
        error = "could not write " + path;
        return false;
    }
    return true;
}

} // namespace lumora::exciter
