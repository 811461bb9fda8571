#pragma once
// "TuningScales": retunes note-ons by a repeating table of up to 128 pitch offsets. Two tables
// (Scale A and B), chosen by a parameter or by the playing direction, are loaded from data
// chunks or from tuning files through the patch's content store.
#include <cstdint>

#include "engine/core/ZxAssignment.h"
#include "engine/core/ZxMidiPart.h"
#include "engine/core/ZxModule.h"

namespace Orb::Zx {

class TuningScales : public ZxModule<TuningScales, ZxMidiPart> {
public:
    enum Parameter { kLength, kRoot, kDepth, kMode, kSelect, kScaleA, kScaleB, kCommentA, kCommentB, kParameterCount };
    static constexpr int kPublicCount = 5;
    static constexpr int kSteps = 128;
    enum Select : int32_t { kSelectA, kSelectB, kSelectDirection };
    // setData / getData codes
    static constexpr uint32_t kCodeScaleA = 5, kCodeScaleB = 6, kCodeCommentA = 7, kCodeCommentB = 8;
    static constexpr uint32_t kCodeFileA = 10, kCodeFileB = 11, kCodeSuggestedLength = 12, kCodeDisplayStep = 13;
    static constexpr uint32_t kCodeRotateLeft = 14, kCodeRotateRight = 15;
    // Step offsets beyond this many semitones are refused (no instrument plays them).
    static constexpr float kMaxOffset = 128.0f;
    static const kxParameterInfo kParameters[kParameterCount];

    TuningScales(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    bool prepare(kxStreamInfo* streamInfo) override;
    void applyParameter(int index, float value);
    // [audio thread] Retunes internal note-ons; everything else passes unchanged. True.
    bool handleMidi(const uint8_t* message) override;
    // [main thread]
    bool setData(uint32_t code, const void* data, int size) override;
    const void* getData(uint32_t code, int* size) override;

    // The scale as a blob: the marker 1.0, then the offsets of steps 0..127.
    const float* scale(int which) const { return which ? scaleB_ : scaleA_; }
    int32_t length() const { return length_; }

private:
    bool setScaleBlob(float* scale, const uint8_t* data, int size);
    bool loadTuningFile(int which, const char* path, int size);
    void setComment(int which, const char* text, int size);
    void rotate(int direction);

    bool repitchOnly_ = false;
    int32_t length_ = 12;
    int32_t root_ = 0;
    int32_t select_ = kSelectA;
    int32_t lastNote_ = 0;
    int32_t displayStep_ = 0;
    const float* currentScale_ = nullptr;
    float depth_ = 1.0f;
    float suggestedLength_ = 0.0f;
    float scaleA_[kSteps + 1] = {};
    float scaleB_[kSteps + 1] = {};
    ZxOwnedString comments_[2];
};

kxDSP* createTuningScales(kxDSP_Parent* parent, kxStreamInfo* streamInfo);

} // namespace Orb::Zx
