#include "engine/sequencers/Arpeggiator.h"

#include "engine/content/ZxContent.h"
#include "engine/core/ZxBusManager.h"
#include "engine/core/ZxModuleRegistry.h"
#include "engine/core/ZxPatch.h"
#include "engine/core/ZxVoiceManager.h"
#include "framework/FourCC.h"
#include "framework/kxParameterType.h"
#include "framework/kxStreamInfo.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

struct Heard {
    long at;
    uint8_t status, note, value;
};

// An instrument that renders nothing and notes what reaches it, stamped with the number of
// frames it has rendered so far: the sample position of the event.
class Probe : public kxDSP {
public:
    using kxDSP::kxDSP;
    static std::vector<Heard>* log;
    long rendered = 0;
    bool handleMidi(const uint8_t* m) override {
        log->push_back({rendered, m[0], m[1], m[2]});
        return true;
    }
    void process(const float**, float**, int frames, unsigned* status, int) override {
        rendered += frames;
        *status &= ~orbPlugin::kStatusOutputSilent;
    }
};
std::vector<Heard>* Probe::log = nullptr;
kxDSP* createProbe(kxDSP_Parent* parent, kxStreamInfo* info) {
    return new Probe(parent, info);
}

struct PatchRig {
    kxStreamInfo info;
    Orb::Zx::ZxContent content;
    Orb::Zx::ZxVoiceManager voices;
    Orb::Zx::ZxStreamManager streams;
    std::unique_ptr<Orb::Zx::ZxPatch> patch;
    std::vector<Heard> heard;
    std::vector<float> l, r;

    explicit PatchRig(int block) : l(size_t(block)), r(size_t(block)) {
        Probe::log = &heard;
        registerModuleType("ArpProbe", createProbe, kZxModuleInstrument);
        info.setSampleRate(44100.0f);
        info.setBlockSize(block);
        streams.configure(block, 2, 2);
        patch = std::make_unique<Orb::Zx::ZxPatch>(nullptr, &info, &content, &voices, &streams);
        EXPECT_TRUE(patch->insertModule(0, "Arpeggiator"));
        EXPECT_TRUE(patch->insertModule(1, "ArpProbe"));
        patch->setPartChildCount(0, 1);
        patch->prepare(&info);
    }
    Orb::Zx::Arpeggiator& arp() { return *static_cast<Orb::Zx::Arpeggiator*>(patch->part(0)); }
    void midi(uint8_t s, uint8_t d1, uint8_t d2) {
        const uint8_t m[3] = {s, d1, d2};
        patch->handleMidi(m);
    }
    void render(long frames) {
        const int block = int(l.size());
        for (long done = 0; done < frames; done += block) {
            float* out[2] = {l.data(), r.data()};
            unsigned status = 0;
            patch->process(nullptr, out, int(std::min<long>(block, frames - done)), &status, 0);
        }
    }
    std::vector<Heard> noteOns() const {
        std::vector<Heard> v;
        for (const Heard& h : heard)
            if (h.status == 0x10)
                v.push_back(h);
        return v;
    }
};

} // namespace

// In a patch at 120 BPM and 44.1 kHz with the defaults ("1/16 note", "Up", 1 octave), a held
// C-E-G reaches the synthesizer as note-ons every 5512 or 5513 samples.
TEST(ArpeggiatorModule, DrivesItsChildInTimeInAPatch) {
    PatchRig rig(1536);
    char text[kxParameterTextSize];
    rig.arp().getParameterInfo(Orb::Zx::Arpeggiator::kRate)->type->toText(text, sizeof text, 0.67f);
    EXPECT_STREQ(text, "1/16 note");
    rig.midi(0x90, 60, 100);
    rig.midi(0x90, 64, 100);
    rig.midi(0x90, 67, 100);
    rig.render(44100);
    const auto ons = rig.noteOns();
    ASSERT_GE(ons.size(), 7u);
    const int order[] = {60, 64, 67};
    for (size_t i = 0; i < ons.size(); ++i) {
        EXPECT_EQ(ons[i].note, order[i % 3]);
        if (i > 0) {
            const long gap = ons[i].at - ons[i - 1].at;
            EXPECT_TRUE(gap == 5512 || gap == 5513) << gap;
        }
    }
    int size = 0;
    const auto* step = static_cast<const int32_t*>(rig.arp().getData(Orb::Zx::Arpeggiator::kCodeStep, &size));
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(*step, int32_t(ons.size()) - 1); // the step of the last note-on

    // A tempo of 0 leaves the pace as it was.
    rig.info.setTempo(0.0);
    rig.heard.clear();
    rig.render(44100);
    const auto later = rig.noteOns();
    ASSERT_GE(later.size(), 7u);
    for (size_t i = 1; i < later.size(); ++i)
        EXPECT_NEAR(double(later[i].at - later[i - 1].at), 5512.5, 0.5);
}

// Switched off, the arpeggiator hands the keys still held to the synthesizer and passes new
// events straight through; the step position then reads -1.
TEST(ArpeggiatorModule, SwitchedOffPassesThrough) {
    PatchRig rig(256);
    rig.midi(0x90, 60, 100);
    rig.midi(0x90, 67, 90);
    rig.render(1000);
    rig.arp().setParameter(Orb::Zx::Arpeggiator::kActive, 0.0f);
    rig.heard.clear();
    rig.render(256);
    std::vector<int> resent;
    for (const Heard& h : rig.heard)
        if (h.status == 0x10)
            resent.push_back(h.note);
    EXPECT_EQ(resent, (std::vector<int>{60, 67}));
    rig.heard.clear();
    rig.midi(0x80, 60, 0);
    ASSERT_EQ(rig.heard.size(), 1u);
    EXPECT_EQ(rig.heard[0].note, 60);
    int size = 0;
    EXPECT_EQ(*static_cast<const int32_t*>(rig.arp().getData(Orb::Zx::Arpeggiator::kCodeStep, &size)), -1);
}
