#include "kxRTAS/kxQtGUI/kxListBox.h"

#include <QDateTime>
#include <QPainter>
#include <QResizeEvent>

kxListBox::kxListBox(QWidget* parent)
    : QListWidget(parent), ChildPainter(this), kxScrollbarInfo(this), itemLayer_(this), selectedItemLayer_(this) {
    for (RenderData* l : {&itemLayer_, &selectedItemLayer_}) {
        l->text = QStringLiteral("%s");
        l->textAlignment = RenderData::CenterLeft;
    }
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    // The items lie on the list's own look: the viewport paints no background of its own.
    QPalette pal = viewport()->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        pal.setBrush(group, viewport()->backgroundRole(), Qt::NoBrush);
    viewport()->setPalette(pal);
    viewport()->setFocusPolicy(Qt::NoFocus);
}

kxListBox::~kxListBox() = default;

QString kxListBox::pieceText(Piece piece, bool horizontal) const {
    return const_cast<kxListBox*>(this)->scrollBarLayer(piece, horizontal).toString();
}

void kxListBox::setPieceText(Piece piece, bool horizontal, const QString& text) {
    scrollBarLayer(piece, horizontal).fromString(text, true);
}

void kxListBox::createTestDoc() {
    for (int i = 1; i <= 10; ++i)
        addItem(QStringLiteral("%1 %2 bla bla bla ").arg(i).arg(QDateTime::currentDateTime().toString(Qt::TextDate)));
}

void kxListBox::renderContent(QPainter& painter) {
    paintLayers(painter, 0, 1, 0);
    renderListLayers(painter);
}

void kxListBox::renderListLayers(QPainter& painter) {
    paintLayers(painter, 0, 0, 0);
}

bool kxListBox::paintFromCache(QPaintEvent* event) {
    return ChildPainter::paintFromCache(event);
}

// A scroll area's own paint events (its frame, the corner between the scroll bars) bypass
// paintEvent: they are the list's look, from the cache.
bool kxListBox::event(QEvent* e) {
    if (e->type() == QEvent::Paint) {
        if (paintFromCache(static_cast<QPaintEvent*>(e)))
            QListWidget::event(e);
        return true;
    }
    return QListWidget::event(e);
}

// The viewport's paint events: the items.
void kxListBox::paintEvent(QPaintEvent* e) {
    QListWidget::paintEvent(e);
}

// Before the list draws its items, the viewport shows the region of the list's look behind it.
bool kxListBox::viewportEvent(QEvent* e) {
    if (e->type() == QEvent::Paint) {
        updateCache();
        if (!cache().isNull()) {
            QPainter painter(viewport());
            painter.drawImage(-viewport()->pos(), cache());
        }
    }
    return QListWidget::viewportEvent(e);
}

void kxListBox::resizeEvent(QResizeEvent* e) {
    if (resizeEventHook(e))
        QListWidget::resizeEvent(e);
    scheduleRepaint();
}

void kxListBox::moveEvent(QMoveEvent* e) {
    if (moveEventHook(e))
        QListWidget::moveEvent(e);
    scheduleRepaint();
}

void kxListBox::childEvent(QChildEvent* e) {
    if (childEventHook(e))
        QListWidget::childEvent(e);
}
