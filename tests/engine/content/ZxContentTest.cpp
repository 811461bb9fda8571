/*
 * Exercises a content store that shares loaded files by path, counts their references and frees
 * unused items over several collection passes. Each store test writes files into its own temporary
 * folder, loads them, then checks the returned item, the store's item list and the events a
 * listener recorded. The fixture swaps in a fake audio reader, so a file's first bytes decide
 * whether it becomes audio, is refused, or is loaded as raw data. In the recorded events, 0
 * announces a load, 1 a freed item, 2 a missing file, 3 refused audio and 4 the closing of the
 * store.
 */
#include "engine/content/ZxContent.h"
#include "tests/support/AllocCounter.h"

#include "tests/engine/content/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

using namespace Orb::Zx;
namespace fs = std::filesystem;

namespace {

struct Recorder : ZxContentListener {
    std::vector<std::pair<int, std::string>> events;
    // A std::string cannot be built from a null pointer, so a null name is kept as the text
    // "<null>", which the destruction test compares against.
    void notify(int code, const char* name) override { events.emplace_back(code, name ? name : "<null>"); }
    int count(int code) const {
        int n = 0;
        for (auto& e : events)
            n += e.first == code;
        return n;
    }
};

// A stand-in audio reader: files starting "AUDIO" are audio whose length in seconds is the
// number after it; "BADAUDIO" is audio in a refused format.
ZxContentItem* fakeAudio(const char* path, ZxFile* file, int64_t size, bool, float limit, char* message,
                         int cap, bool* cut) {
    std::string bytes(size_t(size), '\0');
    file->read(bytes.data(), size);
    if (bytes.rfind("BADAUDIO", 0) == 0) {
        std::snprintf(message, size_t(cap), "Unsupported data format (%d)", 3);
        return nullptr;
    }
    // Both refusals return null; only the filled message tells bad audio from a file that is not
    // audio at all and may still load as raw data.
    if (bytes.rfind("AUDIO", 0) != 0)
        return nullptr;
    float seconds = std::stof(bytes.substr(5));
    *cut = limit > 0 && seconds > limit;
    auto* item = new ZxContentItem(path, nullptr, 0, nullptr);
    item->sampleFlag = 1;
    // One second counts as 100 bytes, so "AUDIO60" gives 6000 uncut and 2000 when the limit is 20
    // seconds.
    item->size = uint32_t((*cut ? limit : seconds) * 100);
    return item;
}

struct ContentTest : ::testing::Test {
    zxtest::TempDir dir;
    Recorder listener;
    ZxContent store;
    ContentTest() {
        ZxContentFormats formats;
        formats.readAudio = fakeAudio;
        setContentFormats(formats);
        store.setListener(&listener);
    }
    // This body runs before the members are destroyed, so the store goes down with no listener
    // attached and the built-in formats already restored for later tests.
    ~ContentTest() override {
        store.setListener(nullptr);
        setContentFormats(builtinContentFormats());
    }
};

} // namespace

TEST_F(ContentTest, SharesByNameAndFreesOnlyAfterFivePasses) {
    std::string p = dir.write("a.txt", "hello");
    struct Case {
        int passesAfterRelease;
        bool sameItem;
    };
    // Three passes leave the count at -3 and a load still revives the item; at -4 it is given up
    // and the same path gets a new one.
    for (Case c : {Case{0, true}, Case{3, true}, Case{4, false}}) {
        ZxContent fresh;
        ZxContentItem* a = fresh.load(p.c_str());
        ZxContentItem* b = fresh.load(p.c_str());
        ASSERT_TRUE(a);
        ASSERT_EQ(a, b);
        EXPECT_EQ(a->refCount, 2);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(a->data), a->size), "hello");
        releaseContentItem(a);
        releaseContentItem(b);
        for (int i = 0; i < c.passesAfterRelease; ++i)
            fresh.collectGarbage();
        EXPECT_EQ(a->refCount, -c.passesAfterRelease);
        ZxContentItem* again = fresh.load(p.c_str());
        ASSERT_TRUE(again);
        // The old item is still allocated here even at -4, so a new item cannot happen to reuse
        // its address and the pointer comparison is reliable.
        EXPECT_EQ(again == a, c.sameItem) << c.passesAfterRelease;
        EXPECT_EQ(again->refCount, 1);
        if (!c.sameItem) {
            // The old item, counted down to -4, is freed in the next pass; the new one stays.
            fresh.collectGarbage();
            EXPECT_EQ(fresh.items(), again);
            EXPECT_EQ(again->next, nullptr);
        }
    }
}

