/*
 * Turns paths into shared, reference-counted items and decides when they are freed. A load
 * normalises the path and looks for a listed item of that name; failing that, the file goes to one
 * of the installed readers and the result enters the list. Letting go only lowers a count and
 * marks a sweep as due. References from the audio thread wait in a queue, which the housekeeping
 * pass drains before it ages and unloads unreferenced items.
 */
#include "engine/content/ZxContent.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace Orb::Zx {

namespace {

char* copyText(const char* text) {
    if (!text)
        return nullptr;
    size_t n = std::strlen(text) + 1;
    char* copy = new char[n];
    std::memcpy(copy, text, n);
    return copy;
}

// Built on the first call, once even if threads race for it; replacing it later is a plain
// assignment without a lock.
ZxContentFormats& formatTable() {
    static ZxContentFormats formats = builtinContentFormats();
    return formats;
}

constexpr int kLogLoad = 32;
constexpr int kLogAlways = 0;

} // namespace

void setContentFormats(const ZxContentFormats& formats) {
    formatTable() = formats;
}
const ZxContentFormats& contentFormats() {
    return formatTable();
}

// ---- items

ZxContentItem::ZxContentItem(const char* itemName, uint8_t* itemData, uint32_t itemSize, ZxContent* owner)
    : name(copyText(itemName)), data(itemData), size(itemSize), store(owner) {}

ZxContentItem::~ZxContentItem() {
    delete[] name;
    delete[] data;
}

// Copies before freeing, so newName may point into the current name.
void ZxContentItem::rename(const char* newName) {
    char* copy = copyText(newName);
    delete[] name;
    name = copy;
}

void releaseContentItem(ZxContentItem* item) {
    if (!item)
        return;
    if (--item->refCount > 0)
        return;
    // A listed item must stay linked until a sweep unloads it, so here the store is only told that
    // one is due.
    if (item->store)
        item->store->noteRelease();
    else
        delete item;
}

// ---- store

ZxContent::ZxContent(ZxPathHandler* pathHandler)
    : pathHandler_(pathHandler ? pathHandler : new DefaultZxPathHandler) {
    // The queue starts with an empty node, so the producer finds a tail to append to without
    // looking at the head.
    queueHead_ = new ZxContentReleaseNode;
    queueTail_.store(queueHead_, std::memory_order_relaxed);
}

// Waiting references go first, because their items must still exist when the counts are lowered.
// No handOver may run by now, as its tail node is being freed.
ZxContent::~ZxContent() {
    log(1, "~content %p", static_cast<void*>(this));
    // References still waiting in the release queue.
    while (queueHead_) {
        ZxContentReleaseNode* next = queueHead_->next.load(std::memory_order_acquire);
        if (queueHead_->item)
            releaseContentItem(queueHead_->item);
        delete queueHead_;
        queueHead_ = next;
    }
    while (items_)
        unload(items_, nullptr);
    notify(kContentClosed, nullptr);
    delete pathHandler_;
}

void ZxContent::log(int mask, const char* format, ...) const {
    if (!log_)
        return;
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    log_(mask, text);
}

void ZxContent::notify(int code, const char* name) {
    if (listener_)
        listener_->notify(code, name);
}

// previous is the direct predecessor, or null for the list head. The listener is told first
// because the name it gets is freed with the item.
void ZxContent::unload(ZxContentItem* item, ZxContentItem* previous) {
    log(kLogLoad, "  unload shared content: %s", item->name ? item->name : "");
    notify(kContentUnloaded, item->name);
    if (previous)
        previous->next = item->next;
    else
        items_ = item->next;
    totalBytes_ -= item->size;
    delete item;
}

void ZxContent::handOver(ZxContentReleaseNode* node, ZxContentItem* item) {
    if (!node)
        return;
    node->item = item;
    node->next.store(nullptr, std::memory_order_relaxed);
    // Single producer: the node is complete before it becomes reachable from the tail.
    ZxContentReleaseNode* tail = queueTail_.load(std::memory_order_relaxed);
    // Pairs with the acquire load in collectGarbage, so the item is visible with its node. From
    // here the consumer may delete the old tail, so it is not touched again.
    tail->next.store(node, std::memory_order_release);
    queueTail_.store(node, std::memory_order_relaxed);
}

ZxContentItem* ZxContent::addItem(ZxContentItem* item, bool registerItem, bool preview) {
    if (!item)
        return nullptr;
    // Without a store the item is neither shared nor counted in the total, and its last release
    // deletes it.
    if (!registerItem) {
        item->store = nullptr;
        return item;
    }
    item->store = this;
    totalBytes_ += item->size;
    item->next = items_;
    items_ = item;
    // A preview stays unannounced until a normal load of the same item makes load send the notice.
    if (preview)
        item->previewFlag = 1;
    else
        notify(kContentLoaded, item->name);
    return item;
}

