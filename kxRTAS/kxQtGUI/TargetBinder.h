#pragma once
// How a control reaches the editor's binding hub without linking against it. The hub implements
// TargetBinder and is published on the editor's top widget as the dynamic property "dispatcher"
// (a void* in a QVariant holding the TargetBinder's own address, see publishTargetBinder); every
// control below finds it by walking up its object parents when its "target" property changes.
#include <QString>

#include <string>
#include <utility>

class QEvent;
class QObject;
class QWidget;
class kxDSPProxy;

class TargetBinder {
public:
    virtual ~TargetBinder() = default;
    // [main thread] Binds the widget to what the target text names; true when the last segment
    // bound a parameter or a notification.
    virtual bool connectTarget(QObject* widget, std::string target) = 0;
    // [main thread] As connectTarget, and a parameter segment also re-points proxy to the
    // parameter's node and writes its index to *parameterIndex, so that the widget can read the
    // parameter's record and value itself (the combo box). The default binds through
    // connectTarget and leaves proxy and index alone.
    virtual bool connectObject(QObject* widget, std::string target, kxDSPProxy* proxy, int* parameterIndex) {
        (void)proxy;
        (void)parameterIndex;
        return connectTarget(widget, std::move(target));
    }
    // [main thread] Drops every link made for the widget.
    virtual void disconnectObject(QObject* widget) = 0;
};

// [main thread] Sets the property "dispatcher" of top to binder (null clears it).
void publishTargetBinder(QObject* top, TargetBinder* binder);
// [main thread] The first binder up the parent chain of widget, starting at widget; null when no
// ancestor has a non-null "dispatcher".
TargetBinder* findDispatcher(const QObject* widget);
// [main thread] The binding step of a control's event handler. For a change of the dynamic
// property "target" under a binder: drops the widget's links and binds the property's text,
// setting *bound to the answer; returns true. Returns false (and leaves *bound) for every other
// event and when no binder is found.
bool rebindOnTargetChange(QObject* widget, QEvent* event, bool* bound);
