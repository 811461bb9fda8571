// Building the preset menu (the rescan of the folder tree included, as every popup does) for a
// tree of 2000 presets in 200 folders (20 top folders of 10 sub-folders, 10 presets each).
#include <benchmark/benchmark.h>

#include "Libs/orbPresetBrowser/src/PresetBrowser.h"
#include "kxRTAS/kxQtGUI/kxApplication.h"
#include "kxRTAS/kxQtGUI/kxContextMenu.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

void BM_PresetMenuOf2000PresetsIn200Folders(benchmark::State& state) {
    kxApplication::createIfNone();
    QTemporaryDir root;
    qputenv("LUMORA_FOLDERS_ROOT", root.path().toUtf8());
    const QString presets = root.path() + "/Programs/Orbisonic/LumoraMax/Presets/";
    for (int top = 0; top < 20; ++top)
        for (int sub = 0; sub < 10; ++sub) {
            const QString folder = presets + QString("Group %1/Set %2/").arg(top).arg(sub);
            QDir().mkpath(folder);
            for (int i = 0; i < 10; ++i)
                QFile(folder + QString("Preset %1.qvs").arg(i)).open(QIODevice::WriteOnly);
        }
    PresetBrowser browser("LumoraMax", ".qvs", {"", " (A)", " (B)"}, "Presets");
    browser.setCurrentPath(0, "Group 7/Set 3/Preset 5");
    CTesseraContextMenu menu;
    for (auto _ : state) {
        menu.clear();
        benchmark::DoNotOptimize(browser.popupPresetMenu(&menu, 0, 1));
    }
    state.counters["presets"] = double(browser.itemCount());
    qunsetenv("LUMORA_FOLDERS_ROOT");
}
BENCHMARK(BM_PresetMenuOf2000PresetsIn200Folders)->Unit(benchmark::kMillisecond);

} // namespace
