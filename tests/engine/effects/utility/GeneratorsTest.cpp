// The tuning reference measured by its zero crossings and its level.
#include "engine/effects/utility/TuningReference.h"
#include "engine/core/ZxModuleRegistry.h"
#include "engine/core/ZxPartEntry.h"
#include "framework/FourCC.h"
#include "framework/kxStreamInfo.h"
#include "tests/support/AllocCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using Orb::Zx::TuningReference;

// Builds the module through the registry. The module is declared last and so destroyed first,
// while the info, parent and entry it was created with still exist.
struct ReferenceRig {
    kxStreamInfo info;
    kxDSP_Parent parent;
    Orb::Zx::ZxPartEntry entry;
    std::unique_ptr<kxDSP> module;
    ReferenceRig() {
        info.setSampleRate(44100.0f);
        info.setBlockSize(512);
        registerBuiltinModuleTypes();
        module.reset(createModule(&entry, "TuningReference", &parent, &info));
    }
    // Renders frames (added to silence); answers the last block's status.
    unsigned render(std::vector<float>& out, long frames, unsigned inputStatus = 0) {
        out.clear();
        std::vector<float> l(512), r(512);
        unsigned status = 0;
        // Rounds up to whole blocks: 44100 frames give 87 blocks, 44544 samples. Only the left
        // channel is kept.
        for (long done = 0; done < frames; done += 512) {
            std::fill(l.begin(), l.end(), 0.0f);
            std::fill(r.begin(), r.end(), 0.0f);
            float* o[2] = {l.data(), r.data()};
            const float* in[2] = {l.data(), r.data()};
            // Set anew for each block, since process may change the flags; without this a block
            // would start from the previous block's result.
            status = inputStatus;
            module->process(in, o, 512, &status, 0);
            out.insert(out.end(), l.begin(), l.end());
        }
        return status;
    }
};

// Averages over whole periods: n rising crossings span n - 1 periods. Positions are whole samples,
// so the error is about one sample over the entire span, some 0.01 Hz for 440 Hz over 40000
// samples. Fewer than two crossings answer 0 instead of dividing by zero.
double frequency(const std::vector<float>& x, size_t from) {
    long first = -1, last = -1, count = 0;
    for (size_t i = from + 1; i < x.size(); ++i)
        if (x[i - 1] <= 0.0f && x[i] > 0.0f) {
            if (first < 0)
                first = long(i);
            last = long(i);
            ++count;
        }
    return count > 1 ? 44100.0 * double(count - 1) / double(last - first) : 0.0;
}

// The range is half open and clipped to the data; an empty range gives 0.
float peak(const std::vector<float>& x, size_t from, size_t to) {
    float p = 0.0f;
    for (size_t i = from; i < to && i < x.size(); ++i)
        p = std::max(p, std::fabs(x[i]));
    return p;
}

TEST(TuningReference, RegisteredAsAnInstrument) {
    ReferenceRig rig;
    EXPECT_EQ(rig.entry.kind, kZxModuleInstrument);
}

TEST(TuningReference, OnGlidesInAtTheReferencePitch) {
    ReferenceRig rig;
    std::vector<float> out;
    EXPECT_TRUE(rig.render(out, 2048, orbPlugin::kStatusInputSilent) & orbPlugin::kStatusOutputSilent);
    EXPECT_EQ(peak(out, 0, out.size()), 0.0f);
    rig.module->setParameter(TuningReference::kOn, 1.0f);
    EXPECT_FALSE(rig.render(out, 44100) & orbPlugin::kStatusOutputSilent);
    // Measured from 0.1 s on. With a coefficient of 32 / 44100 the level has covered about 7 % of
    // its way after 100 samples, 96 % after 4410, and practically all of it by sample 20000, where
    // the steady level is read.
    EXPECT_NEAR(frequency(out, 4410), 440.0, 0.2);
    // The level rises with the smoothing coefficient (32 / rate a sample).
    EXPECT_LT(peak(out, 0, 100), 0.5f * peak(out, 20000, 30000));
    // The product is 0.1251.
    EXPECT_NEAR(peak(out, 20000, 30000), 0.385f * 1.3f * 0.25f, 0.002f); // Level 0.5: -12 dB
}

TEST(TuningReference, NotesFollowTheReference) {
    struct Case {
        float reference, note; // normalised
        double hz;
    };
    // The reference runs from 400 Hz at 0 to 480 Hz at 1, and the note is the key over 127. Key 81
    // lies an octave above 69, so 480 becomes 960; key 0 at 440 gives 440 * 2^(-69/12) = 8.176.
    for (const Case& c : {Case{1.0f, 81.0f / 127.0f, 960.0}, Case{0.5f, 0.0f, 8.176}, Case{0.0f, 69.0f / 127.0f, 400.0}}) {
        ReferenceRig rig;
        rig.module->setParameter(TuningReference::kReference, c.reference);
        rig.module->setParameter(TuningReference::kNote, c.note);
        rig.module->setParameter(TuningReference::kOn, 1.0f);
        std::vector<float> out;
        // Two seconds, because a period at 8.176 Hz lasts about 5394 samples; the peak window in
        // the second half then still holds eight of them.
        rig.render(out, 44100 * 2);
        EXPECT_NEAR(frequency(out, 4410), c.hz, c.hz * 2e-3) << c.hz;
        EXPECT_NEAR(peak(out, 44100, out.size()), 0.385f * 1.3f * 0.25f, 0.003f) << c.hz;
    }
}

TEST(TuningReference, RemovalFadesTheToneOut) {
    ReferenceRig rig;
    rig.module->setParameter(TuningReference::kOn, 1.0f);
    std::vector<float> out;
    rig.render(out, 22050);
    // This message needs no data: it switches On back to 0, while an unknown code is refused.
    EXPECT_TRUE(rig.module->setData(orb::fourCC("Zxzz"), nullptr, 0));
    EXPECT_EQ(rig.module->getParameter(TuningReference::kOn), 0.0f);
    EXPECT_FALSE(rig.module->setData(orb::fourCC("Zxyy"), nullptr, 0));
    rig.render(out, 512);
    EXPECT_GT(peak(out, 0, 64), 0.01f); // a fade, not a cut
    rig.render(out, 44100);
    // Compared with exact zero, so a level that merely keeps shrinking would fail: the tone has to
    // end.
    EXPECT_EQ(peak(out, 40000, out.size()), 0.0f);
    // Switched on again: the tone plays without allocating.
    rig.module->setParameter(TuningReference::kOn, 1.0f);
    std::vector<float> l(512), r(512);
    float* o[2] = {l.data(), r.data()};
    const float* in[2] = {l.data(), r.data()};
    // Opened after the buffers exist and the parameter is set, so only the process calls are
    // counted.
    lumora::test::AudioThreadScope audio;
    for (int b = 0; b < 8; ++b) {
        unsigned status = 0;
        rig.module->process(in, o, 512, &status, 0);
    }
    EXPECT_EQ(audio.allocations(), 0u);
    EXPECT_GT(peak(l, 0, 512), 0.0f);
}

} // namespace
