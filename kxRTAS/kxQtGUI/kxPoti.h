#pragma once
// The rotary knob: a frame that keeps a value 0..1, edited by dragging around the knob or up and
// down, by the wheel and by Alt-click (the default), and drawn from its layers: frames chosen by
// the value, a handle orbiting the centre, a corona arc for a modulation offset, a morph range, a
// caution layer and the automation state. It never changes its own value while the user edits:
// it emits valueChanged and shows what the binding sends back through setValue. Shift edits the
// morph length (changeMorphLength) instead.
#include "kxRTAS/kxQtGUI/kxFrame.h"

#include <QPoint>

class kxPoti : public kxFrame {
    Q_OBJECT
    Q_PROPERTY(KnobMode knobMode READ knobMode WRITE setKnobMode)
    Q_PROPERTY(int minAngle READ minAngle WRITE setMinAngle)
    Q_PROPERTY(int maxAngle READ maxAngle WRITE setMaxAngle)
    Q_PROPERTY(double value READ value WRITE setValue)
    Q_PROPERTY(double zeroValue READ zeroValue WRITE setZeroValue)
    Q_PROPERTY(double defaultValue READ defaultValue WRITE setDefaultValue)
    Q_PROPERTY(double resolution READ resolution WRITE setResolution)
    Q_PROPERTY(double minWidth READ minWidth WRITE setMinWidth)
    Q_PROPERTY(bool inverted READ inverted WRITE setInverted)
    Q_PROPERTY(bool continuousDial READ continuousDial WRITE setcontinuousDial)
    Q_PROPERTY(int continuousDialSteps READ continuousDialSteps WRITE setcontinuousDialSteps)
    Q_PROPERTY(ReleaseMode releaseMode READ releaseMode WRITE setReleaseMode)
    Q_PROPERTY(double morphLength READ morphLength WRITE setMorphLength)
    Q_PROPERTY(bool showMorph READ showMorph WRITE setShowMorph)
    Q_PROPERTY(QPoint morphOffset READ morphOffset WRITE setMorphOffset)
    Q_PROPERTY(int morphEnableLayer READ morphEnableLayer WRITE setMorphEnableLayer)
    Q_PROPERTY(int morphDisableLayer READ morphDisableLayer WRITE setMorphDisableLayer)
    Q_PROPERTY(int coronaLayer READ coronaLayer WRITE setCoronaLayer)
    Q_PROPERTY(int coronaBackgroundLayer READ coronaBackgroundLayer WRITE setCoronaBackgroundLayer)
    Q_PROPERTY(bool enableOffsetCorona READ enableOffsetCorona WRITE setEnableOffsetCorona)
    Q_PROPERTY(OffsetCoronaType offsetCoronaType READ offsetCoronaType WRITE setOffsetCoronaType)
    Q_PROPERTY(QPoint knobOffset READ knobOffset WRITE setKnobOffset)
    Q_PROPERTY(int knobRadius READ knobRadius WRITE setKnobRadius)
    Q_PROPERTY(double valueOffset READ valueOffset WRITE setValueOffset)
    Q_PROPERTY(int cautionLayer READ cautionLayer WRITE setCautionLayer)
    Q_PROPERTY(int caution READ caution WRITE setCaution)
public:
    enum KnobMode { Circular = 0, RelativeCircular = 1, UpDown = 2, Default = 3 };
    Q_ENUM(KnobMode)
    enum ReleaseMode { doNothing = 0, snapToDefault = 1 };
    Q_ENUM(ReleaseMode)
    enum OffsetCoronaType { Relative = 0, Absolute = 1 };
    Q_ENUM(OffsetCoronaType)

    // [main thread]
    explicit kxPoti(QWidget* parent, const char* name = nullptr);

