// The styled popup menus under the X pointer: an open menu holds the pointer, so a click outside
// closes it without choosing; a sub-menu opens once the pointer has rested on its item for the
// style's delay and closes when the pointer moves on to another item; a click in the sub-menu
// chooses its item and closes both menus.
#include "kxRTAS/kxQtGUI/kxContextMenu.h"
#include "kxRTAS/kxQtGUI/kxStyle.h"
#include "tests/kxRTAS/kxQtGUI/x11/PointerDriver.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QElapsedTimer>

#include <functional>
#include <utility>
#include <vector>

using namespace lumora::test;

namespace {

// Calls seen() each time the watched object receives an event of the type.
class EventWatch : public QObject {
public:
    EventWatch(QObject* watched, QEvent::Type type, std::function<void()> seen)
        : type_(type), seen_(std::move(seen)) {
        watched->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == type_)
            seen_();
        return false;
    }

private:
    QEvent::Type type_;
    std::function<void()> seen_;
};

// The product's menu, parented to the window: "First", the sub-menu "Presets" ("Init", "Dark")
// and "Last", opened at (200, 200) of the screen; the items chosen, in order.
class PopupMenu : public PointerTest {
protected:
    void SetUp() override {
        PointerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        showWindow(100, 100, 300, 200);
        menu = new LumoraMenu;
        menu->setParent(top_.get(), menu->windowFlags());
        first = menu->addAction("First");
        sub = menu->addMenu("Presets");
        init = sub->addAction("Init");
        dark = sub->addAction("Dark");
        last = menu->addAction("Last");
        QObject::connect(menu, &QMenu::triggered, [this](QAction* a) { chosen.push_back(a); });
        menu->popup(QPoint(200, 200));
        ASSERT_TRUE(waitUntil([&] { return menu->windowHandle() && menu->windowHandle()->isExposed(); }))
            << "the menu was never shown";
    }
    QPoint itemOf(QMenu* m, QAction* a) const { return m->mapToGlobal(m->actionGeometry(a).center()); }
    // Moves the pointer onto an item and waits until its menu has made it the active one. A menu
    // takes the motion that brings the pointer into it for the one the window system makes up on
    // entering, and ignores it: as a hand would, the pointer goes on moving within the item until
    // the menu has taken it.
    void enter(QMenu* m, QAction* a) {
        const QPoint at = itemOf(m, a);
        ASSERT_EQ(xdotool(moveTo(at)), 0);
        ASSERT_TRUE(waitUntil([&] { return m->activeAction() == a || m->underMouse(); }))
            << "the pointer never reached the menu";
        for (int i = 1; i <= kNudges && m->activeAction() != a; ++i) {
            ASSERT_EQ(xdotool(moveTo(at + QPoint(i % 2, 0))), 0);
            waitUntil([&] { return m->activeAction() == a; }, kNudgeWaitMs);
        }
        ASSERT_EQ(m->activeAction(), a) << a->text().toStdString() << " never became the active item";
    }
    static constexpr int kNudges = 40, kNudgeWaitMs = 500;

    kxContextMenu* menu = nullptr;
    QMenu* sub = nullptr;
    QAction *first = nullptr, *init = nullptr, *dark = nullptr, *last = nullptr;
    std::vector<QAction*> chosen;
};

} // namespace

TEST_F(PopupMenu, AnOpenMenuHoldsThePointerAndAClickOutsideClosesItWithoutChoosing) {
    EXPECT_TRUE(waitUntil([&] { return other_->pointerHeldElsewhere(); }))
        << "the open menu does not hold the pointer";
    enter(menu, first);
    // Far from the menu and from the window: without the menu's grab the click would go to the
    // screen's root and the menu would stay open.
    ASSERT_EQ(xdotool(moveTo({900, 700}) + "click 1"), 0);
    EXPECT_TRUE(waitUntil([&] { return !menu->isVisible(); })) << "the click outside did not close the menu";
    EXPECT_TRUE(chosen.empty());
    EXPECT_TRUE(waitUntil([&] { return !other_->pointerHeldElsewhere(); }))
        << "the closed menu still holds it";
}

TEST_F(PopupMenu, ASubMenuOpensAfterTheDelayAndClosesWhenThePointerMovesOn) {
    enter(menu, first);
    // From the moment the menu takes the pointer onto the item to the sub-menu's showing.
    QElapsedTimer clock;
    clock.start();
    qint64 enteredAt = -1, shownAt = -1;
    QObject watching;
    QObject::connect(menu, &QMenu::hovered, &watching, [&](QAction* a) {
        if (a == sub->menuAction() && enteredAt < 0)
            enteredAt = clock.elapsed();
    });
    EventWatch shown(sub, QEvent::Show, [&] {
        if (shownAt < 0)
            shownAt = clock.elapsed();
    });
    enter(menu, sub->menuAction());
    ASSERT_TRUE(waitUntil([&] { return sub->isVisible(); })) << "the sub-menu never opened";
    ASSERT_GE(enteredAt, 0);
    EXPECT_GE(shownAt - enteredAt, kxStyle::kSubMenuPopupDelayMs) << "opened too early";
    EXPECT_EQ(menu->activeAction(), sub->menuAction());

    enter(menu, last);
    EXPECT_TRUE(waitUntil([&] { return !sub->isVisible(); })) << "the sub-menu stayed open on another item";
    EXPECT_TRUE(menu->isVisible());
    EXPECT_TRUE(chosen.empty());

    // Back onto its item, it opens again.
    enter(menu, sub->menuAction());
    EXPECT_TRUE(waitUntil([&] { return sub->isVisible(); })) << "the sub-menu did not open a second time";
}

TEST_F(PopupMenu, AClickOnASubMenuItemChoosesItAndClosesBothMenus) {
    enter(menu, sub->menuAction());
    ASSERT_TRUE(waitUntil([&] { return sub->isVisible(); })) << "the sub-menu never opened";
    ASSERT_TRUE(waitUntil([&] { return sub->windowHandle() && sub->windowHandle()->isExposed(); }));
    enter(sub, init);
    enter(sub, dark);
    ASSERT_EQ(xdotool(QStringLiteral("click 1")), 0);
    EXPECT_TRUE(waitUntil([&] { return !chosen.empty(); })) << "the click chose nothing";
    EXPECT_EQ(chosen, std::vector<QAction*>{dark});
    EXPECT_TRUE(waitUntil([&] { return !menu->isVisible() && !sub->isVisible(); })) << "a menu stayed open";
    EXPECT_TRUE(waitUntil([&] { return !other_->pointerHeldElsewhere(); }))
        << "the closed menus still hold it";
}
