/*
 * Draws a widget into a cached image that already includes the pixels of the painter behind it, so
 * a paint event mostly copies from that image. A change marks the painter and the painters below
 * it stale and queues the visible ones in a table shared by the whole process. The flush turns the
 * queued entries into Qt updates and then notifies their windows. The paint event that follows
 * renders the image again, after bringing the ancestor's image up to date. Table, deferral count
 * and notifier are plain globals without locks, so all of this belongs on the GUI thread.
 */
#include "kxRTAS/kxQtGUI/ChildPainter.h"

#include "kxRTAS/kxQtGUI/kxApplication.h"
#include "kxRTAS/kxQtGUI/kxStyle.h"

#include <QLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QSplitter>
#include <QWidget>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

namespace {

// Widgets waiting for a repaint, lowest pointer first. GUI thread only.
std::map<QWidget*, bool>& pendingTable() {
    static std::map<QWidget*, bool> table;
    return table;
}
int g_deferral = 0;
HostWindowNotifier* g_notifier = nullptr;

QSize deviceSize(QSize logical, qreal dpr) {
    // Rounds up so that a fractional last pixel is still covered: 101 logical pixels at ratio 1.5
    // give 152, not 151.
    return QSize(qCeil(logical.width() * dpr), qCeil(logical.height() * dpr));
}

// The source rectangle in device pixels of image for a logical rectangle.
QRectF deviceRect(const QImage& image, QRect logical) {
    const qreal r = image.devicePixelRatio();
    return QRectF(logical.x() * r, logical.y() * r, logical.width() * r, logical.height() * r);
}

} // namespace

// --- host window notifier ---

void HostWindowNotifier::repaintWindow(QWidget*) {}

HostWindowNotifier& HostWindowNotifier::instance() {
    static HostWindowNotifier quiet;
    return g_notifier ? *g_notifier : quiet;
}

void HostWindowNotifier::set(HostWindowNotifier* notifier) {
    g_notifier = notifier;
}

// --- scheduler ---

RepaintScheduler::RepaintScheduler(QWidget* widget) : widget_(widget) {
    // The static initialiser runs once per process, so the first scheduler constructed installs
    // the flush and later ones skip it.
    static const bool hooked = [] {
        kxApplication::setRepaintFlush(&RepaintScheduler::flushPendingRepaints);
        return true;
    }();
    (void)hooked;
}

RepaintScheduler::~RepaintScheduler() {
    // The table holds raw pointers that the flush dereferences, so the entry must go when the
    // scheduler does.
    pendingTable().erase(widget_);
}

void RepaintScheduler::repaintNow() {
    if (widget_)
        widget_->repaint(0, 0, widget_->width(), widget_->height());
}

void RepaintScheduler::queueWidget() {
    // The widget is the key, so queueing it several times before a flush leads to a single update.
    if (widget_)
        pendingTable()[widget_] = true;
}

void RepaintScheduler::beginDeferral() {
    ++g_deferral;
}
void RepaintScheduler::endDeferral() {
    // A surplus end is ignored, so the count cannot go negative and cancel a later begin.
    if (g_deferral > 0)
        --g_deferral;
}
int RepaintScheduler::deferralCount() {
    return g_deferral;
}
int RepaintScheduler::pendingCount() {
    return int(pendingTable().size());
}
bool RepaintScheduler::isPending(const QWidget* widget) {
    return pendingTable().count(const_cast<QWidget*>(widget)) != 0;
}

void RepaintScheduler::flushPendingRepaints() {
    // While deferred, entries stay in the table. Ending the deferral does not flush by itself; the
    // next call of this method does the work.
    if (g_deferral > 0)
        return;
    auto& table = pendingTable();
    std::set<QWidget*> windows;
    while (!table.empty()) {
        QWidget* w = table.begin()->first;
        // The entry is removed before the widget is used, so no iterator is held across the calls
        // below.
        table.erase(table.begin());
        if (w->testAttribute(Qt::WA_WState_InPaintEvent))
            continue;
        w->update(0, 0, w->width(), w->height());
        // The set keeps each window once, so ten widgets of one window cause one notification,
        // sent after all updates.
        windows.insert(w->window());
    }
    for (QWidget* window : windows)
        HostWindowNotifier::instance().repaintWindow(window);
}

// --- painter ---

