/*
 * Paints popup menus in a chosen set of colours and holds sub-menus back until a delay has passed.
 * applyMenuLook() turns colors_ into style, palette, font and opacity; items are then painted from
 * the palette, while frame and separators use colors_ directly. drawMenuItem() and drawMenuFrame()
 * share itemRegion_: the first adds each item's rectangle, the second fills only what lies
 * outside, and event() empties the region when actions change. The small classes at the end pick
 * their colours by calling setColors() in the constructor.
 */
#include "kxRTAS/kxQtGUI/kxContextMenu.h"

#include "kxRTAS/kxQtGUI/DebugPrint.h"
#include "kxRTAS/kxQtGUI/kxStyle.h"

#include <QEvent>
#include <QPainter>
#include <QPixmap>
#include <QRegion>
#include <QStyleOption>
#include <QTimer>
#include <QTimerEvent>

#include <algorithm>
#include <cstdio>

namespace {

// Colours are opaque unless a fourth number is given; 128 of 255 is about half transparent.
QColor rgb(int r, int g, int b, int a = 255) {
    return QColor(r, g, b, a);
}

} // namespace

const kxMenuColors kxContextMenu::kDefaultColors{rgb(0, 0, 0), rgb(120, 120, 120), rgb(155, 223, 17),
                                                 rgb(255, 255, 255, 128), rgb(80, 80, 80)};
const kxMenuColors CTesseraContextMenu::kColors{rgb(0, 0, 0), rgb(120, 120, 120), rgb(155, 223, 17),
                                                rgb(120, 120, 120), rgb(80, 80, 80)};
const kxMenuColors CedarMenu::kColors{rgb(255, 255, 255), rgb(120, 120, 120), rgb(0, 0, 0), rgb(0, 0, 0, 128),
                                      rgb(80, 80, 80)};
const kxMenuColors LumoraMenu::kColors{rgb(0, 0, 0), rgb(69, 162, 56), rgb(69, 162, 56), rgb(69, 162, 56, 128),
                                       rgb(80, 80, 80)};
const kxMenuColors BirchMenu::kColors{rgb(255, 255, 255), rgb(120, 120, 120), rgb(0, 0, 0), rgb(0, 0, 0, 128),
                                      rgb(80, 80, 80)};
const kxMenuColors LarchMenu::kColors{rgb(0, 0, 0), rgb(0, 0, 0), rgb(82, 184, 255), rgb(0, 0, 0), rgb(80, 80, 80)};
const kxMenuColors AlderMenu::kColors{rgb(255, 255, 255), rgb(120, 120, 120), rgb(0, 0, 0), rgb(0, 0, 0, 128),
                                      rgb(80, 80, 80)};
const kxMenuColors RowanMenu::kColors{rgb(210, 210, 210), rgb(120, 120, 120), rgb(0, 0, 0), rgb(0, 0, 0, 128),
                                      rgb(120, 120, 120)};
const kxMenuColors ElmwoodMenu::kColors{rgb(0, 0, 0), rgb(0, 223, 201), rgb(0, 223, 201), rgb(0, 223, 201, 128),
                                        rgb(80, 80, 80)};
const kxMenuColors HazelMenu::kColors{rgb(0, 0, 0), rgb(0, 0, 0), rgb(2, 193, 235), rgb(0, 0, 0), rgb(80, 80, 80)};

kxContextMenu::kxContextMenu(QWidget* parent)
    : QMenu(parent), colors_(kDefaultColors), itemRegion_(new QRegion) {
    // Reads colors_, which is why the default set is already in the initialiser list. A subclass
    // that calls setColors() runs this a second time with its own set.
    applyMenuLook();
}

kxContextMenu::~kxContextMenu() {
    // Must come before itemRegion_ is deleted: destroying an action that is still in this menu
    // sends ActionRemoved, and event() then writes to the region.
    for (QObject* object : ownedObjects_)
        delete object;
    delete itemRegion_;
    hide();
    if (!parent())
        debugPrint("kxContextMenu has no parent\n");
}

void kxContextMenu::setColors(const kxMenuColors& colors) {
    colors_ = colors;
    // The palette holds copies of the colours, so it has to be built again after each change.
    applyMenuLook();
}

