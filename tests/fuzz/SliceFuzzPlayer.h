#pragma once
// The slice player the slice fuzz targets talk to: in a patch of an instance, with a loop of
// four clicks loaded (written once per run), and the checks both targets make after a message:
// a table whose records play inside the file, and finite output from a few slices.
#include "engine/core/ZxInstance.h"
#include "engine/core/ZxPatch.h"
#include "engine/instruments/sampleplayers/SlicePlayer.h"
#include "framework/kxStreamInfo.h"
#include "tests/support/GeneratedWav.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace slicefuzz {

using Orb::Zx::SlicePlayer;

constexpr int kLoopFrames = 24000;

inline const std::string& loopFile() {
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        const std::string p = std::string(tmp && *tmp ? tmp : "/tmp") + "/slice_fuzz_loop.wav";
        std::vector<float> f(kLoopFrames);
        for (int i = 0; i < kLoopFrames; ++i)
            f[size_t(i)] = 0.6f * std::exp(-0.003f * float(i % 6000)) * float(std::sin(0.2 * i));
        lumora::test::writeFloatWav(p, f, 1, 48000.0f, 60, -1, 0);
        return p;
    }();
    return path;
}

struct Player {
    kxStreamInfo info;
    std::unique_ptr<Orb::Zx::ZxInstance> instance;
    Orb::Zx::ZxPatch* patch = nullptr;
    SlicePlayer* player = nullptr;

    Player() {
        info.setSampleRate(48000.0f);
        info.setBlockSize(256);
        instance = std::make_unique<Orb::Zx::ZxInstance>(nullptr, &info);
        instance->prepare(&info);
        patch = instance->newPatch();
        if (!patch->insertModule(0, "SlicePlayer"))
            std::abort();
        instance->addPatch(patch);
        player = dynamic_cast<SlicePlayer*>(patch->part(0));
        const std::string& file = loopFile();
        if (!player || !player->setData(SlicePlayer::kContent, file.c_str(), int(file.size()) + 1))
            std::abort();
    }

    // Every record of the table plays inside the file, in order, with a band that exists.
    void checkTable() const {
        const Orb::Zx::SliceTable* t = player->table();
        if (!t)
            return;
        if (t->count < 0 || t->count != player->view().sliceCount)
            std::abort();
        for (int i = 0; i < t->count; ++i) {
            const Orb::Zx::SliceRecord& r = t->records[size_t(i)];
            const int frames = r.sample ? r.sample->frames : 0;
            if (r.sample && (r.start < 0 || r.start >= frames || r.end < r.start || r.end > frames || r.rev < r.start ||
                             r.rev > r.end))
                std::abort();
            if (r.tag < 0 || r.tag > 2 || r.mute > 1 || !(r.tail >= 0.0f && r.tail <= 0.35f) ||
                !(r.lev >= 0.0f && r.lev <= 1.0f))
                std::abort();
        }
    }

    // A few slices and the sequence preview; the output stays finite and bounded.
    void play(int seed) {
        std::vector<float> left(256), right(256);
        float* outs[2] = {left.data(), right.data()};
        const uint8_t keys[4][3] = {{0x90, uint8_t(48 + seed % 6), 100}, {0x90, 47, 100}, {0x90, 49, 127},
                                    {0x90, 46, 90}};
        for (int block = 0; block < 8; ++block) {
            if (block < 4)
                patch->handleMidi(keys[block]);
            unsigned status = 0;
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            instance->process(nullptr, outs, 256, &status, 0);
            for (int i = 0; i < 256; ++i)
                if (!std::isfinite(left[size_t(i)]) || std::fabs(left[size_t(i)]) > 100.0f ||
                    !std::isfinite(right[size_t(i)]))
                    std::abort();
        }
        instance->idle();
    }
};

} // namespace slicefuzz
