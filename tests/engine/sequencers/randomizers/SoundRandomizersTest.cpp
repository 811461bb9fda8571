// The three sound randomizers, first on a stand-in instrument with the real instrument's
// parameter table (so the same counts and display types) that logs every value it is sent, then
// wired into "VintageBassline", "ElectricPianoModel" and "AnaloguePoly" in a patch: groups,
// series, stepping, the parameters each draw may change, steps and ranges, the sound afterwards,
// and randomizing while another thread renders.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "engine/instruments/AnaloguePoly.h"
#include "engine/instruments/bass/VintageBassline.h"
#include "engine/instruments/keyboards/ElectricPianoModel.h"
#include "engine/sequencers/randomizers/AnalogueRandomizer.h"
#include "engine/sequencers/randomizers/ElectricPianoRandomizer.h"
#include "engine/sequencers/randomizers/VintageBasslineRandomizer.h"
#include "framework/kxParameterType.h"
#include "platform/Random.h"
#include "tests/support/InstrumentRig.h"
#include "tests/support/Signal.h"

namespace {

using namespace Orb::Zx;
using lumora::test::InstrumentRig;
using Sends = std::vector<std::pair<int, float>>;

// ---- the stand-in

class StandInParent : public kxDSP_Parent {
public:
    void setChildParameter(orbPlugin::IDSPInterface*, int index, float value) override { told.push_back({index, value}); }
    Sends told;
};

// Keeps its values as kxDSP does, logs every setParameter and ends the randomise session there,
// as the instruments do.
class StandIn : public kxDSP {
public:
    StandIn(kxDSP_Parent* parent, const kxParameterInfo* table, int count) : kxDSP(parent, nullptr) {
        setParameterTable(table, count, count);
    }
    void setParameter(int index, float value) override {
        sent.push_back({index, value});
        kxDSP::setParameter(index, value);
        if (randomizer)
            randomizer->endRandomizeSession();
    }
    std::vector<float> valuesNow() {
        std::vector<float> v(size_t(getParameterCount(true)));
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = getParameter(int(i));
        return v;
    }
    Sends sent;
    AbstractRandomizerModel* randomizer = nullptr;
};

// What the Part says of each randomizer, written out here rather than read from the code.
struct Kind {
    const char* name;
    const kxParameterInfo* table;
    int count;
    std::function<std::unique_ptr<AbstractRandomizerModel>(kxDSP*)> make;
    std::vector<const char*> groupNames;
    std::vector<std::vector<int>> groups; // parameter indices of each group
    std::vector<int> always;              // drawn with every group off
    std::vector<int> never;
};

std::vector<int> range(int first, int last) {
    std::vector<int> r;
    for (int i = first; i <= last; ++i)
        r.push_back(i);
    return r;
}

const std::vector<Kind>& kinds() {
    static const std::vector<Kind> k = [] {
        std::vector<Kind> v;
        v.push_back({"VintageBassline", VintageBassline::kParameters, VintageBassline::kParameterCount,
                     [](kxDSP* i) { return std::make_unique<VintageBasslineRandomizer>(i); },
                     {"Oscillator", "Filter", "Envelope", "Accent", "Distortion"},
                     {range(0, 2), range(3, 5), range(6, 7), range(8, 9), range(10, 12)},
                     {},
                     {}});
        v.push_back({"ElectricPianoModel", ElectricPianoModel::kParameters, ElectricPianoModel::kParameterCount,
                     [](kxDSP* i) { return std::make_unique<ElectricPianoRandomizer>(i); },
                     {"Pickup/Model", "Shape", "Bell", "Noise", "Tremolo"},
                     {range(0, 6), range(7, 12), range(13, 19), range(20, 26), range(27, 31)},
                     {},
                     {32}});
        std::vector<int> modulation = range(49, 59);
        for (int i : {65, 66, 67})
            modulation.push_back(i);
        v.push_back({"AnaloguePoly", AnaloguePoly::kParameters, AnaloguePoly::kParameterCount,
                     [](kxDSP* i) { return std::make_unique<AnalogueRandomizer>(i); },
                     {"Easy Edit", "Filter", "Oscillators", "Envelopes", "Modulation", "Amp"},
                     {range(0, 7), range(30, 35), range(9, 29), range(36, 48), modulation, range(62, 64)},
                     {60, 61},
                     {8}});
        return v;
    }();
    return k;
}

// The k-th seed of a test: spread over the stream's states (the first draw after a small seed is
// always near 0, as with the C library's generator).
uint32_t spread(uint32_t k) {
    return k * 2654435761u;
}

struct Bench {
    StandInParent parent;
    std::unique_ptr<StandIn> instrument;
    std::unique_ptr<AbstractRandomizerModel> randomizer;

