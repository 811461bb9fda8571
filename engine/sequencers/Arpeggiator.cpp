/*
 * Plays held keys as a stepped pattern, cutting each audio block at its clock ticks so that notes
 * reach the child on the right sample. Ticks come every half step: one starts notes and the next
 * ends them. Key events only edit the held list and the run state; the notes of the pattern go out
 * from tick. The stopping state exists so that sounding notes get their note-offs before the clock
 * halts. Arpeggiator takes parameters, messages and blocks from the host side and supplies the
 * calls that reach the child and move the song position.
 */
#include "engine/sequencers/Arpeggiator.h"

#include "engine/core/ZxEvent.h"
#include "framework/FourCC.h"
#include "framework/kxParameterType.h"
#include "framework/kxStreamInfo.h"
#include "platform/Random.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Orb::Zx {

// The order must match the names in kRateType: item 3, the eighth note, is 0.5 beats.
const double ArpeggiatorCore::kRateBeats[kRateItems] = {1.0,       0.75, 0.6666667, 0.5,       0.375,
                                                        0.3333333, 0.25, 0.1875,    0.1666667, 0.125};

namespace {
constexpr uint8_t kNoteOff = 0x80, kNoteOnMidi = 0x90, kController = 0xB0;
constexpr uint8_t kSustainPedal = 64, kAllSoundOff = 120, kAllNotesOff = 123;
constexpr uint8_t kReleaseVelocity = 64;
constexpr double kMaxTickSamples = 1e9; // keeps the countdown inside int at absurdly slow tempi

// Drops whole octaves, so the note keeps its name: 130 becomes 118.
int foldBelow128(int note) {
    while (note > 127)
        note -= 12;
    return note;
}
} // namespace

void ArpeggiatorCore::setRateItem(int item) {
    stepBeats_ = kRateBeats[std::clamp(item, 0, kRateItems - 1)];
}

void ArpeggiatorCore::reset() {
    // Copying the switches here keeps the next process from taking their present state for a
    // change.
    prevLatch_ = latch_;
    prevActive_ = active_;
    notes_.count = 0;
    soundingCount_ = 0;
    runState_ = kStopped;
    sustain_ = false;
    remainder_ = 0.0;
}

void ArpeggiatorCore::sendShort(uint8_t status, uint8_t d1, uint8_t d2) {
    uint8_t e[kEventSize] = {status, d1, d2};
    out_.sendToChild(e);
}

void ArpeggiatorCore::stopSoon() {
    runState_ = kStopping;
    // With nothing sounding the stop happens at the next tick check; otherwise the clock runs on,
    // so the last note keeps its full length.
    if (soundingCount_ == 0)
        countdown_ = 0;
}

void ArpeggiatorCore::handleMidi(const uint8_t* event) {
    const uint8_t status = event[0] & 0xF0;
    switch (status) {
    case kEventNote:
    case kEventExtendedNote:
        noteOn(event);
        return;
    case kNoteOnMidi: {
        uint8_t bytes[kEventSize];
        // A raw 0x90 that cannot be turned into an engine note-on is treated as a note-off by the
        // case below.
        if (arpeggio::engineNoteOn(event, bytes)) {
            noteOn(bytes);
            return;
        }
        [[fallthrough]];
    }
    case kNoteOff:
        // While active, key releases stay here, because the child knows only the notes the pattern
        // sends.
        if (active_) {
            if (notes_.releaseNote(event[1], latch_) && runState_ == kRunning)
                stopSoon();
            return;
        }
        // The list is kept up while inactive too, so switching on can start from the keys already
        // held.
        notes_.releaseNote(event[1], sustain_);
        break;
    case kController:
        if (event[1] == kSustainPedal) {
            // The pedal doubles as the latch, and while active it is not passed on, so the child
            // does not sustain the pattern's notes.
            sustain_ = latch_ = event[2] > 63;
            if (active_)
                return;
        } else if (event[1] == kAllSoundOff || event[1] == kAllNotesOff) {
            notes_.count = 0;
            // A countdown of 0 ends the sounding notes at the start of the next block instead of
            // at their planned tick.
            if (active_ && runState_ == kRunning)
                runState_ = kStopping, countdown_ = 0;
        }
        break;
    default:
        break;
    }
    out_.sendToChild(event);
}

