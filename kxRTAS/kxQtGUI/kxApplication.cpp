/*
 * Steers event delivery for the GUI thread of an editor that may live inside a host's window. The
 * central path is notify(): it fixes up drops and modifiers, catches automation clicks, moves
 * focus on presses, sends keys through filterKey, and flushes repaints once after the outermost
 * event. The native filter works beside it and guards modal dialogs against clicks on windows that
 * are not Qt's. Both rely on file-level state such as the last clicked item view, which is for the
 * GUI thread only. The common folders stay empty until initCommonFoldersAndNativeFilter() has run.
 */
#include "kxRTAS/kxQtGUI/kxApplication.h"

#include "kxRTAS/kxQtGUI/SpecialFolders.h"
#include "platform/DebugOutput.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTextEdit>
#include <QThread>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <clocale>
#include <cstdio>
#include <string>

QString kxApplication::commonBinFolder;
QString kxApplication::commonContentFolder;

namespace {

// Event handling state of the GUI thread.
QPointer<QWidget> g_lastPressedWidget;
// A QPointer turns null when its view is destroyed, so filterKey never sends a key to a dead view.
QPointer<QAbstractItemView> g_lastClickedItemView;
// Milliseconds on arrowClock(); -1 means that no arrow key has come yet, so the first one always
// passes the repeat check.
qint64 g_lastArrowTime = -1;
int g_lastArrowType = 0;
int g_lastArrowKey = 0;
bool g_tooltipsAllowed = true;
kxApplication::RepaintFlush g_repaintFlush = nullptr;

QElapsedTimer& arrowClock() {
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock;
}

bool isMouseEvent(QEvent::Type t) {
    return t == QEvent::MouseButtonPress || t == QEvent::MouseButtonRelease ||
           t == QEvent::MouseButtonDblClick || t == QEvent::MouseMove;
}

bool hasDisplay() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// Qt's messages pass on to the handler before ours, but for the note that a dialog or menu of an
// editor embedded into a host's window cannot make that (foreign, non-top-level) window its
// transient parent: the editor expects it on every dialog, so it is a debug line, not output.
QtMessageHandler g_previousMessageHandler = nullptr;

// Matching the end of the message keeps the test independent of the window names in front of it.
// The fallback to stderr serves the case that no earlier handler was stored.
void routeQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && message.endsWith(QLatin1String("must be a top level window."))) {
        platform::outputDebugString((message.toLocal8Bit() + '\n').constData());
        return;
    }
    if (g_previousMessageHandler)
        g_previousMessageHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qFormatLogMessage(type, context, message).toLocal8Bit().constData());
}

} // namespace

int currentKeyboardModifiers() {
    // Asks the platform for the keys held now, where QGuiApplication::keyboardModifiers() would
    // give the state known from past events. Keypad and Meta bits are masked off.
    const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
    return int(held & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier));
}

kxApplication::kxApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // Installed once QApplication is built, so messages from its construction still go to the
    // earlier handler. The destructor puts that handler back.
    g_previousMessageHandler = qInstallMessageHandler(routeQtMessage);
}

kxApplication::~kxApplication() {
    qInstallMessageHandler(g_previousMessageHandler);
    g_previousMessageHandler = nullptr;
}

// Returns null when an application already exists, so a non-null result tells the caller that this
// call made it.
kxApplication* kxApplication::createIfNone() {
    if (QCoreApplication::instance())
        return nullptr;
    // Without a display the usual platform plug-in cannot start and Qt would abort the process; a
    // platform chosen by the user is left alone.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !hasDisplay())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt keeps references to the argument count and vector for the application's life.
    static int argc = 1;
    static char arg0[] = "Example";
    static char* argv[] = {arg0, nullptr};
    // The toolkit's application takes the process's locale from the environment; the numbers
    // the host and the plug-in print and parse keep the notation they had (a decimal point in
    // the "C" locale), whatever the user's language.
    const char* numeric = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because the next setlocale call may overwrite the buffer that the pointer refers to.
    const std::string keptNumeric = numeric ? numeric : "C";
    auto* application = new kxApplication(argc, argv);
    std::setlocale(LC_NUMERIC, keptNumeric.c_str());
    return application;
}

