/*
 * Builds the editor window, ties its controls to the plug-in and embeds it in a host's window.
 * Changes made in the editor travel from the dispatcher's signals to the router's slots, while
 * values and automation lights from the host go straight to the router. The controller swaps pages
 * inside pluginFrame_, and its two page signals make the editor release and take the keyboard.
 * idle has to be called regularly, since posted events, timers and repaints are served there.
 * attachToWindow sets up the keyboard and automation links that detachFromWindow takes down.
 */
#include "shell/gui/CTesseraGUI.h"

#include "kxRTAS/kxQtGUI/ChildPainter.h"
#include "kxRTAS/kxQtGUI/QDataStreamQt43.h"
#include "kxRTAS/kxQtGUI/TargetBinder.h"
#include "kxRTAS/kxQtGUI/kxApplication.h"
#include "kxRTAS/kxQtGUI/kxFrame.h"
#include "shell/CPlugin.h"
#include "shell/InstanceAssignments.h"
#include "shell/PluginInterfaces.h"
#include "shell/gui/CTesseraController.h"
#include "shell/gui/CTesseraKeyboardController.h"
#include "shell/gui/CTesseraMidiLearn.h"
#include "shell/gui/Dispatcher.h"
#include "shell/gui/MultiPurposeDisplay.h"
#include "shell/gui/Page.h"
#include "shell/gui/Router.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QMenu>
#include <QPointer>
#include <QSettings>
#include <QThread>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace {
constexpr int kRouterId = 1002;
constexpr int kAssignmentsId = 3;
constexpr int kAutomationId = 2;
constexpr int kAsyncMidiId = 4;

// Null when there is no plug-in, when it answers null for the id, or when the object is not a T;
// callers test the result instead of the id.
template <class T> T* lookUp(orbPlugin::CPlugin* plugin, int id) {
    return plugin ? dynamic_cast<T*>(plugin->queryInterface(&id)) : nullptr;
}

// Schedules a repaint of `w` and its visible children whose rectangles meet `area` (editor
// coordinates).
void invalidateVisible(QWidget* editor, QWidget* w, const QRect& area) {
    if (!w->isVisible())
        return;
    // The editor is its own origin, so it is not mapped. A widget outside the area ends the
    // descent, and its children are not looked at.
    const QRect mapped(w == editor ? QPoint(0, 0) : w->mapTo(editor, QPoint(0, 0)), w->size());
    if (!mapped.intersects(area))
        return;
    w->update();
    // Child windows are left out because they are not drawn inside the editor's rectangle.
    for (QObject* child : w->children())
        if (auto* cw = qobject_cast<QWidget*>(child); cw && !cw->isWindow())
            invalidateVisible(editor, cw, area);
}
} // namespace

void hideFloatingWidgets(QWidget* editor) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w == editor)
            continue;
        // Menus are hidden whoever their parent is; other top-level widgets only when the editor
        // is among their ancestors.
        if (qobject_cast<QMenu*>(w)) {
            w->hide();
            continue;
        }
        // Walks the whole parent chain, so a dialog opened by a control deep inside a page is
        // found too.
        for (QObject* o = w->parent(); o; o = o->parent())
            if (o == editor) {
                w->hide();
                break;
            }
    }
}

bool readShowTooltipsSetting() {
    const QString key = QStringLiteral("ShowTooltips");
    bool on = true;
    QSettings user(QSettings::UserScope, QCoreApplication::organizationName(),
                   QCoreApplication::applicationName());
    QSettings system(QSettings::SystemScope, QCoreApplication::organizationName(),
                     QCoreApplication::applicationName());
    // The user's value goes before the system-wide one, and with neither stored tool tips are on.
    // The result is also put into force in kxApplication.
    if (user.contains(key))
        on = user.value(key).toBool();
    else if (system.contains(key))
        on = system.value(key).toBool();
    kxApplication::setTooltipsAllowed(on);
    return on;
}