void ArpeggiatorCore::noteOn(const uint8_t* event) {
    if (!active_) {
        notes_.addNote(event, false);
        out_.sendToChild(event);
        return;
    }
    const bool first = notes_.addNote(event, true);
    if ((retrigger_ == kRetrigFirst && first) || retrigger_ == kRetrigEach)
        restartPending_ = true;
    // A key that arrives before the stop is complete resumes the running clock without a fresh
    // start.
    if (runState_ == kStopping)
        runState_ = kRunning;
    else if (runState_ == kStopped)
        start();
}

void ArpeggiatorCore::start() {
    // The child may still hold notes played directly before the arpeggio took over; these two
    // messages silence them.
    sendShort(kController, kSustainPedal, 0);
    sendShort(kController, kAllNotesOff, 0);
    restartPending_ = true;
    // tick advances before playing, so the first step becomes 0.
    stepPos_ = -1;
    lampTrigger_ = false;
    if (notes_.count > 0) {
        runState_ = kRunning;
        countdown_ = 0;
    }
}

void ArpeggiatorCore::process(int frames, int offset, double samplesPerBeat) {
    // An unusable tempo leaves the last good one in force.
    if (std::isfinite(samplesPerBeat) && samplesPerBeat > 0.0)
        samplesPerBeat_ = samplesPerBeat;

    if (active_ != prevActive_) {
        prevActive_ = active_;
        if (active_) {
            start();
        } else if (runState_ == kRunning) {
            // Set before tick so that the call sends the pending note-offs, plays no new step and
            // ends in the stopped state.
            runState_ = kStopping;
            tick();
            if (sustain_)
                sendShort(kController, kSustainPedal, 127);
            // The keys still held go to the child again, so they sound as played.
            for (int i = 0; i < notes_.count; ++i) {
                const auto& e = notes_.entries[i];
                out_.sendToChild(e.event);
                // A key already released but held by the pedal is sent as note-on then note-off;
                // the pedal message sent before it lets the child sustain it.
                if (e.released && sustain_)
                    sendShort(kNoteOnMidi, e.event[1], 0);
            }
        }
    }
    if (latch_ != prevLatch_) {
        prevLatch_ = latch_;
        if (!latch_) {
            for (int i = 0; i < notes_.count;) {
                // Removal moves the next entry into slot i, so the index advances only when
                // nothing is removed.
                if (notes_.entries[i].released)
                    notes_.removeAt(i);
                else
                    ++i;
            }
            if (notes_.count == 0 && runState_ == kRunning)
                stopSoon();
        }
    }

    int done = 0;
    while (done < frames) {
        // With 256 frames and a countdown of 100 the child renders 100 frames, the tick runs, and
        // the rest is split by the new countdown. A zero chunk is fine, as tick either stops the
        // clock or sets a countdown of at least 1.
        const int chunk = runState_ == kStopped ? frames - done : std::min(countdown_, frames - done);
        if (chunk > 0)
            out_.renderChild(offset + done, chunk);
        if (countdown_ > 0)
            countdown_ -= chunk;
        done += chunk;
        // A tick due exactly at the block's end waits for the first sample of the next block.
        if (done < frames) {
            out_.beforeTick(done);
            tick();
        }
    }
    // While stopped, the whole block is taken off a leftover countdown, which can push it below 0.
    if (countdown_ < 0)
        countdown_ = 0;
}

void ArpeggiatorCore::tick() {
    // A tick that ends notes starts none, so each note lasts half a step and the next tick plays.
    if (soundingCount_ > 0) {
        for (int i = soundingCount_ - 1; i >= 0; --i)
            sendShort(kNoteOff, sounding_[i], kReleaseVelocity);
        soundingCount_ = 0;
    } else if (runState_ == kRunning) {
        stepPos_ = stepPos_ + 1 >= kStepCount ? 0 : stepPos_ + 1;
        lampTrigger_ = true;
        playStep();
    }
    // Reached after the note-offs above, so nothing is left sounding.
    if (runState_ == kStopping) {
        runState_ = kStopped;
        return;
    }
    const double x = std::min(stepBeats_ * 0.5 * samplesPerBeat_, kMaxTickSamples);
    // At 22050 samples per beat an eighth step needs 5512.5 samples per tick: the first countdown
    // is 5513 with remainder -0.5, the next 5512 with remainder 0, so rounding does not drift.
    countdown_ = int(x + remainder_ + 0.5);
    remainder_ = x + remainder_ - countdown_;
    if (countdown_ < 1) {
        // Faster than one tick per sample: the remainder keeps the average.
        remainder_ -= 1 - countdown_;
        countdown_ = 1;
    }
}

