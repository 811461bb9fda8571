/*
 * Remembers when and how each held key was struck and turns that age into a faded note once the
 * pedal goes down. Time is a sample counter that process() advances; handleMidi() stamps each
 * strike into keys_, while the held list says which of those entries still count. Notes go out
 * through the base class handler, so what this part sends never passes through its own
 * bookkeeping. prepare() resets that state and derives the rates that the fade needs.
 */
#include "engine/sequencers/SustainResonance.h"

#include <cmath>

#include "engine/sequencers/shared/MidiPartEvents.h"
#include "framework/kxParameterType.h"

namespace Orb::Zx {

namespace {
const kxParameterTypeExp kLevelTimeType("%.01f", "dB/sec", 0.01f, 100.0f);
const kxParameterTypeExp kVelocityTimeType("%.01f", "/sec", 0.01f, 100.0f);
const kxParameterTypePercent kPercentType("%.0f", "%", 0.0f, 100.0f);
} // namespace

const kxParameterInfo SustainResonance::kParameters[kParameterCount] = {
    {.index = kTimeToLevel, .id = "TimeToLevel", .defaultValue = 0.5f, .name = "Time To Level", .type = &kLevelTimeType},
    {.index = kTimeToVelocity, .id = "TimeToVelocity", .defaultValue = 0.5f, .name = "Time To Velocity",
     .type = &kVelocityTimeType},
    {.index = kTimeKeytrack, .id = "TimeKeytrack", .defaultValue = 0.5f, .name = "Time Keytrack", .type = &kPercentType},
    {.index = kSlowDelay, .id = "SlowDelay", .defaultValue = 0.5f, .name = "Slow Delay", .type = &kPercentType},
    {.index = kSlowDecay, .id = "SlowDecay", .defaultValue = 0.5f, .name = "Slow Decay", .type = &kPercentType},
};

kxDSP* createSustainResonance(kxDSP_Parent* parent, kxStreamInfo* streamInfo) {
    return SustainResonance::create(parent, streamInfo);
}

bool SustainResonance::prepare(kxStreamInfo* info) {
    ZxMidiPart::prepare(info);
    applyAllParameters();
    heldNotes_.clear();
    pedalDown_ = false;
    sampleCount_ = 0;
    // Read from the inherited member, not the argument, and only after the base prepare. The
    // fallback keeps the division in pedalDown() away from zero.
    const float rate = streamInfo ? streamInfo->getSampleRate() : 0.0f;
    sampleRate_ = rate > 0.0f ? double(rate) : 44100.0;
    return true;
}

void SustainResonance::applyParameter(int index, float value) {
    switch (index) {
    case kTimeToLevel:
        // In nepers per second, because pedalDown() feeds it to exp(): 0.5 gives about -0.114, or
        // 1 dB/sec, and the ends 0 and 1 give about 0.01 and 100 dB/sec.
        levelRate_ = -std::exp(9.22f * value - 6.78f);
        break;
    case kTimeToVelocity:
        velocityRate_ = -std::exp(9.22f * value - 4.61f);
        break;
    case kTimeKeytrack:
        // At 1 this is ln(2)/12 per semitone, so key 72 ages twice as fast as key 60 and key 48
        // half as fast.
        keytrack_ = 0.05775f * value;
        break;
    case kSlowDelay:
        slowDelay_ = 10.0f * value * value;
        break;
    case kSlowDecay:
        slowDecay_ = value * value;
        break;
    }
}

void SustainResonance::pedalDown() {
    uint8_t e[sizeof(ZxNoteEvent)];
    for (int i = 0; i < heldNotes_.count; ++i) {
        const int n = heldNotes_.notes[i];
        const Key& k = keys_[n];
        const uint32_t dt = sampleCount_ - k.start; // a wrapped counter still gives the elapsed samples
        double t = std::exp(double(n - 60) * keytrack_) * double(dt) / sampleRate_;
        const double v = double(velocityRate_) * t + double(k.velocity);
        if (!(v >= 1.0)) // int(v) <= 0: the key has faded out
            continue;
        // Slows only the level; the velocity above has already used the full age. With a delay of
        // 2.5 and a decay of 0.25, an age of 6 counts as 2.5 + 3.5 * 0.25 = 3.375.
        if (t > slowDelay_)
            t = (t - slowDelay_) * slowDecay_ + slowDelay_;
        midievents::buildNoteOn(e, n, int(v), 0, k.transpose, k.detune, float(std::exp(levelRate_ * t)) * k.gain);
        ZxMidiPart::handleMidi(e);
    }
}

bool SustainResonance::handleMidi(const uint8_t* message) {
    takeParameters();
    if (!message)
        return true;
    const uint8_t type = message[0] & 0xF0;
    if (message[0] == kEventNote || message[0] == kEventExtendedNote) {
        const int n = message[1] & 0x7F;
        heldNotes_.add(n);
        keys_[n] = {sampleCount_, message[2], midievents::transposition(message),
                    midievents::floatAt(message, midievents::kDetuneAt),
                    midievents::floatAt(message, midievents::kGainAt)};
        if (pedalDown_)
            ZxMidiPart::handleMidi(message);
        return true;
    }
    if (type == 0x80 || type == 0x90) {
        // The release is not forwarded, so a sounding resonance rings on until the pedal comes up.
        heldNotes_.remove(message[1] & 0x7F);
        return true;
    }
    if (type == 0xB0 && message[1] == 64) {
        const bool down = message[2] > 63;
        // Acts on changes only, so a pedal sending 70, 90, 127 triggers the held keys once.
        if (down != pedalDown_) {
            pedalDown_ = down;
            if (down) {
                pedalDown();
            } else {
                // Sent straight to the base class, which leaves heldNotes_ intact: keys still down
                // can resonate at the next press.
                const uint8_t allOff[3] = {0xB0, 123, 0};
                ZxMidiPart::handleMidi(allOff);
            }
        }
    } else if (type == 0xB0 && (message[1] == 120 || message[1] == 123)) {
        heldNotes_.clear();
    }
    ZxMidiPart::handleMidi(message);
    return true;
}

void SustainResonance::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    takeParameters();
    sampleCount_ += uint32_t(frames > 0 ? frames : 0);
    processChildren(inputs, outputs, frames, status, offset);
}

} // namespace Orb::Zx
