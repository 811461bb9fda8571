#pragma once
// The skinned push button and the painter it shares with other button-like widgets.
//
// ChildPainterButton adds per-state looks to ChildPainter: layer 1 is the off-look, plus an
// on-layer, a disabled layer and a hover layer; a frame animation between the off and on looks
// (one frame per animationSpeed milliseconds), a hover loop, a tri-state mode whose middle look is
// one of the extra layers, and the composite of overlapping sibling buttons (each button's cache
// shows every visible sibling button that overlaps it, in child order).
//
// kxPushButton is a QPushButton drawn by it and bound to a parameter through "target": a click
// toggles and emits valueChanged(1.0 or 0.0); setValue shows a value without emitting anything.
#include "kxRTAS/kxQtGUI/ChildPainter.h"

#include <QPushButton>
#include <QTimer>

class ChildPainterButton : public ChildPainter {
public:
    // [main thread]
    explicit ChildPainterButton(QWidget* widget);
    ~ChildPainterButton() override;

    // [main thread] Draws the button's look at the painter's origin.
    virtual void renderButton(QPainter& painter);
    // [main thread] True while the button shows its active look.
    virtual bool isActiveState() const = 0;

    void renderContent(QPainter& painter) override { renderButton(painter); }
    // Also true when the active state or a running animation's frame changed since the last render.
    bool textStyleChanged() const override;

    // [main thread] A transition or a hover loop is running.
    bool animationNeeded() const;
    // [main thread] One animation tick.
    void advanceAnimation();
    // [main thread] Schedules a repaint of every visible sibling button that overlaps this one,
    // this one included.
    void repaintOverlappingButtons();

    RenderData& onLayer() { return onLayer_; }
    RenderData& disabledLayer() { return disabledLayer_; }
    RenderData& hoverLayer() { return hoverLayer_; }
    int animationSpeed() const { return animationSpeed_; }
    bool drawHoverBeforeDown() const { return drawHoverBeforeDown_; }
    int triStateLayer() const { return triStateLayer_; }
    int triStateValue() const { return triState_; }
    bool shownState() const { return shown_; }
    int transitionCounter() const { return transition_; }
    int hoverCounter() const { return hover_; }
    void setAnimationSpeedValue(int ms);
    void setDrawHoverBeforeDownValue(bool on);
    void setTriStateLayerValue(int layer);

protected:
    // The look of a steady state; images not at device pixel ratio 1 are left to paint time
    // unless atAnyRatio.
    void drawOffLook(QPainter& painter, bool atAnyRatio = false);
    void drawOnLook(QPainter& painter, bool atAnyRatio = false);
    void drawDisabledLook(QPainter& painter);
    // The siblings whose geometry meets this widget's, in child order (this one included).
    std::vector<ChildPainterButton*> overlappingButtons() const;

    bool firstRender_ = true;
    bool lastActive_ = false;
    int lastTransition_ = 0;
    int lastHover_ = 0;
    RenderData onLayer_;
    RenderData disabledLayer_;
    RenderData hoverLayer_;
    bool drawHoverBeforeDown_ = false;
    bool enabled_ = true;
    bool blink_ = false;
    bool shown_ = false;
    int animationSpeed_ = 0;
    int transition_ = 0;
    int hover_ = 0;
    QTimer timer_;
    QTimer blinkTimer_;
    int triStateLayer_ = 0;
    int triState_ = 0;
};

class kxPushButton : public QPushButton, public ChildPainterButton {
    Q_OBJECT
    Q_PROPERTY(ParamChangeModes paramChangeMode READ paramChangeMode WRITE setParamChangeMode)
    Q_PROPERTY(double value READ value WRITE setValue)
    Q_PROPERTY(int automation READ automation WRITE setAutomation)
    Q_PROPERTY(int automationLayer READ automationLayer WRITE setAutomationLayer)
    Q_PROPERTY(bool useWheel READ useWheel WRITE setUseWheel)
    Q_PROPERTY(QString render2Data READ render2Data WRITE setRender2DataString)
    Q_PROPERTY(QString render3Data READ render3Data WRITE setRender3DataString)
    Q_PROPERTY(QString render4Data READ render4Data WRITE setRender4DataString)
    Q_PROPERTY(QString render5Data READ render5Data WRITE setRender5DataString)
    Q_PROPERTY(QString render6Data READ render6Data WRITE setRender6DataString)
    Q_PROPERTY(QString render7Data READ render7Data WRITE setRender7DataString)
    Q_PROPERTY(QString render8Data READ render8Data WRITE setRender8DataString)
    Q_PROPERTY(int animationSpeed READ animationSpeed WRITE setAnimationSpeed)
    Q_PROPERTY(bool drawHoverBeforeDown READ drawHoverBeforeDown WRITE setDrawHoverBeforeDown)
    Q_PROPERTY(int triStateLayer READ triStateLayer WRITE setTriStateLayer)
    Q_PROPERTY(QString renderOffData READ renderOffData WRITE setRenderOffDataString)
    Q_PROPERTY(QString renderOnData READ renderOnData WRITE setRenderOnDataString)
    Q_PROPERTY(QString renderDisabledData READ renderDisabledData WRITE setRenderDisabledDataString)
    Q_PROPERTY(QString renderHoverData READ renderHoverData WRITE setRenderHoverDataString)
public:
    enum ParamChangeModes { None = 0, OneShot = 1, Hold = 2 };
    Q_ENUM(ParamChangeModes)