void kxContextMenu::applyMenuLook() {
    // QWidget::setStyle() takes no ownership, so the menu does not delete the style object.
    setStyle(kxStyle::instance());
    const QBrush B(colors_.background), D(colors_.disabledText), T(colors_.text);
    // A brush that paints nothing: the frame and items are drawn by the menu itself.
    const QBrush E{QPixmap()};
    // Starts from the application's palette; roles not set below keep its brushes.
    QPalette pal;
    using R = QPalette::ColorRole;
    // Among the active roles, Highlight gets the text colour and HighlightedText the background,
    // so a selected item appears with the two swapped.
    const auto set = [&](QPalette::ColorGroup group, const QBrush& brush, std::initializer_list<R> roles) {
        for (R role : roles)
            pal.setBrush(group, role, brush);
    };
    set(QPalette::Active, T, {R::ButtonText, R::WindowText, R::Text, R::Highlight});
    set(QPalette::Active, B, {R::Button, R::HighlightedText});
    set(QPalette::Active, E, {R::Light, R::Dark, R::Shadow, R::Midlight, R::Mid, R::Base, R::AlternateBase});
    // Here the text roles take the disabled colour, and only Highlight keeps the normal text
    // colour.
    for (QPalette::ColorGroup group : {QPalette::Disabled, QPalette::Inactive}) {
        set(group, T, {R::Highlight});
        set(group, B, {R::Button});
        set(group, D, {R::ButtonText, R::WindowText, R::Text, R::Light});
        set(group, E, {R::Dark, R::Midlight, R::Mid, R::Shadow, R::Base, R::AlternateBase});
    }
    setPalette(pal);
    // This font also fixes the height of the items, since menuItemSize() returns the height of its
    // metrics.
    QFont menuFont(QStringLiteral("Arial"));
    menuFont.setPointSize(kFontPoints);
    setFont(menuFont);
    setWindowOpacity(kOpacity);
}

void kxContextMenu::addOwnedObject(QObject* object) {
    // The destructor deletes what is listed here, so an object must be handed over only once and
    // not be deleted elsewhere. Null is ignored.
    if (object)
        ownedObjects_.push_back(object);
}

void kxContextMenu::setMinimumItemWidth(int width) {
    // Kept for menuItemSize(), which widens the single items; the call below sets the same limit
    // for the menu widget.
    minimumItemWidth_ = width;
    setMinimumWidth(width);
}

bool kxContextMenu::event(QEvent* e) {
    switch (e->type()) {
    case QEvent::ActionAdded:
    case QEvent::ActionRemoved:
    case QEvent::ActionChanged:
        // Items that are gone or moved no longer keep the frame's fill away from their old place.
        *itemRegion_ = QRegion();
        break;
    case QEvent::Timer: {
        // QMenu's sub-menu timer runs on the delay of the style the menu was made with; until
        // kxStyle's delay has passed since the item was entered, its expiry is handed back later.
        QAction* item = activeAction();
        // Applies only while the active item is the one whose entry was timed and its sub-menu is
        // still hidden; other timer events go straight to QMenu.
        if (item && item == enteredItem_ && item->menu() && !item->menu()->isVisible() && enteredClock_.isValid()) {
            // If the delay were 300 ms and the item had been entered 120 ms ago, left would be 180
            // and the expiry would be handed on after that time.
            const qint64 left = kxStyle::kSubMenuPopupDelayMs - enteredClock_.elapsed();
            if (left > 0) {
                const int timerId = static_cast<QTimerEvent*>(e)->timerId();
                // With this as context the call is dropped if the menu is destroyed first, and the
                // QPointer turns null if the action is. The conditions are tested again because
                // the user may have moved on meanwhile.
                QTimer::singleShot(int(left), this, [this, timerId, held = QPointer<QAction>(item)] {
                    if (held && activeAction() == held && held->menu() && !held->menu()->isVisible()) {
                        // Carries the original timer id so that QMenu recognises its own timer,
                        // and goes directly to QMenu::event() so that it is not delayed again.
                        QTimerEvent expiry(timerId);
                        QMenu::event(&expiry);
                    }
                });
                // QMenu has not seen this expiry, so its timer keeps running and may lead here
                // again. Further calls do nothing once the sub-menu is visible.
                return true;
            }
        }
        break;
    }
    default: break;
    }
    const bool result = QMenu::event(e);
    // Compared after the base call, because QMenu changes the active action while handling the
    // event. The clock restarts only on a change, so moving the mouse within an item does not
    // prolong the delay.
    if (activeAction() != enteredItem_) {
        enteredItem_ = activeAction();
        enteredClock_.restart();
    }
    return result;
}

