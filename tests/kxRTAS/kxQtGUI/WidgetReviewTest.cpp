// The widgets at device pixel ratio 2, and the review sheet: with LUMORA_WRITE_REVIEW_IMAGES=1 a
// sheet of every widget kind at the values 0, 0.5 and 1 is written into the build folder
// ("review/widgets@1.png" and "review/widgets@2.png"), to be judged by eye.
#include "kxRTAS/kxQtGUI/kxButton.h"
#include "kxRTAS/kxQtGUI/kxMeter.h"
#include "kxRTAS/kxQtGUI/kxPoti.h"
#include "kxRTAS/kxQtGUI/kxSwitch.h"
#include "tests/kxRTAS/kxQtGUI/WidgetFixtures.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QtMath>

#include <functional>
#include <memory>

using namespace lumora::test;

namespace {

// Sixty-five frames make 64 equal steps, so frame 32 lies exactly in the middle of the knob's
// travel.
constexpr int kKnobFrames = 65;

// The fill is needed because a new QImage holds uninitialised pixels; the drawing below leaves
// parts of the canvas untouched, and those must come out transparent.
QImage canvas(int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

// Review artwork, drawn here so that the sheet needs no files.
void addReviewArtwork() {
    // The keys inserted here must match the names the makers below pass to layerText(). Artwork
    // with several frames is numbered with two digits from 00, the frame that a layer names.
    auto& cache = kxPixmapCache::instance();
    for (int i = 0; i < kKnobFrames; ++i) {
        QImage k = canvas(48, 48);
        QPainter p(&k);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(58, 60, 68));
        p.setPen(QPen(QColor(20, 20, 24), 2));
        p.drawEllipse(QRectF(6, 6, 36, 36));
        // Angles from straight down, clockwise: 30 .. 330 degrees.
        const double a = (30 + 300.0 * i / (kKnobFrames - 1)) * M_PI / 180;
        p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
        // With y growing downwards, minus sine and plus cosine turn the angle clockwise from
        // straight down. Frame 0 at 30 degrees ends near (16.5, 37), lower left; frame 32 at 180
        // degrees ends at (24, 9), straight up.
        p.drawLine(QPointF(24, 24), QPointF(24 - 15 * std::sin(a), 24 + 15 * std::cos(a)));
        p.end();
        cache.insert(QStringLiteral("review/knob_%1.png").arg(i, 2, 10, QChar('0'))) = k;
    }
    QImage ring = canvas(48, 48);
    {
        QPainter p(&ring);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(255, 150, 30), 4));
        p.drawEllipse(QRectF(2, 2, 44, 44));
    }
    cache.insert("review/ring.png") = ring;
    const auto button = [&](const char* name, QColor fill) {
        QImage b = canvas(40, 20);
        QPainter p(&b);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(fill);
        p.setPen(QPen(QColor(15, 15, 15), 1));
        p.drawRoundedRect(QRectF(0.5, 0.5, 39, 19), 4, 4);
        p.end();
        cache.insert(QStringLiteral("review/%1_00.png").arg(name)) = b;
    };
    button("off", QColor(70, 72, 80));
    button("on", QColor(240, 140, 30));
    button("middle", QColor(200, 190, 60));
    QImage handle = canvas(20, 10);
    {
        QPainter p(&handle);
        p.setBrush(QColor(210, 210, 215));
        p.setPen(QColor(40, 40, 40));
        p.drawRect(0, 0, 19, 9);
        p.setPen(Qt::black);
        p.drawLine(2, 5, 17, 5);
    }
    cache.insert("review/handle_00.png") = handle;
    cache.insert("review/groove_00.png") = solidImage(4, 20, qRgba(20, 20, 22, 255));
    cache.insert("review/bar_00.png") = solidImage(10, 8, qRgba(60, 200, 90, 255));
    cache.insert("review/marker_00.png") = solidImage(3, 12, qRgba(255, 60, 60, 255));
    // Frame i lights the first i of seven segments, so eight frames are needed: frame 0 has none
    // lit and frame 7 has all of them.
    for (int i = 0; i < 8; ++i) {
        QImage led = canvas(60, 12);
        QPainter p(&led);
        for (int j = 0; j < 7; ++j)
            p.fillRect(2 + j * 8, 2, 6, 8, j < i ? QColor(90, 220, 255) : QColor(40, 50, 60));
        p.end();
        cache.insert(QStringLiteral("review/led_%1.png").arg(i, 2, 10, QChar('0'))) = led;
    }
    for (int i = 0; i < 5; ++i) {
        QImage s = canvas(48, 48);
        QPainter p(&s);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(90, 60, 50));
        p.setPen(QPen(QColor(20, 20, 20), 2));
        p.drawEllipse(QRectF(8, 8, 32, 32));
        // Five positions, 45 degrees apart: frame 0 at 90 degrees points left to (10, 24), frame 2
        // up to (24, 10) and frame 4 right to (38, 24).
        const double a = (90 + 180.0 * i / 4) * M_PI / 180;
        p.setPen(QPen(QColor(255, 230, 200), 3));
        p.drawLine(QPointF(24, 24), QPointF(24 - 14 * std::sin(a), 24 + 14 * std::cos(a)));
        p.end();
        cache.insert(QStringLiteral("review/selector_%1.png").arg(i, 2, 10, QChar('0'))) = s;
    }
    QImage map = canvas(64, 16);
    for (int i = 0; i < 4; ++i) {
        QImage seg = canvas(64, 16);
        QPainter p(&seg);
        for (int j = 0; j < 4; ++j)
            p.fillRect(j * 16 + 1, 1, 14, 14, j == i ? QColor(255, 200, 40) : QColor(60, 60, 70));
        p.end();
        cache.insert(QStringLiteral("review/segment_%1.png").arg(i, 2, 10, QChar('0'))) = seg;
        QPainter m(&map);
        // Integer arithmetic gives the four cells the greys 47, 111, 175 and 239; for i = 1 it is
        // 382 / 4 + 16 = 95 + 16. Each cell lies at the same x as the lit square of segment i.
        const int grey = (i * 255 + 127) / 4 + 16;
        m.fillRect(i * 16, 0, 16, 16, QColor(grey, grey, grey));
    }
    cache.insert("review/map_00.png") = map;
    QImage bg(240, 520, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < bg.height(); ++y)
        for (int x = 0; x < bg.width(); ++x)
            bg.setPixel(x, y, qRgb(34 + y / 40, 36 + y / 40, 44 + x / 30));
    cache.insert("review/panel.png") = bg;
}

