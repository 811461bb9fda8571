// The styled menus: schemes, the palette they make, the drawing of items, check boxes, arrows and
// separators checked on grabs, item sizes, sub-menu timing and the parentless-destruction line.
#include "kxRTAS/kxQtGUI/kxContextMenu.h"
#include "kxRTAS/kxQtGUI/kxStyle.h"
#include "platform/DebugOutput.h"
#include "tests/kxRTAS/kxQtGUI/WidgetFixtures.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QStyleOption>
#include <QWidget>

#include <functional>
#include <string>
#include <memory>

using namespace lumora::test;

namespace {

class kxContextMenuTest : public ::testing::Test {
protected:
    void SetUp() override { guiApp(); }
};

// Shows the menu at a fixed place and grabs it once Qt has laid it out and painted it.
QImage showAndGrab(QMenu& menu) {
    if (!menu.isVisible())
        menu.popup(QPoint(10, 10));
    QCoreApplication::processEvents();
    return menu.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

QRgb opaque(const QColor& c) {
    return c.rgb() | 0xff000000u;
}

struct BlendCount {
    int fill = 0, text = 0, other = 0;
};

// Sorts the pixels of r: the fill colour, near the text colour (3/4 of the way or more), or any
// colour that is not a blend of the two.
BlendCount countBlends(const QImage& img, const QRect& r, QColor text, QColor fill) {
    const qreal ratio = img.devicePixelRatio();
    BlendCount count;
    for (int y = int(r.top() * ratio); y < int((r.bottom() + 1) * ratio); ++y)
        for (int x = int(r.left() * ratio); x < int((r.right() + 1) * ratio); ++x) {
            const QRgb p = img.pixel(x, y);
            const int ch[3][3] = {{qRed(p), text.red(), fill.red()},
                                  {qGreen(p), text.green(), fill.green()},
                                  {qBlue(p), text.blue(), fill.blue()}};
            // The blend factor from the channel with the largest spread.
            int best = 0;
            for (int c = 1; c < 3; ++c)
                if (std::abs(ch[c][1] - ch[c][2]) > std::abs(ch[best][1] - ch[best][2]))
                    best = c;
            const double k = double(ch[best][0] - ch[best][2]) / (ch[best][1] - ch[best][2]);
            bool blend = k >= -0.02 && k <= 1.02;
            for (int c = 0; c < 3 && blend; ++c)
                blend = std::abs(ch[c][0] - (ch[c][2] + k * (ch[c][1] - ch[c][2]))) <= 3;
            if (!blend)
                ++count.other;
            else if (k < 0.02)
                ++count.fill;
            else if (k >= 0.75)
                ++count.text;
        }
    return count;
}

// The first logical column of r holding a pixel that is not colour c, or -1.
int firstColumnNot(const QImage& img, const QRect& r, QRgb c) {
    const qreal ratio = img.devicePixelRatio();
    for (int x = int(r.left() * ratio); x < int((r.right() + 1) * ratio); ++x)
        for (int y = int(r.top() * ratio); y < int((r.bottom() + 1) * ratio); ++y)
            if ((img.pixel(x, y) | 0xff000000u) != c)
                return int(x / ratio);
    return -1;
}

} // namespace

TEST_F(kxContextMenuTest, EveryClassHasItsSchemeAndTheMenuLook) {
    struct Case {
        const char* name;
        std::function<kxContextMenu*()> make;
        kxMenuColors colours;
    };
    const Case cases[] = {
        {"kxContextMenu", [] { return new kxContextMenu; }, kxContextMenu::kDefaultColors},
        {"CTesseraContextMenu", [] { return new CTesseraContextMenu; }, CTesseraContextMenu::kColors},
        {"CedarMenu", [] { return new CedarMenu; }, CedarMenu::kColors},
        {"LumoraMenu", [] { return new LumoraMenu; }, LumoraMenu::kColors},
        {"BirchMenu", [] { return new BirchMenu; }, BirchMenu::kColors},
        {"LarchMenu", [] { return new LarchMenu; }, LarchMenu::kColors},
        {"AlderMenu", [] { return new AlderMenu; }, AlderMenu::kColors},
        {"RowanMenu", [] { return new RowanMenu; }, RowanMenu::kColors},
        {"ElmwoodMenu", [] { return new ElmwoodMenu; }, ElmwoodMenu::kColors},
        {"HazelMenu", [] { return new HazelMenu; }, HazelMenu::kColors},
    };
    // The scheme table, spot-checked against the numbers themselves.
    EXPECT_EQ(LumoraMenu::kColors.text, QColor(69, 162, 56));
    EXPECT_EQ(LumoraMenu::kColors.separator, QColor(69, 162, 56, 128));
    EXPECT_EQ(kxContextMenu::kDefaultColors.text, QColor(155, 223, 17));
    EXPECT_EQ(kxContextMenu::kDefaultColors.separator, QColor(255, 255, 255, 128));
    EXPECT_EQ(RowanMenu::kColors.background, QColor(210, 210, 210));
    EXPECT_EQ(RowanMenu::kColors.disabledText, QColor(120, 120, 120));
    EXPECT_EQ(HazelMenu::kColors.text, QColor(2, 193, 235));
    EXPECT_EQ(ElmwoodMenu::kColors.frame, QColor(0, 223, 201));

    QWidget owner;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<kxContextMenu> menu(c.make());
        menu->setParent(&owner, menu->windowFlags()); // no "has no parent" line from this test
        EXPECT_STREQ(menu->metaObject()->className(), c.name);
        EXPECT_EQ(menu->colors().background, c.colours.background);
        EXPECT_EQ(menu->colors().text, c.colours.text);
        EXPECT_EQ(menu->colors().disabledText, c.colours.disabledText);
        EXPECT_EQ(menu->style(), kxStyle::instance());
        EXPECT_NEAR(menu->windowOpacity(), 0.9, 0.005); // stored in 8 bits
        EXPECT_EQ(menu->font().family(), QStringLiteral("Arial"));
        EXPECT_EQ(menu->font().pointSize(), 8);
        const QPalette& p = menu->palette();
        EXPECT_EQ(p.color(QPalette::Active, QPalette::ButtonText), c.colours.text);
        EXPECT_EQ(p.color(QPalette::Active, QPalette::Highlight), c.colours.text);
        EXPECT_EQ(p.color(QPalette::Active, QPalette::HighlightedText), c.colours.background);
        EXPECT_EQ(p.color(QPalette::Active, QPalette::Button), c.colours.background);
        EXPECT_EQ(p.color(QPalette::Disabled, QPalette::ButtonText), c.colours.disabledText);
        EXPECT_EQ(p.color(QPalette::Inactive, QPalette::Text), c.colours.disabledText);
        EXPECT_EQ(p.color(QPalette::Inactive, QPalette::Highlight), c.colours.text);
        // The panel roles paint nothing.
        EXPECT_EQ(p.brush(QPalette::Active, QPalette::Base).style(), Qt::NoBrush);
        EXPECT_EQ(p.brush(QPalette::Disabled, QPalette::Mid).style(), Qt::NoBrush);
    }
}

