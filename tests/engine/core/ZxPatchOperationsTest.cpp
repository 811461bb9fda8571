// Editing a patch's part tree from documents while it plays, the records whose display type
// follows each patch's own state, and the patch's data messages and meters.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/ZxPatch.h"
#include "engine/core/ZxTestArp.h"
#include "framework/Observer.h"
#include "tests/engine/core/EngineTestParts.h"
#include "tests/engine/core/PatchXmlSupport.h"
#include "tests/engine/core/SineSynthPart.h"

using namespace Orb::Zx;
using zxtest::EngineRig;
using zxtest::KindsPart;
using zxtest::ToneInstrument;

namespace Orb::Zx {
// Reads the array the audio thread walks.
class ZxPatchTestAccess {
public:
    static ZxPartSlot* current(ZxPatch* p) { return p->slots_.current(); }
    static float* peaks(ZxPatch* p) { return p->peaks_; }
};
} // namespace Orb::Zx

namespace {

bool insert(ZxPatch* p, int position, const std::string& xml, bool keepActive = true) {
    return p->insertPart(position, xml.data(), int(xml.size()), keepActive);
}

std::string textOf(const kxParameterInfo* info, float v) {
    char text[64] = {};
    info->type->toTextWithUnit(text, int(sizeof text), v);
    return text;
}

// The parts' type names in slot order with their child counts, "Type/n".
std::string shape(ZxPatch* p) {
    std::string s;
    for (int i = 0; i < p->partCount(); ++i)
        s += std::string(i ? " " : "") + p->partType(i) + "/" + std::to_string(p->partChildCount(i));
    return s;
}

// An empty patch in the rig's list, with the test part types registered.
ZxPatch* playingPatch(EngineRig& rig) {
    zxtest::registerKindsPart();
    ZxPatch* p = rig.instance->newPatch();
    rig.instance->addPatch(p);
    return p;
}

} // namespace

TEST(ZxPatchParts, ARefusedReplacementLeavesThePartItsAssignments) {
    EngineRig rig;
    ZxPatch* p = playingPatch(rig);
    ASSERT_TRUE(insert(p, 0,
                       "<ZxPart Type=\"TestKinds\"><Gain>0</Gain>"
                       "<ZxAssign Source=\"CC20\" Dest=\"Gain\"/></ZxPart>"));
    for (const char* bad : {"<ZxPart Type=\"NoSuchType\"/>", "<ZxPart", ""})
        EXPECT_FALSE(p->replacePart(0, bad, int(std::strlen(bad)), true, true)) << bad;
    const uint8_t cc[3] = {0xB0, 20, 127};
    p->handleMidi(cc);
    EXPECT_FLOAT_EQ(p->part(0)->getParameter(0), 1.0f);
    rig.render();
    rig.instance->idle();
}

TEST(ZxPatchParts, InsertReplaceAndRemoveKeepTheTree) {
    EngineRig rig;
    ZxPatch* p = playingPatch(rig);
    ASSERT_TRUE(insert(p, 0, "<ZxPart Type=\"TestTone\" Name=\"Tone\"/>"));
    ASSERT_TRUE(insert(p, 1, "<ZxPart Type=\"TestHalf\"/>")); // at partCount: appends
    // In front of everything, a MIDI processor takes every following slot.
    ASSERT_TRUE(insert(p, 0, "<ZxPart Type=\"TestArp\" id=\"arp\"/>"));
    EXPECT_EQ(shape(p), "TestArp/2 TestTone/0 TestHalf/0");
    EXPECT_EQ(p->part(0)->getName(), "arp");
    EXPECT_STREQ(p->partName(1), "Tone");
    // Inserted inside the processor's subtree: it grows.
    ASSERT_TRUE(insert(p, 2, "<ZxPart Type=\"TestKinds\"><Gain>0.25</Gain></ZxPart>"));
    EXPECT_EQ(shape(p), "TestArp/3 TestTone/0 TestKinds/0 TestHalf/0");
    EXPECT_FLOAT_EQ(p->part(2)->getParameter(0), 0.25f);

    // Refused: position out of range, no document, no Type, a type nobody makes, another root.
    for (const char* bad :
         {"<ZxPart/>", "<ZxPart Type=\"NoSuchType\"/>", "<ZxPatch Type=\"TestTone\"/>", "<ZxPart", ""}) {
        EXPECT_FALSE(insert(p, 1, bad)) << bad;
        EXPECT_FALSE(p->replacePart(1, bad, int(std::strlen(bad)), true, true)) << bad;
    }
    EXPECT_FALSE(insert(p, 5, "<ZxPart Type=\"TestTone\"/>"));
    EXPECT_FALSE(insert(p, -1, "<ZxPart Type=\"TestTone\"/>"));
    EXPECT_FALSE(p->insertPart(0, nullptr, 10, true));
    EXPECT_EQ(shape(p), "TestArp/3 TestTone/0 TestKinds/0 TestHalf/0");

    // Replace keeps the slot's place in the tree and takes the new name.
    const std::string half = "<ZxPart Type=\"TestHalf\" Name=\"Half\"/>";
    ASSERT_TRUE(p->replacePart(1, half.data(), int(half.size()), true, false));
    EXPECT_EQ(shape(p), "TestArp/3 TestHalf/0 TestKinds/0 TestHalf/0");
    EXPECT_STREQ(p->partName(1), "Half");
    EXPECT_FALSE(p->replacePart(4, half.data(), int(half.size()), true, false));

    // Removing the MIDI processor leaves its children as top-level parts.
    ASSERT_TRUE(p->removePart(0));
    EXPECT_EQ(shape(p), "TestHalf/0 TestKinds/0 TestHalf/0");
    EXPECT_FALSE(p->removePart(3));
    EXPECT_FALSE(p->removePart(-1));
    EXPECT_EQ(p->part(3), nullptr);
    EXPECT_EQ(p->part(p->partCount()), nullptr);
    ToneInstrument foreign(nullptr, &rig.info);
    EXPECT_EQ(p->indexOfPart(&foreign), -1);
    EXPECT_EQ(p->indexOfPart(p->part(1)), 1);
    p->setPartChildCount(0, 3); // would reach past the last slot
    EXPECT_EQ(p->partChildCount(0), 0);
    p->setPartChildCount(0, 2);
    EXPECT_EQ(p->partChildCount(0), 2);

    // Edits between two blocks: each takes the previous edit's pending array; the block after
    // them plays the last one.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(p->removePart(0));
    EXPECT_EQ(p->partCount(), 0);
    rig.render();
    rig.instance->idle();
}