// The image entry closes with its own semicolon, so extra can follow directly but must end its
// entries the same way. It is appended after arg(), which leaves a percent sign in it alone.
QString layerText(const QString& image, const QString& extra = QString()) {
    return QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=review/%1;").arg(image) + extra;
}

// One row of the sheet: a widget made at each of the three values.
using Maker = std::function<QWidget*(QWidget* parent, double value)>;

QWidget* knob(QWidget* parent, double v) {
    auto* k = new kxPoti(parent);
    k->resize(60, 64);
    k->setRenderDataString(layerText("knob_00.png", "pixmapAlignment[Alignment]=TopCenter;"));
    k->setRender2DataString(layerText("ring.png", "pixmapAlignment[Alignment]=TopCenter;"));
    // This template is the decibel form of the value texts: -inf dB at 0, -6.0 dB at 0.5 and 0.0
    // dB at 1.
    k->setRender3DataString("#OBJECT#RenderData:text[QString]=%.1d dB;textAlignment[Alignment]=BottomCenter;"
                            "textColor[QColor]=0xffd0d0d0;");
    k->setCoronaLayer(2);
    k->setEnableOffsetCorona(true);
    k->setValue(v);
    k->setValueOffset(0.2);
    return k;
}

QWidget* pushButton(QWidget* parent, double v, bool triState) {
    auto* b = new kxPushButton(parent);
    b->resize(40, 20);
    b->setCheckable(true);
    b->setRenderOffDataString(layerText("off_00.png"));
    b->setRenderOnDataString(layerText("on_00.png"));
    if (triState) {
        b->setRender2DataString(layerText("middle_00.png"));
        b->setTriStateLayer(2);
    }
    // At 0.5 the two variants differ: the plain button counts as checked from 0.5 upwards, while
    // the tri-state one is in its middle state.
    b->setValue(v);
    return b;
}

