// "MapleMasterGroove" in a patch under an engine instance that counts the 'nwgr' announcements:
// built-in templates, depth, step edits, stored templates in both byte orders, refused messages,
// and a phrase sequencer whose parent hands it this groove as its master groove.
#include "engine/sequencers/MapleMasterGroove.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "engine/content/ZxContent.h"
#include "engine/core/ZxBusManager.h"
#include "engine/core/ZxInstance.h"
#include "engine/core/ZxPatch.h"
#include "engine/core/ZxVoiceManager.h"
#include "tests/engine/sequencers/GrooveTemplateWriter.h"
#include "tests/engine/sequencers/PhraseSeqSupport.h"
#include "tests/engine/sequencers/SequencerRig.h"
#include "tests/engine/sequencers/SoundRender.h"
#include "tests/support/AllocCounter.h"
#include "tests/support/Signal.h"

using namespace seqtest;
using Orb::Zx::MapleMasterGroove;

namespace {

using G = MapleMasterGroove;
using Groove = std::vector<float>;

// An engine instance that counts 'nwgr' and may answer 'carp'.
class GrooveInstance : public Orb::Zx::ZxInstance {
public:
    using ZxInstance::ZxInstance;
    int announcements = 0;
    int32_t running = 0;
    bool answerRunning = false;
    bool setData(uint32_t code, const void* data, int size) override {
        if (code == G::kCodeNewGroove)
            ++announcements;
        return ZxInstance::setData(code, data, size);
    }
    const void* getData(uint32_t code, int* size) override {
        if (code == G::kCodeRunning && answerRunning) {
            *size = 4;
            return &running;
        }
        return ZxInstance::getData(code, size);
    }
};

struct GrooveRig {
    kxStreamInfo info;
    GrooveInstance instance{nullptr, &info};
    Orb::Zx::ZxContent content;
    Orb::Zx::ZxVoiceManager voices;
    Orb::Zx::ZxStreamManager streams;
    std::unique_ptr<Orb::Zx::ZxPatch> patch;
    G* part = nullptr;

    GrooveRig() {
        info.setSampleRate(48000.0f);
        info.setBlockSize(512);
        info.setTempo(120.0);
        streams.configure(512, 2, 2);
        patch = std::make_unique<Orb::Zx::ZxPatch>(&instance, &info, &content, &voices, &streams);
        EXPECT_TRUE(patch->insertModule(0, "MapleMasterGroove"));
        patch->prepare(&info);
        part = dynamic_cast<G*>(patch->part(0));
        EXPECT_NE(part, nullptr);
    }
    ~GrooveRig() { patch.reset(); }

    Groove read(uint32_t code) {
        int size = 0;
        const auto* p = static_cast<const float*>(part->getData(code, &size));
        EXPECT_EQ(size, 64);
        return p && size == 64 ? Groove(p, p + 16) : Groove();
    }
    Groove steps() { return read(G::kCodeGroove); }
    std::string text(uint32_t code) {
        int size = 0;
        const auto* p = static_cast<const char*>(part->getData(code, &size));
        return p ? std::string(p, size_t(size > 0 ? size - 1 : 0)) : std::string("(null)");
    }
    bool builtin(int32_t index) { return part->setData(G::kCodeBuiltin, &index, 4); }
    bool edit(int32_t op, int32_t step, uint32_t flags, float value, int size = G::kEditBytes) {
        uint8_t b[24] = {};
        std::memcpy(b, &op, 4);
        std::memcpy(b + 4, &step, 4);
        std::memcpy(b + 8, &flags, 4);
        std::memcpy(b + 12, &value, 4);
        return part->setData(G::kCodeEdit, b, size);
    }
};

Groove scaled(const Groove& g, float factor) {
    Groove v;
    for (float x : g)
        v.push_back(x * factor);
    return v;
}

void expectGroove(const Groove& got, const Groove& want, float tolerance = 1e-6f) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(got[i], want[i], tolerance) << "step " << i;
}

} // namespace

