// The compiled-in artwork: every path and frame count the editor loads is present and decodes,
// with its variant at exactly twice the size, and nothing else is; images fit the widget boxes of
// the forms; knob pointers show their frame's value at both sizes; the selector's grey map picks
// the position its pointer shows; nine-slice frames stretch without seams; the generator is
// deterministic; the fonts resolve for the families the forms name.

#include "kxRTAS/kxQtGUI/DialogResources.h"
#include "kxRTAS/kxQtGUI/RenderData.h"
#include "kxRTAS/kxQtGUI/kxPixmap.h"
#include "product/artwork/ProductArtwork.h"
#include "shell/Resources.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <cmath>
#include <map>
#include <vector>

namespace {

QGuiApplication* app() {
    static int argc = 1;
    static char name[] = "ArtworkTest";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* created =
        QCoreApplication::instance() ? nullptr : new QGuiApplication(argc, argv);
    return created;
}

void registerAll() {
    registerShellResources();
    registerProductArtwork();
    registerToolkitDialogResources();
}

// One entry of the collections: a single file (count 0) or a frame series whose number field is
// written "%02d" or "%04d"; every image must fit maxW x maxH (the smallest widget box that shows
// it, less the form's offsets), or be exactly that size when exact.
struct Entry {
    const char* path;
    int count;
    int maxW, maxH;
    bool exact = false;
};

// Part of the product editor's collection, with the forms' folder names ("BigKnurl",
// "SmallKnurl", "SmallestKnurl").
const Entry productEntries[] = {
    {"prerendered_loadButton.png", 0, 51, 24, true},
    {"prerendered_saveButton.png", 0, 51, 25, true},
    {"prerendered_resetButton.png", 0, 51, 25, true},
    {"prerendered_RandomizeAllButton.png", 0, 41, 21, true},
    {"prerendered9_loadButton.png", 0, 51, 24, true},
    {"prerendered9_saveButton.png", 0, 51, 25, true},
    {"prerendered9_resetButton.png", 0, 51, 25, true},
    {"prerendered9_RandomizeAllButton.png", 0, 41, 21, true},
    {"prerendered8_CCLabel.png", 0, 112, 18, true},
    {"prerendered8_PitchBendRange_label.png", 0, 111, 18, true},
    {"prerendered8_RenamePartLabel2.png", 0, 171, 13, true},
    {"prerendered8_RenamePartLabel_2.png", 0, 171, 14, true},
    {"prerendered8_ShowTooltipLabel.png", 0, 112, 18, true},
    {"png/ApplyOff.png", 0, 48, 25},
    {"png/ApplyOn.png", 0, 48, 25},
    {"png/DropDownMenu.png", 0, 60, 20},
    {"png/EasyPage.png", 0, 1024, 238, true},
    {"png/MultiPurposeDisplayShrinked.png", 0, 633, 24},
    {"png/PartsLevelMeterHandle.png", 0, 38, 7},
    {"png/PartsVUFull.png", 0, 35, 3, true},
    {"png/LumoraBackground.png", 0, 1024, 462, true},
    {"png/LumoraBackgroundB.png", 0, 1024, 462, true},
    {"png/LumoraBottomFrame.png", 0, 1024, 128, true},
    {"png/LumoraHeadFrame.png", 0, 1024, 55, true},
    {"png/BigKnurl/BigKnurlCorona.png", 0, 58, 64},
    {"png/BigKnurl/BigKnurl_%02d.png", 65, 49, 56},
    {"png/SmallKnurl/SmallKnurlCorona.png", 0, 46, 51},
    {"png/SmallKnurl/SmallKnurl_%02d.png", 65, 35, 45},
    {"png/SmallestKnurl/BigKnurl%04d.png", 65, 32, 39},
    {"png/VedozIdadovi/LargeChickenhead%04d.png", 65, 81, 74},
    {"png/SmallChicken/SmallChicken_%02d.png", 65, 69, 69},
    {"png/SmallChicken_slope/SmallChicken_slope_%02d.png", 43, 59, 69},
    {"png/SmallChicken4steps/Pixmap.png", 0, 75, 62},
    {"png/SmallChicken4steps/SmallChicken_%02d.png", 4, 75, 70},
    {"png/BigChicken6steps/BigChicken_%02d.png", 6, 78, 79},
    {"png/Wheel/wheel_%02d.png", 65, 14, 68},
    {"png/Valve/valve_%02d.png", 11, 43, 43},
    {"png/Setup/SetupDropDownMenu.png", 0, 81, 21},
    {"png/Setup/SetupPageButtonOff.png", 0, 51, 24},
    {"png/Setup/SetupPageButtonOn.png", 0, 51, 24},
    {"png/Setup/LumoraSetupBackground.png", 0, 511, 271},
    {"png/Setup/setup_dial/BehindSetupDial.png", 0, 71, 66},
    {"png/Setup/setup_dial/SetUpDialCorona%04d.png", 65, 71, 73},
    {"png/2WayVertSwitch/2WayVertSwitch%04d.png", 2, 25, 46},
    {"png/3WayHorSwitch/3WayHorSwitch%04d.png", 3, 34, 24},
    {"png/3WayVertSwitch/3WayVertSwitch%04d.png", 3, 26, 37},
    {"png/Automation/AutoCombo%02d.png", 4, 60, 20},
    {"png/Automation/AutoLEDsmall%02d.png", 4, 16, 16},
    {"png/HeadlineButton/HeadButtonOff.png", 0, 41, 21},
    {"png/HeadlineButton/HeadButtonOn.png", 0, 41, 21},
    {"png/LED/LEDOff.png", 0, 22, 28},
    {"png/LED/LEDOn.png", 0, 22, 28},
    {"png/LEDsmall/LEDOff.png", 0, 19, 18},
    {"png/LEDsmall/LEDOn.png", 0, 19, 18},
    {"png/SmallSwitch/small_switch_down.png", 0, 26, 31},
    {"png/SmallSwitch/small_switch_up.png", 0, 26, 31},
    {"png/switch/switch_down.png", 0, 44, 57},
    {"png/switch/switch_up.png", 0, 44, 57},
    {"png/page_switch/SetupX.png", 0, 20, 20},
    {"png/page_switch/SetupXOff.png", 0, 20, 20},
    {"png/page_switch/SetupXOn.png", 0, 20, 20},
    {"png/page_switch/SpannerOff.png", 0, 16, 14},
    {"png/page_switch/SpannerOn.png", 0, 16, 14},
    {"png/keyboard/b_off/black_off_%02d.png", 5, 13, 75, true},
    {"png/keyboard/b_on/black_on_%02d.png", 5, 13, 75, true},
    {"png/keyboard/w_off/white_off_%02d.png", 8, 20, 126, true},
    {"png/keyboard/w_on/white_on_%02d.png", 8, 20, 126, true},
};

// Header and lock buttons: Off and On, sized by their widget box plus the left offset the forms
// move them by.
struct Button {
    const char* name;
    int maxW, maxH;
};
const Button headerButtons[] = {
    {"A", 29, 21},     {"B", 29, 21},     {"Double", 52, 21},    {"ENV", 29, 21},        {"Eco", 32, 21},
    {"LeftArrow", 29, 21}, {"MOD", 29, 21}, {"PartA", 49, 24},   {"PartB", 48, 24},      {"PartPower", 29, 21},
    {"RAND", 41, 21},  {"Rand2", 41, 21}, {"RightArrow", 29, 21}, {"Save", 45, 21},     {"Smart", 45, 46},
    {"VTA", 29, 21},   {"VTF", 29, 21},   {"VTO", 29, 21},
};
const char* lockButtons[] = {"ENV", "FX", "MOD", "VTA", "VTF", "VTO"};

// The toolkit dialogs' second collection (the first is its first four files) and the
// configuration collection.
const Entry toolkitEntries[] = {
    {"png/SmallDialogBackground.png", 0, 1024, 645}, {"png/SetupPageButtonOff.png", 0, 100, 25},
    {"png/DialogBackground.png", 0, 450, 300},      {"png/SetupPageButtonOn.png", 0, 100, 25},
    {"png/OrbLogo.png", 0, 1024, 645},               {"png/DigiLogo.png", 0, 1024, 645},
    {"png/FooterBg.png", 0, 1024, 645},
};
const char* configurationFiles[] = {"PluginConfig.xml", "fonts/wwDigital.ttf", "fonts/FUTURABC.TTF"};

std::vector<std::pair<QString, Entry>> expandedImages() {
    std::vector<std::pair<QString, Entry>> all;
    auto expand = [&](const Entry& e) {
        if (e.count == 0)
            all.emplace_back(e.path, e);
        for (int i = 0; i < e.count; ++i)
            all.emplace_back(QString::asprintf(e.path, i), e);
    };
    for (const Entry& e : productEntries)
        expand(e);
    for (const Button& b : headerButtons)
        for (const char* state : {"Off", "On"})
            all.emplace_back(QString("png/HeaderButtons/%1%2.png").arg(b.name, state), Entry{"", 0, b.maxW, b.maxH});
    for (const char* name : lockButtons)
        for (const char* state : {"Off", "On"})
            all.emplace_back(QString("png/LockButtons/%1%2.png").arg(name, state), Entry{"", 0, 29, 21});
    for (const Entry& e : toolkitEntries)
        expand(e);
    return all;
}

QImage resource(const QString& path) { return QImage(":/" + path).convertToFormat(QImage::Format_ARGB32); }

// Every image has a variant drawn at twice its size, but the selector's grey map, which the
// switch reads at the widget's size and never shows.
constexpr int kImages = 656 + 7;
constexpr int kVariants = kImages - 1;
bool hasVariant(const QString& path) {
    return path != "png/SmallChicken4steps/Pixmap.png";
}

TEST(Artwork, CollectionsHoldExactlyTheNamedFilesAndEveryImageDecodesAndFits) {
    registerAll();
    const auto images = expandedImages();
    EXPECT_EQ(images.size(), size_t(kImages));
    QSet<QString> expected;
    for (const auto& [path, entry] : images) {
        expected.insert(path);
        const QImage img = resource(path);
        ASSERT_FALSE(img.isNull()) << qPrintable(path);
        if (entry.exact) {
            EXPECT_EQ(img.size(), QSize(entry.maxW, entry.maxH)) << qPrintable(path);
        } else {
            EXPECT_LE(img.width(), entry.maxW) << qPrintable(path);
            EXPECT_LE(img.height(), entry.maxH) << qPrintable(path);
        }
        if (hasVariant(path)) {
            const QString doubled = kxPixmap::doubledName(path);
            expected.insert(doubled);
            // The toolkit lays a variant out at half its size: exactly twice the image's.
            EXPECT_EQ(resource(doubled).size(), img.size() * 2) << qPrintable(doubled);
        }
    }
    for (const char* f : configurationFiles)
        expected.insert(f);

    QSet<QString> present;
    for (QDirIterator it(":/", QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next().mid(2);
        // Qt's own resources.
        if (!path.startsWith("qt-project.org/") && !path.startsWith("qpdf/") && !path.startsWith("qgradient/"))
            present.insert(path);
    }
    for (const QString& missing : expected - present)
        ADD_FAILURE() << "missing: " << qPrintable(missing);
    for (const QString& extra : present - expected)
        ADD_FAILURE() << "not named by the collections: " << qPrintable(extra);
    // The keyboard's layer 8 and the editor shell's background must find nothing.
    EXPECT_FALSE(QFile::exists(":/png/black.png"));
    EXPECT_FALSE(QFile::exists(":/png/visualized.png"));
}

TEST(Artwork, TheToolkitLoadsEachSeriesWithItsFrameCount) {
    // A layer naming the first frame loads frames up to the first missing number.
    registerAll();
    for (const Entry& e : productEntries) {
        const QString first = e.count == 0 ? QString(e.path) : QString::asprintf(e.path, 0);
        if (first.startsWith("prerendered"))
            continue;
        RenderData layer;
        layer.setPixmapAnimation(first);
        EXPECT_EQ(layer.frameCount(), std::max(1, e.count)) << qPrintable(first);
    }
}

TEST(Artwork, FramesOfASeriesShareOneSize) {
    registerAll();
    for (const Entry& e : productEntries) {
        if (e.count == 0)
            continue;
        const QSize first = resource(QString::asprintf(e.path, 0)).size();
        for (int i = 1; i < e.count; ++i)
            EXPECT_EQ(resource(QString::asprintf(e.path, i)).size(), first) << e.path << " frame " << i;
    }
}

// Direction of the pointer, in degrees from straight down clockwise on screen, from the centroid
// of the near-white pixels around the image centre; also that centroid in image pixels.
struct Pointer {
    double degrees = -1;
    QPointF at;
    int pixels = 0;
};
Pointer measurePointer(const QImage& img) {
    double sx = 0, sy = 0;
    int n = 0;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            const QRgb px = img.pixel(x, y);
            const int lo = std::min({qRed(px), qGreen(px), qBlue(px)});
            const int hi = std::max({qRed(px), qGreen(px), qBlue(px)});
            if (qAlpha(px) > 200 && lo > 180 && hi - lo < 40) {
                sx += x + 0.5;
                sy += y + 0.5;
                ++n;
            }
        }
    }
    Pointer p;
    p.pixels = n;
    if (n == 0)
        return p;
    p.at = QPointF(sx / n, sy / n);
    const double dx = p.at.x() - img.width() / 2.0, dy = p.at.y() - img.height() / 2.0;
    p.degrees = std::atan2(-dx, dy) * 180.0 / M_PI;
    if (p.degrees < 0)
        p.degrees += 360.0;
    return p;
}

