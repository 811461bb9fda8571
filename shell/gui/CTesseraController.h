#pragma once
// The editor's controller, the node "TS_Controller": it owns the named commands that controls
// trigger by target path, shows exactly one page at a time inside the editor's page container
// (pages are made by class name through the page-factory registry, and each page's private state
// is kept in a page-state map across switches), and carries the shell's own commands.
#include "framework/DSPInterfaces.h"
#include "framework/Node.h"
#include "kxRTAS/kxQtGUI/Action.h"
#include "shell/gui/Page.h"

#include <QByteArray>
#include <QDataStream>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class InstanceAssignments;
class MultiPurposeDisplay;
namespace orbPlugin {
class CPlugin;
}

class CTesseraController : public QObject, public orb::Node {
    Q_OBJECT
public:
    static constexpr const char* kDefaultPageAlias = "_defaultpage_";
    static constexpr const char* kMissingContentPage = "MissingContentPage";

    // [main thread] A child node of parent with the three shell actions "ShowVersion",
    // "ShowMissingContentPage" and "ShowDefaultPage".
    CTesseraController(orb::INode* parent, orbPlugin::CPlugin* plugin, orbPlugin::IDSPInterface* router,
                       InstanceAssignments* assignments, bool withAssignmentActions);
    // [main thread] Closes the open page (its state saved) and deletes the actions.
    ~CTesseraController() override;

    // [main thread] The controller's part of the editor state: nothing without an open page, else
    // the opener's name and the page states (QMap form). Answers false, as the state format has it.
    virtual bool saveState(QDataStream& stream);
    // [main thread] Reads the opener's name and the page states. A stream that ends early or is
    // damaged changes nothing and answers false. Unless isPreset, or the missing-content page is
    // open, the opener is triggered again, but only when it is registered as a page-opening action.
    virtual bool restoreState(QDataStream& stream, bool isPreset);
    // [main thread] Registers (or replaces, without deleting the old one) and takes ownership.
    virtual void addAction(QString name, Action* action);
    // [main thread] "_defaultpage_" stands for defaultPageName; an unknown name does nothing.
    virtual void triggerAction(QString name);
    // [main thread] Each call triggers its own name once, in order, from the event loop.
    void triggerActionLater(QString name);

    // [main thread] Opens a page for a registered action (which becomes the opener); null for an
    // action that is not registered.
    Page* openPage(Action* opener, const QString& pageName);
    // [main thread] Replaces the open page (an empty name only closes it).
    Page* showPage(const QString& pageName);
    void savePageState();
    // [main thread] Through the display's showText, when there is a display.
    void showInfoText(const QString& text);
    // ---- MIDI-controller assignment files ----
    // [main thread] The open dialog, then the chosen file applied (and marked as loaded by the
    // user).
    void loadAssignmentsFromFile(QWidget* parent);
    // [main thread] The save dialog, then the list written (".orbMIDI" appended unless the name
    // ends with it) through a temporary file; a failed write is reported through the dialogs.
    // False when nothing was written.
    bool saveAssignmentsToFile(QWidget* parent);
    // [main thread] "Default.orbMIDI" of the factory folder, then the compiled-in one, else the
    // startup state.
    void resetAssignments();
    // [main thread] Hands a whole file to the assignments; false when it cannot be read or is
    // refused (the assignments then stay as they are).
    bool applyAssignmentFile(const QString& path);
    // [main thread] Writes "Last.orbMIDI" when there is a user folder and the assignments were
    // changed or loaded by the user; false when nothing was written.
    bool saveLastAssignments();
    const QString& userAssignmentFolder() const { return userAssignmentFolder_; }
    const QString& factoryAssignmentFolder() const { return factoryAssignmentFolder_; }
    bool assignmentsLoadedFromFile() const { return assignmentsLoadedFromFile_; }
    // The process-wide assignments the product set up, as the last controller with assignment
    // actions found them.
    static QByteArray startupAssignments();
    // The folder of the assignment files below a program-files folder, and the one chosen from
    // the machine's candidates (empty when none exists or can be made).
    static QString assignmentFolderBelow(const QString& base);
    static QString findAssignmentFolder();

    // [main thread] Whether the action is a page-opening one (create, toggle, default page).
    static bool isPageAction(const Action* action);

    // orb::INode: the registered actions are the attributes.
    orb::INode::IAttribute* getAttribute(const std::string& name) override;
    bool hasAttribute(const std::string& name) override;

    Action* action(const QString& name) const { return actions_.value(name); }
    QStringList actionNames() const { return actions_.keys(); }
    Page* currentPage() const { return currentPage_.data(); }
    const QString& currentPageName() const { return currentPageName_; }
    const QString& openerActionName() const { return openerActionName_; }
    const QMap<QString, QByteArray>& pageStates() const { return pageStates_; }

