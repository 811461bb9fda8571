// Effects with modes played by MIDI hear the patch's MIDI: the Pumper's "By MIDI" trigger, the
// Spectral's harmonize base and the VocalHarmonizer's chord, each behind a sounding instrument in
// a patch, while the instrument receives exactly what it received without them.
#include "engine/content/ZxContent.h"
#include "engine/core/ZxBusManager.h"
#include "engine/core/ZxEvent.h"
#include "engine/core/ZxModuleRegistry.h"
#include "engine/core/ZxPatch.h"
#include "engine/core/ZxVoiceManager.h"
#include "engine/effects/pitch/VocalHarmonizer.h"
#include "engine/effects/rhythm/Pumper.h"
#include "engine/effects/spectral/Spectral.h"
#include "framework/FourCC.h"
#include "framework/kxStreamInfo.h"
#include "tests/support/Signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace Orb::Zx;

namespace {

constexpr float kRate = 48000.0f;
constexpr int kBlock = 480;

// An instrument that logs the first three bytes of every message it receives and plays a steady
// tone whatever it hears.
class LoggingTone : public kxDSP {
public:
    using kxDSP::kxDSP;
    static inline double hz = 770.0, amp = 0.25;
    static inline std::vector<std::string> log;
    long n = 0;
    bool handleMidi(const uint8_t* m) override {
        if (m)
            log.push_back(std::to_string(m[0]) + " " + std::to_string(m[1]) + " " + std::to_string(m[2]));
        return m != nullptr;
    }
    void process(const float**, float** out, int frames, unsigned* status, int offset) override {
        for (int i = 0; i < frames; ++i, ++n)
            out[0][offset + i] = out[1][offset + i] = float(amp * std::sin(2.0 * M_PI * hz * double(n) / kRate));
        *status &= ~(orbPlugin::kStatusOutputSilent | orbPlugin::kStatusInputSilent);
    }
};
kxDSP* createLoggingTone(kxDSP_Parent* p, kxStreamInfo* i) { return new LoggingTone(p, i); }

// The last part of the chain: keeps the left channel of the block that reaches it.
class BlockTap : public kxDSP {
public:
    using kxDSP::kxDSP;
    static inline std::vector<float> heard;
    void process(const float**, float** out, int frames, unsigned* status, int offset) override {
        heard.assign(frames, 0.0f);
        if (!(*status & orbPlugin::kStatusOutputSilent))
            heard.assign(out[0] + offset, out[0] + offset + frames);
    }
};
kxDSP* createBlockTap(kxDSP_Parent* p, kxStreamInfo* i) { return new BlockTap(p, i); }

struct PatchRig {
    kxStreamInfo info;
    ZxContent content;
    ZxVoiceManager voices;
    ZxStreamManager streams;
    std::unique_ptr<ZxPatch> patch;
    std::vector<float> l = std::vector<float>(kBlock), r = std::vector<float>(kBlock);
    const std::vector<float>& heard = BlockTap::heard;

    explicit PatchRig(std::initializer_list<const char*> effects) {
        registerModuleType("LoggingTone", createLoggingTone, kZxModuleInstrument);
        registerModuleType("BlockTap", createBlockTap, kZxModuleAudioEffect);
        info.setSampleRate(kRate);
        info.setBlockSize(kBlock);
        info.setTempo(120.0);
        streams.configure(kBlock, 2, 2);
        patch = std::make_unique<ZxPatch>(nullptr, &info, &content, &voices, &streams);
        EXPECT_TRUE(patch->insertModule(0, "LoggingTone"));
        int at = 1;
        for (const char* type : effects)
            EXPECT_TRUE(patch->insertModule(at++, type)) << type;
        EXPECT_TRUE(patch->insertModule(at, "BlockTap"));
    }
    // Sets values before prepare, so that they hold from the first sample.
    void prepare() {
        patch->prepare(&info);
        run(1); // the first block adopts the slot array
    }
    // Blocks of audio; answers the left channel of the last one as it left the chain.
    const std::vector<float>& run(int blocks) {
        for (int b = 0; b < blocks; ++b) {
            float* out[2] = {l.data(), r.data()};
            unsigned status = 0;
            patch->process(nullptr, out, kBlock, &status, 0);
        }
        return heard;
    }
    // Blocks of audio; answers their left output joined.
    std::vector<float> collect(int blocks) {
        std::vector<float> all;
        for (int b = 0; b < blocks; ++b)
        {
            run(1);
            all.insert(all.end(), heard.begin(), heard.end());
        }
        return all;
    }
    void midi(uint8_t status, uint8_t key, uint8_t velocity) {
        const uint8_t m[3] = {status, key, velocity};
        patch->handleMidi(m);
    }
};

// The same short performance: a C major chord held, then released, and a lone A2.
void perform(PatchRig& rig) {
    for (uint8_t key : {60, 64, 67})
        rig.midi(0x90, key, 100);
    rig.run(4);
    for (uint8_t key : {60, 64, 67})
        rig.midi(0x80, key, 0);
    rig.midi(0x90, 45, 90);
    rig.run(4);
    rig.midi(0x80, 45, 0);
    rig.run(1);
}

} // namespace