TEST(Artwork, KnobPointersShowTheValueOfTheirFrame) {
    registerAll();
    struct Strip {
        const char* path;
        int count;
        double minAngle, maxAngle; // the knobs' sweep: value 0 at minAngle, 1 at maxAngle
    };
    const Strip strips[] = {
        {"png/BigKnurl/BigKnurl_%02d.png", 65, 30, 330},
        {"png/SmallKnurl/SmallKnurl_%02d.png", 65, 30, 330},
        {"png/SmallestKnurl/BigKnurl%04d.png", 65, 30, 330},
        {"png/VedozIdadovi/LargeChickenhead%04d.png", 65, 30, 330},
        {"png/SmallChicken/SmallChicken_%02d.png", 65, 30, 330},
        {"png/Setup/setup_dial/SetUpDialCorona%04d.png", 65, 30, 330},
        {"png/SmallChicken_slope/SmallChicken_slope_%02d.png", 43, 90, 270}, // the slope knobs' angles
    };
    for (const Strip& s : strips) {
        for (int i : {0, (s.count - 1) / 2, s.count - 1}) {
            const QString path = QString::asprintf(s.path, i);
            for (const QString& file : {path, kxPixmap::doubledName(path)}) {
                const Pointer p = measurePointer(resource(file));
                const double expected = s.minAngle + (s.maxAngle - s.minAngle) * i / (s.count - 1);
                ASSERT_GT(p.pixels, 0) << qPrintable(file);
                EXPECT_NEAR(p.degrees, expected, 3.0) << qPrintable(file);
            }
        }
    }
}

