/*
 * Checks the reduced view of a sample that a waveform display draws from. The overview keeps one
 * min/max pair per 40 frames, scaled by a display gain that lifts quiet samples. getColumns turns
 * a start and width, given as fractions of the sample, into one pair per column, taking them from
 * the entries or, when zoomed in, from the data. The tests build samples in memory and compare
 * results with directScan, which finds the same extremes by brute force; the last one covers
 * arguments outside the valid range.
 */
#include "engine/content/WaveformOverview.h"

#include "tests/engine/content/MemorySample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using Orb::Zx::OverviewPair;
using Orb::Zx::Sample;
using Orb::Zx::WaveformOverview;
using zxtest::memorySample;
using zxtest::sampleValue;

namespace {

// A decaying tone with bursts, peaking at `peak`: every column of a display sees a different range.
std::vector<double> testSignal(int frames, int channels, double peak) {
    std::vector<double> v(size_t(frames) * size_t(channels));
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c) {
            // The envelope runs from 0.2 to 1.0, so no value exceeds peak, and the second channel
            // has its own frequency and phase.
            const double env = 0.2 + 0.8 * std::fabs(std::sin(f * 0.0007));
            v[size_t(f * channels + c)] = peak * env * std::sin(f * 0.031 * (c + 1) + 0.3 * c);
        }
    return v;
}

// Extremes of the interleaved values from .. to - 1, in full-scale units.
std::pair<double, double> directScan(const Sample& s, int64_t from, int64_t to) {
    // An empty range returns these start values, with lo above hi, so callers must pass at least
    // one value.
    double lo = 1e9, hi = -1e9;
    for (int64_t i = from; i < to; ++i) {
        lo = std::min(lo, sampleValue(s, i));
        hi = std::max(hi, sampleValue(s, i));
    }
    return {lo, hi};
}

} // namespace

TEST(WaveformOverview, EntriesAndDisplayGainFollowThePeakInEveryForm) {
    const struct {
        int depth, channels, frames;
        double peak;
    } cases[] = {{16, 2, 1000, 0.9}, {32, 1, 4001, 0.25}, {24, 2, 3000, 0.5}, {16, 1, 999, 0.01}, {32, 2, 41, 1.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.depth << " bit, " << c.channels << " channels, peak " << c.peak);
        auto s = memorySample(testSignal(c.frames, c.channels, c.peak), c.channels, c.depth);
        WaveformOverview o(s.get(), nullptr);
        const int64_t total = int64_t(c.channels) * c.frames, block = 40 * c.channels;
        // Rounds up, so a short last block still gets an entry: 41 stereo frames are 82 values in
        // blocks of 80, which makes 2 entries.
        ASSERT_EQ(o.entryCount(), int((total + block - 1) / block));
        const auto [lo, hi] = directScan(*s, 0, total);
        const double peak = std::max(hi, -lo);
        // The gain is one over the square root of the peak: a peak of 0.25 gives 2, which raises
        // it to 0.5 rather than to full scale. The margin grows with the gain so that quiet
        // samples are held to the same relative precision.
        EXPECT_NEAR(o.displayGain(), 1.0 / std::sqrt(peak), 1e-3 / std::sqrt(peak)) << "24-bit data is decoded as 24-bit";
        for (int e = 0; e < o.entryCount(); ++e) {
            // Each entry also takes in the first value of the next block.
            const auto [elo, ehi] = directScan(*s, e * block, std::min<int64_t>((e + 1) * block + 1, total));
            // Two truncations: before the display gain (one unit, scaled by it) and after it.
            const double slack = o.displayGain() + 1.0;
            EXPECT_NEAR(o.entry(e).min, elo * 32767 * o.displayGain(), slack) << "entry " << e;
            EXPECT_NEAR(o.entry(e).max, ehi * 32767 * o.displayGain(), slack) << "entry " << e;
        }
    }
    auto silent = memorySample(std::vector<double>(500, 0.0), 1, 16);
    WaveformOverview quiet(silent.get(), nullptr);
    // Silence is treated as a peak of 0.001 / 32768, which keeps the gain finite at about 5724.
    EXPECT_NEAR(quiet.displayGain(), 1.0 / std::sqrt(0.001 / 32768.0), 1.0);
    EXPECT_EQ(quiet.entry(3).min, 0);
    EXPECT_EQ(quiet.entry(3).max, 0);
    // Values beyond full scale count towards the peak, here 3.0, but are clipped to 1 before the
    // gain. Both 2.5 and -3.0 thus end at 32767 / sqrt(3), about 18918 in size.
    auto loud = memorySample({0.5, 2.5, -3.0, 0.1}, 1, 32);
    WaveformOverview clipped(loud.get(), nullptr);
    EXPECT_EQ(clipped.entry(0).min, int16_t(-32767 / std::sqrt(3.0)));
    EXPECT_EQ(clipped.entry(0).max, int16_t(32767 / std::sqrt(3.0)));
}

