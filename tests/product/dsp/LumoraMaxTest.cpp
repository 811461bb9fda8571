/*
 * Drives the synth the way a host does: parameters by index, data by four-character code, MIDI
 * bytes in, audio blocks out. Instance supplies a prepared synth, render() pulls audio from it,
 * and the parent and observer classes record what the synth reports back. A value set by the host
 * is compared at up to three stages: as set, as the effective value after the macros, and as the
 * voice parameter an engine receives. Randomizing draws from a generator shared by all instances,
 * so the tests seed it right before the call they compare.
 */
#include "product/dsp/LumoraMax.h"

#include "engine/core/ZxEvent.h"
#include "engine/core/ZxModuleRegistry.h"
#include "engine/core/ZxPartEntry.h"
#include "framework/FourCC.h"
#include "framework/Observer.h"
#include "framework/kxParameterType.h"
#include "platform/Random.h"
#include "tests/support/AllocCounter.h"
#include "tests/support/Signal.h"

#include "tests/product/dsp/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace LumoraMaxParam;
namespace fs = std::filesystem;
using lumora::test::ScratchFolder;

namespace {

// The trailing slash matters, because file names are appended to this string directly.
const std::string kFixtureFolder = std::string(LUMORA_SOURCE_DIR) + "/tests/product/dsp/fixtures/";

// A parent that records the parameters its children ask it to set.
class RecordingParent : public kxDSP_Parent {
public:
    // The value is recorded and not handed back to the child, so a test sees exactly what the
    // child asked for.
    void setChildParameter(orbPlugin::IDSPInterface* child, int index, float value) override {
        calls.push_back({child, index, value});
    }
    struct Call {
        orbPlugin::IDSPInterface* child;
        int index;
        float value;
    };
    std::vector<Call> calls;
};

// Counts the notifications (event 5) and parameter changes (event 1) of a node.
class CountingObserver : public kxObserver {
public:
    // For event 5 the index is the data code, for event 1 it is the parameter index. Codes are
    // kept in order with duplicates, since the tests compare the whole sequence.
    void notify(kxDSP*, int event, int index, float, const void*, int) override {
        if (event == 5)
            codes.push_back(index);
        if (event == 1)
            ++changes[index];
    }
    std::vector<int> codes;
    // Looking up an index that never changed creates an entry of 0, so expecting 0 works without a
    // search.
    std::map<int, int> changes;
};

// An instance prepared at a host rate, listing the older patches of `legacyFolder`.
struct Instance {
    // Declared before the synth and therefore destroyed after it, as the synth is built with a
    // pointer to this stream.
    kxStreamInfo stream;
    std::unique_ptr<LumoraMax> synth;
    explicit Instance(float rate = 44100.0f, const std::string& legacyFolder = "/nonexistent/") {
        // The override is not tied to one instance, so it is set again each time, before the
        // constructor runs. The default folder does not exist, which keeps patches installed on
        // the machine out of the tests.
        LumoraMaxImport::setLegacyFolderOverride(legacyFolder);
        stream.setSampleRate(rate);
        synth = std::make_unique<LumoraMax>(nullptr, &stream);
        synth->prepare(&stream);
    }
    LumoraMax& operator*() { return *synth; }
    LumoraMax* operator->() { return synth.get(); }
};

// Reads a text by its code. A null result becomes "<null>", so that it can't be mistaken for an
// empty string, and must come with size 0.
std::string text(LumoraMax& s, uint32_t code) {
    int size = -1;
    const char* p = static_cast<const char*>(s.getData(code, &size));
    if (p == nullptr) {
        EXPECT_EQ(size, 0);
        return "<null>";
    }
    // The reported size counts the terminator: "Default" has 7 characters and reports 8.
    EXPECT_EQ(size_t(size), std::strlen(p) + 1);
    return p;
}

// Copies the state bytes out, so that the result can be compared after the synth has changed.
std::vector<uint8_t> blob(LumoraMax& s) {
    int size = 0;
    const auto* p = static_cast<const uint8_t*>(s.getData(orb::fourCC("chnk"), &size));
    return std::vector<uint8_t>(p, p + size);
}

std::vector<float> allValues(LumoraMax& s) {
    std::vector<float> v;
    for (int i = 0; i < kParamCount; ++i)
        v.push_back(s.getParameter(i));
    return v;
}

// The note event goes in through the same byte pointer as a raw MIDI message.
void noteOn(LumoraMax& s, int note, int velocity = 100) {
    Orb::Zx::ZxNoteEvent e;
    e.note = uint8_t(note);
    e.velocity = uint8_t(velocity);
    s.handleMidi(reinterpret_cast<const uint8_t*>(&e));
}

// Renders `total` frames in blocks of the given sizes; returns the left channel.
std::vector<float> render(LumoraMax& s, int total, const std::vector<int>& blocks = {512}) {
    std::vector<float> left(static_cast<size_t>(total)), right(static_cast<size_t>(total));
    int done = 0;
    for (size_t b = 0; done < total; ++b) {
        // The block sizes are used in turn and start over when the list ends; the last block is
        // cut to what is left. A total of 1000 with blocks of 512 gives 512 and then 488.
        const int frames = std::min(blocks[b % blocks.size()], total - done);
        float* outs[2] = {left.data(), right.data()};
        unsigned status = 4;
        // The buffer pointers stay at the start and the frames already done are passed as the
        // offset, so process() has to write behind them.
        s.process(nullptr, outs, frames, &status, done);
        done += frames;
    }
    return left;
}

// The type is taken from the instance and not from the common table, because the text of some
// parameters depends on other values of the same synth.
std::string typeText(LumoraMax& s, int index, float x) {
    char out[kxParameterTextSize];
    const kxParameterInfo* info = s.getParameterInfo(index);
    const kxParameterType* type = info->type;
    type->toTextWithUnit(out, sizeof out, x);
    return out;
}

} // namespace