// The background over everything but the items drawn so far (the clip is replaced, so the fill
// also covers the margins between the border and the items), and a one-pixel border.
bool kxContextMenu::drawMenuFrame(const QStyleOption* option, QPainter* painter) {
    const QRect r = option->rect;
    painter->save();
    // Leaving out the items' rectangles keeps the fill and the border from painting over items
    // already drawn; restore() brings back the painter's former clip.
    painter->setClipRegion(QRegion(r) - *itemRegion_);
    painter->fillRect(r, colors_.background);
    painter->setPen(QPen(colors_.frame, 1));
    painter->setBrush(Qt::NoBrush);
    // A one-pixel outline reaches one pixel beyond the rectangle's width and height. For a 100 x
    // 50 menu the rectangle is 99 x 49, so the right edge falls on column 99.
    painter->drawRect(r.adjusted(0, 0, -1, -1));
    painter->restore();
    return true;
}

void kxContextMenu::drawMenuItem(const QStyleOptionMenuItem* option, QPainter* painter) {
    const QRect R = option->rect;
    *itemRegion_ += R;
    const int x1 = R.left(), y1 = R.top(), x2 = R.right();
    const int cy = y1 + R.height() / 2;

    switch (option->menuItemType) {
    case QStyleOptionMenuItem::Normal:
    case QStyleOptionMenuItem::SubMenu: {
        painter->save();
        // Colours come from the menu's own palette, as built by applyMenuLook(), not from the
        // option's.
        const QPalette& pal = palette();
        const QPalette::ColorGroup group = pal.currentColorGroup();
        QColor pen;
        // Tested before the selection, so a disabled item is not highlighted. Its text uses the
        // Disabled group explicitly, since the menu as a whole may be enabled.
        if (!(option->state & QStyle::State_Enabled)) {
            painter->fillRect(R, pal.brush(group, QPalette::Button));
            pen = pal.color(QPalette::Disabled, QPalette::ButtonText);
        } else if (option->state & QStyle::State_Selected) {
            painter->fillRect(R, pal.brush(group, QPalette::Highlight));
            pen = pal.color(group, QPalette::HighlightedText);
        } else {
            painter->fillRect(R, pal.brush(group, QPalette::Button));
            pen = pal.color(group, QPalette::ButtonText);
        }
        QRect textRect = R.adjusted(kTextMargin, 0, -kTextMargin, 0);

        const bool folder = option->menuItemType == QStyleOptionMenuItem::SubMenu;
        if (folder && option->checkType != QStyleOptionMenuItem::NotCheckable) {
            // A submenu holding the checked item (the folder of the current preset) is marked by
            // a dot where an item's box stands: a box, crossed, would read as a setting that is
            // switched off; an unchecked one shows nothing there.
            if (option->checked) {
                painter->setRenderHint(QPainter::Antialiasing, true);
                painter->setPen(Qt::NoPen);
                painter->setBrush(pen);
                // The centre matches that of the box below: columns 5 to 14 cover 5 to 15, with
                // the middle at 10, and rows 1 to 10 cover 1 to 11, with the middle at 6.
                painter->drawEllipse(QPointF(x1 + 10, y1 + 6), kFolderDotRadius, kFolderDotRadius);
                painter->setBrush(Qt::NoBrush);
                painter->setRenderHint(QPainter::Antialiasing, false);
            }
        } else if (option->checkType != QStyleOptionMenuItem::NotCheckable) {
            // A 10 x 10 box with softened corners.
            QColor soft = pen;
            soft.setAlpha(128);
            painter->setPen(soft);
            // The four corner pixels are drawn at half strength, and the lines after them stop one
            // pixel short so as not to cover them.
            painter->drawPoint(x1 + 5, y1 + 1);
            painter->drawPoint(x1 + 14, y1 + 1);
            painter->drawPoint(x1 + 14, y1 + 10);
            painter->drawPoint(x1 + 5, y1 + 10);
            painter->setPen(pen);
            painter->drawLine(x1 + 6, y1 + 1, x1 + 13, y1 + 1);
            painter->drawLine(x1 + 5, y1 + 2, x1 + 5, y1 + 9);
            painter->drawLine(x1 + 14, y1 + 2, x1 + 14, y1 + 9);
            painter->drawLine(x1 + 6, y1 + 10, x1 + 13, y1 + 10);
            if (option->checked) {
                painter->setRenderHint(QPainter::Antialiasing, true);
                painter->drawLine(x1 + 6, y1 + 2, x1 + 14, y1 + 10);
                painter->drawLine(x1 + 14, y1 + 2, x1 + 6, y1 + 10);
                painter->setRenderHint(QPainter::Antialiasing, false);
            }
        }
        // Depends on the whole menu, not on this item, so texts with and without a box line up.
        // menuItemSize() adds the same column to the width; the two must agree.
        if (option->menuHasCheckableItems)
            textRect.setLeft(textRect.left() + kCheckColumn);

        painter->setPen(pen);
        painter->setFont(font());
        // visualRect() mirrors the text rectangle within the item for right-to-left menus.
        painter->drawText(QStyle::visualRect(option->direction, R, textRect), option->text, QTextOption());

        if (option->menuItemType == QStyleOptionMenuItem::SubMenu) {
            // A small arrow pointing right.
            QColor arrow = pen;
            // The arrow is opaque even where the text colour is translucent.
            arrow.setAlpha(255);
            painter->setPen(arrow);
            const int x = x2 - 8;
            // Rows of 2, 3, 4, 3 and 2 pixels share the left edge x and form a triangle whose tip
            // is at x + 3 on row cy - 1.
            painter->drawLine(x, cy - 3, x + 1, cy - 3);
            painter->drawLine(x, cy - 2, x + 2, cy - 2);
            painter->drawLine(x, cy - 1, x + 3, cy - 1);
            painter->drawLine(x, cy, x + 2, cy);
            painter->drawLine(x, cy + 1, x + 1, cy + 1);
        }
        painter->restore();
        break;
    }
    case QStyleOptionMenuItem::Separator:
        // The separator's rectangle is already in itemRegion_, so drawMenuFrame() will not fill it
        // and the background has to be painted here.
        painter->fillRect(R, colors_.background);
        painter->save();
        painter->setPen(colors_.separator);
        // For an item 200 pixels wide starting at 0, x2 is 199 and the line runs from 5 to 190.
        painter->drawLine(x1 + 5, cy, x2 - 9, cy);
        painter->restore();
        break;
    default:
        break;
    }
}

