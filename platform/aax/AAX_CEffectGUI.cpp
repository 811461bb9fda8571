/*
 * Keeps the parameters object and view container for an editor and calls its hooks around them.
 */
#include "platform/aax/AAX_CEffectGUI.h"

AAX_Result AAX_CEffectGUI::Initialize(AAX_IEffectParameters* parameters) {
    mParameters = parameters;
    // Runs last so that an override can already use GetEffectParameters().
    CreateViewContents();
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectGUI::SetViewContainer(AAX_IViewContainer* container) {
    if (container) {
        mViewContainer = container;
        CreateViewContainer();
    } else if (mViewContainer) {
        // The container stays set during this hook, so an override can still reach it.
        DeleteViewContainer();
        mViewContainer = nullptr;
    }
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectGUI::GetViewSize(AAX_Point* size) const {
    if (size)
        *size = AAX_Point{};
    return AAX_SUCCESS;
}
