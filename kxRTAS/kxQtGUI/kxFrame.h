#pragma once
// The base widget of every value control, page and display of the toolkit, and a static picture
// or text field of its own. Its look is drawn by its ChildPainter from up to eight render layers
// at one frame index, the position; layer texts are drawn over the cached image at paint time.
// A frame holds no value: setValue only shows one (a frame of layer 1, or the bound parameter's
// value text in layer 1). Setting the dynamic property "target" binds the widget through the
// editor's TargetBinder.
#include "kxRTAS/kxQtGUI/ChildPainter.h"
#include "kxRTAS/kxQtGUI/ValueText.h"

#include <QWidget>

class QPainter;

class kxFrame : public QWidget, public ChildPainter, public ValueStringRequester {
    Q_OBJECT
    Q_PROPERTY(int position READ position WRITE setPosition)
    Q_PROPERTY(int automation READ automation WRITE setAutomation)
    Q_PROPERTY(int automationLayer READ automationLayer WRITE setAutomationLayer)
    Q_PROPERTY(QString renderData READ renderData WRITE setRenderDataString)
    Q_PROPERTY(QString render2Data READ render2Data WRITE setRender2DataString)
    Q_PROPERTY(QString render3Data READ render3Data WRITE setRender3DataString)
    Q_PROPERTY(QString render4Data READ render4Data WRITE setRender4DataString)
    Q_PROPERTY(QString render5Data READ render5Data WRITE setRender5DataString)
    Q_PROPERTY(QString render6Data READ render6Data WRITE setRender6DataString)
    Q_PROPERTY(QString render7Data READ render7Data WRITE setRender7DataString)
    Q_PROPERTY(QString render8Data READ render8Data WRITE setRender8DataString)
public:
    // [main thread]
    explicit kxFrame(QWidget* parent, const char* name = nullptr);
    ~kxFrame() override;

    int position() const { return position_; }
    QString renderData() const { return renderDataString(1); }
    QString render2Data() const { return renderDataString(2); }
    QString render3Data() const { return renderDataString(3); }
    QString render4Data() const { return renderDataString(4); }
    QString render5Data() const { return renderDataString(5); }
    QString render6Data() const { return renderDataString(6); }
    QString render7Data() const { return renderDataString(7); }
    QString render8Data() const { return renderDataString(8); }
    using ChildPainter::setRenderDataString;

    // [main thread] Emits getValueText(templateText, value) and answers the text as the receiver
    // left it (the template without a receiver).
    QString requestValueString(QString templateText, double value) override;
    // [main thread] Draws the texts of layers 1..8 over the cache (kxFrame's paint pass).
    void renderContent(QPainter& painter) override;
    bool paintFromCache(QPaintEvent* event) override;

    // [main thread] Layer 1's frame count as the value controls read it: 1 for a fake pixmap or a
    // layer without frames.
    int valueFrameCount();

signals:
    void positionChanged(int pos);
    void valueChanged(double value);
    void beginValueChange();
    void endValueChange();
    void getValueText(QString& txt, double value);
    void contextMenuRequested(QPoint pos);
    void clicked();
    void enteredFrame();
    void leftFrame();
    void sendRenderDataString(QString s);

public slots:
    void setAutomationLayer(int layer) { ChildPainter::setAutomationLayer(layer); }
    void setAutomation(int state) { ChildPainter::setAutomation(state); }
    // [main thread] setPositionWithoutValue when pos differs.
    virtual void setPosition(int pos);
    // [main thread] Stores pos and schedules a repaint when it differs; emits nothing.
    virtual void setPositionWithoutValue(int pos);
    void sendRenderDataState(bool on);
    void sendRenderDataState(int state);
    // [main thread] Shows value: the frame of layer 1 for it, or else layer 1's text replaced by
    // the bound parameter's "%v" text. A value that is not a number is ignored; others are
    // limited to 0..1.
    virtual void setValue(double value);
    virtual void requestRepaint() { scheduleRepaint(); }
    void setRenderDataString(QString s) { ChildPainter::setRenderDataString(1, s); }
    void setRender2DataString(QString s) { ChildPainter::setRenderDataString(2, s); }
    void setRender3DataString(QString s) { ChildPainter::setRenderDataString(3, s); }
    void setRender4DataString(QString s) { ChildPainter::setRenderDataString(4, s); }
    void setRender5DataString(QString s) { ChildPainter::setRenderDataString(5, s); }
    void setRender6DataString(QString s) { ChildPainter::setRenderDataString(6, s); }
    void setRender7DataString(QString s) { ChildPainter::setRenderDataString(7, s); }
    void setRender8DataString(QString s) { ChildPainter::setRenderDataString(8, s); }

protected:
    bool event(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void enterEvent(QEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

    // [main thread] The binding step of event(): true when a "target" change was handled, with
    // *bound the binder's answer.
    bool handleTargetChange(QEvent* e, bool* bound);

private:
    int position_ = 0;
};

// [main thread] Draws a layer's text over a widget as the frames do: the widget rectangle moved by
// textOffset, the widget's font, textColor with alpha min(drawIntensity, 255), textAlignment.
void drawLayerTextOnWidget(QPainter& painter, const QWidget* widget, const RenderData& layer, const QString& text);
// Limits a value for indexing: not a number gives fallback, others are clamped to 0..1.
double safeUnitValue(double value, double fallback);
