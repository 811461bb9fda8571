/*
 * Shows render layers at a frame index and lets a value choose that index. setValue turns a number
 * in 0..1 into a frame of layer 1, or into new text for that layer when it has no frames to choose
 * from, and schedules a repaint. The paint event then goes through paintFromCache, where the base
 * painter runs first and the layer texts are drawn on top. User input changes no state here:
 * clicks, hovering and menu requests only leave as signals.
 */
#include "kxRTAS/kxQtGUI/kxFrame.h"

#include "kxRTAS/kxQtGUI/TargetBinder.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

// NaN is tested first because std::clamp compares with <, which is false for NaN, and so would
// hand it back unchanged.
double safeUnitValue(double value, double fallback) {
    if (std::isnan(value))
        return fallback;
    return std::clamp(value, 0.0, 1.0);
}

void drawLayerTextOnWidget(QPainter& painter, const QWidget* widget, const RenderData& layer, const QString& text) {
    QColor pen = layer.textColor;
    pen.setAlpha(std::clamp(layer.drawIntensity, 0, 255));
    painter.setPen(pen);
    painter.setFont(widget->font());
    painter.drawText(widget->rect().translated(RenderData::limitedOffset(layer.textOffset)),
                     qtAlignmentFlags(layer.textAlignment) | (layer.textAlignment < 0 || layer.textAlignment > 8 ? 0x100 : 0),
                     text);
}

kxFrame::kxFrame(QWidget* parent, const char* name) : QWidget(parent), ChildPainter(this) {
    if (name)
        setObjectName(QString::fromLatin1(name));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_WState_ExplicitShowHide);
    setAttribute(Qt::WA_NoSystemBackground);
    setProperty("target", QString());
}

kxFrame::~kxFrame() = default;

// The signal passes the local copy by reference, so a receiver must be connected directly to
// change the text before it is returned.
QString kxFrame::requestValueString(QString templateText, double value) {
    emit getValueText(templateText, value);
    return templateText;
}

// The result is at least 1, so a caller may subtract 1 for the last index.
int kxFrame::valueFrameCount() {
    RenderData* l = layer(1);
    return l->fakePixmap ? 1 : std::max(l->frameCount(), 1);
}

void kxFrame::setPosition(int pos) {
    if (pos != position_)
        setPositionWithoutValue(pos);
}

void kxFrame::setPositionWithoutValue(int pos) {
    if (pos == position_)
        return;
    position_ = pos;
    scheduleRepaint();
}

void kxFrame::sendRenderDataState(bool on) {
    emit sendRenderDataString(renderDataString(on ? 2 : 1));
}

void kxFrame::sendRenderDataState(int state) {
    // States 0..7 select layers 1..8; a state of 9 is limited to 7 and sends layer 8.
    emit sendRenderDataString(renderDataString(std::clamp(state, 0, 7) + 1));
}

void kxFrame::setValue(double value) {
    if (std::isnan(value))
        return;
    value = std::clamp(value, 0.0, 1.0);
    RenderData* l = layer(1);
    const int n = l->frameCount();
    if (!l->fakePixmap && n > 1) {
        // Rounds to the nearest frame: with 5 frames, 0.5 gives int(2.0 + 0.5) = 2 and 1.0 gives
        // 4, the last.
        setPosition(int((n - 1) * value + 0.5));
        return;
    }
    // An empty text marks a layer that shows no value, so no text is requested for it.
    if (l->text.isEmpty())
        return;
    const QString t = requestValueString(QStringLiteral("%v"), value);
    if (t != l->text) {
        l->text = t;
        scheduleRepaint();
    }
    scheduleRepaint();
}

void kxFrame::renderContent(QPainter& painter) {
    paintLayers(painter, position_, 0, 0);
}

bool kxFrame::paintFromCache(QPaintEvent* event) {
    ChildPainter::paintFromCache(event);
    QPainter painter(this);
    for (int n = 1; n <= kLayerCount; ++n) {
        RenderData* l = layer(n);
        if (l->text.isEmpty())
            continue;
        // A prerendered text replaces live drawing, and while its image is null nothing is drawn
        // for the layer.
        if (l->prerender) {
            if (!l->prerenderedImage.isNull())
                painter.drawImage(QPoint(0, 0), l->prerenderedImage);
            continue;
        }
        drawLayerTextOnWidget(painter, this, *l, l->text);
    }
    return false;
}

bool kxFrame::handleTargetChange(QEvent* e, bool* bound) {
    return rebindOnTargetChange(this, e, bound);
}

bool kxFrame::event(QEvent* e) {
    bool bound = false;
    // Only a target change that really bound is consumed; one that did not bind still reaches
    // QWidget.
    if (handleTargetChange(e, &bound) && bound)
        return true;
    return QWidget::event(e);
}

void kxFrame::mousePressEvent(QMouseEvent* e) {
    // QWidget's handler ignores the event, so accept() has to come after it; other buttons stay
    // ignored and pass on to the parent.
    QWidget::mousePressEvent(e);
    if (e->button() == Qt::LeftButton) {
        emit clicked();
        e->accept();
    }
}

void kxFrame::enterEvent(QEvent* e) {
    QWidget::enterEvent(e);
    emit enteredFrame();
}

void kxFrame::leaveEvent(QEvent* e) {
    QWidget::leaveEvent(e);
    emit leftFrame();
}

void kxFrame::paintEvent(QPaintEvent* e) {
    paintFromCache(e);
}

void kxFrame::moveEvent(QMoveEvent* e) {
    // The hook decides whether QWidget sees the event; the repaint is scheduled either way.
    if (moveEventHook(e))
        QWidget::moveEvent(e);
    scheduleRepaint();
}

void kxFrame::resizeEvent(QResizeEvent* e) {
    if (resizeEventHook(e))
        QWidget::resizeEvent(e);
    scheduleRepaint();
}

void kxFrame::contextMenuEvent(QContextMenuEvent* e) {
    emit contextMenuRequested(mapToGlobal(e->pos()));
}
