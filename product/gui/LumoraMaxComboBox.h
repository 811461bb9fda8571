#pragma once
// The product's combo box: at its first opening it replaces the drop-down list by a list view
// in the product's dark palette with a green highlight and a small Arial font. The palettes and
// the font are shared by every instance of the process. It draws its LCD value centred in the
// window left of the bed's arrow, in the display face narrowed to lcdCondense (the segments keep
// their shapes), a blank cell of the face between words; a value too long for the window at the
// face's size is drawn smaller, down to smallestScale, and one too long even then in its short
// form.
#include "shell/gui/CTesseraComboBox.h"

class LumoraMaxComboBox : public CTesseraComboBox {
    Q_OBJECT
public:
    explicit LumoraMaxComboBox(QWidget* parent = nullptr) : CTesseraComboBox(parent) {}
    // [main thread] The first call installs the list view, every call opens the list.
    void showPopup() override;

    // [main thread] The shared values (made at first use).
    static const QPalette& listPalette();
    static const QPalette& delegatePalette();
    static const QFont& listFont();

    // The share of its natural width the LCD face is drawn at: narrower, its diagonal segments
    // stand upright and letters read as others (V as I', B as D).
    static constexpr qreal lcdCondense = 0.62;
    // The smallest share of the face's size a value is drawn at before its short form is used.
    static constexpr qreal smallestScale = 0.72;
    // The right part of the box the drop-down bed keeps for its separator and arrow, and the
    // margin the text keeps from the window's edges.
    static constexpr int arrowRoom = 15;
    static constexpr int textMargin = 2;
    // The pen (in pixels at 100 %) drawn around the condensed segments.
    static constexpr qreal strokeWeight = 0.6;

    // How a value is drawn in a window `room` pixels wide in the box's face: the text drawn (the
    // value or its short form, in capitals, a blank cell between words) and the scale of the
    // face's size it is drawn at (narrowed by lcdCondense as well).
    struct LcdText {
        QString text;
        qreal scale = 1;
    };
    static LcdText lcdText(const QFont& face, const QString& value, qreal room);
    // [main thread] The width of the window the value is centred in.
    qreal textRoom() const;

protected:
    void drawValueText(QPainter& painter, const RenderData& face, const QString& text) override;
};
