#pragma once
// A plain skinned widget for the toolkit's tests and benches: a QWidget whose look is its
// ChildPainter's eight layers at one frame index, following the painter's widget contract.
#include "kxRTAS/kxQtGUI/ChildPainter.h"

#include <QMoveEvent>
#include <QPaintEvent>
#include <QResizeEvent>
#include <QWidget>

namespace lumora::test {

class PainterWidget : public QWidget, public ChildPainter {
public:
    explicit PainterWidget(QWidget* parent = nullptr, const char* name = nullptr)
        : QWidget(parent), ChildPainter(this) {
        if (name)
            setObjectName(QString::fromLatin1(name));
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_NoSystemBackground);
    }

    // Applies a description to layer n ("#OBJECT#RenderData:" is added in front).
    void setLayer(int n, const QString& items) {
        setRenderDataString(n, QStringLiteral("#OBJECT#RenderData:") + items);
    }
    // Shows another frame of every layer.
    void setPosition(int p) {
        position = p;
        scheduleRepaint();
    }

    int position = 0;
    int renders = 0;
    bool transparent = false;

    void renderContent(QPainter& painter) override {
        ++renders;
        paintLayers(painter, position, 0, 0);
    }
    bool isTransparent() const override { return transparent; }

protected:
    void paintEvent(QPaintEvent* e) override { paintFromCache(e); }
    void moveEvent(QMoveEvent* e) override {
        if (moveEventHook(e))
            QWidget::moveEvent(e);
        scheduleRepaint();
    }
    void resizeEvent(QResizeEvent* e) override {
        if (resizeEventHook(e))
            QWidget::resizeEvent(e);
        scheduleRepaint();
    }
};

} // namespace lumora::test