// A new part swings the sixteenths by a twelfth of a beat at depth 0.5 (no groove heard); the
// five built-in templates give their names and scaled values; an index or size out of range is
// refused and changes nothing; every taken change is announced once.
TEST(MapleMasterGroove, BuiltinTemplatesAndDepth) {
    GrooveRig rig;
    EXPECT_EQ(rig.text(G::kCodeGrooveName), "1/16 Swing");
    EXPECT_EQ(rig.text(G::kCodeAccentName), "(null)");
    EXPECT_NEAR(rig.steps()[1], 0.083333f, 1e-6);
    EXPECT_EQ(rig.steps()[2], 0.0f);
    expectGroove(rig.read(G::kCodeScaledGroove), Groove(16, 0.0f));

    const struct {
        int index;
        const char* name;
        float step0, step1, step3;
    } templates[] = {
        {0, "1/16 Swing", 0.0f, 0.08325f, 0.08325f}, {1, "1/8 Swing", 0.0f, 0.09185f, 0.09185f},
        {2, "1/4 Swing", 0.0f, 0.082f, 0.247f},      {3, "Laid Back", 0.1f, 0.0875f, 0.075f},
        {4, "Ahead", -0.1f, -0.075f, -0.0625f},
    };
    for (const auto& t : templates) {
        SCOPED_TRACE(t.name);
        const int before = rig.instance.announcements;
        EXPECT_TRUE(rig.builtin(t.index));
        EXPECT_EQ(rig.instance.announcements, before + 1);
        EXPECT_EQ(rig.text(G::kCodeGrooveName), t.name);
        EXPECT_FALSE(rig.part->edited());
        const Groove g = rig.steps();
        EXPECT_NEAR(g[0], t.step0, 1e-6);
        EXPECT_NEAR(g[1], t.step1, 1e-6);
        EXPECT_NEAR(g[3], t.step3, 1e-6);
        expectGroove(rig.read(G::kCodeGrooveSteps), g);
    }

    ASSERT_TRUE(rig.builtin(3));
    const Groove laidBack = rig.steps();
    const int before = rig.instance.announcements;
    const int32_t five = 5, minusOne = -1;
    EXPECT_FALSE(rig.builtin(five));
    EXPECT_FALSE(rig.builtin(minusOne));
    EXPECT_FALSE(rig.part->setData(G::kCodeBuiltin, &five, 3));
    EXPECT_FALSE(rig.part->setData(G::kCodeBuiltin, nullptr, 4));
    EXPECT_FALSE(rig.part->setData(99, &five, 4));
    EXPECT_EQ(rig.steps(), laidBack);
    EXPECT_EQ(rig.text(G::kCodeGrooveName), "Laid Back");
    EXPECT_EQ(rig.instance.announcements, before);

    // The depth scales the groove by 2 x depth - 1; a depth outside 0..1 is held at its end, one
    // that is not finite gives no groove. Each change is announced.
    const struct {
        float depth, factor;
    } depths[] = {{0.5f, 0.0f},  {0.0f, -1.0f}, {1.0f, 1.0f},
                  {0.75f, 0.5f}, {3.0f, 1.0f},  {std::numeric_limits<float>::quiet_NaN(), 0.0f}};
    for (const auto& d : depths) {
        SCOPED_TRACE(d.depth);
        const int n = rig.instance.announcements;
        rig.part->setParameter(G::kGrooveDepth, d.depth);
        EXPECT_EQ(rig.instance.announcements, n + 1);
        expectGroove(rig.read(G::kCodeScaledGroove), scaled(laidBack, d.factor));
    }
}