ChildPainter::ChildPainter(QWidget* widget) : RepaintScheduler(widget) {
    for (RenderData& l : layers_)
        l.attach(this);
    if (widget)
        widget->setStyle(kxStyle::instance());
}

ChildPainter::~ChildPainter() {
    // Records that outlive the painter (those of a base constructed after it) lose their owner.
    for (RenderData* r : records_)
        r->owner_ = nullptr;
    records_.clear();
}

void ChildPainter::registerRecord(RenderData* record) {
    records_.push_back(record);
}

void ChildPainter::unregisterRecord(RenderData* record) {
    // Numbers are positions in this list: removing the first of three records turns numbers 2 and
    // 3 into 1 and 2.
    records_.erase(std::remove(records_.begin(), records_.end(), record), records_.end());
}

int ChildPainter::recordNumber(const RenderData* record) const {
    const auto it = std::find(records_.begin(), records_.end(), record);
    return it == records_.end() ? 0 : int(it - records_.begin()) + 1;
}

RenderData* ChildPainter::layer(int n) {
    // Layer numbers start at 1; anything outside 1 to kLayerCount gives null, which the callers
    // here treat as nothing to do.
    return n >= 1 && n <= kLayerCount ? &layers_[n - 1] : nullptr;
}

QString ChildPainter::renderDataString(int n) const {
    return n >= 1 && n <= kLayerCount ? layers_[n - 1].toString() : QString();
}

void ChildPainter::setRenderDataString(int n, const QString& text) {
    if (RenderData* l = layer(n))
        l->fromString(text, true);
}

void ChildPainter::setAutomationLayer(int layerNumber) {
    if (layerNumber == automationLayer_)
        return;
    automationLayer_ = layerNumber;
    scheduleRepaint();
}

void ChildPainter::setAutomation(int state) {
    if (state == automation_)
        return;
    // A negative state hides the automation layer; otherwise the state is the frame index that
    // paintLayers uses for it.
    automation_ = state;
    scheduleRepaint();
}

ChildPainter* ChildPainter::painterOf(QWidget* w) {
    return dynamic_cast<ChildPainter*>(w);
}

bool ChildPainter::isTransparentContainer(const QWidget* w) {
    // These widgets count as see-through even when they are not painters, so background lookup and
    // repaint scheduling pass through them.
    if (w->layout() || w->inherits("QSplitter") || w->objectName() == QLatin1String("qt_scrollarea_viewport"))
        return true;
    const ChildPainter* p = dynamic_cast<const ChildPainter*>(w);
    return p && p->isTransparent();
}

void ChildPainter::scheduleRepaint() {
    // An already stale painter stops the descent here, which keeps repeated changes before a
    // render cheap.
    if (needsRender_)
        return;
    needsRender_ = true;
    // A hidden widget is only marked stale; its next paint event renders it because the flag is
    // still set.
    if (widget() && widget()->isVisible())
        queueWidget();
    // The cached images of the children contain this widget's pixels as background, so they become
    // stale with it.
    scheduleChildRepaints();
}

namespace {
void scheduleBelow(QWidget* parent) {
    for (QObject* child : parent->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (!w)
            continue;
        // A painter continues the descent itself through scheduleRepaint. Other see-through
        // containers are walked here, and the descent ends at any other widget.
        if (ChildPainter* p = ChildPainter::painterOf(w))
            p->scheduleRepaint();
        else if (ChildPainter::isTransparentContainer(w))
            scheduleBelow(w);
    }
}
} // namespace

void ChildPainter::scheduleChildRepaints() {
    if (widget())
        scheduleBelow(widget());
}

bool ChildPainter::textStyleChanged() const {
    // Font and text colour matter only when layer 1 has text. They are compared with the values of
    // the last render, which catches changes that never called scheduleRepaint.
    if (layers_[0].text.isEmpty() || !widget())
        return false;
    return widget()->font() != cachedFont_ ||
           widget()->palette().brush(QPalette::WindowText) != QBrush(cachedTextColour_);
}

