/*
 * Tests how an assignment maps source values to destination values in its modes, how assignments
 * link into chains, and how the owned string treats its length argument. The mode test feeds each
 * sequence to one object in order, because some modes depend on the value left by earlier calls.
 */
#include "engine/core/ZxAssignment.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Orb::Zx;

// The eleven modes: a sequence of source values and the destination values they give.
TEST(ZxAssignment, ElevenModes) {
    constexpr float N = ZxAssignment::kNoChange;
    struct Case {
        int mode;
        std::vector<float> inputs;
        std::vector<float> outputs;
        // What sourceValue must hold after the last input; it differs by mode and is 0.5 where the
        // mode leaves it alone.
        float finalSource;
    };
    // min 0.2, max 0.8 throughout; -1/126 is a key release.
    const float rel = -1.0f / 126.0f;
    // Linear does not clamp, so a release gives 0.2 - 0.6/126, about 0.1952. Switch goes to max
    // from 0.5 upward, inclusive. Toggle flips on each press and ignores releases: 0.8, no change,
    // 0.2, no change, 0.8, with the source left at 1.
    for (const Case& c : {
             Case{ZxAssignment::kLinear, {0.0f, 0.5f, 1.0f, rel}, {0.2f, 0.5f, 0.8f, 0.2f + 0.6f * rel}, rel},
             Case{ZxAssignment::kSwitch, {0.49f, 0.5f, rel}, {0.2f, 0.8f, 0.2f}, rel},
             Case{ZxAssignment::kRelative, {0.3f, rel}, {0.3f, rel}, rel},
             Case{ZxAssignment::kProportional, {0.3f, rel}, {0.3f, rel}, 0.5f},
             Case{ZxAssignment::kCurrent, {0.1f, rel}, {0.8f, N}, 1.0f},
             Case{ZxAssignment::kTrigger, {0.1f, rel}, {0.8f, N}, 0.0f},
             Case{ZxAssignment::kToggle, {0.1f, rel, 0.1f, rel, 0.1f}, {0.8f, N, 0.2f, N, 0.8f}, 1.0f},
             Case{ZxAssignment::kHeld, {0.1f, rel}, {0.8f, 0.2f}, 0.0f},
             Case{ZxAssignment::kVelocity, {0.5f, rel}, {0.5f, N}, 0.0f},
             Case{ZxAssignment::kGlide, {0.7f}, {0.7f}, 0.5f},
             Case{ZxAssignment::kDrumPad, {0.7f}, {0.7f}, 0.5f},
         }) {
        ZxAssignment a;
        a.min = 0.2f;
        a.max = 0.8f;
        a.mode = c.mode;
        // Marked as default so that the check after the loop can show that mapping a value removes
        // the mark.
        a.isDefault = 1;
        for (size_t i = 0; i < c.inputs.size(); ++i)
            EXPECT_NEAR(a.mapValue(c.inputs[i]), c.outputs[i], 1e-6f)
                << ZxAssignment::modeName(c.mode) << " step " << i;
        EXPECT_NEAR(a.sourceValue, c.finalSource, 1e-6f) << ZxAssignment::modeName(c.mode);
        EXPECT_FALSE(a.isUntouchedDefault());
        EXPECT_EQ(ZxAssignment::modeFromName(ZxAssignment::modeName(c.mode)), c.mode);
    }
    // Inactive: no change, and the default mark stays.
    ZxAssignment off;
    off.active = 0;
    off.isDefault = 1;
    EXPECT_EQ(off.mapValue(0.7f), N);
    EXPECT_TRUE(off.isUntouchedDefault());
    EXPECT_EQ(ZxAssignment::modeFromName("Bogus"), -1);
}

TEST(ZxAssignment, ChainsAndRelativeOffset) {
    // Allocated with new because deleting the head deletes the assignments linked behind it.
    auto* head = new ZxAssignment;
    auto* second = new ZxAssignment;
    auto* third = new ZxAssignment;
    head->append(second);
    head->append(third);
    // Linking it a second time would close the chain into a loop.
    head->append(second); // already linked: ignored
    EXPECT_EQ(head->next, second);
    EXPECT_EQ(second->next, third);
    EXPECT_EQ(third->next, nullptr);
    delete head; // deletes the whole chain (the sanitizer reports leaks)

    ZxAssignment r;
    r.sourceValue = 0.5f;
    // A source at 0.5 is the neutral centre, and full scale gives an offset of 1.
    EXPECT_FLOAT_EQ(r.relativeOffset(), 0.0f);
    r.sourceValue = 1.0f;
    EXPECT_FLOAT_EQ(r.relativeOffset(), 1.0f);
}

TEST(ZxOwnedString, Assign) {
    ZxOwnedString s;
    EXPECT_FALSE(s.assign(nullptr, 3));
    // A length of 0 means measure the text and count its terminator: 3 + 1 = 4.
    EXPECT_TRUE(s.assign("abc", 0));
    EXPECT_EQ(s.length(), 4);
    EXPECT_STREQ(s.data(), "abc");
    EXPECT_TRUE(s.assign("xy", 2));
    // An explicit length is stored as given, with no terminator counted, so the content is checked
    // by index.
    EXPECT_EQ(s.length(), 2);
    EXPECT_EQ(s.data()[1], 'y');
    // A negative length clears the string and still reports success, whereas null data with a
    // positive length was refused above.
    EXPECT_TRUE(s.assign("z", -1));
    EXPECT_EQ(s.data(), nullptr);
    EXPECT_EQ(s.length(), 0);
}
