// The toolkit's style: one per process, custom scroll bars from sixteen layers, menu hooks and
// hints.
#include "kxRTAS/kxQtGUI/kxMenuInfo.h"
#include "kxRTAS/kxQtGUI/kxStyle.h"
#include "kxRTAS/kxQtGUI/kxStyleInfo.h"
#include "tests/kxRTAS/kxQtGUI/PixelTestSupport.h"
#include "tests/support/PainterWidget.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QScrollBar>
#include <QStyleOption>

using lumora::test::PainterWidget;
using lumora::test::solidImage;

namespace {

// A skinned widget with a vertical scroll bar inside a container, as the list box has it.
struct ScrolledWidget : PainterWidget, kxScrollbarInfo {
    // The bar's parent is the inner container, not this widget, so finding the info from the bar
    // means climbing past a parent that has none. PainterWidget is listed first among the bases
    // and is therefore complete when kxScrollbarInfo receives the pointer.
    ScrolledWidget() : kxScrollbarInfo(this) {
        inner = new QWidget(this);
        bar = new QScrollBar(Qt::Vertical, inner);
        bar->setRange(0, 100);
        bar->setPageStep(10);
    }
    // Both pointers are non-owning: Qt's parent chain deletes the container and the bar along with
    // the widget.
    QWidget* inner;
    QScrollBar* bar;
};

class kxStyleTest : public ::testing::Test {
protected:
    // Qt needs an application object before the first widget; the tests create their widgets as
    // locals, after this has run.
    void SetUp() override { lumora::test::guiApp(); }
};

// A menu that only answers the queries.
struct QuietMenu : QMenu, kxMenuInfo {
    bool drawsMenuItems() const override { return false; }
};

} // namespace

// Neither widget is given a style here, so matching pointers show that painters pick up the shared
// instance by themselves.
TEST_F(kxStyleTest, OneStylePerProcessOnEveryPainter) {
    PainterWidget a, b;
    EXPECT_EQ(a.style(), kxStyle::instance());
    EXPECT_EQ(b.style(), kxStyle::instance());
    EXPECT_EQ(kxStyle::instance()->styleHint(QStyle::SH_Menu_SubMenuPopupDelay), 256);
    EXPECT_TRUE(kxStyle::instance()->styleHint(QStyle::SH_Menu_SloppySubMenus));
    EXPECT_TRUE(kxStyle::instance()->styleHint(QStyle::SH_Menu_MouseTracking));
    EXPECT_TRUE(kxStyle::instance()->styleHint(QStyle::SH_ComboBox_ListMouseTracking));
}

TEST_F(kxStyleTest, CustomScrollBarsTakeTheirWidthFromTheInfo) {
    ScrolledWidget w;
    // Measured before the custom bar is switched on, as the width to compare with later.
    const int standard = w.bar->sizeHint().width();
    // The info is found even while custom drawing is off, whereas customScrollbarInfo gives null
    // until it is on. The cast picks the kxScrollbarInfo part of the object, whose address can
    // differ from that of the widget.
    EXPECT_EQ(kxStyle::findScrollbarInfo(w.bar), static_cast<kxScrollbarInfo*>(&w));
    EXPECT_EQ(kxStyle::customScrollbarInfo(w.bar), nullptr);
    w.setCustomScrollbar(true);
    EXPECT_EQ(w.bar->style(), kxStyle::instance());
    EXPECT_EQ(w.bar->sizeHint().width(), 15);
    // Guards the check above: if the standard bar were 15 wide too, that check would prove
    // nothing.
    EXPECT_NE(standard, 15);
    struct Case {
        int set, got;
    };
    // Widths are limited to 0..100: 250 becomes 100, -5 becomes 0, and 22 is kept. The style's
    // metric has to follow the stored value, with the widget alone and no option to go by.
    for (Case c : {Case{250, 100}, Case{-5, 0}, Case{22, 22}}) {
        w.setScrollBarWidth(c.set);
        EXPECT_EQ(w.scrollBarWidth(), c.got);
        EXPECT_EQ(kxStyle::instance()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, w.bar), c.got);
    }
    // The sixteen layers are records of the painter, numbered after its eight layers.
    EXPECT_EQ(w.recordNumber(w.scrollBarLayerAt(0)), 9);
    // Record numbers count from one, so index 15 is 8 + 15 + 1 = 24. The next index is past the
    // end and gives null.
    EXPECT_EQ(w.recordNumber(w.scrollBarLayerAt(15)), 24);
    EXPECT_EQ(w.scrollBarLayerAt(16), nullptr);
    // With the flag set the piece comes from the second group of eight: Up is at place 3, hence
    // index 11. The vertical bars drawn below pass false.
    EXPECT_EQ(&w.scrollBarLayer(kxScrollbarInfo::Up, true), w.scrollBarLayerAt(8 + 3));
}