TEST(Artwork, RangeSwitchPointsIntoTheSectorOfEachPosition) {
    // A circular switch of 270 degrees centred on the top: position k of 6 is picked by presses
    // between 45 + 45 k and 90 + 45 k degrees.
    registerAll();
    for (int k = 0; k < 6; ++k) {
        const Pointer p = measurePointer(resource(QString::asprintf("png/BigChicken6steps/BigChicken_%02d.png", k)));
        EXPECT_GT(p.degrees, 45 + 45 * k + 5) << k;
        EXPECT_LT(p.degrees, 90 + 45 * k - 5) << k;
    }
}

TEST(Artwork, SelectorGreyMapPicksThePositionItsPointerShows) {
    registerAll();
    const QImage map = resource("png/SmallChicken4steps/Pixmap.png");
    ASSERT_FALSE(map.isNull());
    // Both forms that use the selector: widget size, frame alignment and offset, map offset.
    struct Placement {
        const char* form;
        QSize widget;
        bool verticallyCentred;
        QPoint frameOffset, mapOffset;
    };
    const Placement placements[] = {
        {"LFO 1 mode", {85, 68}, true, {1, 3}, {5, 6}},
        {"arpeggiator mode", {75, 65}, false, {1, -5}, {0, 0}},
    };
    for (const Placement& pl : placements) {
        for (int k = 0; k < 4; ++k) {
            const QImage frame = resource(QString::asprintf("png/SmallChicken4steps/SmallChicken_%02d.png", k));
            const Pointer p = measurePointer(frame);
            ASSERT_GT(p.pixels, 0);
            const QPoint frameAt((pl.widget.width() - frame.width()) / 2 + pl.frameOffset.x(),
                                 (pl.verticallyCentred ? (pl.widget.height() - frame.height()) / 2 : 0) +
                                     pl.frameOffset.y());
            const QPoint onMap = (QPointF(frameAt) + p.at).toPoint() - pl.mapOffset;
            ASSERT_TRUE(map.rect().contains(onMap)) << pl.form << " position " << k;
            const QRgb px = map.pixel(onMap);
            EXPECT_GE(qAlpha(px), 127) << pl.form << " position " << k;
            const int grey = (11 * qRed(px) + 16 * qGreen(px) + 5 * qBlue(px)) / 32;
            EXPECT_EQ(std::min(3, int(grey / 255.0 * 4)), k) << pl.form << " position " << k;
        }
    }
}

