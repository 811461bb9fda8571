#pragma once
// The styled-menu interface: a menu that implements it draws its own frame and items and sizes
// its own items through kxStyle. Every operation answers "not handled" here.
#include <QSize>

class QPainter;
class QStyleOption;
class QStyleOptionMenuItem;

class kxMenuInfo {
public:
    virtual ~kxMenuInfo() = default;
    // [main thread]
    virtual bool drawsMenuFrame() const { return false; }
    virtual bool drawsMenuItems() const { return false; }
    virtual bool sizesMenuItems() const { return false; }
    // [main thread] Answers whether it drew the frame.
    virtual bool drawMenuFrame(const QStyleOption*, QPainter*) { return false; }
    virtual void drawMenuItem(const QStyleOptionMenuItem*, QPainter*) {}
    // [main thread] Answers whether it gave a size (in *result).
    virtual bool menuItemSize(const QStyleOptionMenuItem*, QSize, QSize*) { return false; }
};