    void setDefaultPageName(const QString& name) { defaultPageName_ = name; }
    const QString& defaultPageName() const { return defaultPageName_; }
    void setPageContainer(QWidget* container) { pageContainer_ = container; }
    QWidget* pageContainer() const { return pageContainer_; }
    void setDisplay(MultiPurposeDisplay* display) { display_ = display; }
    MultiPurposeDisplay* display() const { return display_; }
    InstanceAssignments* assignments() const { return assignments_; }
    orbPlugin::CPlugin* plugin() const { return plugin_; }
    orbPlugin::IDSPInterface* router() const { return router_; }
    const QString& productName() const { return productName_; }

signals:
    void pageCreated();
    void pageAboutToBeDestroyed();

public slots:
    // [main thread] Runs the oldest name triggerActionLater queued.
    void onDelayTimer();
    // [main thread] Loads a ".qvs" file into the whole plug-in: its state chunks, the values
    // through the Router, the name (code 3188) and the preset-loaded notice. callerId and
    // actionIndex are not used; an unreadable file changes nothing.
    void loadItem(int callerId, QString path, int actionIndex);

private:
    orbPlugin::CPlugin* plugin_;
    orbPlugin::IDSPInterface* router_;
    QPointer<Page> currentPage_; // gone with the container too
    QList<QPointer<BlurThread>> blurWorkers_; // still blurring a snapshot; joined by the destructor
    int triggerDepth_ = 0;
    QString currentPageName_;
    QString openerActionName_;
    QString defaultPageName_;
    QStringList delayedActionNames_;
    QWidget* pageContainer_ = nullptr;
    QString productName_ = QStringLiteral("LumoraMax");
    MultiPurposeDisplay* display_ = nullptr;
    InstanceAssignments* assignments_;
    QMap<QString, QByteArray> pageStates_;
    QMap<QString, Action*> actions_;
    QString userAssignmentFolder_;
    QString factoryAssignmentFolder_;
    bool assignmentsLoadedFromFile_ = false;
};

// The version text "LumoraMax V" + the build's version string.
QString shellVersionText(const QString& productName);

// Shows the product name and version on the display, or as a tool tip without one.
class ShowVersionAction : public Action {
    Q_OBJECT
public:
    explicit ShowVersionAction(CTesseraController* controller) : controller_(controller) {}
public slots:
    bool trigger() override;

private:
    CTesseraController* controller_;
};

// "LoadAssignments", "SaveAssignments", "ResetAssignments": the controller's file commands.
class AssignmentFileAction : public Action {
    Q_OBJECT
public:
    enum Kind { Load, Save, Reset };
    AssignmentFileAction(CTesseraController* controller, Kind kind) : controller_(controller), kind_(kind) {}
public slots:
    bool trigger() override;

private:
    CTesseraController* controller_;
    Kind kind_;
};

// A page-opening action (the only kind a restored editor state may trigger).
class PageAction : public Action {
    Q_OBJECT
public:
    explicit PageAction(CTesseraController* controller) : controller_(controller) {}

protected:
    CTesseraController* controller_;
};

class CreatePageAction : public PageAction {
    Q_OBJECT
public:
    CreatePageAction(CTesseraController* controller, QString pageName)
        : PageAction(controller), pageName_(std::move(pageName)) {}
    const QString& pageName() const { return pageName_; }
public slots:
    bool trigger() override;

private:
    QString pageName_;
};

class DefaultPageAction : public PageAction {
    Q_OBJECT
public:
    using PageAction::PageAction;
public slots:
    bool trigger() override;
};

// Opens its page, remembering the opener of the page it replaces; on its own page it triggers
// that opener again and reports pageClosed().
class TogglePageAction : public PageAction {
    Q_OBJECT
public:
    TogglePageAction(CTesseraController* controller, QString pageName)
        : PageAction(controller), pageName_(std::move(pageName)) {}
    virtual void setReturnPage(QString actionName) { returnAction_ = std::move(actionName); }
    const QString& returnPage() const { return returnAction_; }
public slots:
    bool trigger() override;
signals:
    void pageClosed();

private:
    QString pageName_;
    QString returnAction_;
};

// A page toggle for pages that also drive the DSP. Nothing creates one yet; until a page needs
// more, it toggles its page like TogglePageAction, with the same pageClosed() signal.
class TogglePageWithDSPAction : public TogglePageAction {
    Q_OBJECT
public:
    using TogglePageAction::TogglePageAction;
};
