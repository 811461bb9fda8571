/*
 * Runs a list of patches as one engine: they are built and prepared on the main thread, rendered
 * block by block on the audio thread and freed again from idle. List changes are taken up at the
 * start of a block, or by idle when the host has stopped rendering, and the busy_ flag keeps those
 * two apart. The time of one block decides whether voices are shed before the next. Until prepare
 * has set a block size, process outputs silence.
 */
#include "engine/core/ZxInstance.h"

#include <algorithm>
#include <cstring>

#include "engine/content/ZxContent.h"
#include "engine/core/ZxBusManager.h"
#include "engine/core/ZxLog.h"
#include "engine/core/ZxPatch.h"
#include "engine/core/ZxVoiceManager.h"
#include "platform/PerformanceCounter.h"

namespace Orb::Zx {

namespace {
// The text goes in as an argument, not as the format, so a percent sign in a content name is
// printed as it stands.
void contentLog(int mask, const char* text) {
    zxLog(mask, "%s", text);
}
constexpr unsigned kStartedWhileStopped = 0x68; // relocated, tempo and meter changed
constexpr unsigned kStartedWhilePlaying = 0x6C; // the same plus started
} // namespace

ZxInstance::ZxInstance(kxDSP_Parent* parent, kxStreamInfo* info) : kxDSP(parent, info) {
    content_ = new ZxContent(new DefaultZxPathHandler);
    content_->setLog(contentLog);
    zxLog(kZxLogLifetime, "content %p", static_cast<void*>(content_));
    voiceManager_ = new ZxVoiceManager;
    streamManager_ = new ZxStreamManager;
    zxLog(kZxLogLifetime, "instance %p", static_cast<void*>(this));
    updateCpuBudget(1.0f);
    const kxParameterInfo* table = masterParameterTable();
    for (int i = 0; i < kMasterParameters; ++i)
        setMasterParameter(i, table[i].defaultValue);
}

ZxInstance::~ZxInstance() {
    zxLog(kZxLogLifetime, "~instance %p", static_cast<void*>(this));
    // Patches go first: they were built with pointers to the content store and both managers,
    // which must outlive them.
    patches_.drain([](ZxPatch* p) {
        if (p)
            p->release();
    });
    // A patch that was created but not added is in no list, so it is released separately.
    if (pendingPatch_)
        pendingPatch_->release();
    pendingPatch_ = nullptr;
    currentPatch_ = nullptr;
    delete streamManager_;
    delete voiceManager_;
    delete content_;
}

// ---- patches

void ZxInstance::applyMasterValues(ZxPatch* patch) {
    patch->setParameter(kPatchMasterVolume, masterVolume_);
    patch->setParameter(kPatchMasterFineTune, masterFineTune_);
    patch->setParameter(kPatchMasterTranspose, masterTranspose_);
    patch->setParameter(kPatchBypassAllFX, bypassAllFx_);
    // Lets a patch that joins while another is soloed know so from the start.
    patch->setParameter(kPatchSoloActive, soloActive_ ? 1.0f : 0.0f);
}

ZxPatch* ZxInstance::newPatch() {
    auto* patch = new ZxPatch(this, streamInfo, content_, voiceManager_, streamManager_);
    applyMasterValues(patch);
    return patch;
}

ZxPatch* ZxInstance::createPatch(const void* xml, unsigned size) {
    auto* patch = new ZxPatch(this, streamInfo, content_, voiceManager_, streamManager_);
    // Registered before the XML is parsed, so the patch already counts as pending during setData;
    // a refusal takes it back before the release.
    pendingPatch_ = patch;
    if (!patch->setData(kCodePatchXml, xml, int(size))) {
        pendingPatch_ = nullptr;
        patch->release();
        return nullptr;
    }
    // Applied after the XML, so the instance's master values win over any the patch data set.
    applyMasterValues(patch);
    return patch;
}

ZxPatch* ZxInstance::loadPatch(const char* name) {
    if (!name)
        return nullptr;
    // Read afresh each time, outside the store: a patch file is not shared content, and a
    // registered item would hand back the old bytes after the file changed.
    ZxContentItem* item = content_->load(name, false, false);
    if (!item)
        return nullptr;
    ZxPatch* patch = createPatch(item->data, item->size);
    releaseContentItem(item);
    return patch;
}

void ZxInstance::addPatch(ZxPatch* patch) {
    if (!patch)
        return;
    // Preparation must come before the push, because the audio thread may render the patch from
    // the next block on.
    patch->prepare(nullptr);
    // Ownership moves to the list here; a patch left pending as well would be released twice by
    // the destructor.
    if (pendingPatch_ == patch)
        pendingPatch_ = nullptr;
    patches_.push(patch);
}

bool ZxInstance::removePatch(ZxPatch* patch, bool now) {
    if (pendingPatch_ == patch)
        pendingPatch_ = nullptr;
    const bool found = patches_.markLeaving(patch, now);
    // The patch may still be used after being marked: removed patches are freed in idle, on this
    // same thread.
    if (found && !now)
        patch->setParameter(kPatchDisabled, 1.0f);
    if (found && patch == currentPatch_)
        currentPatch_ = nullptr;
    return found;
}

void ZxInstance::replacePatch(ZxPatch* patch) {
    ZxPatch* old = currentPatch_;
    if (patch && old) {
        static constexpr int kCarried[] = {
            kPatchMute,      kPatchSolo,        kPatchLevel,   kPatchPan,
            kPatchOutputBus, kPatchMidiChannel, kPatchMidiBus, kPatchAutomationChannel,
            kPatchUiGroup};
        // Copied before the patch is added, so its first block already has the old level, routing
        // and channels.
        for (int index : kCarried)
            patch->setParameter(index, old->getParameter(index));
    }
    addPatch(patch);
    // Set before the old patch is removed, since removePatch clears currentPatch_ when it matches.
    // A null patch just removes the current one.
    currentPatch_ = patch;
    if (old)
        removePatch(old, false);
}

void ZxInstance::postProcess(int, int) {}
void ZxInstance::programChange(int, int, int, bool) {}
void ZxInstance::setGmMode(int) {}

// Two passes, as the answer must be known before it is sent: with one patch of three soloed, all
// three receive 1.
void ZxInstance::recomputeSolo() {
    bool solo = false;
    forEachPatch([&](ZxPatch* p) { solo |= p->getParameter(kPatchSolo) >= 0.5f; });
    soloActive_ = solo;
    forEachPatch([&](ZxPatch* p) { p->setParameter(kPatchSoloActive, solo ? 1.0f : 0.0f); });
}

void ZxInstance::updatePatchList() {
    const bool playing = streamInfo && streamInfo->isPlaying();
    patches_.update(
        [&](ZxPatch* p) { p->hostInfoChanged(playing ? kStartedWhilePlaying : kStartedWhileStopped, 0.0); },
        [&](ZxPatch* p) {
            // Only a soloed patch can alter whether any solo is on, so others skip the recount.
            if (p->getParameter(kPatchSolo) >= 0.5f)
                setData(kCodeSolo, nullptr, 0);
        });
}

// ---- CPU budget

void ZxInstance::updateCpuBudget(float x) {
    maxCpuUsage_ = x;
    // Budgets are counter ticks per frame, the hard one 10 points of real time above the soft one.
    // With x = 1, a 10 MHz counter and 44.1 kHz, soft is 90 % or 204 ticks and hard 100 % or 226.
    const double p = 20.0 + 70.0 * double(x);
    const double f = double(platform::queryPerformanceFrequency());
    const double r = streamInfo ? double(streamInfo->getSampleRate()) : 44100.0;
    softBudget_ = int64_t(f * p * 0.01 / r);
    hardBudget_ = int64_t(f * (p + 10.0) * 0.01 / r);
    // Old measurements do not fit a new budget; with both at 0 the next block compares 0 > 0 and
    // sheds nothing.
    lastBlockTicks_ = 0;
    largestBlock_ = 0;
}

// ---- parts and host

void ZxInstance::setPartParameter(kxDSP* part, int index, float value) {
    if (part && index >= 0)
        part->setParameter(index, value);
}

void ZxInstance::hostInfoChanged(unsigned mask, double value) {
    forEachPatch([&](ZxPatch* p) { p->hostInfoChanged(mask, value); });
}

// ---- preparation and blocks

bool ZxInstance::prepare(kxStreamInfo* info) {
    kxDSP::prepare(info);
    if (streamInfo) {
        streamManager_->configure(streamInfo->getBlockSize(), streamInfo->getInputCount(),
                                  streamInfo->getOutputCount());
        preparedBlock_ = std::max(0, streamInfo->getBlockSize());
    }
    workChannels_ = streamManager_->workBuffers();
    forEachPatch([&](ZxPatch* p) { p->prepare(info); });
    // The budget depends on the sample rate, which may have changed.
    updateCpuBudget(maxCpuUsage_);
    idleCounter_.store(0);
    return true;
}

void ZxInstance::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    if (frames <= 0 || !outputs || offset < 0)
        return;
    // The idle fallback renders a 0-frame block when the host has stopped calling; the two never
    // overlap. Should it hold the flag now, this block is left silent rather than waiting.
    // Every host output channel, auxiliary ones included, is written by whatever path runs.
    auto silence = [&] {
        const int channels = std::min(kMaxHostChannels, std::max(streamInfo ? streamInfo->getOutputCount() : 0,
                                                                 streamManager_->mainChannelCount()));
        for (int c = 0; c < channels; ++c)
            if (outputs[c])
                std::memset(outputs[c] + offset, 0, size_t(frames) * sizeof(float));
    };
    if (busy_.exchange(true, std::memory_order_acquire)) {
        silence();
        return;
    }
    // The offset counts too: with 512 prepared, 512 frames at offset 256 reach 768 and take the
    // branch below.
    if (preparedBlock_ > 0 && offset + frames <= preparedBlock_) {
        processBlock(inputs, outputs, frames, status, offset);
    } else if (preparedBlock_ > 0 && streamInfo && streamInfo->getOutputCount() <= kMaxHostChannels &&
               streamInfo->getInputCount() <= kMaxHostChannels) {
        // More frames than prepared: render pieces of at most the prepared size through
        // channel pointers moved to each piece's start.
        const int outs = std::max(streamInfo->getOutputCount(), streamManager_->mainChannelCount());
        const int ins = std::max(0, streamInfo->getInputCount());
        float* out[kMaxHostChannels];
        const float* in[kMaxHostChannels];
        for (int done = 0; done < frames;) {
            // With 512 prepared, 1200 frames become pieces of 512, 512 and 176. The offset is
            // already in the moved pointers, so processBlock gets 0.
            const int piece = std::min(preparedBlock_, frames - done);
            for (int c = 0; c < outs && c < kMaxHostChannels; ++c)
                out[c] = outputs[c] ? outputs[c] + offset + done : nullptr;
            for (int c = 0; c < ins; ++c)
                in[c] = inputs && inputs[c] ? inputs[c] + offset + done : nullptr;
            processBlock(inputs ? in : nullptr, out, piece, status, 0);
            done += piece;
        }
    } else {
        silence(); // not prepared, or a channel layout it cannot render
    }
    // Pairs with the acquiring exchange, so whoever takes the flag next sees everything this block
    // wrote.
    busy_.store(false, std::memory_order_release);
}

