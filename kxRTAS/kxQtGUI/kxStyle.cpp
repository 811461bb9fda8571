/*
 * Answers Qt's style calls for skinned scroll bars and menus from the info interfaces of the
 * widgets, and leaves ordinary widgets to QCommonStyle. A widget is recognised at each call by
 * casting it, or for scroll bars one of its near ancestors, to such an interface. Rectangles come
 * from a second style object, inner_, whose own metric override makes them follow the skinned
 * width. One shared instance owns inner_ and also sits as a filter on the application.
 */
#include "kxRTAS/kxQtGUI/kxStyle.h"

#include "kxRTAS/kxQtGUI/ChildPainter.h"
#include "kxRTAS/kxQtGUI/kxMenuInfo.h"
#include "kxRTAS/kxQtGUI/kxStyleInfo.h"

#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStyleOption>

namespace {

// The custom scroll-bar extent, or -1 when the widget's scroll bar is not custom.
int customScrollBarExtent(QStyle::PixelMetric metric, const QWidget* widget) {
    if (metric != QStyle::PM_ScrollBarExtent)
        return -1;
    const kxScrollbarInfo* info = kxStyle::customScrollbarInfo(widget);
    // The fallback is -1 rather than 0, because a skin may set a width of 0 and the callers must
    // still take that over the default.
    return info ? info->scrollBarWidth() : -1;
}

kxMenuInfo* menuInfoOf(const QWidget* widget) {
    return dynamic_cast<kxMenuInfo*>(const_cast<QWidget*>(widget));
}

// Deletes the style when the process unloads.
struct StyleHolder {
    kxStyle* style = nullptr;
    // At static destruction the application object may already be gone, so the filter is removed
    // only while it exists. Deleting the style also deletes inner_, its child.
    ~StyleHolder() {
        if (style && QCoreApplication::instance())
            QCoreApplication::instance()->removeEventFilter(style);
        delete style;
    }
};
StyleHolder g_style;

} // namespace

// QCommonStyle asks its own object for metrics while it lays out sub-controls, so inner_ needs
// this override too; the one in kxStyle would not be reached from there.
int kxCommonStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    const int extent = customScrollBarExtent(metric, widget);
    return extent >= 0 ? extent : QCommonStyle::pixelMetric(metric, option, widget);
}

kxStyle::kxStyle() : inner_(new kxCommonStyle) {
    inner_->setParent(this);
}

kxStyle::~kxStyle() = default;

kxStyle* kxStyle::instance() {
    // The filter is installed just once, on the creating call, so the application object must
    // exist by then for the style to see events.
    if (!g_style.style) {
        g_style.style = new kxStyle;
        if (QCoreApplication::instance())
            QCoreApplication::instance()->installEventFilter(g_style.style);
    }
    return g_style.style;
}

// Qt's scroll areas put their bars inside a container widget, so from the bar the area is two
// steps up: bar at up = 0, container at 1, area at 2. The nearest implementer wins, even if its
// custom flag is off.
kxScrollbarInfo* kxStyle::findScrollbarInfo(const QWidget* widget) {
    const QWidget* w = widget;
    for (int up = 0; up < 3 && w; ++up, w = w->parentWidget())
        if (auto* info = dynamic_cast<kxScrollbarInfo*>(const_cast<QWidget*>(w)))
            return info;
    return nullptr;
}

kxScrollbarInfo* kxStyle::customScrollbarInfo(const QWidget* widget) {
    kxScrollbarInfo* info = widget ? findScrollbarInfo(widget) : nullptr;
    return info && info->customScrollbar() ? info : nullptr;
}

// Watches the application's events without ever consuming one.
bool kxStyle::eventFilter(QObject* watched, QEvent* event) {
    // The base result is dropped, since returning true from an application-wide filter would keep
    // the event from its receiver.
    QCommonStyle::eventFilter(watched, event);
    return false;
}

void kxStyle::polish(QWidget* widget) {
    auto* info = dynamic_cast<kxScrollbarInfo*>(widget);
    if (info && info->customScrollbar()) {
        // A style set on a widget does not pass to its children, hence each bar is set by itself.
        // Bars that already use this style are skipped, because setStyle would polish them again.
        for (QScrollBar* bar : widget->findChildren<QScrollBar*>())
            if (bar->style() != this)
                bar->setStyle(this);
    }
    QCommonStyle::polish(widget);
}

void kxStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                            const QWidget* widget) const {
    if (element == PE_FrameMenu) {
        kxMenuInfo* menu = menuInfoOf(widget);
        if (menu && menu->drawsMenuFrame() && menu->drawMenuFrame(option, painter))
            return;
    } else if (element == PE_FrameFocusRect) {
        const auto* focus = qstyleoption_cast<const QStyleOptionFocusRect*>(option);
        if (focus && focus->backgroundColor.alpha() == 0)
            return;
    }
    QCommonStyle::drawPrimitive(element, option, painter, widget);
}

void kxStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                          const QWidget* widget) const {
    if (element == CE_MenuItem) {
        kxMenuInfo* menu = menuInfoOf(widget);
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        if (menu && item) {
            if (menu->drawsMenuItems())
                menu->drawMenuItem(item, painter);
            return;
        }
    }
    // Headers and splitters are drawn only by widgets that skin them; none does.
    if (element == CE_Header || element == CE_Splitter)
        return;
    QCommonStyle::drawControl(element, option, painter, widget);
}