// The toolkit's nine-slice stretch of a frame with the given margins (0 for an unset one, as the
// forms leave top and bottom of sideways-only frames).
QImage nineSlice(const QImage& src, QSize size, int l, int t, int r, int b) {
    RenderData layer;
    layer.bumpLeft = l;
    layer.bumpRight = r;
    layer.bumpTop = t > 0 || b > 0 ? t : -1;
    layer.bumpBottom = t > 0 || b > 0 ? b : -1;
    return layer.prepareFrame(kxPixmap(src.convertToFormat(QImage::Format_ARGB32_Premultiplied)), size.width(),
                              size.height());
}

// The first pixel of the span between the margins (columns, or rows when vertical) that differs
// from the span's first column (row); (-1, -1) when the span is uniform.
QPoint firstSeam(const QImage& img, int before, int after, bool vertical) {
    const int length = vertical ? img.height() : img.width();
    const int across = vertical ? img.width() : img.height();
    for (int a = 0; a < across; ++a) {
        for (int i = before + 1; i < length - after; ++i) {
            const QPoint at = vertical ? QPoint(a, i) : QPoint(i, a);
            const QPoint first = vertical ? QPoint(a, before) : QPoint(before, a);
            if (img.pixel(at) != img.pixel(first))
                return at;
        }
    }
    return {-1, -1};
}

