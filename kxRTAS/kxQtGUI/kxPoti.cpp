/*
 * Turns mouse drags and wheel steps on a round control into values 0..1 and paints the control's
 * layers, arcs and texts. A press opens an edit, chooses its target and stores an anchor point and
 * value; a move works out a value by the current knob mode, hands it to reportUserValue and reads
 * the result back through editBase; the release closes the edit. setValue keeps value_ and the
 * frame position in step. renderContent draws the images that lie below the text, and
 * paintFromCache adds texts and AboveText layers. Computed angles are radians, counted clockwise
 * from straight down.
 */
#include "kxRTAS/kxQtGUI/kxPoti.h"

#include "kxRTAS/kxQtGUI/TargetBinder.h"
#include "kxRTAS/kxQtGUI/ValueControl.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

using namespace kxgesture;

namespace {

constexpr double kPi = 3.14159265358979323846;

double radians(int degrees) {
    return degrees * kPi / 180.0;
}

int reducedAngle(int angle) {
    // C++ remainders keep the sign, hence the added turn: -45 gives 315. 360 becomes 0.
    return ((angle % 360) + 360) % 360;
}

bool hasContent(RenderData& l) {
    return l.fakePixmap || l.frameCount() >= 1;
}

} // namespace

kxPoti::kxPoti(QWidget* parent, const char* name) : kxFrame(parent, name) {
    setProperty("target", QString());
    setFocusPolicy(Qt::FocusPolicy(4));
}

void kxPoti::setCautionLayer(int layer) {
    cautionLayer_ = layer;
    scheduleRepaint();
}

void kxPoti::setCaution(int frame) {
    caution_ = frame;
    scheduleRepaint();
}

double kxPoti::angleOfValue(double x) const {
    const double a = radians(minAngle_);
    double b = radians(maxAngle_);
    // A maximum below the minimum means that the sweep crosses the bottom. For 270 to 90 degrees b
    // becomes 450 degrees, and x = 0.75 gives 405, returned as 45.
    if (b < a)
        b += 2 * kPi;
    double angle = a + (b - a) * x;
    if (angle >= 2 * kPi)
        angle -= 2 * kPi;
    return angle;
}

double kxPoti::angleOfPoint(QPoint p) const {
    // atan2 counts counter-clockwise from the right, with y turned upward here; the two cases
    // below convert this to the range above 0 up to 2 pi. Top (phi = pi / 2) gives pi, left (phi =
    // pi) gives pi / 2.
    const double phi = std::atan2(height() / 2.0 - p.y(), p.x() - width() / 2.0);
    return phi >= -kPi / 2 ? 3 * kPi / 2 - phi : -kPi / 2 - phi;
}

void kxPoti::setValueFromUser(double v) {
    reportUserValue(*this, editMode_, v);
}

void kxPoti::setMinAngle(int angle) {
    if (storeChanged(minAngle_, reducedAngle(angle)))
        scheduleRepaint();
}

void kxPoti::setMaxAngle(int angle) {
    if (storeChanged(maxAngle_, reducedAngle(angle)))
        scheduleRepaint();
}

void kxPoti::setMorphLength(double value) {
    // The morph range is drawn only while it is shown.
    if (!std::isnan(value) && storeChanged(morphLength_, value) && showMorph_)
        scheduleRepaint();
}

void kxPoti::setShowMorph(bool on) {
    if (storeChanged(showMorph_, on))
        scheduleRepaint();
}
void kxPoti::setMorphEnableLayer(int layer) {
    if (storeChanged(morphEnableLayer_, layer))
        scheduleRepaint();
}
void kxPoti::setMorphDisableLayer(int layer) {
    if (storeChanged(morphDisableLayer_, layer))
        scheduleRepaint();
}
void kxPoti::setMorphOffset(QPoint offset) {
    if (storeChanged(morphOffset_, offset))
        scheduleRepaint();
}
void kxPoti::setKnobOffset(QPoint offset) {
    if (storeChanged(knobOffset_, offset))
        scheduleRepaint();
}
void kxPoti::setKnobRadius(int r) {
    if (storeChanged(knobRadius_, r))
        scheduleRepaint();
}
void kxPoti::setInverted(bool inv) {
    if (storeChanged(inverted_, inv))
        scheduleRepaint();
}
void kxPoti::setCoronaLayer(int layer) {
    if (storeChanged(coronaLayer_, layer))
        scheduleRepaint();
}
void kxPoti::setCoronaBackgroundLayer(int layer) {
    if (storeChanged(coronaBackgroundLayer_, layer))
        scheduleRepaint();
}
void kxPoti::setEnableOffsetCorona(bool enable) {
    if (storeChanged(enableOffsetCorona_, enable))
        scheduleRepaint();
}
void kxPoti::setOffsetCoronaType(OffsetCoronaType type) {
    if (storeChanged(offsetCoronaType_, type))
        scheduleRepaint();
}

