#pragma once
// The file audition player (type "Preview"): an editor hands it a path; the file loads into one of
// the two players it owns (a REX loop into a slice player that runs its slice sequence, any other
// file into a time-stretching player as one note) and plays once, at the next bar line when
// "Sync" is on and the transport runs, else in the next block. "Duck" fades what the patch has
// mixed so far while the audition plays; "Output" picks the bus it plays on. It takes no MIDI.
//
// Threads: setData and getData run on the main thread, process on the audio thread. The flags
// both sides touch are atomic; a new file replaces a player's content under the player's own
// hand-over rules.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/ZxModule.h"
#include "framework/kxDSP.h"

namespace Orb::Zx {

class SlicePlayer;
class Stretcher;
class ZxContent;
class ZxStreamManager;

class Preview : public ZxModule<Preview, kxDSP> {
public:
    enum Parameter { kPlay, kPitch, kLevel, kSync, kDuck, kOutput, kContent, kParameterCount };
    static constexpr int kPublicParameters = 6;
    static const kxParameterInfo kParameters[kParameterCount];

    static constexpr uint32_t kInfoCode = 8;         // the current player's description
    static constexpr uint32_t kPlayingCode = 9;      // one byte, 1 while the current player plays
    static constexpr uint32_t kUnsharedCode = 10;    // later files are not shared through the store
    static constexpr uint32_t kOwnOutputsCode = 1090; // play into the module's outputs
    static constexpr int kRexKey = 46;               // the slice player's sequence key
    static constexpr int kFileKey = 60;

    // [main thread] Both players, built as children of parent so they share its patch.
    Preview(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    ~Preview() override;

    // [main thread] Prepares both players, stops, and re-applies the public parameters.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [any thread] Stores and reports the value, then passes it on to the players.
    void setParameter(int index, float value) override;
    // Applies a parameter's effect (called by setParameter and at prepare).
    void applyParameter(int index, float value);
    // [audio thread] Passed on to both players.
    void hostInfoChanged(unsigned changeMask, double value) override;
    // [main thread] 6: audition a path; 10: unshared loads; 1090: own outputs.
    bool setData(uint32_t code, const void* data, int size) override;
    // [main thread] 8: description; 9: playing byte. The patch query goes to the parent.
    const void* getData(uint32_t code, int* size) override;
    // [main thread] The players' housekeeping.
    void idle() override;
    // [audio thread] Starts and stops the players, ducks, and lets them render.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;

    // What tests read.
    Stretcher* stretcher() const { return stretcher_.get(); }
    SlicePlayer* slicePlayer() const { return slicePlayer_.get(); }
    bool isRex() const { return isRex_.load(std::memory_order_relaxed); }
    bool playing() const { return playing_.load(std::memory_order_relaxed); }
    float duckGain() const { return duckGain_; }

private:
    bool audition(const char* text, int size);
    void requestPlay();

    std::unique_ptr<Stretcher> stretcher_;
    std::unique_ptr<SlicePlayer> slicePlayer_;
    ZxStreamManager* streamManager_ = nullptr;
    ZxContent* contentStore_ = nullptr;
    std::string path_; // the last path that loaded
    std::atomic<bool> isRex_{false};
    // A start asked while the last one may still sound: the audio thread stops and starts again.
    std::atomic<bool> restart_{false};
    std::atomic<bool> playRequest_{false}, playing_{false}, sync_{true}, duck_{false}, ownOutputs_{false};
    bool startAfterLoad_ = false;
    std::atomic<int32_t> outputBus_{0};
    int64_t lastBar_ = 0;
    float duckGain_ = 1.0f;
    float duckCoef_ = 32.0f / 44100.0f;
    uint8_t playingAnswer_ = 0;
};

} // namespace Orb::Zx