TEST_F(kxContextMenuTest, SelectedDisabledAndSeparatorItemsInTheProductScheme) {
    QWidget owner;
    LumoraMenu menu;
    menu.setParent(&owner, menu.windowFlags());
    QAction* plain = menu.addAction("Learn MIDI CC");
    QAction* selected = menu.addAction("Forget MIDI CC");
    QAction* disabled = menu.addAction("Invert");
    disabled->setEnabled(false);
    QAction* separator = menu.addSeparator();
    QMenu* sub = menu.addMenu("Limits");
    sub->addAction("Min");
    menu.popup(QPoint(10, 10));
    QCoreApplication::processEvents();
    menu.setActiveAction(selected);
    const QImage img = showAndGrab(menu);

    const QRgb green = qRgb(69, 162, 56), black = qRgb(0, 0, 0), grey = qRgb(80, 80, 80);
    const QRect selectedRect = menu.actionGeometry(selected);
    const QRect disabledRect = menu.actionGeometry(disabled);
    const QRect plainRect = menu.actionGeometry(plain);
    // Black text on green, grey 80 text on black, green text on black: every pixel of an item is
    // a blend of its two colours, and the text shows in strong pixels of its colour.
    struct Item {
        QRect rect;
        QColor text, fill;
    };
    for (const Item& item : {Item{selectedRect, Qt::black, QColor(green)}, Item{disabledRect, QColor(grey), Qt::black},
                             Item{plainRect, QColor(green), Qt::black}}) {
        const BlendCount count = countBlends(img, item.rect, item.text, item.fill);
        EXPECT_EQ(count.other, 0) << "item at y " << item.rect.top();
        EXPECT_GT(count.fill, item.rect.width() * item.rect.height() / 2);
        EXPECT_GT(count.text, 5);
    }
    (void)black;

    // The separator row is the background with a half-transparent green line from x1 + 5 to x2 - 9.
    const QRect sep = menu.actionGeometry(separator);
    const int cy = sep.top() + sep.height() / 2;
    const QRgb line = opaque(QColor(69 * 128 / 255, 162 * 128 / 255, 56 * 128 / 255));
    const auto near = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) <= 1 && std::abs(qGreen(a) - qGreen(b)) <= 1 &&
               std::abs(qBlue(a) - qBlue(b)) <= 1;
    };
    EXPECT_TRUE(near(logicalPixel(img, sep.left() + 5, cy), line));
    EXPECT_TRUE(near(logicalPixel(img, sep.right() - 9, cy), line));
    EXPECT_EQ(logicalPixel(img, sep.left() + 4, cy) | 0xff000000u, black);
    EXPECT_EQ(logicalPixel(img, sep.right() - 8, cy) | 0xff000000u, black);
    EXPECT_EQ(logicalPixel(img, sep.left() + 20, sep.top()) | 0xff000000u, black);

    // The sub-menu arrow: five rows at x2 - 8 of widths 2, 3, 4, 3, 2 around the centre line.
    const QRect subRect = menu.actionGeometry(sub->menuAction());
    const int x = subRect.right() - 8, scy = subRect.top() + subRect.height() / 2;
    const int widths[5] = {2, 3, 4, 3, 2};
    for (int row = 0; row < 5; ++row) {
        for (int dx = 0; dx < 5; ++dx) {
            const QRgb px = logicalPixel(img, x + dx, scy - 3 + row) | 0xff000000u;
            EXPECT_EQ(px, dx < widths[row] ? green : black) << "arrow row " << row << " column " << dx;
        }
    }
    // The border in the frame colour, the margins filled with the background.
    EXPECT_EQ(logicalPixel(img, 0, 0) | 0xff000000u, green);
    EXPECT_EQ(logicalPixel(img, menu.width() - 1, menu.height() - 1) | 0xff000000u, green);
    EXPECT_EQ(logicalPixel(img, 1, 1) | 0xff000000u, black);
}

