#pragma once
// The product's combo box: at its first opening it replaces the drop-down list by a list view
// in the product's dark palette with a green highlight and a small Arial font. The palettes and
// the font are shared by every instance of the process. It draws its LCD value condensed
// (the display face scaled horizontally, so the segments keep their shapes) and centred in the
// window left of the bed's arrow: at lcdCondense, or narrower where the box's longest value
// needs it.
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

    // The share of its natural width the LCD face is drawn at, and the narrowest a box condenses
    // to for its longest value.
    static constexpr qreal lcdCondense = 0.55;
    static constexpr qreal narrowestCondense = 0.35;
    // The right part of the box the drop-down bed keeps for its separator and arrow, and the
    // margin the text keeps from the window's edges.
    static constexpr int arrowRoom = 15;
    static constexpr int textMargin = 2;
    // The pen (in pixels at 100 %) drawn around the condensed segments.
    static constexpr qreal strokeWeight = 0.6;

    // [main thread] The horizontal scale the box draws its values at.
    qreal textCondense() const;

protected:
    void drawValueText(QPainter& painter, const RenderData& face, const QString& text) override;
};
