#pragma once
// The product family's skinned combo box: its drop-down list draws only each item's text, in the
// box's palette and font (white text on a light base is listed in black). The list delegate is
// installed once, at the first popup.
#include "kxRTAS/kxQtGUI/kxComboBox.h"

#include <QFont>
#include <QItemDelegate>
#include <QPalette>

class CTesseraComboBox : public kxComboBox {
    Q_OBJECT
public:
    class CTesseraComboBoxListDelegate : public QItemDelegate {
    public:
        CTesseraComboBoxListDelegate(const QPalette& palette, const QFont& font, QObject* parent)
            : QItemDelegate(parent), palette_(palette), font_(font) {}
        // [main thread] The item's display text only (no decoration, check box or focus frame).
        void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    private:
        QPalette palette_;
        QFont font_;
    };

    explicit CTesseraComboBox(QWidget* parent = nullptr) : kxComboBox(parent) {}
    // [main thread] Installs the list delegate at the first call, then the toolkit's popup.
    void showPopup() override;
    bool delegatePending() const { return delegatePending_; }

protected:
    // A subclass that installs a list look of its own clears the flag, so this class keeps out.
    void clearDelegatePending() { delegatePending_ = false; }

private:
    bool delegatePending_ = true;
};
