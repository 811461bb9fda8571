/*
 * Tells the host what the plug-in is, from a record that starts with defaults and is then overlaid
 * by an XML resource. ORBAAX_DescribeFrom splits the record's texts, describes an instrument
 * component for each stem format chosen and adds the effect to the collection. Result codes are
 * merged with a bitwise or, so a nonzero result says that some step failed but may not be the code
 * of a single one. The setup structure holds raw pointers into local strings, which must stay
 * alive and unchanged until the last StaticDescribe call.
 */
#include "kxRTAS/orbAAXWrapper/src/ORBAAXDescribe.h"

#include "framework/FourCC.h"

#include <QString>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

#include "kxRTAS/orbAAXWrapper/src/ORBAAX_GUI.h"
#include "kxRTAS/orbAAXWrapper/src/ORBAAX_Parameters.h"
#include "platform/aax/AAX_CEffectParameters.h"
#include "platform/aax/exports/AAX_Exports.h"
#include "shell/Resources.h"

namespace {

constexpr int kInstrumentCategory = 2048;
constexpr int kConfigStereo = 1;
constexpr int kConfig7_1 = 10;

struct Component {
    AAX_EStemFormat format;
    AAX_CTypeID pluginId; // 0: the product id
};

// The text of the effect id lives as long as the process.
const char* persistentText(const std::string& text) {
    static std::mutex mutex;
    static std::set<std::string> texts;
    std::lock_guard<std::mutex> lock(mutex);
    // Set nodes do not move when others are inserted, so a pointer handed out earlier stays valid.
    // Equal texts share one entry, and the mutex covers both the search and the insertion.
    return texts.insert(text).first->c_str();
}

} // namespace

// Splits at the first line feed: "TS unknown\nUnkn" gives "TS unknown" and "Unkn". Null acts like
// an empty text and leaves both defaults. A text that ends with the line feed gives an empty short
// name, not the default, and further line feeds stay in the short name.
ORBAAX_Names ORBAAX_SplitProductNames(const char* productNames) {
    ORBAAX_Names names;
    const char* text = productNames ? productNames : "";
    const char* lf = std::strchr(text, '\n');
    if (lf) {
        if (lf != text)
            names.longName.assign(text, lf);
        names.shortName = lf + 1;
    }
    return names;
}

// Text before the first backslash is ignored: "x\1Kick\2Snare" gives "Kick" and "Snare".
std::vector<std::string> ORBAAX_AuxOutputNames(const char* text) {
    std::vector<std::string> names;
    if (!text)
        return names;
    // One name per backslash: the segment up to the next backslash, without its first character.
    for (const char* p = std::strchr(text, '\\'); p; p = std::strchr(p + 1, '\\')) {
        const char* end = std::strchr(p + 1, '\\');
        std::string segment(p + 1, end ? end : p + 1 + std::strlen(p + 1));
        // An empty segment still yields an entry with an empty name, so the names after it keep
        // their stem index. The test also keeps substr(1) from throwing on an empty string.
        std::string name = segment.empty() ? std::string() : segment.substr(1);
        if (name.size() > size_t(kORBAAX_MaxAuxNameChars))
            name.resize(kORBAAX_MaxAuxNameChars);
        names.push_back(name);
    }
    return names;
}

