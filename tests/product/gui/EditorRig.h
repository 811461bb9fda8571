#pragma once
// A product plug-in object with its real DSP and editor, behind a host adapter that logs the
// host's side: automation gestures, 'resz' requests, and values the DSP hands to the host.
#include "framework/FourCC.h"
#include "framework/kxDSP.h"
#include "kxRTAS/kxQtGUI/kxApplication.h"
#include "product/gui/LumoraGUI.h"
#include "product/plugin/LumoraInitObject.h"
#include "product/plugin/LumoraPlugin.h"
#include "shell/PluginInterfaces.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QThread>
#include <QWheelEvent>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace lumora::test {

class LoggingHost : public kxDSP_Parent, public orb::CInterfaceComponent, public orbPlugin::IAutomationInterface {
public:
    bool setData(uint32_t code, const void* data, int size) override {
        if (code == orb::fourCC("resz") && size == 8) {
            const auto* wh = static_cast<const int32_t*>(data);
            resizes.push_back({wh[0], wh[1]});
            return true;
        }
        return kxDSP_Parent::setData(code, data, size);
    }
    void beginEdit(int index) override { log.push_back("touch " + std::to_string(index)); }
    void setParameterAutomated(int index, float) override { log.push_back("set " + std::to_string(index)); }
    void endEdit(int index) override { log.push_back("release " + std::to_string(index)); }
    bool requestAutomation(int) override { return true; }
    void presetLoaded(const char*, const void*, int) override {}
    void reserved() override {}

    struct Size {
        int width, height;
        bool operator==(const Size& o) const { return width == o.width && height == o.height; }
    };
    std::vector<Size> resizes;
    std::vector<std::string> log;
};

// Builds the instance: DSP side (1002), then the editor (1005), shown top-level offscreen.
struct EditorRig {
    // The application object, then the product's init object as the library makes it: the
    // instrument module, the images and the font substitutions (once per process).
    struct AppFirst {
        AppFirst() {
            kxApplication::createIfNone();
            static LumoraInitObject init;
        }
    } app;
    QTemporaryDir folders;
    LoggingHost host;
    std::unique_ptr<LumoraPlugin> plugin;
    LumoraGUI* gui = nullptr;

    // withEditor false: the DSP side only (1005 not asked yet).
    explicit EditorRig(bool show = true, bool withEditor = true) {
        qputenv("LUMORA_FOLDERS_ROOT", folders.path().toUtf8());
        plugin = std::make_unique<LumoraPlugin>(&host);
        for (int id : {2, 1003})
            plugin->addComponentAs(&host, &id);
        ask(1002);
        if (!withEditor)
            return;
        gui = dynamic_cast<LumoraGUI*>(ask(1005));
        if (gui && show)
            gui->attachToWindow(nullptr, 0, 0);
        idle();
    }
    ~EditorRig() {
        plugin.reset();
        qunsetenv("LUMORA_FOLDERS_ROOT");
    }
    orb::CInterfaceComponent* ask(int id) { return plugin->queryInterface(&id); }
    kxDSP* dsp() const { return plugin->dsp(); }
    // Idle steps as the host's timer gives them: the plug-in's, then the editor's.
    void idle(int steps = 3) {
        for (int i = 0; i < steps; ++i) {
            plugin->idle();
            plugin->forwardToEditor();
        }
    }
    // Idles every 20 ms for ms milliseconds, or until done answers true.
    template <class Done> bool idleUntil(int ms, Done done) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            idle(1);
            if (done())
                return true;
            QThread::msleep(20);
        }
        return done();
    }
    int parameterIndex(const std::string& id) const { return dsp()->findParameterIndex(id.c_str(), -1); }
    template <class T = QWidget> T* widget(const char* name) const {
        return gui ? gui->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }
};

inline void press(QWidget* w, QPoint at) {
    QMouseEvent e(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}
inline void move(QWidget* w, QPoint at) {
    QMouseEvent e(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}
inline void release(QWidget* w, QPoint at) {
    QMouseEvent e(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}
inline void wheel(QWidget* w, int delta) {
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QWheelEvent e(at, w->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
}

} // namespace lumora::test