// Op 0 sets a step and pushes the following steps so that none passes it within a beat; op 1
// moves steps from where op 0 left them (a fifth of the value with bit 1), within -1/3..1/3;
// the first edit marks the name once. Bad edits are refused and change nothing.
TEST(MapleMasterGroove, StepEdits) {
    GrooveRig rig;
    rig.part->setParameter(G::kGrooveDepth, 1.0f);
    EXPECT_TRUE(rig.edit(0, 3, 0, 0.3f));
    Groove g = rig.steps();
    EXPECT_FLOAT_EQ(g[3], 0.3f);
    EXPECT_GE(g[4], 0.05f - 1e-6f);
    EXPECT_GE(g[5], -0.2f - 1e-6f);
    EXPECT_NEAR(g[4], 0.05f, 1e-6);      // was 0
    EXPECT_NEAR(g[5], 0.083333f, 1e-6); // already later than 0.3 - 0.5
    EXPECT_EQ(rig.text(G::kCodeGrooveName), "1/16 Swing*");
    EXPECT_TRUE(rig.part->edited());
    expectGroove(rig.read(G::kCodeScaledGroove), g);

    // A negative step pulls the steps before it earlier.
    EXPECT_TRUE(rig.edit(0, 10, 0, -0.3f));
    g = rig.steps();
    EXPECT_NEAR(g[9], -0.05f, 1e-6);
    EXPECT_NEAR(g[8], -0.0f, 1e-6); // -0.3 + 0.5 leaves 0 alone

    // Op 1 on all steps, fine: origin + 0.5 / 5, held within 1/3.
    const Groove origin = rig.steps();
    EXPECT_TRUE(rig.edit(1, 3, G::kEditAllSteps | G::kEditFine, 0.5f));
    Groove want;
    for (float x : origin)
        want.push_back(std::clamp(x + 0.1f, -1.0f / 3.0f, 1.0f / 3.0f));
    expectGroove(rig.steps(), want);
    EXPECT_NEAR(rig.steps()[3], 1.0f / 3.0f, 1e-6);
    // Op 1 again starts from the same origin, not from the moved groove; one step alone, and
    // the step before it is pulled to within a sixteenth.
    want = rig.steps();
    EXPECT_TRUE(rig.edit(1, 2, 0, -0.1f));
    want[2] = origin[2] - 0.1f;
    want[1] = want[2] + 0.25f;
    expectGroove(rig.steps(), want);
    // Bit 2 zeroes the step.
    EXPECT_TRUE(rig.edit(0, 3, G::kEditZero, 0.2f));
    EXPECT_EQ(rig.steps()[3], 0.0f);
    EXPECT_EQ(rig.text(G::kCodeGrooveName), "1/16 Swing*");

    const Groove kept = rig.steps();
    const int announced = rig.instance.announcements;
    const struct {
        int32_t op, step;
        float value;
        int size;
    } refused[] = {
        {0, -1, 0.1f, 20},
        {0, 16, 0.1f, 20},
        {1, 1000000, 0.1f, 20},
        {2, 3, 0.1f, 20},
        {0, 3, 0.1f, 19},
        {1, 3, 0.1f, 24},
        {0, 3, std::numeric_limits<float>::quiet_NaN(), 20},
        {1, 3, std::numeric_limits<float>::infinity(), 20},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(testing::Message() << "op " << r.op << " step " << r.step << " size " << r.size);
        EXPECT_FALSE(rig.edit(r.op, r.step, 0, r.value, r.size));
    }
    EXPECT_EQ(rig.steps(), kept);
    EXPECT_EQ(rig.instance.announcements, announced);

    // Op 0 keeps a step within one beat of its place.
    EXPECT_TRUE(rig.edit(0, 7, 0, 1e30f));
    EXPECT_EQ(rig.steps()[7], 1.0f);
}

