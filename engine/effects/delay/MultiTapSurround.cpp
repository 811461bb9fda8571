/*
 * Supplies what the shared multi-tap module leaves to the five-output variant: the parameter
 * table, the preset rows and a block routine of its own. Each block takes the waiting parameter
 * changes first, then either settles the core's fades because the tail has run out, or runs the
 * core on up to five channels. While the input is silent, output that still rings keeps the tail
 * going.
 */
#include "engine/effects/delay/MultiTapSurround.h"

#include "engine/effects/EffectCommon.h"
#include "engine/effects/surround/SurroundCommon.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

using namespace multitap;

namespace {
// Either bit marks the input as surround, while the output gets both.
constexpr unsigned kSurroundFlags = kStatusRears | kStatusCentre;
// The names stand in the order of the rows in kPresetRows, so the two must change together.
const kxParameterTypeString kPresetType("Init|One Tap|Ping-Pong|Shuffle|L-C-R|Four Taps");
} // namespace

// k counts taps from 0 and places the records, n counts from 1 and names them: (2, 3, ...) puts
// "Tap3Pan" at kTap1Pan + 10. The stride of 5 has to equal kTapFields.
#define LUMORA_TAP_RECORDS(k, n, delay, pan)                                                                    \
    {.index = MultiTapSurround::kTap1 + 5 * k, .id = "Tap" #n, .defaultValue = 1.0f, .name = "Tap " #n,       \
     .type = &kxOnOffType},                                                                                    \
        {.index = MultiTapSurround::kTap1Delay + 5 * k, .id = "Tap" #n "Delay", .defaultValue = delay,        \
         .name = "Tap " #n " Delay", .type = &kTableDelayType},                                                \
        {.index = MultiTapSurround::kTap1Level + 5 * k, .id = "Tap" #n "Level", .defaultValue = 1.0f,         \
         .name = "Tap " #n " Level", .type = &kLevelType},                                                     \
        {.index = MultiTapSurround::kTap1Pan + 5 * k, .id = "Tap" #n "Pan", .defaultValue = pan,              \
         .name = "Tap " #n " Pan", .type = &kPanType},                                                         \
        {.index = MultiTapSurround::kTap1Rear + 5 * k, .id = "Tap" #n "Rear", .defaultValue = 0.0f,           \
         .name = "Tap " #n " Rear", .type = &kEffectPercentType}

const kxParameterInfo MultiTapSurround::kParameters[kParameterCount] = {
    {.index = kSync, .id = "Sync", .defaultValue = 1.0f, .name = "Sync", .type = &kxOnOffType},
    {.index = kDelay, .id = "Delay", .defaultValue = 0.5f, .name = "Delay", .type = &kTableDelayType},
    {.index = kFeedback, .id = "Feedback", .defaultValue = 0.5f, .name = "Feedback", .type = &kEffectPercentType},
    {.index = kFrom, .id = "From", .defaultValue = 1.0f, .name = "From", .type = &kFromType},
    {.index = kTo, .id = "To", .defaultValue = 0.0f, .name = "To", .type = &kToType},
    {.index = kLowCut, .id = "LowCut", .defaultValue = 0.0f, .name = "Low Cut", .type = &kLowCutType},
    {.index = kHighCut, .id = "HighCut", .defaultValue = 1.0f, .name = "High Cut", .type = &kHighCutType},
    {.index = kCentreOutput, .id = "CentreOutput", .defaultValue = 0.0f, .name = "Center Output",
     .type = &kEffectPercentType},
    {.index = kMix, .id = "Mix", .defaultValue = 0.25f, .name = "Mix", .type = &kEffectPercentType},
    LUMORA_TAP_RECORDS(0, 1, 0.25f, 0.5f),
    LUMORA_TAP_RECORDS(1, 2, 0.375f, 0.5f),
    LUMORA_TAP_RECORDS(2, 3, 0.625f, 0.0f),
    LUMORA_TAP_RECORDS(3, 4, 0.75f, 1.0f),
    LUMORA_TAP_RECORDS(4, 5, 1.0f, 0.5f),
    {.index = kPreset, .id = "Preset", .defaultValue = 0.0f, .name = "Preset", .type = &kPresetType},
};
#undef LUMORA_TAP_RECORDS

// A row is five taps of on, delay, level, pan and rear. Ping-Pong, for example, has tap 1 at half
// the master time with pan 0, tap 2 at the full time with pan 1, and the other three off.
const float MultiTapSurround::kPresetRows[kPresetCount][25] = {
    {1, 0.25f, 1, 0.5f, 0.5f, 1, 0.375f, 1, 0.5f, 0.5f, 1, 0.625f, 1, 0, 0.5f, 1, 0.75f, 1, 1, 0.5f, 1, 1, 1, 0.5f, 0.5f},
    {1, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f},
    {1, 0.5f, 1, 0, 0.5f, 1, 1, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f},
    {1, 0.667f, 1, 0.5f, 0.5f, 1, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f},
    {1, 0.25f, 1, 0, 0, 1, 0.5f, 1, 0.5f, 0, 1, 0.75f, 1, 1, 0, 0, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f},
    {1, 0.25f, 1, 0, 0, 1, 0.5f, 1, 1.1f, 0, 1, 0.75f, 1, 0, 1, 1, 1, 1, 1, 1, 0, 1, 1, 0.5f, 0.5f},
};

void MultiTapSurround::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    takeParameters();
    const int channels = std::min(5, blockChannelCapacity(streamInfo));
    if (!runSilenceTail(frames, status)) {
        core_.settle();
        return;
    }
    // Entries from channels upwards stay null, so nothing may index past that count.
    const float* in[5] = {};
    float* out[5] = {};
    for (int c = 0; c < channels; ++c)
        in[c] = inputs[c] + offset, out[c] = outputs[c] + offset;
    // This has to precede the core: a NaN in the line would come round again through the feedback.
    scrubNonFiniteInput(in, out, channels, frames);
    // The flags are read here before the next statement sets them, which would make the test true
    // for every block.
    core_.process(in, out, channels, frames, (*status & kSurroundFlags) != 0);
    *status |= kSurroundFlags;
    // The tail lasts one line length, but feedback can ring longer: at the highest gain, 0.99, a
    // pass loses only about 0.09 dB. One sample above the threshold is enough to restart it.
    if (*status & orbPlugin::kStatusInputSilent)
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                if (std::fabs(out[c][i]) > kRingThreshold) {
                    restartSilenceTail();
                    return;
                }
}

} // namespace Orb::Zx
