// The module skeleton: values handed to the audio thread once per block at their last value,
// refused when NaN and held to 0..1, display types that follow a value changed on the main thread.
#include "engine/core/ZxModule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "framework/Observer.h"
#include "framework/kxParameterType.h"
#include "framework/kxStreamInfo.h"

namespace {

const kxParameterTypeString kShapeList("Sine|Square");
const kxParameterTypePercent kPercent("%.0f", "%", 0.0f, 100.0f);
const kxParameterTypeFloat kSemitones("%.0f", "semi", -12.0f, 12.0f);

class Probe : public Orb::Zx::ZxModule<Probe, kxDSP> {
public:
    enum Parameter { kShape, kAmount, kParameterCount };
    static const kxParameterInfo kParameters[kParameterCount];
    using ZxModule::ZxModule;

    void applyParameter(int index, float value) { applied.push_back({index, value}); }
    // Amount shows semitones while the shape is Square.
    static const kxParameterType* displayType(int index, const float* values) {
        if (index == kAmount && values[kShape] > 0.5f)
            return &kSemitones;
        return kParameters[index].type;
    }
    void process(const float**, float**, int, unsigned*, int) override { takeParameters(); }

    struct Applied {
        int index;
        float value;
        bool operator==(const Applied&) const = default;
    };
    std::vector<Applied> applied;
};

const kxParameterInfo Probe::kParameters[kParameterCount] = {
    {.index = kShape, .id = "Shape", .defaultValue = 0.0f, .name = "Shape", .type = &kShapeList},
    {.index = kAmount, .id = "Amount", .defaultValue = 0.5f, .name = "Amount", .type = &kPercent},
};

struct DisplayCounter : kxObserver {
    int displayChanges = 0;
    void notify(kxDSP*, int event, int, float, const void*, int) override {
        displayChanges += event == kxEventDisplay;
    }
};

void block(Probe& p) {
    unsigned status = 0;
    p.process(nullptr, nullptr, 0, &status, 0);
}

} // namespace

TEST(ZxModule, ValuesReachTheAudioThreadAtTheNextBlockOnceAtTheirLastValue) {
    kxStreamInfo info;
    std::unique_ptr<kxDSP> owner(Probe::create(nullptr, &info));
    auto& p = static_cast<Probe&>(*owner);
    p.applied.clear();
    p.setParameter(Probe::kAmount, 0.25f);
    p.setParameter(Probe::kAmount, 0.75f);
    EXPECT_TRUE(p.applied.empty()); // nothing before the block
    block(p);
    EXPECT_EQ(p.applied, (std::vector<Probe::Applied>{{Probe::kAmount, 0.75f}}));
    block(p);
    EXPECT_EQ(p.applied.size(), 1u); // taken once

    // NaN changes nothing; out of range is held at the ends; other indexes are ignored.
    p.applied.clear();
    p.setParameter(Probe::kAmount, std::numeric_limits<float>::quiet_NaN());
    p.setParameter(Probe::kShape, 7.0f);
    p.setParameter(5, 0.5f);
    block(p);
    EXPECT_EQ(p.applied, (std::vector<Probe::Applied>{{Probe::kShape, 1.0f}}));
    EXPECT_FLOAT_EQ(p.getParameter(Probe::kAmount), 0.75f);

    // From another thread the same way.
    p.applied.clear();
    std::thread setter([&] { p.setParameter(Probe::kAmount, 0.1f); });
    setter.join();
    block(p);
    EXPECT_EQ(p.applied, (std::vector<Probe::Applied>{{Probe::kAmount, 0.1f}}));
}

TEST(ZxModule, DisplayTypesFollowOnTheMainThread) {
    kxStreamInfo info;
    std::unique_ptr<kxDSP> owner(Probe::create(nullptr, &info));
    auto& p = static_cast<Probe&>(*owner);
    DisplayCounter counter;
    p.ensureObserverChain()->addObserver(&counter);
    auto shown = [&] {
        const kxParameterType* type = p.getParameterInfo(Probe::kAmount)->type;
        return type;
    };
    EXPECT_EQ(shown(), &kPercent);
    p.setParameter(Probe::kShape, 1.0f); // main thread: at once
    EXPECT_EQ(shown(), static_cast<const kxParameterType*>(&kSemitones));
    EXPECT_EQ(counter.displayChanges, 1);

    std::thread audio([&] { p.setParameter(Probe::kShape, 0.0f); });
    audio.join();
    EXPECT_EQ(shown(), static_cast<const kxParameterType*>(&kSemitones)); // not from that thread
    p.idle();
    EXPECT_EQ(shown(), &kPercent);
    EXPECT_EQ(counter.displayChanges, 2);
    p.ensureObserverChain()->removeObserver(&counter);
}
