/*
 * Default behaviour of a plug-in's parameters object. Parameter calls look the id up in the
 * parameter manager and fail with AAX_ERROR_INVALID_PARAMETER_ID when it is unknown. Changes go to
 * the parameter first, then to the automation delegate if there is one, then to the packet
 * dispatcher. The chunk calls describe a plug-in without state of its own, for subclasses to
 * override. The instrument class adds its own initialisation step and the static render entry
 * point that leads to the instance.
 */
#include "platform/aax/AAX_CEffectParameters.h"

// Both pointers are kept, not owned. A null automation delegate is allowed: the methods that use
// it check first.
AAX_Result AAX_CEffectParameters::Initialize(AAX_IController* controller, AAX_IAutomationDelegate* automation) {
    mController = controller;
    mAutomation = automation;
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetNumberOfParameters(int32_t* count) const {
    if (!count)
        return AAX_ERROR_NULL_OBJECT;
    *count = mParameterManager.NumParameters();
    return AAX_SUCCESS;
}

// This relies on the manager returning null for an index it doesn't have; a null out pointer gives
// the same error code.
AAX_Result AAX_CEffectParameters::GetParameterIDFromIndex(int32_t index, AAX_CString* id) const {
    AAX_IParameter* p = mParameterManager.GetParameter(index);
    if (!p || !id)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    *id = p->Identifier();
    return AAX_SUCCESS;
}

namespace {
// Looks the id up and, when it and the out pointer exist, stores read(parameter) there.
template <class T, class Read>
AAX_Result readParameter(const AAX_CParameterManager& manager, AAX_CParamID id, T* out, Read read) {
    // Both checks come before the read, so *out is left untouched on failure.
    AAX_IParameter* p = manager.GetParameterByID(id);
    if (!p || !out)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    *out = read(*p);
    return AAX_SUCCESS;
}
} // namespace

AAX_Result AAX_CEffectParameters::GetParameterName(AAX_CParamID id, AAX_CString* name) const {
    return readParameter(mParameterManager, id, name, [](AAX_IParameter& p) { return p.Name(); });
}

AAX_Result AAX_CEffectParameters::GetParameterNormalizedValue(AAX_CParamID id, double* value) const {
    return readParameter(mParameterManager, id, value, [](AAX_IParameter& p) { return p.GetNormalizedValue(); });
}

AAX_Result AAX_CEffectParameters::GetParameterDefaultNormalizedValue(AAX_CParamID id, double* value) const {
    return readParameter(mParameterManager, id, value,
                         [](AAX_IParameter& p) { return p.GetNormalizedDefaultValue(); });
}

AAX_Result AAX_CEffectParameters::GetParameterNumberOfSteps(AAX_CParamID id, int32_t* steps) const {
    return readParameter(mParameterManager, id, steps,
                         [](AAX_IParameter& p) { return int32_t(p.GetNumberOfSteps()); });
}

AAX_Result AAX_CEffectParameters::GetParameterIsAutomatable(AAX_CParamID id, bool* automatable) const {
    return readParameter(mParameterManager, id, automatable, [](AAX_IParameter& p) { return p.Automatable(); });
}

// Doesn't use readParameter because the conversion itself can fail: a bad id or null pointer gives
// AAX_ERROR_INVALID_PARAMETER_ID, a failed conversion AAX_ERROR_INVALID_ARGUMENT.
AAX_Result AAX_CEffectParameters::GetParameterValueString(AAX_CParamID id, AAX_CString* text, int32_t maxLength) const {
    AAX_IParameter* p = mParameterManager.GetParameterByID(id);
    if (!p || !text)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    return p->GetValueString(maxLength, text) ? AAX_SUCCESS : AAX_ERROR_INVALID_ARGUMENT;
}

// Only converts the text; the parameter keeps its current value.
AAX_Result AAX_CEffectParameters::GetParameterValueFromString(AAX_CParamID id, double* value,
                                                              const AAX_CString& text) const {
    AAX_IParameter* p = mParameterManager.GetParameterByID(id);
    if (!p || !value)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    return p->GetNormalizedValueFromString(text, value) ? AAX_SUCCESS : AAX_ERROR_INVALID_ARGUMENT;
}

// Formats the value passed in, not the one the parameter holds, so a host can label a position
// without setting it.
AAX_Result AAX_CEffectParameters::GetParameterStringFromValue(AAX_CParamID id, double value, AAX_CString* text,
                                                              int32_t maxLength) const {
    AAX_IParameter* p = mParameterManager.GetParameterByID(id);
    if (!p || !text)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    return p->GetStringFromNormalizedValue(value, maxLength, text) ? AAX_SUCCESS : AAX_ERROR_INVALID_ARGUMENT;
}

AAX_Result AAX_CEffectParameters::LoadPresetFile(const char*, AAX_CString* message) {
    if (message)
        message->Set("the plug-in loads no preset files");
    return AAX_ERROR_UNIMPLEMENTED;
}

// Differs from UpdateParameterNormalizedValue only in the true it passes to the delegate. The
// result is that of the dispatch, so an error can come back after the value has already changed.
AAX_Result AAX_CEffectParameters::SetParameterNormalizedValue(AAX_CParamID id, double value) {
    AAX_IParameter* p = mParameterManager.GetParameterByID(id);
    if (!p)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    p->SetNormalizedValue(value);
    // Reports the value read back from the parameter, so the delegate gets what the parameter now
    // holds rather than the raw argument.
    if (mAutomation)
        mAutomation->ParameterValueSet(id, p->GetNormalizedValue(), true);
    return mPacketDispatcher.Dispatch(id);
}

// The id is checked even without a delegate, so an unknown one is reported either way.
AAX_Result AAX_CEffectParameters::TouchParameter(AAX_CParamID id) {
    if (!mParameterManager.GetParameterByID(id))
        return AAX_ERROR_INVALID_PARAMETER_ID;
    if (mAutomation)
        mAutomation->TouchParameter(id);
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::ReleaseParameter(AAX_CParamID id) {
    if (!mParameterManager.GetParameterByID(id))
        return AAX_ERROR_INVALID_PARAMETER_ID;
    if (mAutomation)
        mAutomation->ReleaseParameter(id);
    return AAX_SUCCESS;
}

// The update source is ignored here; an override that must tell sources apart has to look at it
// itself.
AAX_Result AAX_CEffectParameters::UpdateParameterNormalizedValue(AAX_CParamID id, double value, AAX_EUpdateSource) {
    AAX_IParameter* p = mParameterManager.GetParameterByID(id);
    if (!p)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    p->SetNormalizedValue(value);
    if (mAutomation)
        mAutomation->ParameterValueSet(id, p->GetNormalizedValue(), false);
    return mPacketDispatcher.Dispatch(id);
}

AAX_Result AAX_CEffectParameters::NotificationReceived(AAX_CTypeID, const void*, uint32_t) { return AAX_SUCCESS; }

// Zero chunks goes with the error answers of the index, size and content calls below. A subclass
// that reports chunks must override those too.
AAX_Result AAX_CEffectParameters::GetNumberOfChunks(int32_t* count) const {
    if (!count)
        return AAX_ERROR_NULL_OBJECT;
    *count = 0;
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetChunkIDFromIndex(int32_t, AAX_CTypeID*) const {
    return AAX_ERROR_INVALID_CHUNK_INDEX;
}

AAX_Result AAX_CEffectParameters::GetChunkSize(AAX_CTypeID, uint32_t*) const { return AAX_ERROR_INCORRECT_CHUNK_SIZE; }

AAX_Result AAX_CEffectParameters::GetChunk(AAX_CTypeID, AAX_SPlugInChunk*) const {
    return AAX_ERROR_INCORRECT_CHUNK_SIZE;
}

// Accepts any chunk and applies nothing, so success here doesn't mean that state was restored.
AAX_Result AAX_CEffectParameters::SetChunk(AAX_CTypeID, const AAX_SPlugInChunk*) { return AAX_SUCCESS; }

// With no state to compare, each chunk counts as equal; a null isEqual is tolerated.
AAX_Result AAX_CEffectParameters::CompareActiveChunk(const AAX_SPlugInChunk*, bool* isEqual) const {
    if (isEqual)
        *isEqual = true;
    return AAX_SUCCESS;
}

AAX_Result AAX_CInstrumentParameters::Initialize(AAX_IController* controller, AAX_IAutomationDelegate* automation) {
    // Comes first so that EffectInit() can already use the controller and the delegate. Its result
    // can be dropped because the base version only returns success.
    AAX_CEffectParameters::Initialize(controller, automation);
    return EffectInit();
}

AAX_Result AAX_CInstrumentParameters::StaticDescribe(AAX_IEffectDescriptor* descriptor,
                                                     const AAX_SInstrumentSetupInfo& setup) {
    if (!descriptor)
        return AAX_ERROR_NULL_OBJECT;
    // Registers the static function because a plain function pointer carries no object; the
    // instance arrives as an argument at each render call.
    return descriptor->AddInstrumentComponent(setup, &AAX_CInstrumentParameters::StaticRenderAudio);
}

void AAX_CInstrumentParameters::StaticRenderAudio(AAX_IEffectParameters* instance,
                                                  AAX_SInstrumentRenderInfo* info) LUMORA_NONBLOCKING {
    // The cast gives null for a null instance or one of another class. Then, or when info is null,
    // the call returns without touching the output buffers.
    if (auto* self = dynamic_cast<AAX_CInstrumentParameters*>(instance); self && info)
        self->RenderAudio(info);
}
