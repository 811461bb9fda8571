/*
 * Shows a parameter's text at full opacity, holds it and then fades it out. Dispatcher signals
 * arrive in someValueChanged, which picks the record and formats the value for showText; the hold
 * timer then starts the time line, whose steps lower the opacity of layer 1. Each new text
 * restarts this sequence from the hold. The links to Router and Dispatcher are looked up once, in
 * the constructor, so both must be published on the parent chain before the display is created.
 */
#include "shell/gui/MultiPurposeDisplay.h"

#include "shell/gui/Dispatcher.h"
#include "shell/gui/Router.h"

#include <QMouseEvent>
#include <QTimeLine>
#include <QTimer>
#include <QVariant>

MultiPurposeDisplay::MultiPurposeDisplay(QWidget* parent)
    : kxFrame(parent), holdTimer_(new QTimer(this)), fade_(new QTimeLine(kFadeMs, this)) {
    holdTimer_->setInterval(kDefaultHoldMs);
    holdTimer_->setSingleShot(true);
    fade_->setLoopCount(1);
    connect(holdTimer_, &QTimer::timeout, this, &MultiPurposeDisplay::onTimer);
    connect(fade_, &QTimeLine::valueChanged, this, &MultiPurposeDisplay::onTimeLine);

    // The nearest "router" on the way up, and the first published dispatcher.
    for (QObject* o = this; o; o = o->parent()) {
        // The search starts at the display itself and ends at the first object with a dispatcher,
        // so a router published further up is not found.
        const QVariant r = o->property("router");
        if (r.isValid() && r.value<void*>() && !router_)
            router_ = static_cast<Router*>(r.value<void*>());
        const QVariant d = o->property("dispatcher");
        if (d.isValid() && d.value<void*>()) {
            // The property holds a bare void pointer, so it must be cast back to the type it is
            // published as, TargetBinder. Dispatcher has several bases and its address may differ;
            // dynamic_cast makes that adjustment.
            auto* binder = static_cast<TargetBinder*>(d.value<void*>());
            if (auto* dispatcher = dynamic_cast<Dispatcher*>(binder)) {
                using Changed = void (Dispatcher::*)(orbPlugin::IDSPInterface*, long, float);
                const auto show = [this](orbPlugin::IDSPInterface* dsp, long index, float) {
                    someValueChanged(dsp, index);
                };
                // The cast picks the signal among the overloads named valueChanged. The float it
                // carries is ignored, as someValueChanged reads the parameter itself.
                connect(dispatcher, static_cast<Changed>(&Dispatcher::valueChanged), this, show);
                connect(dispatcher, static_cast<Changed>(&Dispatcher::displayValueRequested), this, show);
            }
            break;
        }
    }
}

MultiPurposeDisplay::~MultiPurposeDisplay() = default;

void MultiPurposeDisplay::setHoldTime(int ms) {
    holdTimer_->setInterval(ms);
}

int MultiPurposeDisplay::holdTime() const {
    return holdTimer_->interval();
}

QString MultiPurposeDisplay::shownText() {
    return layer(1)->text;
}

int MultiPurposeDisplay::shownIntensity() {
    return layer(1)->drawIntensity;
}

void MultiPurposeDisplay::someValueChanged(orbPlugin::IDSPInterface* dsp, long parameterIndex) {
    if (!valueDisplayEnabled_ || !dsp || parameterIndex < 0 || parameterIndex > INT32_MAX)
        return;
    const int index = int(parameterIndex);
    const kxParameterInfo* record = dsp->getParameterInfo(index);
    if (router_) {
        // A negative answer keeps the node's own record. Otherwise the host's record supplies name
        // and format, while the value still comes from the node.
        const int host = router_->hostParameterIndex(dsp, index);
        if (host >= 0)
            record = router_->getParameterInfo(host);
    }
    if (record)
        showText(expandDisplayTemplate(record, textFormat_, dsp->getParameter(index)));
}

void MultiPurposeDisplay::showText(const QString& text) {
    if (!valueDisplayEnabled_)
        return;
    if (autoHide_) {
        emit showingInfoText(true);
        show();
    }
    // Starting a running timer begins the hold anew, and a fade under way must stop or it would go
    // on dimming the new text.
    holdTimer_->start();
    fade_->stop();
    RenderData* l1 = layer(1);
    // The same text may be half faded, so the opacity is compared too.
    if (l1->text != text || l1->drawIntensity != 255) {
        l1->text = text;
        l1->drawIntensity = 255;
        scheduleRepaint();
    }
}

void MultiPurposeDisplay::onTimer() {
    fade_->stop();
    fade_->setCurrentTime(0);
    fade_->start();
}

void MultiPurposeDisplay::onTimeLine(double v) {
    setIntensity(int((1.0 - v) * 255.0));
    // Above 0.99 at most 2 of 255 is left. The visibility test keeps later steps from announcing
    // the hiding again.
    if (autoHide_ && v > 0.99 && isVisible()) {
        hide();
        emit showingInfoText(false);
    }
}

void MultiPurposeDisplay::setIntensity(int intensity) {
    RenderData* l1 = layer(1);
    if (l1->drawIntensity == intensity)
        return;
    l1->drawIntensity = intensity;
    scheduleRepaint();
}

void MultiPurposeDisplay::mousePressEvent(QMouseEvent* e) {
    // Timer and fade run on after a click; onTimeLine then finds the display hidden and sends no
    // second signal.
    if (autoHide_) {
        hide();
        emit showingInfoText(false);
    }
    e->accept();
}