void writeShowTooltipsSetting(bool on) {
    QSettings user(QSettings::UserScope, QCoreApplication::organizationName(),
                   QCoreApplication::applicationName());
    // A read-only settings store skips only the saving; the switch below still takes effect for
    // the running process.
    if (user.isWritable())
        user.setValue(QStringLiteral("ShowTooltips"), on);
    kxApplication::setTooltipsAllowed(on);
}

namespace orb {

QtGui::QtGui() : QWidget(nullptr, Qt::FramelessWindowHint | Qt::CustomizeWindowHint) {
    setFocusPolicy(Qt::ClickFocus);
    hide();
}

QtGui::~QtGui() {
    hideFloatingWidgets(this);
    delete hostWindow_;
}

void QtGui::getSize(int* width, int* height) {
    // Qt widths are logical units and the result is in device pixels: at a ratio of 2 an 800 by
    // 600 editor reports 1600 by 1200.
    const int ratio = metric(QPaintDevice::PdmDevicePixelRatio);
    if (width)
        *width = QWidget::width() * ratio;
    if (height)
        *height = QWidget::height() * ratio;
}

// A null parentWindow takes the editor out of its host, if it has one, and shows it as a window of
// its own.
void QtGui::attachToWindow(void* parentWindow, int dx, int dy) {
    dx_ = dx;
    dy_ = dy;
    if (parentWindow) {
        // Asking for the id forces Qt to create the native window; without it windowHandle() below
        // could be null.
        winId(); // the editor's own native window
        // fromWinId wraps the host's native window in a QWindow that this editor owns. It is kept
        // in hostWindow_, or deleted below when the embedding cannot be done.
        QWindow* host = QWindow::fromWinId(WId(reinterpret_cast<quintptr>(parentWindow)));
        if (host && windowHandle()) {
            delete hostWindow_;
            hostWindow_ = host;
            windowHandle()->setParent(host);
            int w = 0, h = 0;
            getSize(&w, &h);
            const qreal ratio = devicePixelRatioF();
            // getSize gave device pixels and setGeometry wants logical units, so at a ratio of 2 a
            // width of 1600 goes back to 800.
            setGeometry(dx, dy, int(w / ratio), int(h / ratio));
        } else {
            delete host;
        }
        show();
        setFocus(Qt::OtherFocusReason);
    } else if (hostWindow_) {
        unembed();
    }
    show();
}

void QtGui::unembed() {
    hideFloatingWidgets(this);
    if (hostWindow_) {
        // The editor's window must leave the wrapper first: a QObject deletes its children, so
        // deleting the wrapper would take the window with it.
        if (windowHandle())
            windowHandle()->setParent(nullptr);
        delete hostWindow_;
        hostWindow_ = nullptr;
    }
    hide();
}

void QtGui::detachFromWindow() {
    unembed();
}

void QtGui::idle() {
    if (QCoreApplication::instance()) {
        // A null receiver means the posted events of all objects living in this thread.
        QCoreApplication::sendPostedEvents(nullptr, -1);
        // The host runs no Qt event loop: what the window system sent since the last tick
        // (exposures, input, geometry) and the due timers are delivered here. Inside a running
        // loop (a modal dialog) that loop delivers them.
        if (QThread::currentThread()->loopLevel() == 0 && !inPlatformEvents_) {
            // processEvents can lead to another idle call, for instance from a timer of the host;
            // the flag keeps that inner call from processing events again.
            inPlatformEvents_ = true;
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            inPlatformEvents_ = false;
        }
    }
    // Comes last, so repaints asked for by the events just handled are drawn in the same tick.
    RepaintScheduler::flushPendingRepaints();
}

void QtGui::setModifierGetter(ModifierGetter* getter) {
    // Nothing happens when the application object is missing or is not a kxApplication.
    if (auto* app = qobject_cast<kxApplication*>(QCoreApplication::instance()))
        app->setModifierGetter(getter);
}

// The plain window has no state to store, which is answered as null with size 0; CTesseraGUI
// supplies the real one.
const void* QtGui::saveState(int* size) {
    if (size)
        *size = 0;
    return nullptr;
}

void QtGui::invalidateRect(int, int, int, int) {
    // The given rectangle is not used: the whole editor area is passed, so each visible child that
    // meets it is repainted.
    invalidateVisible(this, this, QRect(0, 0, width(), height()));
}

} // namespace orb

