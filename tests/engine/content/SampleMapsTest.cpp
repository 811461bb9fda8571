/*
 * Writes small sampler maps to a temporary folder, loads them through a content store and compares
 * the resulting zones with worked-out values. The text maps are plain strings, while the binary
 * programs are assembled byte by byte by HalionZone::payload and halionProgram. HalionTest builds
 * on SfzTest, so both share the store, the folder and the sample files written by the base
 * constructor. A map that loads must be handed to releaseContentItem by the test, whereas a
 * refused one comes back as null and leaves nothing to release.
 */
#include "engine/content/SampleMaps.h"
#include "engine/content/ZxContent.h"

#include "tests/engine/content/AudioFixtures.h"
#include "tests/engine/content/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

using namespace Orb::Zx;
using namespace zxtest;

namespace {

std::string smallWav() {
    ChunkFile wav(Container::Riff);
    wav.chunk("fmt ", wavFormat(1, 1, 44100, 16)).chunk("data", ramp16(64));
    return wav.bytes();
}

// The store is declared after the folder, so it is destroyed first and the folder outlives the
// content loaded from it.
struct SfzTest : ::testing::Test {
    TempDir dir;
    ZxContent store;
    SfzTest() {
        for (const char* name : {"a.wav", "b.wav", "c.wav", "sub/d.wav"}) {
            // The folder must exist before sub/d.wav is written. Repeating the call on later
            // passes does nothing.
            std::filesystem::create_directories(dir.path / "sub");
            dir.write(name, smallWav());
        }
        // Exists but holds no audio, which lets the tests tell an undecodable sample from a
        // missing one.
        dir.write("text.wav", "not audio at all");
    }
    // The cast is unchecked, so the name must be one the store loads as an SFZ map. A null from a
    // refused load passes through the cast unchanged, so callers test for it before use. Writing
    // the same name again replaces the file.
    SampleMapSFZ* load(const std::string& text, const std::string& name = "map.sfz") {
        return static_cast<SampleMapSFZ*>(store.load(dir.write(name, text).c_str()));
    }
    // Strips the temporary folder by comparing path text alone and returns forward slashes, so
    // expectations such as "sub/d.wav" hold on any platform. The zone and its sample must not be
    // null.
    std::string nameOf(const SampleZone* zone) const {
        return std::filesystem::path(zone->sample->name).lexically_relative(dir.path).generic_string();
    }
};

} // namespace

TEST_F(SfzTest, GroupsRegionsAndOpcodesOnOneLine) {
    SampleMapSFZ* map = load("<group> lokey=36 hikey=47 <region> sample=a.wav <region> sample=b.wav lokey=48 hikey=59");
    ASSERT_TRUE(map);
    ASSERT_EQ(map->zoneCount(), 2);
    const SampleZone* a = map->zones();
    const SampleZone* b = a->next;
    EXPECT_EQ(nameOf(a), "a.wav");
    EXPECT_EQ(nameOf(b), "b.wav");
    // Zone a gives no keys of its own and takes 36 to 47 from the group, while b overrides both.
    // Velocities 0 to 127 and root key 60 are the defaults when no opcode sets them.
    EXPECT_EQ(std::vector<int>({a->lowKey, a->highKey, a->lowVelocity, a->highVelocity, a->rootKey}),
              std::vector<int>({36, 47, 0, 127, 60}));
    EXPECT_EQ(std::vector<int>({b->lowKey, b->highKey, b->lowVelocity, b->highVelocity, b->rootKey}),
              std::vector<int>({48, 59, 0, 127, 60}));
    // Once parsed, the map keeps no copy of the file text.
    EXPECT_EQ(map->data, nullptr);
    EXPECT_EQ(map->size, 0u);
    releaseContentItem(map);
}

