#include "product/gui/LumoraMaxComboBox.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTransform>
#include <algorithm>

namespace {

const QColor kGrey(80, 80, 80);
const QColor kGreen(69, 162, 56);

QPalette makeListPalette() {
    QPalette p = QApplication::palette();
    const QBrush empty{QPixmap()};
    using P = QPalette;
    const auto set = [&](P::ColorGroup g, P::ColorRole r, const QBrush& b) { p.setBrush(g, r, b); };
    const QBrush white(Qt::white), black(Qt::black), grey(kGrey), green(kGreen);
    set(P::Active, P::WindowText, white);
    set(P::Disabled, P::WindowText, grey);
    set(P::Active, P::Button, black);
    set(P::Disabled, P::Button, black);
    set(P::Active, P::Light, grey);
    set(P::Disabled, P::Light, grey);
    for (P::ColorRole r : {P::Midlight, P::Dark, P::Mid, P::Shadow}) {
        set(P::Active, r, grey);
        set(P::Disabled, r, empty);
    }
    set(P::Active, P::Text, white);
    set(P::Inactive, P::Text, white);
    set(P::Disabled, P::Text, grey);
    set(P::Active, P::BrightText, grey);
    set(P::Active, P::ButtonText, white);
    set(P::Disabled, P::ButtonText, grey);
    set(P::Active, P::Base, black);
    set(P::Disabled, P::Base, empty);
    set(P::Active, P::Window, grey);
    set(P::Active, P::Highlight, green);
    set(P::Disabled, P::Highlight, green);
    set(P::Active, P::HighlightedText, black);
    set(P::Inactive, P::HighlightedText, black);
    set(P::Active, P::Link, white);
    set(P::Active, P::LinkVisited, white);
    set(P::Active, P::AlternateBase, white);
    set(P::Disabled, P::AlternateBase, empty);
    return p;
}

QPalette makeDelegatePalette() {
    QPalette p{QColor(Qt::black)};
    p.setBrush(QPalette::Active, QPalette::Text, QBrush(kGreen));
    p.setBrush(QPalette::Active, QPalette::Highlight, QBrush(kGreen));
    p.setBrush(QPalette::Active, QPalette::HighlightedText, QBrush(Qt::black));
    return p;
}

QFont makeListFont() {
    QFont f(QStringLiteral("Arial"), 8, QFont::Normal);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

} // namespace

const QPalette& LumoraMaxComboBox::listPalette() {
    static const QPalette palette = makeListPalette();
    return palette;
}

const QPalette& LumoraMaxComboBox::delegatePalette() {
    static const QPalette palette = makeDelegatePalette();
    return palette;
}

const QFont& LumoraMaxComboBox::listFont() {
    static const QFont font = makeListFont();
    return font;
}

qreal LumoraMaxComboBox::textCondense() const {
    const qreal room = width() - arrowRoom - 2 * textMargin;
    const QFontMetricsF metrics(font());
    qreal longest = 0;
    for (int i = 0; i < count(); ++i)
        longest = std::max(longest, metrics.horizontalAdvance(itemText(i)));
    if (longest * lcdCondense <= room)
        return lcdCondense;
    return std::max(narrowestCondense, room / longest);
}

void LumoraMaxComboBox::drawValueText(QPainter& painter, const RenderData& face, const QString& text) {
    // Centred in the window left of the arrow (whatever the face's horizontal alignment), moved by
    // the face's text offset.
    const qreal condense = textCondense();
    const QRectF room = QRectF(textMargin, 0, width() - arrowRoom - 2 * textMargin, height())
                            .translated(RenderData::limitedOffset(face.textOffset));
    QColor ink = face.textColor;
    ink.setAlpha(std::clamp(face.drawIntensity, 0, 255));
    // The outline of the value, condensed about the window's centre and drawn with a thin pen
    // around it, so the vertical segments keep a visible weight.
    const QFontMetricsF metrics(font());
    const qreal advance = metrics.horizontalAdvance(text);
    const Qt::Alignment vertical =
        Qt::Alignment(qtAlignmentFlags(face.textAlignment)) & Qt::AlignVertical_Mask;
    const qreal baseline = vertical == Qt::AlignTop ? room.top() + metrics.ascent()
                           : vertical == Qt::AlignBottom
                               ? room.bottom() - metrics.descent()
                               : room.center().y() + (metrics.ascent() - metrics.descent()) / 2;
    QPainterPath outline;
    outline.addText(-advance / 2, baseline, font(), text);
    outline = QTransform::fromTranslate(room.center().x(), 0).scale(condense, 1).map(outline);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(ink, strokeWeight));
    painter.setBrush(ink);
    painter.drawPath(outline);
    painter.restore();
}

void LumoraMaxComboBox::showPopup() {
    if (delegatePending()) {
        auto* list = new QListView;
        list->setUniformItemSizes(true);
        list->setItemDelegate(new CTesseraComboBoxListDelegate(delegatePalette(), listFont(), list));
        list->setPalette(listPalette());
        list->setFont(listFont());
        list->setWindowOpacity(0.9);
        if (QWidget* container = view() ? view()->parentWidget() : nullptr) {
            container->setPalette(listPalette());
            container->setFont(listFont());
            container->setWindowOpacity(0.9);
        }
        setView(list);
        clearDelegatePending();
    }
    CTesseraComboBox::showPopup();
}