bool TSGUIInterProcess::restoreState(const char* data, long bytes, bool isPreset) {
    // Runs on the thread this object lives in when it is reached through the editor's cross-thread
    // call, so the editor then takes its direct path.
    return editor_->restoreState(data, int(bytes), isPreset);
}

CTesseraGUI::CTesseraGUI(orbPlugin::CPlugin* plugin, orb::INode* fallbackRoot)
    : orb::CInterfaceComponent(orbPlugin::IRTASGUIInterface::kInterfaceId),
      plugin_(plugin), menuColors_{QColor(0, 0, 0), QColor(120, 120, 120), QColor(155, 223, 17),
                                   QColor(255, 255, 255, 128), QColor(80, 80, 80)} {
    // The interfaces are fetched before anything is built, because the root, the dispatcher's
    // links and the controller depend on them. Each may be null, and the editor then works without
    // it.
    router_ = lookUp<Router>(plugin_, kRouterId);
    assignments_ = lookUp<InstanceAssignments>(plugin_, kAssignmentsId);
    automation_ = lookUp<orbPlugin::IAutomationInterface>(plugin_, kAutomationId);
    interProcess_ = new TSGUIInterProcess(this);
    setupFrame();

    // The root is looked for in order: the router's target, the object under the router's id when
    // that is no Router, the caller's fallback, and at last an empty node of the editor's own. The
    // dispatcher and the controller thus get a non-null root.
    orb::INode* root = nullptr;
    if (router_)
        root = dynamic_cast<orb::INode*>(router_->target());
    else if (plugin_) {
        int id = kRouterId;
        root = dynamic_cast<orb::INode*>(plugin_->queryInterface(&id));
    }
    if (!root)
        root = fallbackRoot;
    if (!root) {
        ownRoot_ = std::make_unique<orb::Node>();
        root = ownRoot_.get();
    }

    dispatcher_ = new Dispatcher(root);
    publishTargetBinder(pluginFrame_, dispatcher_);
    if (router_) {
        // Published as an untyped pointer, so a reader of the property must cast it back to
        // exactly Router*.
        pluginFrame_->setProperty("router", QVariant::fromValue(static_cast<void*>(router_)));
        router_->setDispatcher(dispatcher_);
        // Drops what is connected to the router's own signals. The connections made below start at
        // the dispatcher or the controller and are not touched by it.
        router_->disconnect();
        // These connections are matched by their text at run time, so a changed signal or slot
        // signature makes the connect fail without a compile error.
        connect(dispatcher_, SIGNAL(beginValueChange(orbPlugin::IDSPInterface*, long)), router_,
                SLOT(touchParameter(orbPlugin::IDSPInterface*, long)));
        connect(dispatcher_, SIGNAL(valueChanged(orbPlugin::IDSPInterface*, long, float)), router_,
                SLOT(editParameter(orbPlugin::IDSPInterface*, long, float)));
        connect(dispatcher_, SIGNAL(endValueChange(orbPlugin::IDSPInterface*, long)), router_,
                SLOT(releaseParameter(orbPlugin::IDSPInterface*, long)));
        connect(dispatcher_, SIGNAL(stateChanged()), router_, SLOT(activateCompareLight()));
        connect(dispatcher_, SIGNAL(automationStateRequested(orbPlugin::IDSPInterface*, long)), router_,
                SLOT(resendAutomationState(orbPlugin::IDSPInterface*, long)));
        // The slot takes two of the signal's three arguments; Qt allows a slot to leave out
        // trailing ones.
        connect(dispatcher_, SIGNAL(someValueChanged(orbPlugin::IDSPInterface*, long, float)), router_,
                SLOT(onSomeValueChanged(orbPlugin::IDSPInterface*, long)));
    }
    connect(dispatcher_, SIGNAL(contextMenuRequested(orbPlugin::IDSPInterface*, long, QPoint)), this,
            SLOT(onContextMenuRequested(orbPlugin::IDSPInterface*, long, QPoint)));

    // The last argument turns on the assignment actions, so this constructor also applies
    // Last.orbMIDI when it finds one.
    controller_ = new CTesseraController(root, plugin_, router_, assignments_, true);
    controller_->setName("TS_Controller");
    // The page signals are connected before any page can open, so the first page already reaches
    // enterPage.
    controller_->setPageContainer(pluginFrame_);
    connect(controller_, &CTesseraController::pageCreated, this, &CTesseraGUI::enterPage);
    connect(controller_, &CTesseraController::pageAboutToBeDestroyed, this, &CTesseraGUI::leavePage);
    if (router_)
        connect(controller_, &CTesseraController::pageCreated, router_,
                &Router::resetAutomationLightsFromCache);
    // The action is registered under the page's own name, so one constant serves to trigger it and
    // to recognise it as the opener.
    controller_->addAction(kIncompatiblePage, new CreatePageAction(controller_, kIncompatiblePage));
}

