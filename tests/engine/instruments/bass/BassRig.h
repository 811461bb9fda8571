#pragma once
// A monophonic bass instrument alone in a patch of an engine instance, played through the patch
// (or, for the records the patch builds itself, straight into the instrument) with the patch's
// output collected; and the spectral measures the bass tests share.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/core/ZxEvent.h"
#include "tests/engine/core/EngineTestParts.h"
#include "tests/support/Signal.h"

namespace basstest {

template <class Instrument> struct BassRig {
    zxtest::EngineRig rig;
    Orb::Zx::ZxPatch* patch = nullptr;
    Instrument* bass = nullptr;

    BassRig(const char* type, float rate = 48000.0f, int block = 256) : rig(2, block, rate) {
        patch = rig.addPatch({type});
        bass = zxtest::partAs<Instrument>(patch, 0);
        render(double(block) / rate); // the patch's first block sends its tuning state
    }
    float rate() { return rig.info.getSampleRate(); }
    void set(int index, float value) { bass->setParameter(index, value); }
    void midi(uint8_t a, uint8_t b, uint8_t c) {
        const uint8_t m[3] = {a, b, c};
        patch->handleMidi(m);
    }
    void noteOn(int note, int velocity = 100) { midi(0x90, uint8_t(note), uint8_t(velocity)); }
    void noteOff(int note) { midi(0x80, uint8_t(note), 0); }
    // A step sequencer's note straight into the instrument.
    bool sequencerNote(Orb::Zx::ZxExtendedNoteEvent e) {
        uint8_t bytes[sizeof e];
        std::memcpy(bytes, &e, sizeof e);
        return bass->handleMidi(bytes);
    }
    // The pitch-bend state the patch sends its parts.
    bool bend(int rangeUp, float wheel) {
        Orb::Zx::ZxTuningEvent e;
        e.bendRangeUp = uint8_t(rangeUp);
        e.wheel = wheel;
        uint8_t bytes[sizeof e];
        std::memcpy(bytes, &e, sizeof e);
        return bass->handleMidi(bytes);
    }
    // Renders seconds of output; left and right appended.
    void render(double seconds, std::vector<float>* left = nullptr, std::vector<float>* right = nullptr) {
        rig.renderSeconds(seconds, left, right);
    }
};

// The largest spectral magnitude within ±width Hz of hz.
inline double bandPeak(const std::vector<double>& spectrum, double rate, double hz, double width) {
    const double binHz = rate / double(2 * (spectrum.size() - 1));
    const long first = std::max(1L, long((hz - width) / binHz)), last = long((hz + width) / binHz) + 1;
    double best = 0.0;
    for (long k = first; k <= last && k < long(spectrum.size()); ++k)
        best = std::max(best, spectrum[size_t(k)]);
    return best;
}

// The largest component in 20 Hz .. rate / 2 lying more than guard Hz away from every harmonic
// of f0, in dB against the fundamental.
inline double worstNonHarmonicDb(const std::vector<double>& spectrum, double rate, double f0, double guard) {
    const double binHz = rate / double(2 * (spectrum.size() - 1));
    const double fundamental = bandPeak(spectrum, rate, f0, guard);
    double worst = 0.0;
    for (size_t k = size_t(20.0 / binHz); k < spectrum.size(); ++k) {
        const double hz = double(k) * binHz;
        const double nearest = std::max(1.0, std::round(hz / f0)) * f0;
        if (std::fabs(hz - nearest) > guard)
            worst = std::max(worst, spectrum[k]);
    }
    return lumora::test::toDb(worst / fundamental);
}

} // namespace basstest