void ArpeggiatorCore::playNote(const uint8_t* held, int note) {
    uint8_t e[kEventSize];
    std::memcpy(e, held, kEventSize);
    e[1] = uint8_t(note);
    // The held list keeps 32 bytes of a key: a sequencer's extended note plays on as the plain
    // note its first 32 bytes are, never as a 52-byte record cut short.
    if ((e[0] & 0xF0) == kEventExtendedNote)
        e[0] = uint8_t(kEventNote | (e[0] & 0x0F));
    out_.sendToChild(e);
    // Stores the pitch actually sent, so the note-off matches even if the held keys change
    // meanwhile.
    if (soundingCount_ < arpeggio::kNoteListCapacity)
        sounding_[soundingCount_++] = uint8_t(note);
}

void ArpeggiatorCore::playStep() {
    const int n = notes_.count;
    const int octaves = octaves_;
    const bool restart = restartPending_;
    restartPending_ = false;
    if (n == 0)
        return;
    // The list may have shrunk or the octave count dropped since the last step: bring the
    // position back into range before moving on from it.
    int k = std::min(noteIndex_, n), o = std::clamp(octave_, 0, octaves - 1), d = direction_;

    if (mode_ == kChord) {
        if (restart)
            d = 1, o = 0, k = 0;
        k = std::min(k, n - 1);
        for (int i = 0; i < n; ++i) {
            const auto& held = notes_.byPitch(i);
            // The lowest k notes go up an octave, giving an inversion: keys 60, 64, 67 with k = 1
            // sound as 72, 64, 67.
            playNote(held.event, foldBelow128(held.note() + 12 * o + (i < k ? 12 : 0)));
        }
        // Chord mode stores the position for the next step, whereas the other modes move first and
        // store what they play. With one octave it stays in root position.
        if (octaves == 1) {
            d = 1, o = 0, k = 0;
        } else if (d > 0) {
            if (++k > n - 1) {
                k = 0;
                ++o;
            }
            // Turns at the top octave's root position. With three keys and two octaves the
            // inversions run 0, 1, 2, the octave, 2, 1, 0, so neither end is repeated.
            if (o > octaves - 2)
                d = -1, o = octaves - 1;
        } else {
            if (--k < 0) {
                k = n - 1;
                --o;
            }
            if (o <= 0 && k == 0)
                d = 1, o = 0;
        }
        noteIndex_ = k, octave_ = o, direction_ = d;
        return;
    }

    if (mode_ == kRandom) {
        // One draw covers key and octave evenly: with 3 keys, 7 gives octave 2 and key 1.
        const int r = platform::rand() % (octaves * n);
        o = r / n;
        k = r % n;
    } else if (restart) {
        k = 0, d = 1, o = 0;
        if (mode_ == kDown)
            k = n - 1, d = -1, o = octaves - 1;
    } else {
        switch (mode_) {
        case kDown:
            if (--k < 0) {
                k = n - 1;
                if (--o < 0)
                    o = octaves - 1;
            }
            break;
        case kUpAndDown:
        case kUpThenDown: {
            // For three keys in one octave Up and Down plays 1 2 3 2 1 2, while Up then Down
            // repeats the ends: 1 2 3 3 2 1 1. A single key has no neighbour to turn to, so it
            // takes the repeating form.
            const bool skipTurn = mode_ == kUpAndDown && n > 1;
            if (d > 0) {
                if (++k > n - 1) {
                    k = 0;
                    if (++o > octaves - 1)
                        d = -1, o = octaves - 1, k = skipTurn ? n - 2 : n - 1;
                }
            } else {
                if (--k < 0) {
                    k = n - 1;
                    if (--o < 0)
                        d = 1, o = 0, k = skipTurn ? 1 : 0;
                }
            }
            break;
        }
        default: // Up and Play Order
            if (++k > n - 1) {
                k = 0;
                if (++o > octaves - 1)
                    o = 0;
            }
            break;
        }
    }
    k = std::clamp(k, 0, n - 1);
    noteIndex_ = k, octave_ = o, direction_ = d;
    const auto& held = mode_ == kPlayOrder ? notes_.entries[k] : notes_.byPitch(k);
    playNote(held.event, foldBelow128(held.note() + 12 * o));
}

