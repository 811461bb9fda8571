/*
 * Draws a skinned button from its layers, animates it between its off and on looks, and turns
 * clicks and wheel steps into valueChanged. A render compares isActiveState() with shown_ to pick
 * a steady look or a transition frame, then starts or stops timer_; the timer's ticks move the
 * frame counters and schedule the next render until nothing is left to animate. Clicks reach
 * buttonToggled through QAbstractButton's toggled signal, while values set from outside go through
 * showValue with signals blocked, so showing a value does not send one back. Layer texts are drawn
 * at paint time, on top of the cached looks.
 */
#include "kxRTAS/kxQtGUI/kxButton.h"

#include "kxRTAS/kxQtGUI/TargetBinder.h"
#include "kxRTAS/kxQtGUI/kxFrame.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

bool hasFrames(const RenderData& l) {
    return l.fakePixmap || l.frameCount() >= 1;
}

// A layer with text but no image is not empty: it still counts as a look of its own, although
// hasFrames is false for it.
bool isEmptyLayer(const RenderData& l) {
    return !hasFrames(l) && l.text.isEmpty();
}

int framesOf(const RenderData& l) {
    return l.fakePixmap ? 1 : l.frameCount();
}

void drawFrame(QPainter& painter, RenderData& l, const kxPixmap& image) {
    l.drawLayer(painter, image, l.pixmapOffset);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// ChildPainterButton

ChildPainterButton::ChildPainterButton(QWidget* widget)
    : ChildPainter(widget), onLayer_(this), disabledLayer_(this), hoverLayer_(this) {}

ChildPainterButton::~ChildPainterButton() {
    timer_.stop();
    blinkTimer_.stop();
}

void ChildPainterButton::setAnimationSpeedValue(int ms) {
    animationSpeed_ = ms;
    scheduleRepaint();
}

void ChildPainterButton::setDrawHoverBeforeDownValue(bool on) {
    drawHoverBeforeDown_ = on;
    scheduleRepaint();
}

void ChildPainterButton::setTriStateLayerValue(int layer) {
    triStateLayer_ = layer;
    scheduleRepaint();
}

// The middle tri-state is unchecked, so it arrives here as an off state and is drawn from the
// layer chosen by triStateLayer_ instead of layer 1.
void ChildPainterButton::drawOffLook(QPainter& painter, bool atAnyRatio) {
    RenderData& l = triState_ == 1 && triStateLayer_ >= 2 && triStateLayer_ <= 7 ? *layer(triStateLayer_) : *layer(1);
    const kxPixmap image = l.frame(0);
    if (atAnyRatio || image.isNull() || image.devicePixelRatio() == 1.0)
        drawFrame(painter, l, image);
}

// Without an on-layer the last frame of layer 1 serves as the on look, which is also where the
// switch-on animation over that layer ends.
void ChildPainterButton::drawOnLook(QPainter& painter, bool atAnyRatio) {
    RenderData& l = isEmptyLayer(onLayer_) ? *layer(1) : onLayer_;
    const kxPixmap image = &l == &onLayer_ ? l.frame(0) : l.frame(framesOf(l) - 1);
    if (atAnyRatio || image.isNull() || image.devicePixelRatio() == 1.0)
        drawFrame(painter, l, image);
}

void ChildPainterButton::drawDisabledLook(QPainter& painter) {
    if (hasFrames(disabledLayer_) || !disabledLayer_.text.isEmpty())
        drawFrame(painter, disabledLayer_, disabledLayer_.frame(0));
    else
        drawFrame(painter, *layer(1), layer(1)->frame(framesOf(*layer(1)) - 1));
}

void ChildPainterButton::renderButton(QPainter& painter) {
    // The tri-state layer is kept out of the general layer pass because drawOffLook shows it only
    // in the middle state. Bit n-1 stands for layer n: layer 3 gives 1 << 2 = 4.
    const unsigned skip = triStateLayer_ >= 2 ? 1u << (triStateLayer_ - 1) : 0u;
    paintLayers(painter, 0, 1, skip);
    const bool active = isActiveState() || blink_;
    // Without animation the shown state jumps to the active one here, so the transition branch
    // below is not entered.
    if (animationSpeed_ <= 0)
        shown_ = active;
    bool deferredOn = false;
    // In transition: switching on runs through layer 1's frames, switching off through the
    // on-layer's frames, or through layer 1's again when the on-layer is empty.
    if (shown_ != active) {
        if (shown_ && !isEmptyLayer(onLayer_))
            drawFrame(painter, onLayer_, onLayer_.frame(transition_));
        else
            drawFrame(painter, *layer(1), layer(1)->frame(transition_));
    } else if (shown_ && drawHoverBeforeDown_) {
        // The on look is held back until the hover image is drawn, so that it ends up on top of
        // it.
        deferredOn = true;
    } else if (!enabled_) {
        drawDisabledLook(painter);
    } else if (shown_) {
        drawOnLook(painter);
    } else {
        drawOffLook(painter);
    }
    if (widget() && widget()->underMouse() && hasFrames(hoverLayer_))
        drawFrame(painter, hoverLayer_, hoverLayer_.frame(hover_));
    if (deferredOn) {
        if (enabled_)
            drawOnLook(painter);
        else
            drawDisabledLook(painter);
    }
    // Records what was just drawn; textStyleChanged compares against these values to tell whether
    // the picture is out of date.
    firstRender_ = false;
    lastActive_ = isActiveState();
    lastTransition_ = transition_;
    lastHover_ = hover_;
    // The render itself drives the timer: a state change needs only a repaint to start the
    // animation, and the first render with nothing left to animate stops it.
    const bool needed = animationNeeded();
    if (needed && !timer_.isActive())
        timer_.start(animationSpeed_);
    else if (!needed && timer_.isActive())
        timer_.stop();
}

// A mouse press changes isDown() without scheduling a repaint in this class's handlers, so the
// comparison with lastActive_ is what reveals it.
bool ChildPainterButton::textStyleChanged() const {
    if (ChildPainter::textStyleChanged() || firstRender_ || isActiveState() != lastActive_)
        return true;
    return animationNeeded() && (transition_ != lastTransition_ || hover_ != lastHover_);
}

bool ChildPainterButton::animationNeeded() const {
    if (animationSpeed_ <= 0)
        return false;
    if (isActiveState() != shown_)
        return true;
    return widget() && widget()->underMouse() && hasFrames(hoverLayer_);
}

void ChildPainterButton::advanceAnimation() {
    const bool active = isActiveState();
    if (animationSpeed_ <= 0) {
        shown_ = active;
        transition_ = 0;
        hover_ = 0;
        return;
    }
    // Switching on with 4 frames in layer 1: transition_ goes 1, 2, 3, and the tick that makes it
    // 4 sets shown_. If the on-layer has no frames the counter stays at 4, ready to be counted
    // down when switching off; otherwise it restarts at 0 for the on-layer.
    if (active && !shown_) {
        const int offFrames = framesOf(*layer(1));
        if (++transition_ >= offFrames) {
            shown_ = true;
            transition_ = hasFrames(onLayer_) ? 0 : offFrames;
        }
    } else if (!active && shown_) {
        if (hasFrames(onLayer_)) {
            if (++transition_ >= framesOf(onLayer_)) {
                transition_ = 0;
                shown_ = false;
            }
        } else if (--transition_ < 0) {
            // Counting down from 4 shows frames 3, 2, 1, 0; the next tick would give -1, which
            // ends the transition and leaves the counter at 0 for the next switch-on.
            transition_ = 0;
            shown_ = false;
        }
    }
    if (widget() && widget()->underMouse() && hasFrames(hoverLayer_)) {
        if (++hover_ >= framesOf(hoverLayer_))
            hover_ = 0;
    }
}

// Qt keeps child widgets in stacking order, so drawing the result front to back of the list puts
// upper buttons over lower ones. Hidden siblings are left out, but this button is included even
// while hidden. Geometries are comparable because both are in the parent's coordinates.
std::vector<ChildPainterButton*> ChildPainterButton::overlappingButtons() const {
    std::vector<ChildPainterButton*> out;
    QWidget* self = widget();
    QWidget* parent = self ? self->parentWidget() : nullptr;
    if (!parent) {
        out.push_back(const_cast<ChildPainterButton*>(this));
        return out;
    }
    for (QObject* child : parent->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        auto* b = w ? dynamic_cast<ChildPainterButton*>(w) : nullptr;
        if (!b || (w != self && !w->isVisible()))
            continue;
        if (w == self || w->geometry().intersects(self->geometry()))
            out.push_back(b);
    }
    return out;
}

void ChildPainterButton::repaintOverlappingButtons() {
    for (ChildPainterButton* b : overlappingButtons())
        b->scheduleRepaint();
}

// ---------------------------------------------------------------------------------------------
// kxPushButton

kxPushButton::kxPushButton(QWidget* parent) : QPushButton(parent), ChildPainterButton(this) {
    // Qt will not clear the background before painting, so the paint code has to cover the whole
    // widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    connect(&timer_, &QTimer::timeout, this, &kxPushButton::animationTimerExpired);
    connect(this, &QAbstractButton::toggled, this, &kxPushButton::buttonToggled);
    connect(&blinkTimer_, &QTimer::timeout, this, &kxPushButton::blinkTimerExpired);
    setProperty("target", QString());
    setFocusPolicy(Qt::NoFocus);
}

kxPushButton::~kxPushButton() = default;

// Siblings are drawn at their offset from this button: one at x = 30 beside this one at x = 20 is
// shifted by 10. Calling renderButton on a sibling also updates its render records and may start
// or stop its timer.
void kxPushButton::renderContent(QPainter& painter) {
    enabled_ = isEnabled();
    for (ChildPainterButton* b : overlappingButtons()) {
        QWidget* w = b->widget();
        const QPoint d = w->pos() - pos();
        painter.translate(d);
        b->renderButton(painter);
        painter.translate(-d);
    }
}

bool kxPushButton::drawLayerText(RenderData& l, QPainter& painter) {
    if (l.text.isEmpty() || l.drawIntensity <= 0)
        return false;
    if (l.prerender && !l.prerenderedImage.isNull()) {
        painter.drawImage(QPoint(0, 0), l.prerenderedImage);
        return true;
    }
    drawLayerTextOnWidget(painter, this, l, l.text);
    // Drawn a second time, after the text, so that the image covers it.
    if (l.drawMode == RenderData::AboveText)
        drawFrame(painter, l, l.frame(0));
    return true;
}

bool kxPushButton::paintFromCache(QPaintEvent* event) {
    ChildPainter::paintFromCache(event);
    QPainter painter(this);
    const kxPixmap on0 = onLayer_.frame(0);
    // renderButton skips images whose device pixel ratio is not 1, so the steady look is drawn
    // here directly on the widget.
    if (!on0.isNull() && on0.devicePixelRatio() != 1.0 && isEnabled()) {
        if (shown_ && shown_ == (isActiveState() || blink_))
            drawOnLook(painter, true);
        else
            drawOffLook(painter, true);
    }
    if (layer(4)->drawMode == RenderData::AboveText)
        drawLayerText(*layer(4), painter);
    RenderData& state = !isEnabled() ? disabledLayer_ : shown_ ? onLayer_ : *layer(1);
    // The current state's own text wins. Only if it has none are the extra layers tried, and the
    // first prerendered text among them ends the search.
    if (!drawLayerText(state, painter)) {
        for (int n = 2; n <= kLayerCount; ++n)
            if (drawLayerText(*layer(n), painter) && layer(n)->prerender)
                break;
    }
    return false;
}

void kxPushButton::animationTimerExpired() {
    advanceAnimation();
    repaintOverlappingButtons();
}

void kxPushButton::blinkTimerExpired() {
    blink_ = false;
    blinkTimer_.stop();
    scheduleRepaint();
}

// Depends on the button being checkable, since QAbstractButton ignores setChecked otherwise. In
// tri-state mode 0.5 gives tri 1 and unchecked, 1.0 gives tri 2 and checked, matching the values
// buttonToggled emits.
void kxPushButton::showValue(double g) {
    bool checked;
    int tri = triState_;
    if (triStateLayer_ < 2) {
        checked = g >= 0.5;
    } else {
        checked = g > 0.666;
        tri = g > 0.666 ? 2 : g > 0.3333 ? 1 : 0;
    }
    if (checked == isChecked() && tri == triState_)
        return;
    triState_ = tri;
    {
        // Unblocked, toggled would run buttonToggled, which would emit valueChanged and advance
        // the tri-state once more.
        const QSignalBlocker block(this);
        setChecked(checked);
    }
    scheduleRepaint();
}

void kxPushButton::setValue(double value) {
    // NaN fails every comparison in showValue, so it would show as off and also stay in value_,
    // spoiling later offset sums.
    if (std::isnan(value))
        return;
    value_ = value;
    // value_ keeps the plain value and only the shown one is shifted: 0.3 with an offset of 0.4
    // shows as 0.7, thus checked.
    if (offsetCorona_)
        value = std::clamp(value_ + valueOffset_, 0.0, 1.0);
    showValue(value);
}

void kxPushButton::setEnableOffsetCorona(bool enable) {
    if (enable == offsetCorona_)
        return;
    offsetCorona_ = enable;
    scheduleRepaint();
}

void kxPushButton::setValueOffset(double off) {
    if (std::isnan(off))
        return;
    showValue(std::clamp(off + value_, 0.0, 1.0));
    valueOffset_ = std::clamp(off, -1.0, 1.0);
    scheduleRepaint();
}

void kxPushButton::buttonToggled(bool on) {
    if (triStateLayer_ < 2) {
        emit valueChanged(on ? 1.0 : 0.0);
        return;
    }
    // The click has already flipped the check state, which is corrected below. From 0, a click
    // checks the button, the state becomes 1, 0.5 is emitted and the check is removed; the next
    // click gives 2, 1.0 and checked; the third gives 0, 0.0 and unchecked.
    triState_ = (triState_ + 1) % 3;
    emit valueChanged(triState_ * 0.5);
    {
        const QSignalBlocker block(this);
        setChecked(triState_ == 2);
    }
    scheduleRepaint();
}

bool kxPushButton::event(QEvent* e) {
    switch (e->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::DragLeave:
    case QEvent::Drop:
        // The event lives only during this delivery, so receivers must use it within a direct
        // connection. Accepting it after the signal overrides a receiver's ignore().
        emit dragAndDropEvent(e);
        e->accept();
        return true;
    default:
        break;
    }
    bool bound = false;
    if (rebindOnTargetChange(this, e, &bound) && bound)
        return true;
    return QPushButton::event(e);
}

void kxPushButton::mousePressEvent(QMouseEvent* e) {
    pressed_ = true;
    wheelAccumulator_ = 0;
    // Hold mode bypasses QPushButton completely: the button neither goes down nor toggles, and
    // just sends 1.0 on press and 0.0 on release.
    if (paramChangeMode_ == Hold) {
        emit valueChanged(1.0);
        return;
    }
    QPushButton::mousePressEvent(e);
}

void kxPushButton::mouseReleaseEvent(QMouseEvent* e) {
    pressed_ = false;
    // OneShot sends its 1.0 before the base class handles the release, so a value caused by the
    // toggle follows it.
    if (paramChangeMode_ == OneShot)
        emit valueChanged(1.0);
    else if (paramChangeMode_ == Hold)
        emit valueChanged(0.0);
    if (paramChangeMode_ != Hold)
        QPushButton::mouseReleaseEvent(e);
}

void kxPushButton::mouseDoubleClickEvent(QMouseEvent* e) {
    // No release has been seen since the last press, so one is posted and handled after this
    // event; the event queue owns it.
    if (pressed_) {
        const QPointF local(e->pos()), global(e->globalPos());
        QCoreApplication::postEvent(this, new QMouseEvent(QEvent::MouseButtonRelease, local, global, Qt::LeftButton,
                                                          e->buttons(), e->modifiers()));
        return;
    }
    // Qt sends a double click in place of the second press, so it is handled as a complete click
    // to let quick clicking register each time.
    mousePressEvent(e);
    mouseReleaseEvent(e);
}

void kxPushButton::mouseMoveEvent(QMouseEvent* e) {
    if (paramChangeMode_ != Hold)
        QPushButton::mouseMoveEvent(e);
}

void kxPushButton::wheelEvent(QWheelEvent* e) {
    if (!useWheel_) {
        QPushButton::wheelEvent(e);
        return;
    }
    const QPoint delta = e->angleDelta();
    // A standard notch of 120 units adds 0.02. Finer steps add up across events, and opposite
    // directions cancel out.
    wheelAccumulator_ += float(delta.y() != 0 ? delta.y() : delta.x()) / 6000.0f;
    // Two standard notches (0.02 each) reach the threshold; the margin absorbs float rounding.
    constexpr float kThreshold = 0.04f - 1e-6f;
    if (wheelAccumulator_ >= kThreshold) {
        // buttonToggled is called directly, so with two states this only emits the value; the
        // check state changes once that value is shown through setValue.
        if (isChecked())
            buttonToggled(false);
        wheelAccumulator_ = 0;
    } else if (wheelAccumulator_ <= -kThreshold) {
        if (!isChecked())
            buttonToggled(true);
        wheelAccumulator_ = 0;
    }
    e->accept();
}

void kxPushButton::enterEvent(QEvent* e) {
    // Restarts the hover loop at its first frame. Overlapping siblings are repainted too, because
    // their caches contain this button.
    hover_ = 0;
    repaintOverlappingButtons();
    QPushButton::enterEvent(e);
    emit enteredPushButton();
}

void kxPushButton::leaveEvent(QEvent* e) {
    hover_ = 0;
    repaintOverlappingButtons();
    QPushButton::leaveEvent(e);
    emit leftPushButton();
}

void kxPushButton::paintEvent(QPaintEvent* e) {
    paintFromCache(e);
}

void kxPushButton::contextMenuEvent(QContextMenuEvent* e) {
    emit contextMenuRequested(mapToGlobal(e->pos()));
}

void kxPushButton::changeEvent(QEvent* e) {
    // The repaint makes renderContent copy the new enabled state into enabled_, which selects the
    // disabled look.
    if (e->type() == QEvent::EnabledChange)
        scheduleRepaint();
}

void kxPushButton::moveEvent(QMoveEvent* e) {
    if (moveEventHook(e))
        QPushButton::moveEvent(e);
    // Position decides which siblings overlap and at what offset they are drawn, so the composed
    // cache is outdated after a move.
    scheduleRepaint();
}

void kxPushButton::resizeEvent(QResizeEvent* e) {
    if (resizeEventHook(e))
        QPushButton::resizeEvent(e);
    scheduleRepaint();
}