// Whole views read the entries, zoomed views the data; either way each column shows the
// extremes of its own range of the data, scaled by the display gain and the 16.16 gain.
TEST(WaveformOverview, ColumnsMatchADirectScanOverWholeAndZoomedRanges) {
    const struct {
        int depth, channels;
        float start, width;
        int columns;
        // In 16.16 form 65536 is 1.0, so the cases use gains of 1, one half and 2.
        int32_t gain;
    } cases[] = {
        {16, 2, 0.0f, 1.0f, 200, 65536},  {32, 1, 0.0f, 1.0f, 300, 32768}, {24, 2, 0.25f, 0.5f, 100, 65536},
        {16, 2, 0.3f, 0.01f, 120, 65536}, {32, 2, 0.6f, 0.02f, 64, 131072}, {24, 1, 0.1f, 0.005f, 50, 65536},
    };
    const int frames = 48000;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.depth << " bit x" << c.channels << " start " << c.start << " width "
                                          << c.width << " gain " << c.gain);
        auto s = memorySample(testSignal(frames, c.channels, 0.6), c.channels, c.depth);
        WaveformOverview o(s.get(), nullptr);
        std::vector<OverviewPair> out(size_t(c.columns));
        o.getColumns(c.start, c.width, c.gain, c.columns, out.data());
        const double scale = o.displayGain() * 32768.0 * c.gain / 65536.0;
        const int64_t ch = c.channels;
        // Entries serve as long as there is at least one per column. 48000 frames make 1200
        // entries: the full width has enough for 200 columns, while a width of 0.01 has 12 for 120
        // columns and goes to the data.
        const bool fromEntries = int(float(o.entryCount()) * c.width) >= c.columns;
        int64_t from = 0;
        int firstEntry = int(float(o.entryCount()) * c.start);
        const int64_t startFrame = int64_t(float(frames) * c.start);
        if (!fromEntries)
            from = startFrame * ch;
        for (int j = 0; j < c.columns; ++j) {
            int64_t to;
            if (fromEntries) {
                // Repeats the float steps and truncations in this order, because other rounding
                // could move a border by an entry. With 1200 entries and 200 columns, column 0
                // covers entry 0, column 1 entries 1 to 6 and column 2 entries 7 to 12.
                const int last = std::min(o.entryCount() - 1, int(float(o.entryCount()) * c.start) +
                                                                  int(float(int(float(o.entryCount()) * c.width)) /
                                                                      float(c.columns) * float(j)));
                from = int64_t(firstEntry) * 40 * ch;
                // The extra value is the first of the next block, which each entry includes.
                to = std::min<int64_t>((last + 1) * 40 * ch + 1, frames * ch);
                firstEntry = last + 1;
            } else {
                const int64_t offset = int64_t(float(frames) * c.width * (1.0f / float(c.columns)) * float(j));
                // Column 0 covers just the start frame. At 4 frames per column, the next one
                // covers the start to start + 3, and the one after start + 3 to start + 7.
                to = (j == 0 ? startFrame + 1 : startFrame + offset) * ch;
            }
            const auto [lo, hi] = directScan(*s, from, to);
            EXPECT_NEAR(out[size_t(j)].min, std::clamp(lo * scale, -32768.0, 32767.0), 3.0) << "column " << j;
            EXPECT_NEAR(out[size_t(j)].max, std::clamp(hi * scale, -32768.0, 32767.0), 3.0) << "column " << j;
            if (!fromEntries)
                from = to - ch; // zoomed columns overlap by one frame
        }
    }
}

TEST(WaveformOverview, OutOfRangeRequestsAreClampedAndNeverReadOutsideTheData) {
    auto s = memorySample(testSignal(4000, 2, 0.5), 2, 16);
    WaveformOverview o(s.get(), nullptr);
    std::vector<OverviewPair> reference(40), out(40);
    o.getColumns(0.0f, 1.0f, 65536, 40, reference.data());
    // Each of these must act like the whole view: a negative or NaN start counts as 0, and a width
    // beyond the sample as 1.
    const struct {
        float start, width;
    } same[] = {{-0.5f, 1.0f}, {NAN, 1.0f}, {0.0f, 7.0f}, {-INFINITY, INFINITY}};
    for (const auto& c : same) {
        // Cleared for each case, so that leftover results cannot pass for new ones.
        std::fill(out.begin(), out.end(), OverviewPair{});
        o.getColumns(c.start, c.width, 65536, 40, out.data());
        for (int j = 0; j < 40; ++j) {
            EXPECT_EQ(out[size_t(j)].min, reference[size_t(j)].min) << c.start << " " << c.width << " column " << j;
            EXPECT_EQ(out[size_t(j)].max, reference[size_t(j)].max) << c.start << " " << c.width << " column " << j;
        }
    }
    // Past the end, whether from the entries or the data: columns stay within the sample.
    for (float width : {1.0f, 0.001f}) {
        // 4000 frames give 100 entries, so the width of 1 is enough for 40 columns and uses
        // entries, while 0.001 uses the data.
        o.getColumns(0.9f, width, 65536 * 40, 40, out.data());
        o.getColumns(1.0f, width, 65536, 40, out.data());
        o.getColumns(NAN, NAN, 65536, 40, out.data());
    }
    // Marker values show whether a call with zero or fewer columns, or one on an empty sample,
    // touches the output.
    out[0] = {7, 9};
    o.getColumns(0.0f, 1.0f, 65536, 0, out.data());
    o.getColumns(0.0f, 1.0f, 65536, -3, out.data());
    EXPECT_EQ(out[0].min, 7) << "no columns asked, nothing written";
    auto empty = memorySample({}, 1, 16);
    WaveformOverview none(empty.get(), nullptr);
    EXPECT_EQ(none.entryCount(), 0);
    none.getColumns(0.0f, 1.0f, 65536, 40, out.data());
    EXPECT_EQ(out[0].min, 7) << "an overview without entries leaves the output alone";
}
