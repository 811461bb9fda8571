// The skinned list: its test document, its scroll bars (Qt's or 15-pixel custom ones drawn from
// its layers), the layer properties and the look behind its items.
#include "kxRTAS/kxQtGUI/kxListBox.h"
#include "kxRTAS/kxQtGUI/kxStyle.h"
#include "tests/kxRTAS/kxQtGUI/WidgetFixtures.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QScrollBar>

using namespace lumora::test;

namespace {

class kxListBoxTest : public ::testing::Test {
protected:
    void SetUp() override { guiApp(); }
};

} // namespace

TEST_F(kxListBoxTest, TestDocumentAndScrollBarWidths) {
    kxListBox list;
    list.resize(200, 80);
    list.createTestDoc();
    list.createTestDoc();
    ASSERT_EQ(list.count(), 20);
    EXPECT_TRUE(list.item(0)->text().startsWith("1 "));
    EXPECT_TRUE(list.item(9)->text().startsWith("10 "));
    EXPECT_TRUE(list.item(9)->text().endsWith(" bla bla bla "));
    list.show();
    QCoreApplication::processEvents();
    const int standard = list.verticalScrollBar()->sizeHint().width();
    EXPECT_NE(standard, 15);
    list.setProperty("customScrollbar", true);
    EXPECT_EQ(list.verticalScrollBar()->style(), kxStyle::instance());
    EXPECT_EQ(list.verticalScrollBar()->sizeHint().width(), 15);
    list.setProperty("scrollBarWidth", 250);
    EXPECT_EQ(list.property("scrollBarWidth").toInt(), 100);
    list.clearTestDoc();
    EXPECT_EQ(list.count(), 0);
}

TEST_F(kxListBoxTest, LayerPropertiesAndTheLookBehindTheItems) {
    kxListBox list;
    // The item layers start with "%s", centred left; the scroll-bar properties reach their layers.
    EXPECT_EQ(list.itemLayer().text, QStringLiteral("%s"));
    EXPECT_EQ(list.selectedItemLayer().textAlignment, int(RenderData::CenterLeft));
    addCodedSeries("list", 4, 16, 16);
    list.setProperty("scrollBarUpData", series("list"));
    list.setProperty("scrollBarHPressedDownData", series("list", "drawIntensity[int]=100;"));
    EXPECT_EQ(list.scrollBarLayer(kxScrollbarInfo::Up, false).frameCount(), 4);
    EXPECT_EQ(list.scrollBarLayer(kxScrollbarInfo::PressedDown, true).drawIntensity, 100);
    EXPECT_TRUE(list.property("scrollBarHPressedDownData").toString().contains("drawIntensity[int]=100;"));

    // Layer 1 fills the list; the viewport shows it behind the items.
    kxPixmapCache::instance().insert("fx/listback.png") = solidImage(200, 100, qRgb(30, 60, 90));
    list.setRenderDataString("#OBJECT#RenderData:pixmapAnimation[QString]=fx/listback.png;");
    list.resize(200, 100);
    list.addItem("one");
    list.show();
    QCoreApplication::processEvents();
    const QImage img = grabWidget(&list);
    EXPECT_EQ(logicalPixel(img, 150, 80), qRgb(30, 60, 90));
    EXPECT_EQ(logicalPixel(img, 2, 2), qRgb(30, 60, 90));
}
