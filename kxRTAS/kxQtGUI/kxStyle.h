#pragma once
// The toolkit's one process-wide widget style. It is QCommonStyle except for widgets that carry
// a style-info interface (skinned scroll bars, kxScrollbarInfo) or are styled menus (kxMenuInfo),
// plus a few hints (sub-menu delay, mouse tracking).
#include <QCommonStyle>

class kxScrollbarInfo;

// The inner style: QCommonStyle with the custom scroll-bar extent. Rectangles of sub-controls
// come from it, so they follow the custom width.
class kxCommonStyle : public QCommonStyle {
    Q_OBJECT
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
};

class kxStyle : public QCommonStyle {
    Q_OBJECT
public:
    static constexpr int kSubMenuPopupDelayMs = 256;

    // [main thread] The style, created on first use and installed as an event filter of the
    // application; it lives until the process unloads.
    static kxStyle* instance();
    ~kxStyle() override;

    // [main thread] The scroll-bar info of a widget: the widget itself, its parent or its
    // grandparent; null when none implements kxScrollbarInfo.
    static kxScrollbarInfo* findScrollbarInfo(const QWidget* widget);
    // [main thread] The info of a scroll bar drawn from layers (customScrollbar set), or null.
    static kxScrollbarInfo* customScrollbarInfo(const QWidget* widget);

    bool eventFilter(QObject* watched, QEvent* event) override;
    void polish(QWidget* widget) override;
    using QCommonStyle::polish;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    QRect subElementRect(SubElement element, const QStyleOption* option,
                         const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
    SubControl hitTestComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                     const QPoint& pos, const QWidget* widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sc,
                         const QWidget* widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contentsSize,
                           const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;

private:
    kxStyle();
    void drawCustomScrollBar(kxScrollbarInfo* info, const QStyleOptionComplex* option, QPainter* painter,
                             const QWidget* widget) const;

    kxCommonStyle* inner_;
};