QRect kxStyle::subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const {
    return inner_->subElementRect(element, option, widget);
}

QRect kxStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sc,
                              const QWidget* widget) const {
    return inner_->subControlRect(control, option, sc, widget);
}

QStyle::SubControl kxStyle::hitTestComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                                   const QPoint& pos, const QWidget* widget) const {
    // The hit areas must come from the same inner_ rectangles that drawCustomScrollBar paints, or
    // a click could land on a different piece than the one shown.
    if (control == CC_ScrollBar && customScrollbarInfo(widget))
        return inner_->hitTestComplexControl(control, option, pos, widget);
    return QCommonStyle::hitTestComplexControl(control, option, pos, widget);
}

void kxStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                 const QWidget* widget) const {
    if (control == CC_ScrollBar) {
        if (kxScrollbarInfo* info = customScrollbarInfo(widget)) {
            drawCustomScrollBar(info, option, painter, widget);
            return;
        }
    }
    QCommonStyle::drawComplexControl(control, option, painter, widget);
}

// Works from one end of the bar to the other. Each part gets the owner's look as its backdrop
// first, so that translucent layers blend with the owner.
void kxStyle::drawCustomScrollBar(kxScrollbarInfo* info, const QStyleOptionComplex* option, QPainter* painter,
                                  const QWidget* widget) const {
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (!bar)
        return;
    const bool horizontal = bar->orientation == Qt::Horizontal;
    const auto rectOf = [&](SubControl sc) { return inner_->subControlRect(CC_ScrollBar, bar, sc, widget); };
    const auto wanted = [&](SubControl sc) { return (bar->subControls & sc) != 0; };
    // Pressed: the active sub-control while the mouse holds it (hovering alone is not pressing).
    const auto pressed = [&](SubControl sc) {
        return (bar->activeSubControls & sc) && (bar->state & State_Sunken);
    };
    QWidget* w = const_cast<QWidget*>(widget);
    ChildPainter* owner = info->styleOwner();

    const QRect subLine = rectOf(SC_ScrollBarSubLine);
    if (wanted(SC_ScrollBarSubLine) && subLine.isValid()) {
        info->drawBackground(painter, owner, w, subLine);
        info->drawSubLineButton(painter, subLine, pressed(SC_ScrollBarSubLine), horizontal);
    }
    const QRect subPage = rectOf(SC_ScrollBarSubPage), addPage = rectOf(SC_ScrollBarAddPage);
    const QRect slider = rectOf(SC_ScrollBarSlider);
    // Groove and slider are drawn together if any of the three is requested, since the background
    // covers the whole stretch and would wipe out a slider left standing.
    if ((wanted(SC_ScrollBarSubPage) && subPage.isValid()) || (wanted(SC_ScrollBarAddPage) && addPage.isValid()) ||
        (wanted(SC_ScrollBarSlider) && slider.isValid())) {
        // The groove runs under the slider, from the start of one page to the end of the other. In
        // a vertical bar 15 wide and 200 high the buttons take rows 0..14 and 185..199; a slider
        // at 50..89 leaves pages 15..49 and 90..184, so the groove is 15..184. A page of no length
        // still marks its end correctly.
        const QRect groove(subPage.topLeft(), addPage.bottomRight());
        info->drawBackground(painter, owner, w, groove);
        info->drawGroove(painter, groove, horizontal);
        info->drawSlider(painter, slider, pressed(SC_ScrollBarSlider), horizontal);
    }
    const QRect addLine = rectOf(SC_ScrollBarAddLine);
    if (wanted(SC_ScrollBarAddLine) && addLine.isValid()) {
        info->drawBackground(painter, owner, w, addLine);
        info->drawAddLineButton(painter, addLine, pressed(SC_ScrollBarAddLine), horizontal);
    }
}

int kxStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    const int extent = customScrollBarExtent(metric, widget);
    return extent >= 0 ? extent : QCommonStyle::pixelMetric(metric, option, widget);
}

QSize kxStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contentsSize,
                                const QWidget* widget) const {
    if (type == CT_MenuItem) {
        kxMenuInfo* menu = menuInfoOf(widget);
        if (menu && menu->sizesMenuItems()) {
            QSize result(-1, -1);
            // The size counts only if menuItemSize returns true; otherwise the (-1, -1) is
            // discarded and QCommonStyle decides.
            if (menu->menuItemSize(qstyleoption_cast<const QStyleOptionMenuItem*>(option), contentsSize, &result))
                return result;
        }
    }
    return QCommonStyle::sizeFromContents(type, option, contentsSize, widget);
}

int kxStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                       QStyleHintReturn* returnData) const {
    // A result of 1 switches a hint on: lists and menus follow the pointer with no button held.
    switch (hint) {
    case SH_Menu_SubMenuPopupDelay: return kSubMenuPopupDelayMs;
    case SH_ComboBox_ListMouseTracking:
    case SH_Menu_MouseTracking:
    case SH_Menu_SloppySubMenus: return 1;
    default: return QCommonStyle::styleHint(hint, option, widget, returnData);
    }
}