    explicit Bench(const Kind& k, uint32_t seed = spread(1)) {
        instrument = std::make_unique<StandIn>(&parent, k.table, k.count);
        randomizer = k.make(instrument.get());
        instrument->randomizer = randomizer.get();
        randomizer->seed(seed);
    }
    void clearLogs() {
        instrument->sent.clear();
        parent.told.clear();
    }
};

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Every parameter once, in index order, with the values given.
Sends inOrder(const std::vector<float>& v) {
    Sends s;
    for (size_t i = 0; i < v.size(); ++i)
        s.push_back({int(i), v[i]});
    return s;
}

TEST(SoundRandomizers, GroupsInOrderAndTheirSwitches) {
    for (const Kind& k : kinds()) {
        Bench b(k);
        AbstractRandomizerModel& r = *b.randomizer;
        const std::vector<RandomizerGroup> groups = r.getGroups();
        ASSERT_EQ(groups.size(), k.groupNames.size()) << k.name;
        for (size_t g = 0; g < groups.size(); ++g) {
            EXPECT_EQ(groups[g].name, QString::fromLatin1(k.groupNames[g])) << k.name;
            EXPECT_EQ(groups[g].id, int(g));
            EXPECT_EQ(groups[g].enabled, 1);
        }
        auto enabled = [&](int g) { return r.getGroups()[size_t(g)].enabled; };
        r.setGroupEnabled(1, 2);
        EXPECT_EQ(enabled(1), 0) << k.name;
        r.setGroupEnabled(1, 2);
        EXPECT_EQ(enabled(1), 1) << k.name;
        // Unknown modes and groups outside the list change nothing.
        const std::pair<int, int> ignored[] = {{1, 3}, {1, -1}, {-1, 0}, {int(groups.size()), 0}, {1 << 30, 2}};
        for (auto [group, mode] : ignored)
            r.setGroupEnabled(group, mode);
        for (size_t g = 0; g < groups.size(); ++g)
            EXPECT_EQ(enabled(int(g)), 1) << k.name << " group " << g;
        r.setGroupEnabled(0, 0);
        EXPECT_EQ(enabled(0), 0);
        r.setAllGroupsEnabled(5);
        EXPECT_EQ(enabled(0), 1);
        r.setAllGroupsEnabled(0);
        for (size_t g = 0; g < groups.size(); ++g)
            EXPECT_EQ(enabled(int(g)), 0);
    }
}

// The first randomize records the start sound and the result; previous and next walk between
// them, sending every parameter in index order to the instrument and its parent.
TEST(SoundRandomizers, HistoryStepsBackAndForthToExactValues) {
    for (const Kind& k : kinds()) {
        Bench b(k, spread(99));
        AbstractRandomizerModel& r = *b.randomizer;
        EXPECT_FALSE(r.canGoBack());
        EXPECT_FALSE(r.canGoForward());
        r.previousRandom(); // nothing to step to
        r.nextRandom();
        EXPECT_TRUE(b.instrument->sent.empty()) << k.name;

        const std::vector<float> start = b.instrument->valuesNow();
        r.randomize();
        const std::vector<float> first = b.instrument->valuesNow();
        EXPECT_FALSE(sameBits(first, start)) << k.name;
        EXPECT_TRUE(r.canGoBack()) << k.name;
        EXPECT_FALSE(r.canGoForward()) << k.name;
        r.randomize();
        const std::vector<float> second = b.instrument->valuesNow();

        b.clearLogs();
        r.previousRandom();
        EXPECT_TRUE(sameBits(b.instrument->valuesNow(), first)) << k.name;
        EXPECT_EQ(b.instrument->sent, inOrder(first)) << k.name;
        EXPECT_EQ(b.parent.told, inOrder(first)) << k.name;
        EXPECT_TRUE(r.canGoForward());
        EXPECT_TRUE(r.sessionOpen()) << "stepping keeps the series";

        r.previousRandom();
        EXPECT_TRUE(sameBits(b.instrument->valuesNow(), start)) << k.name;
        EXPECT_FALSE(r.canGoBack()) << k.name;
        b.clearLogs();
        r.previousRandom(); // refused by count: nothing sent
        EXPECT_TRUE(b.instrument->sent.empty()) << k.name;

        r.nextRandom();
        r.nextRandom();
        EXPECT_TRUE(sameBits(b.instrument->valuesNow(), second)) << k.name;
        EXPECT_FALSE(r.canGoForward()) << k.name;
    }
}

// Within one series every randomize draws around the start sound: the second result is what a
// fresh series from the start sound gives with the same draws. After the series ends, the next
// one starts from the result.
TEST(SoundRandomizers, EveryRandomizeOfASeriesStartsFromTheStartSound) {
    for (const Kind& k : kinds()) {
        Bench a(k, spread(11));
        a.randomizer->randomize();
        const std::vector<float> first = a.instrument->valuesNow();
        a.randomizer->seed(spread(22));
        a.randomizer->randomize();
        const std::vector<float> second = a.instrument->valuesNow();

        Bench fresh(k, spread(22));
        fresh.randomizer->randomize();
        EXPECT_TRUE(sameBits(fresh.instrument->valuesNow(), second)) << k.name;

        Bench ended(k, spread(11));
        ended.randomizer->randomize();
        ended.instrument->setParameter(0, ended.instrument->getParameter(0)); // an edit ends the series
        EXPECT_FALSE(ended.randomizer->sessionOpen());
        ended.randomizer->seed(spread(22));
        ended.randomizer->randomize();
        EXPECT_FALSE(sameBits(ended.instrument->valuesNow(), second)) << k.name;
        // ... and its start is the first result.
        ended.randomizer->previousRandom();
        EXPECT_TRUE(sameBits(ended.instrument->valuesNow(), first)) << k.name;
    }
}

TEST(SoundRandomizers, TheSameSeedGivesTheSameSounds) {
    for (const Kind& k : kinds()) {
        Bench a(k, spread(5)), b(k, spread(5)), c(k, spread(6));
        for (int i = 0; i < 3; ++i) {
            a.randomizer->randomize();
            b.randomizer->randomize();
            c.randomizer->randomize();
        }
        EXPECT_TRUE(sameBits(a.instrument->valuesNow(), b.instrument->valuesNow())) << k.name;
        EXPECT_FALSE(sameBits(a.instrument->valuesNow(), c.instrument->valuesNow())) << k.name;
    }
}

// With one group on, only that group's parameters (and those drawn on every call) change, over
// many seeds; most of the group's parameters do change.
TEST(SoundRandomizers, ADrawChangesOnlyTheEnabledGroups) {
    for (const Kind& k : kinds()) {
        for (size_t g = 0; g <= k.groups.size(); ++g) { // the last round: every group off
            std::set<int> allowed(k.always.begin(), k.always.end());
            if (g < k.groups.size())
                allowed.insert(k.groups[g].begin(), k.groups[g].end());
            std::set<int> changed;
            for (uint32_t seed = 1; seed <= 40; ++seed) {
                Bench b(k, spread(seed));
                b.randomizer->setAllGroupsEnabled(0);
                if (g < k.groups.size())
                    b.randomizer->setGroupEnabled(int(g), 1);
                const std::vector<float> start = b.instrument->valuesNow();
                b.randomizer->randomize();
                const std::vector<float> after = b.instrument->valuesNow();
                for (int i = 0; i < k.count; ++i)
                    if (after[size_t(i)] != start[size_t(i)])
                        changed.insert(i);
            }
            for (int i : changed)
                EXPECT_TRUE(allowed.count(i)) << k.name << " group " << g << " changed parameter " << i;
            for (int i : k.never)
                EXPECT_FALSE(changed.count(i)) << k.name << " drew parameter " << i;
            EXPECT_GE(changed.size() * 3, allowed.size() * 2) << k.name << " group " << g;
            for (int i : k.always)
                EXPECT_TRUE(changed.count(i)) << k.name << " left parameter " << i;
        }
    }
}

// Every parameter drawn with all groups on, from sounds that start anywhere: values stay in 0..1
// and the never-drawn parameters keep theirs.
TEST(SoundRandomizers, ValuesStayInRangeFromAnyStartSound) {
    for (const Kind& k : kinds()) {
        platform::RandomStream start(3);
        for (uint32_t seed = 1; seed <= 60; ++seed) {
            Bench b(k, spread(seed));
            for (int i = 0; i < k.count; ++i)
                b.instrument->setParameter(i, seed % 3 == 0 ? float(seed % 2) : start.nextUnit());
            const std::vector<float> before = b.instrument->valuesNow();
            b.randomizer->randomize();
            const std::vector<float> after = b.instrument->valuesNow();
            for (int i = 0; i < k.count; ++i)
                EXPECT_TRUE(after[size_t(i)] >= 0.0f && after[size_t(i)] <= 1.0f)
                    << k.name << " parameter " << i << " = " << after[size_t(i)];
            for (int i : k.never)
                EXPECT_EQ(after[size_t(i)], before[size_t(i)]) << k.name;
        }
    }
}

TEST(SoundRandomizers, BasslineWithEveryGroupOffSendsNothingButRecords) {
    Bench b(kinds()[0], spread(3));
    b.randomizer->setAllGroupsEnabled(0);
    for (int call = 0; call < 2; ++call) {
        b.randomizer->randomize();
        EXPECT_TRUE(b.instrument->sent.empty());
        EXPECT_TRUE(b.parent.told.empty());
        EXPECT_TRUE(b.randomizer->canGoBack());
    }
}

// A series brought back to its start sound: values drawn by the first call in a group switched
// off for the second return to the start, through the instrument (the audio thread learns them).
TEST(SoundRandomizers, ASecondDrawBringsSwitchedOffGroupsBackThroughTheInstrument) {
    Bench b(kinds()[0], spread(8));
    const std::vector<float> start = b.instrument->valuesNow();
    b.randomizer->randomize();
    b.randomizer->setAllGroupsEnabled(0);
    b.clearLogs();
    b.randomizer->randomize();
    EXPECT_TRUE(sameBits(b.instrument->valuesNow(), start));
    EXPECT_FALSE(b.instrument->sent.empty());
    EXPECT_EQ(b.instrument->sent, b.parent.told);
}

// The electric piano switches bell, noise and tremolo on every time, and the pickup off only when
// its draw (the third of the call: two per-call draws come first) is above 0.93.
TEST(SoundRandomizers, ElectricPianoSwitches) {
    const Kind& k = kinds()[1];
    int pickupOff = 0;
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        Bench b(k, spread(seed));
        for (int i : {13, 20, 27})
            b.instrument->setParameter(i, 0.0f);
        const float v = b.instrument->getParameter(0);
        b.randomizer->randomize();
        for (int i : {13, 20, 27})
            EXPECT_EQ(b.instrument->getParameter(i), 1.0f) << "seed " << seed;
        platform::RandomStream draws(spread(seed));
        const float a = draws.nextUnit();
        draws.nextUnit();
        const float x = (0.8f - 0.8f * a) * v + (0.2f + 0.8f * a) * draws.nextUnit();
        EXPECT_EQ(b.instrument->getParameter(0), x > 0.93f ? 0.0f : 1.0f) << "seed " << seed << " x " << x;
        pickupOff += x > 0.93f;
    }
    EXPECT_GT(pickupOff, 0);
}

