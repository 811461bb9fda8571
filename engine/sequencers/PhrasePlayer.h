#pragma once
// PhrasePlayer: loops one of twelve MIDI-file phrases while keys are held. Every note of the
// phrase sounds once for each transposing key, moved by the key's distance from C2 (note 36);
// with Polyphonic off only the newest key transposes. The phrase runs free from the key press at
// the host tempo (the song position is not followed), with an optional triangular swing; the
// file's controllers play too and its pitch bends add to the live wheel. Keys are consumed;
// everything else passes to the children.
#include <cstdint>

#include "engine/core/ZxMidiPart.h"
#include "engine/core/ZxMidiPartNotes.h"
#include "engine/sequencers/player/PlayerPart.h"

namespace Orb::Zx {

class PhrasePlayer : public PlayerPart<PhrasePlayer> {
public:
    enum Parameter {
        kLatch, kCurPhrase, kPolyphonic, kSwingDepth, kSwingMode,
        kPhrase1, kPhraseName1 = kPhrase1 + 12, kParameterCount = kPhraseName1 + 12
    };
    static constexpr int kPublicCount = 5;
    static constexpr bool kLogsEventCount = false; // "eveNum = %d" when a phrase loads
    static constexpr uint32_t kCodePhrase1 = 5;      // setData/getData 5..16: a Standard MIDI File
    static constexpr uint32_t kCodePhraseName1 = 17; // 17..28: the slot's name
    static constexpr int kBaseKey = 36;              // the key that plays a phrase as written
    static const kxParameterInfo kParameters[kParameterCount];

    // [main thread] Reads no file: phrases arrive through setData.
    PhrasePlayer(kxDSP_Parent* parent, kxStreamInfo* streamInfo);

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
    void keyDown(int key);
    void keyUp(int key);
    void startAt(double position, int offset);
    void scheduleNextEvent(int offset);
    void stop();
    void adoptPhrases();

    // audio thread
    HeldNotes held_, transposing_, sounding_;
    int owner_[128] = {};  // the transposing key whose entry sounded each note
    uint8_t livePitch_[12] = {};
    bool liveKnown_ = false; // a pitch message has arrived
    bool fileBent_ = false;  // a file bend was sent since the last stop
    PhraseCursor cursor_;
    int64_t startSample_ = 0; // where the phrase was started (absolute sample)
    bool running_ = false;
    bool latch_ = false, polyphonic_ = true;
    int curPhrase_ = 0;
    float swingDepth_ = 0.0f, swingPeriod_ = 0.125f;
};

kxDSP* createPhrasePlayer(kxDSP_Parent* parent, kxStreamInfo* streamInfo);

} // namespace Orb::Zx
