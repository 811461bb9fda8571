/*
 * Supplies the product's half of the shell's on-demand construction. The base class calls
 * buildDSPSide on the first request of 1002 and buildEditor on the first one of 1005. The first
 * creates the facade, the assignments and the controller; the second needs that controller and
 * ties the editor to it. Preset loads and editor commands go through the controller too, and fail
 * when it was never built. Teardown runs in reverse: editor, controller, DSP side.
 */
#include "product/plugin/LumoraPlugin.h"

#include "framework/kxDSP.h"
#include "framework/kxStreamInfo.h"
#include "product/plugin/LumoraController.h"
#include "product/plugin/LumoraEditor.h"
#include "product/plugin/LumoraInitObject.h"
#include "product/plugin/LumoraDSPSide.h"
#include "shell/InstanceAssignments.h"

namespace {

// A function-local static exists from its first use, so a factory can be set even during another
// file's static initialisation.
LumoraPlugin::DSPFactory& dspFactory() {
    static LumoraPlugin::DSPFactory factory;
    return factory;
}

} // namespace

// The factory is read in buildDSPSide, not in the constructor, so it also applies to an existing
// instance whose 1002 has not been requested yet.
void LumoraPlugin::setDSPFactory(DSPFactory factory) {
    dspFactory() = std::move(factory);
}

LumoraPlugin::LumoraPlugin(orb::CInterfaceComponent* hostAdapter)
    : CTesseraPlugin(hostAdapter, kProductName) {}

LumoraPlugin::~LumoraPlugin() {
    // The editor writes the user's last assignments and goes first, while the DSP it observes
    // and the controller whose actions it binds are still there.
    if (gui_) {
        if (auto* keeper = dynamic_cast<orbPlugin::ILastAssignmentsKeeper*>(gui_->guiInterface()))
            keeper->saveLastAssignments();
        // The controller must drop the editor's widget before the widget is deleted below.
        if (controller_)
            controller_->setEditor(nullptr);
        // This also clears the base class's editor pointer, so its destructor neither saves the
        // assignments again nor touches the deleted editor.
        uninstallEditor();
        delete gui_;
        gui_ = nullptr;
    }
    for (int id : {kProgramListId, kProgramChangeId})
        removeInterface(&id);
    delete controller_;
    controller_ = nullptr;
    // The base destructor calls this again; by then the pointers are null and nothing is released
    // twice.
    releaseDSPSide();
}

void LumoraPlugin::buildDSPSide() {
    // Without a factory of its own the product builds its DSP side.
    static const DSPFactory productFactory = lumoraDSPFactory();
    // The choice hangs on `create` alone: a factory that sets only `attachAssignments` is passed
    // over as a whole.
    const DSPFactory& factory = dspFactory().create ? dspFactory() : productFactory;
    int automationId = kAutomationId;
    orb::CInterfaceComponent* automation = queryInterface(&automationId);
    orbPlugin::IDSPParentInterface* parent = hostParent();
    DSPSide side = factory.create(parent, streamInfo(), automation);
    if (!side.facade || !side.facadeDSP || !side.dsp) {
        if (side.facadeDSP)
            side.facadeDSP->release();
        return;
    }
    // The assignments are filled before installDSPSide publishes them, so nobody who queries for
    // them meets a list without its defaults.
    side.assignments = new InstanceAssignments(parent, side.facadeDSP, side.facadeMidi, side.dsp);
    if (factory.attachAssignments)
        factory.attachAssignments(side.dsp, side.assignments);
    installDSPSide(side);

    controller_ = new LumoraController(side.dsp, this);
    controller_->setDSP(side.dsp);
    controller_->setName(kControllerName);
    int id = kProgramChangeId;
    addComponentAs(controller_, &id);
    id = kProgramListId;
    addComponentAs(controller_, &id);
    // The controller is the receiver, so Qt drops this connection when the destructor deletes it,
    // ahead of the assignments that send the signal.
    QObject::connect(assignments(), &InstanceAssignments::programChange, controller_,
                     &LumoraController::programChange);
}

void LumoraPlugin::buildEditor() {
    if (gui_ || !controller_)
        return;
    const auto create = findFactory<LumoraEditorFactory>(ILumoraEditor::kEditorName);
    if (!create)
        return; // a program without the editor's layer
    // Qt allows no widget without an application object, so this has to come before the create
    // call.
    LumoraInitObject::ensureApplication();
    gui_ = create(this);
    if (!gui_)
        return;
    controller_->setEditor(gui_->editorWidget());
    installEditor(gui_->editorComponent(), gui_->guiInterface());
    controller_->connectNotifications(gui_->notificationFactory(), gui_->editorDispatcher());
}

bool LumoraPlugin::postInit() {
    if (controller_)
        controller_->loadDefaultPreset();
    return true;
}

bool LumoraPlugin::runEditorCommand(const char* name) {
    if (!controller_ || !name || !controller_->hasAttribute(name))
        return false;
    controller_->triggerAction(QString::fromUtf8(name));
    return true;
}

// Without a controller the reason is written here; otherwise the controller's text replaces
// *message on success and failure alike. A null path is passed on as an empty one.
bool LumoraPlugin::loadPresetFile(const char* path, std::string* message) {
    if (!controller_) {
        if (message)
            *message = "the instrument is not ready";
        return false;
    }
    QString text;
    const bool loaded = controller_->loadPresetFile(QByteArray(path ? path : ""), &text);
    if (message)
        *message = text.toStdString();
    return loaded;
}