TEST(MidiInPatch, EffectsThatTakeMidiSaySo) {
    for (auto [type, takes] : {std::pair{"Pumper", true}, std::pair{"Spectral", true}, std::pair{"VocalHarmonizer", true},
                               std::pair{"Chorus", false}, std::pair{"Vocoder", false}}) {
        kxStreamInfo info;
        info.setSampleRate(kRate);
        ZxPartEntry entry;
        std::unique_ptr<kxDSP> m(createModule(&entry, type, nullptr, &info));
        ASSERT_TRUE(m) << type;
        EXPECT_EQ(entry.takesMidi != 0, takes) << type;
        EXPECT_FALSE(entry.isMidiPart) << type;
    }
}

// The Pumper on "By MIDI" dips on a note-on played into the patch (it stayed at 1.000), and
// only then.
TEST(MidiInPatch, PumperByMidiDipsOnThePatchsNotes) {
    PatchRig rig({"Pumper"});
    kxDSP* pumper = rig.patch->part(1);
    pumper->setParameter(Pumper::kAuto, 0.0f);
    pumper->setParameter(Pumper::kDepth, 1.0f);
    rig.prepare();
    rig.run(10);
    EXPECT_FLOAT_EQ(static_cast<Pumper*>(pumper)->gain(), 1.0f);
    rig.midi(0x90, 60, 100);
    rig.run(1);
    EXPECT_LT(static_cast<Pumper*>(pumper)->gain(), 0.5f);
    EXPECT_GT(lumora::test::peak(rig.collect(1)), 0.0);
    EXPECT_LT(lumora::test::peak(rig.collect(1)), 0.2);
}

// Spectral's Harmonize keeps the harmonics of the note played into the patch: a 770 Hz tone lies
// between the harmonics of its 220 Hz default base and on the seventh of A2 (110 Hz).
TEST(MidiInPatch, SpectralHarmonizesToThePatchsNote) {
    LoggingTone::amp = 0.03; // below the bins' level limits
    PatchRig rig({"Spectral"});
    kxDSP* spectral = rig.patch->part(1);
    spectral->setParameter(Spectral::kHarmonize, 0.6f);
    spectral->setParameter(Spectral::kHarmonizeOn, 1.0f);
    rig.prepare();
    const std::vector<float> before = rig.collect(40);
    rig.midi(0x90, 45, 100);
    const std::vector<float> after = rig.collect(40);
    LoggingTone::amp = 0.25;
    const double pass = 1.125 * 0.03 / std::sqrt(2.0); // the wet path's unity level
    const size_t settled = after.size() / 2;
    EXPECT_LT(lumora::test::toDb(lumora::test::rms(before.data() + settled, before.size() - settled) / pass), -30.0);
    EXPECT_GT(lumora::test::toDb(lumora::test::rms(after.data() + settled, after.size() - settled) / pass), -6.0);
}

// The VocalHarmonizer's Triad and Root modes follow the chord played into the patch (it stayed
// on "A-Maj").
TEST(MidiInPatch, VocalHarmonizerFollowsThePatchsChord) {
    PatchRig rig({"VocalHarmonizer"});
    rig.prepare();
    kxDSP* harmonizer = rig.patch->part(1);
    auto chord = [&] {
        int size = 0;
        const char* name = static_cast<const char*>(harmonizer->getData(orb::fourCC("gTxt"), &size));
        return name ? std::string(name, strnlen(name, size_t(size))) : std::string();
    };
    EXPECT_EQ(chord(), "A-Maj");
    for (uint8_t key : {62, 65, 69}) // D minor
        rig.midi(0x90, key, 100);
    rig.run(1);
    EXPECT_EQ(chord(), "D-min");
    for (uint8_t key : {62, 65, 69})
        rig.midi(0x80, key, 0);
    for (uint8_t key : {60, 64, 67})
        rig.midi(0x90, key, 100);
    rig.run(1);
    EXPECT_EQ(chord(), "C-Maj");
}

// The instrument in front receives the same messages, in the same order, with or without the
// three effects behind it.
TEST(MidiInPatch, InstrumentsReceiveWhatTheyReceivedBefore) {
    std::vector<std::string> alone, withEffects;
    {
        PatchRig rig({});
        rig.prepare();
        LoggingTone::log.clear();
        perform(rig);
        alone = LoggingTone::log;
    }
    {
        PatchRig rig({"Pumper", "Spectral", "VocalHarmonizer"});
        rig.prepare();
        LoggingTone::log.clear();
        perform(rig);
        withEffects = LoggingTone::log;
        EXPECT_TRUE(lumora::test::isClean(rig.heard));
    }
    EXPECT_EQ(alone.size(), 8u);
    EXPECT_EQ(withEffects, alone);
}
