/*
 * Declares a list whose look is described by text: the string properties parse into numbered
 * render layers, scroll-bar pieces and two item layers, and read back through the same objects.
 * Painting runs in two paths that share one cached image. Paint events of the list widget itself
 * are answered from that cache in event(), while paint events of the viewport refresh the cache,
 * copy it in as the background and then let QListWidget draw the items over it. A resize or a move
 * schedules a repaint.
 */
#pragma once
// The toolkit's skinned list: a QListWidget whose background comes from its render layers and
// whose scroll bars kxStyle draws from sixteen further layers when customScrollbar is set. Two
// more layers, renderItemData and renderSelectedItemData, are kept for an owner that draws items
// (the list itself does not draw them). No form or widget of the product uses it.
#include "kxRTAS/kxQtGUI/ChildPainter.h"
#include "kxRTAS/kxQtGUI/kxStyleInfo.h"

#include <QListWidget>

// QListWidget has to stay the first base, because moc requires the QObject branch to lead when a
// class has several bases. The other two bases add the layers with their cache and the scroll-bar
// pieces. Both receive this list as their widget in the constructor.
class kxListBox : public QListWidget, public ChildPainter, public kxScrollbarInfo {
    Q_OBJECT
    Q_PROPERTY(int automation READ automation WRITE setAutomation)
    Q_PROPERTY(int automationLayer READ automationLayer WRITE setAutomationLayer)
    Q_PROPERTY(QString renderData READ renderData WRITE setRenderDataString)
    Q_PROPERTY(bool customScrollbar READ customScrollbar WRITE setCustomScrollbar)
    Q_PROPERTY(int scrollBarWidth READ scrollBarWidth WRITE setScrollBarWidth)
    Q_PROPERTY(int handleDrawMode READ handleDrawMode WRITE setHandleDrawMode)
    Q_PROPERTY(QString scrollBarButtonFrameData READ scrollBarButtonFrameData WRITE setScrollBarButtonFrameDataString)
    Q_PROPERTY(QString scrollBarSliderFrameData READ scrollBarSliderFrameData WRITE setScrollBarSliderFrameDataString)
    Q_PROPERTY(QString scrollBarSliderData READ scrollBarSliderData WRITE setScrollBarSliderDataString)
    Q_PROPERTY(QString scrollBarUpData READ scrollBarUpData WRITE setScrollBarUpDataString)
    Q_PROPERTY(QString scrollBarDownData READ scrollBarDownData WRITE setScrollBarDownDataString)
    Q_PROPERTY(QString scrollBarPressedUpData READ scrollBarPressedUpData WRITE setScrollBarPressedUpDataString)
    Q_PROPERTY(QString scrollBarPressedDownData READ scrollBarPressedDownData WRITE setScrollBarPressedDownDataString)
    Q_PROPERTY(QString scrollBarPressedSliderData READ scrollBarPressedSliderData WRITE setScrollBarPressedSliderDataString)
    Q_PROPERTY(QString scrollBarHSliderFrameData READ scrollBarHSliderFrameData WRITE setScrollBarHSliderFrameDataString)
    Q_PROPERTY(QString scrollBarHButtonFrameData READ scrollBarHButtonFrameData WRITE setScrollBarHButtonFrameDataString)
    Q_PROPERTY(QString scrollBarHSliderData READ scrollBarHSliderData WRITE setScrollBarHSliderDataString)
    Q_PROPERTY(QString scrollBarHUpData READ scrollBarHUpData WRITE setScrollBarHUpDataString)
    Q_PROPERTY(QString scrollBarHDownData READ scrollBarHDownData WRITE setScrollBarHDownDataString)
    Q_PROPERTY(QString scrollBarHPressedSliderData READ scrollBarHPressedSliderData WRITE setScrollBarHPressedSliderDataString)
    Q_PROPERTY(QString scrollBarHPressedUpData READ scrollBarHPressedUpData WRITE setScrollBarHPressedUpDataString)
    Q_PROPERTY(QString scrollBarHPressedDownData READ scrollBarHPressedDownData WRITE setScrollBarHPressedDownDataString)
    Q_PROPERTY(QString renderItemData READ renderItemData WRITE setRenderItemDataString)
    Q_PROPERTY(QString renderSelectedItemData READ renderSelectedItemData WRITE setRenderSelectedItemDataString)
    Q_PROPERTY(QString render2Data READ render2Data WRITE setRender2DataString)
    Q_PROPERTY(QString render3Data READ render3Data WRITE setRender3DataString)
    Q_PROPERTY(QString render4Data READ render4Data WRITE setRender4DataString)
    Q_PROPERTY(QString render5Data READ render5Data WRITE setRender5DataString)
    Q_PROPERTY(QString render6Data READ render6Data WRITE setRender6DataString)
    Q_PROPERTY(QString render7Data READ render7Data WRITE setRender7DataString)
    Q_PROPERTY(QString render8Data READ render8Data WRITE setRender8DataString)
public:
    // [main thread]
    explicit kxListBox(QWidget* parent = nullptr);
    ~kxListBox() override;

