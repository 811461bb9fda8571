/*
 * Draws a meter from stacked layers and, in kxFader, lets the user change it with mouse and wheel.
 * Values are fractions from 0 to 1; positionOfValue() turns them into pixels along the track and
 * valueAt() turns a pointer position back. The setters store state and mostly schedule a repaint,
 * after which renderContent() draws the layers, the handle and the offset marker in that order.
 * The fader's handlers first choose what is being edited, then report a clamped value; a drag is
 * bracketed by beginValueChange and endValueChange.
 */
#include "kxRTAS/kxQtGUI/kxMeter.h"

#include "kxRTAS/kxQtGUI/ValueControl.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

using namespace kxgesture;

namespace {

// Sets the painter's opacity for a layer's drawIntensity and restores it when it goes.
class LayerOpacity {
public:
    // An intensity of 128 gives an opacity of about 0.5, values above 255 count as 255, and
    // exactly 255 leaves the painter's current opacity alone.
    LayerOpacity(QPainter& painter, const RenderData& l) : painter_(painter), saved_(painter.opacity()) {
        if (l.drawIntensity != 255)
            painter.setOpacity(std::min(l.drawIntensity, 255) / 255.0);
    }
    // Running in the destructor, the restore also covers the early returns in the drawing methods.
    ~LayerOpacity() { painter_.setOpacity(saved_); }

private:
    QPainter& painter_;
    qreal saved_;
};

// Clears every pixel of image outside the device-pixel rectangle keep.
kxPixmap maskedTo(const kxPixmap& source, QRect keep) {
    // In this format a pixel is one 32-bit word and the word 0 is fully transparent, so clearing
    // is a plain assignment.
    QImage out = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < out.height(); ++y) {
        // The writable scanLine() detaches the image if it still shares its data with source, so
        // the caller's pixmap keeps its pixels.
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            if (row[x] && !keep.contains(x, y))
                row[x] = 0;
    }
    return kxPixmap(out);
}

} // namespace

kxMeter::kxMeter(QWidget* parent, const char* name) : kxFrame(parent, name) {}

// A layer needs a positive intensity and something to show: an animation, a fake pixmap or text.
// The drawing methods ask this before they fetch a frame.
bool kxMeter::drawable(const RenderData& l) {
    return l.drawIntensity > 0 && (!l.pixmapAnimation.isEmpty() || l.fakePixmap || !l.text.isEmpty());
}

// The offsets at both ends are taken off the travel. With a track of 200 and offsets 10 and 20,
// the value 0.5 gives 170 * 0.5 + 10 = 95, and 1 gives 180. Inversion is not applied here; callers
// mirror the value first.
int kxMeter::positionOfValue(double v) const {
    return int((trackLength() - beginOffset() - endOffset()) * v + beginOffset());
}

int kxMeter::handlePosition() {
    const double v = inverted_ ? 1 - value_ : value_;
    return int(trackLength() * v + beginOffset());
}

// NaN must be stopped before the clamp, which would let it through into value_. Other input is
// limited, so 1.3 is stored as 1. No signal is emitted from here.
void kxMeter::setValue(double val) {
    if (std::isnan(val) || val == value_)
        return;
    value_ = std::clamp(val, 0.0, 1.0);
    scheduleRepaint();
}