QWidget* meter(QWidget* parent, double v, kxMeter::FaderMode mode, bool fader) {
    // Both classes are driven through kxMeter, so the caller picks class and mode separately; the
    // mode then decides which size, direction and artwork the widget gets.
    kxMeter* m = fader ? new kxFader(parent) : new kxMeter(parent);
    m->setFaderMode(mode);
    if (mode == kxMeter::MoveFader) {
        m->resize(24, 90);
        m->setBeginHandleOffset(6);
        m->setEndHandleOffset(6);
        m->setInverted(true);
        m->setRenderDataString(layerText("handle_00.png"));
        m->setRender2DataString(layerText("groove_00.png", "pixmapAlignment[Alignment]=Center;bumpTop[int]=2;"
                                                          "bumpBottom[int]=2;bumpLeft[int]=0;bumpRight[int]=0;"));
    } else if (mode == kxMeter::AnimatedFader) {
        m->resize(60, 12);
        m->setHorizontal(true);
        m->setRenderDataString(layerText("led_00.png"));
    } else {
        // ResizeFader and the two clip modes all end up here and share bar and marker, so their
        // rows differ by mode alone.
        m->resize(60, 12);
        m->setHorizontal(true);
        m->setRenderDataString(layerText("bar_00.png", "bumpLeft[int]=1;bumpRight[int]=1;bumpTop[int]=0;bumpBottom[int]=0;"));
        m->setRender2DataString(layerText("marker_00.png"));
        m->setCoronaLayer(2);
        m->setEnableOffsetCorona(true);
        m->setValueOffset(0.25);
    }
    m->setValue(v);
    return m;
}

QWidget* circularSwitch(QWidget* parent, double v) {
    auto* s = new kxCircularSwitch(parent);
    s->resize(48, 48);
    s->setRenderDataString(layerText("selector_00.png"));
    s->setGraphicalHelp(true);
    s->setValue(v);
    return s;
}

QWidget* pixelSwitch(QWidget* parent, double v) {
    auto* s = new kxPixelSwitch(parent);
    s->resize(64, 16);
    s->setRenderDataString(layerText("segment_00.png"));
    s->setRender2DataString(layerText("map_00.png"));
    s->setValue(v);
    return s;
}

QWidget* valueFrame(QWidget* parent, double v) {
    auto* f = new kxFrame(parent);
    f->resize(48, 48);
    f->setRenderDataString(layerText("knob_00.png"));
    f->setValue(v);
    return f;
}

} // namespace