TEST(Artwork, MeasuringToolsCatchAWrongPointerAndASeam) {
    // A pointer drawn at 90 degrees (to the left) measures 90; a faded strip shows its seam.
    QImage knob(40, 40, QImage::Format_ARGB32);
    knob.fill(QColor(0x20, 0x20, 0x20));
    QPainter(&knob).fillRect(QRect(4, 19, 14, 2), QColor(0xf6, 0xee, 0xdc));
    EXPECT_NEAR(measurePointer(knob).degrees, 90.0, 1.0);
    QImage strip(30, 10, QImage::Format_ARGB32);
    strip.fill(QColor(0x30, 0x30, 0x30));
    strip.setPixel(15, 4, qRgb(0x31, 0x30, 0x30));
    EXPECT_EQ(firstSeam(strip, 8, 8, false), QPoint(15, 4));
    EXPECT_EQ(firstSeam(strip, 8, 8, true), QPoint(-1, -1));
}

TEST(Artwork, NineSliceFramesStretchWithoutSeams) {
    registerAll();
    struct Frame {
        const char* path;
        int l, t, r, b;
        bool stretchedTall; // the forms also stretch it vertically
    };
    // Margins as the forms give them ("bump" items); -1 (unset) counts as 0.
    const Frame frames[] = {
        {"png/DropDownMenu.png", 8, 8, 16, 7, false},
        {"png/DropDownMenu.png", 10, 8, 20, 4, false},
        {"png/Automation/AutoCombo01.png", 5, 5, 5, 5, true},
        {"png/Automation/AutoCombo03.png", 3, 3, 3, 3, true},
        {"png/MultiPurposeDisplayShrinked.png", 10, 0, 10, 0, false},
        {"png/HeadlineButton/HeadButtonOn.png", 8, 0, 8, 0, false},
        {"png/Setup/SetupPageButtonOff.png", 10, 0, 10, 0, false},
        {"png/Setup/SetupDropDownMenu.png", 15, 0, 15, 0, false},
        {"png/Setup/LumoraSetupBackground.png", 30, 30, 30, 30, true},
        {"png/DialogBackground.png", 27, 27, 27, 27, true},
    };
    for (const Frame& f : frames) {
        const QImage src = resource(f.path);
        ASSERT_GT(src.width(), f.l + f.r) << f.path;
        ASSERT_GT(src.height(), f.t + f.b) << f.path;
        // Every row of the stretched span repeats one colour, so widening cannot show a seam.
        EXPECT_EQ(firstSeam(src, f.l, f.r, false), QPoint(-1, -1)) << f.path;
        if (f.stretchedTall) {
            EXPECT_EQ(firstSeam(src, f.t, f.b, true), QPoint(-1, -1)) << f.path;
        }

        const QSize size(src.width() * 3, f.stretchedTall ? src.height() * 3 : src.height());
        // Compared as the toolkit holds images: premultiplied.
        const QImage out = nineSlice(src, size, f.l, f.t, f.r, f.b);
        const QImage srcP = src.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // The corners (whole side strips for a frame sliced only sideways) keep their bytes.
        const int w = src.width(), h = src.height();
        const int top = f.t + f.b > 0 ? f.t : h, bottom = f.t + f.b > 0 ? f.b : 0;
        const struct {
            QRect from;
            QPoint to;
        } corners[] = {
            {QRect(0, 0, f.l, top), {0, 0}},
            {QRect(w - f.r, 0, f.r, top), {size.width() - f.r, 0}},
            {QRect(0, h - bottom, f.l, bottom), {0, size.height() - bottom}},
            {QRect(w - f.r, h - bottom, f.r, bottom), {size.width() - f.r, size.height() - bottom}},
        };
        for (const auto& c : corners) {
            if (!c.from.isEmpty()) {
                EXPECT_EQ(srcP.copy(c.from), out.copy(QRect(c.to, c.from.size()))) << f.path;
            }
        }
        // A column in the middle of the widened span equals the one at its start.
        for (int y = 0; y < size.height(); ++y)
            ASSERT_EQ(out.pixel(size.width() / 2, y), out.pixel(f.l, y)) << f.path;
    }
}

