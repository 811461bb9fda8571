// REX loops: rendering through the stand-in library (placed at the source tempo with fades, or
// back to back), the checks of what a library answers, the loader and the store's REX path.
#include "engine/content/SampleREX.h"
#include "engine/content/ZxContent.h"
#include "platform/rex/RexLoop.h"
#include "tests/engine/content/TempDir.h"
#include "tests/fuzz/LinkedRexLibrary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace Orb::Zx;
using namespace platform::rex;

namespace {

// Slice positions count in ticks, so eighth note j starts at j * kEighth, which is beat 0.5 * j.
constexpr int32_t kEighth = kRexTicksPerQuarter / 2;

// Tempos are in thousandths of a bpm: 120000 reads back as 120.0. The length is four quarter
// notes, one bar of the 4/4 signature, and tests change single fields of the returned copy.
RexLoopInfo monoInfo() {
    return {1, 44100, 0, 120000, 120000, 4 * kRexTicksPerQuarter, 4, 4, 16};
}

// A loop whose slice j holds the constant value 1000 * (j + 1) in every channel.
std::vector<uint8_t> constantLoop(const RexLoopInfo& info, const std::vector<RexSliceInfo>& slices) {
    // The audio is one interleaved run with the slices in order. A negative length adds no samples
    // here but still goes into the slice table as it is, so a bad table can be written without a
    // huge allocation.
    std::vector<int16_t> audio;
    for (size_t j = 0; j < slices.size(); ++j)
        audio.insert(audio.end(), size_t(std::max(slices[j].length, 0) * info.channels), int16_t(1000 * (j + 1)));
    return writeRexLoop(info, slices, audio);
}

// Gives the float a rendered frame of slice j should hold. Slice 2, for example, is written as
// 3000 and expected as 3000 / 32768, about 0.0916. Each slice has its own level, so a misplaced
// one shows up.
float sliceValue(int j) {
    return float(1000 * (j + 1)) / 32768.0f;
}

// One bar of 4/4 at 120 bpm, 44.1 kHz: eight slices on the eighth notes, each 12000 frames
// (longer than the 11025 frames between two eighth notes).
std::vector<RexSliceInfo> eighthNotes(int32_t length = 12000) {
    // Only the lengths vary. The starts stay 11025 frames apart at 120 bpm, so the default 12000
    // forces a cut of 975 frames in a placed loop, while a length of 100 would leave gaps.
    std::vector<RexSliceInfo> slices;
    for (int j = 0; j < 8; ++j)
        slices.push_back({j * kEighth, length});
    return slices;
}

// Renders a file held in memory. The bytes are copied into a new[] array that is handed to the
// SampleREX and not deleted here. An empty file still gets a one-byte array, while the size passed
// on stays 0.
std::unique_ptr<SampleREX> build(const std::vector<uint8_t>& file, bool backToBack,
                                 const RexEntryPoints& library = linkedRexLibrary()) {
    auto* bytes = new uint8_t[file.size() ? file.size() : 1];
    std::copy(file.begin(), file.end(), bytes);
    return std::make_unique<SampleREX>(library, "loop.rx2", bytes, uint32_t(file.size()), nullptr, backToBack);
}

} // namespace