TEST_F(kxContextMenuTest, OneCheckableItemMovesEveryTextAndDrawsTheBox) {
    QWidget owner;
    LumoraMenu menu;
    menu.setParent(&owner, menu.windowFlags());
    QAction* first = menu.addAction("Hold");
    QAction* checked = menu.addAction("Hold");
    checked->setCheckable(true);
    checked->setChecked(true);
    QAction* unchecked = menu.addAction("Hold");
    unchecked->setCheckable(true);
    const QImage img = showAndGrab(menu);
    const QRgb black = qRgb(0, 0, 0), green = qRgb(69, 162, 56);

    for (QAction* a : {first, checked, unchecked}) {
        const QRect r = menu.actionGeometry(a);
        // The text column, left of which only the check box may draw.
        const QRect textColumn(r.left() + 16, r.top(), r.width() - 16, r.height());
        const int x = firstColumnNot(img, textColumn, black);
        EXPECT_GE(x, r.left() + 20);
        EXPECT_LE(x, r.left() + 22);
    }
    // Same text, same place: the three texts are the same pixels.
    const QRect a = menu.actionGeometry(first), b = menu.actionGeometry(unchecked);
    const qreal ratio = img.devicePixelRatio();
    const QRect textA(QPoint(int((a.left() + 20) * ratio), int(a.top() * ratio)),
                      QPoint(int((a.right() + 1) * ratio) - 1, int((a.bottom() + 1) * ratio) - 1));
    EXPECT_EQ(img.copy(textA), img.copy(textA.translated(0, int((b.top() - a.top()) * ratio))));

    // The box: full corners at half strength, edges at full strength, a cross only when checked.
    const QRect u = menu.actionGeometry(unchecked), c = menu.actionGeometry(checked);
    const QRgb half = qRgb(69 * 128 / 255, 162 * 128 / 255, 56 * 128 / 255);
    const auto close = [](QRgb p, QRgb q) { return std::abs(qGreen(p) - qGreen(q)) <= 2; };
    EXPECT_TRUE(close(logicalPixel(img, u.left() + 5, u.top() + 1), half));
    EXPECT_EQ(logicalPixel(img, u.left() + 9, u.top() + 1) | 0xff000000u, green);
    EXPECT_EQ(logicalPixel(img, u.left() + 5, u.top() + 5) | 0xff000000u, green);
    EXPECT_EQ(logicalPixel(img, u.left() + 14, u.top() + 5) | 0xff000000u, green);
    EXPECT_EQ(logicalPixel(img, u.left() + 9, u.top() + 10) | 0xff000000u, green);
    EXPECT_EQ(logicalPixel(img, u.left() + 10, u.top() + 6) | 0xff000000u, black);
    EXPECT_GT(qGreen(logicalPixel(img, c.left() + 10, c.top() + 6)), 60);
    // A menu without checkable items starts its texts 5 pixels in.
    LumoraMenu plain;
    plain.setParent(&owner, plain.windowFlags());
    QAction* only = plain.addAction("Hold");
    const QImage plainImg = showAndGrab(plain);
    const QRect r = plain.actionGeometry(only);
    const int x = firstColumnNot(plainImg, r, black);
    EXPECT_GE(x, r.left() + 5);
    EXPECT_LE(x, r.left() + 7);
}

