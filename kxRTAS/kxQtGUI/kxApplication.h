#pragma once
// The process's single QApplication. The editor lives in a window that belongs to the host and
// Qt does not own the event loop, so this object adapts Qt's event delivery: it keeps keyboard
// events away from the editor unless a text field or list wants them, turns Ctrl+clicks into
// automation requests, drops duplicate Up/Down keys and tooltips, sets drop actions, and runs the
// toolkit's repaint flush after every outermost event.
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QPoint>
#include <QPointer>
#include <QString>

class QAbstractItemView;
class QWidget;
class QWindow;

// Keeps the host's windows from taking mouse clicks while a modal dialog of the editor is open:
// a button press or release (wheel steps included) on a window that is not one of Qt's own is
// swallowed and the dialog is brought to the front. Every other event passes. On X11 it reads
// the connection's events ("xcb_generic_event_t"); other event types pass.
class kxAppNativeEventFilter final : public QAbstractNativeEventFilter {
public:
    // The process-wide filter, made at the first use.
    static kxAppNativeEventFilter& instance();
    // [main thread]
    bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override;
};

// [main thread] The outermost window the editor sits in: the host's window when the editor is
// embedded in one, else the widget's own top-level window (null without a native window).
QWindow* hostTopLevelWindowOf(QWidget* widget);

// The host's current modifier keys as the host's modifier bit set.
class ModifierGetter {
public:
    virtual ~ModifierGetter() = default;
    // [main thread]
    virtual int modifiers() = 0;
};

// [main thread] The modifier keys held down now, as Qt's modifier bits (Shift, Control, Alt).
int currentKeyboardModifiers();

class kxApplication : public QApplication {
    Q_OBJECT
public:
    // Host modifier bit that makes a Ctrl+click an automation request only.
    static constexpr int kHostAutomationModifier = 2;
    // Host modifier bit of the Shift key.
    static constexpr int kHostShiftModifier = 1;
    // [main thread] Whether Shift is held now, by the keyboard's state or the host's modifier
    // keys (a host may keep the key from reaching us).
    static bool shiftHeld();
    // Up/Down key events closer together than this are duplicates.
    static constexpr qint64 kArrowRepeatMs = 10;

    // [main thread] argc and argv must outlive the application object (Qt keeps them).
    kxApplication(int& argc, char** argv);
    ~kxApplication() override;

    // [main thread] Sets the common bin and content folders, installs the native event filter
    // and sets the attribute for native windows.
    static void initCommonFoldersAndNativeFilter();

    // [main thread] Creates the application object unless one exists. Without a display (no X11
    // or Wayland display and no platform chosen) Qt's offscreen platform is used. Answers the
    // object it created, or null when an application object already existed.
    static kxApplication* createIfNone();

    // [main thread] The modifier getter serves every editor of the process; the last one set wins.
    void setModifierGetter(ModifierGetter* getter) { modifierGetter_ = getter; }
    ModifierGetter* modifierGetter() const { return modifierGetter_; }

    // [main thread] Whether tooltip events are delivered (the "ShowTooltips" setting).
    static void setTooltipsAllowed(bool allowed);
    static bool tooltipsAllowed();

    // [main thread] The repaint flush run after each outermost event (the painter layer sets it).
    using RepaintFlush = void (*)();
    static void setRepaintFlush(RepaintFlush flush);

    // [main thread]
    bool notify(QObject* receiver, QEvent* event) override;
    // [main thread] How many mouse events are being delivered right now (nested deliveries count
    // each); 0 outside mouse-event delivery.
    int mouseEventDepth() const { return mouseEventDepth_; }

    static QString commonBinFolder;
    static QString commonContentFolder;

signals:
    void deviceAttached(QString path);
    void deviceRemoved(QString path);
    void someValueChanged(QObject* changer);
    void requestAutomationAt(QWidget* widget, QPoint pos);

public slots:
    void someValueChanged(double val);

private:
    bool handleModifierClick(QObject* receiver, QEvent* event);
    bool filterKey(QObject* receiver, QEvent* event, bool* result);

    ModifierGetter* modifierGetter_ = nullptr;
    int outermostEvent_ = 0;
    int mouseEventDepth_ = 0;
    bool automationClick_ = false;
    QObject* automationClickObject_ = nullptr;
};
