#pragma once
// The skeleton every engine module type is built on: its parameter table, its per-instance
// display records, the hand-off of parameter values from the thread that sets them to the audio
// thread, and its create function. A module type derives from ZxModule<Module, Base> (Base is
// ZxEffect, ZxMidiPart or another kxDSP base) and declares
//
//     enum Parameter { ..., kParameterCount };
//     static const kxParameterInfo kParameters[kParameterCount];   // record i has .index = i
//     void applyParameter(int index, float value);                  // [audio thread]
//
// and, when a parameter's display type follows another parameter's value,
//
//     static const kxParameterType* displayType(int index, const float* values);
//
// Audio effects use ZxEffectModule (engine/effects/ZxEffectModule.h), which adds the core, the
// prepare step and the process with its silence tail.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>

#include "framework/Observer.h"
#include "framework/kxDSP.h"
#include "framework/kxParameterInfo.h"
#include "platform/MainThread.h"

namespace Orb::Zx {

// Parameter values handed from any thread to the audio thread: each store marks its index; the
// audio thread takes the marked values at the start of a block (or of a piece of one). Values
// and marks are atomic words, so neither side waits, and a value set twice before the audio
// thread looks is taken once, at its last value.
class ZxParameterHandoff {
public:
    // [main thread] Room for count values (allocated here, never later).
    explicit ZxParameterHandoff(int count)
        : count_(count > 0 ? count : 0), values_(new std::atomic<float>[size_t(count_)]()),
          marks_(new std::atomic<uint64_t>[size_t(words())]()) {}

    // [any thread] An index out of range is ignored.
    void store(int index, float value) {
        if (index < 0 || index >= count_)
            return;
        values_[index].store(value, std::memory_order_relaxed);
        marks_[index / 64].fetch_or(uint64_t(1) << (index % 64), std::memory_order_release);
    }
    // [audio thread] Calls apply(index, value) for every index stored since the last take, in
    // index order.
    template <class Apply> void take(Apply&& apply) {
        for (int word = 0; word < words(); ++word) {
            if (marks_[word].load(std::memory_order_relaxed) == 0)
                continue;
            uint64_t marked = marks_[word].exchange(0, std::memory_order_acquire);
            while (marked) {
                const int index = word * 64 + __builtin_ctzll(marked);
                marked &= marked - 1;
                apply(index, values_[index].load(std::memory_order_relaxed));
            }
        }
    }
    // [any thread] Whether a value stored for the index waits for the next take; *value is that
    // value when it does.
    bool pending(int index, float* value) const {
        if (index < 0 || index >= count_ ||
            !(marks_[index / 64].load(std::memory_order_acquire) & (uint64_t(1) << (index % 64))))
            return false;
        *value = values_[index].load(std::memory_order_relaxed);
        return true;
    }
    // [main thread] Drops the marks (the owner applies every value itself, as in prepare).
    void clear() {
        for (int word = 0; word < words(); ++word)
            marks_[word].store(0, std::memory_order_relaxed);
    }

private:
    int words() const { return (count_ + 63) / 64; }

    int count_;
    std::unique_ptr<std::atomic<float>[]> values_;
    std::unique_ptr<std::atomic<uint64_t>[]> marks_;
};

template <class Module, class Base> class ZxModule : public Base {
    // Module is complete where the members are used, not where this class is instantiated.
    static constexpr int kCount = Module::kParameterCount;

public:
    // [main thread] Sets the module's table and every value to its default. The module is ready
    // after prepare; its create function (below) prepares it.
    ZxModule(kxDSP_Parent* parent, kxStreamInfo* streamInfo)
        : Base(parent, streamInfo), records_(new kxParameterInfo[size_t(kCount)]),
          applied_(new float[size_t(kCount)]()), shownValues_(new float[size_t(kCount)]()), handoff_(kCount) {
        for (int i = 0; i < kCount; ++i)
            records_[i] = Module::kParameters[i];
        this->setParameterTable(Module::kParameters, publicRecords(), kCount);
        refreshDisplayTypes(false);
    }

    // The records the host sees (the first ones of the table): the module's kPublicCount where
    // its table marks only some public, else every record.
    static constexpr int publicRecords() {
        if constexpr (requires { Module::kPublicCount; })
            return Module::kPublicCount;
        else
            return kCount;
    }

    // [main thread] The create function of the module's registry entry: builds the module as a
    // child of parent and prepares it with the stream.
    static kxDSP* create(kxDSP_Parent* parent, kxStreamInfo* streamInfo) {
        Module* module = new Module(parent, streamInfo);
        module->prepare(streamInfo);
        return module;
    }

    // [any thread] Stores and notifies (kxDSP) and hands the value to the audio thread, which
    // applies it at the start of its next block. A value outside 0..1 counts as its end of the
    // range; NaN is refused (nothing changes). Display types that follow the value change on the
    // main thread: at once there, else at the next idle.
    void setParameter(int index, float value) override {
        if (index < 0 || index >= kCount) {
            Base::setParameter(index, value);
            return;
        }
        if (std::isnan(value))
            return;
        value = std::clamp(value, 0.0f, 1.0f);
        Base::setParameter(index, value);
        handoff_.store(index, value);
        if (platform::isMainThread())
            refreshDisplayTypes(true);
        else
            displayStale_.store(true, std::memory_order_release);
    }

    // [any thread] This instance's record: its display type may differ from the table's.
    const kxParameterInfo* getParameterInfo(int index) override {
        return index >= 0 && index < kCount ? &records_[index] : Base::getParameterInfo(index);
    }

    // [main thread] Catches up with display types that values set on other threads changed.
    void idle() override {
        if (displayStale_.exchange(false, std::memory_order_acquire))
            refreshDisplayTypes(true);
        Base::idle();
    }

    // The default display rule: every parameter shows its table's type.
    static const kxParameterType* displayType(int index, const float*) { return Module::kParameters[index].type; }

protected:

    // [audio thread] Applies every value handed over since the last call.
    void takeParameters() {
        handoff_.take([this](int index, float value) {
            applied_[index] = value;
            static_cast<Module*>(this)->applyParameter(index, value);
        });
    }
    // [main thread] Applies every value at once (prepare) and drops what was pending.
    void applyAllParameters() {
        handoff_.clear();
        for (int i = 0; i < kCount; ++i)
            applied_[i] = this->values[i];
        for (int i = 0; i < kCount; ++i)
            static_cast<Module*>(this)->applyParameter(i, applied_[i]);
    }
    // [audio thread] The value the audio thread applied last.
    float appliedValue(int index) const { return applied_[index]; }

private:
    // [main thread] Gives every record the type its value rules call for; with notify, tells the
    // observers of each change (event 2).
    void refreshDisplayTypes(bool notify) {
        for (int i = 0; i < kCount; ++i)
            shownValues_[i] = this->values[i];
        for (int i = 0; i < kCount; ++i) {
            const kxParameterType* shown = Module::displayType(i, shownValues_.get());
            const kxParameterType* current = records_[i].type;
            if (shown == current)
                continue;
            records_[i].type = shown;
            if (notify)
                this->notifyObservers(kxEventDisplay, i, this->values[i]);
        }
    }

    std::unique_ptr<kxParameterInfo[]> records_; // this instance's records, kCount of them
    std::unique_ptr<float[]> applied_;           // the values the audio thread applied last
    std::unique_ptr<float[]> shownValues_;       // the values the display rules read [main thread]
    ZxParameterHandoff handoff_;
    std::atomic<bool> displayStale_{false};
};

} // namespace Orb::Zx