// A Relative assignment of source 1.0 over 0..1 on a base of 0.7 sends 1.0 to the part and keeps
// 0.7 as the base; removing the part drops its assignments and keeps the source names.
TEST(ZxPatchParts, EntryParametersAddRelativeAssignmentsAndRemovalDropsThem) {
    EngineRig rig;
    ZxPatch* p = playingPatch(rig);
    ASSERT_TRUE(insert(p, 0,
                       "<ZxPart Type=\"TestKinds\"><ZxAssign Source=\"CC20\" Dest=\"Gain\" Mode=\"Relative\" "
                       "SourceValue=\"1.0\"/><ZxAssign Source=\"Edit1\" Dest=\"Gain\"/></ZxPart>"));
    ASSERT_TRUE(p->setKeyName(0, "Stab"));
    p->setPartParameterAt(0, 0, 0.7f);
    EXPECT_FLOAT_EQ(p->part(0)->getParameter(0), 1.0f);
    EXPECT_FLOAT_EQ(p->partEntryParameter(0, 0), 0.7f);
    ASSERT_NE(p->assignmentChain(ZxPatch::kTableControllers, 20), nullptr);

    // Mute through the entry: the entry's flag and the part's observers.
    p->setPartParameterAt(0, ZxPatch::kMuteId, 1.0f);
    EXPECT_TRUE(p->partEntry(0)->muted);
    EXPECT_EQ(p->partEntryParameter(0, ZxPatch::kMuteId), 1.0f);

    ASSERT_TRUE(p->removePart(0));
    EXPECT_EQ(p->assignmentChain(ZxPatch::kTableControllers, 20), nullptr);
    EXPECT_EQ(p->assignmentChain(ZxPatch::kTableKnobs, 0), nullptr);
    EXPECT_NE(zxtest::stateOf(p).find("Name=\"Stab\""), std::string::npos);
    rig.render();
    rig.instance->idle();
}

