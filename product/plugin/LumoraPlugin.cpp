#include "product/plugin/LumoraPlugin.h"

#include "framework/kxDSP.h"
#include "framework/kxStreamInfo.h"
#include "product/plugin/LumoraController.h"
#include "shell/InstanceAssignments.h"

namespace {

LumoraPlugin::DSPFactory& dspFactory() {
    static LumoraPlugin::DSPFactory factory;
    return factory;
}

} // namespace

void LumoraPlugin::setDSPFactory(DSPFactory factory) {
    dspFactory() = std::move(factory);
}

LumoraPlugin::LumoraPlugin(orb::CInterfaceComponent* hostAdapter)
    : CTesseraPlugin(hostAdapter, kProductName) {}

LumoraPlugin::~LumoraPlugin() {
    for (int id : {kProgramListId, kProgramChangeId})
        removeInterface(&id);
    delete controller_;
    controller_ = nullptr;
    releaseDSPSide();
}

void LumoraPlugin::buildDSPSide() {
    const DSPFactory& factory = dspFactory();
    if (!factory.create)
        return;
    int automationId = kAutomationId;
    orb::CInterfaceComponent* automation = queryInterface(&automationId);
    orbPlugin::IDSPParentInterface* parent = hostParent();
    DSPSide side = factory.create(parent, streamInfo(), automation);
    if (!side.facade || !side.facadeDSP || !side.dsp) {
        if (side.facadeDSP)
            side.facadeDSP->release();
        return;
    }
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
    QObject::connect(assignments(), &InstanceAssignments::programChange, controller_,
                     &LumoraController::programChange);
}

void LumoraPlugin::buildEditor() {
    // The product editor is built by a later part of the product; until then there is none.
}

bool LumoraPlugin::postInit() {
    if (controller_)
        controller_->loadDefaultPreset();
    return true;
}
