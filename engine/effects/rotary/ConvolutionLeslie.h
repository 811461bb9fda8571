#pragma once
// Rotating speaker by convolution: a response file holds short impulse responses recorded at
// evenly spaced rotor angles; the mono sum of the input is convolved with the response of the
// current angle, the rotor steps through the angles at the set speed, and the result is added to
// both channels (the patch passes the dry signal in the outputs).
#include "engine/effects/ZxEffectModule.h"

#include <vector>

namespace Orb::Zx {

class ZxContentItem;

// The responses of a response file: `angles` responses of `length` floats, back to back.
struct LeslieResponse {
    static constexpr int kMaxLength = 1024; // the longest response a file may hold
    const float* data = nullptr;
    int length = 0;
    int angles = 0;
    float rate = 0.0f; // the rate the responses were taken at (0: played as they are at any rate)
    bool empty() const { return data == nullptr; }
};

// [main thread] The responses of a loaded item, or an empty set when the item is not a mono
// sample of 32-bit float data whose loop length L is 1..1024 and whose frames hold at least one
// response (P = frames / L angles). An empty set means "no response file".
LeslieResponse leslieResponseOf(ZxContentItem* item);

class ConvolutionLeslieCore {
public:
    // Added to every history value, times the 15-bit random number: a small positive noise of up
    // to 3.3e-7 that keeps the products out of the subnormal range as the input fades, about
    // 140 dB below full scale through the shipped responses.
    static constexpr float kNoiseScale = 1e-11f;

    ConvolutionLeslieCore();

    // The longest response the core convolves once it is fitted to the rate: a file's longest,
    // taken at 44.1 kHz, at 176.4 kHz (a longer one loses its end).
    static constexpr int kMaxFittedLength = 4 * LeslieResponse::kMaxLength;

    // [main thread] The responses to use (empty: the core adds nothing), resampled to the rate
    // when they were taken at another.
    void setResponse(const LeslieResponse& response);
    // [main thread] Clears the history; the rotor increment and the responses follow the rate.
    void prepare(const ZxEffectSetup& setup);
    // The responses convolved at the current rate.
    const LeslieResponse& response() const { return response_; }
    // [audio thread] Speed 0..1: (P + 1) x 10 x speed^2 angles per second.
    void setSpeed(float x);
    // [audio thread] Adds the convolution to the outputs (which may alias the inputs).
    void process(const float* inL, const float* inR, float* outL, float* outR, int n);
    // [audio thread] The rotor turns on while silent blocks are skipped.
    void settle(int frames);

    float position() const { return position_; }
    float increment() const { return increment_; }

    // Frames convolved together; a longer block runs in pieces.
    static constexpr int kPiece = 256;
    // Outputs computed side by side in one vector (the work buffers' padding).
    static constexpr int kLanes = 8;

private:
    void processPiece(const float* inL, const float* inR, float* outL, float* outR, int n);
    void fitResponseToRate();

    LeslieResponse file_;     // as the file holds them
    LeslieResponse response_; // at the current rate: file_, or resampled_ when the rates differ
    std::vector<float> resampled_;
    // The last length - 1 inputs, oldest first, then the piece's inputs (and reading room for the
    // last vector of outputs).
    float history_[kMaxFittedLength - 1 + kPiece + kLanes] = {};
    float wet_[kPiece + kLanes] = {};
    int runStart_[kPiece + 1] = {}, runAngle_[kPiece] = {}; // the piece's runs of frames at one angle
    bool wide_ = false; // the processor runs the eight-lane build
    float position_ = 0.0f, increment_ = 0.0f, speed_ = 0.5f;
    float sampleRate_ = ZxEffect::kDefaultSampleRate;
};

// Module type "ConvolutionLeslie".
class ConvolutionLeslie : public ZxEffectModule<ConvolutionLeslie, ConvolutionLeslieCore> {
public:
    enum Parameter { kSpeed, kParameterCount };
    static constexpr int kPublicParameters = 1;
    static const kxParameterInfo kParameters[kParameterCount];
    // Relative to the content store's content folder.
    static constexpr const char* kResponseFile = "tonewheels/leslie760.wav";

    // [main thread] Loads the response file through the owning patch's content store.
    ConvolutionLeslie(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    // [main thread] Releases the response file.
    ~ConvolutionLeslie() override;
    ConvolutionLeslie(const ConvolutionLeslie&) = delete;
    ConvolutionLeslie& operator=(const ConvolutionLeslie&) = delete;

    // [audio thread] Without a usable response file the block is left as it came.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    // [audio thread]
    void applyParameter(int index, float value);
    bool hasResponse() const { return item_ != nullptr; }

private:
    ZxContentItem* item_ = nullptr;
};

} // namespace Orb::Zx