// Each patch shows its own state in the records of the smart knobs, the LFO rates and the LFO
// depths; the shared table is never written. A removed part leaves no node in a knob's display.
TEST(ZxPatchParts, DisplayTypesFollowEachPatchAndForgetRemovedParts) {
    EngineRig rig;
    zxtest::registerKindsPart();
    const kxParameterType* const tableKnob = zxPatchParameterTable()[kPatchEdit1].type;
    const kxParameterType* const tableDepth = zxPatchParameterTable()[kPatchMod1Depth].type;
    const char* withKnob = "<ZxPatch><ZxPart Type=\"TestKinds\"><Gain>0.625</Gain>"
                           "<ZxAssign Source=\"Edit1\" Dest=\"Gain\"/></ZxPart>"
                           "<Edit1Display>Value</Edit1Display><Mod1Dest>Pitch</Mod1Dest></ZxPatch>";
    ZxPatch* a = rig.instance->createPatch(withKnob, unsigned(std::strlen(withKnob)));
    ZxPatch* b = rig.instance->createPatch(withKnob, unsigned(std::strlen(withKnob)));
    ASSERT_TRUE(a && b);
    rig.instance->addPatch(a);
    rig.instance->addPatch(b);
    b->setParameter(kPatchEdit1Display, 1.0f);                                                   // Bipolar
    b->setParameter(kPatchMod1Dest, zxPatchParameterTable()[kPatchMod1Dest].type->fromIndex(4)); // Amp
    a->setPartParameterAt(0, 0, 0.25f);

    const kxParameterInfo* knobA = a->getParameterInfo(kPatchEdit1);
    const kxParameterInfo* knobB = b->getParameterInfo(kPatchEdit1);
    EXPECT_NE(knobA, knobB);
    EXPECT_EQ(textOf(knobA, 0.1f), "0.25 "); // the target's own text of its value
    EXPECT_EQ(textOf(knobB, 0.75f), "+50 %");
    EXPECT_EQ(textOf(a->getParameterInfo(kPatchMod1Depth), 1.0f), "+12.00 semi");
    EXPECT_EQ(textOf(b->getParameterInfo(kPatchMod1Depth), 1.0f), "+100 %");
    // Asking b did not change what a shows, and the shared table kept its types.
    EXPECT_EQ(textOf(knobA, 0.1f), "0.25 ");
    const kxParameterType* knobNow = zxPatchParameterTable()[kPatchEdit1].type; // packed: by value
    const kxParameterType* depthNow = zxPatchParameterTable()[kPatchMod1Depth].type;
    EXPECT_EQ(knobNow, tableKnob);
    EXPECT_EQ(depthNow, tableDepth);

    // The part goes while its knob display is held; after it is freed, both the record and the
    // type object held from before answer without reaching the part.
    const kxParameterType* heldType = knobA->type;
    ASSERT_TRUE(a->removePart(0));
    rig.render();
    rig.instance->idle(); // the removed part is freed
    rig.render();
    rig.instance->idle();
    EXPECT_EQ(a->partCount(), 0);
    char text[64] = {};
    heldType->toTextWithUnit(text, int(sizeof text), 0.3f);
    EXPECT_STREQ(text, "On");
    EXPECT_EQ(textOf(knobA, 0.3f), "30 %");
    EXPECT_EQ(textOf(a->getParameterInfo(kPatchEdit1), 0.3f), "30 %");
    EXPECT_EQ(textOf(b->getParameterInfo(kPatchEdit1), 0.75f), "+50 %");
}

TEST(ZxPatchData, MetersCountersAndMessages) {
    EngineRig rig;
    ZxPatch* p = rig.addPatch({"TestTone"});
    rig.render();
    // Level display from the peaks: silence 0, full scale 1, half scale about 0.903.
    struct Case {
        float peak;
        float level;
    };
    for (const Case& c : {Case{0.0f, 0.0f}, Case{1.0f, 1.0f}, Case{0.5f, 0.90296f}}) {
        float* peaks = ZxPatchTestAccess::peaks(p);
        peaks[0] = peaks[1] = peaks[2] = c.peak;
        int size = 0;
        const float* level = static_cast<const float*>(p->getData(131, &size));
        ASSERT_NE(level, nullptr);
        EXPECT_EQ(size, 4);
        EXPECT_NEAR(*level, c.level, 1e-4f) << c.peak;
        EXPECT_EQ(*static_cast<const float*>(p->getData(131, &size)), 0.0f); // read resets the peak
    }
    // Left and right weighted by the pan.
    p->setParameter(kPatchPan, 0.0f);
    float* peaks = ZxPatchTestAccess::peaks(p);
    peaks[0] = peaks[1] = 1.0f;
    peaks[2] = 0.0f;
    int size = 0;
    const float* lr = static_cast<const float*>(p->getData(132, &size));
    EXPECT_EQ(size, 8);
    EXPECT_NEAR(lr[0], 1.0f, 1e-6f);
    EXPECT_EQ(lr[1], 0.0f);

    const int32_t* voices = static_cast<const int32_t*>(p->getData(134, &size));
    EXPECT_EQ(size, 8);
    EXPECT_EQ(voices[1], 32);
    EXPECT_EQ(p->getData(137, &size), nullptr); // no one-shot flag
    EXPECT_EQ(size, 0);
    for (uint32_t code : {128u, 129u, 139u, uint32_t(orb::fourCC("none"))}) {
        EXPECT_EQ(p->getData(code, &size), nullptr) << code;
        EXPECT_EQ(size, 0);
    }
    EXPECT_TRUE(p->setData(128, nullptr, 0));
    EXPECT_FALSE(p->setData(orb::fourCC("none"), nullptr, 0));
    const uint8_t shortMessage[2] = {0x90, 60};
    EXPECT_FALSE(p->setData(129, shortMessage, 2));

    // A posted note plays at the next block; the event counter counts what passed the filter.
    auto* tone = zxtest::partAs<ToneInstrument>(p, 0);
    tone->midi.clear();
    const int32_t before = *static_cast<const int32_t*>(p->getData(130, &size));
    const uint8_t middleC[3] = {0x90, 0x3C, 0x64};
    EXPECT_TRUE(p->setData(129, middleC, 3));
    EXPECT_EQ(tone->midi.count, 0);
    rig.render();
    EXPECT_EQ(tone->midi.count, 1);
    EXPECT_EQ(*static_cast<const int32_t*>(p->getData(130, &size)), before + 1);

    // The patch answers 'Zxpp' with itself, also without parts.
    ZxPatch* empty = rig.instance->newPatch();
    EXPECT_EQ(empty->getData(ZxPatch::kCodePatch, &size), empty);
    EXPECT_EQ(size, int(sizeof(ZxPatch*)));
    rig.instance->addPatch(empty);
}

