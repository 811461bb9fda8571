#pragma once
// The content store of one engine instance: files loaded by path, shared by name with reference
// counts, and freed only after they have stayed unreferenced through five housekeeping passes, so
// that a holder that lets go and asks again a moment later gets the same item back.
#include "engine/content/ZxFile.h"

#include <atomic>
#include <cstdint>

namespace Orb::Zx {

class ZxContent;

// Base of everything the store holds (samples, sample maps, raw files).
class ZxContentItem {
public:
    // Copies the name; adopts data, which must come from new uint8_t[] (or be null).
    ZxContentItem(const char* name, uint8_t* data, uint32_t size, ZxContent* store);
    // Frees name and data.
    virtual ~ZxContentItem();
    ZxContentItem(const ZxContentItem&) = delete;
    ZxContentItem& operator=(const ZxContentItem&) = delete;

    // [main thread] Replaces the name with a copy (used when shared content is renamed).
    void rename(const char* name);

    char* name = nullptr;    // the path as it was loaded, or null
    uint8_t* data = nullptr; // owned byte block
    uint32_t size = 0;       // bytes of data
    uint8_t sampleFlag = 0;  // 1 for samples and their subclasses
    ZxContentItem* next = nullptr;
    ZxContent* store = nullptr; // null for an item outside any store
    int32_t refCount = 1;
    uint8_t previewFlag = 0; // loaded for preview, the listener not yet told
};

// [main thread] Drops one reference: an item of a store is counted down later by the store's
// housekeeping; an item without a store is deleted at once when its count falls to 0 or below.
void releaseContentItem(ZxContentItem* item);

// Told of loads and unloads: 0 loaded, 1 unloaded, 2 open failed, 3 load failed, 4 store closed.
class ZxContentListener {
public:
    virtual ~ZxContentListener() = default;
    virtual void notify(int code, const char* name) = 0;
};

enum ZxContentNotice {
    kContentLoaded = 0,
    kContentUnloaded = 1,
    kContentOpenFailed = 2,
    kContentLoadFailed = 3,
    kContentClosed = 4
};

// The file-format readers the store uses: builtinContentFormats() from the start, replaceable
// through setContentFormats before any instance exists. Every entry may be null: a missing audio
// reader makes every file "not audio", a missing tuning converter keeps the file's bytes, missing
// REX, map and region readers refuse those files.
struct ZxContentFormats {
    // Reads an audio file from an open file. Returns an unregistered sample, or null: then a
    // non-empty message says the file is audio that was refused, an empty one that it is not
    // audio. A non-empty message after success is a warning. cut is set when the length limit
    // (seconds, 0 = none) shortened the sample.
    ZxContentItem* (*readAudio)(const char* path, ZxFile* file, int64_t fileSize, bool wideFormats,
                                float limitSeconds, char* message, int messageCapacity, bool* cut) = nullptr;
    // Builds a REX loop from the whole file (adopts bytes). Null with a message on error.
    ZxContentItem* (*readRex)(const char* path, uint8_t* bytes, uint32_t size, ZxContent* store,
                              bool slicesBackToBack, char* message, int messageCapacity) = nullptr;
    // Builds a sample map (kind 0 ".sfz", 1 ".fxp"), adopting bytes; null when it has no zone.
    ZxContentItem* (*readSampleMap)(int kind, const char* path, uint8_t* bytes, uint32_t size,
                                    ZxContent* store) = nullptr;
    // Converts a tuning file (kind 0 ".scl", 1 ".tun") into the 648-byte tuning block.
    bool (*convertTuning)(int kind, const uint8_t* bytes, uint32_t size, uint8_t* block) = nullptr;
    // Renders a region list text (its first byte is 1).
    ZxContentItem* (*renderRegionList)(ZxContent* store, const char* text, bool registerItem) = nullptr;
};

// The readers this layer has; the store starts with them.
ZxContentFormats builtinContentFormats();
// [main thread] Replaces the readers (copied).
void setContentFormats(const ZxContentFormats& formats);
// [any thread] The installed readers.
const ZxContentFormats& contentFormats();

// A node of the release queue through which the audio thread hands references over.
struct ZxContentReleaseNode {
    ZxContentItem* item = nullptr;
    std::atomic<ZxContentReleaseNode*> next{nullptr};
};

class ZxContent {
public:
    static constexpr int kTuningBlockSize = 648;
    static constexpr uint32_t kMaxRawSize = 10000000;
    static constexpr float kPreviewSeconds = 20.0f;
    static constexpr int kPathBufferSize = 1024;