TEST(LumoraMax, FreshInstance) {
    Instance s;
    EXPECT_EQ(s->getParameterCount(false), 202);
    // The 17 extra parameters are the settings, the same 17 floats that open the state blob below.
    EXPECT_EQ(s->getParameterCount(true), 219);
    EXPECT_TRUE(s->engineEnabled(0));
    EXPECT_TRUE(s->engineEnabled(1));
    EXPECT_FALSE(s->engineEnabled(2));
    EXPECT_FALSE(s->engineEnabled(3));
    EXPECT_EQ(text(*s, LumoraMax::kPatchName), "Default");
    EXPECT_EQ(text(*s, LumoraMax::kPartAName), "Default (A)");
    EXPECT_EQ(text(*s, LumoraMax::kPartBPath), "/Default (B)");
    int size = -1;
    s->getData(LumoraMax::kText, &size);
    EXPECT_EQ(size, 256);
    const auto* effective = static_cast<const float*>(s->getData(LumoraMax::kEffectiveValues, &size));
    // 808 bytes are 202 floats of 4 bytes, matching the count without the settings.
    ASSERT_EQ(size, 808);
    for (int i = 0; i < kProgramCount; ++i)
        EXPECT_EQ(effective[i], s->getParameter(i)) << i;

    const std::vector<uint8_t> b = blob(*s);
    // 17 settings of 4 bytes are 68 bytes, and three path fields of 1024 bytes bring the total to
    // 3140.
    ASSERT_EQ(b.size(), 3140u);
    const float expected[17] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0};
    for (int k = 0; k < 17; ++k) {
        float f;
        // Copied byte by byte, since the blob is a byte array and may not be read through a float
        // pointer.
        std::memcpy(&f, b.data() + 4 * k, 4);
        EXPECT_EQ(f, expected[k]) << k;
    }
    // The fields lie 1024 bytes apart behind the settings: 68, 1092 and 2116, for part A, part B
    // and the whole patch.
    EXPECT_STREQ(reinterpret_cast<const char*>(b.data() + 68), "/Default (A)");
    EXPECT_STREQ(reinterpret_cast<const char*>(b.data() + 1092), "/Default (B)");
    EXPECT_STREQ(reinterpret_cast<const char*>(b.data() + 2116), "/Default");

    // An unknown code is refused when set and reads as null with size 0.
    EXPECT_FALSE(s->setData(orb::fourCC("xxxx"), nullptr, 0));
    EXPECT_EQ(s->getData(orb::fourCC("xxxx"), &size), nullptr);
    EXPECT_EQ(size, 0);
    s->getData(orb::fourCC("mo1A"), &size);
    EXPECT_EQ(size, 4);
    s->getData(orb::fourCC("mtrB"), &size);
    EXPECT_EQ(size, 4);
}

TEST(LumoraMax, NamesFollowPaths) {
    Instance s;
    CountingObserver observer;
    s->ensureObserverChain()->addObserver(&observer);
    struct Case {
        const char* path;
        const char* name;
    };
    // The name is what follows the last slash. A path without a slash is the name as a whole, and
    // one that ends in a slash leaves an empty name, which reads back as null.
    const Case cases[] = {{"/Presets/User/Warm Pad (A)", "Warm Pad (A)"},
                          {"NoSlash", "NoSlash"},
                          {"/ends/with/", ""},
                          {"", "<null>"}};
    for (const Case& c : cases) {
        // setData returns false here although the path is taken; the name read next shows that it
        // arrived.
        EXPECT_FALSE(s->setData(LumoraMax::kPartAPath, c.path, int(std::strlen(c.path) + 1)));
        EXPECT_EQ(text(*s, LumoraMax::kPartAName), std::string(c.name).empty() ? "<null>" : c.name);
    }
    EXPECT_EQ(text(*s, LumoraMax::kPartAPath), "<null>");
    // Names set directly, with a size that excludes the terminator: bounded by the size.
    EXPECT_TRUE(s->setData(LumoraMax::kPatchName, "Glassy", 4));
    // A size of 4 leaves room for three characters and the terminator, so "Glassy" becomes "Gla".
    EXPECT_EQ(text(*s, LumoraMax::kPatchName), "Gla");
    // Size 1 has room for the terminator alone, so the name ends up empty and reads as null.
    EXPECT_TRUE(s->setData(LumoraMax::kPatchName, "x", 1));
    EXPECT_EQ(text(*s, LumoraMax::kPatchName), "<null>");
    // This single call adds two codes to the list checked below, 221 and then 224; the text set
    // after it adds 237.
    s->setData(LumoraMax::kPatchPath, "/a/b", 5);
    s->setData(LumoraMax::kText, "hello", 6);
    EXPECT_STREQ(static_cast<const char*>(s->getData(LumoraMax::kText, nullptr)), "hello");
    // Every path raises its name's code (the name displays listen for those), the whole
    // preset's path its own code as well.
    EXPECT_EQ(observer.codes, (std::vector<int>{219, 219, 219, 219, 221, 221, 221, 224, 237}));
    // A path that does not fit its blob field is refused, not cut.
    const std::string tooLong(1024, 'p');
    // 1024 characters need 1025 bytes with the terminator, one more than the field holds, so the
    // earlier path stays.
    s->setData(LumoraMax::kPatchPath, tooLong.c_str(), int(tooLong.size() + 1));
    EXPECT_EQ(text(*s, LumoraMax::kPatchPath), "/a/b");
    // The observer is destroyed before the synth at the end of the scope, so it has to leave the
    // chain while both exist.
    s->ensureObserverChain()->removeObserver(&observer);
}

