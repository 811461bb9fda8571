#include "engine/effects/rotary/ConvolutionLeslie.h"

#include "engine/content/ContentFolder.h"
#include "engine/content/Sample.h"
#include "engine/content/ZxContent.h"
#include "engine/core/ZxPatch.h"
#include "platform/Random.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace Orb::Zx {

namespace {
constexpr uint32_t kCodePatch = 0x5A787070; // 'Zxpp'
// The response is taken from the zone a middle C at medium velocity plays.
constexpr int kZoneKey = 60, kZoneVelocity = 64;
constexpr float kInputGain = 0.1f;
// At Speed 1 the rotor passes (P + 1) x this many angles per second: about ten turns.
constexpr float kTurnsAtFullSpeed = 10.0f;
constexpr int kFloatFileDepth = 48; // the reader's depth code of 32-bit float files

// Eight outputs side by side. Without AVX the compiler runs each as two four-lane halves, which
// compute the same sums.
typedef float Lanes __attribute__((vector_size(32)));
static_assert(sizeof(Lanes) == ConvolutionLeslieCore::kLanes * sizeof(float));

[[gnu::always_inline]] inline void loadLanes(Lanes& v, const float* p) {
    std::memcpy(&v, p, sizeof v);
}

// y[i] = r[0] x[i] + r[L - 1] x[i + 1] + ... + r[1] x[i + L - 1] for i < G x 8: x[i] is the
// oldest input output i meets, x[i + L - 1] its newest. Each output is summed in that order in
// its own lane, so every build and every grouping gives it the same bits.
template <int G>
[[gnu::always_inline]] inline void convolveGroups(const float* r, int length, const float* x, float* y) {
    constexpr int W = ConvolutionLeslieCore::kLanes;
    Lanes acc[G], v;
    for (int g = 0; g < G; ++g) {
        loadLanes(v, x + g * W);
        acc[g] = r[0] * v;
    }
    for (int j = 1; j < length; ++j) {
        const float k = r[length - j];
        for (int g = 0; g < G; ++g) {
            loadLanes(v, x + j + g * W);
            acc[g] += k * v;
        }
    }
    std::memcpy(y, acc, sizeof acc);
}

// Outputs 0..count-1 of one response, four vectors at a time (enough independent sums to keep
// the adder busy); y and x have room for the last vector's lanes beyond count.
[[gnu::always_inline]] inline void convolveRun(const float* r, int length, const float* x, float* y, int count) {
    constexpr int W = ConvolutionLeslieCore::kLanes;
    int i = 0;
    for (; i + 4 * W < count; i += 4 * W)
        convolveGroups<4>(r, length, x + i, y + i);
    switch ((count - i + W - 1) / W) {
    case 4: convolveGroups<4>(r, length, x + i, y + i); break;
    case 3: convolveGroups<3>(r, length, x + i, y + i); break;
    case 2: convolveGroups<2>(r, length, x + i, y + i); break;
    case 1: convolveGroups<1>(r, length, x + i, y + i); break;
    default: break;
    }
}

void convolveRunBase(const float* r, int length, const float* x, float* y, int count) {
    convolveRun(r, length, x, y, count);
}

// The eight-lane build relies on GCC's per-function target options; other compilers run the
// base build, which computes the same.
#if defined(__GNUC__) && !defined(__clang__) && (defined(__x86_64__) || defined(__i386__))
#define LUMORA_WIDE_LESLIE 1
[[gnu::target("avx2")]] void convolveRunWide(const float* r, int length, const float* x, float* y, int count) {
    convolveRun(r, length, x, y, count);
}
#else
#define LUMORA_WIDE_LESLIE 0
#endif

// position advanced by steps angles and wrapped into 0..angles (a float remainder).
float wrapPosition(float position, double steps, int angles) {
    if (angles <= 0)
        return 0.0f;
    double p = std::fmod(double(position) + steps, double(angles));
    if (!(p >= 0.0))
        p = p < 0.0 ? p + double(angles) : 0.0;
    const float f = float(p);
    return f < float(angles) ? f : 0.0f;
}
} // namespace

