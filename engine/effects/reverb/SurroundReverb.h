#pragma once
// The five-channel twin of the stereo reverb (type "SurroundReverb"): input spread, five
// reflection lines, a five-bank tank, the reflections/tail blend, a high cut, front and rear
// width and the dry/wet mix. Bus order L, R, Ls, Rs, C; inside, L, R, C, Ls, Rs.
#include "engine/core/ZxModule.h"
#include "engine/effects/reverb/AlgorithmicReverb.h"

namespace Orb::Zx {

struct SurroundBlock;

class SurroundReverb : public AlgorithmicReverb<SurroundReverb, ZxModule<SurroundReverb, ZxEffect>,
                                                ZxSurroundEarlyReflections, ZxSurroundReverbTank, 11> {
public:
    static constexpr int kPublicCount = 8; // the host sees the first eight
    static constexpr int kChannels = 5;
    static const kxParameterInfo kParameters[kParameterCount];

    SurroundReverb(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    bool prepare(kxStreamInfo* streamInfo) override;
    // [audio thread] Five channels in bus order (as many as the stream holds; missing inputs are
    // silent, missing outputs not written).
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    // [any thread] 'Zxzz' caps the decay times until they are set again; other codes false.
    bool setData(uint32_t code, const void* data, int size) override;

    static const kxParameterTypeString& roomTypes();
    static const ReverbRoomTimeTypes& roomTimeTypes();
    // [audio thread] High cut, input spread, output width.
    void applyOwnParameter(int index, float x);

    float outputScale() const { return outScale_; }
    ReverbWidth outputWidth() const { return outWidth_; }
    // Input spread: own channel, the two neighbours, all channels.
    float spreadOwn() const { return own_; }
    float spreadNeighbours() const { return neighbours_; }
    float spreadAll() const { return all_; }

private:
    // [audio thread] At most the prepared block size.
    void processPiece(SurroundBlock io, int frames, unsigned status);

    // Work buffers: the tank path (0-4) and the reflections (5-9) in internal order, and 10, the
    // silence that stands in for a missing input.
    ZxReverbLowpass5 highCut_;
    float own_ = 1.0f, neighbours_ = 0.0f, all_ = 0.0f;
    ReverbWidth outWidth_;
    float outScale_ = 1.0f;
};

} // namespace Orb::Zx
