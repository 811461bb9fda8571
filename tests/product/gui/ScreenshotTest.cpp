// Golden pictures of the editor with each page open, rendered as `lumora screenshot` renders
// them and compared with a small per-pixel tolerance. LUMORA_WRITE_GOLDEN=1 rewrites them.
#include "tests/kxRTAS/kxQtGUI/PixelTestSupport.h"
#include "tests/product/gui/EditorRig.h"

#include "kxRTAS/kxQtGUI/RenderData.h"
#include "kxRTAS/kxQtGUI/kxPoti.h"
#include "shell/gui/CTesseraController.h"
#include "shell/gui/MultiPurposeDisplay.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPainter>

#include <cstdlib>
#include <string>

using lumora::test::EditorRig;

namespace {

const QString kFixtures = QStringLiteral(LUMORA_SOURCE_DIR "/tests/product/gui/fixtures/");
constexpr int kChannelTolerance = 24;   // text antialiasing differs a little between font setups
constexpr double kPixelShare = 0.002;   // of the pixels may differ by more

struct Golden {
    const char* page;
    QSize size;
    // At 100 %: a blurred backdrop whose shading is drawn at random, left out of the comparison,
    // and the sharp panel inside it, compared pixel by pixel as the rest of the page is.
    QRect blurred = {};
    QRect sharp = {};
};

const Golden kGoldens[] = {
    {"PlayPage", {1024, 645}},
    {"PlayPageB", {1024, 645}},
    {"EasyPage", {1024, 421}},
    {"SetupPage", {1024, 645}, {0, 57, 1024, 459}, {271, 135, 510, 271}},
};

int channelDistance(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)),
                     std::abs(qAlpha(a) - qAlpha(b))});
}

// Pixels beyond the tolerance, outside the blurred backdrop.
int differingPixels(const QImage& shot, const QImage& golden, const Golden& g, qreal ratio) {
    const QRect blurred(g.blurred.topLeft() * ratio, g.blurred.size() * ratio);
    const QRect sharp(g.sharp.topLeft() * ratio, g.sharp.size() * ratio);
    int differing = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (!blurred.contains(x, y) || sharp.contains(x, y))
                differing += channelDistance(shot.pixel(x, y), golden.pixel(x, y)) > kChannelTolerance;
    return differing;
}

} // namespace

TEST(EditorScreenshot, EveryPageMatchesItsGolden) {
    EditorRig rig;
    ASSERT_NE(rig.gui, nullptr);
    // The product name the display shows at the first idle has gone.
    ASSERT_TRUE(rig.idleUntil(5000, [&] { return !rig.gui->MultiDisplay->isVisible(); }));
    const bool write = std::getenv("LUMORA_WRITE_GOLDEN") && std::string(std::getenv("LUMORA_WRITE_GOLDEN")) == "1";
    for (const Golden& g : kGoldens) {
        SCOPED_TRACE(g.page);
        std::vector<uint8_t> png;
        int width = 0, height = 0;
        std::string error;
        ASSERT_TRUE(rig.gui->renderPage(g.page, &png, &width, &height, &error)) << error;
        QImage shot;
        ASSERT_TRUE(shot.loadFromData(png.data(), int(png.size()), "PNG"));
        shot = shot.convertToFormat(QImage::Format_ARGB32);
        const qreal ratio = rig.gui->devicePixelRatioF();
        EXPECT_EQ(shot.size(), g.size * ratio);
        EXPECT_EQ(QSize(width, height), shot.size());
        const QString file = kFixtures + g.page + (ratio > 1 ? "@2.png" : ".png");
        if (write) {
            QDir().mkpath(kFixtures);
            ASSERT_TRUE(shot.save(file, "PNG"));
            continue;
        }
        QImage golden(file);
        ASSERT_FALSE(golden.isNull()) << "no golden " << file.toStdString() << " (LUMORA_WRITE_GOLDEN=1 writes it)";
        golden = golden.convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(golden.size(), shot.size());
        EXPECT_LE(differingPixels(shot, golden, g, ratio), int(kPixelShare * shot.width() * shot.height()))
            << "write the picture with LUMORA_WRITE_GOLDEN=1 and look at it";
    }
}

TEST(EditorScreenshot, AnUnknownPageFailsAndNamesThePages) {
    EditorRig rig;
    ASSERT_NE(rig.gui, nullptr);
    std::string error;
    std::vector<uint8_t> png;
    EXPECT_FALSE(rig.gui->renderPage("PlayPageC", &png, nullptr, nullptr, &error));
    EXPECT_TRUE(png.empty());
    EXPECT_EQ(error, "unknown page \"PlayPageC\"; the pages are: PlayPage, PlayPageB, EasyPage, SetupPage");
    EXPECT_EQ(rig.gui->controller()->currentPageName(), "PlayPage");
}

