// The widget toolkit on a synthetic panel of the product's sizes: a 1024 x 645 background, 40
// knobs (65 frames with a corona layer and a drop shadow) and 30 nine-sliced two-state buttons.
// The device pixel ratio is the platform's: run with QT_SCALE_FACTOR=2 for ratio 2.
#include "kxRTAS/kxQtGUI/ChildPainter.h"
#include "kxRTAS/kxQtGUI/kxApplication.h"
#include "kxRTAS/kxQtGUI/kxPoti.h"
#include "tests/support/PainterWidget.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QtMath>

#include <memory>
#include <vector>

using lumora::test::PainterWidget;

namespace {

constexpr int kKnobs = 40;
constexpr int kButtons = 30;
// Shared by the image names, the angle steps and the position wrap-around. 65 frames make 64
// steps, so the last index is 64.
constexpr int kKnobFrames = 65;

// Draws one 56 x 56 frame of either strip: the corona arc, or the knob body with its pointer. Both
// derive their sweep from i, so equal indices line up when the layers are stacked.
QImage knobFrame(int i, bool corona) {
    QImage img(56, 56, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // Frame 0 points to -135 degrees, frame 32 straight up and frame 64 to +135. The line end
    // below uses sin for x and minus cos for y because y grows downwards.
    const double angle = (-135.0 + 270.0 * i / (kKnobFrames - 1)) * M_PI / 180.0;
    if (corona) {
        p.setPen(QPen(QColor(255, 160, 40, 220), 4));
        // Qt counts arcs in sixteenths of a degree, counter-clockwise from three o'clock. The
        // start at 225 degrees is the lower left and the negative span runs clockwise: frame 32
        // spans -135 degrees and ends at the top, where the pointer is.
        p.drawArc(QRectF(3, 3, 50, 50), 225 * 16, int(-270.0 * 16 * i / (kKnobFrames - 1)));
    } else {
        p.setBrush(QColor(60, 62, 70));
        p.setPen(QPen(QColor(20, 20, 20), 2));
        p.drawEllipse(QRectF(8, 8, 40, 40));
        p.setPen(QPen(Qt::white, 3));
        p.drawLine(QPointF(28, 28), QPointF(28 + 16 * std::sin(angle), 28 - 16 * std::cos(angle)));
    }
    return img;
}

// The fixture shared by the panel benchmarks. The constructor's order matters: images enter the
// cache before the layers that name them, and the widgets are shown and painted once before a
// benchmark times them.
struct Panel {
    Panel() {
        auto& cache = kxPixmapCache::instance();
        QImage bg(1024, 645, QImage::Format_ARGB32_Premultiplied);
        // A varied pattern rather than a flat fill: red runs 30 to 69, green 32 to 81, blue 40 to
        // 69. qRgb is opaque, so the values are already valid as premultiplied pixels.
        for (int y = 0; y < bg.height(); ++y)
            for (int x = 0; x < bg.width(); ++x)
                bg.setPixel(x, y, qRgb(30 + x % 40, 32 + y % 50, 40 + (x ^ y) % 30));
        cache.insert("bench/background.png") = bg;
        for (int i = 0; i < kKnobFrames; ++i) {
            // The index is zero-padded to two digits, giving knob_00.png to knob_64.png. The
            // layers name frame 00, and the widget's position stands for the frame.
            cache.insert(QStringLiteral("bench/knob_%1.png").arg(i, 2, 10, QChar('0'))) = knobFrame(i, false);
            cache.insert(QStringLiteral("bench/corona_%1.png").arg(i, 2, 10, QChar('0'))) = knobFrame(i, true);
        }
        for (int i = 0; i < 2; ++i) {
            QImage b(64, 22, QImage::Format_ARGB32_Premultiplied);
            b.fill(i ? QColor(200, 120, 40) : QColor(70, 70, 80));
            cache.insert(QStringLiteral("bench/button_%1.png").arg(i, 2, 10, QChar('0'))) = b;
        }
        panel.resize(1024, 645);
        panel.setLayer(1, "pixmapAnimation[QString]=bench/background.png;");
        for (int i = 0; i < kKnobs; ++i) {
            auto* k = new PainterWidget(&panel);
            // Ten knobs to a row. The last, i = 39, lands at (902, 370) and ends at y = 435, above
            // the buttons, which start at 500.
            k->setGeometry(20 + (i % 10) * 98, 40 + (i / 10) * 110, 65, 65);
            k->setLayer(1, "pixmapAnimation[QString]=bench/knob_00.png;pixmapAlignment[Alignment]=Center;"
                           "shadowOffset[QPoint]=2 3;shadowBlur[int]=4;shadowIntensity[int]=180;");
            k->setLayer(2, "pixmapAnimation[QString]=bench/corona_00.png;pixmapAlignment[Alignment]=Center;");
            // With 40 knobs and 65 frames the modulo never wraps, so each knob starts on a
            // different frame.
            k->position = i % kKnobFrames;
            knobs.push_back(k);
        }
        for (int i = 0; i < kButtons; ++i) {
            auto* b = new PainterWidget(&panel);
            b->setGeometry(20 + (i % 10) * 98, 500 + (i / 10) * 40, 80, 24);
            b->setLayer(1, "pixmapAnimation[QString]=bench/button_00.png;bumpLeft[int]=6;bumpRight[int]=6;"
                           "pixmapAlignment[Alignment]=Center;");
            b->position = i % 2;
        }
        // A real knob whose value comes back through a connection, as the binding sends it.
        boundKnob = new kxPoti(&panel);
        // Works out to (902, 370), the same cell as the last knob of the grid. As the later
        // sibling this one is stacked on top and receives the pointer there.
        boundKnob->setGeometry(20 + 9 * 98, 40 + 3 * 110, 65, 65);
        boundKnob->setRenderDataString("#OBJECT#RenderData:pixmapAnimation[QString]=bench/knob_00.png;"
                                       "pixmapAlignment[Alignment]=Center;shadowOffset[QPoint]=2 3;"
                                       "shadowBlur[int]=4;shadowIntensity[int]=180;");
        boundKnob->setRender2DataString("#OBJECT#RenderData:pixmapAnimation[QString]=bench/corona_00.png;"
                                        "pixmapAlignment[Alignment]=Center;");
        // Sender and receiver are the same object, so the echo runs directly inside the emission.
        // It ends only if setValue does not emit again for a value the knob already holds.
        QObject::connect(boundKnob, &kxPoti::valueChanged, boundKnob, &kxPoti::setValue);
        panel.show();
        settle();
        // Sized after show and settle, when the panel's pixel ratio is read. Setting the ratio on
        // the image lets render draw in logical coordinates, and this first render keeps one-time
        // painting work out of the timings.
        target = QImage(deviceSize(), QImage::Format_ARGB32_Premultiplied);
        target.setDevicePixelRatio(panel.devicePixelRatioF());
        panel.render(&target);
    }
    QSize deviceSize() const {
        // Rounds up so that a fractional ratio loses no edge: 1.25 gives 1280 x 807, since 645 *
        // 1.25 is 806.25.
        const qreal r = panel.devicePixelRatioF();
        return QSize(qCeil(1024 * r), qCeil(645 * r));
    }
    // Several passes, because handling one event can post further ones.
    static void settle() {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    // The application object exists before the first widget.
    bool applicationReady = kxApplication::createIfNone() || QCoreApplication::instance();
    // Must stay declared after applicationReady: members are initialised in declaration order, and
    // Qt aborts if a widget is built before the application object.
    PainterWidget panel;
    // Non-owning pointers; the panel is the parent and deletes the widgets.
    std::vector<PainterWidget*> knobs;
    kxPoti* boundKnob = nullptr;
    QImage target;
};

// Built on the first call, which the benchmarks make ahead of their timed loops. The one instance
// lives on between them, so knob positions and values carry over.
Panel& panel() {
    static Panel p;
    return p;
}

void BM_PanelRepaintFromValidCaches(benchmark::State& state) {
    Panel& p = panel();
    for (auto _ : state) {
        p.panel.render(&p.target);
        benchmark::DoNotOptimize(p.target.constBits());
    }
    state.counters["ratio"] = p.panel.devicePixelRatioF();
}
BENCHMARK(BM_PanelRepaintFromValidCaches)->Unit(benchmark::kMillisecond);

void BM_PanelRepaintAllCachesInvalid(benchmark::State& state) {
    Panel& p = panel();
    for (auto _ : state) {
        // These two calls are the only difference from the benchmark above, so the gap between the
        // two figures is the price of the invalidation.
        p.panel.scheduleRepaint();
        RepaintScheduler::flushPendingRepaints();
        p.panel.render(&p.target);
        benchmark::DoNotOptimize(p.target.constBits());
    }
    state.counters["ratio"] = p.panel.devicePixelRatioF();
}
BENCHMARK(BM_PanelRepaintAllCachesInvalid)->Unit(benchmark::kMillisecond);

// One knob's new value to pixels: the request, the flush and the event delivery that paints.
void BM_KnobValueChangeToFlushedPixels(benchmark::State& state) {
    Panel& p = panel();
    PainterWidget* k = p.knobs[7];
    // The widget outlives the run and the library may call this function several times, so only
    // renders counted from here belong to it.
    const int before = k->renders;
    int frame = 0;
    for (auto _ : state) {
        // Runs 1 to 64, then 0, so consecutive iterations never request the same frame.
        k->setPosition(frame = (frame + 1) % kKnobFrames);
        RepaintScheduler::flushPendingRepaints();
        QCoreApplication::processEvents();
    }
    state.counters["renders"] = double(k->renders - before) / double(state.iterations());
    state.counters["ratio"] = p.panel.devicePixelRatioF();
}
BENCHMARK(BM_KnobValueChangeToFlushedPixels)->Unit(benchmark::kMicrosecond);

// One drag step of a bound knob: the mouse event, the value sent and echoed back, the flush and
// the event delivery that paints its new frame.
void BM_KnobDragStepToFlushedPixels(benchmark::State& state) {
    Panel& p = panel();
    kxPoti* k = p.boundKnob;
    // Starts mid-range so that the small steps both ways stay clear of the ends.
    k->setValue(0.5);
    const QPoint at(32, 32);
    QMouseEvent press(QEvent::MouseButtonPress, at, k->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(k, &press);
    int step = 0;
    int64_t newFrames = 0;
    for (auto _ : state) {
        // Up and down by one frame's worth of pixels (resolution 0.005 per pixel, 65 frames).
        const int before = k->position();
        // Odd steps go to y = 28, even ones back to 32. Four pixels at 0.005 are 0.02 of the
        // range, more than the 1/64 (about 0.0156) between frames; three pixels would be 0.015 and
        // could stay on the same frame.
        const QPoint to(32, 32 - ((++step & 1) ? 4 : 0));
        QMouseEvent move(QEvent::MouseMove, to, k->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(k, &move);
        RepaintScheduler::flushPendingRepaints();
        QCoreApplication::processEvents();
        // Averages to 1 when every step reached a new frame; a lower figure means some steps had
        // nothing new to paint.
        newFrames += k->position() != before;
    }
    state.counters["newFrames"] = double(newFrames) / double(state.iterations());
    // Ends the drag, since the shared knob is used again if the library repeats the run.
    QMouseEvent release(QEvent::MouseButtonRelease, at, k->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(k, &release);
    state.counters["ratio"] = p.panel.devicePixelRatioF();
}
BENCHMARK(BM_KnobDragStepToFlushedPixels)->Unit(benchmark::kMicrosecond);

// The blur's cost per pixel does not depend on its radius.
void BM_ShadowByRadius(benchmark::State& state) {
    const QImage frame = knobFrame(10, false);
    for (auto _ : state)
        benchmark::DoNotOptimize(kxPixmap::shadow(frame, int(state.range(0)), 200, Qt::black).constBits());
    // Counts the frame widened by the radius on each side: radius 4 gives 64 x 64 = 4096 pixels,
    // radius 64 gives 184 x 184 = 33856. Items per second can then be compared across radii.
    state.SetItemsProcessed(state.iterations() * (56 + 2 * state.range(0)) * (56 + 2 * state.range(0)));
}
BENCHMARK(BM_ShadowByRadius)->Arg(1)->Arg(4)->Arg(16)->Arg(64);

void BM_ParseAndWriteDescription(benchmark::State& state) {
    RenderData layer;
    const QString text = QStringLiteral(
        "#OBJECT#RenderData:pixmapAnimation[QString]=png/none_00.png;pixmapOffset[QPoint]=-3 0;"
        "pixmapAlignment[Alignment]=BottomCenter;textAlignment[Alignment]=Center;textColor[QColor]=0xff45a238;"
        "text[QString]=Cutoff|cA;bumpLeft[int]=6;bumpRight[int]=6;");
    for (auto _ : state) {
        layer.fromString(text, true);
        benchmark::DoNotOptimize(layer.toString().size());
    }
}
BENCHMARK(BM_ParseAndWriteDescription);

} // namespace