TEST(LumoraMax, StateBlobRoundTripsAndRefusesShortPayloads) {
    Instance a;
    a->setParameter(kLockVtf, 1.0f);
    a->setParameter(kRandBMod, 0.0f);
    a->setParameter(kCopyPartName, 1.0f);
    // The path has 17 characters, so 18 bytes include its terminator.
    a->setData(LumoraMax::kPartBPath, "/Presets/Lead (B)", 18);
    a->setData(LumoraMax::kPartAPath, "", 1);
    const std::vector<uint8_t> saved = blob(*a);

    Instance b;
    EXPECT_TRUE(b->setData(orb::fourCC("chnk"), saved.data(), int(saved.size())));
    // Comparing the bytes covers all 17 settings and all three paths at once.
    EXPECT_EQ(blob(*b), saved);
    EXPECT_EQ(b->getParameter(kLockVtf), 1.0f);
    EXPECT_EQ(text(*b, LumoraMax::kPartBName), "Lead (B)");
    EXPECT_EQ(text(*b, LumoraMax::kPartAName), "<null>");

    // 'chna' takes the paths only.
    Instance c;
    EXPECT_TRUE(c->setData(orb::fourCC("chna"), saved.data(), int(saved.size())));
    // The blob carries a 1 for this lock, yet the fresh value of 0 stays, which shows that the
    // settings were left out.
    EXPECT_EQ(c->getParameter(kLockVtf), 0.0f);
    EXPECT_EQ(text(*c, LumoraMax::kPartBPath), "/Presets/Lead (B)");

    // Too short for the path fields: refused, nothing changes.
    Instance d;
    const std::vector<uint8_t> before = blob(*d);
    // Three fields of 1024 bytes need 3072, so 3071 is the longest blob that is too short.
    EXPECT_FALSE(d->setData(orb::fourCC("chnk"), saved.data(), 3071));
    // The size is a signed int; converted to an unsigned length, -5 would look like a huge blob.
    EXPECT_FALSE(d->setData(orb::fourCC("chnk"), saved.data(), -5));
    EXPECT_FALSE(d->setData(orb::fourCC("chnk"), nullptr, 3140));
    EXPECT_EQ(blob(*d), before);
    // Path fields without their terminators are not this layout: refused, nothing changes.
    std::vector<uint8_t> hostile(3140, 'q');
    // Zero bytes read as valid settings of 0.0, so the refusal can come from the path fields
    // alone.
    std::memset(hostile.data(), 0, 68);
    EXPECT_FALSE(d->setData(orb::fourCC("chnk"), hostile.data(), int(hostile.size())));
    EXPECT_EQ(blob(*d), before);
}

TEST(LumoraMax, MappingExamples) {
    Instance s;
    LumoraMax& m = *s;
    // Reads what an engine was given after mapping. Engines 0 and 1 are the main and doubling
    // engine of part A, 2 and 3 those of part B.
    auto voice = [&](int engine, int index) { return m.engine(engine).voiceParameter(index); };
    // Neutral macros: every effective value is the value set.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> uni(0.0f, 1.0f);
    for (int i = 0; i < 2 * kPartParamCount; ++i)
        m.setParameter(i, uni(rng));
    // The random fill covers the parameters of the two parts; those from 2 * kPartParamCount on
    // keep their defaults. The comparison is exact because neutral macros must not even round a
    // value.
    for (int i = 0; i < kProgramCount; ++i)
        EXPECT_EQ(m.effectiveValue(i), m.getParameter(i)) << i;
    m.setParameter(kLpfCutoff, 0.6f);
    EXPECT_FLOAT_EQ(voice(0, TubeParam::kLpfCutoff), 0.6f);

    // Smart Contour at 0 pulls the envelope amounts to the centre; at 1 pushes them out and
    // lowers the cutoffs by sustain x the added amount.
    m.setParameter(kHpfEnvMod, 0.7f);
    m.setParameter(kLpfEnvMod, 0.2f);
    m.setParameter(kEnv1Sustain, 0.5f);
    m.setParameter(kEnvSelect, 0.0f);
    m.setParameter(kSmartContour, 0.0f);
    EXPECT_FLOAT_EQ(m.effectiveValue(kHpfEnvMod), 0.5f);
    EXPECT_FLOAT_EQ(m.effectiveValue(kLpfEnvMod), 0.5f);
    m.setParameter(kSmartContour, 1.0f);
    EXPECT_FLOAT_EQ(m.effectiveValue(kHpfEnvMod), 1.0f);
    EXPECT_FLOAT_EQ(m.effectiveValue(kLpfEnvMod), 0.0f);
    // The amount went from 0.2 to 0.0, so the added amount is -0.2 and the cutoff rises: 0.6 + 0.5
    // * 0.2 = 0.7.
    EXPECT_FLOAT_EQ(voice(0, TubeParam::kLpfCutoff), 0.6f - 0.5f * (0.0f - 0.2f));
    // Here the amount grew from 0.7 to 1.0, so the cutoff drops by 0.5 * 0.3 = 0.15. The cutoff
    // itself still has its random value from above, so the expectation is computed from it and
    // clamped at 0.
    EXPECT_FLOAT_EQ(voice(1, TubeParam::kHpfCutoff),
                    std::clamp(m.getParameter(kHpfCutoff) - 0.5f * 0.3f, 0.0f, 1.0f));
    // Back to the neutral centre, so that the contour doesn't shift the checks that follow.
    m.setParameter(kSmartContour, 0.5f);

    // Glide "All" with a glide time below 0.01 switches glide off.
    m.setParameter(kGlideTime, 0.005f);
    m.setParameter(kGlideMode, 1.0f);
    EXPECT_EQ(voice(0, TubeParam::kGlideMode), 0.0f);
    m.setParameter(kGlideTime, 0.5f);
    EXPECT_EQ(voice(0, TubeParam::kGlideMode), 1.0f);
    m.setParameter(kGlideMode, 0.0f);
    // The engine gets 0.5 and not the 0 that was set, because 0 at the engine means no glide.
    EXPECT_EQ(voice(1, TubeParam::kGlideMode), 0.5f);

    // Delay amount: tiny values stay, a lowering Complexity stops at the floor.
    m.setParameter(kSmartComplexity, 1.0f);
    m.setParameter(kVto1DelayAmount, 0.0005f);
    EXPECT_FLOAT_EQ(voice(0, TubeParam::kVto1DelayAmount), 0.0005f);
    m.setParameter(kSmartComplexity, 0.0f);
    m.setParameter(kVto1DelayAmount, 0.2f);
    // The effective amount stops at 0.015 and doesn't reach 0, although Complexity is at its
    // minimum.
    EXPECT_FLOAT_EQ(m.effectiveValue(kVto1DelayAmount), 0.015f);
    m.setParameter(kSmartComplexity, 0.5f);

    // Doubling with full width: main engines hard left, doubled hard right; the pan balances
    // the volume between them.
    m.setParameter(kDoubled, 1.0f);
    m.setParameter(kWidth, 1.0f);
    m.setParameter(kVtaPan, 0.75f);
    m.setParameter(kVtaVolume, 0.5f);
    EXPECT_EQ(voice(0, TubeParam::kPan), 0.0f);
    EXPECT_EQ(voice(1, TubeParam::kPan), 1.0f);
    // With the pan at 0.75 the left side keeps a quarter: 2 * 0.5 * 0.25 = 0.25.
    EXPECT_FLOAT_EQ(voice(0, TubeParam::kAmpVolume), 2.0f * 0.5f * 0.25f);
    // The side the pan leans to stays at the set volume of 0.5; it is not raised to 2 * 0.5 * 0.75
    // = 0.75.
    EXPECT_FLOAT_EQ(voice(1, TubeParam::kAmpVolume), 0.5f);
    // The two engines are detuned by the same 0.025 in opposite directions around the centre of
    // 0.5.
    EXPECT_FLOAT_EQ(voice(0, TubeParam::kDetune), 0.525f);
    EXPECT_FLOAT_EQ(voice(1, TubeParam::kDetune), 0.475f);
    m.setParameter(kDoubled, 0.0f);
    m.setParameter(kWidth, 0.5f);
    // Without doubling the engine is panned itself, here by half the set distance: 0.5 + 0.25 *
    // 0.5 = 0.625. The volume is then no longer used for balance.
    EXPECT_FLOAT_EQ(voice(0, TubeParam::kPan), 0.625f);
    EXPECT_FLOAT_EQ(voice(0, TubeParam::kAmpVolume), 0.5f);
    EXPECT_FALSE(m.engineEnabled(1));

    // Part level follows the master level.
    m.setParameter(kPartLevel, 0.8f);
    m.setParameter(kMaster, 0.5f);
    // The levels multiply: 0.8 * 0.5 = 0.4.
    EXPECT_FLOAT_EQ(voice(0, TubeParam::kPartLevel), 0.4f);

    // Load reduction: quad + repitch + delay on all four oscillators, 2 voices, no doubling.
    for (int base : {kPartA, kPartB})
        for (int i : {kVto1Quad, kVto2Quad, kVto1Repitch, kVto2Repitch})
            m.setParameter(base + i, 1.0f);
    for (int base : {kPartA, kPartB})
        for (int i : {kVto1DelayAmount, kVto2DelayAmount})
            m.setParameter(base + i, 0.5f);
    m.setParameter(kPoly, 0.25f);
    EXPECT_EQ(voice(2, TubeParam::kLoadReduction), 1.0f);
    m.setParameter(kPoly, 0.0f);
    // Part A's VTO 1 keeps its repitch and delay, while the part B loop below clears both
    // repitches there. Part B's quads stay on, but they don't hold the reduction up.
    for (int i : {kVto2Quad, kVto1Quad, kVto2Repitch})
        m.setParameter(i, 0.0f);
    for (int i : {kVto1Repitch, kVto2Repitch})
        m.setParameter(kPartB + i, 0.0f);
    EXPECT_EQ(voice(0, TubeParam::kLoadReduction), 0.0f); // one oscillator, one voice: 1

    // Controller 1 reaches the parent as parameter 190 before the engines see it.
    RecordingParent parent;
    kxStreamInfo stream;
    auto* child = new LumoraMax(&parent, &stream);
    child->prepare(&stream);
    // 0xB0 is a controller message on the first channel, 1 the mod wheel and 127 its highest
    // value, which arrives as 1.0.
    const uint8_t wheel[3] = {0xB0, 1, 127};
    EXPECT_TRUE(child->handleMidi(wheel));
    ASSERT_EQ(parent.calls.size(), 1u);
    EXPECT_EQ(parent.calls[0].index, kModWheel);
    EXPECT_FLOAT_EQ(parent.calls[0].value, 1.0f);
    // Deleted by hand while the parent and the stream it was created with still exist.
    delete child;
}

