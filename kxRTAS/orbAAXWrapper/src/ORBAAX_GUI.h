#pragma once
// The editor object the host creates next to ORBAAX_Parameters: embeds the engine's editor into
// the host's view container, reports its size, forwards highlight and parameter updates, hands a
// restored editor state over, and lets the editor read the host's modifier keys.
#include "platform/aax/AAX_CEffectGUI.h"

class ORBAAX_Parameters;

class ORBAAX_GUI : public AAX_CEffectGUI {
public:
    ~ORBAAX_GUI() override;
    // [main thread] The create procedure registered in the description.
    static AAX_IEffectGUI* Create();

    AAX_Result GetViewSize(AAX_Point* size) const override;
    AAX_Result TimerWakeup() override;
    AAX_Result ParameterUpdated(AAX_CParamID id) override;
    AAX_Result SetControlHighlightInfo(AAX_CParamID id, bool highlighted, int32_t colour) override;
    void CreateViewContents() override;
    void CreateViewContainer() override;
    void DeleteViewContainer() override;
    AAX_Result UpdateAllParameterValues() override { return AAX_SUCCESS; }
    AAX_Result GetViewImage(const char* page, std::vector<uint8_t>* png, AAX_Point* size,
                            std::string* error) override;

    // The modifier keys of the host view (0 without this object or a container).
    static uint32_t modifiersOf(void* gui);

private:
    ORBAAX_Parameters* parameters() const;
};
