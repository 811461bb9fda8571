// The chorus and the phaser render the same stream whatever the caller's block size: their
// glides (the start after prepare, a Mix change) run on a grid of their own, not per call.
#include "engine/effects/modulation/Chorus.h"
#include "engine/effects/modulation/VintagePhaser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

using Orb::Zx::ChorusCore;
using Orb::Zx::VintagePhaserCore;

namespace {

constexpr float kRate = 48000.0f;
constexpr int kFrames = 3 * 24576;
constexpr int kChangeAt = 24576; // a block boundary for every size below

struct Subject {
    const char* name;
    // Renders the stream in blocks of `block`, calling change() at kChangeAt.
    std::function<std::vector<float>(int block)> render;
};

std::vector<float> input() {
    std::vector<float> x(kFrames);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
    for (int i = 0; i < kFrames; ++i)
        x[size_t(i)] = 0.4f * std::sin(6.2831853f * 220.0f * float(i) / kRate) + noise(random);
    return x;
}

template <class Core, class Change>
std::vector<float> renderIn(Core& core, int block, Change change) {
    const std::vector<float> x = input();
    std::vector<float> l(kFrames), r(kFrames);
    for (int done = 0; done < kFrames;) {
        if (done == kChangeAt)
            change(core);
        const int n = std::min({block, kFrames - done, done < kChangeAt ? kChangeAt - done : kFrames});
        core.process(x.data() + done, x.data() + done, l.data() + done, r.data() + done, n);
        done += n;
    }
    l.insert(l.end(), r.begin(), r.end());
    return l;
}

const Subject kSubjects[] = {
    {"Chorus",
     [](int block) {
         ChorusCore c;
         c.setMix(0.5f);
         c.prepare(kRate, 32.0f / kRate);
         return renderIn(c, block, [](ChorusCore& core) { core.setMix(0.2f); });
     }},
    {"VintagePhaser",
     [](int block) {
         VintagePhaserCore p;
         p.setRate(1.0f);
         p.setDepth(0.5f);
         p.setFeedback(0.6f);
         p.setMix(0.5f);
         p.prepare(kRate);
         p.setSmoothingCoef(32.0f / kRate);
         p.setMix(0.0f); // glides in from dry after prepare
         return renderIn(p, block, [](VintagePhaserCore& core) { core.setMix(0.8f); });
     }},
};

TEST(ModulationBlockDivision, RendersMatchAtEveryBlockSize) {
    for (const Subject& s : kSubjects) {
        const std::vector<float> reference = s.render(512);
        float peak = 0.0f;
        for (float v : reference)
            peak = std::max(peak, std::fabs(v));
        ASSERT_GT(peak, 0.1f) << s.name;
        for (int block : {1, 64, 1536, 8192}) {
            const std::vector<float> out = s.render(block);
            float worst = 0.0f;
            for (size_t i = 0; i < out.size(); ++i)
                worst = std::max(worst, std::fabs(out[i] - reference[i]));
            const double db = 20.0 * std::log10(std::max(double(worst), 1e-12) / double(peak));
            EXPECT_LT(db, -100.0) << s.name << " at blocks of " << block << " differs from 512 by " << db << " dB";
        }
    }
}

} // namespace
