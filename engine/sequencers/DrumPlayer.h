#pragma once
// DrumPlayer: twelve MIDI-file drum phrases, one for each key of a trigger octave. A key starts
// its phrase (a running one is not restarted); phrases loop at the host tempo, each with its own
// position, until the key is let go, or with Latch until the host stops or Latch is switched off
// with no key held. Phrases play untransposed, notes only. Keys outside the octave and every
// other message pass to the children.
#include <cstdint>

#include "engine/core/ZxMidiPart.h"
#include "engine/core/ZxMidiPartNotes.h"
#include "engine/sequencers/player/PlayerPart.h"

namespace Orb::Zx {

class DrumPlayer : public PlayerPart<DrumPlayer> {
public:
    enum Parameter {
        kLatch, kTriggerOctave, kSwingDepth, kSwingMode,
        kPhrase1, kPhraseName1 = kPhrase1 + 12, kParameterCount = kPhraseName1 + 12
    };
    static constexpr int kPublicCount = 4;
    static constexpr bool kLogsEventCount = true; // "eveNum = %d" when a phrase loads
    static constexpr uint32_t kCodePhrase1 = 4;      // setData/getData 4..15: a Standard MIDI File
    static constexpr uint32_t kCodePhraseName1 = 16; // 16..27: the slot's name
    static const kxParameterInfo kParameters[kParameterCount];

    // [main thread] Reads no file: phrases arrive through setData.
    DrumPlayer(kxDSP_Parent* parent, kxStreamInfo* streamInfo);

    // [main thread] Takes the rates and applies every parameter; nothing plays after it.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [audio thread] One parameter's effect.
    void applyParameter(int index, float value);
    // [audio thread]
    bool handleMidi(const uint8_t* message) override;
    void hostInfoChanged(unsigned mask, double value) override;
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    void fireScheduledEvent(int32_t offset) override;

private:
    void start(int phrase);
    void scheduleNextEvent(int phrase, int offset);
    void stopPhrase(int phrase);
    void stopAll();
    void adoptPhrases();

    // audio thread
    HeldNotes held_;
    HeldNotes sounding_[kSlots];
    PhraseCursor cursors_[kSlots];
    bool playing_[kSlots] = {};
    bool latch_ = true;
    int triggerBase_ = 36;
    float swingDepth_ = 0.0f, swingPeriod_ = 0.125f;
};

kxDSP* createDrumPlayer(kxDSP_Parent* parent, kxStreamInfo* streamInfo);

} // namespace Orb::Zx
