#pragma once
// Style-info interfaces: a widget that implements one lets kxStyle draw parts of it from its
// render layers. kxScrollbarInfo skins the scroll bars of a widget (the list box).
#include "kxRTAS/kxQtGUI/RenderData.h"

#include <QRect>

class ChildPainter;
class QPainter;
class QWidget;

class kxStyleInfo {
public:
    // owner: the painter whose look shows behind the pieces (not owned).
    explicit kxStyleInfo(ChildPainter* owner) : owner_(owner) {}
    virtual ~kxStyleInfo() = default;

    // [main thread] Brings the owner's cache up to date and draws the region of it that lies
    // behind rect (in widget's coordinates) at rect.
    virtual void drawBackground(QPainter* painter, ChildPainter* owner, QWidget* widget, QRect rect);

    ChildPainter* styleOwner() const { return owner_; }

private:
    ChildPainter* owner_;
};

class kxScrollbarInfo : public kxStyleInfo {
public:
    static constexpr int kDefaultScrollBarWidth = 15;
    static constexpr int kMaxScrollBarWidth = 100;
    // The sixteen layers: the vertical set, then the horizontal set in the same order.
    enum Piece { SliderFrame, ButtonFrame, Down, Up, Slider, PressedDown, PressedUp, PressedSlider, kPieceCount };
    static constexpr int kLayerCount = 2 * kPieceCount;

    // [main thread] The layers are records of owner, made after its eight layers.
    explicit kxScrollbarInfo(ChildPainter* owner);

    // [main thread] Layer of a piece, vertical or horizontal set.
    RenderData& scrollBarLayer(Piece piece, bool horizontal) {
        return layers_[(horizontal ? kPieceCount : 0) + piece];
    }
    // [main thread] Layer i (0..15) in the order of the sixteen properties, or null.
    RenderData* scrollBarLayerAt(int i) { return i >= 0 && i < kLayerCount ? &layers_[i] : nullptr; }

    int scrollBarWidth() const { return scrollBarWidth_; }
    bool customScrollbar() const { return customScrollbar_; }
    int handleDrawMode() const { return handleDrawMode_; }
    // [main thread] Each schedules a repaint of the owner; the width is limited to 0..100.
    // Turning the custom scroll bar on gives the scroll bars below the owner the toolkit's style.
    void setScrollBarWidth(int width);
    void setCustomScrollbar(bool on);
    void setHandleDrawMode(int mode);

    // [main thread] The pieces, each drawn in rect of the scroll bar's painter.
    virtual void drawSubLineButton(QPainter* painter, QRect rect, bool pressed, bool horizontal);
    virtual void drawAddLineButton(QPainter* painter, QRect rect, bool pressed, bool horizontal);
    virtual void drawSlider(QPainter* painter, QRect rect, bool pressed, bool horizontal);
    virtual void drawGroove(QPainter* painter, QRect rect, bool horizontal);

    // [main thread] Frame 0 of layer, prepared for rect's size, placed by its alignment and
    // offset within rect, drawn with its mode, intensity and shadow.
    static void drawPiece(QPainter* painter, RenderData& layer, QRect rect);

private:
    void scheduleOwnerRepaint();

    RenderData layers_[kLayerCount];
    int scrollBarWidth_ = kDefaultScrollBarWidth;
    bool customScrollbar_ = false;
    int handleDrawMode_ = 0;
};