ChildPainter* ChildPainter::findAncestorPainter(QPoint* offset) const {
    QWidget* w = widget();
    QPoint off = w ? w->pos() : QPoint();
    QWidget* p = w ? w->parentWidget() : nullptr;
    // Climbs through see-through containers and adds up their positions. A widget at (10, 5) in a
    // layout container at (20, 30) of a painter gets the offset (30, 35). The climb stops at the
    // first painter, even a transparent one, because its image already includes what lies behind
    // it. If it stops at a widget that is no painter, the result is null.
    while (p && isTransparentContainer(p) && !p->isWindow()) {
        if (painterOf(p))
            break;
        off += p->pos();
        p = p->parentWidget();
    }
    if (offset)
        *offset = off;
    return p ? painterOf(p) : nullptr;
}

const kxPixmap* ChildPainter::ancestorBackground(QRect rect, QRectF* source) {
    QPoint off;
    ChildPainter* ancestor = findAncestorPainter(&off);
    // Remembered so that paintFromCache can notice when the widget has moved against its ancestor.
    ancestorOffset_ = off;
    if (!ancestor)
        return nullptr;
    // Works up the chain of painters, since the ancestor's update asks for its own background in
    // turn. On a null result, source is left unwritten.
    ancestor->updateCache();
    const kxPixmap& bg = ancestor->cache_;
    if (bg.isNull())
        return nullptr;
    *source = deviceRect(bg, rect.translated(off));
    return &bg;
}

namespace {

// The device pixels source of bg when they lie whole inside it, 4 bytes each; empty otherwise.
QRect wholePixels(const QImage& bg, QRectF source) {
    // toRect rounds, so the comparison below fails for fractional edges: at ratio 1.5 a logical x
    // of 10 gives 15 and passes, while 11 gives 16.5 and does not.
    const QRect whole = source.toRect();
    return QRectF(whole) == source && bg.depth() == 32 && bg.rect().contains(whole) ? whole : QRect();
}

} // namespace

void ChildPainter::copyAncestorBackground(QPainter& painter, QRect rect) {
    QRectF source;
    const kxPixmap* bg = ancestorBackground(rect, &source);
    if (!bg)
        return;
    // The painter maps the rectangle onto the ancestor's device pixels one to one: a plain copy
    // of them gives what the filtered drawing gives.
    const QTransform& t = painter.deviceTransform();
    const QRect whole = wholePixels(*bg, source);
    // The plain copy needs an unrotated painter with the image's own scale, full opacity and
    // normal blending; otherwise the result would differ from the scaled drawing at the end.
    if (t.type() <= QTransform::TxScale && t.m11() == bg->devicePixelRatio() && t.m22() == t.m11() &&
        !whole.isEmpty() && painter.opacity() == 1.0 &&
        painter.compositionMode() == QPainter::CompositionMode_SourceOver) {
        const QPointF at = t.map(QPointF(rect.topLeft()));
        // The target must also start on a whole device pixel, or the copy would have to be
        // resampled.
        if (at.x() == std::floor(at.x()) && at.y() == std::floor(at.y())) {
            // Writable in type only, so that setting its ratio does not copy it; only read.
            QImage view(const_cast<uchar*>(bg->constScanLine(whole.y())) + whole.x() * 4, whole.width(),
                        whole.height(), bg->bytesPerLine(), bg->format());
            // Without the ratio the view would be drawn too large: at ratio 2, 200 device pixels
            // would cover 200 logical pixels instead of 100.
            view.setDevicePixelRatio(bg->devicePixelRatio());
            painter.drawImage(QPointF(rect.topLeft()), view);
            return;
        }
    }
    painter.drawImage(QRectF(rect), *bg, source);
}