// Expected keys follow (octave + 1) * 12 + semitone, with the accidental added last: f#3 is 4 * 12
// + 5 + 1 = 54, and cb4 is 60 - 1 = 59. Results are then clamped to 0..127, so cb-1 goes from -1
// to 0 and g#9 from 128 to 127. Text that is no note or number gives 0.
TEST_F(SfzTest, NoteValues) {
    const std::pair<const char*, int> cases[] = {
        {"f#3", 54}, {"g3", 55}, {"c4", 60}, {"C4", 60}, {"c-1", 0}, {"60", 60}, {"bb3", 58},
        {"-5", 0}, {"200", 127}, {"99999999999999999999", 127}, {"g9", 127}, {"x", 0},
        // Every accidental at the octave's edges moves one semitone, across the octave too.
        {"cb4", 59}, {"c#4", 61}, {"b#3", 60}, {"bb3", 58}, {"b3", 59}, {"B#3", 60}, {"Cb4", 59},
        {"cb0", 11}, {"b#-1", 12}, {"c#-1", 1}, {"cb-1", 0}, {"b#8", 120}, {"g#9", 127}, {"e#4", 65}, {"fb4", 64},
    };
    for (auto [value, key] : cases) {
        SCOPED_TRACE(value);
        SampleMapSFZ* map = load(std::string("<region> sample=a.wav key=") + value);
        ASSERT_TRUE(map);
        const SampleZone* zone = map->zones();
        // The single key opcode sets the low, high and root key together.
        EXPECT_EQ(zone->lowKey, key);
        EXPECT_EQ(zone->highKey, key);
        EXPECT_EQ(zone->rootKey, key);
        // Each pass rewrites map.sfz, so this map has to be released and collected before the next
        // load of that name.
        releaseContentItem(map);
        store.collectGarbage(); // a shared name would hand back the first map
        for (int i = 0; i < 6; ++i)
            store.collectGarbage();
    }
}

TEST_F(SfzTest, OpcodesCommentsAndNames) {
    struct Case {
        const char* what;
        std::string text;
        int zones;
        std::string first;
        int rootKey;
        float tune, gain;
        int lowVelocity, highVelocity;
    };
    // Tune is in semitones, with the tune opcode in hundredths: transpose=-2 and tune=50 give -2 +
    // 0.5 = -1.5. Gain is linear: -6 dB is 10^(-6/20), about 0.501187. With key tracking 0 the
    // root key is 0 even though a key center is given, and hivel=300 is clamped to 127. A single
    // slash starts a comment just as two do, which is why b.wav yields no zone in that case.
    const Case cases[] = {
        {"key tracking 0 gives root key 0", "<region> sample=a.wav pitch_keytrack=0 pitch_keycenter=50", 1, "a.wav", 0,
         0, 1, 0, 127},
        {"key center, transpose and tune", "<region>sample=a.wav pitch_keycenter=c5 transpose=-2 tune=50", 1, "a.wav",
         72, -1.5f, 1, 0, 127},
        {"volume -6 dB", "<region> sample=a.wav volume=-6", 1, "a.wav", 60, 0, 0.501187f, 0, 127},
        {"velocities", "<region> sample=a.wav lovel=20 hivel=300", 1, "a.wav", 60, 0, 1, 20, 127},
        {"comments", "/ <region> sample=b.wav\n// another\n<region> sample=a.wav // trailing\n", 1, "a.wav", 60, 0, 1, 0, 127},
        {"a name with blanks ends before the next opcode", "<region> sample=sub/d.wav   lokey=1\n", 1, "sub/d.wav", 60,
         0, 1, 0, 127},
        {"backslashes", "<region> sample=sub\\d.wav\r\n", 1, "sub/d.wav", 60, 0, 1, 0, 127},
        {"opcodes before any header fill a pending region", "sample=c.wav lokey=5", 1, "c.wav", 60, 0, 1, 0, 127},
        {"group opcodes reach each region; a new group resets",
         "<group> hivel=90 <region> sample=a.wav <group> <region> sample=b.wav lokey=1", 2, "a.wav", 60, 0, 1, 0, 90},
        {"a text file gives no zone", "<region> sample=text.wav <region> sample=a.wav", 1, "a.wav", 60, 0, 1, 0, 127},
        {"a missing file gives no zone", "<region> sample=none.wav <region> sample=b.wav", 1, "b.wav", 60, 0, 1, 0, 127},
        {"unknown headers and opcodes are ignored", "<control> foo=bar <region> bar=1 sample=a.wav", 1, "a.wav", 60, 0, 1, 0, 127},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh file name per case means no earlier map can be handed back, so no collection is
        // needed between cases.
        SampleMapSFZ* map = load(c.text, "case" + std::to_string(index++) + ".sfz");
        ASSERT_TRUE(map);
        EXPECT_EQ(map->zoneCount(), c.zones);
        const SampleZone* zone = map->zones();
        EXPECT_EQ(nameOf(zone), c.first);
        EXPECT_EQ(zone->rootKey, c.rootKey);
        EXPECT_NEAR(zone->tune, c.tune, 1e-5f);
        EXPECT_NEAR(zone->gain, c.gain, 1e-5f);
        EXPECT_EQ(zone->lowVelocity, c.lowVelocity);
        EXPECT_EQ(zone->highVelocity, c.highVelocity);
        releaseContentItem(map);
    }
}

