/*
 * Runs the editor's named commands and keeps one page open in the page container. A control, a
 * restored state or another command names an action, triggerAction looks it up in actions_, and a
 * page action calls openPage, which records the opener and lets showPage swap the pages.
 * pageStates_ carries a page's saved bytes from its closing to its next opening. The same object
 * reads and writes the MIDI assignment files and feeds preset files to the plug-in and the router.
 * The container and the display are set after construction; without a container showPage opens
 * nothing.
 */
#include "shell/gui/CTesseraController.h"

#include "framework/FourCC.h"
#include "kxRTAS/kxQtGUI/DebugPrint.h"
#include "kxRTAS/kxQtGUI/QDataStreamQt43.h"
#include "kxRTAS/kxQtGUI/SpecialFolders.h"
#include "shell/CPlugin.h"
#include "shell/InstanceAssignments.h"
#include "shell/orbQvsData.h"
#include "shell/orbQvsFile.h"
#include "shell/gui/MultiPurposeDisplay.h"
#include "shell/gui/ShellDialogs.h"

#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QSaveFile>
#include <QTimer>
#include <QToolTip>

#include <cstdio>

#ifndef LUMORA_VERSION_STRING
#define LUMORA_VERSION_STRING "1.0.0.dev"
#endif

namespace {

const char* const kAssignmentFilter = QT_TRANSLATE_NOOP("CTesseraController", "MIDI Assignments (*.orbMIDI)");
const char* const kLoadCaption = QT_TRANSLATE_NOOP("CTesseraController", "Load MIDI Assignments");
const char* const kSaveCaption = QT_TRANSLATE_NOOP("CTesseraController", "Save MIDI Assignments");
constexpr uint32_t kPresetProductId = orb::fourCC("Lmrp");
constexpr uint32_t kStateChunkCode = orb::fourCC("chnk");
constexpr uint32_t kPresetLoadedCode = orb::fourCC("plfi");
constexpr uint32_t kPresetNameCode = 3188;

// One array for the whole process, made at first use. A controller built with assignment actions
// overwrites it, and resetAssignments falls back on it.
QByteArray& startupState() {
    static QByteArray state;
    return state;
}

// Writes the whole file through a temporary file that replaces it only when complete.
bool writeWhole(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // A short write, say 300 of 500 bytes, is given up here, so the old file at this path stays as
    // it was.
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace

QString shellVersionText(const QString& productName) {
    return productName + QStringLiteral(" V") + QStringLiteral(LUMORA_VERSION_STRING);
}

CTesseraController::CTesseraController(orb::INode* parent, orbPlugin::CPlugin* plugin,
                                       orbPlugin::IDSPInterface* router, InstanceAssignments* assignments,
                                       bool withAssignmentActions)
    : QObject(nullptr), orb::Node(parent), plugin_(plugin), router_(router), assignments_(assignments) {
    addAction(QStringLiteral("ShowVersion"), new ShowVersionAction(this));
    addAction(QStringLiteral("ShowMissingContentPage"),
              new CreatePageAction(this, QString::fromLatin1(kMissingContentPage)));
    addAction(QStringLiteral("ShowDefaultPage"), new DefaultPageAction(this));
    if (!withAssignmentActions)
        return;
    // What the product set up, before "Last.orbMIDI" replaces it.
    startupState() = assignments_ && assignments_->rootNode() ? assignments_->saveAssignments() : QByteArray();
    addAction(QStringLiteral("LoadAssignments"), new AssignmentFileAction(this, AssignmentFileAction::Load));
    addAction(QStringLiteral("SaveAssignments"), new AssignmentFileAction(this, AssignmentFileAction::Save));
    addAction(QStringLiteral("ResetAssignments"), new AssignmentFileAction(this, AssignmentFileAction::Reset));
    // Both folders start out the same: the user folder serves the dialogs and Last.orbMIDI, the
    // factory folder serves Default.orbMIDI.
    userAssignmentFolder_ = factoryAssignmentFolder_ = findAssignmentFolder();
    // Applied without setting assignmentsLoadedFromFile_, so saveLastAssignments does not take the
    // controller's own start for a load by the user.
    if (!userAssignmentFolder_.isEmpty())
        applyAssignmentFile(userAssignmentFolder_ + QStringLiteral("/Last.orbMIDI"));
}

CTesseraController::~CTesseraController() {
    // Closing the page comes first because it still needs the members and may emit both page
    // signals to listeners.
    showPage(QString());
    // A blur still running must not outlive the editor (nor the library that holds its code).
    for (const QPointer<BlurThread>& worker : std::as_const(blurWorkers_)) {
        if (worker) {
            // Cutting the signals also removes the link from finished to deleteLater. A QThread
            // must not be deleted while it runs, hence the wait before the delete.
            worker->disconnect();
            worker->wait();
            delete worker.data();
        }
    }
    // An action registered under two names is deleted once.
    QList<Action*> owned = actions_.values();
    // Sorting brings equal pointers together, which unique needs: A, B, A becomes A, A, B and then
    // A, B.
    std::sort(owned.begin(), owned.end());
    owned.erase(std::unique(owned.begin(), owned.end()), owned.end());
    // The map is emptied before the deletions, so a lookup made meanwhile finds nothing instead of
    // a dangling pointer.
    actions_.clear();
    qDeleteAll(owned);
}

// The name is the map's key and is also set on the action, so an action registered twice carries
// the later name. Null is ignored.
void CTesseraController::addAction(QString name, Action* action) {
    if (!action)
        return;
    action->setName(name);
    Action* replaced = actions_.value(name);
    actions_.insert(name, action);
    // A replaced action is deleted unless it still serves under another name.
    if (replaced && replaced != action && !actions_.values().contains(replaced))
        delete replaced;
}

void CTesseraController::triggerAction(QString name) {
    if (name == QLatin1String(kDefaultPageAlias))
        name = defaultPageName_;
    // Actions that name each other (a default page that is the default-page action, a toggle
    // that returns to itself) end here instead of recursing without end.
    constexpr int kMaxDepth = 8;
    Action* a = actions_.value(name);
    if (!a || triggerDepth_ >= kMaxDepth)
        return;
    // The depth counts triggers that are still running: eight may nest, and a ninth, arriving with
    // triggerDepth_ at 8, returns at once.
    ++triggerDepth_;
    a->trigger();
    --triggerDepth_;
}

void CTesseraController::triggerActionLater(QString name) {
    delayedActionNames_.append(std::move(name));
    // One single-shot timer is started per queued name and each timeout takes one name from the
    // front, so a name queued twice runs twice.
    QTimer::singleShot(0, this, &CTesseraController::onDelayTimer);
}

void CTesseraController::onDelayTimer() {
    // The name leaves the list before it is triggered, so an action that runs a nested event loop
    // does not meet its own name again.
    if (!delayedActionNames_.isEmpty())
        triggerAction(delayedActionNames_.takeFirst());
}

// Tests the class and not the name; a null action, as an unknown name gives, answers false.
bool CTesseraController::isPageAction(const Action* action) {
    return dynamic_cast<const PageAction*>(action) != nullptr;
}

Page* CTesseraController::openPage(Action* opener, const QString& pageName) {
    // Searches the map by value. When one action has two names, the first in key order becomes the
    // opener.
    const QString key = actions_.key(opener);
    if (!opener || key.isNull())
        return nullptr;
    // Recorded before showPage, so listeners to its signals already see the new opener.
    openerActionName_ = key;
    return showPage(pageName);
}

// The order is fixed: value display off, old page pictured, saved, announced and deleted, then the
// new page made, shown and restored, and the value display on again. An empty name makes no page
// and leaves the value display off.
Page* CTesseraController::showPage(const QString& pageName) {
    if (display_)
        display_->setValueDisplayEnabled(false);
    if (pageContainer_) {
        QImage background;
        if (currentPage_) {
            if (!pageName.isEmpty()) {
                // The old page must be drawn before it is deleted, because a full-screen page uses
                // the picture as its background. With no page open the picture stays null.
                background = QImage(pageContainer_->size(), QImage::Format_ARGB32_Premultiplied);
                background.fill(Qt::transparent);
                pageContainer_->render(&background, QPoint(0, 0), QRegion(),
                                       QWidget::DrawWindowBackground | QWidget::DrawChildren);
            }
            // The bytes are filed under currentPageName_, which still names the old page here; it
            // takes the new name only further down.
            savePageState();
            emit pageAboutToBeDestroyed();
            delete currentPage_.data();
        }
        currentPage_ = nullptr;
        if (!pageName.isEmpty()) {
            currentPage_ = createRegisteredPage(pageName, pageContainer_);
            if (auto* full = qobject_cast<FullScreenPage*>(currentPage_.data())) {
                // The blur runs on its own thread while the page is given the unblurred picture.
                // Qt drops the imageGenerated link by itself if the page is deleted before the
                // blur is done.
                auto* worker = new BlurThread(background);
                connect(worker, &BlurThread::imageGenerated, full, &FullScreenPage::setBackground);
                connect(worker, &QThread::finished, worker, &QObject::deleteLater);
                full->setUnalteredBackground(background);
                // Workers that finished and deleted themselves have left null pointers; removing
                // them keeps the list from growing with each full-screen page.
                blurWorkers_.removeAll(QPointer<BlurThread>());
                blurWorkers_.append(worker);
                worker->start(QThread::InheritPriority);
                full->setGeometry(0, 0, pageContainer_->width(), pageContainer_->height());
            }
            // The cast asks whether the page wants the controller. It is handed over before show
            // and restoreState, so both can use it.
            if (auto* wantsController = dynamic_cast<SetControllerInterface*>(currentPage_.data()))
                wantsController->setController(this);
            if (currentPage_)
                currentPage_->show();
            currentPageName_ = pageName;
        }
    }
    if (currentPage_) {
        const auto stored = pageStates_.constFind(currentPageName_);
        // Bytes exist when the page was saved earlier or came with a restored editor state;
        // otherwise the page keeps the state it was built with.
        if (stored != pageStates_.constEnd()) {
            QDataStreamQt43 in(stored.value());
            currentPage_->restoreState(in);
        }
    }
    // Emitted even when no page was made, so a listener must not assume that currentPage() is set.
    // The first page comes without a pageAboutToBeDestroyed before it.
    emit pageCreated();
    if (display_ && !pageName.isEmpty())
        display_->setValueDisplayEnabled(true);
    return currentPage_;
}

void CTesseraController::savePageState() {
    if (!currentPage_)
        return;
    QByteArray bytes;
    QDataStreamQt43 out(&bytes, QIODevice::WriteOnly);
    currentPage_->saveState(out);
    pageStates_.insert(currentPageName_, bytes);
}

bool CTesseraController::saveState(QDataStream& stream) {
    if (!currentPage_)
        return false;
    stream << openerActionName_;
    // Refreshes the open page's entry, since the map otherwise holds what that page had at its
    // last save. The false below is no sign of failure; the editor judges by the bytes written.
    savePageState();
    stream << pageStates_;
    return false;
}

bool CTesseraController::restoreState(QDataStream& stream, bool isPreset) {
    QString opener;
    QMap<QString, QByteArray> states;
    // Both values go into locals and the status is tested once after them, so no member changes
    // before a complete read. The isPageAction test keeps a stored name such as SaveAssignments
    // from running a file command.
    stream >> opener >> states;
    if (stream.status() != QDataStream::Ok)
        return false;
    if (!isPreset && currentPageName_ != QLatin1String(kMissingContentPage) && isPageAction(actions_.value(opener)))
        triggerAction(opener);
    pageStates_ = std::move(states);
    return true;
}

orb::INode::IAttribute* CTesseraController::getAttribute(const std::string& name) {
    Action* a = actions_.value(QString::fromStdString(name));
    return a ? static_cast<orb::INode::IAttribute*>(a) : nullptr;
}

bool CTesseraController::hasAttribute(const std::string& name) {
    return actions_.contains(QString::fromStdString(name));
}

void CTesseraController::showInfoText(const QString& text) {
    if (display_)
        display_->showText(text);
}

QByteArray CTesseraController::startupAssignments() {
    return startupState();
}

QString CTesseraController::assignmentFolderBelow(const QString& base) {
    return base + QStringLiteral("/Orbisonic/LumoraMax/MIDIAssignments");
}

QString CTesseraController::findAssignmentFolder() {
    for (const QString& base : specialFolderCandidates(SpecialFolderKind::ProgramFiles)) {
        if (base.isEmpty())
            continue;
        const QFileInfo info(assignmentFolderBelow(base));
        if (info.isDir() && info.isWritable())
            return info.filePath();
    }
    // None there yet: it is created in the user's own data folder, never in the machine's.
    const QString own = userSpecialFolder(SpecialFolderKind::ProgramFiles);
    if (own.isEmpty())
        return QString();
    const QString folder = assignmentFolderBelow(own);
    // mkpath also succeeds when the folder is already there, so being a writable folder is tested
    // separately.
    if (QDir().mkpath(folder) && QFileInfo(folder).isDir() && QFileInfo(folder).isWritable())
        return folder;
    return QString();
}

bool CTesseraController::applyAssignmentFile(const QString& path) {
    QFile file(path);
    if (!assignments_ || !file.open(QIODevice::ReadOnly))
        return false;
    return assignments_->loadAssignments(file.readAll());
}

void CTesseraController::loadAssignmentsFromFile(QWidget* parent) {
    const QString folder = userAssignmentFolder_.isEmpty() ? QDir::homePath() : userAssignmentFolder_;
    const QString name = ShellDialogs::current()->openFileName(parent, tr(kLoadCaption), folder, tr(kAssignmentFilter));
    if (name.isEmpty())
        return;
    // The flag lets saveLastAssignments write Last.orbMIDI even when changed() stays false, so the
    // chosen file is applied again by the next controller. A failed load leaves the flag as it
    // was.
    if (applyAssignmentFile(name))
        assignmentsLoadedFromFile_ = true;
    else
        ShellDialogs::current()->warning(parent, tr(kLoadCaption),
                                         tr("The file %1 could not be read as MIDI assignments.").arg(name));
}

bool CTesseraController::saveAssignmentsToFile(QWidget* parent) {
    const QString folder = userAssignmentFolder_.isEmpty() ? QDir::homePath() : userAssignmentFolder_;
    QString name = ShellDialogs::current()->saveFileName(parent, tr(kSaveCaption), folder, tr(kAssignmentFilter));
    if (name.isEmpty())
        return false;
    // "Live" becomes "Live.orbMIDI", while "Live.orbMIDI" stays as it is.
    if (!name.endsWith(QLatin1String(".orbMIDI")))
        name += QLatin1String(".orbMIDI");
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QByteArray bytes = assignments_ && assignments_->rootNode() ? assignments_->saveAssignments() : QByteArray();
    if (writeWhole(name, bytes))
        return true;
    ShellDialogs::current()->warning(parent, tr(kSaveCaption),
                                     tr("The MIDI assignments could not be saved to %1.").arg(name));
    return false;
}

void CTesseraController::resetAssignments() {
    const QString onDisk = factoryAssignmentFolder_.isEmpty()
                               ? QString()
                               : factoryAssignmentFolder_ + QStringLiteral("/Default.orbMIDI");
    // The first path that exists ends the search, the file on disk before the one in the Qt
    // resources. An empty onDisk, when no folder was found, is skipped.
    for (const QString& path : {onDisk, QStringLiteral(":/MIDIAssignments/Default.orbMIDI")}) {
        if (!path.isEmpty() && QFileInfo::exists(path)) {
            applyAssignmentFile(path);
            return;
        }
    }
    debugPrintf("%s not found, reverting to the startup state.\n",
                qPrintable(onDisk.isEmpty() ? QStringLiteral("Default.orbMIDI") : onDisk));
    if (assignments_)
        assignments_->loadAssignments(startupState());
}

bool CTesseraController::saveLastAssignments() {
    // Without a change or a load by the user an existing Last.orbMIDI keeps its content.
    if (userAssignmentFolder_.isEmpty() || !assignments_ ||
        !(assignments_->changed() || assignmentsLoadedFromFile_))
        return false;
    const QByteArray bytes = assignments_->rootNode() ? assignments_->saveAssignments() : QByteArray();
    return writeWhole(userAssignmentFolder_ + QStringLiteral("/Last.orbMIDI"), bytes);
}

// The chunks go to the plug-in first, then values and name to the router. The preset-loaded notice
// comes last, when all of these have been handed over.
void CTesseraController::loadItem(int, QString path, int) {
    orb::RefPtr<orbQvsReader> reader(new orbQvsReader(kPresetProductId));
    orb::RefPtr<orbQvsData> data(reader->read(path.toUtf8().constData()));
    if (!data)
        return;
    data->release(); // the reader's first use now lives in `data`
    // The vendor code is accepted in both byte orders: 0x11223344 turns into 0x44332211 here.
    constexpr uint32_t kVendorSwapped = (kQvsVendorId >> 24) | ((kQvsVendorId >> 8) & 0xff00u) |
                                        ((kQvsVendorId << 8) & 0xff0000u) | (kQvsVendorId << 24);
    for (const auto& [id, bytes] : data->chunks) {
        if ((id == kQvsVendorId || id == kVendorSwapped) && plugin_)
            plugin_->setChunk(kStateChunkCode, reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
    }
    if (!router_)
        return;
    // The smaller count protects both sides: with 40 parameters and 32 stored values, only
    // parameters 0 to 31 are set here.
    const int count = std::min(router_->getParameterCount(false), int(data->values.size()));
    for (int i = 0; i < count; ++i)
        router_->setParameter(i, data->values[size_t(i)]);
    QString name = path;
    name.remove(QStringLiteral(".qvs"), Qt::CaseInsensitive);
    const QByteArray text = name.toUtf8();
    // The size includes the terminating zero, so a text of three ASCII letters is sent as 4 bytes.
    router_->setData(kPresetNameCode, text.constData(), text.size() + 1);
    router_->setData(kPresetLoadedCode, nullptr, 0);
}

bool ShowVersionAction::trigger() {
    emit triggerStart();
    const QString text = shellVersionText(controller_->productName());
    if (controller_->display())
        controller_->showInfoText(text);
    else
        QToolTip::showText(QCursor::pos(), text, qobject_cast<QWidget*>(parent()), QRect(0, 0, 100, 20));
    emit triggerEnd();
    return true;
}

// The command's result is not passed on: trigger answers true even when the user cancels the
// dialog.
bool AssignmentFileAction::trigger() {
    emit triggerStart();
    QWidget* parentWidget = qobject_cast<QWidget*>(parent());
    switch (kind_) {
    case Load:
        controller_->loadAssignmentsFromFile(parentWidget);
        break;
    case Save:
        controller_->saveAssignmentsToFile(parentWidget);
        break;
    case Reset:
        controller_->resetAssignments();
        break;
    }
    emit triggerEnd();
    return true;
}

bool CreatePageAction::trigger() {
    emit triggerStart();
    // The action passes itself so that openPage can find its registered name; an unregistered
    // action opens nothing.
    controller_->openPage(this, pageName_);
    emit triggerEnd();
    return true;
}

bool DefaultPageAction::trigger() {
    emit triggerStart();
    // Going through the alias makes the default page's own action the opener, not this one.
    controller_->triggerAction(QString::fromLatin1(CTesseraController::kDefaultPageAlias));
    emit triggerEnd();
    return true;
}

bool TogglePageAction::trigger() {
    emit triggerStart();
    // Say "Main" opened the current page and this action's page is "Setup". The first trigger
    // stores "Main" and opens Setup; the second finds Setup current, triggers "Main" and emits
    // pageClosed.
    if (controller_->currentPageName() == pageName_) {
        controller_->triggerAction(returnAction_);
        emit pageClosed();
    } else {
        // Read before openPage, which overwrites the opener with this action's name. An empty
        // opener leaves a name given through setReturnPage in place.
        if (!controller_->openerActionName().isEmpty())
            returnAction_ = controller_->openerActionName();
        controller_->openPage(this, pageName_);
    }
    emit triggerEnd();
    return true;
}