// The groove as 16 floats (setData 5): taken as it is, or byte-reversed when it is not within
// -1..1 as read; refused when neither order gives one. A template name ending in "*" marks the
// groove edited.
TEST(MapleMasterGroove, GrooveDataAndNames) {
    GrooveRig rig;
    Groove mine(16);
    for (int i = 0; i < 16; ++i)
        mine[size_t(i)] = 0.01f * float(i) - 0.05f;
    EXPECT_TRUE(rig.part->setData(G::kCodeGroove, mine.data(), 64));
    EXPECT_EQ(rig.steps(), mine);

    Groove other(16, 0.0f);
    other[1] = 0.1f; // reversed, far outside -1..1
    other[6] = -0.7f;
    std::vector<uint8_t> reversed(64);
    for (int i = 0; i < 64; ++i)
        reversed[size_t(i)] = reinterpret_cast<const uint8_t*>(other.data())[(i & ~3) + 3 - (i & 3)];
    const int n = rig.instance.announcements;
    EXPECT_TRUE(rig.part->setData(G::kCodeGroove, reversed.data(), 64));
    EXPECT_EQ(rig.steps(), other);
    EXPECT_EQ(rig.instance.announcements, n + 1);

    std::vector<uint8_t> junk(64, 0x7F); // 3.39e38 in either order
    EXPECT_FALSE(rig.part->setData(G::kCodeGroove, junk.data(), 64));
    EXPECT_FALSE(rig.part->setData(G::kCodeGroove, mine.data(), 60));
    EXPECT_EQ(rig.steps(), other);
    EXPECT_EQ(rig.instance.announcements, n + 1);

    EXPECT_TRUE(rig.part->setData(G::kCodeGrooveName, "Shuffle*", 9));
    EXPECT_TRUE(rig.part->edited());
    EXPECT_TRUE(rig.part->setData(G::kCodeGrooveName, "Straight", 8)); // no terminator needed
    EXPECT_FALSE(rig.part->edited());
    EXPECT_EQ(rig.text(G::kCodeGrooveName), "Straight");
    EXPECT_TRUE(rig.part->setData(G::kCodeAccentName, "Backbeat", 9));
    EXPECT_EQ(rig.text(G::kCodeAccentName), "Backbeat");
    EXPECT_FALSE(rig.part->setData(G::kCodeAccentName, nullptr, 4));
    EXPECT_EQ(rig.text(G::kCodeAccentName), "Backbeat");
}

// The current sixteenth (getData 13) only while the node above answers 'carp' with a positive
// int; the engine's own instance does not.
TEST(MapleMasterGroove, CurrentSixteenth) {
    GrooveRig rig;
    int size = -1;
    EXPECT_EQ(rig.part->getData(G::kCodeSixteenth, &size), nullptr);
    EXPECT_EQ(size, 0);
    rig.instance.answerRunning = true;
    rig.info.setSongPosition(10.3); // sixteenth 41 -> 9 of the bar
    EXPECT_EQ(rig.part->getData(G::kCodeSixteenth, &size), nullptr); // answer 0
    rig.instance.running = 1;
    const struct {
        double position, reference;
        int sixteenth;
    } cases[] = {{10.3, 0.0, 9}, {10.3, 0.5, 7}, {0.0, 0.0, 0}, {-0.3, 0.0, 14}, {3.99, 0.0, 15}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        rig.info.setSongPosition(c.position);
        rig.info.setPositionOffset(c.reference);
        const auto* p = static_cast<const int32_t*>(rig.part->getData(G::kCodeSixteenth, &size));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(size, 4);
        EXPECT_EQ(*p, c.sixteenth);
    }
}

