/*
 * Runs a series of random draws over an instrument's parameters and records each result for
 * stepping back and forth. The first randomize of a series stores the present values as the start
 * sound; later ones restore that sound before the subclass's draw changes it. Values are sent
 * through the instrument and read back from it, with one shared buffer for the copies. Since the
 * instrument ends the session on every setParameter, randomize and step set the session flag only
 * after their last send.
 */
#include "engine/sequencers/randomizers/AbstractRandomizerModel.h"

#include <chrono>
#include <cmath>
#include <cstring>

#include "framework/kxDSP.h"
#include "framework/kxParameterType.h"

namespace Orb::Zx {

namespace {

// A seed of its own for every randomizer, taken without drawing from the process-wide stream
// (whose sequence the engine's other users keep).
uint32_t freshSeed() {
    // Keeps two randomizers created on the same clock tick apart: each adds a different multiple
    // of the constant before the bits are mixed. Relaxed order is enough, as only the unique count
    // matters.
    static std::atomic<uint32_t> serial{0};
    uint64_t x = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) +
                 0x9E3779B97F4A7C15ull * (serial.fetch_add(1, std::memory_order_relaxed) + 1u);
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return uint32_t(x ^ (x >> 31));
}

} // namespace

// groupOf is kept as a pointer, so the table must outlive the model and hold parameterCount
// entries; the group names are copied. All groups start enabled.
AbstractRandomizerModel::AbstractRandomizerModel(kxDSP* instrument, const char* const* groupNames,
                                                 int groupCount, const int* groupOf, int parameterCount)
    : instrument_(instrument), count_(parameterCount), groupOf_(groupOf),
      history_(kHistoryCapacity, parameterCount * int(sizeof(float))),
      random_(freshSeed()), snapshot_(new float[size_t(parameterCount)]()) {
    groups_.reserve(size_t(groupCount));
    for (int g = 0; g < groupCount; ++g)
        groups_.push_back({QString::fromLatin1(groupNames[g]), g, 1});
}

AbstractRandomizerModel::~AbstractRandomizerModel() = default;

// ---- groups

void AbstractRandomizerModel::setGroupEnabled(int group, int mode) {
    if (group < 0 || group >= int(groups_.size()))
        return;
    int32_t& enabled = groups_[size_t(group)].enabled;
    switch (mode) {
    case 0:
    case 1:
        enabled = mode;
        break;
    case 2:
        enabled = enabled ? 0 : 1;
        break;
    default:
        break;
    }
}

void AbstractRandomizerModel::setAllGroupsEnabled(int value) {
    for (RandomizerGroup& g : groups_)
        g.enabled = value != 0 ? 1 : 0;
}

bool AbstractRandomizerModel::isDrawn(int index) const {
    const int g = groupOf_[index];
    if (g == kAlwaysDrawn)
        return true;
    // kNeverDrawn is -1 and fails the first test; an index beyond the list counts as not drawn
    // too.
    return g >= 0 && g < int(groups_.size()) && groups_[size_t(g)].enabled != 0;
}

// ---- values

float AbstractRandomizerModel::value(int index) const {
    return instrument_->getParameter(index);
}

void AbstractRandomizerModel::readValues(float* out) const {
    for (int i = 0; i < count_; ++i)
        out[i] = value(i);
}

void AbstractRandomizerModel::send(int index, float value) {
    instrument_->setParameter(index, value);
    // Without a parent only the instrument learns the value.
    if (kxDSP_Parent* parent = instrument_->getDSPParent())
        parent->setChildParameter(static_cast<orbPlugin::IDSPInterface*>(instrument_), index, value);
}

namespace {

// Null when the parameter has no info, no type or no steps, so callers treat all three as
// continuous. It is looked up on each call because the type may change.
const kxParameterType* steppedType(kxDSP* instrument, int index) {
    const kxParameterInfo* info = instrument->getParameterInfo(index);
    const kxParameterType* type = info ? info->type : nullptr;
    return type && type->getStepCount() > 0 ? type : nullptr;
}

} // namespace

int AbstractRandomizerModel::stepCount(int index) const {
    const kxParameterType* type = steppedType(instrument_, index);
    return type ? type->getStepCount() : 0;
}

void AbstractRandomizerModel::sendDrawn(int index, float value) {
    // The round trip through the step index moves the value onto a step.
    if (const kxParameterType* type = steppedType(instrument_, index))
        value = type->fromIndex(type->toIndex(value));
    send(index, value);
}

float AbstractRandomizerModel::pickStep(int index, float x) const {
    const int n = stepCount(index);
    if (n <= 0)
        return x;
    // n steps above the first make n + 1 values; 0.99 keeps x = 1 on the last one.
    const int k = int(std::trunc((float(n) + 0.99f) * x));
    // With n = 4, x = 0.5 gives trunc(2.495) = 2 and the value 0.5; x = 1 gives trunc(4.99) = 4
    // and 1.0. An x above 1 could pass the last step.
    return float(k) / float(n);
}

// ---- the session and the history

void AbstractRandomizerModel::randomize() {
    float* values = snapshot_.get();
    if (!sessionOpen()) {
        // The present values serve both as the start sound and as the first recorded entry, so
        // stepping back can reach the sound from before the series.
        readValues(values);
        history_.restart(values);
        history_.push(values);
    } else if (history_.hasStart()) {
        // Back to the start sound; only what differs is sent, so a series whose groups are all
        // off sends nothing.
        std::memcpy(values, history_.start(), size_t(count_) * sizeof(float));
        for (int i = 0; i < count_; ++i)
            if (value(i) != values[i])
                send(i, values[i]);
    }
    draw();
    // Read back rather than collected while drawing, so the history holds what the instrument
    // really took, snapped steps included.
    readValues(values);
    history_.push(values);
    // Has to stay last: the sends above closed the session, and left closed the next randomize
    // would take this result as a new start sound.
    session_.store(true, std::memory_order_relaxed);
}

void AbstractRandomizerModel::step(bool forward) {
    const int available = forward ? history_.forwardCount() : history_.backCount();
    if (available <= 0)
        return;
    float* values = snapshot_.get();
    if (!(forward ? history_.stepForward(values) : history_.stepBack(values)))
        return;
    // Unlike the restore in randomize, this sends unchanged values as well.
    for (int i = 0; i < count_; ++i)
        send(i, values[i]);
    // Reopened after the sends, even if the session was closed before the step, so the next
    // randomize draws around the recorded start sound and not around the entry stepped to.
    session_.store(true, std::memory_order_relaxed);
}

void AbstractRandomizerModel::previousRandom() {
    step(false);
}

void AbstractRandomizerModel::nextRandom() {
    step(true);
}

} // namespace Orb::Zx