// A changed contour moves the cutoff the engines get; observers hear of the value the host set,
// not of the cutoff taken again.
TEST(LumoraMax, ContourReappliesTheCutoffWithoutSettingItAgain) {
    Instance s;
    // Both sustains are set to full, so the cutoff moves whichever of the two envelopes is
    // selected.
    for (int sustain : {kEnv1Sustain, kEnv2Sustain})
        s->setParameter(kPartB + sustain, 1.0f);
    s->setParameter(kPartB + kHpfCutoff, 0.5f);
    s->setParameter(kSmartContour, 0.8f);
    const float before = s->engine(2).voiceParameter(TubeParam::kHpfCutoff);
    // Attached after the setup, so that the counts hold the one move below and nothing from the
    // preparation.
    CountingObserver observer;
    s->ensureObserverChain()->addObserver(&observer);
    s->setParameter(kPartB + kHpfEnvMod, 0.8f);
    EXPECT_NE(s->engine(2).voiceParameter(TubeParam::kHpfCutoff), before);
    EXPECT_EQ(observer.changes[kPartB + kHpfEnvMod], 1);
    EXPECT_EQ(observer.changes[kPartB + kHpfCutoff], 0);
    // The shift is applied on the way to the engine; the value the host reads back stays as set.
    EXPECT_FLOAT_EQ(s->getParameter(kPartB + kHpfCutoff), 0.5f);

    // One host move of the width: one notification, the pans taken again behind it.
    observer.changes.clear();
    s->setParameter(kWidth, 0.3f);
    int notifications = 0;
    // Summing over all indices also catches a notification for a parameter the test doesn't name.
    for (const auto& [index, count] : observer.changes)
        notifications += count;
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(observer.changes[kWidth], 1);
    s->ensureObserverChain()->removeObserver(&observer);
}