CTesseraGUI::~CTesseraGUI() {
    // The keyboard controller goes first and is set to null, because deleting the controller
    // closes the page and calls leavePage and enterPage on this editor.
    delete keyboardController_;
    keyboardController_ = nullptr;
    delete controller_;
    controller_ = nullptr;
    // Cleared only if the router still points to this editor's dispatcher, so one set by another
    // editor stays in place.
    if (router_ && router_->dispatcher() == dispatcher_)
        router_->setDispatcher(nullptr);
    delete dispatcher_;
    dispatcher_ = nullptr;
    // Deleted at once on its own thread: a later deletion would never run after the last idle.
    if (interProcess_ && interProcess_->thread() == QThread::currentThread())
        delete interProcess_;
    else if (interProcess_)
        interProcess_->deleteLater();
    if (contextMenu_)
        contextMenu_->deleteLater();
    delete midiLearn_;
    midiLearn_ = nullptr;
}

void CTesseraGUI::setupFrame() {
    // A name given before this call is kept.
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("MainFrame"));
    resize(80, 46);
    gridLayout_ = new QGridLayout(this);
    gridLayout_->setObjectName(QStringLiteral("gridLayout"));
    gridLayout_->setContentsMargins(0, 0, 0, 0);
    mainBg_ = new kxFrame(this, "MainBg");
    vboxLayout_ = new QVBoxLayout(mainBg_);
    vboxLayout_->setObjectName(QStringLiteral("vboxLayout"));
    vboxLayout_->setSpacing(0);
    vboxLayout_->setContentsMargins(0, 0, 0, 0);
    // The nesting is editor, mainBg_, pluginFrame_, each filled by a layout without margins; the
    // pages are created inside pluginFrame_.
    pluginFrame_ = new kxFrame(mainBg_, "PluginFrame");
    vboxLayout_->addWidget(pluginFrame_, 0);
    gridLayout_->addWidget(mainBg_, 0, 0, 1, 1);
    setWindowTitle(QStringLiteral("Form"));
    mainBg_->setProperty("renderData",
                         QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=png/visualized.png;"
                                        "pixmapAlignment[Alignment]=Center;bumpLeft[int]=0;bumpTop[int]=0;"
                                        "bumpRight[int]=0;bumpBottom[int]=0;bumpClipMode[int]=3;"));
    QMetaObject::connectSlotsByName(this);
}

QWidget* CTesseraGUI::pluginFrame() const {
    return pluginFrame_;
}