TEST(WidgetReview, SheetOfEveryWidgetKind) {
    // Only the exact value 1 enables the test; an unset variable or another value skips it before
    // the application or the artwork is touched.
    if (qgetenv("LUMORA_WRITE_REVIEW_IMAGES") != "1")
        GTEST_SKIP() << "set LUMORA_WRITE_REVIEW_IMAGES=1 to write the review sheet";
    guiApp();
    addReviewArtwork();
    const std::vector<std::pair<QString, Maker>> rows = {
        {"kxFrame", valueFrame},
        {"kxPoti", knob},
        {"kxPushButton", [](QWidget* p, double v) { return pushButton(p, v, false); }},
        {"tri-state", [](QWidget* p, double v) { return pushButton(p, v, true); }},
        {"MoveFader", [](QWidget* p, double v) { return meter(p, v, kxMeter::MoveFader, true); }},
        {"ResizeFader", [](QWidget* p, double v) { return meter(p, v, kxMeter::ResizeFader, false); }},
        {"ClipFader", [](QWidget* p, double v) { return meter(p, v, kxMeter::ClipFader, false); }},
        {"ClipRelative", [](QWidget* p, double v) { return meter(p, v, kxMeter::ClipFaderRelative, false); }},
        {"AnimatedFader", [](QWidget* p, double v) { return meter(p, v, kxMeter::AnimatedFader, false); }},
        {"CircularSwitch", circularSwitch},
        {"PixelSwitch", pixelSwitch},
    };
    constexpr int kLabel = 112, kColumn = 80;
    std::vector<int> heights;
    for (const auto& row : rows) {
        // Each maker chooses its own size, so a throwaway widget is built to learn the row height.
        // It is declared after probe and thus destroyed first, which takes it off its parent's
        // child list; otherwise it would be deleted twice.
        QWidget probe;
        std::unique_ptr<QWidget> w(row.second(&probe, 0.0));
        // The extra 10 become a margin of 5 above and 5 below; a knob of height 64 takes a row of
        // 74.
        heights.push_back(w->height() + 10);
    }
    int total = 0;
    for (int h : heights)
        total += h;
    kxFrame panel(nullptr);
    panel.resize(kLabel + 3 * kColumn, total);
    panel.setRenderDataString(layerText("panel.png", "bumpLeft[int]=0;bumpRight[int]=0;bumpTop[int]=0;bumpBottom[int]=0;"));
    int y = 0;
    for (size_t r = 0; r < rows.size(); ++r) {
        for (int c = 0; c < 3; ++c) {
            // Children are made before panel.show() because Qt leaves a child added to a visible
            // parent hidden. The panel owns them, so nothing here deletes them.
            QWidget* w = rows[r].second(&panel, c * 0.5);
            // Centres the widget in its column: a knob 60 wide in column 1 lands at 112 + 80 + 10
            // = 202.
            w->move(kLabel + c * kColumn + (kColumn - w->width()) / 2, y + 5);
        }
        y += heights[r];
    }
    panel.show();
    // The events caused by showing run first, then the repaints still pending, so that the grab
    // sees the settled state.
    QCoreApplication::processEvents();
    RepaintScheduler::flushPendingRepaints();
    QImage sheet = panel.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    {
        // The grabbed image keeps the panel's pixel ratio, so the painter takes the same logical
        // coordinates as the layout, at ratio 2 as well as at 1.
        QPainter p(&sheet);
        p.setPen(QColor(230, 230, 230));
        y = 0;
        for (size_t r = 0; r < rows.size(); ++r) {
            p.drawText(QRect(4, y, kLabel - 8, heights[r]), Qt::AlignVCenter | Qt::AlignLeft, rows[r].first);
            y += heights[r];
        }
        for (int c = 0; c < 3; ++c)
            p.drawText(QRect(kLabel + c * kColumn, 0, kColumn, 12), Qt::AlignCenter, QString::number(c * 0.5));
    }
    const QString dir = QStringLiteral(LUMORA_BINARY_DIR "/review");
    QDir().mkpath(dir);
    const QString path = dir + QStringLiteral("/widgets@%1.png").arg(testRatio());
    // Reset only after the labels are drawn, because the painter above relied on the ratio; the
    // pixels themselves do not change.
    sheet.setDevicePixelRatio(1);
    ASSERT_TRUE(sheet.save(path));
    std::printf("review sheet: %s\n", qPrintable(path));
}

// Runs the widget suites (and the sheet, when asked for) again at device pixel ratio 2.
TEST(WidgetReview, WidgetSuitesPassAtRatio2) {
    if (testRatio() != 1.0)
        GTEST_SKIP() << "already the ratio-2 run";
    QString filter = QStringLiteral("kxFrameTest.*:kxPotiTest.*:kxButtonTest.*:kxMeterTest.*:kxFaderTest.*:kxSwitchTest.*:"
                                    "kxContextMenuTest.*:kxComboBoxTest.*:kxKeyboardDisplayTest.*:kxListBoxTest.*");
    // The sheet test is named in full because WidgetReview.* would select this test as well. The
    // leading colon separates gtest patterns.
    if (qgetenv("LUMORA_WRITE_REVIEW_IMAGES") == "1")
        filter += QStringLiteral(":WidgetReview.SheetOfEveryWidgetKind:MenuAndKeyboardReview.*");
    EXPECT_TRUE(passesAtRatio2(filter));
}
