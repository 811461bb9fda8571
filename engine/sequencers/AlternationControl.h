#pragma once
// "AlternationControl": gives successive note-ons an alternation index that cycles through the
// sound variants of its children. A note-on inside the key range that comes at least Min Time
// after the last counted one moves the index on; after Max Time of silence it returns to the first
// alternate. The index is written into the note (for sample zones) or picks the one child part
// that plays the note.
#include <cstdint>

#include "engine/core/ZxMidiPart.h"
#include "engine/core/ZxModule.h"

namespace Orb::Zx {

class AlternationControl : public ZxModule<AlternationControl, ZxMidiPart> {
public:
    enum Parameter {
        kMinTime, kMaxTime, kFirstAlt, kNumAlt, kReset, kDest, kLoKey, kHiKey, kSyncMinTime, kSyncMaxTime,
        kParameterCount
    };
    static constexpr int kRandomFirst = 8; // FirstAlt entry "Random"
    static constexpr int kAlternateAt = 28; // byte of the note-on's alternate index
    static constexpr uint32_t kCodeCurrent = 11;
    static const kxParameterInfo kParameters[kParameterCount];
    // The tempo list's entries, in beats.
    static const float kTempoBeats[19];

    using ZxModule::ZxModule;
    bool prepare(kxStreamInfo* streamInfo) override;
    void applyParameter(int index, float value);
    // MinTime and MaxTime show the tempo list while their sync switch is on.
    static const kxParameterType* displayType(int index, const float* values);
    // [audio thread] Always true.
    bool handleMidi(const uint8_t* message) override;
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    // 'Zxpc' also forgets the child count (counted again at the next note).
    bool setData(uint32_t code, const void* data, int size) override;
    const void* getData(uint32_t code, int* size) override;

    int32_t current() const { return current_; }

private:
    void reset(int32_t elapsed);
    int32_t timeInSamples(int index, float value, bool sync) const;

    int32_t minTime_ = 0;
    int32_t maxTime_ = 0;
    int32_t elapsed_ = 0;
    int32_t firstAlt_ = 0;
    int32_t numAlt_ = 0;
    int32_t current_ = 0;
    int32_t childCount_ = 0;
    int32_t loKeyBelow_ = -1;
    int32_t hiKeyAbove_ = 128;
    bool toParts_ = false;
    bool syncMin_ = false, syncMax_ = false;
    int32_t currentAnswer_ = 0;
};

kxDSP* createAlternationControl(kxDSP_Parent* parent, kxStreamInfo* streamInfo);

} // namespace Orb::Zx