// Returns false and leaves *result alone for a null option and for types such as separators; only
// normal, default and sub-menu items are measured here.
bool kxContextMenu::menuItemSize(const QStyleOptionMenuItem* option, QSize contents, QSize* result) {
    if (!option)
        return false;
    const auto type = option->menuItemType;
    if (type != QStyleOptionMenuItem::Normal && type != QStyleOptionMenuItem::DefaultItem &&
        type != QStyleOptionMenuItem::SubMenu)
        return false;
    // The margins match the inset of textRect in drawMenuItem(). The arrow and the check column
    // are added after them, and minimumItemWidth_ is applied last: a sum of 120 with a minimum of
    // 150 gives 150.
    int w = contents.width() + 2 * kTextMargin;
    if (type == QStyleOptionMenuItem::SubMenu)
        w += kSubMenuArrowWidth;
    if (option->menuHasCheckableItems)
        w += kCheckColumn;
    *result = QSize(std::max(w, minimumItemWidth_), fontMetrics().height());
    return true;
}

CTesseraContextMenu::CTesseraContextMenu(QWidget* parent) : kxContextMenu(parent) {
    // The base constructor has already applied the default colours; this replaces them and
    // rebuilds the palette.
    setColors(kColors);
}

CedarMenu::CedarMenu() {
    setColors(kColors);
}
LumoraMenu::LumoraMenu() {
    setColors(kColors);
}
BirchMenu::BirchMenu() {
    setColors(kColors);
}
LarchMenu::LarchMenu() {
    setColors(kColors);
}
AlderMenu::AlderMenu() {
    setColors(kColors);
}
RowanMenu::RowanMenu() {
    setColors(kColors);
}
ElmwoodMenu::ElmwoodMenu() {
    setColors(kColors);
}
HazelMenu::HazelMenu() {
    setColors(kColors);
}
// Makes no call to setColors(), so the colours set by the base constructor stay.
MapleMenu::MapleMenu() = default;