TEST(LumoraMax, DisplayTypesFollowTheirParameterPerInstance) {
    Instance a, b;
    // Range 0 changes what the fine tune of the same oscillator displays. The second instance
    // keeps its semitone offset text, so the switch must not be made in a table that instances
    // share.
    a->setParameter(kVto1Range, 0.0f);
    EXPECT_EQ(typeText(*a, kVto1Fine, 1.0f), "70.00 semi");
    EXPECT_EQ(typeText(*b, kVto1Fine, 1.0f), "+12.00 semi");
    a->setParameter(kPartB + kVto2Range, 0.0f);
    EXPECT_EQ(typeText(*a, kPartB + kVto2Fine, 1.0f), "20.00 Hz");
    EXPECT_EQ(typeText(*b, kPartB + kVto2Fine, 1.0f), "+12.00 semi");
    b->setParameter(kLfo2Sync, 0.5f);
    // The trailing space belongs to the expected text: this display has no unit behind it.
    EXPECT_EQ(typeText(*b, kLfo2Rate, 0.0f), "8/4 ");
    EXPECT_EQ(typeText(*a, kLfo2Rate, 0.5f), "5.01 Hz");
    b->setParameter(kLfo2Sync, 0.0f);
    EXPECT_EQ(typeText(*b, kLfo2Rate, 0.5f), "5.01 Hz");
    EXPECT_EQ(a->getParameterInfo(-1), nullptr);
    // kParamCount is one past the last valid index.
    EXPECT_EQ(a->getParameterInfo(kParamCount), nullptr);
}

TEST(LumoraMax, RandomizeRespectsLocksAmountsAndSnapshot) {
    // The entries give the section of each part parameter. The first kPartParamCount of them are
    // used for part B as well, by leaving out the kPartB offset.
    const kxParameterInfo* table = lumoraMaxParameterTable();
    Instance s;
    LumoraMax& m = *s;
    // Set before the locks are enabled, because afterwards the change would be refused.
    m.setParameter(kLockVtf, 1.0f);
    m.setData(LumoraMax::kEnableLocks, nullptr, 0);
    m.setParameter(kEco, 1.0f); // refused while locked
    EXPECT_EQ(m.getParameter(kEco), 0.0f);
    m.setParameter(kLockDel, 1.0f); // the locks themselves too
    EXPECT_EQ(m.getData(LumoraMax::kEffectsLocked, nullptr), nullptr);
    m.setData(LumoraMax::kDisableLocks, nullptr, 0);
    m.setParameter(kLockDel, 1.0f);
    // The returned pointer is itself the answer, 1 for locked and null for not, and must not be
    // dereferenced.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(m.getData(LumoraMax::kEffectsLocked, nullptr)), 1u);
    m.setData(LumoraMax::kEnableLocks, nullptr, 0);
    const std::vector<float> before = allValues(m);
    platform::srand(42);
    EXPECT_TRUE(m.setData(LumoraMax::kRandomizeA, nullptr, 0));
    int changed = 0;
    for (int i = 0; i < kPartParamCount; ++i) {
        // The filter section is locked and has to keep its exact values, while the other sections
        // are free to move.
        if (table[i].section == kSectionVtf) {
            EXPECT_EQ(m.getParameter(i), before[size_t(i)]) << i;
        } else if (m.getParameter(i) != before[size_t(i)]) {
            ++changed;
        }
    }
    EXPECT_GT(changed, 30);
    // Randomizing A must leave part B alone.
    for (int i = kPartB; i < 2 * kPartParamCount; ++i)
        EXPECT_EQ(m.getParameter(i), before[size_t(i)]) << i;

    // Two randomizes without clearing start from the same snapshot.
    const std::vector<float> first = allValues(m);
    platform::srand(42);
    m.setData(LumoraMax::kRandomizeA, nullptr, 0);
    // The same seed gives the same draws, so equal results mean an equal starting point. Starting
    // from the values of the first pass would move them a second time.
    EXPECT_EQ(allValues(m), first);
    m.setData(LumoraMax::kDisableLocks, nullptr, 0);
    // After clearing and one edit, the next randomize starts from the values as they are.
    m.setData(LumoraMax::kClearRandomized, nullptr, 0);
    m.setParameter(kMaster, 0.5f);
    platform::srand(42);
    m.setData(LumoraMax::kRandomizeA, nullptr, 0);
    EXPECT_NE(allValues(m), first);

    // With "Randomize A VTO" off, part A's oscillator section stays at the snapshot; section 0
    // goes back to the snapshot too.
    Instance t;
    t->setParameter(kRandAVto, 0.0f);
    t->setParameter(kUnused4, 0.9f);
    // Taken before the first randomize, so these are the values the snapshot will hold.
    const std::vector<float> base = allValues(*t);
    platform::srand(7);
    t->setData(LumoraMax::kRandomizeBoth, nullptr, 0);
    bool partBChanged = false;
    for (int i = 0; i < kPartParamCount; ++i) {
        const int section = table[i].section;
        if (section == kSectionVto || section == kSectionNone) {
            EXPECT_EQ(t->getParameter(i), base[size_t(i)]) << i;
        }
        // The switch turned off belongs to part A; one changed value is enough to show that part B
        // was still randomized.
        partBChanged |= t->getParameter(kPartB + i) != base[size_t(kPartB + i)];
    }
    EXPECT_TRUE(partBChanged);
    // List values land on their steps.
    for (int i : {int(kModDest1), kPartB + kModDest1, kPartB + kEnv4Dest}) {
        const float v = t->getParameter(i);
        const kxParameterType* type = table[i].type;
        // Converting to a step index and back leaves a value on a step as it is; a value between
        // two steps would come back different.
        EXPECT_EQ(v, type->fromIndex(type->toIndex(v))) << i;
    }

    // Reproducible: the same seed on a fresh instance gives the same result.
    Instance u, w;
    platform::srand(99);
    u->setData(LumoraMax::kRandomizeB, nullptr, 0);
    // Seeded again because both instances draw from the same generator, which the first randomize
    // has moved on.
    platform::srand(99);
    w->setData(LumoraMax::kRandomizeB, nullptr, 0);
    EXPECT_EQ(allValues(*u), allValues(*w));
}

