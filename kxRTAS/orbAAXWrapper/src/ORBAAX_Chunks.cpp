// Host state chunks: five of the binding's own ('elck' values, 'Kqro' plug-in state, 'midi'
// assignments, 'ArUI' editor state, 'mdfy' change counter) and one per engine chunk id. Values
// restored before the plug-in state are applied right after it; a restore shields the values
// from the host's echoes for 15 idle ticks.
#include <cmath>
#include <cstring>

#include "framework/FourCC.h"
#include "kxRTAS/orbAAXWrapper/src/ORBAAX_Parameters.h"
#include "shell/orbQvsData.h"

namespace {
const uint32_t kValues = orb::fourCC("elck");
const uint32_t kPluginState = orb::fourCC("Kqro");
const uint32_t kAssignments = orb::fourCC("midi");
const uint32_t kEditorState = orb::fourCC("ArUI");
// The same four letters in reverse order; isEditorState treats both ids alike for reading and
// restoring.
const uint32_t kEditorStateSwapped = orb::fourCC("IUrA");
const uint32_t kChangeCounter = orb::fourCC("mdfy");
const uint32_t kTest = orb::fourCC("test");
const uint32_t kTestSwapped = orb::fourCC("tset");
const uint32_t kStateOut = orb::fourCC("chnk");
const uint32_t kStateIn = orb::fourCC("chna");
const uint32_t kSession = orb::fourCC("sess");
constexpr float kCompareTolerance = 0.009f;
const char kValuesChunkName[] = "Complete Controls State";

bool isEditorState(uint32_t id) {
    return id == kEditorState || id == kEditorStateSwapped;
}
// Ids for which having no content is a normal answer: size 0 with success, where other ids report
// a wrong chunk size.
bool mayBeEmpty(uint32_t id) {
    return isEditorState(id) || id == kTest || id == kTestSwapped;
}
} // namespace

AAX_Result ORBAAX_Parameters::GetNumberOfChunks(int32_t* count) const {
    if (!count)
        return AAX_ERROR_NULL_OBJECT;
    *count = plugin_ ? kFixedChunkCount + engineChunkCount_ : 0;
    return AAX_SUCCESS;
}

// Indices 0 to 4 are the fixed ids, and index 5 is engine chunk 0. The values come before the
// plug-in state, so a host that restores in this order sends them first, which is why SetChunk
// keeps them pending. An engine id of 0 is refused as an invalid index.
AAX_Result ORBAAX_Parameters::GetChunkIDFromIndex(int32_t index, AAX_CTypeID* id) const {
    static const uint32_t fixed[kFixedChunkCount] = {kValues, kPluginState, kAssignments, kEditorState,
                                                     kChangeCounter};
    if (!id)
        return AAX_ERROR_NULL_OBJECT;
    if (!plugin_)
        return AAX_ERROR_INVALID_CHUNK_INDEX;
    if (index >= 0 && index < kFixedChunkCount) {
        *id = fixed[index];
        return AAX_SUCCESS;
    }
    const uint32_t engineId = engineChunkId(index - kFixedChunkCount);
    if (index < kFixedChunkCount || index >= kFixedChunkCount + engineChunkCount_ || engineId < 1)
        return AAX_ERROR_INVALID_CHUNK_INDEX;
    *id = engineId;
    return AAX_SUCCESS;
}

// Apart from the value list, whose size follows from the parameter count, the content is produced
// here and kept in chunkCache_ for GetChunk. A host therefore has to ask for the size before each
// read, and both calls then speak of the same snapshot.
AAX_Result ORBAAX_Parameters::GetChunkSize(AAX_CTypeID id, uint32_t* size) const {
    if (!size)
        return AAX_ERROR_NULL_OBJECT;
    if (!plugin_)
        return AAX_ERROR_NULL_OBJECT;
    if (id == kValues) {
        *size = uint32_t(kQvsValueMarkerBytes + kQvsValueRecordBytes * parameterIds_.size());
        return AAX_SUCCESS;
    }
    // The state is read between two blocks, unless the plug-in reads it safely while another
    // thread renders.
    const StateHold hold(const_cast<ORBAAX_Parameters&>(*this));
    CachedChunk content;
    if (id == kPluginState) {
        // The plug-in state goes out under one id and comes back under another: it is read with
        // kStateOut and restored with kStateIn. The buffer returned is owned by the cache entry
        // from here on.
        content.data.reset(plugin_->getChunk(kStateOut, &content.size));
    } else if (id == kChangeCounter) {
        content.data.reset(new char[4]);
        std::memcpy(content.data.get(), &changeCounter_, 4);
        content.size = 4;
    } else if (isEditorState(id)) {
        if (editor_)
            content.data.reset(editor_->saveState(&content.size));
    } else {
        content.data.reset(plugin_->getChunk(id, &content.size));
    }
    // Without a buffer, any size that was written counts for nothing. An editor that does not
    // exist ends here too, with size 0.
    if (!content.data)
        content.size = 0;
    // Copied out first because content is moved into the cache on the next line.
    const int32_t bytes = content.size;
    chunkCache_[id] = std::move(content);
    if (bytes < 1) {
        *size = 0;
        return mayBeEmpty(id) ? AAX_SUCCESS : AAX_ERROR_INCORRECT_CHUNK_SIZE;
    }
    *size = uint32_t(bytes);
    return AAX_SUCCESS;
}