// Call this once the application exists, or the native filter is not installed. Both folders are
// taken from the first candidate and end in "/", so a file name can be appended directly; with no
// candidate they keep their value.
void kxApplication::initCommonFoldersAndNativeFilter() {
    const QStringList bins = specialFolderCandidates(SpecialFolderKind::ProgramFiles);
    if (!bins.isEmpty())
        commonBinFolder = bins.first() + "/Orbisonic/Common/bin/";
    const QStringList data = specialFolderCandidates(SpecialFolderKind::CommonAppData);
    if (!data.isEmpty())
        commonContentFolder = data.first() + "/Orbisonic/Common/Content/";
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installNativeEventFilter(&kxAppNativeEventFilter::instance());
    QCoreApplication::setAttribute(Qt::AA_NativeWindows);
}

kxAppNativeEventFilter& kxAppNativeEventFilter::instance() {
    static kxAppNativeEventFilter filter;
    return filter;
}

namespace {

// Whether the native window is one that Qt made (a widget's or a window's of this process);
// the wrappers of foreign windows (the host's) do not count.
bool isQtWindow(WId id) {
    if (QWidget::find(id))
        return true;
    // Covers windows that have no widget. handle() is tested before winId(), since winId() would
    // create a native window for one that has none yet.
    for (QWindow* w : QGuiApplication::allWindows())
        if (w->type() != Qt::ForeignWindow && w->handle() && w->winId() == id)
            return true;
    return false;
}

} // namespace

// While a modal dialog is open, a button press or release on a window that is not Qt's brings the
// dialog to the front and is swallowed. Everything else passes, including clicks on Qt's own
// windows, whose blocking by the modal dialog Qt handles itself.
bool kxAppNativeEventFilter::nativeEventFilter(const QByteArray& eventType, void* message, long* result) {
    if (!message || eventType != "xcb_generic_event_t")
        return false;
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal)
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit only marks events sent by another client, so it is masked off before the type is
    // compared.
    const uint8_t type = event->response_type & 0x7F;
    if (type != XCB_BUTTON_PRESS && type != XCB_BUTTON_RELEASE)
        return false;
    // Press and release events share one layout in xcb, so this cast serves both.
    const auto* button = static_cast<const xcb_button_press_event_t*>(message);
    if (isQtWindow(WId(button->event)))
        return false;
    QWidget* dialog = modal->window();
    dialog->raise();
    dialog->activateWindow();
    if (result)
        *result = 1;
    return true;
}

QWindow* hostTopLevelWindowOf(QWidget* widget) {
    // windowHandle() is null until the window has been created natively, and then the result is
    // null too.
    QWindow* w = widget ? widget->window()->windowHandle() : nullptr;
    while (w && w->parent())
        w = w->parent();
    return w;
}

bool kxApplication::shiftHeld() {
    if (currentKeyboardModifiers() & Qt::ShiftModifier)
        return true;
    // The host's own modifier state counts as well, since a host may keep keys from Qt. The cast
    // gives null when the running application is of another class.
    auto* app = qobject_cast<kxApplication*>(QCoreApplication::instance());
    return app && app->modifierGetter_ && (app->modifierGetter_->modifiers() & kHostShiftModifier);
}

void kxApplication::setTooltipsAllowed(bool allowed) {
    g_tooltipsAllowed = allowed;
}
bool kxApplication::tooltipsAllowed() {
    return g_tooltipsAllowed;
}
void kxApplication::setRepaintFlush(RepaintFlush flush) {
    g_repaintFlush = flush;
}

void kxApplication::someValueChanged(double) {
    // Drops the value and passes on who sent it. sender() is only set while a signal is calling
    // this slot; a direct call would emit null.
    emit someValueChanged(sender());
}