// A map without a usable zone is refused as a whole: an undecodable sample, empty text, or a group
// with no region. The last two texts are cycles, one direct and one running from self.sfz to
// other.sfz and back, and loading must end with null instead of recursing forever.
TEST_F(SfzTest, RefusedMapsLeaveNoReferenceBehind) {
    for (const char* text : {"<region> sample=text.wav", "", "<group> sample=a.wav", "<region> sample=self.sfz",
                             "<region> sample=other.sfz"}) {
        SCOPED_TRACE(text);
        dir.write("other.sfz", "<region> sample=self.sfz");
        EXPECT_EQ(load(text, "self.sfz"), nullptr);
        // Refused items may still be listed in the store, but none may hold a count above zero, or
        // a reference taken during the failed load was not given back.
        for (ZxContentItem* item = store.items(); item; item = item->next)
            EXPECT_LE(item->refCount, 0) << item->name;
    }
}

TEST_F(SfzTest, FindZoneOverOverlapsAndGaps) {
    // Listed out of order; the two zones starting at key 40, velocity 0 keep their file order.
    SampleMapSFZ* map = load("<region> sample=c.wav lokey=60 hikey=72\n"
                             "<region> sample=a.wav lokey=40 hikey=50 hivel=63\n"
                             "<region> sample=b.wav lokey=40 hikey=50\n"
                             "<region> sample=sub/d.wav lokey=45 hikey=55 lovel=64\n");
    ASSERT_TRUE(map);
    ASSERT_EQ(map->zoneCount(), 4);
    // The first zone in order that contains both key and velocity wins. At 50/63 both a and b
    // match and a is earlier; at 50/64 a stops at velocity 63, so b answers; at 51/64 b has ended
    // at key 50 and d takes over. 51/63 finds nothing because d starts at velocity 64. Keys 56 to
    // 59 are a gap, and values outside 0..127 give null, not a clamped match.
    const std::tuple<int, int, const char*> cases[] = {
        {40, 0, "a.wav"},   {50, 63, "a.wav"}, {50, 64, "b.wav"}, {45, 127, "b.wav"}, {51, 64, "sub/d.wav"},
        {55, 100, "sub/d.wav"}, {51, 63, nullptr}, {39, 10, nullptr}, {56, 64, nullptr}, {60, 0, "c.wav"},
        {72, 127, "c.wav"}, {73, 0, nullptr}, {-1, 0, nullptr}, {200, 200, nullptr},
    };
    for (auto [key, velocity, name] : cases) {
        SCOPED_TRACE(std::to_string(key) + "/" + std::to_string(velocity));
        const SampleZone* zone = map->findZone(key, velocity);
        // A null zone must not reach nameOf, so a miss is compared as the word "none" on both
        // sides.
        EXPECT_EQ(zone ? nameOf(zone) : std::string("none"), name ? name : "none");
    }
    releaseContentItem(map);
}

TEST_F(SfzTest, AbsoluteNamesAndSharedSamples) {
    const std::string absolute = (dir.path / "a.wav").string();
    SampleMapSFZ* first = load("<region> sample=" + absolute + " <region> sample=a.wav", "one.sfz");
    ASSERT_TRUE(first);
    ASSERT_EQ(first->zoneCount(), 2);
    // Compares pointers, not names: the absolute and the relative spelling must resolve to the
    // same loaded sample.
    EXPECT_EQ(first->zones()->sample, first->zones()->next->sample) << "one sample, loaded once";
    releaseContentItem(first);
}

namespace {

// A "HaSm" payload in the layout of the version; fields placed as a program stores them.
struct HalionZone {
    // Versions up to 4110 use the older field offsets, later ones the newer.
    int32_t version = 4000;
    std::string path;
    int lowKey = 0, highKey = 127, lowVelocity = 0, highVelocity = 127, rootKey = 60;
    // Octave 5 is neutral; each octave away from it shifts the tune by 12 semitones. A nonzero
    // trackingOff makes the loaded root key 0, whatever rootKey says.
    int32_t octave = 5, semitone = 0, trackingOff = 0;
    float fine = 0.0f;
    double gain = 1.0;
    uint32_t cutTo = 0; // a record shorter than its fields when not 0