// At 120 bpm a quarter note is 44100 * 60 / 120 = 22050 frames, so slices start every 11025
// frames. Each one is 12000 long and has to stop where the next begins, with its last 30 frames
// ramped down to avoid a hard edge.
TEST(SampleREX, PlacedSlicesAreCutAtTheNextSliceWithAFade) {
    auto loop = build(constantLoop(monoInfo(), eighthNotes()), false);
    ASSERT_FALSE(loop->failed()) << loop->errorText;
    EXPECT_EQ(loop->frames, 88200); // 22050 frames per quarter note, one bar of four
    EXPECT_EQ(loop->channels, 1);
    EXPECT_EQ(loop->depth, Sample::kDepthFloat);
    EXPECT_EQ(loop->fileDepth, 16);
    EXPECT_FLOAT_EQ(loop->tempo, 120.0f);
    // The size is in bytes: one channel of four-byte floats.
    EXPECT_EQ(loop->size, 88200u * 4u);
    EXPECT_EQ(loop->loopEnd, 88200);
    EXPECT_EQ(loop->loopLength, 88200);
    ASSERT_EQ(loop->sliceCount(), 8);
    const float* data = loop->floatData();
    // The product is 30.87 and is truncated. Frame k of the fade is scaled by (30 - k) / 30, so
    // the ramp starts at full level and its last frame still has 1/30 of it rather than zero.
    constexpr int kFade = 30; // int(44100 * 0.0007)
    for (int j = 0; j < 8; ++j) {
        SCOPED_TRACE(j);
        EXPECT_EQ(loop->slices[size_t(j)].frame, 11025 * j);
        EXPECT_FLOAT_EQ(loop->slices[size_t(j)].beat, 0.5f * float(j));
        const float* slice = data + 11025 * j;
        EXPECT_FLOAT_EQ(slice[0], sliceValue(j));
        EXPECT_FLOAT_EQ(slice[11025 - kFade - 1], sliceValue(j)); // the last frame before the fade
        EXPECT_FLOAT_EQ(slice[11025 - kFade], sliceValue(j));     // the fade's first frame: 30/30
        EXPECT_FLOAT_EQ(slice[11025 - 2], sliceValue(j) * 2.0f / kFade);
        EXPECT_FLOAT_EQ(slice[11025 - 1], sliceValue(j) / kFade);
    }
    // The table has one entry more than sliceCount() reports: entry 8 marks the end of the loop,
    // giving the last slice an end frame and an end beat like the others.
    EXPECT_EQ(loop->slices[8].frame, 88200);
    EXPECT_FLOAT_EQ(loop->slices[8].beat, 4.0f);
}

// The same file as in the placed test, but now each slice keeps all 12000 frames, so the loop
// grows from 88200 to 8 * 12000 = 96000. Only the frames move: the beats still come from the tick
// positions, and the end stays at beat 4.
TEST(SampleREX, BackToBackSlicesKeepTheirLengthsWithoutFades) {
    auto loop = build(constantLoop(monoInfo(), eighthNotes()), true);
    ASSERT_FALSE(loop->failed()) << loop->errorText;
    EXPECT_EQ(loop->frames, 96000);
    ASSERT_EQ(loop->sliceCount(), 8);
    for (int j = 0; j < 8; ++j) {
        SCOPED_TRACE(j);
        EXPECT_EQ(loop->slices[size_t(j)].frame, 12000 * j);
        EXPECT_FLOAT_EQ(loop->slices[size_t(j)].beat, 0.5f * float(j));
        EXPECT_FLOAT_EQ(loop->floatData()[12000 * j], sliceValue(j));
        // The last frame of the slice has its full level, which would be 1/30 of it if a fade were
        // applied.
        EXPECT_FLOAT_EQ(loop->floatData()[12000 * j + 11999], sliceValue(j));
    }
    EXPECT_EQ(loop->slices[8].frame, 96000);
    EXPECT_FLOAT_EQ(loop->slices[8].beat, 4.0f);
}

TEST(SampleREX, ShortSlicesLeaveSilenceAndStereoKeepsItsChannels) {
    RexLoopInfo info = monoInfo();
    info.channels = 2;
    // Two slices of 100 frames on beats 0 and 1, with 22050 frames of room each.
    const std::vector<RexSliceInfo> slices = {{0, 100}, {kRexTicksPerQuarter, 100}};
    std::vector<int16_t> audio;
    // Left counts up and right counts down from zero, so a value tells both its source frame and
    // its channel. Swapped channels would flip the sign.
    for (int k = 0; k < 200; ++k) {
        audio.push_back(int16_t(k));
        audio.push_back(int16_t(-k));
    }
    auto loop = build(writeRexLoop(info, slices, audio), false);
    ASSERT_FALSE(loop->failed()) << loop->errorText;
    EXPECT_EQ(loop->frames, 88200);
    const float* data = loop->floatData();
    EXPECT_FLOAT_EQ(data[2 * 50], 50.0f / 32768.0f);
    EXPECT_FLOAT_EQ(data[2 * 50 + 1], -50.0f / 32768.0f);
    EXPECT_EQ(data[2 * 100], 0.0f); // after the first slice's 100 frames
    // Frame 10 of the second slice is source frame 100 + 10, now placed after the silence at 22050
    // + 10. The factor 2 steps over interleaved stereo pairs.
    EXPECT_FLOAT_EQ(data[2 * (22050 + 10)], 110.0f / 32768.0f);
    // A slice shorter than its room ends with a fade as well.
    EXPECT_FLOAT_EQ(data[2 * 99], 99.0f / 32768.0f / 30.0f);
}