float ArpeggiatorCore::takeLampLevel() {
    // The trigger catches a step that began and ended between two calls. Unlit, the level drops by
    // 0.3 per call, so the fade follows how often it is read.
    if (runState_ != kStopped && (soundingCount_ > 0 || lampTrigger_))
        lamp_ = 1.0f;
    else
        lamp_ = std::max(0.0f, lamp_ - 0.3f);
    lampTrigger_ = false;
    return lamp_;
}

namespace {
const kxParameterTypeString kRateType("1/4 note|1/8 dotted|1/4 triplet|1/8 note|1/16 dotted|1/8 triplet|1/16 "
                                      "note|1/32 dotted|1/16 triplet|1/32 note");
const kxParameterTypeString kRetrigType("Off|1st Note|Each Note");
const kxParameterTypeString kModeType("Up|Down|Up and Down|Up then Down|Play Order|Random|Chord");
const kxParameterTypeInt kOctavesType("%d", nullptr, 1, 3);
} // namespace

const kxParameterInfo Arpeggiator::kParameters[kParameterCount] = {
    {.index = kActive, .id = "Active", .defaultValue = 1.0f, .name = "On", .type = &kxOnOffType},
    {.index = kRate, .id = "Rate", .defaultValue = 0.67f, .name = "Rate", .type = &kRateType},
    {.index = kLatch, .id = "Latch", .defaultValue = 0.0f, .name = "Latch", .type = &kxOnOffType},
    {.index = kRetrig, .id = "Retrig", .defaultValue = 0.5f, .name = "Retrig", .type = &kRetrigType},
    {.index = kMode, .id = "Mode", .defaultValue = 0.0f, .name = "Mode", .type = &kModeType},
    {.index = kOctaves, .id = "Octaves", .defaultValue = 0.0f, .name = "Octaves", .type = &kOctavesType},
};

bool Arpeggiator::prepare(kxStreamInfo* info) {
    ZxMidiPart::prepare(info);
    applyAllParameters();
    // After the parameters, so that reset records the switches as just applied.
    core_.reset();
    return true;
}

void Arpeggiator::applyParameter(int index, float value) {
    const int item = kParameters[index].type->toIndex(value);
    switch (index) {
    case kActive:
        core_.setActive(item > 0);
        break;
    case kRate:
        core_.setRateItem(item);
        break;
    case kLatch:
        core_.setLatch(item > 0);
        break;
    case kRetrig:
        core_.setRetrigger(item);
        break;
    case kMode:
        core_.setMode(item);
        break;
    case kOctaves:
        core_.setOctaves(item);
        break;
    }
}

bool Arpeggiator::handleMidi(const uint8_t* message) {
    takeParameters(); // the events of a block see the values set before it
    if (message)
        core_.handleMidi(message);
    return true;
}

void Arpeggiator::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    takeParameters();
    // Kept for renderChild, which the core calls back during this block.
    blockInputs_ = inputs;
    blockOutputs_ = outputs;
    blockStatus_ = status;
    blockPosition_ = streamInfo ? streamInfo->getSongPosition() : 0.0;
    core_.process(frames, offset, streamInfo ? streamInfo->getSamplesPerBeat() : 0.0);
    // Ticks moved the song position forward; this puts back the block's own start.
    if (streamInfo)
        streamInfo->setSongPosition(blockPosition_);
}

void Arpeggiator::sendToChild(const uint8_t* event) {
    // Calls the base directly; this class's own handleMidi would feed the event back into the
    // core.
    ZxMidiPart::handleMidi(event);
}

void Arpeggiator::renderChild(int offset, int frames) {
    processChildren(blockInputs_, blockOutputs_, frames, blockStatus_, offset);
}

void Arpeggiator::beforeTick(int framesDone) {
    // Children that read the song position during the tick see the tick's own position.
    if (streamInfo)
        streamInfo->setSongPosition(blockPosition_ + framesDone * streamInfo->getBeatsPerSample());
}

const void* Arpeggiator::getData(uint32_t code, int* size) {
    if (code == kCodeStep) {
        stepAnswer_ = core_.stepPosition();
        *size = sizeof stepAnswer_;
        return &stepAnswer_;
    }
    if (code == orb::fourCC("stld")) {
        lampAnswer_ = core_.takeLampLevel();
        *size = sizeof lampAnswer_;
        return &lampAnswer_;
    }
    return ZxMidiPart::getData(code, size);
}

} // namespace Orb::Zx