    KnobMode knobMode() const { return knobMode_; }
    int minAngle() const { return minAngle_; }
    int maxAngle() const { return maxAngle_; }
    double value() const { return value_; }
    double zeroValue() const { return zeroValue_; }
    double defaultValue() const { return defaultValue_; }
    double resolution() const { return resolution_; }
    double minWidth() const { return minWidth_; }
    bool inverted() const { return inverted_; }
    bool continuousDial() const { return continuousDial_; }
    int continuousDialSteps() const { return continuousDialSteps_; }
    ReleaseMode releaseMode() const { return releaseMode_; }
    double morphLength() const { return morphLength_; }
    bool showMorph() const { return showMorph_; }
    QPoint morphOffset() const { return morphOffset_; }
    int morphEnableLayer() const { return morphEnableLayer_; }
    int morphDisableLayer() const { return morphDisableLayer_; }
    int coronaLayer() const { return coronaLayer_; }
    int coronaBackgroundLayer() const { return coronaBackgroundLayer_; }
    bool enableOffsetCorona() const { return enableOffsetCorona_; }
    OffsetCoronaType offsetCoronaType() const { return offsetCoronaType_; }
    QPoint knobOffset() const { return knobOffset_; }
    int knobRadius() const { return knobRadius_; }
    double valueOffset() const { return valueOffset_; }
    int cautionLayer() const { return cautionLayer_; }
    int caution() const { return caution_; }
    void setCautionLayer(int layer);
    void setCaution(int frame);

    // Angles in radians from straight down, clockwise on screen.
    // [main thread] The angle of value x between minAngle and maxAngle.
    double angleOfValue(double x) const;
    // [main thread] The angle of a widget point around the widget's centre, 0..2pi.
    double angleOfPoint(QPoint p) const;

    void renderContent(QPainter& painter) override;
    bool paintFromCache(QPaintEvent* event) override;

signals:
    void changeMorphLength(double value);
    void unassignMorph();
    void displayValueRequested();
    void valueChangedBy(double, double by);

public slots:
    // [main thread] Reports a user edit x (0..1) for the current edit target.
    virtual void setValueFromUser(double v);
    virtual void emitValueChangedBy(double by) { emit valueChangedBy(0.0, by); }

    void setKnobMode(KnobMode mode) { knobMode_ = mode; }
    void setReleaseMode(ReleaseMode mode) { releaseMode_ = mode; }
    void setMinAngle(int angle);
    void setMaxAngle(int angle);
    void setMorphLength(double value);
    void setShowMorph(bool on);
    void setMorphEnableLayer(int layer);
    void setMorphDisableLayer(int layer);
    void setMorphOffset(QPoint offset);
    void setKnobOffset(QPoint offset);
    void setKnobRadius(int r);
    void setInverted(bool inv);
    void setcontinuousDial(bool continuousDial) { continuousDial_ = continuousDial; }
    void setcontinuousDialSteps(int continuousDialSteps) { continuousDialSteps_ = continuousDialSteps; }
    void setMinWidth(double width);
    // [main thread] Shows v limited to 0..1 (a value that is not a number is ignored); emits nothing.
    void setValue(double value) override;
    // [main thread] Shows frame p and stores the value it stands for.
    void setPosition(int pos) override;
    void setCoronaLayer(int layer);
    void setCoronaBackgroundLayer(int layer);
    void setEnableOffsetCorona(bool enable);
    void setOffsetCoronaType(OffsetCoronaType type);
    void setValueOffset(double off);
    void setZeroValue(double value);
    void setDefaultValue(double value);
    void setResolution(double value) { resolution_ = value; }

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

private:
    void chooseEditTarget(Qt::KeyboardModifiers m);
    double editBase() const;
    // Draws frame 0 of layer l cut to the sector lo..hi around the image centre moved by shift.
    void drawArc(QPainter& painter, RenderData& l, double lo, double hi, QPoint shift);

    KnobMode knobMode_ = Default;
    int minAngle_ = 30;
    int maxAngle_ = 330;
    double value_ = 0.5;
    double zeroValue_ = 0;
    double defaultValue_ = 0.5;
    double resolution_ = double(0.005f);
    double minWidth_ = 0.02;
    bool inverted_ = false;
    bool continuousDial_ = false;
    int continuousDialSteps_ = -1;
    ReleaseMode releaseMode_ = doNothing;
    double morphLength_ = 0;
    bool showMorph_ = false;
    QPoint morphOffset_;
    int morphEnableLayer_ = 0;
    int morphDisableLayer_ = 0;
    int coronaLayer_ = -1;
    int coronaBackgroundLayer_ = -1;
    bool enableOffsetCorona_ = false;
    OffsetCoronaType offsetCoronaType_ = Relative;
    QPoint knobOffset_;
    int knobRadius_ = 0;
    double valueOffset_ = 0;
    int cautionLayer_ = -1;
    int caution_ = 0;

    bool dragging_ = false;
    int editMode_ = 0;
    QPoint anchor_{-1, -1};
    double anchorValue_ = 0;
    int wheelCounter_ = 0;
};
