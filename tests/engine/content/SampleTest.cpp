/*
 * Checks the parts of Sample that need no audio file: its built-in zone, its text description and
 * its chain of metadata, and also the free function that mixes interleaved frames down to mono.
 * The samples are built with a name and no data, then filled in field by field. A counter in a
 * derived metadata entry shows whether the chain is freed together with its sample.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/content/Sample.h"

using namespace Orb::Zx;

namespace {

// Counts the entries alive, to see a chain deleted whole.
struct CountedEntry : Sample::Metadata {
    static inline int alive = 0;
    CountedEntry(uint32_t tag, Metadata* next) : Metadata(tag, next) { ++alive; }
    ~CountedEntry() override { --alive; }
};

} // namespace

// A sample can be used where a map is expected: the corners of the key and velocity range all find
// the zone stored inside the sample, which points back to it.
TEST(Sample, IsAOneZoneMapOfItself) {
    Sample s("a.wav", nullptr, 0, nullptr);
    EXPECT_EQ(s.sampleFlag, 1);
    for (auto [key, velocity] : {std::pair{0, 0}, std::pair{127, 127}, std::pair{60, 1}}) {
        SampleZone* z = s.findZone(key, velocity);
        ASSERT_EQ(z, &s.zone);
        EXPECT_EQ(z->sample, &s);
    }
    EXPECT_EQ(s.zone.rootKey, 60);
    EXPECT_EQ(s.zone.gain, 1.0f);
    EXPECT_EQ(s.zone.highKey, 127);
}

TEST(Sample, DescribesItsFormatLengthAndTempo) {
    Sample s("a.wav", nullptr, 0, nullptr);
    s.fileDepth = 24;
    s.channels = 2;
    s.rate = 48000.0f;
    s.frames = 96000;
    EXPECT_EQ(s.describe(), "24 bit, 2 channel, 48000 Hz, 2.0 sec (96000 frames)");
    s.tempo = 120.0f;
    EXPECT_EQ(s.describe(), "24 bit, 2 channel, 48000 Hz, 2.0 sec (96000 frames), 120.0 bpm");
    s.fileDepth = 48; // float files say so, not their depth code
    // The rate is rounded for display, and 96000 / 44099.6 = 2.18 seconds is shown as 2.2. A tempo
    // of 0 leaves out the bpm part.
    s.rate = 44099.6f;
    s.tempo = 0.0f;
    EXPECT_EQ(s.describe(), "32-bit float, 2 channel, 44100 Hz, 2.2 sec (96000 frames)");
    s.fileDepth = 64;
    EXPECT_EQ(s.describe(), "64-bit float, 2 channel, 44100 Hz, 2.2 sec (96000 frames)");
}

TEST(Sample, OwnsItsMetadataChain) {
    {
        Sample s("a.wav", nullptr, 0, nullptr);
        for (const char* tag : {"B3ta", "PitA", "WfOv"})
            s.attachMetadata(new CountedEntry(uint32_t(tag[0]) << 24 | uint32_t(tag[1]) << 16 | uint32_t(tag[2]) << 8 |
                                                  uint32_t(tag[3]),
                                              s.metadata));
        // Each new entry got the old head as its next, so the last one attached, WfOv, leads and
        // B3ta ends the chain.
        EXPECT_EQ(CountedEntry::alive, 3);
        EXPECT_EQ(s.metadata->tag, fourCC("WfOv"));
        ASSERT_TRUE(s.findMetadata(fourCC("B3ta")));
        EXPECT_EQ(s.findMetadata(fourCC("B3ta"))->next, nullptr);
        EXPECT_EQ(s.findMetadata(fourCC("none")), nullptr);
        uint32_t tag = 0;
        // Starts at -1 so that the 0 expected below must have been written by the call, even
        // though there are no stored bytes.
        int32_t size = -1;
        EXPECT_EQ(s.metadata->storedData(&tag, &size), nullptr);
        EXPECT_EQ(tag, fourCC("WfOv"));
        EXPECT_EQ(size, 0);
    }
    EXPECT_EQ(CountedEntry::alive, 0);
}

TEST(Sample, MixDownSumsChannelsOfEveryForm) {
    // Two frames of three channels in each in-memory form.
    const float floats[] = {0.5f, 0.25f, -0.125f, 1.0f, 1.0f, 1.0f};
    EXPECT_EQ(mixDownToMono(floats, 32, 3, 2), (std::vector<float>{0.625f, 3.0f}));
    const int16_t ints[] = {16384, 8192, -4096, -32768, -32768, 0};
    // The sum is neither averaged nor clamped: two channels at -1 and one at 0 give -2.
    EXPECT_EQ(mixDownToMono(ints, 16, 3, 2), (std::vector<float>{0.625f, -2.0f}));
    uint8_t packed[18];
    // The first frame is again 0.5, 0.25 and -0.125 at 24-bit scale. The bytes are packed lowest
    // first.
    const int32_t values[] = {4194304, 2097152, -1048576, -8388608, -8388608, 8388607};
    for (int i = 0; i < 6; ++i)
        for (int b = 0; b < 3; ++b)
            packed[3 * i + b] = uint8_t(uint32_t(values[i]) >> (8 * b));
    EXPECT_EQ(mixDownToMono(packed, 24, 3, 2), (std::vector<float>{0.625f, -8388609.0f / 8388608.0f}));
    EXPECT_TRUE(mixDownToMono(nullptr, 16, 2, 0).empty());
}