// The repaint depends on storeChanged() reporting a change, a pattern the next setters share. The
// value is the base of the range that drawLayers() shows while the morph is off.
void kxMeter::setZeroValue(double val) {
    if (storeChanged(zeroValue_, val))
        scheduleRepaint();
}
// This is the value that an Alt click reports when no morph is shown.
void kxMeter::setDefaultValue(double defVal) {
    if (storeChanged(defaultValue_, defVal))
        scheduleRepaint();
}
void kxMeter::setFaderMode(FaderMode mode) {
    if (storeChanged(faderMode_, mode))
        scheduleRepaint();
}
// Any number is accepted; one outside 1 to kLayerCount makes drawHandle() draw nothing.
void kxMeter::setHandleLayer(int layer) {
    if (storeChanged(handleLayer_, layer))
        scheduleRepaint();
}
// The chosen layer is left out of drawLayers() even while the offset marker is switched off.
void kxMeter::setCoronaLayer(int layer) {
    if (storeChanged(coronaLayer_, layer))
        scheduleRepaint();
}
void kxMeter::setEnableOffsetCorona(bool enable) {
    if (storeChanged(enableOffsetCorona_, enable))
        scheduleRepaint();
}
void kxMeter::setOffsetCoronaType(OffsetCoronaType type) {
    if (storeChanged(offsetCoronaType_, type))
        scheduleRepaint();
}
void kxMeter::setBeginHandleOffset(int offset) {
    if (storeChanged(beginHandleOffset_, offset))
        scheduleRepaint();
}
void kxMeter::setEndHandleOffset(int offset) {
    if (storeChanged(endHandleOffset_, offset))
        scheduleRepaint();
}
void kxMeter::setHorizontal(bool horz) {
    if (storeChanged(horizontal_, horz))
        scheduleRepaint();
}
// The stored value stays as it is. Drawing and valueAt() mirror it, so both sides must keep using
// the same flag.
void kxMeter::setInverted(bool inverted) {
    if (storeChanged(inverted_, inverted))
        scheduleRepaint();
}

// Swaps the roles of the two morph layers: one is drawn cut to a range, the other is skipped.
void kxMeter::setShowMorph(bool on) {
    if (storeChanged(showMorph_, on))
        scheduleRepaint();
}

// The order of the tests matters: the length is stored even while the morph is hidden, and just
// the repaint is withheld.
void kxMeter::setMorphLength(double value) {
    // The morph range is drawn only while it is shown.
    if (!std::isnan(value) && storeChanged(morphLength_, value) && showMorph_)
        scheduleRepaint();
}

void kxMeter::setMorphEnableLayer(int layer) {
    morphEnableLayer_ = layer;
    scheduleRepaint();
}

void kxMeter::setMorphDisableLayer(int layer) {
    morphDisableLayer_ = layer;
    scheduleRepaint();
}

void kxMeter::setMorphOffset(QPoint offset) {
    morphOffset_ = offset;
    scheduleRepaint();
}

void kxMeter::setMinWidth(double width) {
    if (!std::isnan(width))
        minWidth_ = width;
}

// NaN keeps the previous offset. The range of -1 to 1 is enough to move the marker from one end of
// the track to the other.
void kxMeter::setValueOffset(double off) {
    if (!std::isnan(off))
        valueOffset_ = std::clamp(off, -1.0, 1.0);
    scheduleRepaint();
}

// The order is the stacking order: the handle covers the layers and the marker covers both.
void kxMeter::renderContent(QPainter& painter) {
    drawLayers(painter);
    drawHandle(painter);
    drawOffsetMarker(painter);
}