// The setup page's picture is the same from every editor: taken once its blurred background and
// fade have settled, with the background's shade from a fixed seed instead of the time of day.
// Outside the backdrop (and on its sharp panel) the pictures agree pixel for pixel; within the
// backdrop, whose blur is of whatever the machine had painted of the page behind when the
// snapshot was taken, only a small share may differ (a picture taken mid-fade or with another
// shade differs in about half of its pixels).
TEST(EditorScreenshot, TheSetupPageComesOutTheSameEveryTime) {
    const Golden& setup = kGoldens[3];
    ASSERT_STREQ(setup.page, "SetupPage");
    QImage first;
    for (int run = 0; run < 4; ++run) {
        EditorRig rig;
        ASSERT_NE(rig.gui, nullptr);
        std::vector<uint8_t> png;
        std::string error;
        ASSERT_TRUE(rig.gui->renderPage("SetupPage", &png, nullptr, nullptr, &error)) << error;
        QImage shot;
        ASSERT_TRUE(shot.loadFromData(png.data(), int(png.size()), "PNG"));
        shot = shot.convertToFormat(QImage::Format_ARGB32);
        if (run == 0) {
            first = shot;
            continue;
        }
        ASSERT_EQ(shot.size(), first.size());
        const qreal ratio = rig.gui->devicePixelRatioF();
        EXPECT_EQ(differingPixels(shot, first, setup, ratio), 0) << "run " << run << " differs from the first";
        const QRect backdrop(setup.blurred.topLeft() * ratio, setup.blurred.size() * ratio);
        int differing = 0;
        for (int y = backdrop.top(); y <= backdrop.bottom(); ++y)
            for (int x = backdrop.left(); x <= backdrop.right(); ++x)
                differing += channelDistance(shot.pixel(x, y), first.pixel(x, y)) > kChannelTolerance;
        EXPECT_LE(differing, int(0.02 * backdrop.width() * backdrop.height()))
            << "run " << run << ": " << differing << " backdrop pixels differ from the first";
    }
}

namespace {

// The editor's picture of a page, in device pixels.
QImage pagePicture(EditorRig& rig, const char* page) {
    std::vector<uint8_t> png;
    std::string error;
    QImage shot;
    if (rig.gui->renderPage(page, &png, nullptr, nullptr, &error))
        shot.loadFromData(png.data(), int(png.size()), "PNG");
    return shot.convertToFormat(QImage::Format_ARGB32);
}

// The image of 100 % as a painter of ratio 2 draws it: every pixel filtered up.
QImage scaledUp(const QImage& image) {
    QImage out(image.size() * 2, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.scale(2, 2);
    p.drawImage(QPoint(0, 0), image);
    p.end();
    return out.convertToFormat(QImage::Format_ARGB32);
}

} // namespace

// At 200 % the part page shows its artwork drawn at twice the size, pixel for pixel, rather than
// the images of 100 % scaled up: the legends printed on the panel are the variant's pixels, and
// so is every knob (its opaque pixels, at the place the layer puts its frame). The editor runs
// at ratio 2 in a child process of this program.
TEST(EditorScreenshot, At200PercentLegendsAndKnobsAreTheArtworkDrawnAtTwiceTheSize) {
    EditorRig::AppFirst app;
    if (qApp->devicePixelRatio() != 2.0) {
        EXPECT_TRUE(lumora::test::passesAtRatio2(
            "EditorScreenshot.At200PercentLegendsAndKnobsAreTheArtworkDrawnAtTwiceTheSize"));
        return;
    }
    EditorRig rig;
    ASSERT_NE(rig.gui, nullptr);
    ASSERT_TRUE(rig.idleUntil(5000, [&] { return !rig.gui->MultiDisplay->isVisible(); }));
    const QImage shot = pagePicture(rig, "PlayPage");
    ASSERT_EQ(shot.size(), QSize(2048, 1290));

    // The panel behind the part page, at (0, 55): its legend ink is its brightest pixels.
    const QImage variant = QImage(":/png/LumoraBackground@2x.png").convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(variant.size(), QSize(2048, 924));
    const QImage soft = scaledUp(QImage(":/png/LumoraBackground.png"));
    int ink = 0, sharp = 0, scaled = 0;
    for (int y = 0; y < variant.height(); ++y)
        for (int x = 0; x < variant.width(); ++x) {
            const QRgb v = variant.pixel(x, y);
            if (qGray(v) < 150)
                continue;
            ++ink;
            const QRgb s = shot.pixel(x, 110 + y);
            sharp += channelDistance(s, v) <= 2;
            scaled += channelDistance(s, soft.pixel(x, y)) <= 2;
        }
    ASSERT_GT(ink, 20000);
    EXPECT_GE(sharp, int(0.95 * ink)) << "of " << ink << " legend pixels";
    EXPECT_LE(scaled, int(0.1 * ink)) << "of " << ink << " legend pixels";

    // Every knurled knob: its frame for the value, placed as its layer places it.
    int knobs = 0;
    for (kxPoti* knob : rig.gui->findChildren<kxPoti*>()) {
        RenderData* l = knob->layer(1);
        if (!knob->isVisible() || !l || !l->pixmapAnimation.contains("Knurl") || knob->knobRadius() != 0)
            continue;
        const double v = knob->inverted() ? 1 - knob->value() : knob->value();
        const kxPixmap frame = l->frame(RenderData::frameIndexForValue(l->frameCount(), v));
        ASSERT_EQ(frame.devicePixelRatio(), 2.0) << knob->objectName().toStdString();
        const QPoint at = knob->mapTo(rig.gui, QPoint(0, 0)) + RenderData::limitedOffset(l->pixmapOffset) +
                          alignedOffset(logicalSize(frame), knob->size(), l->pixmapAlignment);
        int opaque = 0, differing = 0;
        for (int y = 0; y < frame.height(); ++y)
            for (int x = 0; x < frame.width(); ++x) {
                const QRgb f = frame.pixel(x, y);
                if (qAlpha(f) < 255)
                    continue;
                ++opaque;
                differing += channelDistance(shot.pixel(2 * at.x() + x, 2 * at.y() + y), f) > 2;
            }
        EXPECT_GT(opaque, 1000) << knob->objectName().toStdString();
        EXPECT_EQ(differing, 0) << knob->objectName().toStdString() << " at " << at.x() << ", " << at.y();
        ++knobs;
    }
    EXPECT_GE(knobs, 60);
}
