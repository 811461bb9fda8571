/*
 * Gives the drop-down list its own text-only drawing. showPopup sets up the view while
 * delegatePending_ is set, then leaves the rest to the base class.
 */
#include "shell/gui/CTesseraComboBox.h"

#include <QAbstractItemView>

void CTesseraComboBox::CTesseraComboBoxListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                                           const QModelIndex& index) const {
    QStyleOptionViewItem copy(option);
    copy.palette = palette_;
    copy.font = font_;
    copy.textElideMode = Qt::ElideNone;
    drawDisplay(painter, copy, copy.rect, index.data(Qt::DisplayRole).toString());
}

void CTesseraComboBox::showPopup() {
    if (delegatePending_) {
        QPalette palette = this->palette();
        // White text on any base but pure black turns black in this local copy; the box's own
        // palette stays.
        if (palette.color(QPalette::Text) == Qt::white && palette.color(QPalette::Base) != Qt::black)
            palette.setBrush(QPalette::Active, QPalette::Text, QBrush(Qt::black));
        view()->setPalette(palette);
        view()->setItemDelegate(new CTesseraComboBoxListDelegate(palette, font(), view()));
        delegatePending_ = false;
    }
    kxComboBox::showPopup();
}
