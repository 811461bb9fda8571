// A start while sound already arrives, for every registered effect and instrument: prepared while
// a 0.5 saw or noise flows (and prepared again a second in), an effect's first second after each
// prepare peaks at most 6 dB above the settled peak (its second second); an instrument prepared
// again while a chord is held peaks at most 6 dB above its first second.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/kxDSP.h"
#include "tests/support/HostVariation.h"
#include "tests/support/ModuleWalk.h"
#include "tests/support/Signal.h"

namespace {

using lumora::test::AudioPair;
using lumora::test::Cue;
using lumora::test::kUnderSanitizers;

constexpr double kRate = 48000.0;
constexpr double kBurstRatio = 2.0; // +6 dB
constexpr double kQuietPeak = 1e-3; // a settled output below this is compared against this

struct StartEntry {
    const char* type;
    const char* why = nullptr;        // a start its design gives
    const char* knownFault = nullptr; // a fault being mended elsewhere
};

const StartEntry kStartEntries[] = {
    // Its design: the detector starts from rest, so the first attack at the default attack time
    // passes before the gain comes down ("Dyn3Compressor's onset at the default attack").
    {"Dyn3Compressor", "the onset at the default attack"},
    // Its design: prepare sets "follower = detector power = 0, meter value = meter minimum =
    // gain = 1", and the gain then falls by its attack coefficient, so the first attack at the
    // default attack time passes before the gain comes down (0.49 from a 0.5 saw, settled 0.23).
    {"Compressor", "the onset at the default attack, from a gain of 1 at prepare"},
    // Its design: its steps start "while the next step time lies before the block's end position
    // (song position + frames x beats per sample)", so with the transport stopped (a song
    // position that does not move) the step of the first block plays and no other follows: 0.57
    // in its first second, then silence.
    {"BeatCutter", "its steps follow the song position, which stands without a transport"},
};

const StartEntry& startEntry(const std::string& type) {
    static const StartEntry plain{""};
    for (const StartEntry& e : kStartEntries)
        if (type == e.type)
            return e;
    return plain;
}

::testing::AssertionResult effectStartsSettled(const std::string& type, ZxModuleCreateFunction create = nullptr) {
    const long second = long(kRate);
    const std::vector<Cue> again = {{2 * second, [](lumora::test::CueTarget& t) { t.prepare(); }}};
    const struct {
        const char* name;
        float saw, noise;
    } inputs[] = {{"0.5 saw", 0.5f, 0.0f}, {"noise at 0.5", 0.0f, 0.5f}};
    for (const auto& in : inputs) {
        if (kUnderSanitizers && in.noise > 0.0f)
            continue;
        const AudioPair x = lumora::test::sawAndNoise(kRate, 3.0, in.saw, in.noise, 11);
        const AudioPair y = lumora::test::renderEffect(type, kRate, x, {512}, again, create);
        const double settled = std::max(lumora::test::peakOf(y, size_t(second), size_t(2 * second)), kQuietPeak);
        const double first = lumora::test::peakOf(y, 0, size_t(second));
        const double afterAgain = lumora::test::peakOf(y, size_t(2 * second), y.size());
        if (first > kBurstRatio * settled || afterAgain > kBurstRatio * settled)
            return ::testing::AssertionFailure() << in.name << ": first second peaks at " << first
                                                 << ", after the second prepare " << afterAgain << ", settled "
                                                 << settled;
    }
    return ::testing::AssertionSuccess();
}

class EffectStart : public ::testing::TestWithParam<std::string> {};

TEST_P(EffectStart, FirstSecondStaysNearTheSettledPeak) {
    const StartEntry& entry = startEntry(GetParam());
    if (entry.why)
        GTEST_SKIP() << entry.why;
    EXPECT_TRUE(lumora::test::heldToTable(effectStartsSettled(GetParam()), entry.knownFault)) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Registry, EffectStart,
                         ::testing::ValuesIn(lumora::test::creatableTypesOfKinds({kZxModuleAudioEffect,
                                                                                  kZxModuleVoiceEffect})),
                         lumora::test::typeName);

class InstrumentStart : public ::testing::TestWithParam<std::string> {};

TEST_P(InstrumentStart, PreparedAgainWithKeysHeldStaysNearItsPeak) {
    const long second = long(kRate);
    std::vector<Cue> cues;
    for (int note : {48, 55, 64})
        cues.push_back(lumora::test::midiCue(0, 0x90, uint8_t(note), 100));
    cues.push_back({second, [](lumora::test::CueTarget& t) { t.prepare(); }});
    const AudioPair y = lumora::test::renderInstrument(GetParam(), kRate, 2 * second, {512}, cues);
    const double held = std::max(lumora::test::peakOf(y, 0, size_t(second)), kQuietPeak);
    const double afterAgain = lumora::test::peakOf(y, size_t(second), y.size());
    const StartEntry& entry = startEntry(GetParam());
    const ::testing::AssertionResult r =
        afterAgain <= kBurstRatio * held
            ? ::testing::AssertionSuccess()
            : ::testing::AssertionFailure() << "peaks at " << afterAgain << " after the prepare, " << held << " before";
    EXPECT_TRUE(lumora::test::heldToTable(r, entry.knownFault)) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Registry, InstrumentStart,
                         ::testing::ValuesIn(lumora::test::creatableTypesOfKinds({kZxModuleInstrument})),
                         lumora::test::typeName);

// The canary: an effect whose gain starts at 4 at every prepare and falls to 1 over 100 ms, as a
// state left at its start-up value does.
class StartBurst : public kxDSP {
public:
    using kxDSP::kxDSP;
    bool prepare(kxStreamInfo* info) override {
        gain_ = 4.0f;
        return kxDSP::prepare(info);
    }
    void process(const float** in, float** out, int frames, unsigned* status, int offset) override {
        *status &= ~orbPlugin::kStatusOutputSilent;
        for (int i = 0; i < frames; ++i) {
            gain_ = 1.0f + (gain_ - 1.0f) * 0.9995f;
            for (int c = 0; c < 2; ++c)
                out[c][offset + i] = gain_ * in[c][offset + i];
        }
    }
    static kxDSP* create(kxDSP_Parent* p, kxStreamInfo* i) { return new StartBurst(p, i); }

private:
    float gain_ = 4.0f;
};

TEST(StartCanary, AStartUpBurstIsCaught) { EXPECT_FALSE(effectStartsSettled("Canary", &StartBurst::create)); }

} // namespace
