#pragma once
// The rendering base of every skinned widget. A ChildPainter owns the widget's eight render
// layers, keeps a cached image of the widget's whole look composed over the background its
// nearest painting ancestor shows at the widget's place, and paints from that cache.
//
// Repaints are not drawn when requested: RepaintScheduler collects the widgets that need one in
// a process-wide table and flushPendingRepaints() turns them into one Qt update per widget and
// one host-window notification per top-level window. It runs after each outermost application
// event and at the end of the editor's idle call.
#include "kxRTAS/kxQtGUI/RenderData.h"
#include "kxRTAS/kxQtGUI/kxPixmap.h"

#include <QColor>
#include <QFont>
#include <QPoint>
#include <QRect>

#include <vector>

class QEvent;
class QMoveEvent;
class QPaintEvent;
class QPainter;
class QResizeEvent;
class QWidget;

// Tells the host that an editor window was repainted (on Windows the registered window message
// "WM_QT_REPAINT", sent synchronously to the window). The default does nothing.
class HostWindowNotifier {
public:
    virtual ~HostWindowNotifier() = default;
    // [main thread] Called once per flush for every top-level window that got updates.
    virtual void repaintWindow(QWidget* topLevelWindow);

    // [main thread] The notifier in use; never null. set(nullptr) restores the default.
    static HostWindowNotifier& instance();
    static void set(HostWindowNotifier* notifier);
};

class RepaintScheduler {
public:
    // [main thread] widget is not owned. The first scheduler made hands the flush to the
    // application object's outermost-event hook.
    explicit RepaintScheduler(QWidget* widget);
    RepaintScheduler(const RepaintScheduler&) = delete;
    RepaintScheduler& operator=(const RepaintScheduler&) = delete;
    // [main thread] Removes the widget from the pending table.
    virtual ~RepaintScheduler();

    // [main thread] Repaints the whole widget at once, bypassing the pending table.
    virtual void repaintNow();

    QWidget* widget() const { return widget_; }

    // [main thread] Performs every scheduled repaint; does nothing while deferred.
    static void flushPendingRepaints();
    // [main thread] While the deferral count is above 0 flushes do nothing and entries stay.
    static void beginDeferral();
    static void endDeferral();
    static int deferralCount();
    // [main thread] The number of widgets waiting, and whether one is.
    static int pendingCount();
    static bool isPending(const QWidget* widget);

protected:
    // [main thread] Queues the widget for the next flush.
    void queueWidget();

private:
    QWidget* widget_;
};

class ChildPainter : public RepaintScheduler {
public:
    static constexpr int kLayerCount = 8;

    // [main thread] Sets up the eight layers with this painter as owner and installs the shared
    // kxStyle on the widget.
    explicit ChildPainter(QWidget* widget);
    ~ChildPainter() override;

    // [main thread] Marks the cache stale and queues the widget (when visible) and the painters
    // below it; a painter already marked returns at once.
    virtual void scheduleRepaint();
    // [main thread] Schedules the painters below the widget, through transparent containers.
    virtual void scheduleChildRepaints();
    // [main thread] Called after paintFromCache rendered the cache anew.
    virtual void refreshChildBackgrounds() {}
    // [main thread] Draws the widget's own look over the background already in painter.
    virtual void renderContent(QPainter& painter) = 0;
    // [main thread] Layer 1 has text and the widget's font or window-text colour changed.
    virtual bool textStyleChanged() const;
    virtual bool isTransparent() const { return false; }
    // [main thread] The paint handler: renders the cache when needed, copies the event's
    // rectangle of it. Answers false.
    virtual bool paintFromCache(QPaintEvent* event);
    // [main thread] True: the widget's handler should also run its Qt base handler.
    virtual bool childEventHook(QEvent*) { return true; }
    virtual bool moveEventHook(QMoveEvent*) { return true; }
    virtual bool resizeEventHook(QResizeEvent*) { return true; }

    // [main thread] Renders the cache (at the widget's device pixel ratio) when it is stale, the
    // widget's size changed or the text style changed; answers whether it did.
    bool updateCache();
    // [main thread] Draws layers 8 down to firstLayer + 1 at frameIndex, skipping those whose bit
    // (number - 1) is set in skipMask, hidden ones and AboveText ones; the automation layer shows
    // frame automation() instead.
    void paintLayers(QPainter& painter, int frameIndex, int firstLayer, unsigned skipMask);
    // [main thread] Draws layer n (1..8) at a value 0..1; nothing for another n.
    void drawLayerAtValue(QPainter& painter, double value, int layerNumber);
    // [main thread] Draws rect of the ancestor painter's cache (rendered first when stale) at
    // rect; draws nothing when there is no ancestor painter.
    void copyAncestorBackground(QPainter& painter, QRect rect);
    // [main thread] The ancestor painter's cache, rendered first when stale, and rect in its
    // device pixels; null when there is no ancestor painter or it has no pixels.
    const kxPixmap* ancestorBackground(QRect rect, QRectF* source);
    // [main thread] The nearest painting ancestor through transparent containers, and the
    // widget's offset in it; null when there is none.
    ChildPainter* findAncestorPainter(QPoint* offset) const;
    // A widget with a layout, a splitter, a scroll area's viewport or a transparent painter.
    static bool isTransparentContainer(const QWidget* w);
    // The painter part of a widget, or null.
    static ChildPainter* painterOf(QWidget* w);

    // [main thread] Layer n (1..8), or null for another n.
    RenderData* layer(int n);
    // [main thread] The text form of layer n, and parsing a text into it ("#OBJECT#RenderData:"
    // required); empty / ignored for another n.
    QString renderDataString(int n) const;
    void setRenderDataString(int n, const QString& text);
    // [main thread] The 1-based position of a record among the records of this painter (the
    // eight layers first, then records made later with this painter as owner); 0 when unknown.
    int recordNumber(const RenderData* record) const;

    int automationLayer() const { return automationLayer_; }
    int automation() const { return automation_; }
    // [main thread] Each schedules a repaint when the number changes.
    void setAutomationLayer(int layerNumber);
    void setAutomation(int state);

    const kxPixmap& cache() const { return cache_; }
    bool needsRender() const { return needsRender_; }
    QPoint ancestorOffset() const { return ancestorOffset_; }

private:
    friend class RenderData;
    void registerRecord(RenderData* record);
    void unregisterRecord(RenderData* record);

    // Declared before the layers, so that it outlives them.
    std::vector<RenderData*> records_;
    bool needsRender_ = true;
    kxPixmap cache_;
    QFont cachedFont_;
    QColor cachedTextColour_;
    RenderData layers_[kLayerCount];
    int automationLayer_ = 0;
    int automation_ = -1;
    QPoint ancestorOffset_{-1, -1};
};