TEST_F(kxStyleTest, PressedButtonsShowTheirPressedLayerOnly) {
    ScrolledWidget w;
    w.resize(30, 120);
    // The container is offset by 10 pixels, so the bar's own coordinates differ from those of the
    // skinned widget.
    w.inner->setGeometry(10, 0, 20, 120);
    w.setCustomScrollbar(true);
    w.bar->setGeometry(0, 0, 15, 120);
    const struct {
        kxScrollbarInfo::Piece piece;
        QRgb colour;
    } looks[] = {{kxScrollbarInfo::Up, 0xff0000ff},          {kxScrollbarInfo::PressedUp, 0xffff0000},
                 {kxScrollbarInfo::Down, 0xff00ff00},        {kxScrollbarInfo::PressedDown, 0xffffff00},
                 {kxScrollbarInfo::Slider, 0xff808080},      {kxScrollbarInfo::SliderFrame, 0xff202020}};
    // Each piece gets its own solid colour under its own cache key, so a single pixel tells which
    // layer was drawn.
    for (const auto& l : looks) {
        const QString key = QStringLiteral("fx/sb%1.png").arg(int(l.piece));
        kxPixmapCache::instance().insert(key) = solidImage(15, 15, l.colour);
        w.scrollBarLayer(l.piece, false).fromString(
            "#OBJECT#RenderData:bumpLeft[int]=0;bumpTop[int]=0;pixmapAnimation[QString]=" + key + ";", true);
    }
    QStyleOptionSlider opt;
    // Copies the bar's current rectangle into the option, so the geometry has to be set before
    // this.
    opt.initFrom(w.bar);
    opt.orientation = Qt::Vertical;
    opt.minimum = 0;
    opt.maximum = 100;
    opt.pageStep = 10;
    opt.sliderPosition = opt.sliderValue = 50;
    opt.subControls = QStyle::SC_All;
    // The lambda changes the shared option. It sets the active part and either adds or clears the
    // sunken bit on each call, so no press carries over from the call before.
    const auto draw = [&](QStyle::SubControls active, bool sunken) {
        opt.activeSubControls = active;
        opt.state = sunken ? (opt.state | QStyle::State_Sunken) : (opt.state & ~QStyle::State_Sunken);
        QImage img(15, 120, QImage::Format_ARGB32_Premultiplied);
        img.fill(0);
        QPainter p(&img);
        kxStyle::instance()->drawComplexControl(QStyle::CC_ScrollBar, &opt, &p, w.bar);
        return img;
    };
    // The rectangles come from the style itself, so the pixel checks don't depend on a hard-coded
    // button size.
    const QRect up = kxStyle::instance()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSubLine, w.bar);
    const QRect down = kxStyle::instance()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarAddLine, w.bar);
    ASSERT_TRUE(up.isValid() && down.isValid());
    const QPoint upMid = up.center(), downMid = down.center();
    QImage img = draw(QStyle::SC_None, false);
    EXPECT_EQ(img.pixel(upMid), 0xff0000ffu);
    EXPECT_EQ(img.pixel(downMid), 0xff00ff00u);
    img = draw(QStyle::SC_ScrollBarSubLine, true);
    EXPECT_EQ(img.pixel(upMid), 0xffff0000u);
    // Sunken applies to the active part alone: the other button keeps its normal colour.
    EXPECT_EQ(img.pixel(downMid), 0xff00ff00u);
    img = draw(QStyle::SC_ScrollBarSubLine, false); // hovering is not pressing
    EXPECT_EQ(img.pixel(upMid), 0xff0000ffu);
    img = draw(QStyle::SC_ScrollBarAddLine, true);
    EXPECT_EQ(img.pixel(downMid), 0xffffff00u);
    const QRect slider = kxStyle::instance()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, w.bar);
    // The slider's grey has to show here, not the darker one of SliderFrame.
    EXPECT_EQ(img.pixel(slider.center()), 0xff808080u);
    lumora::test::writeSideBySide(draw(QStyle::SC_None, false), img, "scrollBar");
}