void kxMeter::drawLayers(QPainter& painter) {
    const int activeMorph = showMorph_ ? morphEnableLayer_ : morphDisableLayer_;
    const int inactiveMorph = showMorph_ ? morphDisableLayer_ : morphEnableLayer_;
    // Counts down so that lower numbers end up on top. Layer 1 is not drawn by this loop.
    for (int n = kLayerCount; n >= 2; --n) {
        RenderData& l = *layer(n);
        if (!drawable(l) || n == coronaLayer_)
            continue;
        // The automation state serves as the frame index, and a negative state hides the layer.
        if (n == automationLayer()) {
            if (automation() >= 0)
                l.drawLayer(painter, l.frame(automation()), l.pixmapOffset);
            continue;
        }
        // The active morph layer is drawn as a whole image with all but the current range cleared.
        // Without a frame or fake pixmap it falls through to the plain drawing below.
        if (n == activeMorph && (l.fakePixmap || l.frameCount() >= 1)) {
            QPoint at = l.pixmapOffset;
            const kxPixmap image = l.prepareWithText(l.frame(0), l.text, at);
            if (image.isNull())
                continue;
            const double t = std::clamp(value_ + valueOffset_, 0.0, 1.0);
            double lo, hi;
            if (!showMorph_)
                zeroBasedRange(zeroValue_, minWidth_, t, lo, hi);
            else
                morphRange(t, morphLength_, minWidth_, lo, hi);
            // Mirroring swaps the ends as well, so a range of 0.2 to 0.5 becomes 0.5 to 0.8 and
            // from stays the smaller one.
            const double from = inverted_ ? 1 - hi : lo, to = inverted_ ? 1 - lo : hi;
            const double r = image.devicePixelRatio();
            const QPoint limited = RenderData::limitedOffset(morphOffset_);
            // The mask works in device pixels, so the logical offset is scaled by the image's
            // ratio. It moves the visible window while the image itself stays in place.
            const QPoint shift(int(limited.x() * r), int(limited.y() * r));
            QRect keep;
            if (horizontal_) {
                // The corners of a QRect are inclusive, hence the - 1: a width of 100 and a range
                // of 0.2 to 0.5 keep columns 20 to 49. If both ends are equal, the rectangle is
                // empty and nothing is kept.
                const int x0 = int(image.width() * from + shift.x()), x1 = int(image.width() * to + shift.x()) - 1;
                keep = QRect(QPoint(x0, shift.y()), QPoint(x1, shift.y() + image.height() - 1));
            } else {
                const int y0 = int(image.height() * from + shift.y()), y1 = int(image.height() * to + shift.y()) - 1;
                keep = QRect(QPoint(shift.x(), y0), QPoint(shift.x() + image.width() - 1, y1));
            }
            l.drawWithShadow(painter, maskedTo(image, keep), at);
            continue;
        }
        if (n == inactiveMorph)
            continue;
        l.drawAtValue(painter, value_);
    }
}

void kxMeter::drawHandle(QPainter& painter) {
    // Must come before layer() is dereferenced, since the setter does not check the number.
    if (handleLayer_ < 1 || handleLayer_ > kLayerCount)
        return;
    RenderData& l = *layer(handleLayer_);
    if (!drawable(l))
        return;
    const LayerOpacity opacity(painter, l);
    const kxPixmap f0 = l.frame(0);
    const QSize fs = logicalSize(f0);
    const int iw = fs.width(), ih = fs.height();
    const QPoint o = RenderData::limitedOffset(l.pixmapOffset);
    const int W = width(), H = height(), T = trackLength();
    const int b = beginOffset(), e = endOffset();
    const double v = inverted_ ? 1 - value_ : value_;
    const int pos = positionOfValue(v);
    switch (faderMode_) {
    case MoveFader: {
        if (f0.isNull())
            return;
        const QPoint centre = horizontal_ ? QPoint(o.x() + pos, o.y() + H / 2) : QPoint(o.x() + W / 2, o.y() + pos);
        // Shifts from the centre to the top left corner; a frame 21 wide starts 10 pixels before
        // the centre.
        painter.drawImage(centre - QPoint((iw - 1) / 2, (ih - 1) / 2), l.prepareFrame(f0, iw, ih));
        return;
    }
    case ResizeFader: {
        // The image is stretched to the bar's length. With a track of 200, offsets 10 and 20 and
        // no pixmap offset, the value 0.25 gives a length of 42, from 10 to 52. Inverted, v is
        // 0.75 and the length 127, so the bar covers the rest, from 137 to 180.
        const int len = int((T - b - e) * v);
        int start, end;
        if (!inverted_) {
            start = (horizontal_ ? o.x() : o.y()) + b;
            end = start + len;
        } else {
            start = b + len;
            end = T - e;
        }
        if (end <= start || f0.isNull())
            return;
        const QRect bar = horizontal_ ? QRect(start, H / 2 - ih / 2 + o.y(), end - start, ih)
                                      : QRect(W / 2 - iw / 2 + o.x(), start, iw, end - start);
        painter.drawImage(bar.topLeft(), l.prepareFrame(f0, bar.width(), bar.height()));
        return;
    }
    case ClipFader:
    case ClipFaderRelative: {
        if (f0.isNull() || T - e - b <= 0)
            return;
        const bool relative = faderMode_ == ClipFaderRelative;
        const QPoint shift = relative ? o : QPoint();
        // The image is prepared for the full track and then clipped, so a changing value uncovers
        // more of it without rescaling it.
        const QRect track = horizontal_ ? QRect(b + shift.x(), (H - ih) / 2 + shift.y(), T - e - b, ih)
                                        : QRect((W - iw) / 2 + shift.x(), b + shift.y(), iw, T - e - b);
        int from, to;
        if (!relative) {
            from = inverted_ ? pos : 0;
            to = inverted_ ? T : pos;
        } else {
            // The relative mode fills between the middle and the value. With a track of 200 and
            // offsets 10 and 20 the middle is 95: a v of 0.25 shows 52 to 95, and 0.75 shows 95 to
            // 137.
            const int mid = b + (T - b - e) / 2;
            from = v < 0.5 ? pos : mid;
            to = v < 0.5 ? mid : pos;
            // At the middle the strip would have no width, so it is widened to two pixels, 94 to
            // 96 in the same example.
            if (from == to) {
                --from;
                ++to;
            }
        }
        const QRect clip = horizontal_ ? QRect(from, 0, to - from, H) : QRect(0, from, W, to - from);
        // The save and restore keep this clip from affecting what is painted afterwards.
        painter.save();
        painter.setClipRect(clip);
        painter.drawImage(track.topLeft(), l.prepareFrame(f0, track.width(), track.height()));
        painter.restore();
        return;
    }
    case AnimatedFader: {
        const int n = l.frameCount();
        // Picks the nearest frame: with 11 frames and v at 0.26, 2.6 + 0.5 is cut to frame 3. A
        // single frame draws nothing in this mode.
        if (!l.fakePixmap && n > 1)
            l.drawLayer(painter, l.frame(int((n - 1) * v + 0.5)), l.pixmapOffset);
        return;
    }
    }
}