LeslieResponse leslieResponseOf(ZxContentItem* item) {
    auto* map = dynamic_cast<SampleMap*>(item);
    const SampleZone* zone = map ? map->findZone(kZoneKey, kZoneVelocity) : nullptr;
    const Sample* s = zone ? zone->sample : nullptr;
    if (!s || !s->data || s->channels != 1 || s->depth != Sample::kDepthFloat || s->fileDepth != kFloatFileDepth)
        return {};
    const int length = s->loopLength;
    if (length < 1 || length > LeslieResponse::kMaxLength || s->frames < length)
        return {};
    const int angles = s->frames / length;
    if (int64_t(angles) * length * int64_t(sizeof(float)) > int64_t(s->size))
        return {};
    return {s->floatData(), length, angles, s->rate};
}

// ---- core -----------------------------------------------------------------------------------

ConvolutionLeslieCore::ConvolutionLeslieCore() {
#if LUMORA_WIDE_LESLIE
    wide_ = __builtin_cpu_supports("avx2");
#endif
}

void ConvolutionLeslieCore::setResponse(const LeslieResponse& response) {
    file_ = response;
    fitResponseToRate();
    std::fill(std::begin(history_), std::end(history_), 0.0f);
    position_ = 0.0f;
    setSpeed(speed_);
}

void ConvolutionLeslieCore::prepare(const ZxEffectSetup& setup) {
    sampleRate_ = setup.sampleRate;
    fitResponseToRate();
    // The module applied its values before the rate was known here: derive the increment again.
    setSpeed(speed_);
    std::fill(std::begin(history_), std::end(history_), 0.0f);
}

// Each response resampled from the file's rate to the stream's by windowed-sinc interpolation
// (band-limited to the lower of the two rates' halves), scaled by file rate / stream rate so that
// the gain at every frequency in Hz stays what the file gives at its own rate, and stored rotated
// by one frame as the file stores it (stored[m] = h[m - 1], stored[0] = h[L - 1]).
void ConvolutionLeslieCore::fitResponseToRate() {
    response_ = file_;
    if (file_.empty() || !(file_.rate > 0.0f) || file_.rate == sampleRate_)
        return;
    constexpr double kHalfWidth = 16.0; // zero crossings of the sinc each side
    const double ratio = double(sampleRate_) / double(file_.rate);
    const double band = std::min(1.0, ratio), reach = kHalfWidth / band;
    const int length = file_.length;
    const int fitted = std::clamp(int(std::lround(double(length) * ratio)), 1, kMaxFittedLength);
    resampled_.assign(size_t(fitted) * size_t(file_.angles), 0.0f);
    std::vector<double> weights(size_t(2.0 * reach) + 2);
    for (int n = 0; n < fitted; ++n) {
        // The kernel of output frame n is the same for every angle: formed once, applied to all.
        const double t = double(n) / ratio; // in the file's frames
        const int first = std::max(0, int(std::ceil(t - reach)));
        const int last = std::min({length - 1, int(std::floor(t + reach)), first + int(weights.size()) - 1});
        for (int k = first; k <= last; ++k) {
            const double x = t - double(k), u = x / reach, arg = std::numbers::pi * band * x;
            const double sinc = arg == 0.0 ? 1.0 : std::sin(arg) / arg;
            const double window =
                0.42 + 0.5 * std::cos(std::numbers::pi * u) + 0.08 * std::cos(2.0 * std::numbers::pi * u);
            weights[size_t(k - first)] = band * sinc * window / ratio;
        }
        for (int a = 0; a < file_.angles; ++a) {
            const float* stored = file_.data + size_t(a) * size_t(length);
            double sum = 0.0;
            for (int k = first; k <= last; ++k)
                sum += double(stored[(k + 1) % length]) * weights[size_t(k - first)];
            resampled_[size_t(a) * size_t(fitted) + size_t((n + 1) % fitted)] = float(sum);
        }
    }
    response_.data = resampled_.data();
    response_.length = fitted;
    response_.rate = sampleRate_;
}

