#pragma once
// The editor's styled popup menus. kxContextMenu is a QMenu that draws its own frame, items,
// check boxes and sub-menu arrows and sizes its own items through kxStyle (as a kxMenuInfo). Its
// look is a five-colour scheme; the product family and each product have a menu class of their
// own that differs only in its scheme.
#include "kxRTAS/kxQtGUI/kxMenuInfo.h"

#include <QColor>
#include <QElapsedTimer>
#include <QMenu>
#include <QPointer>

#include <vector>

class QRegion;

// The five colours of a menu.
struct kxMenuColors {
    QColor background;
    QColor frame;
    QColor text; // also the highlight of the selected item
    QColor separator;
    QColor disabledText;
};

class kxContextMenu : public QMenu, public kxMenuInfo {
    Q_OBJECT
public:
    static constexpr qreal kOpacity = 0.9;
    static constexpr int kFontPoints = 8;
    // Item geometry, in pixels from the item's edges.
    static constexpr int kTextMargin = 5;
    static constexpr int kCheckColumn = 15;
    // The dot that marks a checked submenu entry, centred where an item's check box stands.
    static constexpr double kFolderDotRadius = 2.5;
    static constexpr int kSubMenuArrowWidth = 10;

    // The default scheme.
    static const kxMenuColors kDefaultColors;

    // [main thread] The default scheme, then the menu look.
    explicit kxContextMenu(QWidget* parent = nullptr);
    // [main thread] Deletes the owned objects, hides the menu and, when it has no parent then,
    // writes "kxContextMenu has no parent" and a line feed to the debugger output.
    ~kxContextMenu() override;

    const kxMenuColors& colors() const { return colors_; }
    // [main thread] A scheme of the caller's own; applies the menu look.
    void setColors(const kxMenuColors& colors);
    // [main thread] The toolkit's style, the palette of the scheme, "Arial" 8 pt, opacity 0.9.
    void applyMenuLook();

    // [main thread] Takes ownership of object (deleted with the menu).
    void addOwnedObject(QObject* object);
    // [main thread] Items are at least this wide; also the menu's minimum width.
    virtual void setMinimumItemWidth(int width);
    int minimumItemWidth() const { return minimumItemWidth_; }

    // kxMenuInfo, through kxStyle: [main thread].
    bool drawsMenuFrame() const override { return true; }
    bool drawsMenuItems() const override { return true; }
    bool sizesMenuItems() const override { return true; }
    bool drawMenuFrame(const QStyleOption* option, QPainter* painter) override;
    void drawMenuItem(const QStyleOptionMenuItem* option, QPainter* painter) override;
    bool menuItemSize(const QStyleOptionMenuItem* option, QSize contents, QSize* result) override;

    // The area of the item rectangles drawn since the items last changed.
    const QRegion& itemRegion() const { return *itemRegion_; }

protected:
    // Also holds a sub-menu back until kxStyle's delay has passed since its item was entered:
    // QMenu reads the delay once, from the application's style, when it is constructed.
    bool event(QEvent* e) override;

private:
    kxMenuColors colors_;
    QPointer<QAction> enteredItem_;
    QElapsedTimer enteredClock_;
    std::vector<QObject*> ownedObjects_;
    QRegion* itemRegion_;
    int minimumItemWidth_ = 0;
};

// The product family's menu (preset menus): style 1.
class CTesseraContextMenu : public kxContextMenu {
    Q_OBJECT
public:
    static const kxMenuColors kColors;
    explicit CTesseraContextMenu(QWidget* parent = nullptr);
};

// The menus of the maker's products, made without parent, each with its scheme; the style number
// is the one the preset browser tells them by.

// Style 2.
class CedarMenu : public kxContextMenu {
    Q_OBJECT
public:
    static const kxMenuColors kColors;
    CedarMenu();
};
// Style 3: this product's menus.
class LumoraMenu : public kxContextMenu {
    Q_OBJECT
public:
    static const kxMenuColors kColors;
    LumoraMenu();
};
// Style 4.
class BirchMenu : public kxContextMenu {
    Q_OBJECT
public:
    static const kxMenuColors kColors;
    BirchMenu();
};
// Style 5.
class LarchMenu : public kxContextMenu {
    Q_OBJECT
public:
    static const kxMenuColors kColors;
    LarchMenu();
};
// Style 6.
class AlderMenu : public kxContextMenu {
    Q_OBJECT
public:
    static const kxMenuColors kColors;
    AlderMenu();
};
// Style 7.
class RowanMenu : public kxContextMenu {
    Q_OBJECT
public:
    static const kxMenuColors kColors;
    RowanMenu();
};
// Style 8.
class ElmwoodMenu : public kxContextMenu {
    Q_OBJECT
public:
    static const kxMenuColors kColors;
    ElmwoodMenu();
};
// Style 9.
class HazelMenu : public kxContextMenu {
    Q_OBJECT
public:
    static const kxMenuColors kColors;
    HazelMenu();
};
// Declared for a product that never creates it: the default scheme.
class MapleMenu : public kxContextMenu {
    Q_OBJECT
public:
    MapleMenu();
};