void kxPoti::setMinWidth(double width) {
    minWidth_ = safeUnitValue(width, minWidth_);
    scheduleRepaint();
}

void kxPoti::setValueOffset(double off) {
    if (!std::isnan(off))
        valueOffset_ = std::clamp(off, -1.0, 1.0);
    scheduleRepaint();
}

void kxPoti::setZeroValue(double value) {
    zeroValue_ = safeUnitValue(value, zeroValue_);
    scheduleRepaint();
}

void kxPoti::setDefaultValue(double value) {
    defaultValue_ = safeUnitValue(value, defaultValue_);
}

void kxPoti::setValue(double value) {
    if (std::isnan(value))
        return;
    value_ = std::clamp(value, 0.0, 1.0);
    // The position is the nearest frame: a count of 65 and value 0.25 give int(16.5) = 16.
    // setPositionWithoutValue is required, because setPosition calls setValue and the two would
    // recurse without end.
    const int n = valueFrameCount();
    setPositionWithoutValue(int((n - 1) * value_ + 0.5));
    scheduleRepaint();
}

void kxPoti::setPosition(int pos) {
    if (pos != position())
        setPositionWithoutValue(pos);
    // setValue recomputes the position from the derived value, so a pos beyond the last frame ends
    // at value 1 and the last frame. Fewer than two frames give value 0.
    const int n = valueFrameCount();
    setValue(n > 1 ? double(pos) / (n - 1) : 0.0);
}

void kxPoti::chooseEditTarget(Qt::KeyboardModifiers m) {
    editMode_ = editTargetFor(m, showMorph_, false);
}

double kxPoti::editBase() const {
    return kxgesture::editBase(*this, editMode_);
}

void kxPoti::mousePressEvent(QMouseEvent* e) {
    kxFrame::mousePressEvent(e);
    // A second button pressed during a drag must not open the edit twice.
    if (!dragging_) {
        emit beginValueChange();
        dragging_ = true;
    }
    chooseEditTarget(e->modifiers());
    if (e->modifiers() == Qt::AltModifier && (e->buttons() & Qt::LeftButton)) {
        if (showMorph_)
            emit unassignMorph();
        else
            setValueFromUser(defaultValue_);
    }
    // Anchored after a possible Alt reset, so that a following drag starts from the resulting
    // value.
    anchor_ = e->pos();
    anchorValue_ = editBase();
}

