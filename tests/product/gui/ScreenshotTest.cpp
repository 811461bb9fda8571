// Golden pictures of the editor with each page open, rendered as `lumora screenshot` renders
// them and compared with a small per-pixel tolerance. LUMORA_WRITE_GOLDEN=1 rewrites them.
#include "tests/product/gui/EditorRig.h"

#include "shell/gui/CTesseraController.h"
#include "shell/gui/MultiPurposeDisplay.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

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
