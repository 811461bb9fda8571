// Our 54 kits in "DrumSynth": each loads from the build's content folder and gives a finite,
// audible hit at three rates; kicks sit low, hi-hats high, snares and claps carry noise; every
// macro moves its targets; a kit keeps its authored values and sounds the same whatever kit was
// loaded before it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/instruments/DrumSynth.h"
#include "framework/kxParameterType.h"
#include "tests/support/InstrumentRig.h"
#include "tests/support/Signal.h"
#include "tools/drums/DrumKitGenerator.h"

namespace {

using namespace Orb::Zx;
using namespace lumora::test;

// The share of the energy below (or above) a frequency.
double shareBelow(const std::vector<float>& x, double hz, double sr) {
    const std::vector<double> m = magnitudeSpectrum(x.data(), x.size());
    double below = 0.0, total = 0.0;
    for (size_t k = 1; k < m.size(); ++k) {
        const double f = double(k) * sr / (2.0 * double(m.size() - 1));
        total += m[k] * m[k];
        if (f < hz)
            below += m[k] * m[k];
    }
    return total > 0.0 ? below / total : 0.0;
}

// Selects a kit by its instrument and model names and loads it (as the idle timer would).
void selectKit(InstrumentRig<DrumSynth>& d, const lumora::drumkit::Kit& kit) {
    auto pick = [&](int index, const std::string& text) {
        int32_t count = 0;
        const char* const* items = d.module->getParameterInfo(index)->type->getValueList(&count);
        for (int i = 0; i < count; ++i)
            if (text == items[i]) {
                d.set(index, float(i) / float(count - 1));
                return true;
            }
        return false;
    };
    ASSERT_TRUE(pick(DrumSynth::kInstrument, kit.instrument)) << kit.instrument;
    ASSERT_TRUE(pick(DrumSynth::kModel, kit.model)) << kit.model;
    d.module->idle();
}

TEST(DrumKits, EveryKitSoundsLikeItsInstrument) {
    const std::string folder = std::string(LUMORA_BINARY_DIR) + "/content/";
    const auto kits = lumora::drumkit::makeDrumKits();
    ASSERT_EQ(kits.size(), 54u);
    for (float sr : {44100.0f, 48000.0f, 96000.0f}) {
        InstrumentRig<DrumSynth> d("DrumSynth", sr, 256);
        d.module->setData(DrumSynth::kContentFolderCode, folder.c_str(), int(folder.size()) + 1);
        ASSERT_TRUE(d.module->noisesLoaded());
        for (const auto& kit : kits) {
            selectKit(d, kit);
            const std::string what = kit.instrument + "/" + kit.model + " at " + std::to_string(int(sr));
            EXPECT_EQ(d.module->pitchParameter(), kit.pitch) << what;
            d.noteOn(48, 110);
            std::vector<float> left;
            d.render(1.0, &left);
            d.noteOff(48);
            d.midi(0xB0, 120, 0);
            d.render(0.05);
            EXPECT_TRUE(isClean(left, 16.0f)) << what;
            EXPECT_GT(rms(left), 1e-3) << what;
            if (sr != 48000.0f)
                continue;
            const std::vector<float> head(left.begin(), left.begin() + 24000);
            if (kit.instrument == "Kick") {
                EXPECT_GT(shareBelow(head, 150.0, sr), 0.5) << what;
            } else if (kit.instrument == "Hi-Hat") {
                EXPECT_LT(shareBelow(head, 5000.0, sr), 0.5) << what;
            } else if (kit.instrument == "Snare" || kit.instrument == "Clap") {
                EXPECT_TRUE(d.module->kit().noise[0].on) << what;
            }
        }
    }
}

TEST(DrumKits, EveryMacroMovesItsTargets) {
    const std::string folder = std::string(LUMORA_BINARY_DIR) + "/content/";
    InstrumentRig<DrumSynth> d("DrumSynth", 48000.0f, 256);
    d.module->setData(DrumSynth::kContentFolderCode, folder.c_str(), int(folder.size()) + 1);
    for (const auto& kit : lumora::drumkit::makeDrumKits()) {
        selectKit(d, kit);
        EXPECT_FALSE(kit.macros.empty()) << kit.model;
        for (const auto& m : kit.macros) {
            d.set(DrumSynth::kMacro1 + m.macro, 0.0f);
            const float low = d.module->getParameter(m.parameter);
            d.set(DrumSynth::kMacro1 + m.macro, 1.0f);
            const float high = d.module->getParameter(m.parameter);
            EXPECT_NEAR(high - low, m.maximum - m.minimum, 1e-5f) << kit.instrument << "/" << kit.model << " " << m.name;
            int size = 0;
            EXPECT_GT(std::strlen(static_cast<const char*>(d.module->getData(DrumSynth::kMacroNameCode + m.macro, &size))),
                      0u);
        }
    }
}

// A drum rig on the build's kits.
struct KitRig : InstrumentRig<DrumSynth> {
    KitRig() : InstrumentRig<DrumSynth>("DrumSynth", 48000.0f, 256) {
        const std::string folder = std::string(LUMORA_BINARY_DIR) + "/content/";
        module->setData(DrumSynth::kContentFolderCode, folder.c_str(), int(folder.size()) + 1);
    }
    // One hit of 50 ms, then everything silenced.
    std::vector<float> hit() {
        noteOn(48, 110);
        std::vector<float> out;
        render(0.05, &out);
        noteOff(48);
        midi(0xB0, 120, 0);
        render(0.05);
        return out;
    }
};

// Every kit has its authored values once loaded, whatever kit came before it (the macros'
// defaults overrode them: the three claps ended on the same decay), and renders the same
// samples as when it is the first kit loaded.
TEST(DrumKits, AKitSoundsTheSameWhateverWasLoadedBefore) {
    const auto kits = lumora::drumkit::makeDrumKits();
    std::vector<std::vector<float>> first;
    for (const auto& kit : kits) {
        KitRig d;
        selectKit(d, kit);
        first.push_back(d.hit());
    }
    KitRig d;
    for (size_t a = 0; a < kits.size(); ++a) {
        for (size_t b = 0; b < kits.size(); ++b) {
            if (a == b)
                continue;
            selectKit(d, kits[a]);
            selectKit(d, kits[b]);
            const std::string what = kits[b].instrument + "/" + kits[b].model + " after " + kits[a].instrument +
                                     "/" + kits[a].model;
            std::map<int, float> authored; // a value written twice counts as its last
            for (const auto& [index, value] : kits[b].values)
                authored[index] = value;
            int wrong = 0;
            for (const auto& [index, value] : authored)
                wrong += std::fabs(d.module->getParameter(index) - value) > 1e-6f;
            EXPECT_EQ(wrong, 0) << what << ": authored values changed";
            EXPECT_EQ(d.hit(), first[b]) << what;
        }
    }
}

} // namespace
