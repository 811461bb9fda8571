// The editor shell's costs that every instance pays: the idle run every 50 ms with nothing
// changed, and attaching the editor (the test plug-in's editor with its page) and painting its
// whole widget tree once, at device pixel ratio 1. Without an X11 display the editor is shown
// top-level on Qt's offscreen platform.
// The product editor: building it (images decoded, then a second instance), a full repaint of
// the main panel from valid caches and with every cache invalid, one knob drag step to flushed
// pixels and the idle with nothing changed. The device pixel ratio is the platform's: run with
// QT_SCALE_FACTOR=2 for ratio 2.
#include <benchmark/benchmark.h>

#include "kxRTAS/kxQtGUI/ChildPainter.h"
#include "kxRTAS/kxQtGUI/kxPixmap.h"
#include "tests/kxRTAS/orbAAXWrapper/fixtures/TestEditorPage.h"
#include "tests/product/gui/EditorRig.h"

#include <QImage>
#include <QtMath>

#include <memory>

namespace {

std::unique_ptr<CTesseraGUI> makeEditor() {
    return std::unique_ptr<CTesseraGUI>(lumora::test::createTestEditor(nullptr));
}

void BM_EditorIdleWithNothingChanged(benchmark::State& state) {
    auto editor = makeEditor();
    editor->attachToWindow(nullptr, 0, 0);
    for (int i = 0; i < 4; ++i)
        editor->idle(); // the first idle's text and the first paint are behind us
    for (auto _ : state)
        editor->idle();
    editor->detachFromWindow();
}
BENCHMARK(BM_EditorIdleWithNothingChanged)->Unit(benchmark::kMicrosecond);

void BM_EditorAttachAndPaintOnce(benchmark::State& state) {
    auto editor = makeEditor();
    for (auto _ : state) {
        editor->attachToWindow(nullptr, 0, 0);
        benchmark::DoNotOptimize(editor->grab()); // the whole tree painted once
        state.PauseTiming();
        editor->detachFromWindow();
        editor->idle();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_EditorAttachAndPaintOnce)->Unit(benchmark::kMillisecond);

// Building the product editor on the first request of 1005, the DSP side already there.
void productEditorBuild(benchmark::State& state, bool decodeImages) {
    for (auto _ : state) {
        state.PauseTiming();
        auto rig = std::make_unique<lumora::test::EditorRig>(false, false);
        if (decodeImages)
            kxPixmapCache::instance().clear();
        state.ResumeTiming();
        benchmark::DoNotOptimize(rig->ask(1005));
        state.PauseTiming();
        rig.reset();
        state.ResumeTiming();
    }
}
void BM_ProductEditorBuildImagesDecoded(benchmark::State& state) {
    productEditorBuild(state, true);
}
BENCHMARK(BM_ProductEditorBuildImagesDecoded)->Unit(benchmark::kMillisecond)->Iterations(5);
void BM_ProductEditorBuildSecondInstance(benchmark::State& state) {
    productEditorBuild(state, false);
}
BENCHMARK(BM_ProductEditorBuildSecondInstance)->Unit(benchmark::kMillisecond)->Iterations(10);

// One product editor, shown and settled, with an image of its size to paint into.
struct ProductPanel {
    lumora::test::EditorRig rig;
    QImage target;
    ProductPanel() {
        rig.idle(6);
        const qreal r = rig.gui->devicePixelRatioF();
        target = QImage(qCeil(rig.gui->width() * r), qCeil(rig.gui->height() * r), QImage::Format_ARGB32_Premultiplied);
        target.setDevicePixelRatio(r);
        rig.gui->render(&target);
    }
};

ProductPanel& productPanel() {
    static ProductPanel p;
    return p;
}

void BM_ProductPanelRepaintFromValidCaches(benchmark::State& state) {
    ProductPanel& p = productPanel();
    for (auto _ : state) {
        p.rig.gui->render(&p.target);
        benchmark::DoNotOptimize(p.target.constBits());
    }
    state.counters["ratio"] = p.rig.gui->devicePixelRatioF();
}
BENCHMARK(BM_ProductPanelRepaintFromValidCaches)->Unit(benchmark::kMillisecond);

void BM_ProductPanelRepaintAllCachesInvalid(benchmark::State& state) {
    ProductPanel& p = productPanel();
    std::vector<ChildPainter*> painters;
    for (QWidget* w : p.rig.gui->findChildren<QWidget*>())
        if (ChildPainter* painter = ChildPainter::painterOf(w))
            painters.push_back(painter);
    for (auto _ : state) {
        for (ChildPainter* painter : painters)
            painter->scheduleRepaint();
        RepaintScheduler::flushPendingRepaints();
        p.rig.gui->render(&p.target);
        benchmark::DoNotOptimize(p.target.constBits());
    }
    state.counters["widgets"] = double(painters.size());
    state.counters["ratio"] = p.rig.gui->devicePixelRatioF();
}
BENCHMARK(BM_ProductPanelRepaintAllCachesInvalid)->Unit(benchmark::kMillisecond);

// A drag step on the master knob: the mouse event, the parameter set through the binding, the
// host's automation call, the flush and the paint.
void BM_ProductKnobDragStepToFlushedPixels(benchmark::State& state) {
    ProductPanel& p = productPanel();
    QWidget* knob = p.rig.widget("paramMASTER");
    const QPoint at(knob->width() / 2, knob->height() / 2);
    lumora::test::press(knob, at);
    int step = 0;
    for (auto _ : state) {
        lumora::test::move(knob, at - QPoint(0, (++step & 1) ? 4 : 0));
        RepaintScheduler::flushPendingRepaints();
        QCoreApplication::processEvents();
    }
    lumora::test::release(knob, at);
    p.rig.host.log.clear();
    state.counters["ratio"] = p.rig.gui->devicePixelRatioF();
}
BENCHMARK(BM_ProductKnobDragStepToFlushedPixels)->Unit(benchmark::kMicrosecond);

void BM_ProductEditorIdleWithNothingChanged(benchmark::State& state) {
    ProductPanel& p = productPanel();
    for (auto _ : state)
        p.rig.gui->idle();
}
BENCHMARK(BM_ProductEditorIdleWithNothingChanged)->Unit(benchmark::kMicrosecond);

} // namespace