    std::string payload() const {
        std::string bytes = be(uint32_t(version), 4) + std::string(4, '\0') + path + '\0' + '\0';
        // First byte after the 8 leading bytes, the path and its two NULs. For "kick.wav" that is
        // 8 + 8 + 2 = 18, so fields placed from here move with the path length.
        const size_t p = bytes.size();
        const bool newLayout = version > 4110;
        // The older record ends right after its last field, the semitone at p + 772, four bytes
        // long. The newer one has a fixed size of 1400, so the path must be short enough to keep
        // the fields after it inside.
        bytes.resize(newLayout ? 1400 : p + 776, '\0');
        // Replaces as many bytes as it writes, so no other field shifts.
        auto put = [&](size_t at, const std::string& value) { bytes.replace(at, value.size(), value); };
        // The newer layout places the key and velocity ranges from this fixed base, 88,
        // independent of the path, and the other fields from p.
        const size_t e = 1400 - 1312;
        put(newLayout ? e + 1157 : p + 687, std::string(1, char(lowKey)));
        put(newLayout ? e + 1161 : p + 691, std::string(1, char(highKey)));
        put(newLayout ? e + 1165 : p + 695, std::string(1, char(lowVelocity)));
        put(newLayout ? e + 1169 : p + 699, std::string(1, char(highVelocity)));
        put(newLayout ? p + 39 : p + 715, std::string(1, char(rootKey)));
        put(newLayout ? p + 52 : p + 764, be(uint32_t(trackingOff), 4));
        put(newLayout ? p + 40 : p + 700, be(uint32_t(octave), 4));
        put(newLayout ? p + 44 : p + 772, be(uint32_t(semitone), 4));
        put(newLayout ? p + 48 : p + 616, floatBits(fine, true));
        put(newLayout ? p + 0 : p + 584, doubleBits(gain, true));
        // Cutting comes last, since the fields above need the full length to be written. A cut at
        // 300 keeps the path but loses the gain; a cut at 14 leaves only "kick.w" with no NUL.
        if (cutTo)
            bytes.resize(cutTo);
        return bytes;
    }
};

// The mark sits at offset 60, the header length at 64 and the header at 68. With the default
// length of 4 the first record starts at 72 and its size field at 76. A negative length is written
// as given but adds no header bytes.
std::string halionProgram(const std::vector<HalionZone>& zones, int32_t headerLength = 4) {
    std::string bytes = "CcnK" + std::string(56, '\0') + "HaPa" + be(uint32_t(headerLength), 4);
    bytes += std::string(headerLength > 0 ? size_t(headerLength) : 0, '\0');
    for (const HalionZone& zone : zones) {
        const std::string payload = zone.payload();
        bytes += "HaSm" + be(payload.size(), 4) + payload;
    }
    return bytes + "HaEn" + be(1000, 4) + std::string(1000, '\0');
}

struct HalionTest : SfzTest {
    HalionTest() {
        // This is static and survives from one test to the next, and it decides which path variant
        // is tried first. Without the reset, results would depend on test order.
        SampleMapHalion::lastVariant = 0;
        for (const char* name : {"drums/kick.wav", "samples/snare.wav", "hat.wav", "samples/hat.wav", "kick.wav"}) {
            std::filesystem::create_directories((dir.path / name).parent_path());
            dir.write(name, smallWav());
        }
    }
    SampleMapHalion* program(const std::vector<HalionZone>& zones, int32_t headerLength = 4) {
        return static_cast<SampleMapHalion*>(
            store.load(dir.write("program" + std::to_string(count++) + ".fxp", halionProgram(zones, headerLength)).c_str()));
    }
    // Numbers the program files so that each load sees a new name.
    int count = 0;
};

} // namespace

