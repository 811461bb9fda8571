#pragma once
// One instrument in a patch of an engine instance (tests/engine/core/EngineTestParts.h), MIDI in
// through the patch and the patch's output collected.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "tests/engine/core/EngineTestParts.h"

namespace lumora::test {

template <class Module> struct InstrumentRig {
    zxtest::EngineRig rig;
    Orb::Zx::ZxPatch* patch = nullptr;
    Module* module = nullptr;

    InstrumentRig(const char* type, float rate, int block) : rig(2, block, rate) {
        patch = rig.addPatch({type});
        module = zxtest::partAs<Module>(patch, 0);
    }
    float rate() { return rig.info.getSampleRate(); }
    void set(int index, float value) { module->setParameter(index, value); }
    void midi(uint8_t a, uint8_t b, uint8_t c) {
        const uint8_t m[3] = {a, b, c};
        patch->handleMidi(m);
    }
    void noteOn(int note, int velocity = 100) { midi(0x90, uint8_t(note), uint8_t(velocity)); }
    void noteOff(int note) { midi(0x80, uint8_t(note), 0); }
    // Renders seconds of output in blocks of block frames (0: the prepared size); left and right
    // appended.
    void render(double seconds, std::vector<float>* left = nullptr, std::vector<float>* right = nullptr,
                int block = 0) {
        rig.renderSeconds(seconds, left, right, block);
    }
};

} // namespace lumora::test