// Stored templates written by our own writer: a 16-step swing over 4 beats in both byte orders
// (offsets of 0.24 beat or more become 0), and an 8-step template that fills the even sixteenths
// and interpolates the odd ones, the last from steps 14 and 0.
TEST(MapleMasterGroove, StoredTemplates) {
    const std::vector<double> swing = {0,    0.08, 0, 0.08, 0, 0.08, 0.3,   0.08,
                                       0.02, 0.08, 0, 0.08, 0, 0.08, -0.24, 0.1};
    Groove swingWant;
    for (double x : swing)
        swingWant.push_back(std::fabs(x) >= 0.24 ? 0.0f : float(x));
    for (bool bigEndian : {true, false}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        for (int skip : {0, 5}) {
            GrooveRig rig;
            const auto bytes = grooveTemplateBytes(bigEndian, 4.0, evenGrid(4.0, swing), skip);
            const int n = rig.instance.announcements;
            EXPECT_TRUE(rig.part->setData(G::kCodeTemplate, bytes.data(), int(bytes.size())));
            expectGroove(rig.steps(), swingWant);
            EXPECT_EQ(rig.instance.announcements, n + 1);
        }
    }

    const std::vector<double> coarse = {0, 0.05, 0.1, 0, -0.05, 0, 0.02, 0.06};
    Groove coarseWant(16);
    for (int k = 0; k < 8; ++k)
        coarseWant[size_t(2 * k)] = float(coarse[size_t(k)]);
    for (int i = 1; i < 16; i += 2)
        coarseWant[size_t(i)] = 0.5f * (coarseWant[size_t(i - 1)] + coarseWant[size_t((i + 1) % 16)]);
    EXPECT_NEAR(coarseWant[15], 0.03f, 1e-7);
    for (bool bigEndian : {true, false}) {
        GrooveRig rig;
        const auto bytes = grooveTemplateBytes(bigEndian, 4.0, evenGrid(4.0, coarse));
        EXPECT_TRUE(rig.part->setData(G::kCodeTemplate, bytes.data(), int(bytes.size())));
        expectGroove(rig.steps(), coarseWant);
    }

    // A 2-beat template repeats over the bar.
    GrooveRig rig;
    const auto half = grooveTemplateBytes(false, 2.0, evenGrid(2.0, {0, 0.1, 0, 0.05, 0, 0.1, 0, 0.05}));
    EXPECT_TRUE(rig.part->setData(G::kCodeTemplate, half.data(), int(half.size())));
    expectGroove(rig.steps(), {0, 0.1f, 0, 0.05f, 0, 0.1f, 0, 0.05f, 0, 0.1f, 0, 0.05f, 0, 0.1f, 0, 0.05f});
}

// Templates that cannot be read are refused and leave the groove and its announcements alone:
// bytes shorter than the header or than the steps they count, no steps, a length of 0 or less.
TEST(MapleMasterGroove, BrokenTemplatesAreRefused) {
    const auto good = grooveTemplateBytes(true, 4.0, evenGrid(4.0, std::vector<double>(16, 0.05)));
    const auto goodLittle = grooveTemplateBytes(false, 4.0, evenGrid(4.0, std::vector<double>(16, 0.05)));
    auto truncated = [](std::vector<uint8_t> b, size_t n) {
        b.resize(n);
        return b;
    };
    auto patched = [](std::vector<uint8_t> b, size_t at, uint8_t v) {
        b[at] = v;
        return b;
    };
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"header only", truncated(good, 72)},
        {"empty", {}},
        {"last step cut", truncated(good, good.size() - 43 + 33)},
        {"little-endian last step cut", truncated(goodLittle, goodLittle.size() - 43 + 32)},
        {"skip past the end", patched(good, 72, 255)},
        {"more steps than bytes", patched(good, 68, 17)},
        {"no steps", grooveTemplateBytes(false, 4.0, {})},
        {"length 0", grooveTemplateBytes(true, 0.0, evenGrid(4.0, std::vector<double>(16, 0.05)))},
        {"negative length", grooveTemplateBytes(false, -4.0, evenGrid(4.0, std::vector<double>(16, 0.05)))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GrooveRig rig;
        ASSERT_TRUE(rig.builtin(4));
        const Groove before = rig.steps();
        const int n = rig.instance.announcements;
        EXPECT_FALSE(rig.part->setData(G::kCodeTemplate, c.bytes.empty() ? nullptr : c.bytes.data(),
                                       int(c.bytes.size())));
        EXPECT_EQ(rig.steps(), before);
        EXPECT_EQ(rig.instance.announcements, n);
    }
    // Just long enough: the last step's velocity byte is the last byte.
    GrooveRig rig;
    const auto exact = truncated(good, good.size() - 43 + 34);
    EXPECT_TRUE(rig.part->setData(G::kCodeTemplate, exact.data(), int(exact.size())));
}


