/*
 * Carries a description in two steps: the plug-in fills in a set-up and passes it through the
 * interfaces, and the concrete classes keep the result in public members for reading. The path is
 * NewDescriptor, then the Add and Set calls on that descriptor, then AddEffect to list it under an
 * id. Objects handed out by the New methods stay owned by their maker, so the plug-in deletes none
 * of them, and they live as long as the collection.
 */
#pragma once
// Describing a plug-in to the host: the instrument set-up of one component, the effect
// descriptor that collects names, category, components, properties, resources and create
// procedures, and the collection of effects the library describes. The concrete classes are
// the host's; the plug-in sees only the interfaces.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/aax/AAX.h"

class AAX_IEffectParameters;
class AAX_IEffectGUI;
struct AAX_SInstrumentRenderInfo;

using AAX_CreateEffectParametersProc = AAX_IEffectParameters* (*)();
using AAX_CreateEffectGUIProc = AAX_IEffectGUI* (*)();
using AAX_InstrumentRenderProc = void (*)(AAX_IEffectParameters* instance, AAX_SInstrumentRenderInfo* info);

// Fixes the length of the two stem arrays below and the largest stem count a component may have:
// 32 is accepted, 33 refused.
inline constexpr int AAX_kMaxAuxOutputStems = 32;

// One instrument component, as a plug-in fills it in before describing the component.
struct AAX_SInstrumentSetupInfo {
    bool mNeedsGlobalMIDI = false;
    const char* mGlobalMIDINodeName = "GlobalMIDI";
    uint32_t mGlobalMIDIEventMask = 0xFFFF;
    bool mNeedsInputMIDI = false;
    const char* mInputMIDINodeName = "InputMIDI";
    uint32_t mInputMIDIChannelMask = 0xFFFF;
    // A negative count is refused when the component is added.
    int32_t mNumAdditionalInputMIDINodes = 0;
    bool mNeedsTransport = false;
    const char* mTransportMIDINodeName = "Transport";
    int32_t mNumMeters = 0;
    // Not kept: the stored copy of the set-up holds null here, while mNumMeters keeps its count.
    const AAX_CTypeID* mMeterIDs = nullptr;
    // Says how many leading entries of the two arrays below are in use; with 2, entries 0 and 1
    // count, and names past them are not copied.
    int32_t mNumAuxOutputStems = 0;
    const char* mAuxOutputStemNames[AAX_kMaxAuxOutputStems] = {};
    AAX_EStemFormat mAuxOutputStemFormats[AAX_kMaxAuxOutputStems] = {};
    AAX_EStemFormat mInputStemFormat = AAX_eStemFormat_Stereo;
    AAX_EStemFormat mOutputStemFormat = AAX_eStemFormat_Stereo;
    bool mUseHostGeneratedGUI = false;
    bool mCanBypass = true;
    AAX_CTypeID mManufacturerID = 0;
    AAX_CTypeID mProductID = 0;
    AAX_CTypeID mPluginID = 0;
};

enum AAX_EResourceType : int32_t { AAX_eResourceType_None = 0, AAX_eResourceType_PageTable = 1 };

class AAX_IPropertyMap {
public:
    virtual ~AAX_IPropertyMap() = default;
    virtual AAX_Result AddProperty(uint32_t property, int32_t value) = 0;
    // False when the property was never added, which tells unset from a stored 0.
    virtual bool GetProperty(uint32_t property, int32_t* value) const = 0;
};

class AAX_IEffectDescriptor {
public:
    virtual ~AAX_IEffectDescriptor() = default;
    virtual AAX_Result AddName(const char* name) = 0;
    virtual AAX_Result AddCategory(uint32_t category) = 0;
    virtual AAX_Result AddResourceInfo(AAX_EResourceType type, const char* fileName) = 0;
    // Owned by the descriptor.
    virtual AAX_IPropertyMap* NewPropertyMap() = 0;
    virtual AAX_Result SetProperties(AAX_IPropertyMap* properties) = 0;
    virtual AAX_Result AddCreateEffectParametersProc(AAX_CreateEffectParametersProc proc) = 0;
    virtual AAX_Result AddCreateEffectGUIProc(AAX_CreateEffectGUIProc proc) = 0;
    virtual AAX_Result AddInstrumentComponent(const AAX_SInstrumentSetupInfo& setup,
                                              AAX_InstrumentRenderProc render) = 0;
};