TEST_F(HalionTest, ZonesOfBothLayoutsAndThePathVariants) {
    HalionZone kick{.path = "C:\\Library\\drums\\kick.wav", .lowKey = 36, .highKey = 47, .lowVelocity = 1,
                    .rootKey = 50, .octave = 6, .semitone = 2, .fine = 0.25f, .gain = 0.5};
    HalionZone snare{.version = 5000, .path = "D:/x/y/snare.wav", .lowKey = 48, .highKey = 59, .highVelocity = 100,
                     .rootKey = 52, .trackingOff = 1, .gain = 2.0};
    HalionZone hat{.path = "/a/b/./../hat.wav", .lowKey = 60};
    // The order matters: the variant that finds one sample is the first tried for the next.
    SampleMapHalion* map = program({snare, hat, kick});
    ASSERT_TRUE(map);
    ASSERT_EQ(map->zoneCount(), 3);
    const SampleZone* k = map->findZone(40, 64);
    ASSERT_TRUE(k);
    // A kick.wav also lies beside the program, but the match that keeps the drums folder is
    // preferred.
    EXPECT_EQ(nameOf(k), "drums/kick.wav");
    EXPECT_EQ(std::vector<int>({k->lowKey, k->highKey, k->lowVelocity, k->highVelocity, k->rootKey}),
              std::vector<int>({36, 47, 1, 127, 50}));
    // Octave 6 adds 12, the semitone field 2 and fine 0.25 counts as 0.5. The -1 is a constant
    // offset, which the snare below shows alone with neutral values.
    EXPECT_FLOAT_EQ(k->tune, 12 + 2 + 0.5f - 1);
    EXPECT_FLOAT_EQ(k->gain, 0.5f);
    const SampleZone* s = map->findZone(50, 100);
    ASSERT_TRUE(s);
    EXPECT_EQ(nameOf(s), "samples/snare.wav") << "found through a samples folder";
    EXPECT_EQ(s->rootKey, 0);
    EXPECT_FLOAT_EQ(s->tune, -1.0f);
    EXPECT_EQ(map->findZone(50, 101), nullptr);
    // After the snare the file-only variant in "samples" is tried first, so the hat, which
    // lies both beside the program and in "samples", comes from there; the kick then moves the
    // first variant back to 0.
    const SampleZone* h = map->findZone(60, 1);
    ASSERT_TRUE(h);
    EXPECT_EQ(nameOf(h), "samples/hat.wav");
    EXPECT_EQ(SampleMapHalion::lastVariant, 0);
    EXPECT_EQ(map->data, nullptr);
    releaseContentItem(map);
}

TEST_F(HalionTest, HostileProgramsAndDroppedZones) {
    const HalionZone good{.path = "kick.wav"};
    struct Case {
        const char* what;
        std::string bytes;
        int zones;
    };
    std::string longRecord = halionProgram({good});
    // Overwrites the first record's size field at offset 76. The value is so close to the 32-bit
    // signed limit that adding the record's position would overflow, so the bounds check must not
    // rely on such a sum.
    longRecord.replace(68 + 4 + 4, 4, be(0x7FFFFFF0u, 4));
    std::string hugeHeader = halionProgram({good});
    hugeHeader.replace(64, 4, be(0x7FFFFFFFu, 4));
    std::string noMark = halionProgram({good});
    noMark.replace(60, 4, "HaPb");
    // A count of 0 means the load itself must return null. Where a bad zone precedes the good one,
    // the count of 1 shows that dropping a zone does not stop the reading of later records. NaN
    // needs its own case because a test such as gain <= 0 is false for it.
    const Case cases[] = {
        {"a good zone", halionProgram({good}), 1},
        {"a negative header length", halionProgram({good}, -8), 0},
        {"a huge header length", hugeHeader, 0},
        {"a record longer than the file", longRecord, 0},
        {"no HaPa mark", noMark, 0},
        {"a short file", "HaPa", 0},
        {"high velocity 0 drops the zone", halionProgram({HalionZone{.path = "kick.wav", .highVelocity = 0}, good}), 1},
        {"gain 0 or NaN drops the zone",
         halionProgram({HalionZone{.path = "kick.wav", .gain = 0}, HalionZone{.path = "kick.wav", .gain = NAN}, good}), 1},
        {"fields outside the record drop the zone", halionProgram({HalionZone{.path = "kick.wav", .cutTo = 300}, good}), 1},
        {"a path without its NULs", halionProgram({HalionZone{.path = "kick.wav", .cutTo = 14}, good}), 1},
        {"dot components cannot climb out", halionProgram({HalionZone{.path = "..\\..\\..\\kick.wav"}}), 1},
        {"a missing sample", halionProgram({HalionZone{.path = "none.wav"}}), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZxContentItem* item = store.load(dir.write("hostile" + std::to_string(count++) + ".fxp", c.bytes).c_str());
        if (!c.zones) {
            EXPECT_EQ(item, nullptr);
            continue;
        }
        ASSERT_TRUE(item);
        auto* map = static_cast<SampleMapHalion*>(item);
        EXPECT_EQ(map->zoneCount(), c.zones);
        EXPECT_EQ(nameOf(map->zones()), "kick.wav");
        releaseContentItem(map);
    }
}
