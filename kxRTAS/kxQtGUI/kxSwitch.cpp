/*
 * Turns presses, drags and wheel steps on a multi-frame image into stepped values and paints the
 * frame of the current position. A press handler finds a starting fraction, one class from an
 * angle and the other from a grey level, and leaves it with the press point through startDrag.
 * mouseMoveEvent measures from that pair until the release clears dragging_. Results leave through
 * valueChanged and are not stored here, so value() keeps its old result until the receiver sets
 * the new one.
 */
#include "kxRTAS/kxQtGUI/kxSwitch.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {
// The value of pi the angles of the switch are measured with.
constexpr double kPi = 3.1415926535;
} // namespace

// ---------------------------------------------------------------------------------------------
// kxSwitchBase

kxSwitchBase::kxSwitchBase(QWidget* parent, const char* name) : kxFrame(parent, name) {}

double kxSwitchBase::value() {
    const int n = valueFrameCount();
    return n > 1 ? double(position()) / (n - 1) : 0.5;
}

double kxSwitchBase::steppedValue(double f) {
    const int n = valueFrameCount();
    if (n < 2)
        return 0.5;
    return std::min(int(f * n) / double(n - 1), 1.0);
}

// A NaN leaves the former default in place, since an Alt press emits this value unchecked.
void kxSwitchBase::setDefaultValue(double defaultValue) {
    if (!std::isnan(defaultValue))
        defaultValue_ = defaultValue;
}

bool kxSwitchBase::takesInput() {
    return valueFrameCount() >= 2;
}

void kxSwitchBase::startDrag(QPoint at, double fraction) {
    dragging_ = true;
    pressPoint_ = at;
    pressValue_ = fraction;
}

void kxSwitchBase::mouseMoveEvent(QMouseEvent* e) {
    if (!dragging_ || !takesInput())
        return;
    const int n = valueFrameCount();
    // A position is 1/n wide, so 0.07 / n per pixel makes the drag per position independent of n:
    // with n = 4, 0.25 / 0.0175 is about 14 pixels.
    const double k = layer(1)->fakePixmap ? 0.07 : 0.07 / n;
    const int dx = e->pos().x() - pressPoint_.x(), dy = e->pos().y() - pressPoint_.y();
    // The axis with the larger travel decides; up and right raise the value. The distance is taken
    // from the press point, not the last event, so no rounding adds up during the drag.
    const double d = std::abs(dy) > std::abs(dx) ? -dy * k : dx * k;
    double f = pressValue_ + d;
    // An endless switch wraps, 1.1 to 0.1 and -0.1 to 0.9, where the other kind stops at its ends.
    if (endless_)
        f -= std::floor(f);
    else
        f = std::clamp(f, 0.0, 1.0);
    emit valueChanged(steppedValue(f));
}

void kxSwitchBase::mouseReleaseEvent(QMouseEvent*) {
    dragging_ = false;
    emit mouseReleased();
}

void kxSwitchBase::wheelEvent(QWheelEvent* e) {
    // Accepted before the input test, so a switch without positions does not pass the wheel on to
    // its parent either.
    e->accept();
    if (!takesInput())
        return;
    const int n = valueFrameCount();
    // The 0.01 keeps a product that rounding left just below a whole number, such as 1.9999, from
    // being cut to the position before it.
    int i = int((n - 1) * value() + 0.01);
    const QPoint delta = e->angleDelta();
    i += (delta.y() != 0 ? delta.y() : delta.x()) > 0 ? 1 : -1;
    // The added n keeps the remainder from being negative: with n = 4, -1 becomes 3 and 4 becomes
    // 0.
    i = endless_ ? (i % n + n) % n : std::clamp(i, 0, n - 1);
    emit valueChanged(double(i) / (n - 1));
}

// ---------------------------------------------------------------------------------------------
// kxCircularSwitch

kxCircularSwitch::kxCircularSwitch(QWidget* parent, const char* name) : kxSwitchBase(parent, name) {}

QPoint kxCircularSwitch::rotationCentre() {
    RenderData& l = *layer(1);
    const kxPixmap f0 = l.frame(0);
    // Frame sizes are in device pixels; dividing by the ratio gives widget units.
    const qreal r = f0.isNull() ? 1.0 : f0.devicePixelRatio();
    const double iw = f0.width() / r, ih = f0.height() / r;
    const int W = width(), H = height();
    // Alignments 0 to 8 are read as a 3 by 3 grid, row by row; other values count as top left. An
    // image at least as large as the widget starts at 0. For a width of 100 and an image of 40 in
    // the middle column, ax is 30 and the centre lies at 50.
    const int column = l.pixmapAlignment >= 0 && l.pixmapAlignment <= 8 ? l.pixmapAlignment % 3 : 0;
    const int row = l.pixmapAlignment >= 0 && l.pixmapAlignment <= 8 ? l.pixmapAlignment / 3 : 0;
    const double ax = iw >= W ? 0 : column == 0 ? 0 : column == 1 ? (W - iw) / 2 : W - iw;
    const double ay = ih >= H ? 0 : row == 0 ? 0 : row == 1 ? (H - ih) / 2 : H - ih;
    const QPoint o = RenderData::limitedOffset(l.pixmapOffset) + RenderData::limitedOffset(centerOffset_);
    return QPoint(int(iw / 2 + ax + o.x()), int(ih / 2 + ay + o.y()));
}