// ---- wired into the instruments

AbstractRandomizerModel* randomizerOf(kxDSP* instrument, int* size = nullptr) {
    const void* p = instrument->getData(AbstractRandomizerModel::kDataCode, size);
    return static_cast<AbstractRandomizerModel*>(const_cast<void*>(p));
}

template <class Module> struct Wired : InstrumentRig<Module> {
    AbstractRandomizerModel* randomizer;
    explicit Wired(const char* type, uint32_t seed = 1) : InstrumentRig<Module>(type, 48000.0f, 256) {
        randomizer = randomizerOf(this->module);
        if (randomizer)
            randomizer->seed(spread(seed));
    }
    std::vector<float> valuesNow() {
        std::vector<float> v(Module::kParameterCount);
        for (int i = 0; i < Module::kParameterCount; ++i)
            v[size_t(i)] = this->module->getParameter(i);
        return v;
    }
    // Every drawn parameter whose present display type is stepped sits on one of its steps
    // (Polyphony, never drawn, keeps whatever it holds).
    void expectOnSteps(const char* what) {
        for (int i = 0; i < Module::kParameterCount; ++i) {
            if (std::strcmp(this->module->getParameterInfo(i)->id, "Polyphony") == 0)
                continue;
            const kxParameterInfo* info = this->module->getParameterInfo(i);
            const kxParameterType* type = info ? info->type : nullptr;
            const float v = this->module->getParameter(i);
            EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << what << " parameter " << i;
            if (type && type->getStepCount() > 0) {
                EXPECT_EQ(v, type->fromIndex(type->toIndex(v))) << what << " parameter " << i << " = " << v;
            }
        }
    }
    // Plays a chord of two notes for half a second: the patch's left output.
    std::vector<float> play() {
        std::vector<float> left;
        this->noteOn(48);
        this->noteOn(55);
        this->render(0.5, &left);
        this->noteOff(48);
        this->noteOff(55);
        this->render(0.2);
        return left;
    }
};

