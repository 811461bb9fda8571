// The effect contract's own canary: the patch it plays an effect in must run the effect on the
// source's sound, so an effect that changes the sound shows the change and one that passes it on
// untouched shows none.
#include "tests/engine/effects/EffectHarness.h"

#include <algorithm>
#include <cmath>

namespace {

// Scales its input in place by Percent / 100.
template <int Percent> class Scaler : public kxDSP {
public:
    using kxDSP::kxDSP;
    void process(const float**, float** out, int frames, unsigned* status, int offset) override {
        if (*status & fxtest::kStatusInputSilent)
            return;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                out[c][offset + i] *= float(Percent) / 100.0f;
        *status &= ~fxtest::kStatusOutputSilent;
    }
    static kxDSP* create(kxDSP_Parent* p, kxStreamInfo* i) { return new Scaler(p, i); }
};

float largestChange(const fxtest::PatchRun& a, const fxtest::PatchRun& b) {
    float change = 0.0f;
    for (size_t i = 0; i < a.out.l.size(); ++i)
        change = std::max({change, std::fabs(a.out.l[i] - b.out.l[i]), std::fabs(a.out.r[i] - b.out.r[i])});
    return change;
}

} // namespace

TEST(EffectHarness, PlaysTheEffectOnTheSourcesSound) {
    registerModuleType("ContractHalver", &Scaler<50>::create, kZxModuleAudioEffect);
    registerModuleType("ContractUnity", &Scaler<100>::create, kZxModuleAudioEffect);
    const fxtest::PatchRun dry = fxtest::playInPatch(nullptr);
    const fxtest::PatchRun halved = fxtest::playInPatch("ContractHalver");
    const fxtest::PatchRun passed = fxtest::playInPatch("ContractUnity");
    ASSERT_TRUE(halved.inserted && passed.inserted);
    EXPECT_EQ(halved.blocks, fxtest::kPatchBlocks);
    EXPECT_GT(lumora::test::peak(dry.out.l), 0.4); // the source sounds at a peak of 0.5
    EXPECT_GT(largestChange(dry, halved), 0.2f);
    EXPECT_EQ(largestChange(dry, passed), 0.0f);
}