// A phrase sequencer in "Master" mode in a patch with a master groove part plays its beat notes late by the "Laid
// Back" groove at full depth (0.1, 0.075, 0.05, 0.075 beat on beats 1..4), on the same samples
// at every block size.
TEST(MapleMasterGroove, PhraseSequencerFollowsTheMasterGroove) {
    const BlockPlan plans[] = {BlockPlan::fixed(1),    BlockPlan::fixed(17),   BlockPlan::fixed(64),
                               BlockPlan::fixed(511),  BlockPlan::fixed(1536), BlockPlan::random(7),
                               BlockPlan::random(4242)};
    const double laidBack[4] = {0.1, 0.075, 0.05, 0.075};
    std::vector<std::pair<int64_t, int>> first;
    for (const BlockPlan& plan : plans) {
        SCOPED_TRACE(plan.describe());
        SequencerRig rig("PolyPhraseSeq");
        RecordingChild::created = 0;
        rig.patch = std::make_unique<Orb::Zx::ZxPatch>(nullptr, &rig.info, &rig.content, &rig.voices, &rig.streams);
        ASSERT_TRUE(rig.patch->insertModule(0, "PolyPhraseSeq"));
        ASSERT_TRUE(rig.patch->insertModule(1, "SeqRecorder"));
        ASSERT_TRUE(rig.patch->insertModule(2, "MapleMasterGroove"));
        rig.patch->setPartChildCount(0, 1);
        rig.patch->prepare(&rig.info);
        kxDSP* groove = rig.patch->part(2);
        const int32_t laidBackIndex = 3;
        ASSERT_TRUE(groove->setData(MapleMasterGroove::kCodeBuiltin, &laidBackIndex, 4));
        groove->setParameter(MapleMasterGroove::kGrooveDepth, 1.0f);

        rig.key(36);
        rig.render(192001, plan);
        const auto notes =
            SequencerRig::times(rig.select([](const Heard& h) { return h.status() == 0x60; }));
        ASSERT_GE(notes.size(), 8u);
        for (int k = 0; k < 8; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(notes[size_t(k)].second, 48 + 3 * k);
            EXPECT_NEAR(double(notes[size_t(k)].first), 24000.0 * (k + laidBack[k % 4]), 1.0);
        }
        if (first.empty())
            first = notes;
        EXPECT_EQ(notes, first);
    }
}

// The patch itself hands the groove to its sequencers: without a master groove part a phrase
// sequencer in "Master" mode plays straight; with one it plays late by the part's groove; a
// changed depth reaches it while it plays; once the part is removed it plays straight again.
TEST(MapleMasterGroove, PatchHandsItsGrooveToItsSequencers) {
    SequencerRig rig("PolyPhraseSeq");
    RecordingChild::created = 0;
    rig.patch = std::make_unique<Orb::Zx::ZxPatch>(nullptr, &rig.info, &rig.content, &rig.voices, &rig.streams);
    ASSERT_TRUE(rig.patch->insertModule(0, "PolyPhraseSeq"));
    ASSERT_TRUE(rig.patch->insertModule(1, "SeqRecorder"));
    rig.patch->setPartChildCount(0, 1);
    rig.patch->prepare(&rig.info);
    int size = -1;
    EXPECT_EQ(rig.patch->getData(orb::fourCC("mgrv"), &size), nullptr) << "no master groove part";
    EXPECT_EQ(size, 0);

    // Lateness in samples of the beat notes heard in [from, from + 4 beats).
    const auto lateness = [&](int64_t from) {
        std::vector<long> late;
        for (const auto& [at, note] :
             SequencerRig::times(rig.select([](const Heard& h) { return h.status() == 0x60; })))
            if (at >= from && at < from + 96000)
                late.push_back(std::lround(double(at - from) - 24000.0 * double(late.size())));
        return late;
    };
    rig.key(36);
    rig.render(96000);
    EXPECT_EQ(lateness(0), (std::vector<long>{0, 0, 0, 0})) << "straight without the part";

    ASSERT_TRUE(rig.patch->insertModule(2, "MapleMasterGroove"));
    rig.patch->idle();
    kxDSP* groove = rig.patch->part(2);
    const int32_t laidBack = 3; // 0.1, 0.075, 0.05, 0.075 beat on the beats at full depth
    ASSERT_TRUE(groove->setData(MapleMasterGroove::kCodeBuiltin, &laidBack, 4));
    groove->setParameter(MapleMasterGroove::kGrooveDepth, 1.0f);
    EXPECT_NE(rig.patch->getData(orb::fourCC("mgrv"), &size), nullptr);
    EXPECT_EQ(size, 64);
    rig.render(2 * 96000);
    EXPECT_EQ(lateness(2 * 96000), (std::vector<long>{2400, 1800, 1200, 1800}));

    groove->setParameter(MapleMasterGroove::kGrooveDepth, 0.75f); // half the groove
    rig.render(2 * 96000);
    EXPECT_EQ(lateness(4 * 96000), (std::vector<long>{1200, 900, 600, 900}));

    ASSERT_TRUE(rig.patch->removePart(2));
    rig.patch->idle();
    EXPECT_EQ(rig.patch->getData(orb::fourCC("mgrv"), &size), nullptr);
    rig.render(2 * 96000);
    EXPECT_EQ(lateness(6 * 96000), (std::vector<long>{0, 0, 0, 0})) << "straight once the part is gone";
}

