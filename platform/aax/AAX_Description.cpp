/*
 * Records what a plug-in describes in containers that can be read afterwards. A collection makes
 * descriptors, a descriptor makes property maps, and each maker keeps ownership of what it hands
 * out. Names are copied into strings on the way in, so the caller's buffers may go once a call
 * returns. A descriptor counts as an effect only after AddEffect; creating one is not enough.
 */
#include "platform/aax/AAX_Description.h"

bool AAX_CPropertyMap::GetProperty(uint32_t property, int32_t* value) const {
    auto it = values.find(property);
    if (it == values.end())
        return false;
    // A null value pointer asks only whether the property is set; on a miss above, *value is left
    // untouched.
    if (value)
        *value = it->second;
    return true;
}

namespace {
AAX_Result appendText(std::vector<std::string>& list, const char* text) {
    if (!text)
        return AAX_ERROR_INVALID_ARGUMENT;
    list.emplace_back(text);
    return AAX_SUCCESS;
}
} // namespace

AAX_Result AAX_CEffectDescriptor::AddName(const char* name) { return appendText(names, name); }

AAX_Result AAX_CEffectDescriptor::AddCategory(uint32_t c) {
    // Categories accumulate as bits: adding 1 and then 4 leaves 5.
    category |= c;
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectDescriptor::AddResourceInfo(AAX_EResourceType type, const char* fileName) {
    if (!fileName)
        return AAX_ERROR_INVALID_ARGUMENT;
    resources.emplace_back(type, fileName);
    return AAX_SUCCESS;
}

AAX_IPropertyMap* AAX_CEffectDescriptor::NewPropertyMap() {
    maps_.push_back(std::make_unique<AAX_CPropertyMap>());
    return maps_.back().get();
}

AAX_Result AAX_CEffectDescriptor::SetProperties(AAX_IPropertyMap* p) {
    if (!p)
        return AAX_ERROR_NULL_OBJECT;
    properties = p;
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectDescriptor::AddCreateEffectParametersProc(AAX_CreateEffectParametersProc proc) {
    // Stored before the check, so a null proc both answers an error and clears one set earlier.
    createParameters = proc;
    return proc ? AAX_SUCCESS : AAX_ERROR_NULL_OBJECT;
}

AAX_Result AAX_CEffectDescriptor::AddCreateEffectGUIProc(AAX_CreateEffectGUIProc proc) {
    createGUI = proc;
    return proc ? AAX_SUCCESS : AAX_ERROR_NULL_OBJECT;
}

AAX_Result AAX_CEffectDescriptor::AddInstrumentComponent(const AAX_SInstrumentSetupInfo& setup,
                                                         AAX_InstrumentRenderProc render) {
    if (setup.mNumAuxOutputStems < 0 || setup.mNumAuxOutputStems > AAX_kMaxAuxOutputStems ||
        setup.mNumAdditionalInputMIDINodes < 0 || !render)
        return AAX_ERROR_INVALID_ARGUMENT;
    auto c = std::make_unique<AAX_CComponentDescription>();
    c->setup = setup;
    c->render = render;
    // Copies one text and points the stored set-up at the copy; a null text becomes an empty
    // string, so these fields are never null.
    auto copyText = [](const char* s, std::string& into, const char*& field) {
        into = s ? s : "";
        field = into.c_str();
    };
    copyText(setup.mGlobalMIDINodeName, c->globalMIDINodeName, c->setup.mGlobalMIDINodeName);
    copyText(setup.mInputMIDINodeName, c->inputMIDINodeName, c->setup.mInputMIDINodeName);
    copyText(setup.mTransportMIDINodeName, c->transportMIDINodeName, c->setup.mTransportMIDINodeName);
    // Sized before the loop takes any c_str(), since a later resize could move the strings and
    // leave the pointers dangling.
    c->auxOutputStemNames.resize(size_t(setup.mNumAuxOutputStems));
    for (int i = 0; i < setup.mNumAuxOutputStems; ++i) {
        c->auxOutputStemNames[size_t(i)] = setup.mAuxOutputStemNames[i] ? setup.mAuxOutputStemNames[i] : "";
        c->setup.mAuxOutputStemNames[i] = c->auxOutputStemNames[size_t(i)].c_str();
    }
    c->setup.mMeterIDs = nullptr; // not kept
    components.push_back(std::move(c));
    return AAX_SUCCESS;
}

AAX_IEffectDescriptor* AAX_CCollection::NewDescriptor() {
    descriptors_.push_back(std::make_unique<AAX_CEffectDescriptor>());
    return descriptors_.back().get();
}

AAX_Result AAX_CCollection::AddEffect(const char* effectId, AAX_IEffectDescriptor* descriptor) {
    if (!effectId || !descriptor)
        return AAX_ERROR_NULL_OBJECT;
    // Matched by address against this collection's own descriptors, which keeps the raw pointer
    // stored in effects valid for the collection's life.
    for (auto& d : descriptors_)
        if (d.get() == descriptor) {
            effects.emplace_back(effectId, d.get());
            return AAX_SUCCESS;
        }
    return AAX_ERROR_INVALID_ARGUMENT; // not one of ours
}

AAX_Result AAX_CCollection::SetManufacturerName(const char* name) {
    manufacturerName = name ? name : "";
    return AAX_SUCCESS;
}

AAX_Result AAX_CCollection::AddPackageName(const char* name) { return appendText(packageNames, name); }

AAX_Result AAX_CCollection::SetPackageVersion(uint32_t version) {
    packageVersion = version;
    return AAX_SUCCESS;
}