// The parameter ids at the indices the randomizers treat apart, as the instruments name them.
TEST(SoundRandomizersWired, EachInstrumentHandsOutItsRandomizerOverItsOwnParameters) {
    const struct {
        const char* type;
        int count;
        std::vector<std::pair<int, const char*>> ids;
    } cases[] = {
        {"VintageBassline", 13, {{0, "Wave"}, {3, "Cutoff"}, {6, "Invert"}, {8, "AccentDecay"}, {11, "DriveType"},
                                 {12, "Level"}}},
        {"ElectricPianoModel", 33, {{0, "PickupOn"}, {7, "Decay"}, {13, "BellOn"}, {18, "BellTune"},
                                    {19, "BellKey2Tune"}, {20, "NoiseOn"}, {21, "NoiseMix"}, {26, "NoiseAttack"},
                                    {27, "TremoloOn"}, {29, "TremoloSync"}, {31, "TremoloMode"}, {32, "Polyphony"}}},
        {"AnaloguePoly", 68, {{0, "EASY_COMPLEXITY"}, {8, "Polyphony"}, {9, "Doubling"}, {12, "Osc1Range"},
                              {13, "Osc1Fine"}, {16, "Osc1Quad"}, {17, "Osc1QuadDetune"}, {18, "Osc2Range"},
                              {19, "Osc2Fine"}, {22, "Osc2Quad"}, {24, "Osc2Sync"}, {28, "MixRing"},
                              {29, "MixDrive"}, {30, "LpfCutoff"}, {35, "LpfKey"}, {36, "Env1Att"},
                              {45, "Env3AttackTime"}, {46, "Env3Slope1"}, {48, "Env3Dest"}, {49, "LFO1Dest"},
                              {53, "Mod1Dest"}, {58, "ModLfoMode"}, {59, "ModLfo2Mode"}, {60, "ModLfoRate"},
                              {61, "ModLfo2Rate"}, {62, "AmpShape"}, {63, "AmpLevel"}, {65, "Velo2Amp"},
                              {67, "Velo2Lpf"}}},
    };
    for (const auto& c : cases) {
        zxtest::EngineRig rig(2, 256, 48000.0f);
        ZxPatch* patch = rig.addPatch({c.type});
        auto* module = zxtest::partAs<kxDSP>(patch, 0);
        ASSERT_NE(module, nullptr);
        int size = 0;
        AbstractRandomizerModel* r = randomizerOf(module, &size);
        ASSERT_NE(r, nullptr) << c.type;
        EXPECT_GT(size, 0);
        EXPECT_EQ(randomizerOf(module), r) << "the same object every time";
        EXPECT_EQ(r->parameterCount(), c.count);
        EXPECT_EQ(module->getParameterCount(true), c.count);
        for (auto [index, id] : c.ids)
            EXPECT_STREQ(module->getParameterInfo(index)->id, id) << c.type;
        // The instrument's setParameter ends the series.
        r->randomize();
        EXPECT_TRUE(r->sessionOpen());
        module->setParameter(1, 0.25f);
        EXPECT_FALSE(r->sessionOpen()) << c.type;
    }
}