// A press with Ctrl and the left button arms the click, and a release on the same receiver emits
// the request. The press is swallowed only if the host asks for it or Alt is held; otherwise the
// widget still gets it. The release is always delivered.
bool kxApplication::handleModifierClick(QObject* receiver, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        auto* me = static_cast<QMouseEvent*>(event);
        if ((me->buttons() & Qt::LeftButton) && (me->modifiers() & Qt::ControlModifier)) {
            automationClick_ = true;
            automationClickObject_ = receiver;
            const bool hostWantsIt =
                modifierGetter_ && (modifierGetter_->modifiers() & kHostAutomationModifier);
            if (hostWantsIt || (me->modifiers() & Qt::AltModifier)) {
                event->accept();
                return true;
            }
        }
        return false;
    }
    if (event->type() == QEvent::MouseButtonRelease && automationClick_ &&
        receiver == automationClickObject_) {
        auto* me = static_cast<QMouseEvent*>(event);
        // The active popup and the active modal widget emit no request, but the click is disarmed
        // for them too.
        if (auto* w = qobject_cast<QWidget*>(receiver);
            w && w != QApplication::activePopupWidget() && w != QApplication::activeModalWidget())
            emit requestAutomationAt(w, me->pos());
        automationClick_ = false;
        automationClickObject_ = nullptr;
    }
    return false;
}

// Answers true when the key event is settled (result in *result) without normal delivery.
bool kxApplication::filterKey(QObject* receiver, QEvent* event, bool* result) {
    auto* ke = static_cast<QKeyEvent*>(event);
    if (ke->key() == Qt::Key_Up || ke->key() == Qt::Key_Down) {
        const qint64 now = arrowClock().elapsed();
        // Only the same key with the same event type counts as a repeat, so a release right after
        // its press gets through. A swallowed event does not renew the time, so a held key still
        // passes again once kArrowRepeatMs is over.
        if (g_lastArrowTime >= 0 && ke->type() == g_lastArrowType && ke->key() == g_lastArrowKey &&
            now - g_lastArrowTime < kArrowRepeatMs) {
            *result = true;
            return true;
        }
        g_lastArrowTime = now;
        g_lastArrowType = ke->type();
        g_lastArrowKey = ke->key();
    }
    if (QAbstractItemView* view = g_lastClickedItemView.data()) {
        // Keys follow the last clicked view even if focus is elsewhere, except for line edits,
        // combo boxes, Space and while a popup is open. Calling the base class's notify keeps the
        // event from entering this filter again.
        if (view->window() == QApplication::activeWindow() && !QApplication::activePopupWidget() &&
            !qobject_cast<QLineEdit*>(receiver) && !qobject_cast<QComboBox*>(receiver) &&
            ke->key() != Qt::Key_Space) {
            *result = QApplication::notify(view, event);
            return true;
        }
    }
    QWidget* focus = QApplication::focusWidget();
    bool deliver = false;
    if (focus) {
        auto* combo = qobject_cast<QComboBox*>(focus);
        // StrongFocus is a combination of bits, so the mask is compared with the whole value; a
        // policy of TabFocus alone does not pass.
        deliver = (focus->focusPolicy() & Qt::StrongFocus) == Qt::StrongFocus ||
                  qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) ||
                  qobject_cast<QAbstractItemView*>(focus) || (combo && combo->view()->isVisible());
    }
    // Without a suitable focus widget, any active window, popup or modal widget is enough. A combo
    // box that has the focus but failed the test above gets no key; a null focus passes this
    // check.
    if (!deliver && !qobject_cast<QComboBox*>(focus))
        deliver = QApplication::activeModalWidget() || QApplication::activePopupWidget() ||
                  QApplication::activeWindow();
    if (!deliver) {
        *result = false;
        return true;
    }
    return false;
}