void ConvolutionLeslieCore::setSpeed(float x) {
    speed_ = x;
    increment_ = float(response_.angles + 1) * kTurnsAtFullSpeed * x * x / sampleRate_;
}

void ConvolutionLeslieCore::settle(int frames) {
    position_ = wrapPosition(position_, double(frames) * double(increment_), response_.angles);
}

void ConvolutionLeslieCore::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    if (response_.empty())
        return;
    for (int done = 0; done < n; done += kPiece) {
        const int m = std::min(kPiece, n - done);
        processPiece(inL + done, inR + done, outL + done, outR + done, m);
    }
}

// Each output is the convolution of the inputs with the response of the rotor's angle at that
// frame: the angles are stepped first, then every run of frames at one angle is convolved at once.
void ConvolutionLeslieCore::processPiece(const float* inL, const float* inR, float* outL, float* outR, int n) {
    const int length = response_.length, angles = response_.angles;
    float* x = history_ + (length - 1);
    platform::RandomStream noise = platform::claimRandom(uint32_t(n));
    float position = position_;
    const float increment = increment_;
    int runs = 0, current = -1;
    for (int i = 0; i < n; ++i) {
        x[i] = (inL[i] + inR[i]) * kInputGain + kNoiseScale * float(noise.next());
        position += increment;
        if (position >= float(angles))
            position = wrapPosition(position, 0.0, angles);
        const int angle = std::min(int(position), angles - 1);
        if (angle != current) {
            runStart_[runs] = i;
            runAngle_[runs++] = angle;
            current = angle;
        }
    }
    position_ = position;
    runStart_[runs] = n;
    for (int k = 0; k < runs; ++k) {
        const int start = runStart_[k], count = runStart_[k + 1] - start;
        const float* r = response_.data + size_t(runAngle_[k]) * size_t(length);
#if LUMORA_WIDE_LESLIE
        if (wide_)
            convolveRunWide(r, length, history_ + start, wet_ + start, count);
        else
#endif
            convolveRunBase(r, length, history_ + start, wet_ + start, count);
    }
    for (int i = 0; i < n; ++i) {
        const float y = wet_[i];
        outL[i] = inL[i] + y;
        outR[i] = inR[i] + y;
    }
    // The newest length - 1 inputs become the next piece's past.
    std::memmove(history_, history_ + n, sizeof(float) * size_t(length - 1));
}

// ---- module ---------------------------------------------------------------------------------

namespace {
const kxParameterTypePercent kPercentType("%.0f", "%", 0.0f, 100.0f);
} // namespace

const kxParameterInfo ConvolutionLeslie::kParameters[kParameterCount] = {
    {.index = kSpeed, .id = "Speed", .defaultValue = 0.5f, .name = "Speed", .type = &kPercentType},
};

ConvolutionLeslie::ConvolutionLeslie(kxDSP_Parent* parent, kxStreamInfo* streamInfo)
    : ZxEffectModule(parent, streamInfo) {
    setParameterTable(kParameters, kPublicParameters, kParameterCount);
    int size = 0;
    const void* owner = parent ? parent->getData(kCodePatch, &size) : nullptr;
    ZxContent* store = owner ? static_cast<const ZxPatch*>(owner)->content() : nullptr;
    if (!store)
        return;
    ZxContentItem* item = store->load(contentPath(kResponseFile).c_str(), true, false);
    const LeslieResponse response = leslieResponseOf(item);
    if (response.empty()) {
        // A file that does not hold usable responses counts as missing.
        if (item)
            releaseContentItem(item);
        return;
    }
    item_ = item;
    core_.setResponse(response);
}

ConvolutionLeslie::~ConvolutionLeslie() {
    if (item_)
        releaseContentItem(item_);
}

void ConvolutionLeslie::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    if (!item_) {
        // Nothing to add: the outputs keep the dry signal; the silence tail still tells the truth.
        runSilenceTail(frames, status);
        return;
    }
    ZxEffectModule::process(inputs, outputs, frames, status, offset);
}

void ConvolutionLeslie::applyParameter(int index, float value) {
    if (index == kSpeed)
        core_.setSpeed(value);
}

} // namespace Orb::Zx