TEST(LumoraMax, CopyPart) {
    Instance s;
    s->setParameter(kLpfCutoff, 0.3f);
    s->setParameter(kVto1Range, 0.8f);
    s->setData(LumoraMax::kPartAPath, "/x/Bass (A)", 12);
    EXPECT_TRUE(s->setData(LumoraMax::kCopyAToB, nullptr, 0));
    EXPECT_EQ(s->getParameter(kPartB + kLpfCutoff), 0.3f);
    // Part B was off on the fresh instance, so the copy brings part A's on switch along and starts
    // engine 2.
    EXPECT_EQ(s->getParameter(kPartB + kPartOn), 1.0f);
    EXPECT_TRUE(s->engineEnabled(2));
    // The name is taken over unchanged, including the "(A)" of the part it came from.
    EXPECT_EQ(text(*s, LumoraMax::kPartBName), "Bass (A)");
    s->setData(LumoraMax::kPartBPath, "", 1);
    s->setData(LumoraMax::kCopyBToA, nullptr, 0);
    // An empty path at the source is copied too and clears the name of the target.
    EXPECT_EQ(text(*s, LumoraMax::kPartAName), "<null>");
}

TEST(LumoraMax, ImportsTheOlderPatchFixture) {
    Instance s(44100.0f, kFixtureFolder);
    LumoraMax& m = *s;
    ASSERT_EQ(m.legacyPatches().count(), 1);
    // Moved off its default so that the check for 0 below shows the import putting it back.
    m.setParameter(kDust, 0.6f);
    CountingObserver observer;
    m.ensureObserverChain()->addObserver(&observer);
    EXPECT_TRUE(m.setData(LumoraMax::kImportCurrent, nullptr, 0));
    m.ensureObserverChain()->removeObserver(&observer);
    // The codes come in the order patch name, part A name, part B name. No path code is among
    // them, and the patch path is still "/Default" below.
    EXPECT_EQ(observer.codes, (std::vector<int>{221, 219, 220}));
    // Fine tune follows 12 * y * |y| semitones, so 7 semitones need y = sqrt(7 / 12) = 0.7638, and
    // (0.7638 + 1) / 2 gives 0.8819.
    EXPECT_NEAR(m.getParameter(kVto1Fine), 0.8819f, 1e-4f);  // +7 semitones rescaled
    EXPECT_EQ(m.getParameter(kVto2Fine), 1.0f);              // "Low" range: unchanged
    EXPECT_FLOAT_EQ(m.getParameter(kModDest1), 5.0f / 9.0f); // "HPF"
    EXPECT_FLOAT_EQ(m.getParameter(kEnv4Dest), 7.0f / 16.0f);
    EXPECT_EQ(m.getParameter(kVto2Sync), 1.0f);
    EXPECT_FLOAT_EQ(m.getParameter(kVto1QuadDetune), 0.25f);
    EXPECT_FLOAT_EQ(m.getParameter(kLfo2Rate), 0.3f);         // older LFO 2 at 54
    EXPECT_FLOAT_EQ(m.getParameter(kLfo2Shape), 2.0f / 6.0f); // snapped to its list
    EXPECT_EQ(m.getParameter(kDust), 0.0f);                   // not imported: default
    EXPECT_EQ(m.getParameter(kPartB + kPartOn), 1.0f);
    EXPECT_EQ(m.getParameter(kPartB + kModDest1), 0.0f);
    EXPECT_EQ(m.getParameter(kDoubled), 0.0f);
    EXPECT_FLOAT_EQ(m.getParameter(kPoly), 0.5f);
    EXPECT_FALSE(m.engineEnabled(1));
    EXPECT_TRUE(m.engineEnabled(2));
    EXPECT_EQ(text(m, LumoraMax::kPatchName), "Glass Pad");
    EXPECT_EQ(text(m, LumoraMax::kPartAName), "Glass Pad");
    EXPECT_EQ(text(m, LumoraMax::kPartBName), "Glass Pad");
    EXPECT_EQ(text(m, LumoraMax::kPatchPath), "/Default");
    // The next patch of a one-patch list is the same patch.
    EXPECT_TRUE(m.setData(LumoraMax::kImportNext, nullptr, 0));
    // Stepping past the last entry wraps around, so a list of one stays at index 0.
    EXPECT_EQ(m.legacyPatches().index(), 0);
}

TEST(LumoraMax, ABadOlderPatchChangesNothing) {
    ScratchFolder dir;
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // instance lists the folder. Its name puts it first, which makes the broken patch the current
    // one.
    std::ofstream(dir.path / "00001 Broken.pat", std::ios::binary) << std::string(835, '\0');
    fs::copy_file(kFixtureFolder + "012 - Glass Pad.pat", dir.path / "00002 Good One.pat");
    Instance s(44100.0f, dir.folder());
    ASSERT_EQ(s->legacyPatches().count(), 2);
    // The value and the name below are set so that a failed import which fell back to defaults
    // would show.
    s->setParameter(kLpfCutoff, 0.2f);
    s->setData(LumoraMax::kPatchName, "Mine", 5);
    const std::vector<float> before = allValues(*s);
    s->setData(LumoraMax::kImportCurrent, nullptr, 0);
    EXPECT_EQ(allValues(*s), before);
    EXPECT_EQ(text(*s, LumoraMax::kPatchName), "Mine");
    // The next one is good; then the list wraps to the broken one, which changes nothing.
    s->setData(LumoraMax::kImportNext, nullptr, 0);
    // The name comes from the file name without its number and extension; the same patch is called
    // "Glass Pad" in the fixture folder.
    EXPECT_EQ(text(*s, LumoraMax::kPatchName), "Good One");
    const std::vector<float> imported = allValues(*s);
    s->setData(LumoraMax::kImportNext, nullptr, 0);
    // The index moves on to the broken patch although nothing is imported from it.
    EXPECT_EQ(s->legacyPatches().index(), 0);
    EXPECT_EQ(allValues(*s), imported);

    // An empty list imports nothing.
    ScratchFolder empty;
    Instance e(44100.0f, empty.folder());
    const std::vector<float> untouched = allValues(*e);
    // With a count of 0 there is no entry to step to, and the call has to cope with that.
    e->setData(LumoraMax::kImportNext, nullptr, 0);
    e->setData(LumoraMax::kImportCurrent, nullptr, 0);
    EXPECT_EQ(allValues(*e), untouched);
    EXPECT_EQ(text(*e, LumoraMax::kPatchName), "Default");
}

