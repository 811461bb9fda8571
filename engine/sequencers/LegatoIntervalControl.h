#pragma once
// "LegatoIntervalControl": plays a monophonic legato line over interval parts. Every new note goes
// to the child part that stands for the interval from the previous note (one part per interval
// within Down/Up Intervals, a part for larger jumps each way, and "Normal" for a note without a
// predecessor); the previous note is ended on its part after the Note-Off Wait Time, at its
// exact sample.
#include <cstdint>

#include "engine/core/ZxMidiPart.h"
#include "engine/core/ZxModule.h"
#include "engine/core/ZxVoiceManager.h"

namespace Orb::Zx {

class LegatoIntervalControl : public ZxModule<LegatoIntervalControl, ZxMidiPart> {
public:
    enum Parameter { kNoteChokeTime, kHasExtraLowPart, kHasExtraHighPart, kDownIntervals, kUpIntervals, kParameterCount };
    static constexpr uint32_t kCodeName = 6;     // getData: name of the playing child (100 bytes)
    static constexpr uint32_t kCodeLayoutOk = 7; // getData: 1 byte
    static constexpr int kNameBytes = 100;
    static const kxParameterInfo kParameters[kParameterCount];

    using ZxModule::ZxModule;
    bool prepare(kxStreamInfo* streamInfo) override;
    void applyParameter(int index, float value);
    // [audio thread] Always true.
    bool handleMidi(const uint8_t* message) override;
    // [audio thread] Renders the children in pieces split at the delayed note-offs.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    // 'Zxpc' also counts the children again.
    bool setData(uint32_t code, const void* data, int size) override;
    const void* getData(uint32_t code, int* size) override;

    // The child for a step from oldPitch to newPitch (0 "Normal" when the layout does not fit).
    int intervalChild(int newPitch, int oldPitch) const;
    int partsNeeded() const;

private:
    struct Choke {
        int32_t child = 0;
        int32_t samplesLeft = 0;
        bool active = false;
    };
    void recount();
    void route(const uint8_t* noteOn, int pitch);
    void scheduleChoke(int child, int pitch);
    void cancelChoke(int pitch);
    void sendNoteOff(int child, int pitch);

    float chokeMs_ = 0.0f;
    bool hasExtraDown_ = true, hasExtraUp_ = true;
    int32_t downIntervals_ = -5, upIntervals_ = 5;
    int32_t childCount_ = 0;
    int32_t currentChild_ = -1;
    int32_t lastPitch_ = -1;
    bool layoutOk_ = false;
    ZxNoteStack noteStack_;
    int32_t routedChild_[128] = {};
    char nameText_[kNameBytes] = {};
    Choke chokes_[128];
    int32_t pendingPitches_[128] = {};
    int32_t pendingCount_ = 0;
    float sampleRate_ = 44100.0f;
    uint8_t layoutAnswer_ = 0;
};

kxDSP* createLegatoIntervalControl(kxDSP_Parent* parent, kxStreamInfo* streamInfo);

} // namespace Orb::Zx