// Through the patch: each value reaches the instrument and the patch's record of it, stepped
// parameters (their display types following other values) land on steps, undo and redo restore
// exact values, and the instrument still sounds.
template <class Module> void checkWired(const char* type) {
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        Wired<Module> w(type, seed);
        ASSERT_NE(w.randomizer, nullptr);
        const std::vector<float> start = w.valuesNow();
        w.randomizer->randomize();
        w.randomizer->randomize();
        const std::vector<float> result = w.valuesNow();
        w.expectOnSteps(type);
        for (int i = 0; i < Module::kParameterCount; ++i)
            EXPECT_EQ(w.patch->partEntryParameter(0, uint32_t(i)), result[size_t(i)]) << type << " parameter " << i;

        const std::vector<float> left = w.play();
        EXPECT_TRUE(lumora::test::isClean(left)) << type << " seed " << seed;
        EXPECT_GT(lumora::test::toDb(lumora::test::rms(left)), -70.0) << type << " seed " << seed;

        w.randomizer->previousRandom();
        w.randomizer->previousRandom();
        EXPECT_TRUE(sameBits(w.valuesNow(), start)) << type;
        w.randomizer->nextRandom();
        w.randomizer->nextRandom();
        EXPECT_TRUE(sameBits(w.valuesNow(), result)) << type;
        EXPECT_TRUE(lumora::test::isClean(w.play())) << type;
    }
}

