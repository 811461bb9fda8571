#pragma once
// The editor object of one plug-in instance: the host creates it next to the parameters object,
// hands it that object and, while the editor window is open, a view container.
#include "platform/aax/AAX.h"
#include "platform/aax/AAX_Host.h"

#include <cstdint>
#include <string>
#include <vector>

class AAX_IEffectParameters;

// What the host calls, on its main thread.
class AAX_IEffectGUI {
public:
    virtual ~AAX_IEffectGUI() = default;
    virtual AAX_Result Initialize(AAX_IEffectParameters* parameters) = 0;
    // A container opens the view; null closes it.
    virtual AAX_Result SetViewContainer(AAX_IViewContainer* container) = 0;
    virtual AAX_Result GetViewSize(AAX_Point* size) const = 0;
    virtual AAX_Result TimerWakeup() = 0;
    virtual AAX_Result ParameterUpdated(AAX_CParamID id) = 0;
    virtual AAX_Result SetControlHighlightInfo(AAX_CParamID id, bool highlighted, int32_t colour) = 0;
    // Our host's own call: the open view rendered with the plug-in's page `page` shown, as PNG
    // bytes at the view's device pixel ratio; size receives the image's size in pixels. An
    // unknown page fails with AAX_ERROR_INVALID_ARGUMENT and *error names the pages.
    virtual AAX_Result GetViewImage(const char* page, std::vector<uint8_t>* png, AAX_Point* size,
                                    std::string* error) = 0;
};

class AAX_CEffectGUI : public AAX_IEffectGUI {
public:
    AAX_Result Initialize(AAX_IEffectParameters* parameters) override;
    AAX_Result SetViewContainer(AAX_IViewContainer* container) override;

    // Overridable slots, in this order.
    AAX_Result GetViewSize(AAX_Point* size) const override;
    AAX_Result TimerWakeup() override { return AAX_SUCCESS; }
    AAX_Result ParameterUpdated(AAX_CParamID) override { return AAX_SUCCESS; }
    AAX_Result SetControlHighlightInfo(AAX_CParamID, bool, int32_t) override { return AAX_SUCCESS; }
    AAX_Result GetViewImage(const char*, std::vector<uint8_t>*, AAX_Point*, std::string* error) override {
        if (error)
            *error = "the plug-in renders no view images";
        return AAX_ERROR_UNIMPLEMENTED;
    }
    virtual void CreateViewContents() {}
    virtual void CreateViewContainer() {}
    virtual void DeleteViewContainer() {}
    virtual AAX_Result UpdateAllParameterValues() { return AAX_SUCCESS; }

    AAX_IEffectParameters* GetEffectParameters() const { return mParameters; }
    AAX_IViewContainer* GetViewContainer() const { return mViewContainer; }

protected:
    AAX_IEffectParameters* mParameters = nullptr;
    AAX_IViewContainer* mViewContainer = nullptr;
};
