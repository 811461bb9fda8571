#pragma once
// The product editor: the shell editor with the main panel built into its frame, the product's
// four pages and their actions, the page layout and the host view's size per page, the envelope
// panels of the part pages, the notification factory and the display's announcing mode.
#include "framework/Observer.h"
#include "product/gui/MainPanelForm.h"
#include "product/plugin/LumoraEditor.h"
#include "shell/gui/CTesseraGUI.h"

#include <QStringList>

#include <atomic>

class LumoraGUI;
class NotificationFactory;
class TogglePageAction;
namespace orbPlugin {
class IDSPParentInterface;
}

// Watches the instance's DSP for the two envelope selectors. It may be told on any thread: it
// only stores the index; the editor applies it at its next idle.
class LumoraProxy : public kxDSPProxy {
public:
    static constexpr int kEnvelopeSelectA = 91;
    static constexpr int kEnvelopeSelectB = 185;

    LumoraProxy(kxDSP* node, kxObserver* client, LumoraGUI* editor);
    void notify(kxDSP* node, int event, int index, float value, const void* data, int size) override;

    // The index a normalised selector value gives (0, 1 or 2).
    static int envelopeIndex(float value);

private:
    LumoraGUI* editor_;
};

class LumoraGUI : public CTesseraGUI, public Ui_LumoraMax, public ILumoraEditor {
    Q_OBJECT
public:
    static constexpr int kWidth = 1024;
    static constexpr int kFullHeight = 645;
    static constexpr int kEasyHeight = 421;
    static constexpr int kDisplayHoldMs = 2000;

    // [main thread] plugin: the plug-in object that holds the DSP facade (1002).
    explicit LumoraGUI(orbPlugin::CPlugin* plugin);
    ~LumoraGUI() override;

    // The product's pages, in the order the screenshot command lists them.
    static QStringList pageNames();

    // [main thread] Applies the stored selector of a part to its page's envelope panels.
    void setEnvelopeSelectionA(int index);
    void setEnvelopeSelectionB(int index);
    // [main thread] Shows the envelope panel a selector index chooses and hides the other.
    static void showEnvelopePanel(kxFrame* first, kxFrame* second, int index);
    // [any thread] Stores a selector index; the next idle applies it.
    void postEnvelopeSelection(int part, int index);
    int envelopeSelectionA() const { return envelopeA_; }
    int envelopeSelectionB() const { return envelopeB_; }
    int editorHeight() const { return height_; }
    bool tooltipsShown() const { return tooltipsShown_; }
    void setTooltipsShown(bool on) { tooltipsShown_ = on; }
    LumoraProxy* proxy() const { return proxy_; }

    void idle() override;
    std::vector<std::string> imagePageNames() override;

    // ---- ILumoraEditor ----
    orb::CInterfaceComponent* editorComponent() override { return this; }
    orbPlugin::IRTASGUIInterface* guiInterface() override { return this; }
    QWidget* editorWidget() override { return this; }
    UserNotificationFactory* notificationFactory() override;
    Dispatcher* editorDispatcher() override { return dispatcher(); }

public slots:
    void uncheckSetupPageButton();
    void showHide();
    void hidePresetDisplay(bool hide);

private:
    void applyPendingSelections();

    TogglePageAction* easyToggle_ = nullptr;
    TogglePageAction* setupToggle_ = nullptr;
    NotificationFactory* notifications_ = nullptr; // owned by the dispatcher
    Router* router_ = nullptr;
    LumoraProxy* proxy_ = nullptr;
    orbPlugin::IDSPParentInterface* hostParent_ = nullptr;
    orbPlugin::CPlugin* plugin_;
    int envelopeA_ = 0, envelopeB_ = 0;
    std::atomic<int> pendingA_{-1}, pendingB_{-1};
    int height_ = kFullHeight;
    bool easy_ = false;
    bool tooltipsShown_ = true;
};