void kxPoti::mouseMoveEvent(QMouseEvent* e) {
    // Keeps small movements during an Alt-click from overwriting the default just sent.
    if (e->modifiers() == Qt::AltModifier)
        return;
    kxFrame::mouseMoveEvent(e);
    if (!dragging_ || !(e->buttons() & Qt::LeftButton))
        return;
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    const double base = editBase();
    double x = base;
    bool linear = false;
    double moved = 0;
    if (knobMode_ == Circular && !ctrl) {
        double t = angleOfPoint(e->pos());
        const double a = radians(minAngle_);
        double b = radians(maxAngle_);
        if (maxAngle_ < minAngle_)
            b += 2 * kPi;
        // Sweeps across the bottom continue above 2 pi, so a smaller angle is lifted by a turn:
        // with 270 to 90 degrees, a pointer at 45 becomes 405 and x = (405 - 270) / 180 = 0.75. An
        // angle in the gap outside the sweep is replaced by one of the ends.
        if (t < a && t > 0)
            t += 2 * kPi;
        if (t < a || t > b)
            t = base > 0.5 ? b : a;
        x = b > a ? (t - a) / (b - a) : base;
        if (inverted_)
            x = 1 - x;
    } else if (knobMode_ == RelativeCircular || knobMode_ == Circular) {
        // The shorter way round is taken: from 350 to 10 degrees d is -340 and becomes 20. Three
        // quarters of a turn cover the whole range whatever the end angles are, so 27 degrees
        // change the value by 0.1, or by 0.01 with Ctrl.
        double d = angleOfPoint(e->pos()) - angleOfPoint(anchor_);
        if (d > kPi)
            d -= 2 * kPi;
        else if (d < -kPi)
            d += 2 * kPi;
        if (ctrl)
            d *= 0.1;
        if (inverted_)
            d = -d;
        x = base + d * (2.0 / (3.0 * kPi));
    } else {
        linear = true;
        const int dx = e->pos().x() - anchor_.x(), dy = e->pos().y() - anchor_.y();
        // The axis with the larger movement counts, vertical on a tie; up and right increase the
        // value. With resolution_ 0.005, 20 pixels up give h = -20 and moved = 0.1.
        const int h = std::abs(dx) <= std::abs(dy) ? dy : -dx;
        const double step = resolution_ * (ctrl ? 0.1 : 1.0);
        moved = -h * step;
        x = anchorValue_ + moved;
        if (continuousDial_) {
            // Half a step of tolerance lets the dial rest at an end before it wraps: with 10 steps
            // r = 0.05, so 1.04 is later limited to 1 while 1.08 wraps to 0.08.
            const double r = continuousDialSteps_ > 0 ? 0.5 / continuousDialSteps_ : 0.0;
            if (x > 1 + r)
                x -= 1;
            else if (x < -r)
                x += 1;
        }
    }
    if (std::isnan(x))
        return;
    setValueFromUser(std::clamp(x, 0.0, 1.0));
    // The angular modes re-anchor at each move, so the next difference covers new movement alone,
    // and pressing Ctrl in Circular mode continues from this point without a jump.
    if (!linear) {
        anchor_ = e->pos();
        anchorValue_ = editBase();
        return;
    }
    emitValueChangedBy(moved);
    // While the value still equals the anchor value the anchor stays, so slow movement adds up
    // until it takes effect.
    if (anchorValue_ != value_) {
        anchor_ = e->pos();
        anchorValue_ = editBase();
    }
}

void kxPoti::mouseReleaseEvent(QMouseEvent* e) {
    kxFrame::mouseReleaseEvent(e);
    if (releaseMode_ == snapToDefault) {
        setValue(defaultValue_);
        emit valueChanged(defaultValue_);
    }
    if (dragging_) {
        dragging_ = false;
        emit endValueChange();
    }
    if (e->button() == Qt::LeftButton)
        emit displayValueRequested();
    editMode_ = showMorph_ ? EditValueKeepMorph : EditValue;
}

void kxPoti::wheelEvent(QWheelEvent* e) {
    chooseEditTarget(e->modifiers());
    const QPoint delta = e->angleDelta();
    const int d = delta.y() != 0 ? delta.y() : -delta.x();
    // A usual wheel notch reports 120, which is a step of 0.01, or 0.001 with Ctrl, before
    // acceleration.
    double step = d / 12000.0 * ((e->modifiers() & Qt::ControlModifier) ? 0.1 : 1.0);
    step = acceleratedStep(wheelCounter_, step);
    const double before = editBase();
    setValueFromUser(std::clamp(before + step, 0.0, 1.0));
    emitValueChangedBy(step);
    advanceRepeatCounter(wheelCounter_, step, editBase() != before, false);
    e->accept();
}

void kxPoti::drawArc(QPainter& painter, RenderData& l, double lo, double hi, QPoint shift) {
    // The arc is mirrored here, so callers pass uninverted values: 0.2..0.5 becomes 0.5..0.8, and
    // lo stays the smaller.
    if (inverted_) {
        const double l0 = lo;
        lo = 1 - hi;
        hi = 1 - l0;
    }
    QPoint at = l.pixmapOffset;
    kxPixmap image = l.prepareWithText(l.frame(0), l.text, at);
    if (image.isNull())
        return;
    // The cut works in the image's device pixels.
    const double r = image.devicePixelRatio();
    shift = RenderData::limitedOffset(shift);
    const QPointF c(image.width() / 2 + shift.x() * r, image.height() / 2 + shift.y() * r);
    const double R = std::max(width(), height()) * r;
    const auto boundary = [&](double x) {
        const double angle = angleOfValue(x);
        return QPointF(c.x() - R * std::sin(angle), c.y() + R * std::cos(angle));
    };
    image = clearOutsideSector(image, c, boundary(lo), boundary(hi));
    l.drawWithShadow(painter, image, at);
}