// Above the test sine synth, the first phrase note is heard 0.1 beat (2400 samples at 120 BPM)
// later with "Laid Back" at full depth than at depth 0.5, where the groove is cancelled.
TEST(MapleMasterGroove, GrooveIsHeard) {
    registerModuleType("TestSineSynth", &zxtest::SineSynth::create, kZxModuleInstrument);
    auto firstNote = [](float depth) {
        zxtest::EngineRig rig(2, 256, 48000.0f);
        auto* patch = new Orb::Zx::ZxPatch(rig.instance, &rig.info, rig.instance->content(),
                                            rig.instance->voiceManager(), rig.instance->streamManager());
        EXPECT_TRUE(patch->insertModule(0, "PolyPhraseSeq"));
        EXPECT_TRUE(patch->insertModule(1, "TestSineSynth"));
        EXPECT_TRUE(patch->insertModule(2, "MapleMasterGroove"));
        patch->setPartChildCount(0, 1);
        rig.instance->addPatch(patch);
        const int32_t laidBack = 3;
        EXPECT_TRUE(patch->part(2)->setData(MapleMasterGroove::kCodeBuiltin, &laidBack, 4));
        patch->part(2)->setParameter(MapleMasterGroove::kGrooveDepth, depth);
        rig.render(256);
        const uint8_t key[3] = {0x90, 36, 100};
        patch->handleMidi(key);
        size_t allocations = 0;
        const std::vector<float> left = renderHeard(rig, 256, 12000, &allocations);
        EXPECT_EQ(allocations, 0u);
        EXPECT_TRUE(lumora::test::isClean(left));
        return firstHeard(left);
    };
    const int64_t straight = firstNote(0.5f), late = firstNote(1.0f);
    ASSERT_GE(straight, 0);
    EXPECT_LT(straight, 256);
    EXPECT_NEAR(double(late - straight), 2400.0, 2.0);
}

// The groove part does no MIDI work of its own: placed above an instrument it passes keys and
// controllers on unchanged and renders it, so the instrument is heard as without the part.
TEST(MapleMasterGroove, PassesMidiAndRendersTheInstrumentBelowIt) {
    SequencerRig rig("MapleMasterGroove");
    rig.key(60, 90);
    rig.midi(0xB0, 1, 64);
    rig.release(60);
    rig.render(256);
    ASSERT_EQ(rig.noteOns().size(), 1u);
    EXPECT_EQ(rig.noteOns()[0].note(), 60);
    EXPECT_EQ(rig.noteOns()[0].value(), 90);
    EXPECT_EQ(rig.controllers(1).size(), 1u);
    EXPECT_EQ(rig.noteOffs().size(), 1u);

    zxtest::EngineRig sound(2, 256, 48000.0f);
    Orb::Zx::ZxPatch* patch = partAboveSine(sound, "MapleMasterGroove");
    ASSERT_NE(patch, nullptr);
    sound.render(256);
    const uint8_t key[3] = {0x90, 69, 100};
    patch->handleMidi(key);
    size_t allocations = 0;
    const std::vector<float> left = renderHeard(sound, 256, 4096, &allocations);
    EXPECT_EQ(allocations, 0u);
    EXPECT_GE(firstHeard(left), 0);
    EXPECT_LT(firstHeard(left), 256);
}