void kxCircularSwitch::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !takesInput())
        return;
    if (e->modifiers() == Qt::AltModifier) {
        emit valueChanged(defaultValue_);
        dragging_ = false;
        return;
    }
    const QPoint c = rotationCentre();
    const double dx = e->pos().x() - c.x(), dy = e->pos().y() - c.y();
    double pressValue = value();
    // Within about 4 pixels of the centre the angle would jump with the slightest move, so the
    // drag starts from the current value instead.
    if (dx * dx + dy * dy >= 18) {
        const double phi = std::atan2(-dy, dx);
        // Angles run clockwise from straight down: left is 90 degrees, up 180, right 270. The turn
        // angle is then taken off and the result brought back into one full turn.
        double angle = phi >= -kPi / 2 ? 3 * kPi / 2 - phi : -kPi / 2 - phi;
        angle -= turnAngle_ * kPi / 180;
        angle -= std::floor(angle / (2 * kPi)) * 2 * kPi;
        const double range = circularRange_ * kPi / 180;
        // The unused part of the circle is split evenly on both sides of the start. With a range
        // of 180, left gives 0, up 0.5 and right 1; a press in the gap is clamped to the nearer
        // end.
        if (range > 0)
            pressValue = std::clamp((angle - (2 * kPi - range) / 2) / range, 0.0, 1.0);
    }
    startDrag(e->pos(), pressValue);
}

void kxCircularSwitch::renderContent(QPainter& painter) {
    kxFrame::renderContent(painter);
    if (graphicalHelp_) {
        const QPoint c = rotationCentre();
        painter.setPen(QPen());
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRect(c.x() - 2, c.y() - 2, 3, 3));
    }
}

bool kxCircularSwitch::paintFromCache(QPaintEvent* event) {
    kxFrame::paintFromCache(event);
    RenderData& l = *layer(1);
    if (l.drawMode != RenderData::AboveText)
        return false;
    QPainter painter(this);
    // The text goes first so that the frame covers it in this draw mode.
    drawLayerTextOnWidget(painter, this, l, l.text);
    const kxPixmap f = l.frame(position());
    if (!f.isNull())
        painter.drawImage(QPoint(0, 0), f);
    return false;
}

// ---------------------------------------------------------------------------------------------
// kxPixelSwitch

kxPixelSwitch::kxPixelSwitch(QWidget* parent, const char* name) : kxSwitchBase(parent, name) {}

void kxPixelSwitch::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !takesInput())
        return;
    // Started before the map is read, so a press on a transparent pixel still begins a drag from
    // the current value.
    startDrag(e->pos(), value());
    // The map is built at the first press and again once the widget's size differs from it.
    if (map_.size() != size()) {
        map_ = QImage(size(), QImage::Format_ARGB32);
        map_.fill(Qt::transparent);
        if (RenderData* l = layer(greyScaleLayer_)) {
            QPainter p(&map_);
            l->drawLayer(p, l->frame(0), l->pixmapOffset);
        }
    }
    const QRgb pixel = map_.rect().contains(e->pos()) ? map_.pixel(e->pos()) : 0;
    if (e->modifiers() == Qt::AltModifier) {
        emit valueChanged(defaultValue_);
        dragging_ = false;
        return;
    }
    if (qAlpha(pixel) < 127)
        return;
    const double f = qGray(pixel) / 255.0;
    emit valueChanged(steppedValue(f));
    // The drag goes on from the exact grey fraction, not from the stepped value: with four frames,
    // grey 128 reports 2/3 but the drag starts at about 0.502.
    pressValue_ = f;
}

void kxPixelSwitch::renderContent(QPainter& painter) {
    // One bit per layer, bit 0 for layer 1, keeps the map off the screen. A number outside the
    // layers skips nothing and avoids an invalid shift.
    const unsigned skip = greyScaleLayer_ >= 1 && greyScaleLayer_ <= kLayerCount ? 1u << (greyScaleLayer_ - 1) : 0u;
    paintLayers(painter, 0, 1, skip);
    if (greyScaleLayer_ != 1)
        drawLayerAtValue(painter, value(), 1);
}

bool kxPixelSwitch::paintFromCache(QPaintEvent* event) {
    kxFrame::paintFromCache(event);
    RenderData& l = *layer(1);
    if (l.drawMode != RenderData::AboveText)
        return false;
    QPainter painter(this);
    l.drawLayer(painter, l.frame(position()), l.pixmapOffset);
    return false;
}
