#pragma once
// Tempo-synced slow-down (type "HalfTime"): the input is recorded continuously into a long ring;
// at every loop boundary of the song position a read head restarts at the newest input and
// replays it at 0.75, 0.5 or 0.25 of its speed while the previous head fades out. The replay can
// be limited to a band between a high-pass and a low-pass, with the dry signal outside the band
// passing. On and Off fade in and out over a chosen time.
#include "engine/core/ZxFilterBlocks.h"
#include "engine/core/ZxModule.h"
#include "engine/core/ZxPart.h"
#include "framework/kxParameterType.h"

#include <array>
#include <vector>

namespace Orb::Zx {

// Exp types that show "Off" (empty unit) at one end of their range, and read "Off" typed back.
class kxParameterTypeFilterHP_withOff : public kxParameterTypeExp {
public:
    using kxParameterTypeExp::kxParameterTypeExp;
    void toText(char* out, int size, float x) const override;
    void getUnit(char* out, int size, float x) const override;
    float fromText(const char* text, float current) const override;
};
class kxParameterTypeFilterLP_withOff : public kxParameterTypeExp {
public:
    using kxParameterTypeExp::kxParameterTypeExp;
    void toText(char* out, int size, float x) const override;
    void getUnit(char* out, int size, float x) const override;
    float fromText(const char* text, float current) const override;
};

class HalfTime : public ZxModule<HalfTime, ZxEffect> {
public:
    enum Parameter { kOn, kLoopLength, kMode, kFadeIn, kFadeOut, kSmooth, kHpf, kLpf, kBand, kMix, kParameterCount };
    static constexpr int kPublicParameters = kParameterCount;
    static const kxParameterInfo kParameters[kParameterCount];
    static const float kLoopBeats[15];
    static const float kReadSteps[3];
    static constexpr int kScratch = 4096; // longer blocks run in pieces of this size
    static constexpr double kMinimumTempo = 50.0;

    HalfTime(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    // [main thread] Ring of ~14.9 s, filters designed, every parameter applied.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [audio thread]
    void applyParameter(int index, float value);
    // [audio thread] Tempo re-read (the last valid one is kept).
    void hostInfoChanged(unsigned changeMask, double value) override;
    // [audio thread] Stereo.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;

    int ringLength() const { return length_; }
    float headA() const { return headA_; }
    float headB() const { return headB_; }
    float fadePosition() const { return fade_; }
    double samplesPerBeat() const { return samplesPerBeat_; }

private:
    void readTempo();
    float fadeRate(float x) const;
    void applyBandGains();
    void designEdges(); // the band sections at the edges hpNow_ and lpNow_
    // The band sections over a piece's n frames, their edges glided toward the targets on the way.
    void runBandFilters(int n);
    int samplesToBoundary(int s);
    float read(const float* ring, float head) const;
    void runPiece(const float* inL, const float* inR, float* outL, float* outR, int n);
    // True when, with the input silent, neither head nor the band filters can give anything but
    // silence: the ring holds only silence up to the farther head, or the effect is fully off.
    bool replayIsSilent() const;

    float wetT_ = 0.5f, wet_ = 0.5f, dryT_ = 0.0f, dry_ = 0.0f;
    std::vector<float> ringL_, ringR_;
    int length_ = 0, write_ = 0;
    float fade_ = 1.0f, fadeRate_ = 0.0f;
    double samplesPerBeat_ = 22050.0;
    float loopBeats_ = 2.0f;
    bool on_ = false;
    float headA_ = 0.0f, headB_ = 0.0f, readStep_ = 0.5f;
    double tempo_ = 120.0, multiplier_ = 1.0;
    float fadeIn_ = 1.0f, fadeOut_ = -1.0f;
    std::array<float, kScratch> replayL_{}, replayR_{}, upperL_{}, upperR_{}, lowerL_{}, lowerR_{};
    ZxBiquad wetHp_, wetLp_, dryHp_, dryLp_;
    float lowerT_ = 0.0f, upperT_ = 0.0f, lower_ = 0.0f, upper_ = 0.0f;
    // The band edges (fractions of the Nyquist frequency) as set and as the sections now have them,
    // and the frames until the next redesign while they glide.
    float hpTarget_ = 0.001f, hpNow_ = 0.001f, lpTarget_ = 0.9f, lpNow_ = 0.9f;
    int edgeGlideLeft_ = 0;
    float xfade_ = 1.0f, xfadeStep_ = 0.0f, xfadeIncrement_ = 0.01f, halfLoopIncrement_ = 0.0f;
    bool restarted_ = false, deferred_ = false;
    int countdown_ = 0, pieceStart_ = 0;
    int quietFrames_ = 0; // frames of silent input written into the ring since it last sounded
};

} // namespace Orb::Zx