// The label font folder the build was configured with.
QString labelFontFolder() {
    QFile cache(LUMORA_BINARY_DIR "/CMakeCache.txt");
    if (cache.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : cache.readAll().split('\n'))
            if (line.startsWith("LUMORA_LABEL_FONTS:"))
                return QString::fromUtf8(line.mid(line.indexOf('=') + 1)).trimmed();
    }
    return {};
}

TEST(Artwork, GeneratorWritesTheSameBytesTwice) {
    const QString generator = LUMORA_BINARY_DIR "/lumora_artwork";
    ASSERT_TRUE(QFile::exists(generator));
    const QString labelFonts = labelFontFolder();
    ASSERT_FALSE(labelFonts.isEmpty());
    QTemporaryDir a, b;
    auto run = [&](const QString& out) {
        QProcess proc;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        proc.setProcessEnvironment(env);
        proc.start(generator, {"--out", out, "--fonts", LUMORA_SOURCE_DIR "/shell/fonts", "--label-fonts", labelFonts});
        return proc.waitForFinished(120000) && proc.exitStatus() == QProcess::NormalExit && proc.exitCode() == 0;
    };
    ASSERT_TRUE(run(a.path()));
    ASSERT_TRUE(run(b.path()));
    int files = 0;
    for (QDirIterator it(a.path(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        QFile fa(path), fb(b.path() + path.mid(a.path().size()));
        ASSERT_TRUE(fa.open(QIODevice::ReadOnly));
        ASSERT_TRUE(fb.open(QIODevice::ReadOnly)) << qPrintable(path);
        EXPECT_EQ(fa.readAll(), fb.readAll()) << qPrintable(path);
        ++files;
    }
    EXPECT_EQ(files, kImages + kVariants + 3); // the images, their variants and three collection files
}

TEST(Artwork, FormsFontFamiliesResolveToTheShippedFonts) {
    app();
    registerShellResources();
    const int display = QFontDatabase::addApplicationFont(":/fonts/wwDigital.ttf");
    const int legend = QFontDatabase::addApplicationFont(":/fonts/FUTURABC.TTF");
    ASSERT_GE(display, 0);
    ASSERT_GE(legend, 0);
    EXPECT_EQ(QFontDatabase::applicationFontFamilies(display), QStringList{productDisplayFamily});
    EXPECT_EQ(QFontDatabase::applicationFontFamilies(legend), QStringList{productLegendFamily});
    installProductFontSubstitutions();
    EXPECT_EQ(QFontInfo(QFont("WW Digital")).family(), productDisplayFamily);
    // Qt keeps substitutes in lower case.
    EXPECT_EQ(QFont::substitute("MS Shell Dlg 2"), QString(productLabelFamily).toLower());
    EXPECT_EQ(QFont::substitute("Arial"), QString(productLabelFamily).toLower());
}

} // namespace
