/*
 * Gives the drop-down list its look and draws the current value as LCD text. The first showPopup
 * swaps in a list view with the shared palettes and font, then each opening goes to the base
 * class. For the closed box, drawValueText asks lcdText for the text and scale that fit textRoom,
 * and paints the glyphs as a transformed outline.
 */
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

// Starts from the application's palette, so a role not set here keeps the application's colour, as
// do most roles of the inactive group.
QPalette makeListPalette() {
    QPalette p = QApplication::palette();
    // A brush made from a null pixmap has no texture, so roles given it fill nothing.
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
    // Qt derives the other roles from the black button colour. Rows drawn with this palette get
    // green text, and black text on green when highlighted.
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
    // Built at the first call and not at load time, because a QPixmap needs the running
    // application.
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

namespace {

// The display face has no lower case, and its space is a sliver: the blank of a cell's width
// is "!".
constexpr QChar kBlankCell = u'!';

// Shorter forms of the values that do not fit their window at the smallest scale.
struct ShortForm {
    const char* value;
    const char* shortForm;
};
// Matched against the value as it was passed in, before capitals and blank cells, and without
// regard to case.
constexpr ShortForm kShortForms[] = {
    {"Retrigger", "Retrig"},
};

// "Mod Env" becomes "MOD!ENV".
QString cells(const QString& value) {
    QString text = value.toUpper();
    text.replace(u' ', kBlankCell);
    return text;
}

} // namespace

// With a room of 57, an advance of 100 condenses to 62 and is drawn at 57 / 62 = 0.92. An advance
// of 140 condenses to 86.8 and would need 0.66, below smallestScale, so a short form is looked
// for. A value without one keeps its small scale, and a short form is fitted without a second test
// against the limit.
LumoraMaxComboBox::LcdText LumoraMaxComboBox::lcdText(const QFont& face, const QString& value, qreal room) {
    const QFontMetricsF metrics(face);
    const auto fitted = [&](const QString& text) {
        const qreal width = metrics.horizontalAdvance(text) * lcdCondense;
        return LcdText{text, width <= room ? 1.0 : room / width};
    };
    LcdText drawn = fitted(cells(value));
    if (drawn.scale >= smallestScale)
        return drawn;
    for (const ShortForm& s : kShortForms)
        if (value.compare(QLatin1String(s.value), Qt::CaseInsensitive) == 0)
            return fitted(cells(QString::fromLatin1(s.shortForm)));
    return drawn;
}

qreal LumoraMaxComboBox::textRoom() const {
    // A box 76 wide leaves 76 - 15 - 4 = 57 pixels.
    return width() - arrowRoom - 2 * textMargin;
}

void LumoraMaxComboBox::drawValueText(QPainter& painter, const RenderData& face, const QString& text) {
    // Centred in the window left of the arrow (whatever the face's horizontal alignment), moved by
    // the face's text offset.
    const QRectF room = QRectF(textMargin, 0, textRoom(), height()).translated(RenderData::limitedOffset(face.textOffset));
    const LcdText drawn = lcdText(font(), text, room.width());
    QColor ink = face.textColor;
    ink.setAlpha(std::clamp(face.drawIntensity, 0, 255));
    // The outline of the value, narrowed and scaled about the window's centre and drawn with a
    // thin pen around it, so the vertical segments keep a visible weight.
    const QFontMetricsF metrics(font());
    const qreal advance = metrics.horizontalAdvance(drawn.text);
    const Qt::Alignment vertical =
        Qt::Alignment(qtAlignmentFlags(face.textAlignment)) & Qt::AlignVertical_Mask;
    // The centred case puts the middle of the ascent and descent box on the window's centre: with
    // ascent 10, descent 2 and centre 10 the baseline is 14, and the box runs from 4 to 16.
    const qreal baseline = vertical == Qt::AlignTop ? room.top() + metrics.ascent()
                           : vertical == Qt::AlignBottom
                               ? room.bottom() - metrics.descent()
                               : room.center().y() + (metrics.ascent() - metrics.descent()) / 2;
    QPainterPath outline;
    // Starting at minus half the advance centres the text on x = 0, so the scaling below narrows
    // it evenly from both sides.
    outline.addText(-advance / 2, baseline, font(), drawn.text);
    // Qt applies the last of these steps first: the outline moves up to y = 0, is scaled there,
    // and then goes to the window's centre. In another order the scaling would also shift the
    // text.
    outline = QTransform::fromTranslate(room.center().x(), room.center().y())
                  .scale(lcdCondense * drawn.scale, drawn.scale)
                  .translate(0, -room.center().y())
                  .map(outline);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The pen is applied after the mapping, so its width follows the scale but is not narrowed by
    // lcdCondense.
    painter.setPen(QPen(ink, strokeWeight * drawn.scale));
    painter.setBrush(ink);
    painter.drawPath(outline);
    painter.restore();
}

void LumoraMaxComboBox::showPopup() {
    if (delegatePending()) {
        auto* list = new QListView;
        list->setUniformItemSizes(true);
        // A view does not own its delegate, so the delegate gets the list as parent and dies with
        // it.
        list->setItemDelegate(new CTesseraComboBoxListDelegate(delegatePalette(), listFont(), list));
        list->setPalette(listPalette());
        list->setFont(listFont());
        list->setWindowOpacity(0.9);
        // The parent of the present view is the popup's container, which frames the list and needs
        // the same look.
        if (QWidget* container = view() ? view()->parentWidget() : nullptr) {
            container->setPalette(listPalette());
            container->setFont(listFont());
            container->setWindowOpacity(0.9);
        }
        // The combo box takes ownership of the list here. Clearing the flag afterwards lets later
        // openings keep this view.
        setView(list);
        clearDelegatePending();
    }
    CTesseraComboBox::showPopup();
}