TEST(LumoraMax, RatePlan) {
    struct Case {
        float host;
        bool eco;
        double engine;
    };
    // High host rates are divided down to 44100 or 48000, for example 176400 / 4. Eco caps the
    // engines at 32000, but a host at 22050 keeps its own rate, as the cap doesn't raise it.
    const Case cases[] = {{44100, false, 44100}, {48000, false, 48000},  {88200, false, 44100},
                          {96000, false, 48000}, {176400, false, 44100}, {192000, false, 48000},
                          {44100, true, 32000},  {96000, true, 32000},   {22050, true, 22050},
                          {32000, true, 32000}};
    for (const Case& c : cases) {
        Instance s(c.host);
        if (c.eco) {
            s->setParameter(kEco, 1.0f);
            // Eco takes effect at the next processed block, so one has to run before the rate is
            // read.
            render(*s, 64);
        }
        EXPECT_EQ(s->engineRate(), c.engine) << c.host;
        // Resampling runs exactly when the engines' rate differs from the host's.
        EXPECT_EQ(s->resampling(), c.engine != double(c.host)) << c.host;
        EXPECT_EQ(s->engine(0).sampleRate(), c.engine) << c.host;
    }
}

TEST(LumoraMax, NoteMeasuresItsPitchAtEveryHostRate) {
    for (float rate : {8000.0f, 11025.0f, 16000.0f, 22050.0f, 44100.0f, 48000.0f, 88200.0f, 96000.0f, 192000.0f,
                       384000.0f}) {
        for (bool eco : {false, true}) {
            Instance s(rate);
            // The doubling engine is detuned and VTO 2 can add noise; both are taken out so that a
            // single clear peak remains.
            s->setParameter(kDoubled, 0.0f);
            s->setParameter(kMixVto2, 0.0f);
            s->setParameter(kVto1Shape, 1.0f / 3.0f); // saw
            s->setParameter(kEco, eco ? 1.0f : 0.0f);
            // Lets the eco switch take effect before the note starts.
            render(*s, 256);
            noteOn(*s, 69);
            const int total = int(rate); // one second
            std::vector<float> out = render(*s, total, {1, 17, 333, 1023, 7, 1536, 64});
            ASSERT_TRUE(lumora::test::isClean(out)) << rate;
            ASSERT_GT(lumora::test::rms(out), 1e-3) << rate;
            // One sawtooth note at the default levels: well below full scale at every rate.
            EXPECT_LT(lumora::test::peak(out), 0.5) << rate << (eco ? " eco" : "");
            // The first quarter of the second is left out, so that the start of the note doesn't
            // blur the spectrum.
            const auto spectrum =
                lumora::test::magnitudeSpectrum(out.data() + out.size() / 4, out.size() * 3 / 4);
            // Note 69 is the A at 440 Hz. A wrong resampling ratio would shift the measured pitch.
            EXPECT_NEAR(lumora::test::peakFrequency(spectrum, rate, 200.0), 440.0, 1.0)
                << rate << (eco ? " eco" : "");
        }
    }
}

// The default sound (VTO 2 blends in its noise) stays finite and below full scale at every
// rate a host may offer, the low ones included.
TEST(LumoraMax, DefaultChordIsBoundedAtEveryHostRate) {
    for (float rate : {8000.0f, 11025.0f, 16000.0f, 22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f,
                       384000.0f}) {
        Instance s(rate);
        render(*s, 256);
        for (int note : {57, 61, 64})
            noteOn(*s, note);
        // Half a second of sound, whatever the rate.
        const std::vector<float> out = render(*s, int(rate / 2), {333});
        ASSERT_TRUE(lumora::test::isClean(out)) << rate;
        EXPECT_GT(lumora::test::rms(out), 1e-3) << rate;
        EXPECT_LT(lumora::test::peak(out), 1.0) << rate;
    }
}

TEST(LumoraMax, ProcessWritesExactlyItsFramesAndAllocatesNothing) {
    for (float rate : {48000.0f, 96000.0f}) {
        Instance s(rate);
        noteOn(*s, 60);
        // Far outside any audio level, so a frame that still holds it was not written.
        const float guard = 12345.0f;
        std::vector<float> left(4096, guard), right(4096, guard);
        const int blocks[] = {1, 17, 333, 1023, 7, 1536, 64, 511};
        // Opened after the buffers are allocated, so that the count covers the processing and the
        // eco switch.
        lumora::test::AudioThreadScope scope;
        for (int frames : blocks) {
            std::fill(left.begin(), left.end(), guard);
            std::fill(right.begin(), right.end(), guard);
            // An offset other than 0 also shows writes that start at the beginning of the buffer
            // by mistake.
            const int offset = 11;
            float* outs[2] = {left.data(), right.data()};
            unsigned status = 4;
            s->process(nullptr, outs, frames, &status, offset);
            for (int i = 0; i < 4096; ++i) {
                const bool inside = i >= offset && i < offset + frames;
                // Checks both directions: with 17 frames, indices 11 to 27 must have changed and
                // all others must still hold the guard.
                ASSERT_EQ(left[size_t(i)] == guard, !inside) << rate << " " << frames << " " << i;
            }
        }
        // Switching eco mode re-prepares at the next block, still without allocating.
        s->setParameter(kEco, 1.0f);
        float* outs[2] = {left.data(), right.data()};
        unsigned status = 0;
        s->process(nullptr, outs, 256, &status, 0);
        EXPECT_EQ(scope.allocations(), 0u) << rate;
        EXPECT_EQ(s->engineRate(), 32000.0);
    }
}

TEST(LumoraMax, PartSwitchesRestartEngines) {
    Instance s;
    s->setParameter(kPartB + kPartOn, 1.0f);
    // Doubling is on by default, so switching the part on starts both of its engines.
    EXPECT_TRUE(s->engineEnabled(2));
    EXPECT_TRUE(s->engineEnabled(3));
    s->setParameter(kPartB + kPartOn, 0.0f);
    EXPECT_FALSE(s->engineEnabled(2));
    EXPECT_FALSE(s->engineEnabled(3));
    s->setParameter(kDoubled, 0.0f);
    // Doubling off stops the second engine of part A while the main one goes on.
    EXPECT_FALSE(s->engineEnabled(1));
    EXPECT_TRUE(s->engineEnabled(0));
}

