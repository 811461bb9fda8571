#pragma once
// Host-side storage of one chunk record: header and payload in one block, as the host hands
// them to the plug-in.
#include <new>
#include <vector>

#include "platform/aax/AAX.h"

class AAX_ChunkBuffer {
public:
    explicit AAX_ChunkBuffer(int32_t payloadCapacity = 0) { resize(payloadCapacity); }
    void resize(int32_t payloadCapacity) {
        bytes_.assign(sizeof(AAX_SPlugInChunkHeader) + size_t(payloadCapacity < 0 ? 0 : payloadCapacity), 0);
        new (bytes_.data()) AAX_SPlugInChunk();
        capacity_ = payloadCapacity < 0 ? 0 : payloadCapacity;
    }
    AAX_SPlugInChunk* chunk() { return reinterpret_cast<AAX_SPlugInChunk*>(bytes_.data()); }
    const AAX_SPlugInChunk* chunk() const {
        return reinterpret_cast<const AAX_SPlugInChunk*>(bytes_.data());
    }
    int32_t capacity() const { return capacity_; }

private:
    std::vector<uint8_t> bytes_;
    int32_t capacity_ = 0;
};