TEST_F(ContentTest, UnreferencedItemIsFreedInTheFifthPassAndReported) {
    std::string p = dir.write("b.txt", "12345");
    ZxContentItem* a = store.load(p.c_str());
    ASSERT_TRUE(a);
    EXPECT_EQ(store.totalBytes(), 5);
    releaseContentItem(a);
    // These passes take the count from 0 to -4 while the item stays listed; only the next one
    // removes it.
    for (int i = 0; i < 4; ++i) {
        store.collectGarbage();
        ASSERT_EQ(store.items(), a);
    }
    store.collectGarbage();
    EXPECT_EQ(store.items(), nullptr);
    EXPECT_EQ(store.totalBytes(), 0);
    EXPECT_EQ(listener.events.back(), std::make_pair(1, p));
    EXPECT_EQ(listener.count(0), 1);
}

TEST_F(ContentTest, BackslashesAndSlashesNameOneItem) {
    std::string p = dir.write("c.txt", "x");
    std::string back = p;
    for (char& ch : back)
        if (ch == '/')
            ch = '\\';
    ZxContentItem* a = store.load(p.c_str());
    ZxContentItem* b = store.load(back.c_str());
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->refCount, 2);
}

TEST_F(ContentTest, RawSizeLimitAndFailures) {
    // The limit is inclusive: exactly kMaxRawSize bytes load, one byte more is refused, and so is
    // an empty file.
    std::string atLimit = dir.writeSized("limit.txt", ZxContent::kMaxRawSize);
    std::string over = dir.writeSized("over.txt", ZxContent::kMaxRawSize + 1);
    std::string empty = dir.write("empty.txt", "");
    ZxContentItem* ok = store.load(atLimit.c_str());
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->size, ZxContent::kMaxRawSize);
    EXPECT_EQ(store.load(over.c_str()), nullptr);
    EXPECT_EQ(store.load(empty.c_str()), nullptr);
    std::string missing = (dir.path / "missing.txt").string();
    EXPECT_EQ(store.load(missing.c_str()), nullptr);
    EXPECT_EQ(listener.events.back(), std::make_pair(2, missing));
    EXPECT_EQ(store.load(""), nullptr);
    EXPECT_EQ(store.load(nullptr), nullptr);
    // Failed loads leave the store as it was.
    EXPECT_EQ(store.items(), ok);
    EXPECT_EQ(ok->next, nullptr);
}

TEST_F(ContentTest, RefusedAudioGivesCodeThreeAndNoRawItem) {
    std::string p = dir.write("bad.wav", "BADAUDIO....");
    EXPECT_EQ(store.load(p.c_str()), nullptr);
    EXPECT_EQ(listener.events.back(), std::make_pair(3, p));
    EXPECT_EQ(store.items(), nullptr);
}

