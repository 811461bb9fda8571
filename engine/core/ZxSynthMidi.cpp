/*
 * Turns MIDI bytes and packed events into voice actions. handleMidi decodes a message and passes
 * it to noteOn, noteOff or controller, or sets bend and pressure itself. Notes go through the note
 * stack, which in mono mode decides which held key sounds, and the voice list is walked to start,
 * retrigger, release or hold voices under the pedals. Mod wheel and channel pressure become
 * smoothing targets, followed by the moving_ flag.
 */
#include "engine/core/ZxSynth.h"
#include "engine/core/ZxSynthDesign.h"

#include "framework/FourCC.h"
#include "platform/Random.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Orb::Zx {

using namespace synth;

// ---- MIDI ------------------------------------------------------------------------------------

bool ZxSynth::hasLiveVoice() const {
    for (ZxSynthVoice* v = firstVoice(); v; v = nextVoice(v))
        if (v->state >= ZxSynthVoice::Sustained)
            return true;
    return false;
}

bool ZxSynth::noteOn(const uint8_t* ev) {
    if (midiMute_)
        return false;
    int32_t transpose;
    float gain;
    std::memcpy(&transpose, ev + 4, 4);
    std::memcpy(&gain, ev + 12, 4);
    const int key = ev[1];
    // push runs in poly mode too, so the count read below includes this note.
    const bool sounding = notes_.push(ev) || !mono_;
    // The zones are tested with the transposed key, while the stack and the voice matching use the
    // key as played.
    const float zone = keyZone_.gain(key + transpose) * velZone_.gain(ev[2]);
    const float eventGain = gain * zone;
    if (eventGain < kMinZoneGain) {
        // A note outside its zones must leave the stack again, or releasing another key could
        // bring it back in mono mode.
        notes_.remove(key);
        return false;
    }
    if (mono_ && !sounding)
        return true; // held on the stack, sounds when the notes above it are released
    const bool others = notes_.count >= 2;
    // Mode 1 glides while another key is held; mode 2 glides on each note.
    const bool glide = glideMode_ == 2 || (glideMode_ == 1 && others);
    // The zone gain travels with the event; the caller's bytes stay unchanged.
    uint8_t event[ZxNoteStack::kEventSize];
    std::memcpy(event, ev, sizeof event);
    std::memcpy(event + 12, &eventGain, 4);
    if (mono_) {
        // Legato needs a second held key and a live voice to carry on; without them the old voices
        // are muted and a new one starts.
        if (legato_ && others && hasLiveVoice()) {
            for (ZxSynthVoice* v = firstVoice(); v; v = nextVoice(v))
                retriggerVoice(v, event, glide);
            return true;
        }
        for (ZxSynthVoice* v = firstVoice(); v; v = nextVoice(v))
            releaseVoice(v, true, -1);
    } else if (keyPoly_ > 0) {
        int n = 0;
        // Killing the live voice that reaches the limit makes room: with keyPoly_ = 2 the second
        // match goes, the first stays and the new note makes two.
        for (ZxSynthVoice* v = firstVoice(); v; v = nextVoice(v))
            if (v->key == key && v->state >= ZxSynthVoice::Sustained && ++n == keyPoly_) {
                releaseVoice(v, true, -1);
                break;
            }
    }
    startNote(event, glide);
    return true;
}

bool ZxSynth::noteOff(int key, int velocity, bool kill) {
    const uint8_t* next = notes_.release(key);
    uint8_t nextEvent[ZxNoteStack::kEventSize];
    if (next)
        std::memcpy(nextEvent, next, sizeof nextEvent); // the stack may change below
    for (ZxSynthVoice* v = firstVoice(); v;) {
        ZxSynthVoice* following = nextVoice(v);
        if (v->key == key && v->state >= ZxSynthVoice::Sustained) {
            // Sostenuto comes before sustain, and both come before falling back to the next held
            // mono note.
            if (sostenuto_ >= 0.5f && v->sostenutoMark) {
                v->state = ZxSynthVoice::Sostenuto;
            } else if (sustain_ >= 0.5f) {
                v->state = ZxSynthVoice::Sustained;
            } else if (mono_ && next) {
                if (legato_) {
                    retriggerVoice(v, nextEvent, glideMode_ != 0);
                    return true;
                }
                startNote(nextEvent, glideMode_ != 0);
                releaseVoice(v, true, -1);
            } else {
                releaseVoice(v, kill, velocity);
            }
        }
        v = following;
    }
    return true;
}

void ZxSynth::sustainPedal(float value) {
    sustain_ = value;
    if (value < 0.5f)
        for (ZxSynthVoice* v = firstVoice(); v; v = nextVoice(v))
            if (v->state == ZxSynthVoice::Sustained)
                releaseVoice(v, false, -1);
}

