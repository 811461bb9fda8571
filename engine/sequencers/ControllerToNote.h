#pragma once
// "ControllerToNote": turns sustain, sostenuto and soft pedal movements and one user controller
// into notes (one note for the press, one for the release), with a velocity taken from how fast
// the pedal moved, plus a trigger parameter that plays the user notes.
#include <cstdint>

#include "engine/core/ZxMidiPart.h"
#include "engine/core/ZxModule.h"

namespace Orb::Zx {

class ControllerToNote : public ZxModule<ControllerToNote, ZxMidiPart> {
public:
    enum Parameter {
        kSusDown, kSusUp, kSostDown, kSostUp, kSoftDown, kSoftUp, kUserCC, kUserDown, kUserUp, kUserTrigger,
        kParameterCount
    };
    static const kxParameterInfo kParameters[kParameterCount];

    using ZxModule::ZxModule;
    // Also sends All Notes Off to the children and forgets the pedal history.
    bool prepare(kxStreamInfo* streamInfo) override;
    void applyParameter(int index, float value);
    // [audio thread] Always true; the controller itself always passes.
    bool handleMidi(const uint8_t* message) override;
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;

private:
    void sendNoteOff(int32_t note);
    void sendNoteOn(int32_t note, int velocity, uint8_t flag);
    void allNotesOff();

    int32_t settings_[kParameterCount] = {};
    int32_t lastValue_[4] = {};
    uint32_t lastChange_[4] = {};
    uint32_t sampleCount_ = 0;
    int32_t lastTrigger_ = 0;
    bool settingsChanged_ = false;
};

kxDSP* createControllerToNote(kxDSP_Parent* parent, kxStreamInfo* streamInfo);

} // namespace Orb::Zx