// In handle mode 1 the image is as large as the bar and stays fixed, and the slider acts as a
// window onto it. A pixel under the slider must therefore equal the image's pixel at the same
// coordinates.
TEST_F(kxStyleTest, WholeWidgetHandleShowsThePartUnderTheSlider) {
    ScrolledWidget w;
    w.resize(15, 120);
    w.setCustomScrollbar(true);
    w.setHandleDrawMode(1);
    w.bar->setGeometry(0, 0, 15, 120);
    kxPixmapCache::instance().insert("fx/handle.png") = lumora::test::coordinateImage(15, 120);
    w.scrollBarLayer(kxScrollbarInfo::Slider, false)
        .fromString("#OBJECT#RenderData:pixmapAnimation[QString]=fx/handle.png;", true);
    QStyleOptionSlider opt;
    opt.initFrom(w.bar);
    opt.orientation = Qt::Vertical;
    opt.maximum = 100;
    opt.pageStep = 10;
    opt.subControls = QStyle::SC_All;
    QRgb seen[2];
    for (int i = 0; i < 2; ++i) {
        // Values 0 and 90 put the slider near opposite ends of the track.
        opt.sliderPosition = opt.sliderValue = i * 90;
        QImage img(15, 120, QImage::Format_ARGB32_Premultiplied);
        img.fill(0);
        QPainter p(&img);
        kxStyle::instance()->drawComplexControl(QStyle::CC_ScrollBar, &opt, &p, w.bar);
        p.end();
        const QRect slider =
            kxStyle::instance()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, w.bar);
        ASSERT_TRUE(slider.isValid());
        seen[i] = img.pixel(slider.center());
        EXPECT_EQ(seen[i], lumora::test::coordinateImage(15, 120).pixel(slider.center()));
        // Two pixels beyond the slider, on the side with free track (below it at 0, above it at
        // 90), nothing may be drawn, so the rest of the image stays hidden.
        EXPECT_EQ(qAlpha(img.pixel(slider.center().x(), i ? slider.top() - 2 : slider.bottom() + 2)), 0);
    }
    // Equal colours would mean that the image travels with the slider.
    EXPECT_NE(seen[0], seen[1]);
}

namespace {
// A menu that sizes its items.
struct SizingMenu : QMenu, kxMenuInfo {
    bool sizesMenuItems() const override { return true; }
    bool menuItemSize(const QStyleOptionMenuItem* option, QSize contents, QSize* result) override {
        // Without a menu item option the size is refused and result stays untouched.
        if (!option)
            return false;
        *result = contents + QSize(10, 1);
        return true;
    }
};
} // namespace

TEST_F(kxStyleTest, StyledMenusSizeTheirItems) {
    SizingMenu menu;
    QStyleOptionMenuItem item;
    item.initFrom(&menu);
    // 30 + 10 by 12 + 1: the menu's own answer reaches the caller unchanged.
    EXPECT_EQ(kxStyle::instance()->sizeFromContents(QStyle::CT_MenuItem, &item, QSize(30, 12), &menu), QSize(40, 13));
    QStyleOption plain;
    // A plain QStyleOption does not cast to a menu item option, so the menu's size must not be
    // used.
    EXPECT_NE(kxStyle::instance()->sizeFromContents(QStyle::CT_MenuItem, &plain, QSize(30, 12), &menu), QSize(40, 13));
}

TEST_F(kxStyleTest, MenusAndFocusRectangles) {
    QuietMenu menu;
    QStyleOptionMenuItem item;
    item.initFrom(&menu);
    // Set after initFrom, which would overwrite the rectangle with the menu's own.
    item.rect = QRect(0, 0, 40, 10);
    item.text = "Entry";
    QImage img(40, 10, QImage::Format_ARGB32_Premultiplied);
    img.fill(0);
    {
        // The inner scope ends the painter before the image is compared.
        QPainter p(&img);
        kxStyle::instance()->drawControl(QStyle::CE_MenuItem, &item, &p, &menu);
    }
    EXPECT_EQ(img, solidImage(40, 10, 0)); // an item its menu does not draw shows nothing
    QStyleOptionFocusRect focus;
    focus.rect = QRect(0, 0, 40, 10);
    focus.backgroundColor = QColor(0, 0, 0, 0);
    {
        QPainter p(&img);
        // Draws onto the same image, still blank from the check before: the style leaves out the
        // focus frame, even with no widget given.
        kxStyle::instance()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, nullptr);
    }
    EXPECT_EQ(img, solidImage(40, 10, 0));
}