void kxPoti::renderContent(QPainter& painter) {
    const double v = inverted_ ? 1 - value_ : value_;
    const int activeMorph = showMorph_ ? morphEnableLayer_ : morphDisableLayer_;
    const int inactiveMorph = showMorph_ ? morphDisableLayer_ : morphEnableLayer_;
    // Painting runs from the highest number down, so layer 1 ends up on top. The role tests come
    // in a fixed order, so a layer number given to two roles takes the first that matches.
    for (int n = kLayerCount; n >= 1; --n) {
        RenderData& l = *layer(n);
        if (l.drawIntensity <= 0 || l.drawMode == RenderData::AboveText)
            continue;
        if (n == automationLayer()) {
            if (automation() >= 0)
                l.drawLayer(painter, l.frame(automation()), l.pixmapOffset);
            continue;
        }
        if (n == cautionLayer_) {
            if (caution_ >= 0 && (l.fakePixmap || caution_ < l.frameCount()))
                l.drawLayer(painter, l.frame(caution_), l.pixmapOffset);
            continue;
        }
        if (n == coronaBackgroundLayer_ && hasContent(l)) {
            const bool on = enableOffsetCorona_ && l.frameCount() >= 2 && !l.fakePixmap;
            l.drawLayer(painter, l.frame(on ? 1 : 0), l.pixmapOffset);
            continue;
        }
        if (n == coronaLayer_ && hasContent(l)) {
            if (!enableOffsetCorona_)
                continue;
            if (l.frameCount() >= 2 && !l.fakePixmap) {
                l.drawAtValue(painter, v);
                continue;
            }
            double lo, hi;
            // Relative marks the stretch between the value and the value plus offset: 0.6 with
            // -0.2 gives 0.4..0.6.
            if (offsetCoronaType_ == Relative) {
                const double a = std::clamp(value_, 0.0, 1.0);
                const double b = std::clamp(value_ + valueOffset_, 0.0, 1.0);
                lo = std::min(a, b);
                hi = std::max(a, b);
            } else {
                zeroBasedRange(zeroValue_, minWidth_, std::clamp(value_ + valueOffset_, 0.0, 1.0), lo, hi);
            }
            drawArc(painter, l, lo, hi, QPoint());
            continue;
        }
        if (n == inactiveMorph && n != activeMorph)
            continue;
        if (n == activeMorph && hasContent(l)) {
            const double t = std::clamp(value_ + valueOffset_, 0.0, 1.0);
            double lo, hi;
            if (!showMorph_)
                zeroBasedRange(zeroValue_, minWidth_, t, lo, hi);
            else
                morphRange(t, morphLength_, minWidth_, lo, hi);
            drawArc(painter, l, lo, hi, morphOffset_);
            continue;
        }
        if (knobRadius_ > 0) {
            // Radius and offset limited like description offsets: the sums stay within int.
            const double angle = angleOfValue(v);
            const int radius = std::min(knobRadius_, RenderData::kMaxOffset);
            const QPoint centre = RenderData::limitedOffset(knobOffset_) + QPoint(width() / 2, height() / 2);
            // Angle 0 points down and y grows downward, so radius 20 at angle pi lands 20 pixels
            // above the centre.
            const QPoint orbit(int(centre.x() - radius * std::sin(angle)), int(centre.y() + radius * std::cos(angle)));
            l.drawLayer(painter, l.frame(RenderData::frameIndexForValue(l.frameCount(), v)),
                        RenderData::limitedOffset(l.pixmapOffset) + orbit);
        } else {
            l.drawAtValue(painter, v);
        }
    }
}

bool kxPoti::paintFromCache(QPaintEvent* event) {
    // The cached images must go first, since texts and AboveText layers are painted over them.
    ChildPainter::paintFromCache(event);
    QPainter painter(this);
    const double v = inverted_ ? 1 - value_ : value_;
    for (int n = 1; n <= kLayerCount; ++n) {
        RenderData& l = *layer(n);
        if (l.text.isEmpty())
            continue;
        // A layer with a prerendered text image ends the painting here: texts of higher layers and
        // the AboveText pass below are not drawn.
        if (l.prerender && !l.prerenderedImage.isNull()) {
            painter.drawImage(QPoint(0, 0), l.prerenderedImage);
            l.drawLayer(painter, l.frame(position()), l.pixmapOffset);
            return false;
        }
        painter.setOpacity(std::clamp(l.drawIntensity, 0, 255) / 255.0);
        drawLayerTextOnWidget(painter, this, l, formatValueText(l.text, v, this));
        painter.setOpacity(1.0);
    }
    for (int n = kLayerCount; n >= 1; --n) {
        RenderData& l = *layer(n);
        if (l.drawMode == RenderData::AboveText && !l.prerender)
            l.drawLayer(painter, l.frame(position()), l.pixmapOffset);
    }
    return false;
}
