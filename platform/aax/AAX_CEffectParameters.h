#pragma once
// The parameters object of one plug-in instance, as the host sees it (AAX_IEffectParameters)
// and as a plug-in derives from it (AAX_CEffectParameters, and AAX_CInstrumentParameters for
// instruments). The base owns the host's controller pointer, the parameter manager and the
// packet dispatcher; a plug-in overrides the virtual slots below.
#include <cstdint>

#include "platform/Realtime.h"
#include "platform/aax/AAX.h"
#include "platform/aax/AAX_Description.h"
#include "platform/aax/AAX_Host.h"
#include "platform/aax/AAX_Parameters.h"

// What the host calls. All on the host's main thread except the render procedure.
class AAX_IEffectParameters {
public:
    virtual ~AAX_IEffectParameters() = default;
    virtual AAX_Result Initialize(AAX_IController* controller, AAX_IAutomationDelegate* automation) = 0;
    virtual AAX_Result Uninitialize() = 0;

    virtual AAX_Result GetNumberOfParameters(int32_t* count) const = 0;
    virtual AAX_Result GetParameterIDFromIndex(int32_t index, AAX_CString* id) const = 0;
    virtual AAX_Result GetParameterName(AAX_CParamID id, AAX_CString* name) const = 0;
    virtual AAX_Result GetParameterNormalizedValue(AAX_CParamID id, double* value) const = 0;
    virtual AAX_Result GetParameterDefaultNormalizedValue(AAX_CParamID id, double* value) const = 0;
    virtual AAX_Result GetParameterNumberOfSteps(AAX_CParamID id, int32_t* steps) const = 0;
    virtual AAX_Result GetParameterIsAutomatable(AAX_CParamID id, bool* automatable) const = 0;
    virtual AAX_Result GetParameterValueString(AAX_CParamID id, AAX_CString* text,
                                               int32_t maxLength) const = 0;
    virtual AAX_Result GetParameterValueFromString(AAX_CParamID id, double* value,
                                                   const AAX_CString& text) const = 0;
    // The text the parameter shows for a normalised value, without changing the parameter.
    virtual AAX_Result GetParameterStringFromValue(AAX_CParamID id, double value, AAX_CString* text,
                                                   int32_t maxLength) const = 0;
    // The host (automation playback, a control surface) sets a value.
    virtual AAX_Result SetParameterNormalizedValue(AAX_CParamID id, double value) = 0;

    virtual AAX_Result NotificationReceived(AAX_CTypeID type, const void* data, uint32_t size) = 0;
    virtual AAX_Result GetNumberOfChunks(int32_t* count) const = 0;
    virtual AAX_Result GetChunkIDFromIndex(int32_t index, AAX_CTypeID* id) const = 0;
    virtual AAX_Result GetChunkSize(AAX_CTypeID id, uint32_t* size) const = 0;
    virtual AAX_Result GetChunk(AAX_CTypeID id, AAX_SPlugInChunk* chunk) const = 0;
    virtual AAX_Result SetChunk(AAX_CTypeID id, const AAX_SPlugInChunk* chunk) = 0;
    virtual AAX_Result CompareActiveChunk(const AAX_SPlugInChunk* chunk, bool* isEqual) const = 0;
    virtual AAX_Result TimerWakeup() = 0;
    // Loads a settings file as the plug-in's own preset menu loads one. AAX_SUCCESS when it was
    // loaded; *message (when given) then holds a warning about what was skipped, or is empty.
    // Otherwise an error result with the reason in *message; AAX_ERROR_UNIMPLEMENTED from a
    // plug-in without presets.
    virtual AAX_Result LoadPresetFile(const char* path, AAX_CString* message) = 0;
    // Our host's own call: runs one of the editor's named commands as a click on its control
    // would, with or without the editor open. AAX_ERROR_INVALID_ARGUMENT for a name the plug-in
    // does not have; AAX_ERROR_UNIMPLEMENTED from a plug-in without commands.
    virtual AAX_Result RunEditorCommand(const char* name) = 0;
};

class AAX_CEffectParameters : public AAX_IEffectParameters {
public:
    AAX_CEffectParameters() = default;
    AAX_CEffectParameters(const AAX_CEffectParameters&) = delete;
    AAX_CEffectParameters& operator=(const AAX_CEffectParameters&) = delete;

