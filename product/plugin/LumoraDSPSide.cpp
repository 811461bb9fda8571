/*
 * Builds the DSP half of a plugin instance: one closure puts a Router in front of a new LumoraDSP,
 * the other passes controller assignments to that DSP.
 */
#include "product/plugin/LumoraDSPSide.h"

#include "framework/Observer.h"
#include "product/plugin/LumoraDSP.h"
#include "shell/gui/Router.h"

LumoraPlugin::DSPFactory lumoraDSPFactory(const QString& configurationPath) {
    LumoraPlugin::DSPFactory factory;
    // The path is captured by value because the closure outlives the reference parameter.
    factory.create = [configurationPath](orbPlugin::IDSPParentInterface* hostParent, kxStreamInfo* streamInfo,
                                         orb::CInterfaceComponent* automationComponent) {
        CTesseraPlugin::DSPSide side;
        auto* dsp = new LumoraDSP(hostParent, streamInfo, configurationPath);
        // Checked before the router exists, so only the DSP needs releasing; the caller gets a
        // default DSPSide.
        if (!dsp->isValid()) {
            dsp->release();
            return side;
        }
        auto* router = new Router(hostParent);
        router->setTarget(dsp);
        dsp->ensureObserverChain()->addObserver(router);
        // Null if the component is null or lacks this interface; both setters then receive null.
        auto* automation = dynamic_cast<orbPlugin::IAutomationInterface*>(automationComponent);
        router->setAutomation(automation);
        dsp->setAutomation(automation);
        side.facade = router;
        side.facadeDSP = router;
        side.facadeMidi = router;
        side.dsp = dsp;
        side.asyncMidi = dsp;
        return side;
    };
    factory.attachAssignments = [](kxDSP* dsp, InstanceAssignments* assignments) {
        // Any other DSP type casts to null and is ignored.
        if (auto* product = dynamic_cast<LumoraDSP*>(dsp))
            product->setAssignments(assignments);
    };
    return factory;
}
