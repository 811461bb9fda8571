#pragma once
// The product's combo box: at its first opening it replaces the drop-down list by a list view
// in the product's dark palette with a green highlight and a small Arial font. The palettes and
// the font are shared by every instance of the process.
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
};
