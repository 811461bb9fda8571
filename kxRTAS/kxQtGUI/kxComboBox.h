#pragma once
// The toolkit's selector for stepped parameters: a QComboBox whose face is drawn by its
// ChildPainter from up to eight render layers and whose items are the display texts of the bound
// parameter's steps. It binds through the editor's TargetBinder like the other controls and keeps
// a proxy of the parameter's node, so that it reads the parameter's display type and value itself.
//
// Steps whose text is empty get no item, so items and steps are kept apart in a table: item i
// stands for step itemSteps()[i], and a value selects the item of its step (none when its step has
// no item).
#include "kxRTAS/kxQtGUI/ChildPainter.h"
#include "framework/Observer.h"

#include <QComboBox>
#include <QFont>

#include <optional>
#include <vector>

class kxParameterType;

class kxComboBox : public QComboBox, public ChildPainter {
    Q_OBJECT
    Q_PROPERTY(int automation READ automation WRITE setAutomation)
    Q_PROPERTY(int automationLayer READ automationLayer WRITE setAutomationLayer)
    Q_PROPERTY(int focusLayer READ focusLayer WRITE setFocusLayer)
    Q_PROPERTY(QString renderData READ renderData WRITE setRenderDataString)
    Q_PROPERTY(QString render2Data READ render2Data WRITE setRender2DataString)
    Q_PROPERTY(QString render3Data READ render3Data WRITE setRender3DataString)
    Q_PROPERTY(QString render4Data READ render4Data WRITE setRender4DataString)
    Q_PROPERTY(QString render5Data READ render5Data WRITE setRender5DataString)
    Q_PROPERTY(QString render6Data READ render6Data WRITE setRender6DataString)
    Q_PROPERTY(QString render7Data READ render7Data WRITE setRender7DataString)
    Q_PROPERTY(QString render8Data READ render8Data WRITE setRender8DataString)
    Q_PROPERTY(QString renderListBoxData READ renderListBoxData WRITE setRenderListBoxDataString)
    Q_PROPERTY(QString renderItemData READ renderItemData WRITE setRenderItemDataString)
    Q_PROPERTY(QString renderSelectedItemData READ renderSelectedItemData WRITE setRenderSelectedItemDataString)
    Q_PROPERTY(QFont listBoxFont READ listBoxFont WRITE setListBoxFont)
public:
    // Width added to the popup when it scrolls (more items than maxVisibleItems).
    static constexpr int kPopupScrollBarAllowance = 24;
    static constexpr qreal kPopupOpacity = 0.9;

    // [main thread]
    explicit kxComboBox(QWidget* parent = nullptr);
    ~kxComboBox() override;

    int focusLayer() const { return focusLayer_; }
    QString renderData() const { return renderDataString(1); }
    QString render2Data() const { return renderDataString(2); }
    QString render3Data() const { return renderDataString(3); }
    QString render4Data() const { return renderDataString(4); }
    QString render5Data() const { return renderDataString(5); }
    QString render6Data() const { return renderDataString(6); }
    QString render7Data() const { return renderDataString(7); }
    QString render8Data() const { return renderDataString(8); }
    // No list widget is ever attached: the three list descriptions read empty.
    QString renderListBoxData() const { return QString(); }
    QString renderItemData() const { return QString(); }
    QString renderSelectedItemData() const { return QString(); }
    // [main thread] The popup view's font once the popup exists, else the kept list font, else
    // the widget's font.
    QFont listBoxFont() const;
    // [main thread] Kept for the popup's next opening.
    void setListBoxFont(const QFont& font);
    using ChildPainter::setRenderDataString;

    // [main thread] The bound parameter, its index and the step of every item.
    const kxDSPProxy& proxy() const { return proxy_; }
    int parameterIndex() const { return parameterIndex_; }
    const std::vector<int>& itemSteps() const { return itemSteps_; }
    double value() const { return value_; }

    // [main thread] Clears the items and lists the display texts of type's steps, leaving out
    // empty ones; nothing for a continuous type.
    void fillItems(const kxParameterType* type);

    // [main thread] Shows the popup (only with items): no eliding, a readable text colour, the
    // list font when one was given, at least as wide as the widest item and the combo box,
    // opacity 0.9; emits clicked().
    void showPopup() override;
    // [main thread] Closing the popup inside a mouse event gives the focus to the top window.
    void hidePopup() override;
    // [main thread] Also connects the line edit's return key and makes its background clear.
    virtual void setEditable(bool editable);
    QSize minimumSizeHint() const override { return QSize(1, 1); }

    // ChildPainter: [main thread].
    void renderContent(QPainter& painter) override;
    bool paintFromCache(QPaintEvent* event) override;
    bool textStyleChanged() const override;
    // [main thread] Draws the value text of the active layer over the painted layers; a product's
    // box may draw it its own way.
    virtual void drawValueText(QPainter& painter, const RenderData& face, const QString& text);

signals:
    void contextMenuRequested(QPoint pos);
    void clicked();
    void valueChanged(double value);
    void returnPressed();

public slots:
    virtual void requestRepaint() { scheduleRepaint(); }
    void setRenderDataString(QString s) { ChildPainter::setRenderDataString(1, s); }
    void setRender2DataString(QString s) { ChildPainter::setRenderDataString(2, s); }
    void setRender3DataString(QString s) { ChildPainter::setRenderDataString(3, s); }
    void setRender4DataString(QString s) { ChildPainter::setRenderDataString(4, s); }
    void setRender5DataString(QString s) { ChildPainter::setRenderDataString(5, s); }
    void setRender6DataString(QString s) { ChildPainter::setRenderDataString(6, s); }
    void setRender7DataString(QString s) { ChildPainter::setRenderDataString(7, s); }
    void setRender8DataString(QString s) { ChildPainter::setRenderDataString(8, s); }
    // Descriptions for an attached list widget; without one (always) they have no effect.
    void setRenderListBoxDataString(QString) {}
    void setRenderItemDataString(QString) {}
    void setRenderSelectedItemDataString(QString) {}
    // [main thread] Layer 1..8 shown instead of layer 1 while the box has the focus; 0 none.
    void setFocusLayer(int layer);
    void setAutomationLayer(int layer) { ChildPainter::setAutomationLayer(layer); }
    void setAutomation(int state) { ChildPainter::setAutomation(state); }
    // [main thread] The user chose item: emits valueChanged with its step's value.
    void newItemActivated(int item);
    // [main thread] Shows a value of the bound parameter: selects its step's item (refilling the
    // items first when the display type changed). Emits nothing. NaN is ignored, other values
    // are limited to 0..1.
    void setValue(double value);
    void LineEditReturnPressed() { emit returnPressed(); }

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void changeEvent(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;

private:
    const kxParameterType* boundType() const;
    int activeLayerNumber() const;
    bool hasPopupContainer() const;

    int focusLayer_ = 0;
    kxDSPProxy proxy_;
    int parameterIndex_ = -1;
    double value_ = 0.0;
    // The type the items were filled from, with its first step and step count then.
    const kxParameterType* filledType_ = nullptr;
    int filledOffset_ = 0;
    int filledSteps_ = 0;
    std::vector<int> itemSteps_;
    std::optional<QFont> keptListFont_;
    QString cachedText_;
    bool firstRender_ = true;
};
