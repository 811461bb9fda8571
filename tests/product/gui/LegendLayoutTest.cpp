// The legends of the editor's artwork, read from its images at 100 % and 200 %: clear of the
// edges of the plates and buttons they stand on, the names of a kind starting at one left edge,
// and the arpeggiator's mode legends on the rays their positions' pointers show.
#include "product/artwork/ProductArtwork.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

struct Variant {
    const char* suffix;
    int ratio;
};
const Variant kVariants[] = {{"", 1}, {"@2x", 2}};

QImage artwork(const QString& name, const Variant& v) {
    registerProductArtwork();
    return QImage(QStringLiteral(":/png/") + name + QString::fromLatin1(v.suffix) + QStringLiteral(".png"))
        .convertToFormat(QImage::Format_ARGB32);
}

int luminance(QRgb c) {
    return (qRed(c) * 299 + qGreen(c) * 587 + qBlue(c) * 114) / 1000;
}

// A legend's strokes, antialiased edges included, stand this far from their face's brightness.
constexpr int kInkContrast = 48;

} // namespace

// Every lock button's legend keeps 2 px of its face clear on both sides: of the columns 6..25
// inside the face's bevel, the ink stays within 8..23.
TEST(LegendLayout, LockButtonLegendsKeepTwoPixelsOffTheFacesSides) {
    for (const Variant& v : kVariants)
        for (const char* name : {"ENV", "FX", "MOD", "VTA", "VTF", "VTO"})
            for (const char* state : {"On", "Off"}) {
                const std::string what = std::string(name) + state + v.suffix;
                SCOPED_TRACE(what);
                const QImage img = artwork(QStringLiteral("LockButtons/%1%2").arg(name, state), v);
                ASSERT_EQ(img.size(), QSize(29, 21) * v.ratio);
                const int r = v.ratio;
                int left = img.width(), right = -1;
                // The legend's rows, below the padlock and above the bevel, against the blank
                // face row between the padlock and the legend.
                const int blank = 11 * r;
                for (int y = blank + 1; y < 17 * r; ++y)
                    for (int x = 6 * r; x < 26 * r; ++x)
                        if (std::abs(luminance(img.pixel(x, y)) - luminance(img.pixel(x, blank))) > kInkContrast) {
                            left = std::min(left, x);
                            right = std::max(right, x);
                        }
                ASSERT_GE(right, 0) << "no legend";
                EXPECT_GE(left, 8 * r);
                EXPECT_LE(right, 24 * r - 1);
            }
}

// The bottom strip's legends keep 2 px of their plate's face between their ink and the plate's
// edge (its 1 px line and the highlight inside it), at the left and right of the effects' and
// master's plates.
TEST(LegendLayout, BottomStripLegendsKeepTwoPixelsOffThePlatesEdges) {
    struct Plate {
        const char* name;
        int left, width;
    };
    const Plate plates[] = {{"MOD FX", 716, 96}, {"DELAY", 815, 148}, {"MASTER", 966, 56}};
    for (const Variant& v : kVariants) {
        const QImage img = artwork(QStringLiteral("LumoraBottomFrame"), v);
        ASSERT_EQ(img.size(), QSize(1024, 128) * v.ratio);
        const int r = v.ratio;
        for (const Plate& p : plates) {
            SCOPED_TRACE(std::string(p.name) + v.suffix);
            // The highlight and two face columns inside each edge line, over the rows of the two
            // rows of knobs' legends (the knobs' scales stand above them), against the same
            // columns in a row above them.
            const int right = p.left + p.width - 1;
            for (const int first : {p.left + 1, right - 3}) {
                const int blank = 20 * r;
                int touching = 0;
                for (const int band : {50, 103})
                    for (int y = band * r; y < (band + 16) * r; ++y)
                        for (int x = first * r; x < (first + 3) * r; ++x)
                            touching +=
                                std::abs(luminance(img.pixel(x, y)) - luminance(img.pixel(x, blank))) > kInkContrast;
                EXPECT_EQ(touching, 0) << "legend ink within 2 px of the plate's edge, in x " << first << ".."
                                       << first + 2;
            }
        }
    }
}

// One rule per kind: the envelopes' names start at one left edge, and both oscillators'
// headings start at the same place of their plates.
TEST(LegendLayout, NamesOfAKindStartAtOneLeftEdge) {
    for (const Variant& v : kVariants)
        for (const char* page : {"LumoraBackground", "LumoraBackgroundB"}) {
            SCOPED_TRACE(std::string(page) + v.suffix);
            const QImage img = artwork(QString::fromLatin1(page), v);
            ASSERT_EQ(img.size(), QSize(1024, 462) * v.ratio);
            const int r = v.ratio;
            // The leftmost column in the rows [top, top + height) whose pixels match.
            const auto leftmost = [&](int x0, int x1, int top, int height, auto matches) {
                for (int x = x0 * r; x < x1 * r; ++x)
                    for (int y = top * r; y < (top + height) * r; ++y)
                        if (matches(img.pixel(x, y)))
                            return x;
                return -1;
            };
            const auto amber = [](QRgb c) { return qRed(c) > 200 && qGreen(c) > 90 && qBlue(c) < 110; };
            const int env12 = leftmost(340, 420, 249, 12, amber), env3 = leftmost(340, 420, 312, 12, amber),
                      env4 = leftmost(340, 420, 372, 12, amber);
            ASSERT_GE(env12, 0);
            EXPECT_EQ(env12, env3);
            EXPECT_EQ(env12, env4);
            // The headings' cream letters (their rules are dimmer).
            const auto cream = [](QRgb c) { return luminance(c) > 180; };
            const int osc1 = leftmost(6, 270, 6, 13, cream), osc2 = leftmost(6, 270, 234, 13, cream);
            ASSERT_GE(osc1, 0);
            EXPECT_EQ(osc1, osc2);
        }
}

// Each of the arpeggiator mode selector's positions has its legend on the ray its pointer shows:
// walking out from the selector's centre along the ray, past the chicken head's reach, the walk
// meets legend ink.
TEST(LegendLayout, ArpeggiatorModeLegendsStandOnTheirPositionsRays) {
    // The selector's centre in the bottom strip, and its positions' angles (clockwise from
    // straight down, as the chicken head's frames are drawn).
    const QPointF centre(96, 90);
    const double angles[] = {100, 100 + 160.0 / 3, 100 + 320.0 / 3, 260};
    const char* names[] = {"UP", "DOWN", "U+D", "RND"};
    for (const Variant& v : kVariants) {
        const QImage img = artwork(QStringLiteral("LumoraBottomFrame"), v);
        const int r = v.ratio;
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE(std::string(names[k]) + v.suffix);
            const double a = angles[k] * M_PI / 180.0;
            bool met = false;
            for (double d = 24; d <= 45 && !met; d += 0.25) {
                const QPointF at = centre + QPointF(-std::sin(a), std::cos(a)) * d;
                met = luminance(img.pixel(int(at.x() * r), int(at.y() * r))) > 150;
            }
            EXPECT_TRUE(met) << "no legend on the ray at " << angles[k] << " degrees";
        }
    }
}