// Opens the named page, drives idle until its timed parts have come to rest, and encodes a grab of
// the whole editor as PNG. Each output pointer may be null. On false only the error text is
// written.
bool CTesseraGUI::renderPage(const std::string& page, std::vector<uint8_t>* png, int* width, int* height,
                             std::string* error) {
    const std::vector<std::string> names = imagePageNames();
    if (std::find(names.begin(), names.end(), page) == names.end()) {
        if (error) {
            *error = "unknown page \"" + page + "\"; the pages are:";
            // The first name follows a space and the others a comma: pages A and B give "the pages
            // are: A, B".
            for (size_t i = 0; i < names.size(); ++i)
                *error += (i ? ", " : " ") + names[i];
        }
        return false;
    }
    const QString name = QString::fromStdString(page);
    // A picture is the same on every run: a full-screen page's background shade is chosen from a
    // fixed seed rather than the time of day.
    // The seed holds until the picture is taken: the page may start its blur from a posted
    // event at a later idle.
    constexpr uint32_t kPictureSeed = 1;
    BlurThread::setPictureSeed(kPictureSeed);
    // The destructor puts the seed back to 0 on each way out, the early returns included.
    struct TimeSeedAgain {
        ~TimeSeedAgain() { BlurThread::setPictureSeed(0); }
    } timeSeedAgain;
    // A page that is already open is not opened again, so it is pictured in its present state.
    if (controller_->currentPageName() != name)
        controller_->triggerAction(name);
    idle();
    // What the page waits for runs on timers and workers: the picture is taken once it is done,
    // however long that takes, up to a bound that only a stuck page reaches.
    constexpr int kSettleLimitMs = 30000, kStepMs = 20;
    QElapsedTimer clock;
    clock.start();
    // Both waits share one clock, so the limit holds for their sum: if the display takes 20 s, the
    // background has 10 s left.
    const auto settle = [&](const char* what, const auto& done) {
        while (!done()) {
            if (clock.elapsed() > kSettleLimitMs) {
                if (error)
                    *error = "the " + std::string(what) + " of the page \"" + page + "\" did not settle within " +
                             std::to_string(kSettleLimitMs / 1000) + " s";
                return false;
            }
            QThread::msleep(kStepMs);
            // The waiting itself has to call idle, since timers and queued results of the workers
            // are delivered there.
            idle();
        }
        return true;
    };
    // The display's passing text (the product's name at the start, a value just set) hides once
    // its hold and fade have run, and shows what lies beneath it: the preset's name.
    const QPointer<MultiPurposeDisplay> display(controller_->display());
    if (!settle("display", [&] { return !display || !display->autoHide() || !display->isVisible(); }))
        return false;
    // The blur arrives from its worker whenever the machine lets it, and the fade runs its time
    // line after that.
    if (auto* full = qobject_cast<FullScreenPage*>(controller_->currentPage())) {
        const QPointer<FullScreenPage> shown(full);
        if (!settle("background", [&] { return !shown || shown->settled(); }))
            return false;
    }
    // Gives events and repaints left over from the waits two more rounds before the grab.
    for (int i = 0; i < 2; ++i)
        idle();
    const QImage image = grab().toImage().convertToFormat(QImage::Format_ARGB32);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (image.isNull() || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) {
        if (error)
            *error = "the editor could not be rendered";
        return false;
    }
    if (png)
        png->assign(reinterpret_cast<const uint8_t*>(bytes.constData()),
                    reinterpret_cast<const uint8_t*>(bytes.constData()) + bytes.size());
    if (width)
        *width = image.width();
    if (height)
        *height = image.height();
    return true;
}

bool CTesseraGUI::restoreState(QDataStream& stream, bool isPreset) {
    return controller_->restoreState(stream, isPreset);
}

bool CTesseraGUI::saveState(QDataStream& stream) {
    return controller_->saveState(stream);
}

// Switching is queued, so the page changes from the event loop and not inside the caller.
// Compatible settings lead to the default page only when the notice page was the last one opened;
// another page stays open.
void CTesseraGUI::showIncompatibleSettingsPage(bool compatible) {
    if (!compatible)
        controller_->triggerActionLater(kIncompatiblePage);
    else if (controller_->openerActionName() == QLatin1String(kIncompatiblePage))
        controller_->triggerActionLater(controller_->defaultPageName());
}

