/*
 * Checks what a control relies on when it drives an action through Qt's meta-object: trigger can
 * be invoked by name and hands back its bool, the start and end signals bracket the work, and the
 * casts by name reach both the action and its attribute interface.
 */
#include "kxRTAS/kxQtGUI/Action.h"

#include <gtest/gtest.h>

namespace {
struct Plain : Action {
    int triggers = 0;
    bool trigger() override {
        emit triggerStart();
        ++triggers;
        emit triggerEnd();
        return true;
    }
};
} // namespace

TEST(Action, ProtocolAndCastsByName) {
    Plain action;
    action.setName("Go");
    EXPECT_EQ(action.name(), "Go");
    QStringList order;
    QObject::connect(&action, &Action::triggerStart, [&] { order << "start"; });
    QObject::connect(&action, &Action::triggerEnd, [&] { order << "end"; });
    // Through the meta-object, as a control's signal reaches it.
    bool result = false;
    // Sender and receiver share a thread, so the call runs directly: result and order are filled
    // before the next line.
    ASSERT_TRUE(QMetaObject::invokeMethod(&action, "trigger", Q_RETURN_ARG(bool, result)));
    EXPECT_TRUE(result);
    EXPECT_EQ(action.triggers, 1);
    EXPECT_EQ(order, (QStringList{"start", "end"}));
    EXPECT_FALSE(action.untrigger());

    EXPECT_EQ(action.qt_metacast("Action"), static_cast<void*>(static_cast<Action*>(&action)));
    EXPECT_EQ(action.qt_metacast("orb::INode::IAttribute"),
              static_cast<void*>(static_cast<orb::INode::IAttribute*>(&action)));
    EXPECT_EQ(action.qt_metacast("Unrelated"), nullptr);
    orb::INode::IAttribute* attribute = &action;
    EXPECT_EQ(dynamic_cast<Action*>(attribute), &action);
}
