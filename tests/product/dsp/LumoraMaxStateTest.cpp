#include "product/dsp/LumoraMaxState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

LumoraMaxState sample() {
    LumoraMaxState s;
    s.settings = {0, 1, 0, 0, 1, 0, 1, 1, 0.5f, 1, 1, 1, 1, 1, 0, 1, 1};
    s.paths[LumoraMaxState::kPartAPath] = "/Presets/Bass/Deep (A)";
    s.paths[LumoraMaxState::kPatchPath] = "/Presets/Bass/Deep";
    return s;
}

} // namespace

TEST(LumoraMaxState, WriteParseWriteIsByteIdentical) {
    const std::vector<uint8_t> blob = sample().write();
    ASSERT_EQ(blob.size(), 3140u);
    LumoraMaxState parsed;
    ASSERT_TRUE(LumoraMaxState::parse(blob.data(), blob.size(), parsed));
    EXPECT_EQ(parsed.settings, sample().settings);
    EXPECT_EQ(parsed.paths[0], "/Presets/Bass/Deep (A)");
    EXPECT_EQ(parsed.paths[1], "");
    EXPECT_EQ(parsed.paths[2], "/Presets/Bass/Deep");
    EXPECT_EQ(parsed.write(), blob);
    // Layout: settings little-endian from 0, paths at 68, 1092 and 2116.
    EXPECT_EQ(blob[4 * 1 + 3], 0x3f); // 1.0f = 00 00 80 3f
    EXPECT_EQ(std::memcmp(blob.data() + 68, "/Presets/Bass/Deep (A)", 23), 0);
    EXPECT_EQ(std::memcmp(blob.data() + 2116, "/Presets/Bass/Deep", 19), 0);
}

TEST(LumoraMaxState, OtherSettingCountsReadTheSameWay) {
    LumoraMaxState s = sample();
    s.settings = {1.0f, 0.25f};
    const std::vector<uint8_t> blob = s.write();
    ASSERT_EQ(blob.size(), 3072u + 8u);
    LumoraMaxState parsed;
    ASSERT_TRUE(LumoraMaxState::parse(blob.data(), blob.size(), parsed));
    EXPECT_EQ(parsed.settings, (std::vector<float>{1.0f, 0.25f}));
    EXPECT_EQ(parsed.paths[2], "/Presets/Bass/Deep");
    // Only the paths, no settings at all.
    ASSERT_TRUE(LumoraMaxState::parse(blob.data() + 8, 3072, parsed));
    EXPECT_TRUE(parsed.settings.empty());
    EXPECT_EQ(parsed.paths[0], "/Presets/Bass/Deep (A)");
}

TEST(LumoraMaxState, HostileBlobsAreRefusedOrBounded) {
    LumoraMaxState keep = sample();
    std::vector<uint8_t> blob = sample().write();
    // Shorter than the three path fields: refused, the target is untouched.
    EXPECT_FALSE(LumoraMaxState::parse(blob.data(), 3071, keep));
    EXPECT_FALSE(LumoraMaxState::parse(nullptr, 3140, keep));
    EXPECT_EQ(keep.paths[0], sample().paths[0]);
    // A setting that is not a number: refused.
    std::vector<uint8_t> nan = blob;
    const float q = std::numeric_limits<float>::quiet_NaN();
    std::memcpy(nan.data() + 8, &q, 4);
    EXPECT_FALSE(LumoraMaxState::parse(nan.data(), nan.size(), keep));
    // Out-of-range settings are clamped.
    std::vector<uint8_t> big = blob;
    const float five = 5.0f;
    std::memcpy(big.data(), &five, 4);
    LumoraMaxState parsed;
    ASSERT_TRUE(LumoraMaxState::parse(big.data(), big.size(), parsed));
    EXPECT_EQ(parsed.settings[0], 1.0f);
    // Paths of the longest length each end in their own field; a field without its terminator,
    // one with control bytes (random bytes) or a size that is not settings plus the fields is
    // not this layout and is refused.
    std::vector<uint8_t> full(3140, 'x');
    std::memset(full.data(), 0, 68);
    std::memset(full.data() + 1092, 'y', 1023);
    for (size_t end : {68u + 1023u, 1092u + 1023u, 2116u + 1023u})
        full[end] = 0;
    ASSERT_TRUE(LumoraMaxState::parse(full.data(), full.size(), parsed));
    EXPECT_EQ(parsed.paths[0], std::string(1023, 'x'));
    EXPECT_EQ(parsed.paths[1], std::string(1023, 'y'));
    EXPECT_EQ(parsed.paths[2], std::string(1023, 'x'));
    std::vector<uint8_t> unterminated = full;
    unterminated[1092 + 1023] = 'y';
    std::vector<uint8_t> control = blob;
    control[68 + 3] = 0x01;
    std::vector<uint8_t> random(3178);
    uint32_t x = 12345;
    for (auto& b : random)
        b = uint8_t((x = x * 1664525u + 1013904223u) >> 24);
    std::vector<uint8_t> randomWhole(random.begin(), random.begin() + 3176);
    std::memset(randomWhole.data(), 0, 104); // settings of 0 so that only the paths decide
    for (const auto* bad : {&unterminated, &control, &random, &randomWhole})
        EXPECT_FALSE(LumoraMaxState::parse(bad->data(), bad->size(), keep)) << bad->size();
    std::vector<uint8_t> odd = blob;
    odd.push_back(0);
    EXPECT_FALSE(LumoraMaxState::parse(odd.data(), odd.size(), keep));
    EXPECT_EQ(keep.paths[0], sample().paths[0]);
    // A path that does not fit is not written cut.
    LumoraMaxState tooLong;
    tooLong.paths[0] = std::string(1024, 'z');
    const std::vector<uint8_t> out = tooLong.write();
    EXPECT_EQ(out.size(), 3072u);
    EXPECT_EQ(out[0], 0);
}
