#pragma once
// The algorithmic stereo reverb (type "StereoReverb"): input width, early reflections of a named
// room, a four-bank all-pass tank with a three-band decay, the reflections/tail blend, a high cut,
// output width and the dry/wet mix.
#include "engine/effects/reverb/AlgorithmicReverb.h"

#include <atomic>

namespace Orb::Zx {

class StereoReverb
    : public AlgorithmicReverb<StereoReverb, ReverbModule<StereoReverb>, ZxReverbEarlyReflections, ZxReverbTank, 4> {
public:
    static const kxParameterInfo kParameters[kParameterCount];
    static constexpr uint32_t kResetCode = 18;
    // The Mix default of every instance created or reset from now on ('PTCC' raises it).
    static ReverbMixDefault mixDefault;

    using AlgorithmicReverb::AlgorithmicReverb;
    bool prepare(kxStreamInfo* streamInfo) override;
    // [audio thread]
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    // [any thread] 18 clears the memories at the next block; 'Zxzz' caps the decay times until
    // they are set again; 'PTCC' makes this instance and later ones fully wet. Others: false.
    bool setData(uint32_t code, const void* data, int size) override;

    static const kxParameterTypeString& roomTypes();
    static const ReverbRoomTimeTypes& roomTimeTypes();
    // [audio thread] High cut, input and output width.
    void applyOwnParameter(int index, float x);

    ReverbWidth inputWidth() const { return inWidth_; }
    ReverbWidth outputWidth() const { return outWidth_; }

private:
    void clearMemories();
    // [audio thread] At most the prepared block size.
    void processPiece(StereoBlock io, int frames, unsigned status);

    // Work buffers: A, B (the path through reflections and tank), C, D (the reflections).
    ReverbLowpass<2> highCut_;
    ReverbWidth inWidth_, outWidth_;
    std::atomic<bool> resetRequest_{false};
};

} // namespace Orb::Zx