// The signature gives an end at beat 4, but the second slice starts at beat 6. Doubling 4 once
// gives 8, the first end that lies past it, so the loop has 8 * 22050 = 176400 frames.
TEST(SampleREX, TheEndBeatDoublesPastTheLastSlice) {
    const std::vector<RexSliceInfo> slices = {{0, 1000}, {6 * kRexTicksPerQuarter, 1000}};
    auto loop = build(constantLoop(monoInfo(), slices), false);
    ASSERT_FALSE(loop->failed()) << loop->errorText;
    EXPECT_FLOAT_EQ(loop->slices.back().beat, 8.0f);
    EXPECT_EQ(loop->frames, 22050 * 8);
    EXPECT_EQ(loop->slices[1].frame, 22050 * 6);
}

// Each case spoils one property of a good loop and runs in both modes, since both have to refuse
// it with the same text. A failed loop must hold no data, no frames and no slices, not even the
// end entry.
TEST(SampleREX, LoopsWithUnusableValuesFailWithTheirMessage) {
    struct Case {
        const char* what;
        std::function<void(RexLoopInfo&, std::vector<RexSliceInfo>&)> change;
        const char* text;
        // Set where only placing by tempo makes the loop too long. A source tempo of 1 is 0.001
        // bpm, so one beat lasts 60000 seconds and the bar over 66 hours. Back to back, the length
        // comes from the slices alone.
        bool placedOnly = false;
    };
    const char* corrupt = "REX file is corrupt, or unknown format";
    const char* undefined = "REX file bars/beats undefined";
    const char* noSlices = "REX file has no unmuted slices to play";
    const Case cases[] = {
        {"no slices", [](auto&, auto& s) { s.clear(); }, noSlices},
        {"only empty slices", [](auto&, auto& s) { s = {{0, 0}, {kEighth, 0}}; }, noSlices},
        {"three channels", [](auto& i, auto&) { i.channels = 3; }, corrupt},
        {"rate 0", [](auto& i, auto&) { i.sampleRate = 0; }, corrupt},
        {"negative rate", [](auto& i, auto&) { i.sampleRate = -44100; }, corrupt},
        {"rate beyond a million", [](auto& i, auto&) { i.sampleRate = 2000000; }, corrupt},
        {"tempo 0", [](auto& i, auto&) { i.tempo = 0; }, undefined},
        {"negative source tempo", [](auto& i, auto&) { i.sourceTempo = -5; }, undefined},
        {"numerator 0", [](auto& i, auto&) { i.timeSignatureNumerator = 0; }, undefined},
        {"denominator 0", [](auto& i, auto&) { i.timeSignatureDenominator = 0; }, undefined},
        {"negative slice position", [](auto&, auto& s) { s[3].position = -1; }, corrupt},
        {"placed loop of hours", [](auto& i, auto&) { i.sourceTempo = 1; }, corrupt, true},
    };
    for (const Case& c : cases)
        for (bool backToBack : {false, true}) {
            if (c.placedOnly && backToBack)
                continue;
            SCOPED_TRACE(std::string(c.what) + (backToBack ? ", back to back" : ", placed"));
            RexLoopInfo info = monoInfo();
            std::vector<RexSliceInfo> slices = eighthNotes();
            // The change comes before the file is written, so the audio is laid out for the
            // changed channel count and slice lengths.
            c.change(info, slices);
            auto loop = build(constantLoop(info, slices), backToBack);
            EXPECT_STREQ(loop->errorText, c.text);
            EXPECT_EQ(loop->data, nullptr);
            EXPECT_EQ(loop->frames, 0);
            EXPECT_EQ(loop->slices.size(), 0u);
        }
    // Files the stand-in does not decode: another format, a later version, a cut one.
    std::vector<uint8_t> later = constantLoop(monoInfo(), eighthNotes());
    // Only the version field differs from a good file, which separates the "too new" answer from
    // the "corrupt" one.
    later[kFieldVersion] = 2;
    EXPECT_STREQ(build(later, true)->errorText, "REX file is too new for this REX DLL");
    const std::string wave = "RIFF\x24\0\0\0WAVEfmt ";
    EXPECT_STREQ(build(std::vector<uint8_t>(wave.begin(), wave.end()), true)->errorText, corrupt);
    std::vector<uint8_t> cut = constantLoop(monoInfo(), eighthNotes());
    // One missing byte at the end is enough for a refusal.
    cut.resize(cut.size() - 1);
    EXPECT_STREQ(build(cut, true)->errorText, corrupt);
    EXPECT_STREQ(build({}, true)->errorText, corrupt);
}