    // [main thread] Takes ownership of the path handler (a default one when null).
    explicit ZxContent(ZxPathHandler* pathHandler = nullptr);
    // [main thread] Unloads every item whatever its count and tells the listener code 4.
    ~ZxContent();
    ZxContent(const ZxContent&) = delete;
    ZxContent& operator=(const ZxContent&) = delete;

    // [main thread] Loads by path or shares an item of the same name; the caller holds one
    // reference on the result. Null when the file cannot be opened or read.
    ZxContentItem* load(const char* path, bool registerItem = true, bool preview = false);
    // [main thread] Registration step shared by all loaders.
    ZxContentItem* addItem(ZxContentItem* item, bool registerItem, bool preview);
    // [main thread] One housekeeping pass; safe on every idle call.
    void collectGarbage();

    // [main thread] A node for a later handOver; the store frees it after use.
    static ZxContentReleaseNode* newReleaseNode() { return new ZxContentReleaseNode; }
    // [audio thread] Hands one reference over for release by the next housekeeping pass. The node
    // comes from newReleaseNode, so the audio thread allocates nothing. Single producer.
    void handOver(ZxContentReleaseNode* node, ZxContentItem* item);

    // [main thread] Called by holders when an item's count drops to 0 or below.
    void noteRelease() { ++releaseCounter_; }

    // Logging hook: the owner routes the store's lines into the engine log (none by default).
    using LogFunction = void (*)(int mask, const char* text);
    void setLog(LogFunction log) { log_ = log; }
    // [main thread] Formats a line and hands it to the logging hook (mask 0: always shown).
    void log(int mask, const char* format, ...) const __attribute__((format(printf, 3, 4)));

    void setListener(ZxContentListener* listener) { listener_ = listener; }
    ZxContentListener* listener() const { return listener_; }
    ZxPathHandler* pathHandler() const { return pathHandler_; }
    ZxContentItem* items() const { return items_; }
    int64_t totalBytes() const { return totalBytes_; }
    int32_t releaseCounter() const { return releaseCounter_; }

    bool slicesBackToBack = true;
    bool wideFormats = true;

private:
    void notify(int code, const char* name);
    void unload(ZxContentItem* item, ZxContentItem* previous);
    ZxContentItem* loadFile(char* path, bool registerItem, bool preview);

    ZxPathHandler* pathHandler_ = nullptr;
    ZxContentListener* listener_ = nullptr;
    ZxContentItem* items_ = nullptr;
    int64_t totalBytes_ = 0;
    int64_t lastReportedTotal_ = 0;
    int32_t releaseCounter_ = 0;
    int32_t sweptCounter_ = 0;
    int32_t passCounter_ = 0;
    ZxContentReleaseNode* queueHead_ = nullptr;             // consumer side
    std::atomic<ZxContentReleaseNode*> queueTail_{nullptr}; // producer side
    LogFunction log_ = nullptr;
};

// Two owned strings: a file name and its display text (null when none was given).
struct StringPair {
    StringPair(const char* name, const char* text);
    ~StringPair();
    StringPair(const StringPair&) = delete;
    StringPair& operator=(const StringPair&) = delete;
    char* name = nullptr;
    char* text = nullptr;
    int32_t reserved = 0;
};

// [any thread] dst[i] = src[i] * g with g starting at gain and growing by step per sample;
// dst may equal src.
void applyGainRamp(float* dst, const float* src, int count, float gain, float step);

} // namespace Orb::Zx