class AAX_ICollection {
public:
    virtual ~AAX_ICollection() = default;
    // Owned by the collection; null when the host cannot make one.
    virtual AAX_IEffectDescriptor* NewDescriptor() = 0;
    // The descriptor must come from this collection's NewDescriptor; a different one is refused.
    virtual AAX_Result AddEffect(const char* effectId, AAX_IEffectDescriptor* descriptor) = 0;
    virtual AAX_Result SetManufacturerName(const char* name) = 0;
    virtual AAX_Result AddPackageName(const char* name) = 0;
    virtual AAX_Result SetPackageVersion(uint32_t version) = 0;
};

// ---- The host's concrete description objects ---------------------------------------------

class AAX_CPropertyMap final : public AAX_IPropertyMap {
public:
    AAX_Result AddProperty(uint32_t property, int32_t value) override {
        // Adding a property again overwrites its earlier value.
        values[property] = value;
        return AAX_SUCCESS;
    }
    bool GetProperty(uint32_t property, int32_t* value) const override;
    std::map<uint32_t, int32_t> values;
};

// A described component, with the texts copied out of the set-up.
struct AAX_CComponentDescription {
    // A plain copy of this struct would keep pointers into the source's strings, so pass it by
    // pointer or reference.
    AAX_SInstrumentSetupInfo setup; // its text pointers point into the strings below
    std::string globalMIDINodeName, inputMIDINodeName, transportMIDINodeName;
    std::vector<std::string> auxOutputStemNames;
    AAX_InstrumentRenderProc render = nullptr;
};

class AAX_CEffectDescriptor final : public AAX_IEffectDescriptor {
public:
    AAX_Result AddName(const char* name) override;
    AAX_Result AddCategory(uint32_t category) override;
    AAX_Result AddResourceInfo(AAX_EResourceType type, const char* fileName) override;
    AAX_IPropertyMap* NewPropertyMap() override;
    AAX_Result SetProperties(AAX_IPropertyMap* properties) override;
    AAX_Result AddCreateEffectParametersProc(AAX_CreateEffectParametersProc proc) override;
    AAX_Result AddCreateEffectGUIProc(AAX_CreateEffectGUIProc proc) override;
    AAX_Result AddInstrumentComponent(const AAX_SInstrumentSetupInfo& setup,
                                      AAX_InstrumentRenderProc render) override;

    std::vector<std::string> names;
    uint32_t category = 0;
    std::vector<std::pair<AAX_EResourceType, std::string>> resources;
    // Not owned and not a copy: properties added to the map after SetProperties still show here,
    // and a second call replaces the pointer.
    const AAX_IPropertyMap* properties = nullptr;
    AAX_CreateEffectParametersProc createParameters = nullptr;
    AAX_CreateEffectGUIProc createGUI = nullptr;
    // Held by pointer so that growth of the vector never moves a component away from the addresses
    // its set-up refers to.
    std::vector<std::unique_ptr<AAX_CComponentDescription>> components;

private:
    // Keeps each map made, including ones never passed to SetProperties.
    std::vector<std::unique_ptr<AAX_CPropertyMap>> maps_;
};

class AAX_CCollection final : public AAX_ICollection {
public:
    AAX_IEffectDescriptor* NewDescriptor() override;
    AAX_Result AddEffect(const char* effectId, AAX_IEffectDescriptor* descriptor) override;
    AAX_Result SetManufacturerName(const char* name) override;
    AAX_Result AddPackageName(const char* name) override;
    AAX_Result SetPackageVersion(uint32_t version) override;

    std::string manufacturerName;
    std::vector<std::string> packageNames;
    uint32_t packageVersion = 0;
    // The descriptor pointers are borrowed from descriptors_; one descriptor may be listed under
    // several ids.
    std::vector<std::pair<std::string, const AAX_CEffectDescriptor*>> effects;

private:
    // Held by pointer so that descriptors already handed out stay where they are as the vector
    // grows.
    std::vector<std::unique_ptr<AAX_CEffectDescriptor>> descriptors_;
};
