// The host's chunk restore path: the binding's SetChunk over the product plug-in object (state
// blob, the DSP's state blob, the assignment list, the values form), with the product DSP behind
// the plug-in. The first byte picks the chunk (or the ".orbMIDI" loader); the rest is its data.
// Whatever is refused, the instance must still answer its chunks and render.
#include "framework/InterfaceComponent.h"
#include "kxRTAS/orbAAXWrapper/src/ORBAAX_Parameters.h"
#include "kxRTAS/orbAAXWrapper/src/ORBAAX_PluginAccess.h"
#include "product/dsp/LumoraMax.h"
#include "product/dsp/LumoraMaxImport.h"
#include "product/plugin/LumoraFactories.h"
#include "product/plugin/LumoraPlugin.h"
#include "shell/InstanceAssignments.h"
#include "tools/host/HostObjects.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The product DSP as its own facade.
class FacadeDSP : public LumoraMax, public orb::CInterfaceComponent {
public:
    using LumoraMax::LumoraMax;
};

struct Instance {
    lumora::host::HostController controller;
    lumora::host::HostAutomation automation;
    std::unique_ptr<ORBAAX_Parameters> params;
    std::vector<AAX_CTypeID> ids;

    Instance() {
        LumoraMaxImport::setLegacyFolderOverride("/nonexistent/");
        ensureLumoraFactoriesRegistered();
        ORBAAX_SetObjectFactory(ORBAAX_ShellObjectFactory());
        LumoraPlugin::DSPFactory factory;
        factory.create = [](orbPlugin::IDSPParentInterface* parent, kxStreamInfo* stream,
                            orb::CInterfaceComponent*) {
            CTesseraPlugin::DSPSide side;
            auto* dsp = new FacadeDSP(dynamic_cast<kxDSP_Parent*>(parent), stream);
            side.facade = dsp;
            side.facadeDSP = dsp;
            side.facadeMidi = dsp;
            side.dsp = dsp;
            return side;
        };
        LumoraPlugin::setDSPFactory(factory);
        params.reset(static_cast<ORBAAX_Parameters*>(ORBAAX_Parameters::Create()));
        params->Initialize(&controller, &automation);
        int32_t count = 0;
        params->GetNumberOfChunks(&count);
        for (int32_t i = 0; i < count; ++i) {
            AAX_CTypeID id = 0;
            if (params->GetChunkIDFromIndex(i, &id) == AAX_SUCCESS)
                ids.push_back(id);
        }
    }
};

Instance& instance() {
    static Instance* i = new Instance; // kept for the whole run, as a host keeps a session
    return *i;
}

void readEveryChunk(Instance& in) {
    for (AAX_CTypeID id : in.ids) {
        uint32_t size = 0;
        if (in.params->GetChunkSize(id, &size) != AAX_SUCCESS)
            continue;
        std::vector<uint8_t> storage(sizeof(AAX_SPlugInChunkHeader) + size + 16);
        auto* chunk = reinterpret_cast<AAX_SPlugInChunk*>(storage.data());
        chunk->fSize = int32_t(size);
        in.params->GetChunk(id, chunk);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 20))
        return 0;
    Instance& in = instance();
    const size_t choice = data[0] % (in.ids.size() + 1);
    ++data;
    --size;
    if (choice == in.ids.size()) {
        auto* assignments = in.params->plugin()
                                ? dynamic_cast<InstanceAssignments*>(
                                      in.params->plugin()->queryInterface(InstanceAssignments::kInterfaceId))
                                : nullptr;
        if (assignments)
            assignments->loadAssignments(QByteArray(reinterpret_cast<const char*>(data), int(size)));
    } else {
        std::vector<uint8_t> storage(sizeof(AAX_SPlugInChunkHeader) + size);
        auto* chunk = reinterpret_cast<AAX_SPlugInChunk*>(storage.data());
        *static_cast<AAX_SPlugInChunkHeader*>(chunk) = AAX_SPlugInChunkHeader();
        chunk->fSize = int32_t(size);
        if (size)
            std::memcpy(chunk->Data(), data, size);
        in.params->SetChunk(in.ids[choice], chunk);
    }
    readEveryChunk(in);
    return 0;
}