void kxMeter::drawOffsetMarker(QPainter& painter) {
    if (!enableOffsetCorona_ || valueOffset_ == 0 || coronaLayer_ < 1 || coronaLayer_ > kLayerCount)
        return;
    RenderData& l = *layer(coronaLayer_);
    if (!drawable(l))
        return;
    const kxPixmap f0 = l.frame(0);
    if (f0.isNull())
        return;
    const LayerOpacity opacity(painter, l);
    const QSize fs = logicalSize(f0);
    const QPoint o = RenderData::limitedOffset(l.pixmapOffset);
    // The sum is limited before it is mirrored, so a value of 0.7 with an offset of 0.5 marks the
    // end of the range.
    double t = std::clamp(value_ + valueOffset_, 0.0, 1.0);
    if (inverted_)
        t = 1 - t;
    int p = positionOfValue(t);
    // Limits the position by the frame's size: in a widget 200 wide, a frame of 20 goes no further
    // than 180. The pixmap offset is added after this limit.
    p = std::min(p, horizontal_ ? width() - fs.width() : height() - fs.height());
    const QPoint centre = horizontal_ ? QPoint(p + o.x(), height() / 2 + o.y()) : QPoint(width() / 2 + o.x(), p + o.y());
    painter.drawImage(centre - QPoint((fs.width() - 1) / 2, (fs.height() - 1) / 2),
                      l.prepareFrame(f0, fs.width(), fs.height()));
}

// ---------------------------------------------------------------------------------------------
// kxFader

kxFader::kxFader(QWidget* parent, const char* name) : kxMeter(parent, name) {
    // Move events now arrive without a pressed button too, which is why mouseMoveEvent() checks
    // for the left one before it starts a drag.
    setAttribute(Qt::WA_MouseTracking);
    setFocusPolicy(Qt::FocusPolicy(4));
}