void ZxSynth::sostenutoPedal(float value) {
    const bool wasDown = sostenuto_ >= 0.5f;
    sostenuto_ = value;
    // Marks are set on the downward edge only, so notes started while the pedal is already down
    // are not caught.
    if (value >= 0.5f && !wasDown) {
        for (ZxSynthVoice* v = firstVoice(); v; v = nextVoice(v))
            if (v->state == ZxSynthVoice::Playing)
                v->sostenutoMark = 1;
    } else if (value < 0.5f) {
        for (ZxSynthVoice* v = firstVoice(); v; v = nextVoice(v)) {
            v->sostenutoMark = 0;
            if (v->state == ZxSynthVoice::Sostenuto) {
                if (sustain_ >= 0.5f)
                    v->state = ZxSynthVoice::Sustained;
                else
                    releaseVoice(v, false, -1);
            }
        }
    }
}

void ZxSynth::controller(int number, int value) {
    // Pedals switch at 0.5: 64 / 127 = 0.504 is down, 63 / 127 = 0.496 is up.
    const float v = float(value) / 127.0f;
    switch (number) {
    case 1:
        smooth_[SmoothModWheel].target = v;
        moving_.store(true, std::memory_order_release);
        break;
    case 2:
        breath_ = v;
        break;
    case 3:
        wheel3_ = v;
        break;
    case 4:
        foot_ = v;
        break;
    case 11:
        expression_ = v;
        applyLevel();
        break;
    case 64:
        sustainPedal(v);
        break;
    case 66:
        sostenutoPedal(v);
        break;
    case 67:
        softPedal_ = v;
        break;
    case 120:
        for (ZxSynthVoice* s = firstVoice(); s; s = nextVoice(s))
            releaseVoice(s, true, -1);
        break;
    case 123:
        notes_.clear();
        for (ZxSynthVoice* s = firstVoice(); s; s = nextVoice(s))
            if (s->state >= ZxSynthVoice::Sustained)
                releaseVoice(s, false, -1);
        break;
    case 121:
        expression_ = 1.0f;
        applyLevel();
        smooth_[SmoothModWheel].target = 0.0f;
        smooth_[SmoothPressure].target = 0.0f;
        moving_.store(true, std::memory_order_release);
        bendValue_ = bendSemitones_ = 0.0f;
        sustainPedal(0.0f);
        sostenutoPedal(0.0f);
        softPedal_ = 0.0f;
        recomputePitchOffset();
        break;
    default:
        return;
    }
    switch (number) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 11:
    case 64:
    case 67:
        bumpVersion();
        break;
    default:
        break;
    }
}

bool ZxSynth::handleMidi(const uint8_t* m) {
    // Status bytes below 0x10 and from 0xE0 up are refused; bend arrives as the packed 0x30 event.
    if (!m || m[0] < 0x10 || m[0] > 0xDF)
        return false;
    const int type = m[0] & 0xF0;
    switch (type) {
    case 0x10:
    case 0x60: // the extended note: a note event with sound settings the synth does not take
        return noteOn(m);
    case 0x30: {
        float bend, keyOffset;
        std::memcpy(&bend, m + 4, 4);
        std::memcpy(&keyOffset, m + 8, 4);
        // Tested before the clamp, because std::clamp would let a NaN through to the pitch.
        if (!std::isfinite(bend) || !std::isfinite(keyOffset))
            return false;
        bendValue_ = std::clamp(bend, -1.0f, 1.0f);
        // Byte 1 is the upward range and byte 2 the downward one, in semitones: bend 0.5 with an
        // upward range of 12 gives 6.
        bendSemitones_ = bendValue_ * float(bendValue_ > 0.0f ? m[1] : m[2]);
        keyOffset_ = keyOffset;
        recomputePitchOffset();
        return true;
    }
    case 0x80:
        // 0x80 cannot occur as a MIDI velocity, so it serves as the kill mark.
        return noteOff(m[1] & 0x7F, m[2], m[2] == 0x80);
    case 0x90: {
        // By MIDI convention a note-on with velocity 0 is a note-off; -1 stands for no release
        // velocity.
        if (m[2] == 0)
            return noteOff(m[1] & 0x7F, -1, false);
        // The zeroed event leaves the transposition at 0; the gain must be set to 1, or the zone
        // test would drop the note.
        uint8_t ev[ZxNoteStack::kEventSize] = {};
        ev[0] = 0x10;
        ev[1] = m[1] & 0x7F;
        ev[2] = m[2] & 0x7F;
        const float one = 1.0f;
        std::memcpy(ev + 12, &one, 4);
        return noteOn(ev);
    }
    case 0xA0:
        for (ZxSynthVoice* v = firstVoice(); v; v = nextVoice(v))
            if (v->key == (m[1] & 0x7F))
                v->polyPressure = float(m[2] & 0x7F) / 127.0f;
        return true;
    case 0xB0:
        controller(m[1] & 0x7F, m[2] & 0x7F);
        return true;
    case 0xD0:
        smooth_[SmoothPressure].target = float(m[1] & 0x7F) / 127.0f;
        moving_.store(true, std::memory_order_release);
        return true;
    default:
        return false; // 0x20, 0x40, 0x50, 0x70, 0xC0: not for the synth
    }
}

} // namespace Orb::Zx
