#pragma once
// The sound randomizer of an instrument: it draws new values for the instrument's parameters,
// group by group, and keeps the results of one series of draws so that the user can step back
// and forth between them. The instrument creates it with itself as the target, owns it, hands it
// to its editor through getData('rand') and ends the randomise session after every setParameter.
//
// A series (the randomise session) starts with the first randomize after construction or after
// endRandomizeSession: the instrument's values then become the series' start sound, and every
// randomize of the series draws around that same sound. Stepping moves through the recorded
// results (the start sound first).
//
// Every value reaches the instrument one parameter at a time through its setParameter (the
// engine's parameter hand-over to the audio thread) and then its parent's setChildParameter, so
// the patch, the editor and the host learn it; the randomizer never writes the value array in
// bulk. All draws come from the randomizer's own seeded stream: the same seed and the same start
// sound give the same results.
//
// [main thread] Every operation except endRandomizeSession ([any thread]).
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/sequencers/shared/EditHistory.h"
#include "platform/Random.h"

class kxDSP;

namespace Orb::Zx {

struct RandomizerGroup {
    QString name;
    int32_t id = 0;      // the group's index
    int32_t enabled = 1; // 0 or 1
};

class AbstractRandomizerModel {
public:
    static constexpr uint32_t kDataCode = 0x72616E64; // 'rand': the instrument's getData code
    static constexpr int kHistoryCapacity = 30;

    virtual ~AbstractRandomizerModel();
    AbstractRandomizerModel(const AbstractRandomizerModel&) = delete;
    AbstractRandomizerModel& operator=(const AbstractRandomizerModel&) = delete;

    // Draws new values for the parameters of the enabled groups (and those the randomizer always
    // draws) around the series' start sound and records the result.
    void randomize();
    // One recorded result back (forward): every parameter is sent in index order. Nothing
    // happens without an entry in that direction.
    void previousRandom();
    void nextRandom();

    // A copy of the groups, in index order.
    std::vector<RandomizerGroup> getGroups() const { return groups_; }
    // Mode 0 disables, 1 enables, 2 toggles; other modes and groups outside the list change
    // nothing.
    void setGroupEnabled(int group, int mode);
    // Every group enabled (value non-zero) or disabled.
    void setAllGroupsEnabled(int value);
    // [any thread] The next randomize starts a new series from the values as they are then.
    void endRandomizeSession() { session_.store(false, std::memory_order_relaxed); }
    bool canGoBack() const { return history_.backCount() > 0; }
    bool canGoForward() const { return history_.forwardCount() > 0; }

    // Restarts the randomizer's stream (each randomizer starts from a seed of its own).
    void seed(uint32_t value) { random_.seed(value); }
    // The randomise session is open.
    bool sessionOpen() const { return session_.load(std::memory_order_relaxed); }
    int parameterCount() const { return count_; }

protected:
    // groupOf holds, per parameter, its group index or one of the two markers below.
    static constexpr int kNeverDrawn = -1;
    static constexpr int kAlwaysDrawn = -2;

    AbstractRandomizerModel(kxDSP* instrument, const char* const* groupNames, int groupCount,
                            const int* groupOf, int parameterCount);

    // The subclass's draws over the instrument's present values (the start sound).
    virtual void draw() = 0;

    // A fresh uniform draw 0..1.
    float u() { return random_.nextUnit(); }
    // The parameter is drawn this time: its group is enabled, or it is always drawn.
    bool isDrawn(int index) const;
    float value(int index) const;
    // Sends a value: the instrument's setParameter, then its parent's setChildParameter.
    void send(int index, float value);
    // Sends a drawn value, moved to the nearest step when the parameter's display type is
    // stepped (values between steps would show one thing and play another).
    void sendDrawn(int index, float value);
    // The step count of the parameter's present display type (0: continuous).
    int stepCount(int index) const;
    // One of the n + 1 steps of a stepped parameter, picked uniformly by x in 0..1.
    float pickStep(int index, float x) const;

    kxDSP* const instrument_;

private:
    void readValues(float* out) const;
    void step(bool forward);

    const int count_;
    const int* const groupOf_;
    RandomizeHistory history_;
    std::vector<RandomizerGroup> groups_;
    std::atomic<bool> session_{false};
    platform::RandomStream random_;
    std::unique_ptr<float[]> snapshot_; // one set of values, the buffer of every copy in and out
};

// The answer to the instrument's getData('rand'): the randomizer itself, *size its object size.
template <class Randomizer> const void* handOutRandomizer(Randomizer* randomizer, int* size) {
    if (size)
        *size = randomizer ? int(sizeof(Randomizer)) : 0;
    return static_cast<AbstractRandomizerModel*>(randomizer);
}

} // namespace Orb::Zx
