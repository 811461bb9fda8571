#pragma once
// A test instrument (type "TestSynth"): one soft sine-like tone per note at a set level, no
// decay while held and a short fade after the note-off. It counts its processed blocks ('nRen')
// and announces each one to its observers.
#include <cstdint>

#include "engine/core/ZxModule.h"
#include "engine/instruments/AnaloguePoly.h"

namespace Orb::Zx {

class TestSynth : public ZxModule<TestSynth, AnaloguePolyBase> {
public:
    enum Parameter { kLevel, kParameterCount };
    static const kxParameterInfo kParameters[kParameterCount];
    static constexpr uint32_t kRenderCountCode = 0x6E52656E; // 'nRen'

    // [main thread]
    TestSynth(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    // [main thread] Frees every voice.
    ~TestSynth() override;
    // [main thread] Frees every voice and applies the level.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [audio thread] "Level": gain 4 x² (1 at the default).
    void applyParameter(int index, float value);
    // [any thread] 'nRen': the processed blocks (4 bytes); anything else: null.
    const void* getData(uint32_t code, int* size) override;
    // [audio thread] Adds the voices to outputs 0 and 1 from offset; counts the block and tells
    // the observers (event 5, code 'nRen').
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    // [audio thread] Notes (0x10 starts, 0x80 and a raw 0x90 release), controllers 120 and 123.
    bool handleMidi(const uint8_t* message) override;
    // [audio thread] The pool takes a voice away: it fades instead of stopping.
    void releaseVoice(ZxVoice* voice, int32_t* info) override;

    int32_t renderCount() const { return renderCount_; }

private:
    float sampleRate_ = 44100.0f;
    float levelGain_ = 1.0f;
    int32_t renderCount_ = 0;
    int32_t answer_ = 0;
};

} // namespace Orb::Zx