TEST_F(kxContextMenuTest, ItemSizesFollowTheMenuFont) {
    QWidget owner;
    kxContextMenu menu(&owner);
    QAction* a = menu.addAction("Learn");
    QAction* s = menu.addMenu("More")->menuAction();
    menu.ensurePolished();
    (void)menu.sizeHint();
    EXPECT_EQ(menu.actionGeometry(a).height(), menu.fontMetrics().height());

    QFont big(QStringLiteral("Arial"));
    big.setPointSize(20);
    menu.setFont(big);
    (void)menu.sizeHint();
    EXPECT_EQ(menu.actionGeometry(a).height(), QFontMetrics(big).height());
    // A sub-menu item is 10 pixels wider for the same text width; a minimum width wins.
    QStyleOptionMenuItem opt;
    opt.initFrom(&menu);
    opt.menuItemType = QStyleOptionMenuItem::Normal;
    opt.menuHasCheckableItems = false;
    QSize size;
    ASSERT_TRUE(menu.menuItemSize(&opt, QSize(40, 9), &size));
    EXPECT_EQ(size, QSize(50, QFontMetrics(big).height()));
    opt.menuItemType = QStyleOptionMenuItem::SubMenu;
    opt.menuHasCheckableItems = true;
    ASSERT_TRUE(menu.menuItemSize(&opt, QSize(40, 9), &size));
    EXPECT_EQ(size.width(), 75);
    menu.setMinimumItemWidth(120);
    EXPECT_EQ(menu.minimumWidth(), 120);
    ASSERT_TRUE(menu.menuItemSize(&opt, QSize(40, 9), &size));
    EXPECT_EQ(size.width(), 120);
    opt.menuItemType = QStyleOptionMenuItem::Separator;
    EXPECT_FALSE(menu.menuItemSize(&opt, QSize(40, 9), &size));
    (void)s;
}

TEST_F(kxContextMenuTest, AReusedMenuShowsNoTraceOfItsFormerItems) {
    QWidget owner;
    LumoraMenu menu;
    menu.setParent(&owner, menu.windowFlags());
    for (int i = 0; i < 6; ++i)
        menu.addAction(QStringLiteral("A rather long preset name number %1").arg(i));
    showAndGrab(menu);
    menu.hide();
    menu.clear();
    QAction* only = menu.addAction("Short");
    const QImage img = showAndGrab(menu);
    // Everything outside the one item is border (green) or background (black).
    const QRect item = menu.actionGeometry(only);
    const qreal ratio = img.devicePixelRatio();
    int stray = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            if (item.contains(QPoint(int(x / ratio), int(y / ratio))))
                continue;
            const QRgb p = img.pixel(x, y) | 0xff000000u;
            stray += p != qRgb(0, 0, 0) && p != qRgb(69, 162, 56) ? 1 : 0;
        }
    EXPECT_EQ(stray, 0);
}