// Part edits on the main thread while another thread plays blocks and MIDI: every array the
// audio thread walks is whole (terminated, every entry with its part, subtrees inside the
// array), and nothing is used after it is freed (the sanitizer watches).
TEST(ZxPatchParts, EditsWhileAnotherThreadPlays) {
    registerModuleType("TestSineSynth", &zxtest::SineSynth::create, kZxModuleInstrument);
    zxtest::registerKindsPart();
    EngineRig rig(2, 64);
    ZxPatch* p = rig.addPatch({"TestTone"});
    const std::vector<std::string> documents = {
        "<ZxPart Type=\"TestTone\"/>",
        "<ZxPart Type=\"TestSineSynth\"/>",
        "<ZxPart Type=\"TestArp\"/>",
        "<ZxPart Type=\"TestHalf\"/>",
        "<ZxPart Type=\"TestKinds\" Name=\"k\"><ZxAssign Source=\"CC20\" Dest=\"Gain\" Mode=\"Relative\"/>"
        "<ZxAssign Source=\"CC21\" Dest=\"Gain\"/><ZxAssign Source=\"Edit1\" Dest=\"Shape\"/></ZxPart>",
    };
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::atomic<long> blocks{0};
    std::thread audio([&] {
        uint8_t key = 40;
        while (!stop.load()) {
            rig.render();
            const ZxPartSlot* a = ZxPatchTestAccess::current(p);
            const int parts = slotArrayParts(a);
            for (int i = 0; a && i <= parts; ++i) {
                const bool terminator = i == parts;
                if (terminator != (a[i].entry == nullptr) ||
                    (!terminator &&
                     (!a[i].entry->node || a[i].descendants < 0 || i + a[i].descendants >= parts)))
                    torn.fetch_add(1);
            }
            const uint8_t note[3] = {uint8_t(blocks % 2 ? 0x80 : 0x90), key, 100};
            const uint8_t cc[3] = {0xB0, uint8_t(20 + blocks % 2), uint8_t(blocks % 128)};
            p->handleMidi(note);
            p->handleMidi(cc);
            if (blocks % 2)
                key = uint8_t(40 + (key - 39) % 40);
            blocks.fetch_add(1);
        }
    });
    uint32_t seed = 12345;
    auto next = [&seed](int n) {
        seed = seed * 1664525u + 1013904223u;
        return int((seed >> 8) % uint32_t(n));
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    int edits = 0;
    while (std::chrono::steady_clock::now() < end && edits < 20000) {
        const int count = p->partCount();
        const std::string& doc = documents[size_t(next(int(documents.size())))];
        switch (count >= 8 ? 2 : count == 0 ? 0 : next(3)) {
        case 0:
            EXPECT_TRUE(insert(p, next(count + 1), doc));
            break;
        case 1:
            EXPECT_TRUE(p->replacePart(next(count), doc.data(), int(doc.size()), next(2) == 0, true));
            break;
        default:
            EXPECT_TRUE(p->removePart(next(count)));
            break;
        }
        if (next(4) == 0)
            p->setPartParameterAt(next(p->partCount() + 1), 0, 0.5f);
        // The patch's own idle: the instance's would, after enough idles without a block, play
        // the patch on this thread while the other one sends it MIDI directly, outside the
        // instance's block flag (two audio threads at once).
        if (next(3) == 0)
            p->idle();
        ++edits;
    }
    stop.store(true);
    audio.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(blocks.load(), 10);
    EXPECT_GT(edits, 100);
    rig.instance->idle();
}