TEST(SoundRandomizersWired, BasslineThroughThePatch) {
    checkWired<VintageBassline>("VintageBassline");
}
TEST(SoundRandomizersWired, ElectricPianoThroughThePatch) {
    checkWired<ElectricPianoModel>("ElectricPianoModel");
}
TEST(SoundRandomizersWired, AnaloguePolyThroughThePatch) {
    checkWired<AnaloguePoly>("AnaloguePoly");
}

// What the audio thread plays follows the values sent: a bassline that took a randomized sound
// and was stepped back to its start sounds, once its smoothed levels have settled, sample for
// sample like one that was never randomized; stepped forward again it does not.
TEST(SoundRandomizersWired, SteppingBackPlaysTheStartSoundAgain) {
    Wired<VintageBassline> untouched("VintageBassline"), stepped("VintageBassline", 4);
    stepped.randomizer->randomize();
    stepped.render(0.1); // the audio thread takes the randomized values
    untouched.render(0.1);
    for (bool back : {true, false}) {
        back ? stepped.randomizer->previousRandom() : stepped.randomizer->nextRandom();
        stepped.render(1.0);
        untouched.render(1.0);
        const std::vector<float> heard = stepped.play();
        EXPECT_EQ(heard == untouched.play(), back);
    }
}

// The analogue LFO rates show note lengths while their LFO is synced: a drawn rate then lands on
// one of them.
TEST(SoundRandomizersWired, SyncedLfoRatesLandOnNoteLengths) {
    int synced = 0;
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        Wired<AnaloguePoly> w("AnaloguePoly", seed);
        w.randomizer->randomize();
        w.expectOnSteps("AnaloguePoly");
        for (int i : {AnaloguePoly::kLfo1Rate, AnaloguePoly::kLfo2Rate})
            synced += w.module->getParameterInfo(i)->type->getStepCount() > 0;
    }
    EXPECT_GT(synced, 0);
}

// Randomizing and stepping on this thread while another renders with notes held: every value is
// handed over whole, the output stays clean (ThreadSanitizer runs this too).
template <class Module> void stress(const char* type) {
    Wired<Module> w(type, 77);
    ASSERT_NE(w.randomizer, nullptr);
    w.noteOn(48);
    w.noteOn(60);
    std::atomic<bool> done{false};
    std::atomic<bool> clean{true};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        while (!done.load(std::memory_order_acquire)) {
            w.rig.render();
            ++blocks;
            if (!lumora::test::isClean(w.rig.host[0]))
                clean = false;
        }
    });
    // At least 150 operations, and on until the other thread has rendered 50 blocks meanwhile.
    for (int i = 0; i < 150 || (blocks.load() < 50 && i < 1000000); ++i) {
        switch (i % 5) {
        case 0:
        case 1:
            w.randomizer->randomize();
            break;
        case 2:
            w.randomizer->previousRandom();
            break;
        case 3:
            w.randomizer->nextRandom();
            break;
        default:
            w.randomizer->setGroupEnabled(i % 6, 2);
            w.module->setParameter(i % Module::kParameterCount, w.module->getParameter(i % Module::kParameterCount));
            break;
        }
    }
    done = true;
    audio.join();
    EXPECT_TRUE(clean.load()) << type;
    EXPECT_GE(blocks.load(), 50) << type;
    w.expectOnSteps(type);
}

TEST(SoundRandomizersWired, RandomizingWhileRenderingOnAnotherThread) {
    stress<VintageBassline>("VintageBassline");
    stress<ElectricPianoModel>("ElectricPianoModel");
    stress<AnaloguePoly>("AnaloguePoly");
}

} // namespace