void ZxInstance::processBlock(const float** inputs, float** outputs, int frames, unsigned* status,
                              int offset) {
    // 1. The governor acts on the previous block's time.
    const int64_t largest = largestBlock_;
    // The limit scales with the largest block since the last budget change, not with the current
    // one. At 204 and 226 ticks per frame and 512 frames the limits are 104448 and 115712: 110000
    // ticks shed load with the second argument true, 120000 with false.
    if (lastBlockTicks_ > softBudget_ * largest && voiceManager_->activeCount() > 0)
        voiceManager_->reduceLoad(true, lastBlockTicks_ <= hardBudget_ * largest);
    else
        voiceManager_->restoreCeiling();
    // 2.
    const int64_t start = platform::queryPerformanceCounter();
    // 3.
    if (patches_.changed())
        updatePatchList();
    // 4-7.
    streamManager_->beginBlock(inputs, outputs, frames, offset);
    // The work buffers serve as both input and output, so patches run one after another on the
    // same channels.
    forEachPatch([&](ZxPatch* p) {
        p->process(const_cast<const float**>(workChannels_), workChannels_, frames, status, offset);
    });
    postProcess(frames, offset);
    streamManager_->endBlock(frames, offset);
    // 8.
    lastBlockTicks_ = platform::queryPerformanceCounter() - start;
    idleCounter_.store(0, std::memory_order_relaxed);
    largestBlock_ = std::max(largestBlock_, frames);
}

void ZxInstance::idle() {
    reportProgramChanges();
    // At most one removed patch is freed per call, which spreads the cost and keeps the release
    // off the audio thread.
    if (ZxPatchNode* dead = patches_.popGraveyard()) {
        if (dead->patch)
            dead->patch->release();
        delete dead;
    }
    // The counter is cleared by every rendered block, so this is reached on the 51st idle call in
    // a row without one. If the flag is taken, the next try comes 51 calls later.
    if (idleCounter_.fetch_add(1, std::memory_order_relaxed) + 1 > kIdleFallbackCalls) {
        idleCounter_.store(0, std::memory_order_relaxed);
        if (!busy_.exchange(true, std::memory_order_acquire)) {
            // Without this, patches added or removed while the host is stopped would wait for its
            // next block.
            if (patches_.changed())
                updatePatchList();
            forEachPatch([](ZxPatch* p) {
                unsigned status = 0;
                p->process(nullptr, nullptr, 0, &status, 0);
            });
            busy_.store(false, std::memory_order_release);
        }
    }
    forEachPatch([](ZxPatch* p) { p->idle(); });
    zxLogDrain();
    content_->collectGarbage();
    kxDSP::idle();
}

} // namespace Orb::Zx
