#pragma once
// Linear value displays. kxMeter shows a value 0..1 along a horizontal or vertical track as a
// moving handle, a growing bar, a bar clipped from one end or from the middle, or an animation,
// with an optional offset marker and a morph range. kxFader is a meter the user edits: a click
// jumps to the point, a drag follows it (Ctrl a quarter of the movement), Alt-click sends the
// default, the wheel steps (Shift finer). Neither changes its own value while the user edits.
#include "kxRTAS/kxQtGUI/kxFrame.h"

#include <QPoint>

#include <algorithm>

class kxMeter : public kxFrame {
    Q_OBJECT
    Q_PROPERTY(double value READ value WRITE setValue)
    Q_PROPERTY(double zeroValue READ zeroValue WRITE setZeroValue)
    Q_PROPERTY(double defaultValue READ defaultValue WRITE setDefaultValue)
    Q_PROPERTY(double minWidth READ minWidth WRITE setMinWidth)
    Q_PROPERTY(FaderMode faderMode READ faderMode WRITE setFaderMode)
    Q_PROPERTY(int coronaLayer READ coronaLayer WRITE setCoronaLayer)
    Q_PROPERTY(int handleLayer READ handleLayer WRITE setHandleLayer)
    Q_PROPERTY(int beginHandleOffset READ beginHandleOffset WRITE setBeginHandleOffset)
    Q_PROPERTY(int endHandleOffset READ endHandleOffset WRITE setEndHandleOffset)
    Q_PROPERTY(bool horizontal READ horizontal WRITE setHorizontal)
    Q_PROPERTY(bool inverted READ inverted WRITE setInverted)
    Q_PROPERTY(bool invMouseWheel READ invMouseWheel WRITE setInvMouseWheel)
    Q_PROPERTY(bool enableOffsetCorona READ enableOffsetCorona WRITE setEnableOffsetCorona)
    Q_PROPERTY(OffsetCoronaType offsetCoronaType READ offsetCoronaType WRITE setOffsetCoronaType)
    Q_PROPERTY(double morphLength READ morphLength WRITE setMorphLength)
    Q_PROPERTY(bool showMorph READ showMorph WRITE setShowMorph)
    Q_PROPERTY(QPoint morphOffset READ morphOffset WRITE setMorphOffset)
    Q_PROPERTY(int morphEnableLayer READ morphEnableLayer WRITE setMorphEnableLayer)
    Q_PROPERTY(int morphDisableLayer READ morphDisableLayer WRITE setMorphDisableLayer)
    Q_PROPERTY(double valueOffset READ valueOffset WRITE setValueOffset)
public:
    enum FaderMode { MoveFader = 0, ResizeFader = 1, ClipFader = 2, ClipFaderRelative = 3, AnimatedFader = 4 };
    Q_ENUM(FaderMode)
    enum OffsetCoronaType { Relative = 0, Absolute = 1 };
    Q_ENUM(OffsetCoronaType)

    // [main thread]
    explicit kxMeter(QWidget* parent, const char* name = nullptr);

    double value() const { return value_; }
    double zeroValue() const { return zeroValue_; }
    double defaultValue() const { return defaultValue_; }
    double minWidth() const { return minWidth_; }
    FaderMode faderMode() const { return faderMode_; }
    int coronaLayer() const { return coronaLayer_; }
    int handleLayer() const { return handleLayer_; }
    int beginHandleOffset() const { return beginHandleOffset_; }
    int endHandleOffset() const { return endHandleOffset_; }
    bool horizontal() const { return horizontal_; }
    bool inverted() const { return inverted_; }
    bool invMouseWheel() const { return invMouseWheel_; }
    bool enableOffsetCorona() const { return enableOffsetCorona_; }
    OffsetCoronaType offsetCoronaType() const { return offsetCoronaType_; }
    double morphLength() const { return morphLength_; }
    bool showMorph() const { return showMorph_; }
    QPoint morphOffset() const { return morphOffset_; }
    int morphEnableLayer() const { return morphEnableLayer_; }
    int morphDisableLayer() const { return morphDisableLayer_; }
    double valueOffset() const { return valueOffset_; }

    // [main thread] Track length (width or height) and the pixel position of the shown value.
    int trackLength() const { return horizontal_ ? width() : height(); }
    int positionOfValue(double v) const;

    void renderContent(QPainter& painter) override;

signals:
    void changeMorphLength(double value);
    void unassignMorph();

public slots:
    virtual void drawHandle(QPainter& painter);
    virtual void drawLayers(QPainter& painter);
    virtual void drawOffsetMarker(QPainter& painter);
    virtual int handlePosition();

    // [main thread] Stores val limited to 0..1 and repaints when it differs (a value that is not a
    // number is ignored).
    void setValue(double val) override;
    void setZeroValue(double val);
    void setDefaultValue(double defVal);
    void setFaderMode(FaderMode mode);
    void setHandleLayer(int layer);
    void setCoronaLayer(int layer);
    void setEnableOffsetCorona(bool enable);
    void setOffsetCoronaType(OffsetCoronaType type);
    void setBeginHandleOffset(int offset);
    void setEndHandleOffset(int offset);
    void setHorizontal(bool horz);
    void setInverted(bool inverted);
    void setInvMouseWheel(bool invMouseWheel) { invMouseWheel_ = invMouseWheel; }
    void setMorphLength(double value);
    void setShowMorph(bool on);
    void setMorphEnableLayer(int layer);
    void setMorphDisableLayer(int layer);
    void setMorphOffset(QPoint offset);
    void setMinWidth(double width);
    void setValueOffset(double off);

protected:
    // A layer that a meter draws: visible, with an animation name, a fake pixmap or a text.
    static bool drawable(const RenderData& l);
    // The track's end offsets as the geometry uses them, limited like description offsets so
    // that the pixel arithmetic cannot overflow.
    int beginOffset() const { return std::clamp(beginHandleOffset_, -RenderData::kMaxOffset, RenderData::kMaxOffset); }
    int endOffset() const { return std::clamp(endHandleOffset_, -RenderData::kMaxOffset, RenderData::kMaxOffset); }

    double value_ = 0;
    double zeroValue_ = 0;
    double defaultValue_ = 0.5;
    double minWidth_ = 0;
    FaderMode faderMode_ = MoveFader;
    int coronaLayer_ = -1;
    int handleLayer_ = 1;
    int beginHandleOffset_ = 0;
    int endHandleOffset_ = 0;
    bool horizontal_ = false;
    bool inverted_ = false;
    bool invMouseWheel_ = false;
    bool enableOffsetCorona_ = false;
    OffsetCoronaType offsetCoronaType_ = Relative;
    double morphLength_ = 0;
    bool showMorph_ = false;
    QPoint morphOffset_;
    int morphEnableLayer_ = 0;
    int morphDisableLayer_ = 0;
    double valueOffset_ = 0;
};

class kxFader : public kxMeter {
    Q_OBJECT
public:
    // [main thread]
    explicit kxFader(QWidget* parent, const char* name = nullptr);

    // [main thread] The value under a widget point, not limited.
    double valueAt(QPoint p) const;

signals:
    void displayValueRequested();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

private:
    void chooseEditTarget(Qt::KeyboardModifiers m);
    double editBase() const;

    bool dragging_ = false;
    int editMode_ = 1;
    double trackValue_ = 0;
    int wheelCounter_ = 0;
};