namespace {

// A library whose answers the tests choose, for values the stand-in never gives.
struct FakeAnswers {
    // The codes returned by the five calls. A case sets one of them to make just that step fail
    // while the others go on answering.
    int32_t create = kRexOk, getInfo = kRexOk, fromBuffer = kRexOk, sliceInfo = kRexOk, render = kRexOk;
    RexLoopInfo info = monoInfo();
    std::vector<RexSliceInfo> slices;
    // Counts the calls of destroy, so a case can tell a handle released once from one leaked or
    // released twice.
    int deleted = 0;
};
// The calls below are lambdas without captures, so their answers have to live in a global. The
// test resets it before each case.
FakeAnswers fake;
// Only the address is used, as a handle that is not null.
int fakeHandle;

RexEntryPoints fakeLibrary() {
    RexEntryPoints calls;
    calls.create = [](RexHandle* h, const char*, int32_t, void*, void*) {
        *h = fake.create == kRexOk ? &fakeHandle : nullptr;
        // A failing create leaves the handle null, so there is nothing to destroy and those cases
        // expect a count of 0.
        return fake.create;
    };
    calls.destroy = [](RexHandle* h) {
        ++fake.deleted;
        *h = nullptr;
    };
    calls.getInfo = [](RexHandle, int32_t, RexLoopInfo* i) {
        *i = fake.info;
        return fake.getInfo;
    };
    calls.getInfoFromBuffer = [](int32_t, const char*, int32_t, RexLoopInfo* i) {
        *i = fake.info;
        // This second source of the loop's facts has its own code, so it can succeed where create
        // or getInfo fails, and the other way round.
        return fake.fromBuffer;
    };
    calls.getSliceInfo = [](RexHandle, int32_t j, int32_t, RexSliceInfo* s) {
        *s = fake.slices.at(size_t(j));
        // The at() above throws past the last slice. With a claimed count of 0x7FFFFFFF and two
        // real slices, the count has to be refused before a third is asked for.
        return fake.sliceInfo;
    };
    calls.renderSlice = [](RexHandle, int32_t, int32_t frames, float* out[]) {
        // Audio is delivered as one buffer per channel, not interleaved. The constant 0.25 is what
        // the test looks for in the finished loop.
        for (int c = 0; c < fake.info.channels; ++c)
            std::fill(out[c], out[c] + frames, 0.25f);
        return fake.render;
    };
    return calls;
}

} // namespace