void CTesseraGUI::enterPage() {
    enterPageHook();
}

void CTesseraGUI::leavePage() {
    leavePageHook();
}

void CTesseraGUI::attachToWindow(void* parentWindow, int dx, int dy) {
    orb::QtGui::attachToWindow(parentWindow, dx, dy);
    attached_ = true;
    // Triggered after the embedding, and directly, so the notice is the page shown from the start.
    if (plugin_ && plugin_->isStateIncompatible())
        controller_->triggerAction(kIncompatiblePage);
    if (auto* queue = lookUp<orbPlugin::IDSPAsyncMidiInterface>(plugin_, kAsyncMidiId)) {
        // A second attach without a detach would otherwise leave the earlier keyboard controller
        // behind.
        delete keyboardController_;
        keyboardController_ = new CTesseraKeyboardController;
        keyboardController_->setMidiInterface(queue);
        // Names set before the attach are handed on before the keyboard controller starts; empty
        // ones leave its own names in force.
        if (!modWheelName_.isEmpty())
            keyboardController_->setModWheelName(modWheelName_);
        if (!pitchWheelName_.isEmpty())
            keyboardController_->setPitchWheelName(pitchWheelName_);
        keyboardController_->attach(this);
    }
    // Stays null unless the interface answers the request with -1 positively, and
    // automationRequestedAt then does nothing.
    automationTarget_ = nullptr;
    automation_ = lookUp<orbPlugin::IAutomationInterface>(plugin_, kAutomationId);
    if (automation_ && automation_->requestAutomation(-1)) {
        automationTarget_ = automation_;
        if (auto* app = qobject_cast<kxApplication*>(QCoreApplication::instance()))
            connect(app, &kxApplication::requestAutomationAt, this, &CTesseraGUI::automationRequestedAt,
                    Qt::UniqueConnection);
    }
}

void CTesseraGUI::detachFromWindow() {
    if (contextMenu_)
        contextMenu_->close();
    if (keyboardController_) {
        // Detached before it is deleted, while the editor still exists in its host window.
        keyboardController_->detach(this);
        delete keyboardController_;
        keyboardController_ = nullptr;
    }
    if (automationTarget_)
        if (auto* app = qobject_cast<kxApplication*>(QCoreApplication::instance()))
            disconnect(app, &kxApplication::requestAutomationAt, this, &CTesseraGUI::automationRequestedAt);
    unembed();
    hideFloatingWidgets(this);
    attached_ = false;
}

void CTesseraGUI::enterPageHook() {
    if (keyboardController_)
        keyboardController_->attach(this);
}

void CTesseraGUI::leavePageHook() {
    // Reached while the old page is still alive, because the controller emits the signal before
    // the deletion.
    if (keyboardController_)
        keyboardController_->detach(this);
}

// Polled values, key lights and display texts are brought up to date first; the base class then
// delivers events and paints, so the changes show in the same tick.
void CTesseraGUI::idle() {
    dispatcher_->flushPolled();
    if (keyboardController_)
        keyboardController_->updateKeyLights();
    if (firstIdle_) {
        // Cleared before the text is shown, so it appears once per editor and not once per attach.
        firstIdle_ = false;
        controller_->showInfoText(QString::fromLatin1(kFirstIdleText));
    }
    if (assignments_) {
        int parameter = -1;
        // takeLastParameter fills in the index; it starts at -1, so an untouched index is not
        // shown.
        orbPlugin::IDSPInterface* target = assignments_->takeLastParameter(&parameter);
        if (target && parameter >= 0 && controller_->display())
            controller_->display()->someValueChanged(target, parameter);
    }
    orb::QtGui::idle();
}

void CTesseraGUI::setParameterFromHost(int index, float value) {
    if (router_)
        router_->setParameter(index, value);
}

void CTesseraGUI::setAutomationLight(int index, int state) {
    if (router_)
        router_->setAutomationState(index, state);
}