    // Layer numbers count from 1, and the property without a digit is layer 1.
    QString renderData() const { return renderDataString(1); }
    QString render2Data() const { return renderDataString(2); }
    QString render3Data() const { return renderDataString(3); }
    QString render4Data() const { return renderDataString(4); }
    QString render5Data() const { return renderDataString(5); }
    QString render6Data() const { return renderDataString(6); }
    QString render7Data() const { return renderDataString(7); }
    QString render8Data() const { return renderDataString(8); }
    // The item layers are not among the numbered ones, so their text comes from the members
    // directly. The constructor starts both with the text "%s", aligned to the left and centred
    // vertically.
    QString renderItemData() const { return itemLayer_.toString(); }
    QString renderSelectedItemData() const { return selectedItemLayer_.toString(); }
    // Hands out the layer itself, not a copy, so changes made through the reference are seen by
    // renderItemData(). The reference must not outlive the list.
    RenderData& itemLayer() { return itemLayer_; }
    RenderData& selectedItemLayer() { return selectedItemLayer_; }
    // The scroll-bar layers as render descriptions (read: the text form; write: parsed).
    QString scrollBarButtonFrameData() const { return pieceText(ButtonFrame, false); }
    // These accessors differ just in the piece and the direction they pass on, where false selects
    // the vertical bar. A wrong pair here would silently edit another piece, so getter and setter
    // must name the same one.
    void setScrollBarButtonFrameDataString(QString s) { setPieceText(ButtonFrame, false, s); }
    QString scrollBarSliderFrameData() const { return pieceText(SliderFrame, false); }
    void setScrollBarSliderFrameDataString(QString s) { setPieceText(SliderFrame, false, s); }
    QString scrollBarSliderData() const { return pieceText(Slider, false); }
    void setScrollBarSliderDataString(QString s) { setPieceText(Slider, false, s); }
    QString scrollBarUpData() const { return pieceText(Up, false); }
    void setScrollBarUpDataString(QString s) { setPieceText(Up, false, s); }
    QString scrollBarDownData() const { return pieceText(Down, false); }
    void setScrollBarDownDataString(QString s) { setPieceText(Down, false, s); }
    QString scrollBarPressedUpData() const { return pieceText(PressedUp, false); }
    void setScrollBarPressedUpDataString(QString s) { setPieceText(PressedUp, false, s); }
    QString scrollBarPressedDownData() const { return pieceText(PressedDown, false); }
    void setScrollBarPressedDownDataString(QString s) { setPieceText(PressedDown, false, s); }
    QString scrollBarPressedSliderData() const { return pieceText(PressedSlider, false); }
    void setScrollBarPressedSliderDataString(QString s) { setPieceText(PressedSlider, false, s); }
    // From here on the flag is true and the same eight pieces are addressed for the horizontal
    // bar, which makes the sixteen layers.
    QString scrollBarHSliderFrameData() const { return pieceText(SliderFrame, true); }
    void setScrollBarHSliderFrameDataString(QString s) { setPieceText(SliderFrame, true, s); }
    QString scrollBarHButtonFrameData() const { return pieceText(ButtonFrame, true); }
    void setScrollBarHButtonFrameDataString(QString s) { setPieceText(ButtonFrame, true, s); }
    QString scrollBarHSliderData() const { return pieceText(Slider, true); }
    void setScrollBarHSliderDataString(QString s) { setPieceText(Slider, true, s); }
    QString scrollBarHUpData() const { return pieceText(Up, true); }
    void setScrollBarHUpDataString(QString s) { setPieceText(Up, true, s); }
    QString scrollBarHDownData() const { return pieceText(Down, true); }
    void setScrollBarHDownDataString(QString s) { setPieceText(Down, true, s); }
    QString scrollBarHPressedSliderData() const { return pieceText(PressedSlider, true); }
    void setScrollBarHPressedSliderDataString(QString s) { setPieceText(PressedSlider, true, s); }
    QString scrollBarHPressedUpData() const { return pieceText(PressedUp, true); }
    void setScrollBarHPressedUpDataString(QString s) { setPieceText(PressedUp, true, s); }
    QString scrollBarHPressedDownData() const { return pieceText(PressedDown, true); }
    void setScrollBarHPressedDownDataString(QString s) { setPieceText(PressedDown, true, s); }
    using ChildPainter::setRenderDataString;

