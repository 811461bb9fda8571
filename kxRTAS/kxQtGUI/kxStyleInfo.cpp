/*
 * Draws the pieces of a skinned scroll bar from render layers and holds the settings that steer
 * it. For each part kxStyle first asks for the owner's look behind it and then for the part
 * itself, which ends in drawPiece. The setters store a value and schedule a repaint of the owner.
 */
#include "kxRTAS/kxQtGUI/kxStyleInfo.h"

#include "kxRTAS/kxQtGUI/ChildPainter.h"
#include "kxRTAS/kxQtGUI/kxStyle.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>

void kxStyleInfo::drawBackground(QPainter* painter, ChildPainter* owner, QWidget* widget, QRect rect) {
    if (!owner || !owner->widget() || !widget)
        return;
    owner->updateCache();
    const kxPixmap& cache = owner->cache();
    if (cache.isNull())
        return;
    QWidget* ow = owner->widget();
    // mapTo works only towards an ancestor, so an owner that is not one is reached through global
    // coordinates.
    const QPoint at = ow == widget ? rect.topLeft()
                      : ow->isAncestorOf(widget) ? widget->mapTo(ow, rect.topLeft())
                                                 : ow->mapFromGlobal(widget->mapToGlobal(rect.topLeft()));
    const qreal r = cache.devicePixelRatio();
    // The cache is addressed in device pixels: at a ratio of 2, a 15 x 170 piece at (10, 20) is
    // read from (20, 40), sized 30 x 340.
    painter->drawImage(QRectF(rect), cache, QRectF(at.x() * r, at.y() * r, rect.width() * r, rect.height() * r));
}

kxScrollbarInfo::kxScrollbarInfo(ChildPainter* owner) : kxStyleInfo(owner) {
    if (owner)
        for (RenderData& l : layers_)
            l.attach(owner);
}

void kxScrollbarInfo::scheduleOwnerRepaint() {
    if (styleOwner())
        styleOwner()->scheduleRepaint();
}

void kxScrollbarInfo::setScrollBarWidth(int width) {
    scrollBarWidth_ = std::clamp(width, 0, kMaxScrollBarWidth);
    scheduleOwnerRepaint();
}

void kxScrollbarInfo::setCustomScrollbar(bool on) {
    // The flag is stored first because polish reads it. After switching off, the bars keep the
    // style, which then draws them through QCommonStyle.
    customScrollbar_ = on;
    if (on && styleOwner() && styleOwner()->widget())
        kxStyle::instance()->polish(styleOwner()->widget());
    scheduleOwnerRepaint();
}

void kxScrollbarInfo::setHandleDrawMode(int mode) {
    handleDrawMode_ = mode;
    scheduleOwnerRepaint();
}

void kxScrollbarInfo::drawPiece(QPainter* painter, RenderData& layer, QRect rect) {
    if (!painter || layer.drawIntensity <= 0 || rect.width() <= 0 || rect.height() <= 0)
        return;
    const kxPixmap prepared = layer.prepareFrame(layer.frame(0), rect.width(), rect.height());
    if (prepared.isNull())
        return;
    const QPoint at = rect.topLeft() +
                      alignedOffset(logicalSize(prepared), rect.size(), layer.pixmapAlignment) +
                      RenderData::limitedOffset(layer.pixmapOffset);
    layer.drawWithShadow(*painter, prepared, at);
}

void kxScrollbarInfo::drawSubLineButton(QPainter* painter, QRect rect, bool pressed, bool horizontal) {
    drawPiece(painter, scrollBarLayer(ButtonFrame, horizontal), rect);
    drawPiece(painter, scrollBarLayer(pressed ? PressedUp : Up, horizontal), rect);
}

void kxScrollbarInfo::drawAddLineButton(QPainter* painter, QRect rect, bool pressed, bool horizontal) {
    drawPiece(painter, scrollBarLayer(ButtonFrame, horizontal), rect);
    drawPiece(painter, scrollBarLayer(pressed ? PressedDown : Down, horizontal), rect);
}

void kxScrollbarInfo::drawGroove(QPainter* painter, QRect rect, bool horizontal) {
    drawPiece(painter, scrollBarLayer(SliderFrame, horizontal), rect);
}

void kxScrollbarInfo::drawSlider(QPainter* painter, QRect rect, bool pressed, bool horizontal) {
    RenderData& layer = scrollBarLayer(pressed ? PressedSlider : Slider, horizontal);
    if (handleDrawMode_ != 1) {
        drawPiece(painter, layer, rect);
        return;
    }
    QWidget* ow = styleOwner() ? styleOwner()->widget() : nullptr;
    if (!ow)
        return;
    // Mode 1 lays the image out over the owner's full size from the painter's origin and shows
    // just the part under the slider: a slider at rows 50..89 reveals rows 50..89, so the picture
    // stays still as the slider moves. Without the restore, the clip would cut off the add-line
    // button drawn next.
    painter->save();
    painter->setClipRect(rect);
    drawPiece(painter, layer, QRect(0, 0, ow->width(), ow->height()));
    painter->restore();
}
