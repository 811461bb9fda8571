#pragma once
// ChordDetection: names the chord of the held keys and either sends its root (carrying the chord
// type) at the end of a trigger window, or loops one of twelve MIDI-file phrases with every
// phrase note moved onto the chord. Note messages are consumed; everything else passes.
#include <atomic>
#include <cstdint>

#include "engine/core/ZxMidiPart.h"
#include "engine/core/ZxMidiPartNotes.h"
#include "engine/sequencers/player/PlayerPart.h"

namespace Orb::Zx {

class ChordDetection : public PlayerPart<ChordDetection> {
public:
    enum Parameter {
        kTriggerMode, kLatency, kSequencerOn, kCurPhrase, kLatch, kSwingDepth, kSwingMode,
        kPhrase1, kPhraseName1 = kPhrase1 + 12, kParameterCount = kPhraseName1 + 12
    };
    static constexpr int kPublicCount = 7;
    static constexpr bool kLogsEventCount = true; // "eveNum = %d" when a phrase loads
    static constexpr uint32_t kCodePhrase1 = 7;      // setData 7..18: a Standard MIDI File
    static constexpr uint32_t kCodePhraseName1 = 19; // setData 19..30: the slot's name
    static constexpr uint32_t kCodeDisplay = 32;     // getData: 16-byte display text
    static const kxParameterInfo kParameters[kParameterCount];

    // [main thread] Reads no file: phrases arrive through setData.
    ChordDetection(kxDSP_Parent* parent, kxStreamInfo* streamInfo);

    // [main thread] Takes the sample rate and applies every parameter; nothing plays after it.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [audio thread] One parameter's effect.
    void applyParameter(int index, float value);
    // [main thread] kCodeDisplay: the chord's name; the slots' bytes and names as every player.
    const void* getData(uint32_t code, int* size) override;
    // [audio thread]
    bool handleMidi(const uint8_t* message) override;
    void hostInfoChanged(unsigned mask, double value) override;
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    void fireScheduledEvent(int32_t offset) override;

    // [any thread] The detected chord (type 0..25, root 0..11; -1 none).
    int detectedType() const { return shown_.load(std::memory_order_acquire) >> 8 & 0xFF; }
    // Writes the 16-byte display text for a packed chord (see shown_).
    static void displayText(int type, int root, char out[16]);

private:
    void detect();
    void publishName();
    void triggerChord();
    void releaseChord();
    void sendNoteOff(int note);
    void resyncPhrase(double position, bool keep, int offset);
    void scheduleNextEvent(int offset);
    void stopPhrase();
    int mapNoteToChord(int note) const;
    const PlayerPhrase* currentPhrase() const;
    void adoptPhrases();

    int32_t loggedShown_ = -1; // the chord whose text the display was last given (main thread)
    std::atomic<int32_t> shown_{-1}; // ((type + 1) << 8 | (root + 1)); -1 before any detection

    // audio thread
    HeldNotes held_;
    PhraseCursor cursor_;
    SequencerClock& clock_ = cursor_.clock;
    int type_ = -1, root_ = -1, octave_ = 0;
    int mapType_ = 0, mapRoot_ = 0; // the last chord detected: phrases keep it when keys go up
    int lastTriggeredNote_ = -1;
    bool lastNoteSounding_ = false;
    int maxVelocity_ = 0;
    bool running_ = false;
    int64_t windowSamples_ = 0;
    int64_t elapsedSamples_ = INT64_MAX / 2; // a first key always opens a window
    int triggerMode_ = 0, curPhrase_ = 0;
    bool sequencerOn_ = true, latch_ = false;
    float swingDepth_ = 0.0f, swingPeriod_ = 0.0f;
    double sampleRate_ = 48000.0;
};

kxDSP* createChordDetection(kxDSP_Parent* parent, kxStreamInfo* streamInfo);

} // namespace Orb::Zx