ZxContentItem* ZxContent::load(const char* path, bool registerItem, bool preview) {
    if (!path || !*path)
        return nullptr;
    // The path is data: it is copied, its separators unified, and never expanded.
    size_t length = std::strlen(path);
    // At least 1024 bytes, so the path handler has room to write a longer path in place.
    std::vector<char> buffer(std::max<size_t>(kPathBufferSize, length + 1));
    std::memcpy(buffer.data(), path, length + 1);
    for (size_t i = 0; i < length; ++i)
        if (buffer[i] == '\\')
            buffer[i] = '/';

    if (buffer[0] == 1) {
        auto render = contentFormats().renderRegionList;
        return render ? render(this, buffer.data(), registerItem) : nullptr;
    }
    log(kLogLoad, "  content::load %s", buffer.data());
    bool absolute = buffer[0] == '/' || (uint8_t(buffer[0]) >= 'A' && buffer[1] == ':');
    if (absolute) {
        pathHandler_->resolvePath(buffer.data(), int(buffer.size()));
        buffer.back() = 0; // a handler that filled the buffer still leaves a terminated path
    }
    const char* name = buffer.data();

    for (ZxContentItem* item = items_; item; item = item->next) {
        // A count of -4 means the next sweep unloads the item, so the file is loaded afresh; at -3
        // it can still be revived.
        if (!item->name || std::strcmp(item->name, name) != 0 || item->refCount < -3)
            continue;
        // An aging item restarts with one holder: -2 becomes 1, while 2 becomes 3.
        item->refCount = item->refCount > 0 ? item->refCount + 1 : 1;
        log(kLogLoad, "    content already loaded - will be shared");
        if (item->previewFlag && !preview) {
            item->previewFlag = 0;
            notify(kContentLoaded, item->name);
        }
        return item;
    }
    return loadFile(buffer.data(), registerItem, preview);
}

// Tries REX by extension, then the audio reader, then sample maps and tunings, and keeps the rest
// as raw bytes. It does not search the list, so load must have done that.
ZxContentItem* ZxContent::loadFile(char* path, bool registerItem, bool preview) {
    std::unique_ptr<ZxFile> file(pathHandler_->openFile(path));
    if (!file) {
        log(kLogLoad, "Could not open file");
        if (!preview)
            notify(kContentOpenFailed, path);
        return nullptr;
    }
    int64_t fileSize = file->size();
    if (fileSize < 0)
        fileSize = 0;
    // The last four characters in lower case, dot included: Kick.SFZ gives .sfz. A shorter path
    // leaves this empty and matches no format.
    char extension[5] = {};
    size_t length = std::strlen(path);
    if (length >= 4)
        for (int i = 0; i < 4; ++i)
            extension[i] = char(std::tolower(uint8_t(path[length - 4 + i])));

    // Reads the whole file; null when the full size does not come back or the file is beyond
    // what an item's 32-bit size holds (only audio is streamed).
    auto readWhole = [&]() -> uint8_t* {
        if (fileSize <= 0 || fileSize > int64_t(INT32_MAX))
            return nullptr;
        if (file->position() != 0 && !file->seek(0))
            return nullptr;
        auto* bytes = new uint8_t[size_t(fileSize)];
        if (file->read(bytes, fileSize) != fileSize) {
            delete[] bytes;
            return nullptr;
        }
        return bytes;
    };
    const ZxContentFormats& formats = contentFormats();

    if (!std::strcmp(extension, ".rex") || !std::strcmp(extension, ".rcy") ||
        !std::strcmp(extension, ".rx2")) {
        uint8_t* bytes = readWhole();
        file.reset();
        if (!bytes || !formats.readRex) {
            delete[] bytes;
            notify(kContentLoadFailed, path);
            return nullptr;
        }
        char message[512] = {};
        // bytes belongs to the reader from here on, so only the item is deleted below. A message
        // means failure even with an item, unlike the warnings of readAudio.
        ZxContentItem* rex = formats.readRex(path, bytes, uint32_t(fileSize), this, slicesBackToBack, message,
                                             int(sizeof message));
        if (!rex || message[0]) {
            log(kLogAlways, "%s", message[0] ? message : "REX loop refused");
            notify(kContentLoadFailed, path);
            delete rex;
            return nullptr;
        }
        return addItem(rex, registerItem, preview);
    }

    if (formats.readAudio) {
        char message[512] = {};
        bool cut = false;
        ZxContentItem* sample =
            formats.readAudio(path, file.get(), fileSize, wideFormats, preview ? kPreviewSeconds : 0.0f,
                              message, int(sizeof message), &cut);
        if (message[0])
            log(kLogLoad, "%s", message);
        if (sample) {
            file.reset();
            // A sample cut by the preview limit stays out of the list, or a later full load would
            // share the shortened one.
            return addItem(sample, registerItem && !cut, preview);
        }
        if (message[0]) {
            file.reset();
            notify(kContentLoadFailed, path);
            return nullptr;
        }
    }

    // Not audio.
    if (fileSize > int64_t(kMaxRawSize)) {
        log(kLogLoad, "File is too big");
        return nullptr;
    }
    uint8_t* bytes = readWhole();
    file.reset();
    if (!bytes) {
        log(kLogLoad, "Could not read file");
        return nullptr;
    }
    uint32_t size = uint32_t(fileSize);
    if (!std::strcmp(extension, ".fxp") || !std::strcmp(extension, ".sfz")) {
        if (!formats.readSampleMap) {
            delete[] bytes;
            return nullptr;
        }
        int kind = extension[1] == 's' ? 0 : 1;
        return addItem(formats.readSampleMap(kind, path, bytes, size, this), registerItem, preview);
    }
    if ((!std::strcmp(extension, ".scl") || !std::strcmp(extension, ".tun")) && formats.convertTuning) {
        // The zeroed block replaces the file's bytes, so the item has size 648 whatever the file's
        // length.
        auto* block = new uint8_t[kTuningBlockSize]();
        int kind = extension[1] == 's' ? 0 : 1;
        bool converted = formats.convertTuning(kind, bytes, size, block);
        delete[] bytes;
        if (!converted) {
            delete[] block;
            log(kLogLoad, "Could not read file");
            return nullptr;
        }
        bytes = block;
        size = kTuningBlockSize;
    }
    return addItem(new ZxContentItem(path, bytes, size, this), registerItem, preview);
}