    // ChildPainter: [main thread]. Layers 8..2, then the list's own layers 8..1.
    void renderContent(QPainter& painter) override;
    // The result tells event() whether QListWidget should still receive the paint event: true
    // passes it on, false ends it there. Either way event() reports the event as handled.
    bool paintFromCache(QPaintEvent* event) override;
    // Called as the last step of renderContent(), so an override replaces the list's own layers
    // but keeps what was painted before them.
    virtual void renderListLayers(QPainter& painter);

public slots:
    // A slot, so that a signal can be connected straight to a repaint request.
    virtual void requestRepaint() { scheduleRepaint(); }
    // The ChildPainter:: prefix is required in these forwarding slots: the plain name would find
    // the slot itself and recurse without end.
    void setAutomationLayer(int layer) { ChildPainter::setAutomationLayer(layer); }
    void setAutomation(int state) { ChildPainter::setAutomation(state); }
    // The form with one argument means layer 1. The using-declaration above keeps the base's form
    // with a layer number callable, which this overload would otherwise hide.
    void setRenderDataString(QString s) { ChildPainter::setRenderDataString(1, s); }
    void setRender2DataString(QString s) { ChildPainter::setRenderDataString(2, s); }
    void setRender3DataString(QString s) { ChildPainter::setRenderDataString(3, s); }
    void setRender4DataString(QString s) { ChildPainter::setRenderDataString(4, s); }
    void setRender5DataString(QString s) { ChildPainter::setRenderDataString(5, s); }
    void setRender6DataString(QString s) { ChildPainter::setRenderDataString(6, s); }
    void setRender7DataString(QString s) { ChildPainter::setRenderDataString(7, s); }
    void setRender8DataString(QString s) { ChildPainter::setRenderDataString(8, s); }
    // Parses into the member directly, since the item layers have no number that ChildPainter
    // could be given.
    void setRenderItemDataString(QString s) { itemLayer_.fromString(s, true); }
    void setRenderSelectedItemDataString(QString s) { selectedItemLayer_.fromString(s, true); }
    // [main thread] Appends ten dated lines ("1 <date and time> bla bla bla " ..); empties the list.
    void createTestDoc();
    // Removes and deletes every item of the list, including those that createTestDoc() did not
    // add. Pointers to items are invalid afterwards.
    void clearTestDoc() { clear(); }

protected:
    // Takes over the Paint type alone; other events go to QListWidget unchanged.
    bool event(QEvent* e) override;
    // QAbstractScrollArea routes the viewport's paint events here, so a painter opened in this
    // handler must work on viewport() and not on the list.
    void paintEvent(QPaintEvent* e) override;
    // QListWidget sees the resize only if the hook answers true, but the repaint is scheduled in
    // both cases.
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    // Unlike a resize or move, this schedules no repaint of its own. The ChildAdded events sent
    // while QListWidget's constructor runs do not arrive here, because virtual calls still resolve
    // to the base at that time.
    void childEvent(QChildEvent* e) override;
    // The background must be drawn before the base call, or it would cover the items. The image is
    // shifted by the negative viewport position: with the viewport at (2, 2) it is drawn at (-2,
    // -2), so image pixel (2, 2) lands on the viewport's origin. The painter lives in an inner
    // scope and is closed before QListWidget opens its own on the same viewport.
    bool viewportEvent(QEvent* e) override;

private:
    // Casts const away because scrollBarLayer() returns a layer that can be changed; the layer is
    // only turned into text here.
    QString pieceText(Piece piece, bool horizontal) const;
    void setPieceText(Piece piece, bool horizontal, const QString& text);

    // Built with this list as owner after the base classes, and given its default text and
    // alignment in the constructor body.
    RenderData itemLayer_;
    RenderData selectedItemLayer_;
};