// Every case where create succeeds expects exactly one destroy, whichever later step fails. A
// failing getInfo alone is no error if the buffer answers, but a failing create is one even then.
// Two lengths of 0x7FFFFFFF also add up to more than 32 bits signed can hold, so the sum must not
// wrap into a small length.
TEST(SampleREX, AnswersOfALibraryAreCheckedAndItsHandleAlwaysDeleted) {
    struct Case {
        const char* what;
        std::function<void(FakeAnswers&)> change;
        const char* text;
        int deleted;
    };
    const Case cases[] = {
        {"a working library", [](auto&) {}, "", 1},
        {"negative slice length", [](auto& f) { f.slices[1].length = -1; }, "REX file is corrupt, or unknown format", 1},
        {"no channels", [](auto& f) { f.info.channels = 0; }, "REX file is corrupt, or unknown format", 1},
        {"create fails, the facts come from the buffer", [](auto& f) { f.create = 105; }, "REX DLL is out of memory", 0},
        {"create fails and so does the buffer", [](auto& f) { f.create = 106, f.fromBuffer = 107; },
         "REX file is too new for this REX DLL", 0},
        {"info fails, the buffer answers", [](auto& f) { f.getInfo = 110; }, "", 1},
        {"slice info refused", [](auto& f) { f.sliceInfo = 110; }, "REX DLL used incorrectly (error 110)", 1},
        {"render refused", [](auto& f) { f.render = 111; }, "REX DLL used incorrectly (error 111)", 1},
        {"a slice count beyond any loop", [](auto& f) { f.info.sliceCount = 0x7FFFFFFF; },
         "REX file is corrupt, or unknown format", 1},
        {"slices longer than ten minutes", [](auto& f) { f.slices[0].length = f.slices[1].length = 0x7FFFFFFF; },
         "REX file is corrupt, or unknown format", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh object clears the codes and the destroy count of the previous case. The two good
        // slices are set before the change, so a case can overwrite them.
        fake = FakeAnswers();
        fake.info.sliceCount = 2;
        fake.slices = {{0, 100}, {kEighth, 100}};
        c.change(fake);
        // The three bytes mean nothing, since the fake never looks at the buffer.
        auto loop = build({1, 2, 3}, true, fakeLibrary());
        EXPECT_STREQ(loop->errorText, c.text);
        EXPECT_EQ(fake.deleted, c.deleted);
        if (!loop->failed()) {
            // Two slices of 100 frames back to back, so frame 199 is the last one of the second
            // slice.
            EXPECT_EQ(loop->frames, 200);
            EXPECT_EQ(loop->floatData()[199], 0.25f);
        }
    }
    // No library at all.
    EXPECT_STREQ(build({1}, true, RexEntryPoints())->errorText, "REX DLL used incorrectly (error 200)");
}

// Known codes have a fixed text. Others, such as 99 and 200, share one text that carries the
// number, so the code can still be read from the log.
TEST(SampleREX, MessageTable) {
    const std::pair<int32_t, const char*> table[] = {
        {100, "Not enough memory to load REX DLL"},
        {103, "REX DLL not found. Please re-install"},
        {109, "REX DLL does not support this OS"},
        {-1, "REX file has no unmuted slices to play"},
        {200, "REX DLL used incorrectly (error 200)"},
        {99, "REX DLL used incorrectly (error 99)"},
    };
    for (const auto& [code, text] : table) {
        char message[SampleREX::kErrorTextSize];
        rexErrorText(code, message, int(sizeof message));
        EXPECT_STREQ(message, text);
    }
}

// ---- the library loaded at run time, and the store

namespace {

// The store takes a plain function as its log, so the lines are collected in a global, and the
// fixture empties it for each test.
std::vector<std::string> logLines;
void recordLog(int, const char* text) {
    logLines.push_back(text);
}
int countLines(const std::string& text) {
    // Counts whole lines that are equal to the text, not lines that contain it.
    return int(std::count(logLines.begin(), logLines.end(), text));
}

struct Events : ZxContentListener {
    std::vector<int> codes;
    void notify(int code, const char*) override { codes.push_back(code); }
};

// Gives each test an empty folder and a store wired to the log and the event list. The store is
// declared last, so it is destroyed first, while the listener and the folder still exist.
struct RexStoreTest : ::testing::Test {
    zxtest::TempDir dir;
    Events events;
    ZxContent store;
    RexStoreTest() {
        logLines.clear();
        store.setLog(recordLog);
        store.setListener(&events);
    }
    ~RexStoreTest() override {
        // The loaded library and its folder outlast the store, so both are put back here.
        // Otherwise the next test could start with this one's library.
        releaseRexLibrary(nullptr);
        setRexLibraryFolder(nullptr);
        store.setListener(nullptr);
    }
    std::string loopFile(const std::string& name, bool placed = true) {
        const std::vector<uint8_t> bytes = constantLoop(monoInfo(), eighthNotes(placed ? 12000 : 100));
        return dir.write(name, std::string(bytes.begin(), bytes.end()));
    }
    static std::string variant(const char* name) { return std::string(LUMORA_BINARY_DIR) + "/tests/rex-variants/" + name; }
};

} // namespace

TEST_F(RexStoreTest, StoreLoadsLoopsThroughTheLoadedLibraryUntilItIsReleased) {
    setRexLibraryFolder(LUMORA_BINARY_DIR);
    // Selects placing by tempo, which the 88200 frames below confirm: back to back, the same file
    // would give 96000.
    store.slicesBackToBack = false;
    ZxContentItem* first = store.load(loopFile("one.rx2").c_str());
    ASSERT_NE(first, nullptr) << (logLines.empty() ? "" : logLines.back());
    ASSERT_TRUE(first->sampleFlag);
    auto* loop = static_cast<Sample*>(first);
    EXPECT_EQ(loop->frames, 88200);
    EXPECT_EQ(loop->sliceCount(), 8);
    EXPECT_EQ(countLines("Loaded REX dll"), 1);
    ASSERT_NE(rexLibrary().create, nullptr);

    // The library stays loaded for the next loop, ".rex" and ".rcy" alike.
    ASSERT_NE(store.load(loopFile("two.REX").c_str()), nullptr);
    ASSERT_NE(store.load(loopFile("three.rcy").c_str()), nullptr);
    EXPECT_EQ(countLines("Loaded REX dll"), 1);

    // Releasing clears the entry points but leaves loaded loops usable. A second release logs
    // nothing, and the next loop loads the library again, which brings the "Loaded" count to 2.
    releaseRexLibrary(&store);
    EXPECT_EQ(countLines("Unloaded REX dll"), 1);
    EXPECT_EQ(rexLibrary().create, nullptr);
    EXPECT_FLOAT_EQ(loop->floatData()[0], sliceValue(0)); // the loop's data are its own
    releaseRexLibrary(&store);                            // nothing more to release
    EXPECT_EQ(countLines("Unloaded REX dll"), 1);

    ASSERT_NE(store.load(loopFile("four.rx2").c_str()), nullptr);
    EXPECT_EQ(countLines("Loaded REX dll"), 2);
}

// The loader reports its own reason, not found or corrupt, while a loop loaded without entry
// points fails with error 200. The item loaded before has to stay at the head of the store's list,
// so a failed load adds nothing.
TEST_F(RexStoreTest, WithoutTheLibraryEveryLoopFailsAndNothingElseBreaks) {
    const std::string wav = dir.write("plain.txt", "some text");
    ZxContentItem* kept = store.load(wav.c_str());
    ASSERT_NE(kept, nullptr);
    setRexLibraryFolder(dir.path.c_str()); // no library there
    EXPECT_EQ(loadRexLibrary(), kRexLibraryNotFound);
    EXPECT_EQ(store.load(loopFile("loop.rx2").c_str()), nullptr);
    EXPECT_EQ(countLines("REX DLL used incorrectly (error 200)"), 1);
    EXPECT_EQ(events.codes.back(), kContentLoadFailed);
    EXPECT_EQ(store.items(), kept);
    EXPECT_EQ(rexLibrary().create, nullptr);

    // A file of the library's name that is no library.
    dir.write(kRexLibraryNames[2], "not a shared object");
    EXPECT_EQ(loadRexLibrary(), kRexLibraryCorrupt);
    // Loads the loop file written earlier in this test, so only the state of the library differs
    // from the first attempt.
    EXPECT_EQ(store.load(dir.path.string().append("/loop.rx2").c_str()), nullptr);
    EXPECT_EQ(countLines("REX DLL used incorrectly (error 200)"), 2);
}

TEST_F(RexStoreTest, LoaderRefusesLibrariesOfTheWrongVersionOrWithoutEntryPoints) {
    const std::pair<const char*, int32_t> table[] = {
        {"old", kRexLibraryTooOld},       {"zero", kRexLibraryTooOld},
        {"unversioned", kRexLibraryTooOld}, {"new", kRexLibraryTooNew},
        {"incomplete", kRexLibraryCorrupt}, {"refusing", kRexLibraryCorrupt},
    };
    // The entry points are checked after each refusal, since a rejected library must not leave
    // callable pointers behind for the next load.
    for (const auto& [name, code] : table) {
        SCOPED_TRACE(name);
        setRexLibraryFolder(variant(name).c_str());
        EXPECT_EQ(loadRexLibrary(), code);
        EXPECT_EQ(rexLibrary().create, nullptr);
    }
    // "Open" and "Close" stand in for the initialise calls: the library is taken (its loop answer
    // is its own, not the loader's 200) and released again.
    setRexLibraryFolder(variant("openclose").c_str());
    EXPECT_EQ(store.load(loopFile("loop.rx2").c_str()), nullptr);
    EXPECT_EQ(countLines("REX file is corrupt, or unknown format"), 1);
    // The loop failed but the library was accepted, so its initialise pointer is set until the
    // release clears it.
    EXPECT_NE(rexLibrary().initializeDLL, nullptr);
    releaseRexLibrary(&store);
    EXPECT_EQ(rexLibrary().initializeDLL, nullptr);
}