AAX_Result ORBAAX_Parameters::GetChunk(AAX_CTypeID id, AAX_SPlugInChunk* chunk) const {
    if (!chunk)
        return AAX_ERROR_NULL_OBJECT;
    if (!plugin_)
        return AAX_ERROR_NULL_OBJECT;
    if (id == kValues) {
        std::vector<float> values;
        values.reserve(parameterIds_.size());
        // Held across the whole loop so that the values belong to one state and not to several
        // blocks.
        const StateHold hold(const_cast<ORBAAX_Parameters&>(*this));
        for (const auto& entry : parameterIds_)
            values.push_back(engineValueOf(entry.first));
        // The list is positional: values follow the order of parameterIds_, and applyPendingValues
        // and CompareActiveChunk walk the same container to match them up again.
        std::vector<uint8_t> payload = orbQvsData::encodeValueList(values);
        if (payload.empty())
            return AAX_ERROR_INCORRECT_CHUNK_SIZE;
        // The chunk must have been allocated by the caller with the room GetChunkSize reported,
        // since nothing here can tell its capacity.
        std::memcpy(chunk->Data(), payload.data(), payload.size());
        chunk->fSize = int32_t(payload.size());
        chunk->fVersion = AAX_kControlsChunkVersion;
        chunk->fManufacturerID = pluginInfo_ ? uint32_t(pluginInfo_->getVendorId()) : 0;
        chunk->fProductID = pluginInfo_ ? uint32_t(pluginInfo_->getProductId()) : 0;
        // Clears the whole field first, as the copy leaves out the terminating zero.
        std::memset(chunk->fName, 0, sizeof(chunk->fName));
        std::memcpy(chunk->fName, kValuesChunkName, sizeof(kValuesChunkName) - 1);
        return AAX_SUCCESS;
    }
    auto it = chunkCache_.find(id);
    if (it != chunkCache_.end() && it->second.data && it->second.size > 0) {
        std::memcpy(chunk->Data(), it->second.data.get(), size_t(it->second.size));
        chunk->fSize = it->second.size;
        // A cached content is handed out once and then freed. A second GetChunk without a new
        // GetChunkSize finds nothing and gives an empty chunk or an error, depending on
        // mayBeEmpty.
        it->second.data.reset();
        it->second.size = 0;
        return AAX_SUCCESS;
    }
    if (mayBeEmpty(id)) {
        chunk->fSize = 0;
        return AAX_SUCCESS;
    }
    return AAX_ERROR_INCORRECT_CHUNK_SIZE;
}

