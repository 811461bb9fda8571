// The editor shell's costs that every instance pays: the idle run every 50 ms with nothing
// changed, and attaching the editor (the test plug-in's editor with its page) and painting its
// whole widget tree once, at device pixel ratio 1. Without an X11 display the editor is shown
// top-level on Qt's offscreen platform.
#include <benchmark/benchmark.h>

#include "tests/kxRTAS/orbAAXWrapper/fixtures/TestEditorPage.h"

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

} // namespace
