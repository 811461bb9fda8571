// Region lists: parsing, channel pairing, mixing ranges of mono files, and the WAV written into
// the session's folder.
#include "engine/content/ProToolsRegion.h"
#include "engine/content/ZxContent.h"
#include "tests/engine/content/AudioFixtures.h"
#include "tests/engine/content/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace Orb::Zx;
using namespace zxtest;
namespace fs = std::filesystem;

namespace {

// A mono 16-bit WAV file whose frame k holds value(k).
std::string wav16(int frames, int (*value)(int)) {
    // The cast to int16_t and then uint16_t keeps the two's complement bits of a negative value:
    // -2000 is stored as 63536, low byte first.
    std::string data;
    for (int k = 0; k < frames; ++k)
        put(data, uint16_t(int16_t(value(k))), 2, false);
    return ChunkFile(Container::Riff).chunk("fmt ", wavFormat(1, 1, 44100, 16)).chunk("data", data).bytes();
}

// Full scale is 32768, so 1000 becomes 0.030517578125. The division is by a power of two, so a
// 16-bit value loses nothing on the way to float.
float at16(int v) {
    return float(v) / 32768.0f;
}

// Answers the "%Session" lookup from `folder`. An empty folder gives null, which is how a test
// runs without a session. The returned pointer belongs to `folder` and holds only until that
// string changes.
struct SessionHandler : DefaultZxPathHandler {
    std::string folder;
    const char* lookupFolder(const char* name) override {
        return std::string(name) == "%Session" && !folder.empty() ? folder.c_str() : nullptr;
    }
};

// At file scope because the store takes a plain function, which has no place for a context. The
// lines outlive a test, so the fixture clears them first.
std::vector<std::string> logLines;
void recordLog(int, const char* text) {
    logLines.push_back(text);
}

// Keeps events in the order they arrive; a null name is kept as an empty string.
struct Events : ZxContentListener {
    std::vector<std::pair<int, std::string>> events;
    void notify(int code, const char* name) override { events.emplace_back(code, name ? name : ""); }
};

// The order of the members matters: `store` is built from `handler`, and `dir` is destroyed after
// the store. Source files go straight into `dir` while "session" is a subfolder, so an empty
// session folder means no output was written.
struct RegionTest : ::testing::Test {
    TempDir dir;
    SessionHandler* handler = new SessionHandler;
    ZxContent store{handler};
    Events events;
    RegionTest() {
        logLines.clear();
        store.setLog(recordLog);
        store.setListener(&events);
        fs::create_directories(dir.path / "session");
    }
    // `events` is declared after `store` and so is destroyed before it; detaching here keeps the
    // store from notifying a dead listener.
    ~RegionTest() override { store.setListener(nullptr); }
    std::string session() const { return (dir.path / "session").string(); }

    // "\1<rate> <name>\n" and one "<offset> <start> <end> x\t<path>\n" per region.
    static std::string text(int rate, const std::string& name, const std::vector<std::string>& lines) {
        // The rate is joined at run time. Inside one literal the escape would swallow its digits:
        // "\144100" starts with octal 144, the letter d, not with byte 1.
        std::string t = "\1" + std::to_string(rate) + " " + name + "\n";
        for (const std::string& line : lines)
            t += line + "\n";
        return t;
    }
    std::string line(int offset, int start, int end, const std::string& path) const {
        return std::to_string(offset) + " " + std::to_string(start) + " " + std::to_string(end) + " region\t" +
               path;
    }
};

} // namespace