int CTesseraGUI::hostParameterAt(int x, int y) {
    QWidget* child = childAt(x, y);
    if (!child || !router_)
        return -1;
    bool ok = false;
    // A widget without the property makes ok false; together with a layer of 0 or less it counts
    // as not automatable.
    const int layer = child->property("automationLayer").toInt(&ok);
    if (!ok || layer <= 0)
        return -1;
    // A control may carry several parameters; the first one the host knows is returned, and -1
    // means none.
    for (const auto& parameter : dispatcher_->parameterAttributesOf(child)) {
        const int index = router_->hostParameterIndexOf(parameter);
        if (index != -1)
            return index;
    }
    return -1;
}

void CTesseraGUI::automationRequestedAt(QWidget* reciever, QPoint pos) {
    if (!automationTarget_ || !reciever)
        return;
    // The position is relative to the receiving widget: (5, 5) in a control at (100, 50) becomes
    // (105, 55) in the editor.
    const QPoint p = reciever == this ? pos : reciever->mapTo(this, pos);
    const int index = hostParameterAt(p.x(), p.y());
    if (index >= 0)
        automationTarget_->requestAutomation(index);
}

void CTesseraGUI::onContextMenuRequested(orbPlugin::IDSPInterface* dsp, long parameterIndex, QPoint pos) {
    contextMenuRequested(dsp, parameterIndex, pos);
}

void CTesseraGUI::contextMenuRequested(orbPlugin::IDSPInterface* dsp, long parameterIndex, QPoint pos) {
    auto* assignments = plugin_ ? lookUp<InstanceAssignments>(plugin_, kAssignmentsId) : assignments_;
    if (!assignments)
        return;
    // The previous helper is replaced on each request, because it is bound to one parameter. The
    // menu itself is kept and only emptied, so its colours are set once.
    delete midiLearn_;
    midiLearn_ = new CTesseraMidiLearn(controller_, dsp, assignments, int(parameterIndex));
    if (contextMenu_) {
        contextMenu_->clear();
    } else {
        contextMenu_ = new kxContextMenu(this);
        contextMenu_->setColors(menuColors_);
    }
    midiLearn_->buildMenu(contextMenu_);
    // An empty menu is not opened.
    if (!contextMenu_->isEmpty())
        contextMenu_->popup(pos);
}

bool CTesseraGUI::restoreState(const char* data, int size, bool isPreset) {
    // Size 0 may come with a null pointer. A negative size is refused because QByteArray would
    // read up to a terminating zero instead.
    if (!interProcess_ || size < 0 || (size > 0 && !data))
        return false;
    if (QThread::currentThread() != interProcess_->thread()) {
        TSGUIInterProcess* carrier = interProcess_;
        // The blocking call keeps the caller, and with it the data pointer, in place until the
        // editor's thread has read the bytes. That thread must go on handling events, or the
        // caller waits forever. The true below only says that the call was made, not that the
        // state was accepted.
        QMetaObject::invokeMethod(
            carrier, [carrier, data, size, isPreset] { carrier->restoreState(data, size, isPreset); },
            Qt::BlockingQueuedConnection);
        return true;
    }
    const QByteArray bytes(data, size);
    QDataStreamQt43 in(bytes);
    return restoreState(in, isPreset);
}

const void* CTesseraGUI::saveState(int* size) {
    QByteArray bytes;
    {
        QDataStreamQt43 out(&bytes, QIODevice::WriteOnly);
        saveState(out);
    }
    // Without an open page the controller writes nothing, and that is answered as null with size
    // 0. The result of the stream version is not used.
    if (bytes.isEmpty()) {
        if (size)
            *size = 0;
        return nullptr;
    }
    // The member keeps the bytes alive: the returned pointer holds until the next saveState or the
    // end of the editor, and the caller must not free it.
    savedState_ = bytes;
    if (size)
        *size = savedState_.size();
    return savedState_.constData();
}

bool CTesseraGUI::saveLastAssignments() {
    // The destructor does not write this file, so the call has to come before the editor is
    // deleted.
    return controller_->saveLastAssignments();
}