TEST_F(ContentTest, PreviewLoads) {
    // A long sample is cut to the preview length and not registered.
    std::string longOne = dir.write("long.wav", "AUDIO60");
    ZxContentItem* preview = store.load(longOne.c_str(), true, true);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->size, 2000u);
    // A null store marks an item outside the list, which is why the next load reads the file again
    // and gets the full length.
    EXPECT_EQ(preview->store, nullptr);
    EXPECT_EQ(store.items(), nullptr);
    ZxContentItem* full = store.load(longOne.c_str());
    ASSERT_TRUE(full);
    EXPECT_NE(full, preview);
    EXPECT_EQ(full->size, 6000u);
    releaseContentItem(preview); // unregistered: deleted at once (the sanitizer checks the rest)

    // A short sample is registered silently and announced by the first normal load.
    std::string shortOne = dir.write("short.wav", "AUDIO2");
    size_t before = listener.events.size();
    ZxContentItem* s = store.load(shortOne.c_str(), true, true);
    ASSERT_TRUE(s);
    EXPECT_EQ(listener.events.size(), before);
    EXPECT_EQ(s->previewFlag, 1);
    // The normal load finds the registered preview, clears its flag and only then sends the load
    // event that was held back.
    EXPECT_EQ(store.load(shortOne.c_str()), s);
    EXPECT_EQ(s->previewFlag, 0);
    EXPECT_EQ(listener.events.back(), std::make_pair(0, shortOne));
}

TEST_F(ContentTest, AudioThreadHandsReferencesOverWithoutAllocating) {
    std::string p = dir.write("d.txt", "abc");
    ZxContentItem* a = store.load(p.c_str());
    // The result is dropped on purpose: this load only adds the second reference, so that two can
    // be handed over.
    store.load(p.c_str());
    // Nodes are created before the scope opens, because inside it handOver must neither allocate
    // nor free.
    ZxContentReleaseNode* n1 = ZxContent::newReleaseNode();
    ZxContentReleaseNode* n2 = ZxContent::newReleaseNode();
    {
        lumora::test::AudioThreadScope scope;
        store.handOver(n1, a);
        store.handOver(n2, a);
        EXPECT_EQ(scope.allocations(), 0u);
        EXPECT_EQ(scope.frees(), 0u);
    }
    // Handing over only queues the release; the count stays at 2 until a collection pass drains
    // the queue.
    EXPECT_EQ(a->refCount, 2);
    store.collectGarbage(); // drains both (count 0) and counts down once in the same pass
    EXPECT_EQ(a->refCount, -1);
    // The count goes from -1 to -4 in three passes and the fourth frees the item, the fifth pass
    // in all.
    for (int i = 0; i < 4; ++i)
        store.collectGarbage();
    EXPECT_EQ(store.items(), nullptr);
}

TEST_F(ContentTest, DestructionUnloadsEverythingAndSaysClosed) {
    std::string p1 = dir.write("e1.txt", "1"), p2 = dir.write("e2.txt", "2");
    // Declared outside the block so that it outlives the store, which still sends events from its
    // destructor.
    Recorder own;
    {
        ZxContent s;
        s.setListener(&own);
        s.load(p1.c_str());
        ZxContentItem* b = s.load(p2.c_str());
        s.handOver(ZxContent::newReleaseNode(), b); // still queued at destruction
    }
    // Two loads, two freed items and the closing event make at least five.
    ASSERT_GE(own.events.size(), 5u);
    EXPECT_EQ(own.count(1), 2);
    EXPECT_EQ(own.events.back(), std::make_pair(4, std::string("<null>")));
}

TEST(ContentUtilities, GainRampAndStringPair) {
    std::vector<float> x(11, 2.0f);
    // Input and output are the same buffer, so the ramp must work in place. Gain falls by 0.1 per
    // sample: sample 0 stays 2.0, sample 5 becomes 1.0 and sample 10 ends near 0.
    applyGainRamp(x.data(), x.data(), 11, 1.0f, -0.1f);
    for (int i = 0; i < 11; ++i)
        EXPECT_NEAR(x[size_t(i)], 2.0f * (1.0f - 0.1f * float(i)), 1e-5f);
    StringPair a("file.wav", nullptr), b("f", "text");
    EXPECT_STREQ(a.name, "file.wav");
    EXPECT_EQ(a.text, nullptr);
    EXPECT_STREQ(b.text, "text");
}