bool kxApplication::notify(QObject* receiver, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::MouseButtonPress) {
        auto* me = static_cast<QMouseEvent*>(event);
        const QByteArray name = receiver->objectName().toUtf8();
        const char* cls = receiver->metaObject()->className();
        // snprintf cuts long object names to fit the buffer and still terminates the line.
        char line[512];
        std::snprintf(line, sizeof line, "got MouseButtonPress event for %s de %s, %dx%d\n", name.constData(),
                      cls, me->pos().x(), me->pos().y());
        platform::outputDebugString(line);
    }
    // Everything below uses state without locks, so events delivered in other threads go straight
    // to the base class.
    if (QThread::currentThread() != thread())
        return QApplication::notify(receiver, event);

    if (type == QEvent::Drop) {
        auto* de = static_cast<QDropEvent*>(event);
        // A drop without a source object comes from outside this application, so it is offered to
        // the widget as a copy.
        if (!de->source())
            de->setDropAction(Qt::CopyAction);
    }
    if (handleModifierClick(receiver, event))
        return true;
    if (isMouseEvent(type)) {
        // A host may swallow the Alt key: a mouse event without Alt while Alt is held down is
        // delivered as a copy with Alt added.
        auto* me = static_cast<QMouseEvent*>(event);
        if (!(me->modifiers() & Qt::AltModifier) && (currentKeyboardModifiers() & Qt::AltModifier)) {
            QMouseEvent copy(type, me->localPos(), me->screenPos(), me->button(), me->buttons(),
                             me->modifiers() | Qt::AltModifier);
            // The copy enters notify() again, now with Alt set, so this branch is not taken twice.
            // A release that emitted the automation request has already disarmed the click, so the
            // copy does not emit it again.
            QCoreApplication::sendEvent(receiver, &copy);
            return true;
        }
    }
    if (type == QEvent::ToolTip && !g_tooltipsAllowed)
        return true;
    if (type == QEvent::MouseButtonPress) {
        if (auto* w = qobject_cast<QWidget*>(receiver)) {
            // Line edits are left out so that the focus does not move from them to their window on
            // a click.
            if (!qobject_cast<QLineEdit*>(w) && w->window()) {
                if (QWindow* top = hostTopLevelWindowOf(w); top && top->type() == Qt::ForeignWindow) {
                    top->raise();
                    top->requestActivate();
                }
                w->window()->setFocus();
                QApplication::setActiveWindow(w->window());
            }
            g_lastPressedWidget = w;
            // Clicks on an item view arrive at its viewport child, so the view is found by walking
            // up the parents. A scroll area that is no item view ends with null, which clears the
            // remembered view, as does a press on any other widget.
            if (w->objectName() == QLatin1String("qt_scrollarea_viewport")) {
                QObject* p = w->parent();
                while (p && !qobject_cast<QAbstractItemView*>(p))
                    p = p->parent();
                g_lastClickedItemView = qobject_cast<QAbstractItemView*>(p);
            } else {
                g_lastClickedItemView = nullptr;
            }
        }
    }
    if (type == QEvent::KeyPress || type == QEvent::KeyRelease) {
        bool result = false;
        if (filterKey(receiver, event, &result))
            return result;
    }

    const bool mouse = isMouseEvent(type);
    // A depth rather than a flag, since delivering a mouse event can start a nested event loop
    // with further mouse events.
    if (mouse)
        ++mouseEventDepth_;
    bool result;
    // Nested events take the other branch, so repaints are flushed once, after the outermost
    // event. The mark is cleared only after the flush, so events sent by the flush itself do not
    // start another. Paint and UpdateRequest are left out because they are themselves the
    // repainting.
    if (!outermostEvent_) {
        outermostEvent_ = 1;
        result = QApplication::notify(receiver, event);
        if (type != QEvent::Paint && type != QEvent::UpdateRequest && g_repaintFlush)
            g_repaintFlush();
        outermostEvent_ = 0;
    } else {
        result = QApplication::notify(receiver, event);
    }
    if (mouse)
        --mouseEventDepth_;

    if (type == QEvent::Drop) {
        auto* de = static_cast<QDropEvent*>(event);
        // The action is settled after the widget has handled the drop. Alt forces a copy;
        // otherwise any accepted action becomes a move, so an internal drag accepted as a copy
        // ends as a move. The last check turns a drop from outside back into a copy where its
        // source permits one.
        if (de->keyboardModifiers() & Qt::AltModifier)
            de->setDropAction(Qt::CopyAction);
        else if (de->dropAction() != Qt::IgnoreAction)
            de->setDropAction(Qt::MoveAction);
        if (!de->source() && (de->possibleActions() & Qt::CopyAction))
            de->setDropAction(Qt::CopyAction);
    }
    return result;
}
