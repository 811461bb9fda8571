// Every value of every LCD drop-down of the editor is drawn whole inside the box's window: its
// green ink starts right of the window's left edge and ends before the bed's arrow, with a gap of
// background between its words wider than any gap inside a word, at 100 % and at 200 %.
#include "tests/product/gui/EditorRig.h"

#include "product/gui/LumoraMaxComboBox.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <map>
#include <string>

using lumora::test::EditorRig;

namespace {

// The LCD's green (0x45a238 and its antialiased edges) against the dark window and the arrow.
bool isLcdInk(QRgb c) {
    return qGreen(c) > 60 && qGreen(c) > 3 * qRed(c) / 2 && qGreen(c) > 2 * qBlue(c);
}

struct InkSpan {
    int left = -1, right = -1; // device pixels, inclusive; -1 without ink
    int wideGaps = 0;          // runs of columns without ink, at least kWordGap wide, between
};

// The narrowest gap between words, in pixels at 100 %; the face's letters stand closer.
constexpr int kWordGap = 3;

InkSpan inkOf(LumoraMaxComboBox* box, qreal ratio) {
    QImage image(box->size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::black);
    box->render(&image);
    InkSpan span;
    int gap = 0;
    for (int x = 0; x < image.width(); ++x) {
        bool ink = false;
        for (int y = 0; y < image.height() && !ink; ++y)
            ink = isLcdInk(image.pixel(x, y));
        if (!ink) {
            ++gap;
            continue;
        }
        if (span.left < 0)
            span.left = x;
        else if (gap >= kWordGap * ratio)
            ++span.wideGaps;
        span.right = x;
        gap = 0;
    }
    return span;
}

} // namespace

TEST(LcdComboBox, EveryValueOfEveryBoxFitsLeftOfTheArrow) {
    EditorRig rig;
    ASSERT_NE(rig.gui, nullptr);
    std::map<std::string, int> values;
    // A part page's boxes exist while it is open.
    for (const char* page : {"PlayPage", "PlayPageB"}) {
        std::string error;
        std::vector<uint8_t> png;
        ASSERT_TRUE(rig.gui->renderPage(page, &png, nullptr, nullptr, &error)) << error;
        for (LumoraMaxComboBox* box : rig.gui->findChildren<LumoraMaxComboBox*>()) {
            SCOPED_TRACE(box->objectName().toStdString());
            const int kept = box->currentIndex();
            for (int i = 0; i < box->count(); ++i) {
                box->setCurrentIndex(i);
                // Drawn at no less than the smallest scale (its short form where needed), so
                // that its letters keep their shapes.
                const auto drawn = LumoraMaxComboBox::lcdText(box->font(), box->itemText(i), box->textRoom());
                EXPECT_GE(drawn.scale, LumoraMaxComboBox::smallestScale) << box->itemText(i).toStdString();
                const int words = QString(drawn.text).replace(u'!', u' ').split(u' ', Qt::SkipEmptyParts).size();
                for (qreal ratio : {1.0, 2.0}) {
                    SCOPED_TRACE(box->itemText(i).toStdString() + " at " + std::to_string(int(ratio * 100)) +
                                 " %");
                    const InkSpan ink = inkOf(box, ratio);
                    ASSERT_GE(ink.left, 0) << "no text drawn";
                    EXPECT_GE(ink.left, int(LumoraMaxComboBox::textMargin * ratio));
                    EXPECT_LT(ink.right, int((box->width() - LumoraMaxComboBox::arrowRoom -
                                              LumoraMaxComboBox::textMargin) *
                                             ratio));
                    EXPECT_GE(ink.wideGaps, words - 1) << "words run together";
                }
            }
            box->setCurrentIndex(kept);
            values[box->objectName().toStdString()] = box->count();
        }
    }
    // Both parts' boxes and the polyphony box, each with its values.
    EXPECT_EQ(values.size(), 19u);
    EXPECT_EQ(values["paramA_LFO1_SHAPE"], 7);
    EXPECT_EQ(values["paramB_ENV3_DEST"], 17);
    EXPECT_EQ(values["paramGlideMode"], 5);
}
