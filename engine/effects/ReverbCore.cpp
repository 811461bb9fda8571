/*
 * Runs the two sound stages the reverbs share and converts decay settings to and from text.
 * ReverbEarlyReflections writes each channel into a ring, replaces the input with one delayed tap
 * and sums eight more taps into a second output; ReverbTank feeds its input through banks of
 * all-passes whose outputs are mixed back into their inputs. In both, setSampleRate must size the
 * lines before offsets are computed, because the offsets are clamped to the line length. Once
 * running, a layout change only stores pending values, and process applies them at the end of a
 * block in which the fade gain has reached its quiet point. The decay tables and
 * kxParameterTypeW2RevT stand apart from the audio path and serve the display alone.
 */
#include "engine/effects/ReverbCore.h"

#include "framework/CLocale.h"

#include <cstdio>

namespace Orb::Zx {

namespace {
// Lengths, times and ramps follow the rate itself, so that a low rate sounds as a high one does;
// the floor only guards against a rate that was never set.
constexpr float kLowestRate = 8000.0f;
// Must exceed the largest sum of base and tap offset: pre-delay and reverb delay at value 1 need
// 0.249 + 0.249 = 0.498 s. A longer sum is clamped in updateTaps, which would pile late taps onto
// one position.
constexpr float kLineSeconds = 0.5f;    // reflection line
constexpr float kDelayScale = 0.249f;   // pre-delay and reverb delay at value 1 (seconds)
constexpr float kStageRates[6] = {0.7f, 0.6f, 0.5f, 0.4f, 0.3f, 0.2f}; // all-pass gains at density 1
constexpr float kFilterFlush = 1e-15f;
} // namespace

// d + c equals s, so a signal equal in both channels is scaled by s alone: 1 at x = 0, falling to
// 0.5956 at x = 1. At x = 1, b is 1, so gb = 0 and gnb = 1, giving d = 2 s = 1.1912 and c = -s =
// -0.5956.
ReverbWidth reverbWidthGains(float x) {
    const float a = x - 0.49558f * (x - x * x * x);
    const float b = 0.730056f * a + 0.269944f;
    const float s = 1.0f - 0.404402f * a;
    const float gb = reverbFadeCurve(b), gnb = reverbFadeCurve(1.0f - b);
    return {(1.0f - gb + gnb) * s, (gb - gnb) * s};
}

// The quotient equals tan(pi/4 - w), so a is 0 at l = 0.5, nears 1 at low frequencies and -1 near
// l = 1. The clamp keeps its magnitude below 1, which the recursive filters need to stay stable.
float reverbCrossoverCoef(float l) {
    const float w = std::clamp(l, 0.0004f, 0.999f) * 1.5707964f;
    const float c = std::cos(w), s = std::sin(w);
    return (c - s) / (c + s);
}

// ---- the tap line ----

void ZxReverbTapLine::allocate(int samples) {
    // At least one sample, so that last is never negative and the wrap in run stays within the
    // buffer.
    length = std::max(samples, 1);
    last = length - 1;
    buffer.allocate(length + 1, 0);
    write = 0;
    tapSum = 0.0f;
}

void ZxReverbTapLine::updateTaps() {
    // Tap 0 is moved by base as well, so the pre-delay shifts the tank feed and the reflections
    // together. With each offset held to 0 .. last, write + offset stays below 2 x length and one
    // subtraction in run is enough to wrap it.
    for (int k = 0; k < 9; ++k)
        offset[k] = std::min(base + pending[k], last);
    std::copy(pendingGain, pendingGain + 8, gain);
    enabled = pendingEnabled;
    tapSum = 0.0f;
}

// Fills slots 1 to 8 only, since slot 0 belongs to setReverbDelay. Nothing is audible until
// updateTaps copies the pending values.
void ZxReverbTapLine::setPattern(const int* offsets, const float* gains, bool on) {
    std::copy(offsets, offsets + 8, pending + 1);
    std::copy(gains, gains + 8, pendingGain);
    pendingEnabled = on;
}

// Erases the sound but keeps offsets, gains and pending values, so the line goes on with the same
// layout.
void ZxReverbTapLine::clear() {
    if (buffer.data)
        std::fill(buffer.data, buffer.data + length + 1, 0.0f);
    write = 0;
    tapSum = 0.0f;
}

// ---- the early reflections ----

namespace {
// The two tables have different array types, so the choice has to be made at compile time; with a
// plain if, the branch not taken would fail to match the return type.
template <int N> const ReverbRoomRow (&roomPatterns())[kReverbRoomTypes][N] {
    if constexpr (N == 2)
        return kStereoRoomPatterns;
    else
        return kSurroundRoomPatterns;
}
} // namespace

template <int N> void ReverbEarlyReflections<N>::setSampleRate(float rate) {
    sampleRate_ = std::max(rate, kLowestRate);
    for (auto& line : lines_)
        line.allocate(2 + int(sampleRate_ * kLineSeconds));
    fade_.reset(sampleRate_);
    type_ = 0;
    lengthFactor_ = 1.0f;
    tapsActive_ = true;
    // With running_ off, the setters below go straight into the taps through change instead of
    // waiting for a fade. They come after allocate because they clamp against line.last.
    running_ = false;
    setPreDelay(0.0f);
    setReverbDelay(0.0f);
    setLength(1.0f);
    setType(0);
    running_ = true;
}

// Truncates to whole samples: v = 0.5 at 48 kHz gives about 48000 x 0.249 x 0.5 = 5976.
template <int N> int ReverbEarlyReflections<N>::delaySamples(float v) const {
    return int(sampleRate_ * kDelayScale * v);
}

// The write may touch only values that run does not read (base, pending, pendingGain,
// pendingEnabled, and the type and length they are built from). While running, the audio thread
// copies them at the fade's quiet point, so a setter that changed offset or gain directly would
// click.
template <int N> template <class Write> void ReverbEarlyReflections<N>::change(Write&& write) {
    if (!running_) {
        write();
        for (auto& line : lines_)
            line.updateTaps();
        return;
    }
    fade_.request(write);
}

template <int N> void ReverbEarlyReflections<N>::setPreDelay(float v) {
    const int n = delaySamples(v);
    change([&] {
        for (auto& line : lines_)
            line.base = std::clamp(n, 0, line.last);
    });
}

template <int N> void ReverbEarlyReflections<N>::setReverbDelay(float v) {
    const int n = delaySamples(v);
    change([&] {
        for (auto& line : lines_)
            line.pending[0] = std::clamp(n, 0, line.last);
    });
}

// Rebuilds the whole pattern, as every tap time scales with the length; the type in force is kept.
template <int N> void ReverbEarlyReflections<N>::setLength(float x) {
    change([&] {
        lengthFactor_ = x;
        buildPattern();
    });
}

template <int N> void ReverbEarlyReflections<N>::setType(int type) {
    change([&] {
        type_ = type;
        buildPattern();
    });
}

template <int N> void ReverbEarlyReflections<N>::buildPattern() {
    // A type outside 1 .. kReverbRoomTypes leaves offsets and gains at zero, and also keeps type_
    // - 1 from indexing outside the table.
    const bool on = type_ >= 1 && type_ <= kReverbRoomTypes;
    // The times shrink to 1 % at length 0 rather than collapsing onto one sample. At length 0.5
    // and 48 kHz the scale is 48000 x 0.505 = 24240, so a 34 ms tap lands at 824 samples.
    const float scale = sampleRate_ * (0.01f + 0.99f * lengthFactor_);
    for (int k = 0; k < N; ++k) {
        int offsets[8] = {};
        float gains[8] = {};
        if (on) {
            const ReverbRoomRow& row = roomPatterns<N>()[type_ - 1][k];
            for (int t = 0; t < 8; ++t) {
                offsets[t] = std::max(int(scale * row.time[t]), 0);
                gains[t] = row.gain[t];
            }
        }
        lines_[k].setPattern(offsets, gains, on);
    }
}

template <int N> void ReverbEarlyReflections<N>::clear() {
    for (auto& line : lines_)
        line.clear();
    // The active flag, the ramp and any waiting request are left alone. A fade under way therefore
    // continues at gain 0 until its ramp ends, and a pending change is still applied.
    fade_.gain = fade_.offset = fade_.slope = 0.0f;
}

template <int N>
template <bool Fade, bool Taps>
void ReverbEarlyReflections<N>::run(float* const* in, float* const* er, int frames) {
    for (int i = 0; i < frames; ++i) {
        // Taken once per sample, outside the channel loop, so that all channels share one gain and
        // the ramp advances at the sample rate.
        const float g = Fade ? fade_.next() : 1.0f;
        for (int k = 0; k < N; ++k) {
            ZxReverbTapLine& line = lines_[k];
            float* b = line.buffer.data;
            const int w = line.write;
            // Written before any tap is read, so that an offset of 0 returns the current sample.
            b[w] = in[k][i];
            // The write position moves downwards, so a sample n steps old lies at w + n. With
            // length 10, w = 7 and an offset of 5, index 12 wraps to 2.
            int r = w + line.offset[0];
            if (r > line.last)
                r -= line.length;
            const float tap0 = b[r];
            if constexpr (Taps) {
                float sum = 0.0f;
                for (int t = 0; t < 8; ++t) {
                    int rt = w + line.offset[t + 1];
                    if (rt > line.last)
                        rt -= line.length;
                    sum += line.gain[t] * b[rt];
                }
                line.tapSum = sum;
                er[k][i] = Fade ? sum * g : sum;
            }
            // The input can be overwritten here because the taps read from the line, where it was
            // stored first.
            in[k][i] = Fade ? tap0 * g : tap0;
            line.write = w > 0 ? w - 1 : line.last;
        }
    }
}

template <int N> void ReverbEarlyReflections<N>::process(float* const* in, float* const* er, int frames) {
    if (!lines_[0].buffer.data)
        return;
    // Taps whose gains are all 0 (room type "Off" applied at once) sum to 0 without reading.
    bool taps = false;
    for (const auto& line : lines_)
        for (float g : line.gain)
            taps |= g != 0.0f;
    taps &= tapsActive_;
    // After a faded change to a type without taps, tapsActive_ is false and er is left untouched,
    // so the caller must check tapsActive() before using it. When taps count as active but their
    // gains are all 0, er is cleared so that no old data remains in it.
    if (tapsActive_ && !taps)
        for (int k = 0; k < N; ++k)
            std::fill(er[k], er[k] + frames, 0.0f);
    if (fade_.active)
        taps ? run<true, true>(in, er, frames) : run<true, false>(in, er, frames);
    else
        taps ? run<false, true>(in, er, frames) : run<false, false>(in, er, frames);
    // The gain is the ramp itself on the way out (1 to 0) and 1 - ramp on the way in. The ramp
    // stops at exactly 0, so the rest of that block is silent and the offsets can jump at its end
    // unheard.
    fade_.endBlock(0.0f, 1.0f, 1.0f, -1.0f, [this] {
        for (auto& line : lines_)
            line.updateTaps();
        // buildPattern gives every line the same flag, so the first one speaks for all.
        tapsActive_ = lines_[0].enabled;
    });
}

// ---- the tank ----

void ZxReverbDelayBank::allocate(int samples) {
    length = std::max(samples, 1);
    last = length - 1;
    // All six stages get the same length, so one write index and one wrap limit serve the whole
    // bank; the stages differ only in delay.
    for (int j = 0; j < 6; ++j) {
        lines[j].allocate(length + 1, 0);
        data[j] = lines[j].data;
    }
    write = 0;
    mid = 0.0f;
}

// mid needs no reset, since run sets it before the tank reads it.
void ZxReverbDelayBank::clear() {
    for (int j = 0; j < 6; ++j)
        if (data[j])
            std::fill(data[j], data[j] + length + 1, 0.0f);
    write = 0;
}

// Run it after any change of a time, as the audio loop reads only the weights.
void ZxReverbDecay::update() {
    const float c = mainTime;
    // The mixing in ReverbTank::run raises the level by the square root of 2, so the full weight
    // of 0.7 gives a loop gain of about 0.99 and the tail still dies away.
    main = 0.7f * c;
    // Each band weight is added to main, and the sum stays within 0 .. 0.7: t = 0 gives -0.7 c and
    // cancels main, t = 0.5 adds nothing, t = 1 fills up to 0.7. With c = 0.5 and t = 0.75 the
    // band adds 0.175 to 0.35, making 0.525.
    const auto band = [c](float t) { return 0.7f * (2.0f * t - 1.0f) * (t > 0.5f ? 1.0f - c : c); };
    low = band(lowTime);
    high = band(highTime);
}

namespace {
template <int N> const int (&tankDelays())[N][6] {
    if constexpr (N == 4)
        return kStereoTankDelays;
    else
        return kSurroundTankDelays;
}
} // namespace

template <int N> void ReverbTank<N>::setSampleRate(float rate) {
    sampleRate_ = std::max(rate, kLowestRate);
    // The extra 2 samples make room for the longest stage at size 1. For a delay of 5179 at 48 kHz
    // the length is 5181 and last is 5180, which is just the 1 + 5179 that updateDelays asks for.
    for (int b = 0; b < N; ++b)
        banks_[b].allocate(2 + int(sampleRate_ * (float(tankDelays<N>()[b][5]) / 48000.0f)));
    fade_.reset(sampleRate_);
    running_ = false;
    size_ = pendingSize_ = 1.0f;
    density_ = pendingDensity_ = 1.0f;
    decay_.mainTime = decay_.lowTime = decay_.highTime = 0.5f;
    std::fill(y_, y_ + N, 0.0f);
    setDensity();
    updateDelays();
    decay_.setAmbience(0.5f);
    decay_.update();
    setLowCrossover(0.01f);
    setHighCrossover(0.9f);
    running_ = true;
}

// Higher density means stronger all-pass feedback, which smears the echoes more. At density 0 the
// gains are 0 and each stage is a plain delay; at 1 the largest gain is 0.7, below the limit of 1
// that keeps a stage stable.
template <int N> void ReverbTank<N>::setDensity() {
    for (auto& bank : banks_)
        for (int j = 0; j < 6; ++j)
            bank.k[j] = density_ * kStageRates[j];
}

// A stage reads its cell before writing it, so a delay of 0 would return the oldest sample in the
// ring; hence the minimum of 1. At size 0.5 and 48 kHz a table value of 487 becomes 1 + int(245.9)
// = 246.
template <int N> void ReverbTank<N>::updateDelays() {
    const float s = reverbRoomLengthFactor(size_) * sampleRate_;
    for (int b = 0; b < N; ++b)
        for (int j = 0; j < 6; ++j)
            banks_[b].delay[j] = std::clamp(1 + int(s * (float(tankDelays<N>()[b][j]) / 48000.0f)), 1, banks_[b].last);
}

template <int N> void ReverbTank<N>::requestSize(float x) {
    if (!running_) {
        size_ = pendingSize_ = x;
        updateDelays();
        return;
    }
    // Only the pending size is stored here. The delays themselves are recomputed on the audio
    // thread, so run never meets a half-updated set.
    fade_.request([&] { pendingSize_ = x; });
}

template <int N> void ReverbTank<N>::requestDensity(float x) {
    if (!running_) {
        density_ = pendingDensity_ = x;
        setDensity();
        return;
    }
    fade_.request([&] { pendingDensity_ = x; });
}

// Only lowers: a time already under its cap stays as it is.
template <int N> void ReverbTank<N>::capTimes(float mainCap, float bandCap) {
    decay_.mainTime = std::min(decay_.mainTime, mainCap);
    decay_.lowTime = std::min(decay_.lowTime, bandCap);
    decay_.highTime = std::min(decay_.highTime, bandCap);
    decay_.update();
}

template <int N> void ReverbTank<N>::clear() {
    for (auto& bank : banks_)
        bank.clear();
    // The last bank outputs and the crossover states go too: kept, they would seed a new tail.
    std::fill(y_, y_ + N, 0.0f);
    std::fill(hpX1_, hpX1_ + N, 0.0f);
    std::fill(hpY1_, hpY1_ + N, 0.0f);
    low_.clearStates();
    fade_.gain = fade_.offset = fade_.slope = 0.0f;
}

// Each sample mixes the previous bank outputs, splits the mix into bands, adds the input and sends
// the sum through the banks. The decay and crossover coefficients are read once at the start, so
// changes to them take effect from the next block.
template <int N> template <bool Fade> void ReverbTank<N>::run(float* const* io, int frames) {
    const float main = decay_.main, low = decay_.low, high = decay_.high;
    const float midW = decay_.midWeight, endW = decay_.endWeight;
    const float aL = low_.a, bL = low_.b, aH = aH_, bH = bH_;
    for (int i = 0; i < frames; ++i) {
        const float d = Fade ? fade_.next() : 1.0f;
        float u[N];
        // Rows of sums and differences spread each output over two banks while keeping the four
        // feeds balanced in energy, so echoes multiply without one bank dominating.
        u[0] = y_[0] - y_[1];
        u[1] = y_[2] - y_[3];
        u[2] = -y_[2] - y_[3];
        u[3] = y_[0] + y_[1];
        if constexpr (N == 5)
            u[4] = -(y_[0] + y_[1]);
        float yNew[N];
        for (int k = 0; k < N; ++k) {
            // The low-pass and the high-pass see the same input, so the previous input is stored
            // alike for both; these lines do the work of ReverbLowpass::run in place.
            const float lp = (u[k] + low_.x1[k]) * bL + aL * low_.y1[k];
            const float hp = (u[k] - hpX1_[k]) * bH + aH * hpY1_[k];
            low_.x1[k] = hpX1_[k] = u[k];
            low_.y1[k] = lp;
            hpY1_[k] = hp;
            const float in = io[N == 4 ? (k & 1) : k][i];
            float x = main * u[k] + low * lp + high * hp + in;
            if constexpr (Fade)
                x *= d;
            // The tiny constant keeps a fading tail from sinking into subnormal numbers, which are
            // slow to compute. In a fade, d scales the input and also every stage read, so old
            // contents cannot leak out at full level while the delays change.
            yNew[k] = banks_[k].template run<Fade>(x + ZxReverbDelayBank::kAntiDenormal, d);
        }
        // Output is written only after every bank has run, because banks 2 and 3 read the same io
        // channels as banks 0 and 1. The end taps come from y_, still the previous sample's
        // outputs, while mid is already this sample's.
        if constexpr (N == 4) {
            io[0][i] = (y_[0] + y_[2]) * endW + (banks_[0].mid + banks_[2].mid) * midW;
            io[1][i] = (y_[1] + y_[3]) * endW + (banks_[1].mid + banks_[3].mid) * midW;
        } else {
            for (int k = 0; k < N; ++k)
                io[k][i] = endW * y_[k] + midW * banks_[k].mid;
        }
        // Replaced only now, so all banks work from the same previous sample and their order does
        // not matter.
        std::copy(yNew, yNew + N, y_);
    }
}

template <int N> void ReverbTank<N>::process(float* const* io, int frames) {
    if (!banks_[0].data[0])
        return;
    if (fade_.active)
        run<true>(io, frames);
    else
        run<false>(io, frames);
    // Filter states are flushed once per block, which is often enough to stop them lingering at
    // subnormal values in silence.
    low_.flush();
    for (float& y : hpY1_)
        if (std::fabs(y) < kFilterFlush)
            y = 0.0f;
    // The fade bottoms out at 1e-5 instead of 0: gain runs from 1 to 1e-5, then from 1e-5 back to
    // 1. The current values must be copied before setDensity and updateDelays, which read them.
    fade_.endBlock(1e-5f, 0.99999f, 1.0f, -0.99999f, [this] {
        density_ = pendingDensity_;
        setDensity();
        size_ = pendingSize_;
        updateDelays();
    });
}

// The member templates are defined in this source file and the header declares these forms extern,
// so another channel count needs a line both here and there.
template class ReverbEarlyReflections<2>;
template class ReverbEarlyReflections<5>;
template class ReverbTank<4>;
template class ReverbTank<5>;

// ---- tables ----

const int kStereoTankDelays[4][6] = {
    {487, 719, 1069, 1567, 2309, 3407},
    {509, 761, 1123, 1657, 2447, 3607},
    {659, 971, 1433, 2113, 3119, 4603},
    {739, 1093, 1613, 2381, 3511, 5179},
};

// The last column must stay the largest of its row, because setSampleRate sizes the whole bank by
// it and updateDelays clamps longer stages.
const int kSurroundTankDelays[5][6] = {
    {479, 719, 1061, 1567, 2309, 3407},  {503, 761, 1123, 1657, 2447, 3607},  {659, 971, 1433, 2113, 3119, 4603},
    {739, 1093, 1613, 2381, 3511, 5179}, {751, 1103, 1627, 2399, 3541, 5227},
};

// Yields a braced list in seconds that fills ReverbRoomRow::time, so 34.000 becomes 0.034. Tap
// order within a row is free, as run sums them, and unused slots carry gain 0.
#define MS(a, b, c, d, e, f, g, h) {a * 1e-3f, b * 1e-3f, c * 1e-3f, d * 1e-3f, e * 1e-3f, f * 1e-3f, g * 1e-3f, h * 1e-3f}
// Times in ms at length factor 1, gains as applied; left row, then right row.
const ReverbRoomRow kStereoRoomPatterns[kReverbRoomTypes][2] = {
    {{MS(11.667f, 12.104f, 14.188f, 16.604f, 19.771f, 22.958f, 24.542f, 34.000f),
      {0.832536f, 0.694075f, -0.242984f, 0.30136f, 0.255024f, 0.284176f, -0.350016f, 0.195472f}},
     {MS(10.333f, 10.604f, 12.792f, 13.542f, 13.875f, 20.604f, 23.146f, 32.125f),
      {0.469448f, 0.5036f, 0.404192f, 0.297224f, 0.317016f, 0.37332f, 0.180544f, 0.1948f}}},
    {{MS(15.354f, 17.000f, 17.771f, 19.125f, 23.063f, 23.667f, 28.396f, 36.292f),
      {0.284425f, 0.232255f, 0.607395f, 0.322455f, 0.444085f, -0.30865f, 0.319865f, 0.47257f}},
     {MS(15.438f, 17.042f, 18.104f, 18.750f, 19.042f, 23.000f, 28.750f, 32.000f),
      {0.412065f, 0.2591f, 0.50637f, -0.496555f, 0.473115f, 0.516975f, 0.51047f, 0.326565f}}},
    {{MS(11.771f, 12.958f, 13.979f, 20.958f, 21.521f, 25.271f, 30.563f, 41.729f),
      {0.729624f, -0.353668f, 0.419853f, 0.338919f, 0.333886f, -0.274218f, 0.339311f, -0.269829f}},
     {MS(12.250f, 13.646f, 14.729f, 19.750f, 20.729f, 27.667f, 34.833f, 40.208f),
      {0.712194f, 0.232862f, 0.174216f, 0.523712f, -0.505939f, 0.327033f, 0.200718f, 0.256207f}}},
    {{MS(22.063f, 30.354f, 30.417f, 32.813f, 39.563f, 43.646f, 43.729f, 44.625f),
      {-0.251562f, -0.721356f, -0.331242f, -0.24669f, 0.274248f, 0.31488f, 0.242184f, 0.223692f}},
     {MS(26.125f, 28.792f, 29.375f, 30.938f, 32.083f, 39.563f, 42.750f, 42.813f),
      {0.40986f, 0.529176f, -0.44172f, 0.278706f, 0.285198f, 0.330864f, 0.417012f, 0.431172f}}},
    {{MS(20.146f, 20.375f, 23.000f, 24.813f, 25.125f, 29.479f, 39.813f, 42.104f),
      {0.524382f, -0.476592f, 0.552264f, -0.667308f, -0.369954f, 0.3021f, 0.303492f, -0.345264f}},
     {MS(19.354f, 19.479f, 24.188f, 26.000f, 26.271f, 30.396f, 35.458f, 42.750f),
      {-0.681006f, 0.445806f, -0.272988f, -0.25389f, -0.338958f, 0.339348f, -0.277428f, -0.219354f}}},
    {{MS(21.292f, 21.667f, 26.708f, 34.208f, 38.604f, 40.750f, 41.479f, 43.042f),
      {-0.53475f, -1.00253f, 0.284214f, -0.43266f, 0.644394f, 0.423786f, 0.682578f, 0.355344f}},
     {MS(19.292f, 19.625f, 24.875f, 25.083f, 31.667f, 31.896f, 32.250f, 43.792f),
      {-0.573654f, 0.40425f, -0.362364f, 0.342882f, -0.358218f, 0.392778f, -0.359874f, 0.602772f}}},
    {{MS(12.188f, 17.667f, 18.813f, 19.313f, 25.542f, 26.938f, 28.125f, 36.625f),
      {0.361098f, 0.695412f, -0.49791f, -0.48156f, 0.473856f, -0.449418f, -0.428694f, 0.364458f}},
     {MS(13.708f, 15.438f, 15.688f, 17.708f, 18.167f, 30.458f, 42.354f, 53.563f),
      {0.573654f, 0.573654f, -0.503094f, -0.557376f, -0.399162f, 0.438174f, 0.459354f, 0.449934f}}},
    {{MS(24.583f, 32.771f, 32.813f, 32.917f, 34.333f, 34.688f, 34.875f, 35.292f),
      {0.13334f, 1.25296f, -0.269135f, 0.124295f, 0.146035f, 0.099875f, -0.169225f, 0.193625f}},
     {MS(24.563f, 24.646f, 34.729f, 34.833f, 35.167f, 37.604f, 40.479f, 40.875f),
      {0.365565f, -0.223855f, 0.22463f, -0.16161f, 0.155585f, 0.14027f, 1.3739f, 0.16254f}}},
    {{MS(23.688f, 25.667f, 27.042f, 27.500f, 34.479f, 37.729f, 40.063f, 42.354f),
      {0.433616f, 0.408896f, 0.698416f, 0.492736f, -0.59104f, -0.43512f, -0.373776f, -0.402352f}},
     {MS(23.021f, 24.375f, 28.417f, 32.896f, 35.438f, 39.208f, 41.000f, 43.938f),
      {0.530754f, 0.482624f, -0.499333f, -0.369072f, -0.517152f, -0.274544f, -0.299984f, -0.293504f}}},
    {{MS(17.292f, 21.229f, 30.333f, 32.229f, 32.479f, 37.313f, 43.167f, 46.667f),
      {0.32359f, 0.39914f, 0.34673f, 0.6442f, 0.46935f, 0.41975f, 0.25852f, 0.23361f}},
     {MS(18.938f, 23.875f, 33.417f, 36.521f, 37.521f, 41.813f, 42.417f, 47.125f),
      {-0.52239f, -0.89114f, -0.47424f, 0.23632f, 0.27829f, -0.3126f, 0.29853f, -0.29107f}}},
    {{MS(29.833f, 33.479f, 33.813f, 37.375f, 41.104f, 47.500f, 49.896f, 56.708f),
      {0.683891f, 0.3767f, 0.64342f, 0.39039f, 0.2133f, -0.1406f, 0.13995f, 0.26091f}},
     {MS(28.396f, 31.042f, 32.625f, 33.104f, 36.083f, 38.667f, 49.896f, 56.688f),
      {0.245016f, 0.65087f, 0.79616f, -0.4926f, 0.32099f, 0.31842f, 0.19633f, 0.21453f}}},
    {{MS(27.042f, 30.521f, 40.667f, 43.021f, 46.375f, 50.896f, 52.896f, 57.271f),
      {0.10439f, 0.66967f, 0.554854f, 0.279046f, -0.13264f, 0.457274f, 0.285549f, 0.156915f}},
     {MS(29.292f, 32.604f, 29.375f, 42.688f, 44.167f, 50.896f, 52.833f, 57.313f),
      {0.100966f, 0.19305f, 0.621837f, 0.222675f, -0.136352f, 0.500237f, 0.209734f, -0.227603f}}},
    {{MS(20.100f, 31.125f, 43.958f, 45.917f, 61.646f, 82.125f, 91.583f, 109.667f),
      {0.337858f, 0.25527f, 0.37068f, 0.25644f, -0.203f, 0.51463f, 0.2751f, -0.26363f}},
     {MS(20.104f, 32.979f, 43.063f, 44.729f, 60.042f, 61.667f, 82.188f, 109.583f),
      {-0.31988f, 0.28608f, 0.29308f, -0.45446f, 0.25293f, -0.25733f, 0.60743f, -0.41735f}}},
    {{MS(34.000f, 48.000f, 82.000f, 94.000f, 104.000f, 0.0f, 0.0f, 0.0f),
      {0.423759f, 0.282506f, 0.282506f, 0.282506f, 0.282506f, 0.0f, 0.0f, 0.0f}},
     {MS(34.000f, 66.000f, 82.000f, 90.000f, 98.000f, 0.0f, 0.0f, 0.0f),
      {0.423759f, 0.226005f, 0.282506f, 0.282506f, 0.282506f, 0.0f, 0.0f, 0.0f}}},
    {{MS(100.000f, 130.000f, 162.000f, 174.000f, 184.000f, 0.0f, 0.0f, 0.0f),
      {0.282506f, 0.226005f, 0.226005f, 0.226005f, 0.226005f, 0.0f, 0.0f, 0.0f}},
     {MS(100.000f, 148.000f, 162.000f, 170.000f, 178.000f, 0.0f, 0.0f, 0.0f),
      {0.282506f, 0.141253f, 0.226005f, 0.226005f, 0.226005f, 0.0f, 0.0f, 0.0f}}},
};
#undef MS

// ---- display ----

const kxParameterTypeSquared kReverbPreDelayType("%.0f", "ms", 0.0f, 250.0f);
const kxParameterTypeExp kReverbLowCutType(nullptr, "Hz", 20.0f, 1000.0f);
const kxParameterTypeExp kReverbHighCutType(nullptr, "Hz", 1000.0f, 20000.0f);
const kxParameterTypeBiPercent kReverbBiPercentType("%+.0f", "%", -100.0f, 100.0f);
const kxParameterTypeExp kReverbFreqHighType(nullptr, "Hz", 2000.0f, 20000.0f);
const kxParameterTypeExp kReverbFreqLowType(nullptr, "Hz", 20.0f, 2000.0f);

// Interpolates the logarithm, so equal steps in x multiply the time by equal factors; knots must
// therefore be positive and at least two. The stereo knots at x = 0.25 give p = 2.5 and the
// geometric mean of 1.317 and 1.640, about 1.47 s. Limiting i to count - 2 lets the last knot be
// reached with f = 1.
float ReverbDecayKnots::at(float x) const {
    const float p = std::clamp(x, 0.0f, last()) / step;
    const int i = std::min(int(p), count - 2);
    const float f = p - float(i);
    return seconds[i] * std::pow(seconds[i + 1] / seconds[i], f);
}

namespace {
// Grows without bound towards x = 1, so callers must stay below it: 0 gives 0.45 and 0.99 gives
// 144.
float formulaSeconds(float x) {
    return (x + 0.45f) / (1.0f - x);
}
constexpr float kInfiniteAbove = 0.99f;
} // namespace

float kxParameterTypeW2RevT::seconds(float x) const {
    const float top = knots_.last();
    x = std::min(x, kInfiniteAbove);
    return room_ * (x <= top ? knots_.at(x) : knots_.at(top) * formulaSeconds(x) / formulaSeconds(top));
}

ReverbRoomTimeTypes::ReverbRoomTimeTypes(ReverbDecayKnots knots) {
    for (int i = 0; i <= kSteps; ++i)
        types_.emplace_back(knots, reverbRoomLengthFactor(float(i) / float(kSteps)));
}

// Rounds to the nearest percent, so 0.337 picks entry 34. The pointer stays valid as long as this
// object lives, since the deque is filled only in the constructor.
const kxParameterTypeW2RevT* ReverbRoomTimeTypes::forRoomSize(float x) const {
    return &types_[size_t(std::lround(std::clamp(x, 0.0f, 1.0f) * float(kSteps)))];
}

void kxParameterTypeW2RevT::toText(char* out, int size, float x) const {
    if (x > kInfiniteAbove) {
        orb::formatC(out, size, "%s", "+inf");
        return;
    }
    orb::formatC(out, size, format, double(seconds(x)));
}

float kxParameterTypeW2RevT::fromText(const char* text, float current) const {
    const char* word = text;
    while (word && (*word == ' ' || *word == '+'))
        ++word;
    if (typedTextStartsWith(word, "inf")) // the text shown at the top of the range
        return 1.0f;
    // NaN serves as the fallback because any real number, 0 included, could have been typed.
    float t = orb::scanFiniteFloat(text, std::nanf(""));
    if (std::isnan(t))
        return current;
    if (const float scale = typedUnitScale(text, nullptr, "s"); scale > 0.0f) // a time typed in ms
        t *= scale;
    if (t > seconds(kInfiniteAbove))
        return 1.0f;
    // Bisection works because seconds rises with x; times shorter than the one at 0 return 0.
    return reverbDecayValue([this](float x) { return seconds(x); }, t, kInfiniteAbove);
}

// RT60 of each reverb's tail (Schroeder decay, -5 .. -35 dB) at its decay value 0, 0.1, 0.2 ..
// (the economy reverb's in steps of 0.05: its decay bends at the bottom), with every other value
// at its default; the same within 2 % at 32 and 48 kHz.
namespace {
const float kStereoDecaySeconds[] = {0.359f, 1.022f, 1.317f, 1.640f, 2.034f, 2.566f, 3.407f, 4.830f, 7.587f, 15.33f};
const float kSurroundDecaySeconds[] = {0.312f, 0.770f, 1.030f, 1.434f, 1.984f, 2.631f, 3.472f, 4.773f, 7.277f, 14.75f};
// Eleven values reach x = 1, whereas the ten of the stereo and surround tables end at 0.9. Entries
// must rise within each table, or the search from text back to value would fail.
const float kSpringDecaySeconds[] = {1.135f, 1.277f, 1.429f, 1.601f, 1.826f, 2.134f,
                                     2.520f, 3.055f, 3.824f, 5.045f, 7.259f};
const float kEconomyDecaySeconds[] = {0.267f, 0.477f, 0.645f, 0.836f, 1.008f, 1.176f, 1.349f,
                                      1.574f, 1.836f, 2.114f, 2.451f, 2.836f, 3.269f, 3.766f,
                                      4.330f, 4.973f, 5.695f, 6.521f, 7.456f, 8.511f, 9.706f};
// Takes the array by reference so that the count follows from its size. Only a pointer is kept, so
// the array must outlive the knots, as these constants do.
template <size_t N> constexpr ReverbDecayKnots knots(const float (&s)[N], float step = 0.1f) {
    return {s, int(N), step};
}
} // namespace
// constinit forces these to be set at compile time, so static objects in other source files can
// copy them whatever the order of start-up.
constinit const ReverbDecayKnots kStereoDecayKnots = knots(kStereoDecaySeconds);
constinit const ReverbDecayKnots kSurroundDecayKnots = knots(kSurroundDecaySeconds);
constinit const ReverbDecayKnots kSpringDecayKnots = knots(kSpringDecaySeconds);
// The step has to match the table: 21 values at 0.05 end at x = 1.
constinit const ReverbDecayKnots kEconomyDecayKnots = knots(kEconomyDecaySeconds, 0.05f);

} // namespace Orb::Zx
