#pragma once
// Multi-position switches. Both show one of the N frames of layer 1 (one per position) and report
// a stepped value k / (N - 1): kxCircularSwitch picks the position from the angle of the press
// around a centre, like a rotary selector; kxPixelSwitch from the grey level of the pixel under
// the mouse in a hidden map layer (grey bands k * 255 / N up to just below (k + 1) * 255 / N
// select position k, white the last one). A drag moves about 14 pixels per position, the wheel
// one position per event. Neither changes its own value: the binding sets it back.
#include "kxRTAS/kxQtGUI/kxFrame.h"

#include <QImage>
#include <QPoint>

class kxSwitchBase : public kxFrame {
    Q_OBJECT
public:
    // [main thread]
    explicit kxSwitchBase(QWidget* parent, const char* name = nullptr);

    // position / (N - 1), or 0.5 when layer 1 is a fake pixmap or has fewer than two frames.
    double value();
    double defaultValue() const { return defaultValue_; }
    bool endless() const { return endless_; }
    void setEndless(bool on) { endless_ = on; }
    bool graphicalHelp() const { return graphicalHelp_; }
    void setGraphicalHelp(bool on) { graphicalHelp_ = on; }

    // [main thread] The value reported for a fraction f of the range: int(f N) / (N - 1), at most 1.
    double steppedValue(double f);

signals:
    void mouseReleased();

public slots:
    void setDefaultValue(double defaultValue);

protected:
    // Layer 1 has at least two frames (and is no fake pixmap): the switch takes input.
    bool takesInput();
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    // The start of a drag from a press.
    void startDrag(QPoint at, double fraction);

    double defaultValue_ = 0.5;
    bool endless_ = false;
    bool graphicalHelp_ = false;
    bool dragging_ = false;
    QPoint pressPoint_;
    double pressValue_ = 0;
};

class kxCircularSwitch : public kxSwitchBase {
    Q_OBJECT
    Q_PROPERTY(double value READ value WRITE setValue)
    Q_PROPERTY(double defaultValue READ defaultValue WRITE setDefaultValue)
    Q_PROPERTY(int circularRange READ circularRange WRITE setCircularRange)
    Q_PROPERTY(int turnAngle READ turnAngle WRITE setTurnAngle)
    Q_PROPERTY(bool endless READ endless WRITE setEndless)
    Q_PROPERTY(QPoint centerOffset READ centerOffset WRITE setCenterOffset)
    Q_PROPERTY(bool graphicalHelp READ graphicalHelp WRITE setGraphicalHelp)
public:
    // [main thread]
    explicit kxCircularSwitch(QWidget* parent, const char* name = nullptr);

    int circularRange() const { return circularRange_; }
    void setCircularRange(int degrees) { circularRange_ = degrees; }
    int turnAngle() const { return turnAngle_; }
    void setTurnAngle(int degrees) { turnAngle_ = degrees; }
    QPoint centerOffset() const { return centerOffset_; }
    void setCenterOffset(QPoint offset) { centerOffset_ = offset; }

    // [main thread] The centre of frame 0 of layer 1 as the layer places it, plus centerOffset.
    QPoint rotationCentre();

    void renderContent(QPainter& painter) override;
    bool paintFromCache(QPaintEvent* event) override;

protected:
    void mousePressEvent(QMouseEvent* e) override;

private:
    int circularRange_ = 180;
    int turnAngle_ = 0;
    QPoint centerOffset_;
};

class kxPixelSwitch : public kxSwitchBase {
    Q_OBJECT
    Q_PROPERTY(double value READ value WRITE setValue)
    Q_PROPERTY(double defaultValue READ defaultValue WRITE setDefaultValue)
    Q_PROPERTY(int greyScaleLayer READ greyScaleLayer WRITE setGreyScaleLayer)
    Q_PROPERTY(bool endless READ endless WRITE setEndless)
    Q_PROPERTY(bool graphicalHelp READ graphicalHelp WRITE setGraphicalHelp)
public:
    // [main thread]
    explicit kxPixelSwitch(QWidget* parent, const char* name = nullptr);

    int greyScaleLayer() const { return greyScaleLayer_; }
    void setGreyScaleLayer(int layer) { greyScaleLayer_ = layer; }
    // The grey-level map as last built (null before the first press).
    const QImage& map() const { return map_; }

    void renderContent(QPainter& painter) override;
    bool paintFromCache(QPaintEvent* event) override;

protected:
    void mousePressEvent(QMouseEvent* e) override;

private:
    int greyScaleLayer_ = 2;
    QImage map_;
};
