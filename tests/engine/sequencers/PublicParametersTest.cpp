// Every registered sequencing part shows the host the public parameters of its table, and keeps
// the others (stored values, data parameters, editor settings) out of automation.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engine/core/ZxModuleRegistry.h"
#include "tests/engine/sequencers/SequencerRig.h"

using namespace seqtest;

TEST(PublicParameters, EveryRegisteredPartShowsThePublicRecordsOfItsTable) {
    // type: {public, total}, as their tables mark them; a part whose table marks no public count
    // shows every record.
    const std::map<std::string, std::pair<int, int>> tables = {
        {"AlternationControl", {10, 10}}, {"LegatoIntervalControl", {5, 5}}, {"Arpeggiator", {6, 6}},
        {"ChordDetection", {7, 31}},      {"ChordProcessor", {20, 39}},      {"PolyPhraseSeq", {9, 63}},
        {"ControllerToNote", {10, 10}},   {"DrumPlayer", {4, 28}},           {"FilterGroup", {47, 47}},
        {"MapleMasterGroove", {2, 8}},    {"LoopAutomator", {14, 56}},       {"MidiChord", {24, 24}},
        {"MidiTransformer", {13, 13}},    {"MonoPianoRoll", {9, 64}},        {"MonoStepSequencer", {26, 55}},
        {"PhrasePlayer", {5, 29}},        {"SimpleDrumSequencer", {29, 50}}, {"RexPlayer", {12, 21}},
        {"SliceSequencer", {9, 56}},      {"SustainResonance", {5, 5}},      {"SympatheticResonance", {10, 10}},
        {"TestArp", {0, 0}},              {"Thru", {0, 0}},                  {"TuningScales", {5, 9}},
        {"PolyArp", {20, 20}},            {"VocalSynth", {8, 9}},
    };
    registerBuiltinModuleTypes();
    // Other tests register parts of their own: only the built-in ones are checked, every one.
    size_t checked = 0;
    for (const auto& t : moduleTypes()) {
        const auto found = tables.find(t.name);
        if (!t.create || found == tables.end())
            continue;
        SequencerRig rig(t.name);
        kxDSP* part = rig.part();
        ASSERT_NE(part, nullptr) << t.name;
        EXPECT_EQ(part->getParameterCount(false), found->second.first) << t.name;
        EXPECT_EQ(part->getParameterCount(true), found->second.second) << t.name;
        ++checked;
    }
    EXPECT_EQ(checked, tables.size());
}
