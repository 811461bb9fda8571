// The product combo box replaces its list once, at the first opening, with the shared dark
// palette, the green highlight and the small font.
#include "kxRTAS/kxQtGUI/kxApplication.h"
#include "product/gui/LumoraMaxComboBox.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QListView>
#include <QPointer>

TEST(LumoraMaxComboBox, ReplacesItsListOnceWithTheSharedLook) {
    kxApplication::createIfNone();
    QWidget panel;
    LumoraMaxComboBox first(&panel), second(&panel);
    for (LumoraMaxComboBox* box : {&first, &second})
        box->addItems({"Poly", "Mono", "Legato"});
    panel.show();

    QPointer<QAbstractItemView> original = first.view();
    first.showPopup();
    QAbstractItemView* replaced = first.view();
    ASSERT_NE(replaced, nullptr);
    EXPECT_NE(replaced, original.data());
    EXPECT_TRUE(original.isNull()); // the combo box owned and dropped the old list
    EXPECT_NE(qobject_cast<QListView*>(replaced), nullptr);
    EXPECT_TRUE(static_cast<QListView*>(replaced)->uniformItemSizes());
    EXPECT_FALSE(first.delegatePending());
    const QPalette p = replaced->palette();
    EXPECT_EQ(p.color(QPalette::Active, QPalette::Highlight), QColor(69, 162, 56));
    EXPECT_EQ(p.color(QPalette::Active, QPalette::HighlightedText), QColor(Qt::black));
    EXPECT_EQ(p.color(QPalette::Active, QPalette::Base), QColor(Qt::black));
    EXPECT_EQ(p.color(QPalette::Disabled, QPalette::Text), QColor(80, 80, 80));
    EXPECT_EQ(replaced->font().family(), "Arial");
    EXPECT_EQ(replaced->font().pointSize(), 8);
    ASSERT_NE(replaced->window(), nullptr); // the popup that holds the list
    EXPECT_NEAR(replaced->window()->windowOpacity(), 0.9, 0.01);
    first.hidePopup();

    first.showPopup(); // later openings keep the list
    EXPECT_EQ(first.view(), replaced);
    first.hidePopup();

    second.showPopup();
    EXPECT_NE(second.view(), replaced);
    EXPECT_EQ(second.view()->palette(), replaced->palette());
    second.hidePopup();
    // One palette pair and one font for the process.
    EXPECT_EQ(&LumoraMaxComboBox::listPalette(), &LumoraMaxComboBox::listPalette());
    EXPECT_EQ(LumoraMaxComboBox::delegatePalette().color(QPalette::Active, QPalette::Text), QColor(69, 162, 56));
}
