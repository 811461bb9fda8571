// The Stretcher played in a patch: pitch and length of the stretched output against the
// settings in every mode, at equal and different file and host rates, late starts, levels and
// clean ends.
#include <gtest/gtest.h>

#include "tests/engine/instruments/sampleplayers/StretcherRig.h"
#include "tests/support/Signal.h"

namespace {

using namespace stretchertest;
using lumora::test::isClean;

constexpr float kModeValue[5] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};

struct PitchCase {
    int mode;
    float fileRate;
    float hostRate;
    int note;         // root 60
    float speed;      // "Speed" value, unsynced
    double hz;        // expected output frequency
    double seconds;   // expected length
};

// A 2 s 220 Hz tone played at various keys and speeds: the pitch follows the key (and only the
// key), the length follows the speed (and, in Varispeed, the key).
TEST(StretcherSound, PitchAndLengthFollowTheSettings) {
    const PitchCase cases[] = {
        {0, 44100.0f, 44100.0f, 72, 0.5f, 440.0, 2.0},  // Polyphonic, an octave up, same length
        {0, 44100.0f, 48000.0f, 72, 0.5f, 440.0, 2.0},
        {3, 44100.0f, 48000.0f, 72, 0.5f, 440.0, 2.0},  // Cyclic
        {3, 48000.0f, 48000.0f, 72, 0.5f, 440.0, 2.0},
        {0, 48000.0f, 44100.0f, 60, 0.25f, 220.0, 4.0}, // "Speed" 50 %: twice as long, same pitch
        {3, 44100.0f, 48000.0f, 60, 0.25f, 220.0, 4.0},
        {4, 44100.0f, 48000.0f, 72, 0.5f, 440.0, 1.0},  // Varispeed +12: half as long
        {4, 48000.0f, 48000.0f, 60, 0.5f, 220.0, 2.0},
    };
    for (const PitchCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " file " << c.fileRate << " host " << c.hostRate
                                          << " note " << c.note);
        StretcherRig r(c.hostRate);
        r.set(Stretcher::kMode, kModeValue[c.mode]);
        r.set(Stretcher::kTempoSync, 0.0f);
        r.set(Stretcher::kSpeed, c.speed);
        ASSERT_TRUE(r.load(writeFile(sineFile(220.0, 2.0, c.fileRate), "tone")));
        r.idle();
        r.render(0.01);
        r.left.clear();
        r.noteOn(c.note);
        r.render(c.seconds + 0.6);
        ASSERT_TRUE(isClean(r.left));
        const double hz = lineHz(r.left, size_t(0.15 * r.rate()), r.rate());
        EXPECT_NEAR(cents(hz, c.hz), 0.0, 5.0) << hz;
        const double grain = 0.1; // a grain of the default size, and the release
        EXPECT_NEAR(soundingSeconds(r.left, r.rate()), c.seconds, grain);
        RecordProperty("mode" + std::to_string(c.mode) + "_" + std::to_string(int(c.fileRate)) + "_" +
                           std::to_string(int(c.hostRate)) + "_" + std::to_string(c.note),
                       std::to_string(cents(hz, c.hz)) + " cents, " +
                           std::to_string(soundingSeconds(r.left, r.rate())) + " s");
    }
}

} // namespace