TEST_F(RegionTest, LeftAndRightFilesMixIntoAStereoFileInTheSession) {
    // Different sizes and signs on the two sides, so swapped or summed channels cannot pass.
    const std::string left = dir.write("one.L.wav", wav16(44100, [](int) { return 1000; }));
    const std::string right = dir.write("one.R.wav", wav16(44100, [](int) { return -2000; }));
    handler->folder = session();
    const std::string t = text(44100, "Take 1", {line(0, 0, 44100, left), line(0, 0, 44100, right)});
    ZxContentItem* item = store.load(t.c_str());
    ASSERT_NE(item, nullptr);
    auto* sample = static_cast<Sample*>(item);
    EXPECT_EQ(sample->channels, 2);
    EXPECT_EQ(sample->frames, 44100);
    EXPECT_EQ(sample->rate, 44100.0f);
    EXPECT_FLOAT_EQ(sample->floatData()[0], at16(1000));
    // Samples are interleaved: the right sample of the last frame, 44099, is at 2 * 44099 + 1 =
    // 88199, the last of 88200.
    EXPECT_FLOAT_EQ(sample->floatData()[2 * 44099 + 1], at16(-2000));

    // The file in the session folder, the item named by it and linked into the store.
    const std::string written = session() + "/Take 1.wav";
    EXPECT_STREQ(item->name, written.c_str());
    EXPECT_EQ(store.items(), item);
    ASSERT_FALSE(events.events.empty());
    EXPECT_EQ(events.events.back(), std::make_pair(int(kContentLoaded), written));
    std::ifstream in(written, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ReadResult back = readBytes(bytes);
    ASSERT_TRUE(back.sample);
    EXPECT_EQ(back.sample->channels, 2);
    EXPECT_EQ(back.sample->frames, 44100);
    EXPECT_FLOAT_EQ(valueAt(*back.sample, 1), at16(-2000));
    releaseContentItem(item);
}

TEST_F(RegionTest, ChannelsFromMarksAndFromRepeatedRanges) {
    const std::string a = dir.write("a.wav", wav16(100, [](int) { return 100; }));
    const std::string b = dir.write("b.wav", wav16(100, [](int) { return 200; }));
    // The name ends in .aif but the bytes are a WAV file. Reading 300 from it shows that the
    // contents decide the format, not the ending.
    const std::string rs = dir.write("b.Rs.aif", wav16(100, [](int) { return 300; }));
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        int channels;
        float left, right;
    };
    // In the last case the ends differ (100 and 99), so the files are no pair and their first
    // frames add up: 100 + 200 = 300. `right` is not looked at for mono cases.
    const Case cases[] = {
        {"unmarked pair: the second is right", {line(0, 0, 100, a), line(0, 0, 100, b)}, 2, at16(100), at16(200)},
        {"a right mark alone is mono", {line(0, 0, 100, rs)}, 1, at16(300), 0.0f},
        {"a right mark first, unmarked twin goes left", {line(0, 0, 100, rs), line(0, 0, 100, a)}, 2, at16(100),
         at16(300)},
        {"different ranges stay mono and mix", {line(0, 0, 100, a), line(0, 0, 99, b)}, 1, at16(300), 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProToolsRegion region(&store, text(48000, "n", c.lines).c_str());
        // Must stop the test on a mismatch: in a mono result index 1 would be the second frame,
        // not the right channel.
        ASSERT_EQ(region.channels, c.channels);
        EXPECT_EQ(region.frames, 100);
        EXPECT_FLOAT_EQ(region.floatData()[0], c.left);
        if (c.channels == 2) {
            EXPECT_FLOAT_EQ(region.floatData()[1], c.right);
        }
    }
}

TEST_F(RegionTest, RangesAreReadFromTheirStartAndPlacedAtTheirOffsets) {
    // Frame k of each file holds k (16-bit WAV), -k * 256 (24-bit AIFF, big-endian) or 2k
    // (headerless big-endian data, read as 16-bit because the file is shorter than 3 bytes per
    // frame up to the range's end).
    const std::string w = dir.write("ramp.wav", wav16(1000, [](int k) { return k; }));
    std::string data24, raw16;
    for (int k = 0; k < 1000; ++k) {
        // The lowest value, -999 * 256 = -255744, fits a signed 24-bit sample, so keeping three
        // bytes loses nothing.
        put(data24, uint32_t(-k * 256), 3, true);
        put(raw16, uint16_t(2 * k), 2, true);
    }
    // The eight zero bytes are the offset and block size that an SSND chunk holds ahead of its
    // samples.
    const std::string aiff = dir.write(
        "ramp.aif", ChunkFile(Container::Aiff).chunk("COMM", aiffCommon(1, 1000, 24, 44100)).chunk("SSND", be(0, 8) + data24).bytes());
    // 1000 frames of two bytes make 2000 bytes. The range ends at frame 670, which at three bytes
    // a frame would need 2010, so the data is taken as 16-bit.
    const std::string raw = dir.write("ramp.raw", raw16);
    // Offsets 1000 and 1200 count from the lowest (500): the regions start at frames 500 and 700.
    const std::string t = text(44100, "mix", {line(1000, 100, 300, w), line(1200, 50, 150, aiff),
                                              line(500, 660, 670, raw),
                                              line(500, 0, 10, (dir.path / "missing.wav").string())});
    ProToolsRegion region(&store, t.c_str());
    ASSERT_EQ(region.channels, 1);
    // The last region starts at 1200 - 500 = 700 and is 100 frames long, giving 800. The missing
    // file adds nothing and does not spoil the other regions.
    EXPECT_EQ(region.frames, 800);
    const float* mix = region.floatData();
    EXPECT_FLOAT_EQ(mix[0], at16(2 * 660));
    EXPECT_FLOAT_EQ(mix[9], at16(2 * 669));
    // The headerless region covers ten frames; from there to frame 500 the mix stays silent.
    EXPECT_EQ(mix[10], 0.0f);
    EXPECT_FLOAT_EQ(mix[500], at16(100));
    // Frame 699 is 199 into the region that starts at 500, so it reads file frame 100 + 199 = 299.
    // The next region begins right after it, without overlap.
    EXPECT_FLOAT_EQ(mix[699], at16(299));
    EXPECT_FLOAT_EQ(mix[700], -float(50 * 256) / 8388608.0f);
    EXPECT_FLOAT_EQ(mix[799], -float(149 * 256) / 8388608.0f);
}

TEST_F(RegionTest, AShortFileAddsWhatItHoldsWithOneNote) {
    const std::string w = dir.write("short.wav", wav16(70, [](int) { return 500; }));
    ::testing::internal::CaptureStderr();
    ProToolsRegion region(&store, text(44100, "s", {line(0, 0, 100, w)}).c_str());
    const std::string note = ::testing::internal::GetCapturedStderr();
    // The whole captured text is compared, so a note repeated for each block read would fail.
    EXPECT_EQ(note, "The number of frames given to us by ProTools exceeds the length of the file\n"
                    "Reading as much as possible\n");
    // The length follows the range asked for, not the file: frames 70 to 99 stay zero.
    ASSERT_EQ(region.frames, 100);
    EXPECT_FLOAT_EQ(region.floatData()[69], at16(500));
    EXPECT_EQ(region.floatData()[70], 0.0f);
}

TEST_F(RegionTest, UnusableTextsGiveNoSample) {
    const std::string w = dir.write("a.wav", wav16(10, [](int) { return 1; }));
    const std::string regionLine = line(0, 0, 10, w);
    // Each text breaks one rule. At 40000 Hz, 1000 seconds are 40,000,000 frames, so the length
    // case is one frame over; the saturated numbers have twenty digits, more than 64 bits hold.
    const std::pair<const char*, std::string> cases[] = {
        {"rate 32000", text(32000, "n", {regionLine})},
        {"rate above 384 kHz", text(400000, "n", {regionLine})},
        {"no rate", "\1 n\n" + regionLine + "\n"},
        {"first byte not 1", "44100 n\n" + regionLine + "\n"},
        {"no regions", text(44100, "n", {})},
        {"no tab", text(44100, "n", {"0 0 10 " + w})},
        {"two numbers", text(44100, "n", {"0 10\t" + w})},
        {"end before start", text(44100, "n", {line(0, 10, 5, w)})},
        {"longer than 1000 seconds", text(40000, "n", {line(0, 0, 40000001, w)})},
        {"saturated numbers", text(44100, "n", {"99999999999999999999 0 99999999999999999999\t" + w})},
        {"empty", ""},
    };
    for (const auto& [what, t] : cases) {
        SCOPED_TRACE(what);
        ProToolsRegion region(&store, t.c_str());
        EXPECT_EQ(region.frames, 0);
        EXPECT_EQ(region.data, nullptr);
        EXPECT_EQ(renderProToolsRegions(&store, t.c_str(), true), nullptr);
    }
    EXPECT_TRUE(fs::is_empty(session()));
    EXPECT_EQ(store.items(), nullptr);
}

TEST_F(RegionTest, WithoutASessionFolderNothingIsWritten) {
    const std::string w = dir.write("a.wav", wav16(10, [](int) { return 1; }));
    // `folder` is still empty here, so the lookup gives null and a usable region text yields no
    // item.
    EXPECT_EQ(store.load(text(44100, "n", {line(0, 0, 10, w)}).c_str()), nullptr);
    ASSERT_FALSE(logLines.empty());
    EXPECT_EQ(logLines.back(), "Render PT regions: No session path");
    EXPECT_TRUE(fs::is_empty(session()));
}

TEST_F(RegionTest, WrittenNamesStayInTheSessionAndNeverReplaceAFile) {
    const std::string w = dir.write("a.wav", wav16(10, [](int) { return 1; }));
    // The trailing slash must not be doubled: the expected names below have a single one.
    handler->folder = session() + "/";
    std::ofstream(session() + "/name.wav") << "keep";
    std::ofstream(session() + "/name.1.wav") << "keep";
    ZxContentItem* item = renderProToolsRegions(&store, text(44100, "name", {line(0, 0, 10, w)}).c_str(), false);
    ASSERT_NE(item, nullptr);
    // name.wav and name.1.wav exist already, so the first free number is 2.
    EXPECT_EQ(std::string(item->name), session() + "/name.2.wav");
    EXPECT_EQ(item->store, nullptr); // not registered
    EXPECT_EQ(store.items(), nullptr);
    releaseContentItem(item);
    std::ifstream kept(session() + "/name.1.wav");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()), "keep");

    // A name with separators and leading dots is one file in the session folder; a 24-bit file
    // when the store's wide formats are off.
    store.wideFormats = false;
    item = renderProToolsRegions(&store, text(44100, "../..\\up/x", {line(0, 0, 10, w)}).c_str(), true);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(std::string(item->name), session() + "/_.._up_x.wav");
    std::ifstream in(item->name, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(readBytes(bytes).sample);
    EXPECT_EQ(readBytes(bytes).sample->fileDepth, 24);
    releaseContentItem(item);

    // Every number taken.
    for (int n = 1; n <= 999; ++n)
        std::ofstream(session() + "/full." + std::to_string(n) + ".wav");
    // With the plain name taken as well as 1 to 999, the search ends without a file, and the log
    // names the last one tried.
    std::ofstream(session() + "/full.wav");
    EXPECT_EQ(renderProToolsRegions(&store, text(44100, "full", {line(0, 0, 10, w)}).c_str(), true), nullptr);
    EXPECT_EQ(logLines.back(), "Render PT regions: Could not create " + session() + "/full.999.wav");

    // A name with nothing left once its leading dots are gone falls back to "Regions"; a long one
    // is cut to 200 characters.
    EXPECT_EQ(regionFileName(""), "Regions");
    EXPECT_EQ(regionFileName("..."), "Regions");
    EXPECT_EQ(regionFileName(std::string(300, 'a')).size(), 200u);
}