TEST_F(kxContextMenuTest, SubMenusOpenAfterTheStyleDelay) {
    QWidget owner;
    LumoraMenu menu;
    menu.setParent(&owner, menu.windowFlags());
    menu.addAction("First");
    QMenu* sub = menu.addMenu("Presets");
    sub->addAction("Init");
    showAndGrab(menu);
    const QPoint at = menu.actionGeometry(sub->menuAction()).center();
    QMouseEvent move(QEvent::MouseMove, at, menu.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QElapsedTimer clock;
    clock.start();
    QCoreApplication::sendEvent(&menu, &move);
    qint64 openedAt = -1;
    while (clock.elapsed() < 2000 && openedAt < 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (sub->isVisible())
            openedAt = clock.elapsed();
    }
    ASSERT_GE(openedAt, 0) << "the sub-menu never opened";
    EXPECT_GE(openedAt, 250);
    menu.hide();
}

// On the debugger channel only: standard output stays the host's.
TEST_F(kxContextMenuTest, AMenuDeletedWithoutParentSaysSo) {
    std::string debug;
    platform::setDebugOutputSink([](const char* t, void* c) { *static_cast<std::string*>(c) += t; }, &debug);
    testing::internal::CaptureStdout();
    { LumoraMenu orphan; }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(debug, "kxContextMenu has no parent\n");
    debug.clear();
    QWidget owner;
    {
        auto* child = new kxContextMenu(&owner);
        auto* owned = new QObject;
        bool gone = false;
        QObject::connect(owned, &QObject::destroyed, [&] { gone = true; });
        child->addOwnedObject(owned);
        delete child;
        EXPECT_TRUE(gone);
    }
    platform::setDebugOutputSink(nullptr, nullptr);
    EXPECT_EQ(debug, "");
}

// A folder (submenu) entry that holds the checked item shows a dot where an item's box stands,
// not a crossed box; a folder that does not shows nothing there. Items keep their boxes.
TEST_F(kxContextMenuTest, AFolderHoldingTheCheckedItemShowsADotInsteadOfACrossedBox) {
    QWidget owner;
    LumoraMenu menu;
    menu.setParent(&owner, menu.windowFlags());
    LumoraMenu current, other;
    current.setTitle("Bass");
    other.setTitle("Lead");
    current.addAction("Deep");
    other.addAction("Bright");
    QAction* holding = menu.addMenu(&current);
    holding->setCheckable(true);
    holding->setChecked(true);
    QAction* empty = menu.addMenu(&other);
    empty->setCheckable(true);
    QAction* item = menu.addAction("Init");
    item->setCheckable(true);
    item->setChecked(true);
    const QImage img = showAndGrab(menu);
    const QRgb black = qRgb(0, 0, 0);
    const auto at = [&](QAction* a, int dx, int dy) {
        const QRect r = menu.actionGeometry(a);
        return logicalPixel(img, r.left() + dx, r.top() + dy) | 0xff000000u;
    };
    // The dot's centre is lit; where a box's edges and a cross's ends would be stays dark.
    EXPECT_GT(qGreen(at(holding, 10, 6)), 100);
    for (const QPoint& box : {QPoint(9, 1), QPoint(5, 5), QPoint(14, 5), QPoint(9, 10), QPoint(6, 2), QPoint(13, 9)}) {
        EXPECT_EQ(at(holding, box.x(), box.y()), black) << box.x() << "," << box.y();
        EXPECT_EQ(at(empty, box.x(), box.y()), black) << box.x() << "," << box.y();
    }
    EXPECT_EQ(at(empty, 10, 6), black);
    // An item's box and cross are as before.
    EXPECT_NE(at(item, 5, 5), black);
    EXPECT_NE(at(item, 7, 3), black);
}
