// LumoraMax as a part of an engine patch: created by type name, fed MIDI through the patch.
#include "engine/core/ZxInstance.h"
#include "engine/core/ZxModuleRegistry.h"
#include "engine/core/ZxPatch.h"
#include "product/dsp/LumoraMax.h"
#include "product/dsp/LumoraMaxImport.h"
#include "tests/support/Signal.h"

#include <gtest/gtest.h>

#include <vector>

// Takes the synth through the engine's own path: registered under a name, inserted into a patch by
// that name, then played through the instance. Registration has to come before insertModule, which
// is given nothing but the name.
TEST(LumoraMaxInPatch, PlaysMidiIntoAudio) {
    LumoraMaxImport::setLegacyFolderOverride("/nonexistent/");
    registerModuleType("LumoraMax", createLumoraMax, kZxModuleInstrument);
    const float rate = 96000.0f;
    kxStreamInfo stream;
    stream.setSampleRate(rate);
    stream.setBlockSize(512);
    Orb::Zx::ZxInstance instance(nullptr, &stream);
    instance.prepare(&stream);
    Orb::Zx::ZxPatch* patch = instance.newPatch();
    ASSERT_NE(patch, nullptr);
    ASSERT_TRUE(patch->insertModule(0, "LumoraMax"));
    auto* synth = dynamic_cast<LumoraMax*>(patch->part(0));
    ASSERT_NE(synth, nullptr);
    // Doubling and the second oscillator's mix are set to 0 so that neither colours the pitch
    // measurement.
    synth->setParameter(LumoraMaxParam::kDoubled, 0.0f);
    synth->setParameter(LumoraMaxParam::kMixVto2, 0.0f);
    instance.addPatch(patch);

    const int block = 512;
    std::vector<float> left(block), right(block), out;
    auto render = [&](int blocks) {
        for (int b = 0; b < blocks; ++b) {
            float* outs[2] = {left.data(), right.data()};
            unsigned status = 4;
            instance.process(nullptr, outs, block, &status, 0);
            out.insert(out.end(), left.begin(), left.end());
        }
    };
    render(8);
    // Note 69 is the A at 440 Hz, the peak expected below.
    const uint8_t noteOn[3] = {0x90, 69, 100};
    instance.receiveMidi(noteOn, 0, true);
    // Drops the eight blocks rendered before the note.
    out.clear();
    render(int(rate) / block);
    ASSERT_TRUE(lumora::test::isClean(out));
    ASSERT_GT(lumora::test::rms(out), 1e-3);
    // 96000 / 512 gives 187 whole blocks, 95744 samples. The first quarter, with the note's onset,
    // is left out.
    const auto spectrum = lumora::test::magnitudeSpectrum(out.data() + out.size() / 4, out.size() * 3 / 4);
    EXPECT_NEAR(lumora::test::peakFrequency(spectrum, rate, 200.0), 440.0, 1.0);
    EXPECT_TRUE(synth->resampling());
}