// What a sequencer in Master groove mode plays from each template at depths 0 to 1: the part's
// scaled groove (template x (2 x depth - 1)) moved later as a whole until its earliest sixteenth
// is on the beat, never clipped. "Ahead" at full depth leads its other sixteenths by up to a
// tenth of a beat against its latest ones, as the template's steps differ.
TEST(MapleMasterGroove, SequencersPlayEveryTemplateFromItsEarliestStep) {
    GrooveRig rig;
    platform::RandomStream rng(1);
    Orb::Zx::SequencerGroove groove;
    groove.setMode(Orb::Zx::SequencerGroove::kMaster);
    seqtest::TestGrandparent top;
    seqtest::TestParent parent(&top);
    parent.masterSize = 64;
    for (int index = 0; index < G::kBuiltinTemplates; ++index)
        for (float depth : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) {
            ASSERT_TRUE(rig.builtin(index));
            rig.part->setParameter(G::kGrooveDepth, depth);
            SCOPED_TRACE(rig.text(G::kCodeGrooveName) + " at depth " + std::to_string(depth));
            const Groove steps = rig.steps(), sent = rig.read(G::kCodeScaledGroove);
            std::copy(sent.begin(), sent.end(), parent.master);
            const float scale = 2.0f * depth - 1.0f;
            const float earliest = std::min(0.0f, *std::min_element(sent.begin(), sent.end()));
            Groove played;
            for (int i = 0; i < 16; ++i) {
                played.push_back(groove.offsetAt(0.25 * i, 4.0, &parent, rng));
                EXPECT_GE(played.back(), 0.0f) << "step " << i;
            }
            Groove want;
            for (int i = 0; i < 16; ++i)
                want.push_back(steps[size_t(i)] * scale - earliest);
            expectGroove(played, want);
            // The steps keep their distances: the groove is as wide as the scaled template.
            const auto [lo, hi] = std::minmax_element(steps.begin(), steps.end());
            EXPECT_NEAR(*std::max_element(played.begin(), played.end()) - *std::min_element(played.begin(), played.end()),
                        std::fabs(scale) * (*hi - *lo), 1e-6f);
        }
}

// The depth automated on the audio thread while the main thread changes templates and runs the
// patch's idle, as a host does during playback: the audio thread allocates and frees nothing,
// and once both are done the patch hands its sequencers the template scaled by the last depth.
// Build with -fsanitize=thread to have the hand-over checked for data races as well.
TEST(MapleMasterGroove, DepthAutomatedOnTheAudioThreadWhileTheGrooveIsEdited) {
    SequencerRig rig("MapleMasterGroove");
    kxDSP* part = rig.part();
    rig.patch->idle();
    std::atomic<bool> done{false};
    std::atomic<long> blocks{0};
    size_t allocations = 0;
    std::thread audio([&] {
        lumora::test::AudioThreadScope scope;
        for (int i = 0; !done.load(std::memory_order_acquire); ++i) {
            part->setParameter(G::kGrooveDepth, float(i % 9) / 8.0f);
            rig.renderBlock(96);
            blocks.fetch_add(1, std::memory_order_relaxed);
        }
        part->setParameter(G::kGrooveDepth, 1.0f);
        allocations = scope.allocations() + scope.frees();
    });
    for (int g = 0; g < 300; ++g) {
        const int32_t index = g % G::kBuiltinTemplates;
        EXPECT_TRUE(part->setData(G::kCodeBuiltin, &index, 4));
        rig.patch->idle();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    while (blocks.load(std::memory_order_relaxed) < 100)
        std::this_thread::yield();
    done.store(true, std::memory_order_release);
    audio.join();
    rig.patch->idle();
    EXPECT_EQ(allocations, 0u);

    // The last template is "Ahead" (index 4) at depth 1: the patch now answers it unscaled.
    int size = 0;
    const auto* handed = static_cast<const float*>(rig.patch->getData(Orb::Zx::ZxPatch::kCodeMasterGroove, &size));
    ASSERT_EQ(size, 64);
    const float* steps = dynamic_cast<G*>(part)->grooveSteps();
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(handed[i], steps[i]) << "step " << i;
}