void ZxContent::collectGarbage() {
    // 1. References handed over by the audio thread.
    for (;;) {
        ZxContentReleaseNode* next = queueHead_->next.load(std::memory_order_acquire);
        if (!next)
            break;
        // next becomes the new empty head. The old one can go because the producer left it on
        // linking next; the last node stays for the producer to append to.
        ZxContentReleaseNode* old = queueHead_;
        queueHead_ = next;
        ZxContentItem* item = next->item;
        next->item = nullptr;
        releaseContentItem(item);
        if (old->item)
            releaseContentItem(old->item);
        delete old;
    }
    // 2. Count unreferenced items down; free them after five passes.
    if (releaseCounter_ != sweptCounter_) {
        bool pending = false;
        ZxContentItem* previous = nullptr;
        for (ZxContentItem* item = items_; item;) {
            ZxContentItem* next = item->next;
            if (item->refCount < 1) {
                pending = true;
                // Counts go from 0 to -5 in five passes, and -5 unloads. previous then stays put,
                // since the item behind it is gone.
                if (--item->refCount < -4) {
                    unload(item, previous);
                    item = next;
                    continue;
                }
            }
            previous = item;
            item = next;
        }
        // Nothing left to age: sweeps are skipped until noteRelease moves the counter on.
        if (!pending)
            sweptCounter_ = releaseCounter_;
    }
    // 3. Size report now and then.
    if (++passCounter_ > 50) {
        passCounter_ = 0;
        if (totalBytes_ != lastReportedTotal_) {
            log(kLogLoad, "  content = %ld bytes (was: %ld)", long(totalBytes_), long(lastReportedTotal_));
            lastReportedTotal_ = totalBytes_;
        }
    }
}

// ---- utilities

StringPair::StringPair(const char* n, const char* t) : name(copyText(n ? n : "")), text(copyText(t)) {}
StringPair::~StringPair() {
    delete[] name;
    delete[] text;
}

// gain grows after each sample: from 0 with step 0.25 the factors are 0, 0.25, 0.5, 0.75. With a
// count of 6 the first loop takes four samples and the second two.
void applyGainRamp(float* dst, const float* src, int count, float gain, float step) {
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        dst[i] = src[i] * gain;
        gain += step;
        dst[i + 1] = src[i + 1] * gain;
        gain += step;
        dst[i + 2] = src[i + 2] * gain;
        gain += step;
        dst[i + 3] = src[i + 3] * gain;
        gain += step;
    }
    for (; i < count; ++i) {
        dst[i] = src[i] * gain;
        gain += step;
    }
}

} // namespace Orb::Zx
