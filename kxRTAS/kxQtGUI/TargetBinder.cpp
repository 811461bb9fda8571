/*
 * Publishes a binder as a property on a top object and lets objects below it look it up through
 * their parents when their target changes.
 */
#include "kxRTAS/kxQtGUI/TargetBinder.h"

#include <QDynamicPropertyChangeEvent>
#include <QObject>
#include <QVariant>

// The void* must be made from a TargetBinder*, because findDispatcher casts it back to exactly
// that type.
void publishTargetBinder(QObject* top, TargetBinder* binder) {
    if (top)
        top->setProperty("dispatcher", QVariant::fromValue(static_cast<void*>(binder)));
}

TargetBinder* findDispatcher(const QObject* widget) {
    for (const QObject* o = widget; o; o = o->parent()) {
        const QVariant v = o->property("dispatcher");
        // An object without a usable pointer, or with a null one, does not end the climb.
        if (!v.isValid() || !v.canConvert<void*>())
            continue;
        if (void* p = v.value<void*>())
            return static_cast<TargetBinder*>(p);
    }
    return nullptr;
}

bool rebindOnTargetChange(QObject* widget, QEvent* event, bool* bound) {
    if (event->type() != QEvent::DynamicPropertyChange)
        return false;
    if (static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() != "target")
        return false;
    TargetBinder* binder = findDispatcher(widget);
    if (!binder)
        return false;
    event->accept();
    // Old links go first, so a changed target never adds to them.
    binder->disconnectObject(widget);
    const bool result =
        binder->connectTarget(widget, widget->property("target").toString().toLocal8Bit().toStdString());
    if (bound)
        *bound = result;
    return true;
}
