#pragma once
// The editor shell of a plug-in instance: one Qt widget tree that lives as long as the plug-in
// object and is embedded into the host's native window (an X11 window id) or shown top-level.
// orb::QtGui is the host-facing widget base; CTesseraGUI adds the frame, the parameter binding,
// the controller node "TS_Controller", the MIDI-learn menu and the editor state ('ArUI').
#include "framework/InterfaceComponent.h"
#include "kxRTAS/kxQtGUI/kxContextMenu.h"
#include "shell/RTASGUIInterface.h"

#include <QByteArray>
#include <QDataStream>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <memory>

class CTesseraController;
class CTesseraKeyboardController;
class CTesseraMidiLearn;
class Dispatcher;
class InstanceAssignments;
class QGridLayout;
class QVBoxLayout;
class QWindow;
class Router;
class kxFrame;
namespace orbPlugin {
class CPlugin;
class IAutomationInterface;
class IDSPInterface;
} // namespace orbPlugin

// [main thread] Hides every top-level menu and every top-level widget below `editor`.
void hideFloatingWidgets(QWidget* editor);

// [main thread] The "ShowTooltips" setting (user scope, else system scope, else on); reading and
// writing also set the application's tooltip switch.
bool readShowTooltipsSetting();
void writeShowTooltipsSetting(bool on);

namespace orb {

class QtGui : public QWidget, public orbPlugin::IRTASGUIInterface {
    Q_OBJECT
public:
    QtGui();
    ~QtGui() override;

    void getSize(int* width, int* height) override;
    void attachToWindow(void* parentWindow, int dx, int dy) override;
    void detachFromWindow() override;
    // [main thread] Posted events, then (outside a running event loop) the window system's
    // events and due timers, then the scheduled repaints.
    void idle() override;
    void setParameterFromHost(int, float) override {}
    void setModifierGetter(ModifierGetter* getter) override;
    bool restoreState(const char*, int, bool) override { return false; }
    const void* saveState(int* size) override;
    void setAutomationLight(int, int) override {}
    virtual int hostParameterAt(int, int) { return -1; }
    // [main thread] Repaints the visible widget tree (the rectangle is not used).
    virtual void invalidateRect(int left, int top, int right, int bottom);
    void setViewFlag(int flag) { viewFlag_ = flag; }
    int viewFlag() const { return viewFlag_; }
    // The host window the editor is embedded in (null when top-level or detached).
    QWindow* hostWindow() const { return hostWindow_; }

protected:
    // Hide floating widgets, leave the host window, hide.
    void unembed();

private:
    int dx_ = 0, dy_ = 0;
    int viewFlag_ = 0;
    QWindow* hostWindow_ = nullptr; // foreign window of the host (owned wrapper)
    bool inPlatformEvents_ = false;
};

} // namespace orb

class CTesseraGUI;

// Carries a state restore from another thread onto the editor's thread.
class TSGUIInterProcess : public QObject {
    Q_OBJECT
public:
    explicit TSGUIInterProcess(CTesseraGUI* editor) : editor_(editor) {}
    Q_INVOKABLE bool restoreState(const char* data, long bytes, bool isPreset);

private:
    CTesseraGUI* editor_;
};

class CTesseraGUI : public orb::QtGui,
                    public orb::CInterfaceComponent,
                    public orbPlugin::IIncompatibleSettingsView,
                    public orbPlugin::ILastAssignmentsKeeper,
                    public orbPlugin::IEditorImage {
    Q_OBJECT
public:
    static constexpr const char* kIncompatiblePage = "IncompatibleSettingsPage";
    static constexpr const char* kFirstIdleText = "LumoraMax";

    // [main thread] plugin: not owned, may be null (then `fallbackRoot` is the binding's root).
    explicit CTesseraGUI(orbPlugin::CPlugin* plugin, orb::INode* fallbackRoot = nullptr);
    ~CTesseraGUI() override;

    virtual bool restoreState(QDataStream& stream, bool isPreset);
    virtual bool saveState(QDataStream& stream);
    virtual void setPitchWheelName(QString name) { pitchWheelName_ = std::move(name); }
    virtual void setModWheelName(QString name) { modWheelName_ = std::move(name); }
    void showIncompatibleSettingsPage(bool compatible) override;
    virtual Dispatcher* dispatcher() { return dispatcher_; }
    // [main thread] Let the keyboard controller (when there is one) take the new page's
    // keyboards and wheels, and drop the old page's.
    virtual void enterPageHook();
    virtual void leavePageHook();
    virtual void contextMenuRequested(orbPlugin::IDSPInterface* dsp, long parameterIndex, QPoint pos);

    // ---- orbPlugin::IRTASGUIInterface ----
    void attachToWindow(void* parentWindow, int dx, int dy) override;
    void detachFromWindow() override;
    void idle() override;
    void setParameterFromHost(int index, float value) override;
    void setAutomationLight(int index, int state) override;
    int hostParameterAt(int x, int y) override;
    // [any thread] Another thread waits until the editor thread ran the restore, then gets true.
    bool restoreState(const char* data, int size, bool isPreset) override;
    const void* saveState(int* size) override;

    // [main thread] Writes "Last.orbMIDI" (the plug-in object calls it when it ends).
    bool saveLastAssignments() override;

    // ---- orbPlugin::IEditorImage ----
    // The shell names no pages; a product editor names its own.
    std::vector<std::string> imagePageNames() override { return {}; }
    // A full-screen page is given the time its background takes to settle (blur and fade).
    bool renderPage(const std::string& page, std::vector<uint8_t>* png, int* width, int* height,
                    std::string* error) override;

    CTesseraController* controller() const { return controller_; }
    kxContextMenu* contextMenu() const { return contextMenu_; }
    CTesseraMidiLearn* midiLearn() const { return midiLearn_; }
    // The on-screen keyboard's controller: exists while attached to a DSP with a MIDI queue.
    CTesseraKeyboardController* keyboardController() const { return keyboardController_; }
    Router* router() const { return router_; }
    QWidget* pluginFrame() const;
    bool attached() const { return attached_; }

public slots:
    void enterPage();
    void leavePage();
    void automationRequestedAt(QWidget* reciever, QPoint pos);
    void onContextMenuRequested(orbPlugin::IDSPInterface* dsp, long parameterIndex, QPoint pos);

private:
    void setupFrame();

    orbPlugin::CPlugin* plugin_;
    Router* router_ = nullptr;
    InstanceAssignments* assignments_ = nullptr;
    orbPlugin::IAutomationInterface* automation_ = nullptr;
    orbPlugin::IAutomationInterface* automationTarget_ = nullptr;
    std::unique_ptr<orb::INode> ownRoot_;
    CTesseraController* controller_ = nullptr;
    CTesseraKeyboardController* keyboardController_ = nullptr;
    Dispatcher* dispatcher_ = nullptr;
    QByteArray savedState_;
    QString pitchWheelName_, modWheelName_;
    bool firstIdle_ = true;
    bool attached_ = false;
    kxMenuColors menuColors_;
    QPointer<kxContextMenu> contextMenu_;
    CTesseraMidiLearn* midiLearn_ = nullptr;
    QPointer<TSGUIInterProcess> interProcess_;
    QGridLayout* gridLayout_ = nullptr;
    kxFrame* mainBg_ = nullptr;
    QVBoxLayout* vboxLayout_ = nullptr;
    kxFrame* pluginFrame_ = nullptr;
};
