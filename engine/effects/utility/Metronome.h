#pragma once
// Clicks on every beat of the host transport, on every eighth in meters with an odd number of
// eighths, with an accented, higher click on the first beat of each bar (type "Metronome"). The
// click is a decaying square wave, added to the module's outputs or to an output bus of the
// engine; the module tells the engine instance its On state with 'play'.
#include "engine/core/ZxModule.h"
#include "engine/core/ZxPart.h"

namespace Orb::Zx {

class ZxStreamManager;

class Metronome : public ZxModule<Metronome, ZxEffect> {
public:
    enum Parameter { kOn, kLevel, kDecay, kPitch, kAccent, kAccentPitch, kOutputBus, kParameterCount };
    static const kxParameterInfo kParameters[kParameterCount];

    // [main thread] Finds the owning patch ('Zxpp'): its bus manager and its parent, the engine
    // instance.
    Metronome(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    // [main thread] Every value; the On state is reported again at the next block.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [audio thread]
    void applyParameter(int index, float value);
    // [audio thread] Reports a changed On state, then adds the clicks that fall in this block.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;

    float clickPeriod() const { return period_; }

private:
    void render(float* l, float* r, int n);

    bool on_ = false, reportedOn_ = false;
    float level_ = 0.0f, decay_ = 0.0f, period_ = 44.1f, accent_ = 0.0f, accentPeriod_ = 22.05f;
    float amplitude_ = 0.0f, halfWave_ = 44.1f, counter_ = 0.0f;
    int outputBus_ = 0;
    kxDSP_Parent* instanceNode_ = nullptr;
    ZxStreamManager* busManager_ = nullptr;
};

} // namespace Orb::Zx