AAX_Result ORBAAX_Parameters::SetChunk(AAX_CTypeID id, const AAX_SPlugInChunk* chunk) {
    if (!chunk)
        return AAX_ERROR_NULL_OBJECT;
    if (!plugin_)
        return AAX_ERROR_NULL_OBJECT;
    // Restarted by each chunk, even one refused below, so the shield counts from the last one;
    // timerTick counts it down.
    restoreCountdown_ = kRestoreTicks;
    if (chunk->fSize < 0)
        return AAX_ERROR_INCORRECT_CHUNK_SIZE;
    // A plug-in that hands its changes over restores while another thread keeps rendering: the
    // values reach it through the hand-over and are taken at the start of a block. Else the
    // restore rewrites the DSP side between two blocks, after the values set before it.
    const StateHold hold(*this);
    AAX_Result result = AAX_SUCCESS;
    if (chunk->fSize > 0) {
        const char* data = reinterpret_cast<const char*>(chunk->Data());
        const int size = chunk->fSize;
        if (isEditorState(id)) {
            // The state is only stored here; ORBAAX_GUI::TimerWakeup takes it under the same mutex
            // and gives it to the editor. Once editorStateRestorable_ is false, a further editor
            // state is ignored and still reported as success.
            std::lock_guard<std::recursive_mutex> lock(editorStateMutex_);
            if (editorStateRestorable_) {
                pendingEditorState_.assign(chunk->Data(), chunk->Data() + size);
                hasPendingEditorState_ = true;
            }
        } else if (id == kPluginState || id == kStateIn) {
            suppressPrivateTouch_ = false;
            if (!plugin_->setChunk(kStateIn, data, size))
                result = AAX_ERROR_CHUNK_REFUSED;
            applyArmed_ = true;
        } else if (id == kValues) {
            // A value list that is not whole would set some parameters from garbage: refused,
            // and the values in force stay.
            if (!orbQvsData::checkValueList(chunk->Data(), size_t(size), nullptr))
                return AAX_ERROR_CHUNK_REFUSED;
            // A later list replaces one that is still waiting. The values are not applied until a
            // plug-in state has armed them.
            pendingValues_.assign(chunk->Data(), chunk->Data() + size);
            hasPendingValues_ = true;
            // The first value list while sessionOpening_ is set sends the router a single zero
            // byte, once.
            if (sessionOpening_) {
                static const char zero[1] = {0};
                if (router_)
                    router_->setData(kSession, zero, 1);
                sessionOpening_ = false;
            }
        } else if (id == kChangeCounter) {
            if (size == 4)
                std::memcpy(&changeCounter_, data, 4);
            else
                result = AAX_ERROR_INCORRECT_CHUNK_SIZE;
        } else {
            if (!plugin_->setChunk(id, data, size))
                result = AAX_ERROR_CHUNK_REFUSED;
        }
    }
    // Also reached by an empty chunk and after a refusal by the plug-in, but not after the early
    // returns above.
    applyPendingValues();
    return result;
}

// Works when a plug-in state has just been set and a value list is waiting. The arming is dropped
// at the end in any case, so values that arrive after the state wait for the next one.
void ORBAAX_Parameters::applyPendingValues() {
    if (applyArmed_ && hasPendingValues_) {
        std::vector<float> values;
        orbQvsData::decodeValueList(pendingValues_.data(), pendingValues_.size(), values);
        int i = 0;
        for (const auto& [index, id] : parameterIds_) {
            // A list shorter than the parameters leaves the remaining ones as they are.
            if (size_t(i) >= values.size())
                break;
            double host;
            if (engineToHostValue(id.c_str(), values[size_t(i)], &host)) {
                SetParameterNormalizedValue(id.c_str(), host);
                // Keeps the engine value as it was restored. CompareActiveChunk prefers it, so a
                // small change from the conversion to the host's range and back does not count as
                // an edit.
                if (size_t(index) < shadowValues_.size())
                    shadowValues_[size_t(index)] = values[size_t(i)];
            }
            // Advances for a parameter that could not be converted too; otherwise all later values
            // would shift by one.
            ++i;
        }
        pendingValues_.clear();
        hasPendingValues_ = false;
    }
    applyArmed_ = false;
}

// Starts from equal and looks for a difference, so chunk ids not handled below compare as equal,
// as does everything without a plug-in.
AAX_Result ORBAAX_Parameters::CompareActiveChunk(const AAX_SPlugInChunk* chunk, bool* isEqual) const {
    if (!chunk || !isEqual)
        return AAX_ERROR_NULL_OBJECT;
    *isEqual = true;
    if (!plugin_ || chunk->fSize < 0)
        return AAX_SUCCESS;
    if (chunk->fChunkID == kValues) {
        const StateHold hold(const_cast<ORBAAX_Parameters&>(*this));
        std::vector<float> values;
        orbQvsData::decodeValueList(chunk->Data(), size_t(chunk->fSize), values);
        size_t i = 0;
        for (const auto& entry : parameterIds_) {
            if (i >= values.size())
                break;
            const int index = entry.first;
            float shadow = shadowValue(index);
            // A shadow of -1 or less means that there is none, and the engine's current value is
            // used.
            float reference = shadow > -1.0f ? shadow : engineValueOf(index);
            // The small extra term lets a difference of just the tolerance pass despite float
            // rounding: 0.500 against 0.508 is equal, against 0.510 it is not.
            if (std::fabs(values[i] - reference) > kCompareTolerance + 1e-6f) {
                *isEqual = false;
                break;
            }
            ++i;
        }
    } else if (chunk->fChunkID == kChangeCounter && chunk->fSize == 4) {
        auto* self = const_cast<ORBAAX_Parameters*>(this);
        self->suppressPrivateTouch_ = false;
        uint32_t stored;
        std::memcpy(&stored, chunk->Data(), 4);
        // A different counter also sets suppressPrivateTouch_, which stays set until an equal
        // counter is compared or a plug-in state is restored.
        if (stored != changeCounter_) {
            self->suppressPrivateTouch_ = true;
            *isEqual = false;
        }
    }
    return AAX_SUCCESS;
}