    // [main thread]
    explicit kxPushButton(QWidget* parent);
    ~kxPushButton() override;

    ParamChangeModes paramChangeMode() const { return paramChangeMode_; }
    double value() const { return isChecked() ? 1.0 : 0.0; }
    bool useWheel() const { return useWheel_; }
    double valueOffset() const { return valueOffset_; }
    QString render2Data() const { return renderDataString(2); }
    QString render3Data() const { return renderDataString(3); }
    QString render4Data() const { return renderDataString(4); }
    QString render5Data() const { return renderDataString(5); }
    QString render6Data() const { return renderDataString(6); }
    QString render7Data() const { return renderDataString(7); }
    QString render8Data() const { return renderDataString(8); }
    QString renderOffData() const { return renderDataString(1); }
    QString renderOnData() const { return onLayer_.toString(); }
    QString renderDisabledData() const { return disabledLayer_.toString(); }
    QString renderHoverData() const { return hoverLayer_.toString(); }
    void setAnimationSpeed(int ms) { setAnimationSpeedValue(ms); }
    void setDrawHoverBeforeDown(bool on) { setDrawHoverBeforeDownValue(on); }
    void setTriStateLayer(int layer) { setTriStateLayerValue(layer); }

    bool isActiveState() const override { return isDown() || isChecked(); }
    // Composes every overlapping sibling button into this one's cache.
    void renderContent(QPainter& painter) override;
    // The cache, the looks at another device pixel ratio, then the texts.
    bool paintFromCache(QPaintEvent* event) override;
    // [main thread] Draws a layer's text (or its prerendered text image) over the widget; false
    // when the layer has no text to show.
    bool drawLayerText(RenderData& layer, QPainter& painter);

signals:
    void valueChanged(double value);
    void contextMenuRequested(QPoint pos);
    void enteredPushButton();
    void leftPushButton();
    void dragAndDropEvent(QEvent* e);

public slots:
    void setRenderOffDataString(QString s) { setRenderDataString(1, s); }
    void setRenderOnDataString(QString s) { setLayerText(onLayer_, s); }
    void setRenderDisabledDataString(QString s) { setLayerText(disabledLayer_, s); }
    void setRenderHoverDataString(QString s) { setLayerText(hoverLayer_, s); }
    void setRender2DataString(QString s) { setRenderDataString(2, s); }
    void setRender3DataString(QString s) { setRenderDataString(3, s); }
    void setRender4DataString(QString s) { setRenderDataString(4, s); }
    void setRender5DataString(QString s) { setRenderDataString(5, s); }
    void setRender6DataString(QString s) { setRenderDataString(6, s); }
    void setRender7DataString(QString s) { setRenderDataString(7, s); }
    void setRender8DataString(QString s) { setRenderDataString(8, s); }
    void setAutomationLayer(int layer) { ChildPainter::setAutomationLayer(layer); }
    void setAutomation(int state) { ChildPainter::setAutomation(state); }
    void setParamChangeMode(ParamChangeModes pcm) { paramChangeMode_ = pcm; }
    void setUseWheel(bool useWheel) { useWheel_ = useWheel; }
    void animationTimerExpired();
    void blinkTimerExpired();
    // [main thread] Shows a value: checked from 0.5 (tri-state: middle above 0.3333, checked above
    // 0.666); emits nothing. A value that is not a number is ignored.
    virtual void setValue(double value);
    virtual void requestRepaint() { scheduleRepaint(); }
    void setEnableOffsetCorona(bool enable);
    void setValueOffset(double off);
    void buttonToggled(bool on);

protected:
    bool event(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void enterEvent(QEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void changeEvent(QEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void setLayerText(RenderData& layer, const QString& s) { layer.fromString(s, true); }
    // Sets the check state (and tri-state value) for a shown value g without emitting.
    void showValue(double g);

    ParamChangeModes paramChangeMode_ = None;
    bool offsetCorona_ = false;
    double valueOffset_ = 0;
    double value_ = 0;
    bool pressed_ = false;
    bool useWheel_ = false;
    float wheelAccumulator_ = 0;
};