// Doubling and Polyphony switched while notes are held in both parts: only an engine that stops
// (a doubling engine when doubling goes off) starts afresh; every other keeps its notes.
TEST(LumoraMax, DoublingAndPolyphonyKeepTheOtherEnginesSounding) {
    struct Case {
        const char* name;
        int index;
        float from, to;
        int keeps[LumoraMax::kEngineCount]; // voices after the switch: 1 yes, 0 none, -1 not asked
    };
    const Case cases[] = {
        {"doubling off", kDoubled, 1.0f, 0.0f, {1, 0, 1, 0}},
        {"doubling on", kDoubled, 0.0f, 1.0f, {1, -1, 1, -1}},
        {"4 to 6 voices", kPoly, 0.75f, 1.0f, {1, 1, 1, 1}},
        {"6 to 2 voices", kPoly, 1.0f, 0.25f, {1, 1, 1, 1}},
        {"to monophonic", kPoly, 0.75f, 0.0f, {1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Instance s;
        s->setParameter(kPartB + kPartOn, 1.0f);
        s->setParameter(c.index, c.from);
        // The starting setting is in effect and the engines have run before the notes arrive.
        render(*s, 512);
        for (int note : {48, 60})
            noteOn(*s, note);
        render(*s, 2048);
        for (int e = 0; e < LumoraMax::kEngineCount; ++e)
            if (s->engineEnabled(e)) {
                // Without sounding voices before the switch, the counts after it would prove
                // nothing.
                ASSERT_GT(s->engine(e).voiceCount(), 0) << "engine " << e << " before the switch";
            }
        s->setParameter(c.index, c.to);
        // One block runs with the new setting before the voices are counted.
        const std::vector<float> after = render(*s, 512);
        for (int e = 0; e < LumoraMax::kEngineCount; ++e)
            if (c.keeps[e] >= 0) {
                // Engines marked -1 are skipped: they have only just started when doubling goes
                // on, and whether they hold notes is left open.
                EXPECT_EQ(s->engine(e).voiceCount() > 0, c.keeps[e] == 1) << "engine " << e;
            }
        EXPECT_GT(lumora::test::rms(after), 1e-3);
    }
}

TEST(LumoraMax, ANoteAtTheFirstFrameSoundsInEveryPartAndDoublingSetting) {
    // The switches are set on a fresh instance (as a host or preset does before playing); the
    // note arrives before the first block, at its first frame.
    for (bool partA : {false, true}) {
        for (bool partB : {false, true}) {
            for (bool doubled : {false, true}) {
                // With both parts off there is nothing to hear. Six combinations remain, each run
                // with two block sizes.
                if (!partA && !partB)
                    continue;
                for (int block : {64, 512}) {
                    Instance s;
                    s->setParameter(kPartOn, partA ? 1.0f : 0.0f);
                    s->setParameter(kPartB + kPartOn, partB ? 1.0f : 0.0f);
                    s->setParameter(kDoubled, doubled ? 1.0f : 0.0f);
                    // No block runs between the switches and the note, so a restart put off until
                    // the first block must not drop it.
                    noteOn(*s, 60);
                    const std::vector<float> out = render(*s, 4410, {block});
                    EXPECT_GT(lumora::test::rms(out), 1e-3)
                        << "A " << partA << " B " << partB << " doubled " << doubled << " block " << block;
                }
            }
        }
    }
}

// The host's division of the audio into blocks changes nothing: the idle warm-up voice, the
// voices of a chord, a later note that takes over the running LFO (vibrato by the mod wheel) and
// both parts render the same samples at any block sizes.
TEST(LumoraMax, BlockSizesDoNotChangeTheSamples) {
    // Plays one fixed sequence. render() cuts its last block to the requested total, so the late
    // note falls after 25000 frames (1000 + 24000) for any list of block sizes.
    auto play = [](const std::vector<int>& blocks) {
        Instance s;
        s->setParameter(kPartB + kPartOn, 1.0f);
        s->setParameter(kModWheel, 0.6f);
        render(*s, 1000, blocks); // the engines idle with their warm-up voice
        for (int note : {48, 55, 64, 71})
            noteOn(*s, note);
        std::vector<float> out = render(*s, 24000, blocks);
        noteOn(*s, 76, 60);
        const std::vector<float> more = render(*s, 8000, blocks);
        out.insert(out.end(), more.begin(), more.end());
        return out;
    };
    const std::vector<float> reference = play({64});
    ASSERT_GT(lumora::test::rms(reference), 1e-3);
    // A stream of its own with a fixed seed gives the same block sizes on each run.
    platform::RandomStream random(5);
    std::vector<int> randomBlocks;
    for (int i = 0; i < 64; ++i)
        randomBlocks.push_back(1 + random.next() % 1536);
    for (const std::vector<int>& blocks : {std::vector<int>{1}, {5}, {17}, {100}, {512}, randomBlocks}) {
        const std::vector<float> out = play(blocks);
        ASSERT_EQ(out.size(), reference.size());
        // Compared for exact equality and not within a tolerance, since a state updated once per
        // block would show up as a tiny difference.
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], reference[i]) << "frame " << i << ", first block " << blocks[0];
    }
}

TEST(LumoraMax, RegistersAndIsCreatedByName) {
    // The type has to be registered before it can be found or created by name.
    registerModuleType("LumoraMax", createLumoraMax, kZxModuleInstrument);
    const ZxModuleTypeEntry* entry = findModuleType("LumoraMax");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->kind, kZxModuleInstrument);
    kxStreamInfo stream;
    kxDSP_Parent patch;
    Orb::Zx::ZxPartEntry part;
    // Besides returning the node, this fills the part entry with the node, its type name and its
    // kind.
    kxDSP* node = createModule(&part, "LumoraMax", &patch, &stream);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(part.node, node);
    EXPECT_STREQ(part.typeName, "LumoraMax");
    EXPECT_EQ(part.kind, kZxModuleInstrument);
    EXPECT_NE(dynamic_cast<LumoraMax*>(node), nullptr);
    EXPECT_EQ(node->getParameterCount(true), kParamCount);
    // The caller frees the node; the part entry still points to it afterwards and must not be
    // used.
    delete node;
}