bool ChildPainter::updateCache() {
    QWidget* w = widget();
    if (!w)
        return false;
    const qreal dpr = w->devicePixelRatioF();
    const QSize size = deviceSize(w->size(), dpr);
    // A new size or pixel ratio always forces a render. Returns true when the cache was renewed,
    // false when it was still valid.
    if (cache_.size() != size || cache_.devicePixelRatio() != dpr)
        needsRender_ = true;
    else if (!needsRender_ && !textStyleChanged())
        return false;
    if (size.isEmpty()) {
        cache_ = kxPixmap();
    } else {
        // The old pixels are not needed: an unshared cache of the same size is cleared and drawn
        // again in place rather than freed and allocated anew (fresh memory of a large panel is
        // paid in page faults on its first touch).
        QImage image;
        if (cache_.size() == size && cache_.devicePixelRatio() == dpr &&
            cache_.format() == QImage::Format_ARGB32_Premultiplied && cache_.isDetached()) {
            // Moved rather than copied, so that the pixels keep a single reference and drawing
            // does not detach them into a new allocation.
            image = std::move(static_cast<QImage&>(cache_));
            cache_ = kxPixmap();
        } else {
            image = QImage(size, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(dpr);
        }
        // The ancestor's pixels behind the widget drawn over a clear image are those pixels: when
        // they cover the image they are copied in as they are, else drawn over a cleared one.
        QRectF source;
        const kxPixmap* bg = ancestorBackground(QRect(0, 0, w->width(), w->height()), &source);
        const QRect whole = bg ? wholePixels(*bg, source) : QRect();
        // The copy must fill the whole image, since a newly allocated one has undefined pixels. A
        // width of 101 at ratio 1.5 has a source 151.5 wide for an image of 152, so it takes the
        // cleared path.
        const bool copied = !whole.isEmpty() && whole.size() == image.size() && bg->devicePixelRatio() == dpr &&
                            bg->format() == image.format();
        if (copied) {
            // Copied row by row because the two images can have different line lengths; only the
            // visible part of each ancestor row is taken.
            const size_t rowBytes = size_t(whole.width()) * 4;
            for (int y = 0; y < whole.height(); ++y)
                std::memcpy(image.scanLine(y), bg->constScanLine(whole.y() + y) + size_t(whole.x()) * 4, rowBytes);
        } else {
            image.fill(Qt::transparent);
        }
        QPainter painter(&image);
        painter.setRenderHints(QPainter::SmoothPixmapTransform | QPainter::Antialiasing |
                               QPainter::TextAntialiasing);
        if (!copied && bg)
            copyAncestorBackground(painter, QRect(0, 0, w->width(), w->height()));
        renderContent(painter);
        // Ended before the image is handed on, because Qt makes a deep copy of an image that is
        // still being painted.
        painter.end();
        cache_ = kxPixmap(image);
    }
    cachedFont_ = w->font();
    cachedTextColour_ = w->palette().color(QPalette::WindowText);
    needsRender_ = false;
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
        ChildPainter* cp = painterOf(p);
        if (!cp)
            continue;
        if (!cp->needsRender_)
            break;
        cp->needsRender_ = false;
    }
    return true;
}

bool ChildPainter::paintFromCache(QPaintEvent* event) {
    QWidget* w = widget();
    QPoint off;
    // The cached background was taken at the old offset, so a move of the widget or of a container
    // in between makes it wrong.
    if (findAncestorPainter(&off) && off != ancestorOffset_)
        needsRender_ = true;
    const bool rendered = updateCache();
    const QRect rect = event ? event->rect() : w->rect();
    QPainter painter(w);
    if (cache_.isNull())
        copyAncestorBackground(painter, rect);
    else
        painter.drawImage(QRectF(rect), cache_, deviceRect(cache_, rect));
    painter.end();
    // Only a new image makes the backgrounds held by the children outdated; a repaint from an
    // unchanged cache leaves them alone.
    if (rendered)
        refreshChildBackgrounds();
    return false;
}

void ChildPainter::paintLayers(QPainter& painter, int frameIndex, int firstLayer, unsigned skipMask) {
    // Goes from the highest number down, so layer 1 is drawn last and lies on top. With firstLayer
    // 2 the last one drawn is layer 3.
    for (int n = kLayerCount; n > std::max(firstLayer, 0); --n) {
        RenderData& l = layers_[n - 1];
        // Bit n - 1 stands for layer n: a mask of 5 skips layers 1 and 3.
        if ((skipMask >> (n - 1)) & 1u)
            continue;
        if (l.drawIntensity <= 0 || l.drawMode == RenderData::AboveText)
            continue;
        kxPixmap image;
        if (n == automationLayer_) {
            if (automation_ < 0)
                continue;
            image = l.frame(automation_);
        } else {
            image = l.frame(frameIndex);
        }
        // A layer without an image is still drawn when it has text.
        if (!image.isNull() || !l.text.isEmpty())
            l.drawLayer(painter, image, l.pixmapOffset);
    }
}

void ChildPainter::drawLayerAtValue(QPainter& painter, double value, int layerNumber) {
    if (RenderData* l = layer(layerNumber))
        l->drawAtValue(painter, value);
}