// The reverse of positionOfValue(), with inversion included. A track of 200 with offsets 10 and 20
// maps pixel 95 to 0.5. Positions outside the travel give results below 0 or above 1, which
// callers must clamp. A travel of zero returns the current value instead of dividing by it.
double kxFader::valueAt(QPoint p) const {
    const int span = trackLength() - endOffset() - beginOffset();
    if (span == 0)
        return value_;
    double v = double((horizontal_ ? p.x() : p.y()) - beginOffset()) / span;
    return inverted_ ? 1 - v : v;
}

// Runs on press and on wheel but not on move, so changing the modifiers during a drag does not
// switch the target.
void kxFader::chooseEditTarget(Qt::KeyboardModifiers m) {
    editMode_ = editTargetFor(m, showMorph_, true);
}

double kxFader::editBase() const {
    // The namespace must be spelled out, because the member of the same name hides the free
    // function.
    return kxgesture::editBase(*this, editMode_);
}

void kxFader::mousePressEvent(QMouseEvent* e) {
    e->accept();
    chooseEditTarget(e->modifiers());
    if (e->buttons() & Qt::RightButton)
        return;
    // Anchor for fine dragging, set before any branch that may start a drag.
    trackValue_ = valueAt(e->pos());
    // Requires Alt alone; together with another modifier the press is handled as an ordinary one.
    if (e->modifiers() == Qt::AltModifier && (e->buttons() & Qt::LeftButton)) {
        emit beginValueChange();
        if (showMorph_)
            emit unassignMorph();
        else
            reportUserValue(*this, editMode_, defaultValue_);
        emit endValueChange();
        return;
    }
    // Starts the drag without reporting a value, so the length does not jump to the pointer on the
    // press itself.
    if (editMode_ == EditMorphLength) {
        emit beginValueChange();
        dragging_ = true;
        return;
    }
    // The press is treated as a first move: the value goes to the pointer, and the drag begins
    // there.
    mouseMoveEvent(e);
}

void kxFader::mouseMoveEvent(QMouseEvent* e) {
    e->accept();
    if (e->modifiers() == Qt::AltModifier)
        return;
    // The begin signal is sent once per drag, and dragging_ remembers that an end signal is owed.
    if (!dragging_) {
        if (!(e->buttons() & Qt::LeftButton))
            return;
        emit beginValueChange();
        dragging_ = true;
    }
    double x = valueAt(e->pos());
    // With Ctrl the value follows at a quarter of the distance: from an anchor of 0.4, a pointer
    // at 0.8 gives 0.5. The anchor follows the pointer while Ctrl is up, so pressing it during a
    // drag continues from the last position.
    if (e->modifiers() & Qt::ControlModifier)
        x = trackValue_ + (x - trackValue_) * 0.25;
    else
        trackValue_ = x;
    if (x != editBase() && !std::isnan(x))
        reportUserValue(*this, editMode_, std::clamp(x, 0.0, 1.0));
}

void kxFader::mouseReleaseEvent(QMouseEvent* e) {
    e->accept();
    if (dragging_) {
        // Cleared before the signal, so a slot that calls back into the fader finds the drag
        // closed.
        dragging_ = false;
        emit endValueChange();
    } else if (e->button() == Qt::LeftButton) {
        emit displayValueRequested();
    }
}

void kxFader::wheelEvent(QWheelEvent* e) {
    e->accept();
    chooseEditTarget(e->modifiers());
    const QPoint delta = e->angleDelta();
    // A usual wheel notch of 120 units is a step of 0.02, or 0.002 with Shift. Horizontal movement
    // counts when there is no vertical one.
    double step = (delta.y() != 0 ? delta.y() : delta.x()) / 6000.0;
    if (invMouseWheel_)
        step = -step;
    if (e->modifiers() & Qt::ShiftModifier)
        step *= 0.1;
    step = acceleratedStep(wheelCounter_, step);
    // Read before reporting, so that the comparison below can tell the repeat counter whether the
    // step really changed the target, for example not at the end of the range.
    const double before = editBase();
    reportUserValue(*this, editMode_, std::clamp(before + step, 0.0, 1.0));
    advanceRepeatCounter(wheelCounter_, step, editBase() != before, true);
}