    AAX_Result Initialize(AAX_IController* controller, AAX_IAutomationDelegate* automation) override;
    AAX_Result Uninitialize() override { return AAX_SUCCESS; }

    AAX_Result GetNumberOfParameters(int32_t* count) const override;
    AAX_Result GetParameterIDFromIndex(int32_t index, AAX_CString* id) const override;
    AAX_Result GetParameterName(AAX_CParamID id, AAX_CString* name) const override;
    AAX_Result GetParameterNormalizedValue(AAX_CParamID id, double* value) const override;
    AAX_Result GetParameterDefaultNormalizedValue(AAX_CParamID id, double* value) const override;
    AAX_Result GetParameterNumberOfSteps(AAX_CParamID id, int32_t* steps) const override;
    AAX_Result GetParameterIsAutomatable(AAX_CParamID id, bool* automatable) const override;
    AAX_Result GetParameterValueString(AAX_CParamID id, AAX_CString* text, int32_t maxLength) const override;
    AAX_Result GetParameterValueFromString(AAX_CParamID id, double* value,
                                           const AAX_CString& text) const override;
    AAX_Result GetParameterStringFromValue(AAX_CParamID id, double value, AAX_CString* text,
                                           int32_t maxLength) const override;
    // Stores the value, tells the host's automation delegate and dispatches the parameter's
    // packet handler.
    AAX_Result SetParameterNormalizedValue(AAX_CParamID id, double value) override;

    // [main thread] The plug-in's side of automation gestures.
    AAX_Result TouchParameter(AAX_CParamID id);
    AAX_Result ReleaseParameter(AAX_CParamID id);
    // [main thread] Stores a value the plug-in changed itself and dispatches its handler; the
    // host takes it as a change of the session, not as an automation write.
    AAX_Result UpdateParameterNormalizedValue(AAX_CParamID id, double value, AAX_EUpdateSource source);

    // Overridable slots, in this order.
    AAX_Result NotificationReceived(AAX_CTypeID type, const void* data, uint32_t size) override;
    AAX_Result GetNumberOfChunks(int32_t* count) const override;
    AAX_Result GetChunkIDFromIndex(int32_t index, AAX_CTypeID* id) const override;
    AAX_Result GetChunkSize(AAX_CTypeID id, uint32_t* size) const override;
    AAX_Result GetChunk(AAX_CTypeID id, AAX_SPlugInChunk* chunk) const override;
    AAX_Result SetChunk(AAX_CTypeID id, const AAX_SPlugInChunk* chunk) override;
    AAX_Result CompareActiveChunk(const AAX_SPlugInChunk* chunk, bool* isEqual) const override;
    AAX_Result TimerWakeup() override { return AAX_SUCCESS; }
    // Answers AAX_ERROR_UNIMPLEMENTED: a plug-in with presets overrides it.
    AAX_Result LoadPresetFile(const char* path, AAX_CString* message) override;
    AAX_Result RunEditorCommand(const char*) override { return AAX_ERROR_UNIMPLEMENTED; }

    AAX_IController* Controller() const { return mController; }
    AAX_IAutomationDelegate* AutomationDelegate() const { return mAutomation; }

protected:
    AAX_IController* mController = nullptr;
    AAX_IAutomationDelegate* mAutomation = nullptr;
    AAX_CParameterManager mParameterManager;
    AAX_CPacketDispatcher mPacketDispatcher;
};

class AAX_CInstrumentParameters : public AAX_CEffectParameters {
public:
    // Stores the host's objects, then runs EffectInit and answers its result.
    AAX_Result Initialize(AAX_IController* controller, AAX_IAutomationDelegate* automation) override;

    // The instance's start-up, once, before any rendering.
    virtual AAX_Result EffectInit() { return AAX_SUCCESS; }
    // [audio thread] One host block.
    virtual void RenderAudio(AAX_SInstrumentRenderInfo* info) { (void)info; }

    // Describes one instrument component whose render procedure reaches RenderAudio.
    static AAX_Result StaticDescribe(AAX_IEffectDescriptor* descriptor,
                                     const AAX_SInstrumentSetupInfo& setup);
    // [audio thread] The render procedure recorded by StaticDescribe.
    static void StaticRenderAudio(AAX_IEffectParameters* instance, AAX_SInstrumentRenderInfo* info) LUMORA_NONBLOCKING;
};