AAX_Result ORBAAX_DescribeFrom(AAX_ICollection* collection, orbPlugin::IRTASPluginInfoInterface& info) {
    if (!collection)
        return AAX_ERROR_NULL_OBJECT;
    const ORBAAX_Names names = ORBAAX_SplitProductNames(info.getProductNames());
    // Held outside this function because the locals here end with the call, while the id is handed
    // to the collection.
    const char* effectId = persistentText(std::string(kORBAAX_EffectIdPrefix) + names.longName);
    AAX_IEffectDescriptor* descriptor = collection->NewDescriptor();
    if (!descriptor)
        return AAX_ERROR_NULL_OBJECT;

    AAX_Result err = AAX_SUCCESS;
    err |= descriptor->AddName(names.longName.c_str());
    err |= descriptor->AddName(names.shortName.c_str());
    err |= descriptor->AddCategory(uint32_t(info.getProductCategory()));
    err |= descriptor->AddResourceInfo(AAX_eResourceType_PageTable, kORBAAX_PageTableFile);

    const int n = info.getNumMidiChannels();
    const std::vector<std::string> auxNames = ORBAAX_AuxOutputNames(info.getAuxOutputNames());
    AAX_SInstrumentSetupInfo setup;
    setup.mNeedsGlobalMIDI = false;
    setup.mGlobalMIDINodeName = "GlobalMIDI";
    setup.mGlobalMIDIEventMask = 0xFFFF;
    // Input MIDI is asked for by the instrument category alone; the channel count below sets just
    // the mask and the extra nodes.
    setup.mNeedsInputMIDI = info.getProductCategory() == kInstrumentCategory;
    setup.mInputMIDINodeName = names.longName.c_str();
    // The lowest n bits, at most 16: 4 channels give 0xF, 20 give 0xFFFF, and none or a negative
    // count gives 0.
    setup.mInputMIDIChannelMask = n <= 0 ? 0u : uint32_t((uint64_t(1) << std::min(n, 16)) - 1);
    // The first node carries 16 channels and each further node up to 16 more: 16 channels need no
    // extra node, 17 to 32 need one.
    setup.mNumAdditionalInputMIDINodes = n < 1 ? 0 : std::min((n - 1) / 16, AAX_kMaxAdditionalMIDINodes);
    setup.mNeedsTransport = true;
    setup.mTransportMIDINodeName = "Transport";
    setup.mNumMeters = 0;
    setup.mMeterIDs = nullptr;
    // Names beyond the host library's limit are dropped, which keeps the loop inside the fixed
    // arrays of the setup.
    setup.mNumAuxOutputStems = int32_t(std::min<size_t>(auxNames.size(), AAX_kMaxAuxOutputStems));
    for (int i = 0; i < setup.mNumAuxOutputStems; ++i) {
        setup.mAuxOutputStemNames[i] = auxNames[size_t(i)].c_str();
        setup.mAuxOutputStemFormats[i] = AAX_eStemFormat_Stereo;
    }
    setup.mUseHostGeneratedGUI = false;
    setup.mCanBypass = true;
    setup.mManufacturerID = uint32_t(info.getVendorId());
    setup.mProductID = uint32_t(info.getProductId());

    // Every component needs an id of its own. The stereo one takes the product id, known only at
    // run time, and the others use fixed codes. An output format other than the two tested leaves
    // the list empty, and nothing is described in the loop.
    std::vector<Component> components;
    if (info.getOutputStemFormat() == kConfig7_1)
        components = {{AAX_eStemFormat_Stereo, 0},
                      {AAX_eStemFormat_Mono, orb::fourCC("mono")},
                      {AAX_eStemFormat_LCR, orb::fourCC("sLCR")},
                      {AAX_eStemFormat_Quad, orb::fourCC("s4.0")},
                      {AAX_eStemFormat_5_0, orb::fourCC("s5.0")},
                      {AAX_eStemFormat_5_1, orb::fourCC("s5.1")},
                      {AAX_eStemFormat_7_0, orb::fourCC("s7.0")},
                      {AAX_eStemFormat_7_1, orb::fourCC("s7.1")}};
    else if (info.getOutputStemFormat() == kConfigStereo)
        components = {{AAX_eStemFormat_Stereo, 0}, {AAX_eStemFormat_Mono, orb::fourCC("mono")}};
    for (const Component& c : components) {
        setup.mInputStemFormat = c.format;
        setup.mOutputStemFormat = c.format;
        setup.mPluginID = c.pluginId ? c.pluginId : uint32_t(info.getProductId());
        err |= AAX_CInstrumentParameters::StaticDescribe(descriptor, setup);
        // err also carries failures from before the loop and from earlier components, so one
        // failure is reported again for each component that follows. The loop still goes on to the
        // end.
        if (err != AAX_SUCCESS)
            AAX_HostServices::HandleAssertFailure("kxRTAS/orbAAXWrapper/src/ORBAAXDescribe", __LINE__,
                                                  "err == AAX_SUCCESS");
    }

    AAX_IPropertyMap* properties = descriptor->NewPropertyMap();
    // Without a property map the effect is described without these properties and err stays as it
    // was.
    if (properties) {
        properties->AddProperty(151, 0);
        properties->AddProperty(304, 0);
        properties->AddProperty(308, 1);
        err |= descriptor->SetProperties(properties);
    }
    err |= descriptor->AddCreateEffectParametersProc(&ORBAAX_Parameters::Create);
    err |= descriptor->AddCreateEffectGUIProc(&ORBAAX_GUI::Create);
    // The effect is added only when each step so far succeeded. The maker and package details
    // below are set in either case, and the merged result still reports the failure.
    if (err == AAX_SUCCESS) {
        err |= collection->AddEffect(effectId, descriptor);
        if (err != AAX_SUCCESS)
            AAX_HostServices::HandleAssertFailure("kxRTAS/orbAAXWrapper/src/ORBAAXDescribe", __LINE__,
                                                  "err == AAX_SUCCESS");
    }
    err |= collection->SetManufacturerName(info.getVendorNames());
    err |= collection->AddPackageName(names.longName.c_str());
    err |= collection->AddPackageName(names.shortName.c_str());
    err |= collection->SetPackageVersion(uint32_t(info.getProductVersion()));
    return err;
}

AAX_Result ORBAAXDescribe(AAX_ICollection* collection) {
    // Comes first because the description is read from a path in the Qt resources.
    registerShellResources();
    orbPlugin::IRTASPluginInfoInterface info;
    // The shell's defaults, then whatever the configuration document says.
    info.productID = orbPlugin::codeFromText("TSpl");
    info.vendorID = orbPlugin::codeFromText("Kqro");
    info.productVersion = 1;
    // Equals kInstrumentCategory, so a description left at its defaults asks for input MIDI.
    info.productCategory = 2048;
    info.inputStemFormat = 1;
    // Equals kConfigStereo: by default the stereo and mono components are described.
    info.outputStemFormat = 1;
    std::strcpy(info.productNames, "TS unknown\nUnkn");
    std::strcpy(info.vendorNames, "Orbisonic\nORB");
    // The outcome is not examined; the describing goes on with what the record then holds.
    orbPlugin::readPluginDescription(QStringLiteral(":/%1").arg("PluginConfig.xml"), info, nullptr);
    return ORBAAX_DescribeFrom(collection, info);
}

// The AAX library's entry code calls this function by this name to collect the effects.
AAX_Result GetEffectDescriptions(AAX_ICollection* collection) { return ORBAAXDescribe(collection); }
