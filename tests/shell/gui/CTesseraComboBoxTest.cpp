// The shell combo box: its list delegate is installed once, at the first popup, and a palette of
// white text on a light base lists its items in black.
#include "shell/gui/CTesseraComboBox.h"
#include "tests/shell/gui/ShellGuiTestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QPainter>

TEST(CTesseraComboBox, InstallsItsDelegateOnceAndListsWhiteOnLightInBlack) {
    lumora::test::GuiAppFirst app;
    struct Case {
        const char* what;
        QColor text, base, listed;
    } cases[] = {
        {"white on white", Qt::white, Qt::white, Qt::black},
        {"white on black", Qt::white, Qt::black, Qt::white},
        {"black on white", Qt::black, Qt::white, Qt::black},
    };
    for (const Case& c : cases) {
        QWidget window;
        CTesseraComboBox box(&window);
        box.addItems({"Saw", "Square"});
        QPalette palette = box.palette();
        palette.setColor(QPalette::Text, c.text);
        palette.setColor(QPalette::Base, c.base);
        box.setPalette(palette);
        window.show();
        EXPECT_TRUE(box.delegatePending());
        box.showPopup();
        box.hidePopup();
        QAbstractItemDelegate* delegate = box.view()->itemDelegate();
        ASSERT_TRUE(dynamic_cast<CTesseraComboBox::CTesseraComboBoxListDelegate*>(delegate)) << c.what;
        EXPECT_EQ(box.view()->palette().color(QPalette::Active, QPalette::Text), c.listed) << c.what;
        box.showPopup();
        box.hidePopup();
        EXPECT_EQ(box.view()->itemDelegate(), delegate) << c.what;
        EXPECT_FALSE(box.delegatePending());

        // The item is drawn as its text alone, in the listed colour.
        QImage image(120, 20, QImage::Format_ARGB32_Premultiplied);
        image.fill(c.listed == Qt::black ? Qt::white : Qt::black);
        QPainter p(&image);
        QStyleOptionViewItem option;
        option.rect = image.rect();
        option.state = QStyle::State_Enabled | QStyle::State_Active;
        delegate->paint(&p, option, box.model()->index(0, 0));
        p.end();
        bool textDrawn = false;
        for (int y = 0; y < image.height() && !textDrawn; ++y)
            for (int x = 0; x < image.width() && !textDrawn; ++x)
                textDrawn = image.pixel(x, y) == c.listed.rgb();
        EXPECT_TRUE(textDrawn) << c.what;
    }
}
