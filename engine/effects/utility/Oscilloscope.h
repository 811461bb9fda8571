#pragma once
// Keeps the last quarter second of the stereo sum and the newest rising zero crossing, and on
// request fills a min/max display that ends at that crossing (type "Oscilloscope"). The signal
// passes untouched.
#include <cstdint>

#include "engine/core/ZxPart.h"

namespace Orb::Zx {

class Oscilloscope : public ZxEffect {
public:
    static constexpr uint32_t kRequestCode = 0;
    static constexpr int kMaxPoints = 1000;
    // The display request of setData(0, &request, 16): n points and where to put them.
    struct Request {
        int32_t points;
        int16_t* pairs; // n (minimum, maximum) pairs, oldest first
    };
    static_assert(sizeof(Request) == 16, "the request record is 16 bytes");

    Oscilloscope(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    ~Oscilloscope() override;
    // [main thread] Create function of the registry type "Oscilloscope".
    static kxDSP* create(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    // [main thread] Sizes and clears the ring (a quarter second).
    bool prepare(kxStreamInfo* streamInfo) override;
    // [main thread] 0 with a 16-byte request of 1..1000 points and a display array: fills it and
    // answers true. Any other size, count or a null array is refused (false, nothing written).
    bool setData(uint32_t code, const void* data, int size) override;
    // [audio thread] Reads the first two inputs; writes nothing. The output is as silent as the
    // input (in place, the signal passes untouched).
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;

    float trigger() const { return trigger_; }
    int ringLength() const { return ring_.length; }

private:
    DelayBuffer ring_;
    int32_t writeIndex_ = 0;
    float previous_ = 0.0f, trigger_ = 0.0f;
    float work_[kMaxPoints][2] = {};
};

} // namespace Orb::Zx
