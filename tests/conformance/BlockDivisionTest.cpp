// The product renders the same at every host block size with its effects in the path: the
// delay, the chorus and the parts' mute crossfades run at their own pace, not per block.
#include "tests/conformance/Conformance.h"

#include <algorithm>
#include <cmath>

using namespace lumora::conformance;

namespace {

// Renders three notes through a newly opened instance, so no delay or modulation state carries
// over from an earlier render. The result is the host's recording, which holds the first channel
// only; it is empty when the host does not open.
std::vector<float> renderAt(const Subject& s, int block, const std::vector<std::pair<std::string, std::string>>& set) {
    std::string error;
    auto h = Host::open(s, 48000.0, &error);
    EXPECT_TRUE(h) << error;
    if (!h)
        return {};
    for (const auto& [name, text] : set)
        EXPECT_TRUE(h->instance().setParameterText(name, text, &error)) << error;
    h->record = true;
    // 24576 frames divide evenly into 48 blocks of 512 and 3 of 8192, so both recordings get the
    // same length.
    const int frames = 3 * 8192;
    for (int done = 0; done < frames; done += block) {
        std::vector<AAX_CMidiPacket> packets;
        // Packet times count from the start of the block. The note at 9000 lands at 808 in the
        // 8192 block that starts at 8192, and at 296 in the 512 block that starts at 8704.
        for (const auto& [frame, note] : {std::pair{100, 48}, std::pair{1100, 55}, std::pair{9000, 64}})
            if (frame >= done && frame < done + block)
                packets.push_back(packet(uint32_t(frame - done), 0x90, uint8_t(note), 100));
        EXPECT_TRUE(h->render(block, packets)) << "block at " << done;
    }
    return h->recording;
}

TEST(BlockDivision, LumoraMaxWithDelayAndChorusRendersTheSameAtEveryBlockSize) {
    for (const Subject& s : subjects()) {
        if (s.name != "LumoraMax")
            continue;
        for (const auto& set : {std::vector<std::pair<std::string, std::string>>{{"Delay Mix", "40"}},
                                {{"Modulation Mix", "50"}, {"Modulation Type", "Chorus"}},
                                {{"Modulation Mix", "50"}, {"Modulation Type", "Phaser 2"}}}) {
            const std::vector<float> reference = renderAt(s, 512, set);
            float peak = 0.0f;
            for (float v : reference)
                peak = std::max(peak, std::fabs(v));
            // Two silent renders would agree trivially, and the level below divides by this peak.
            ASSERT_GT(peak, 0.01f) << set[0].first;
            const std::vector<float> out = renderAt(s, 8192, set);
            ASSERT_EQ(out.size(), reference.size());
            float worst = 0.0f;
            for (size_t i = 0; i < out.size(); ++i)
                worst = std::max(worst, std::fabs(out[i] - reference[i]));
            // The floor keeps log10 away from 0 when the renders are identical. The -100 dB limit
            // allows a difference of 0.00001 times the peak.
            const double db = 20.0 * std::log10(std::max(double(worst), 1e-12) / double(peak));
            EXPECT_LT(db, -100.0) << set.back().first << " " << set.back().second << ": 8192 differs from 512 by "
                                  << db << " dB";
        }
    }
}

} // namespace
