/*
 * Ties a combo box to one stepped parameter and paints its face. A change of the "target" property
 * makes event() bind the box, list the steps' texts and show the current value. Afterwards
 * setValue() brings values in by selecting an item, and newItemActivated() sends the user's choice
 * out as valueChanged(). Both translate through itemSteps_, which fillItems() must replace
 * together with the items. For painting, renderContent() draws the layers and remembers the text
 * shown, while paintFromCache() adds the value text and the overlay of layer 8 at each paint
 * event.
 */
#include "kxRTAS/kxQtGUI/kxComboBox.h"

#include "framework/kxDSP.h"
#include "framework/kxParameterType.h"
#include "kxRTAS/kxQtGUI/DebugPrint.h"
#include "kxRTAS/kxQtGUI/TargetBinder.h"
#include "kxRTAS/kxQtGUI/kxApplication.h"
#include "kxRTAS/kxQtGUI/kxFrame.h"

#include <QAbstractItemView>
#include <QContextMenuEvent>
#include <QDynamicPropertyChangeEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// Fails only when a signal or slot is missing; the combo box then works without it.
void checkConnection(const QMetaObject::Connection& connection, int line, const char* text) {
    if (!connection)
        reportAssertion("kxRTAS/kxQtGUI/kxComboBox.cpp", line, text);
}

} // namespace

kxComboBox::kxComboBox(QWidget* parent) : QComboBox(parent), ChildPainter(this) {
    RenderData* face = layer(1);
    // Writes the defaults, and schedules a repaint, only if one of the three differs. The "%s" is
    // the place where paintFromCache() puts the current item's text.
    if (face->pixmapAlignment != RenderData::CenterRight || face->textAlignment != RenderData::CenterLeft ||
        face->text != QLatin1String("%s")) {
        face->pixmapAlignment = RenderData::CenterRight;
        face->textAlignment = RenderData::CenterLeft;
        face->text = QStringLiteral("%s");
        scheduleRepaint();
    }
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The wheel bit alone: the wheel reaches the box, clicks and Tab do not take the focus.
    setFocusPolicy(Qt::FocusPolicy(0x4));
    // Qt emits activated() only for a choice by the user, so a selection made by setValue() is not
    // sent back as valueChanged().
    checkConnection(connect(this, QOverload<int>::of(&QComboBox::activated), this, &kxComboBox::newItemActivated),
                    __LINE__, "connect(activated(int), newItemActivated(int))");
    // Unlike activated(), this signal also follows changes made by the program, and each of them
    // alters the text on the face.
    connect(this, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] { scheduleRepaint(); });
    // Creating the dynamic property sends a DynamicPropertyChange event, so the target branch of
    // event() already runs during construction.
    setProperty("target", QString());
}

kxComboBox::~kxComboBox() = default;

QFont kxComboBox::listBoxFont() const {
    // Asked first because view() would create the popup merely to read its font.
    if (hasPopupContainer())
        return view()->font();
    return keptListFont_ ? *keptListFont_ : font();
}

void kxComboBox::setListBoxFont(const QFont& font) {
    keptListFont_ = font;
}

void kxComboBox::setFocusLayer(int layerNumber) {
    focusLayer_ = layerNumber;
    scheduleRepaint();
}

// Returns null while no node is bound or the node has no record for the index; callers take that
// as "nothing to show or send".
const kxParameterType* kxComboBox::boundType() const {
    if (!proxy_.getNode())
        return nullptr;
    const kxParameterInfo* info = proxy_.getParameterInfo(uint32_t(parameterIndex_));
    if (!info)
        return nullptr;
    const kxParameterType* type = info->type; // the record is packed: read the field by value
    return type;
}

void kxComboBox::fillItems(const kxParameterType* type) {
    if (!type)
        return;
    // A null type or one without steps returns before anything is touched, so the items listed
    // earlier stay.
    const int steps = type->getStepCount();
    if (steps <= 0)
        return;
    // A type may number its steps from something other than 0. With first = 5 and 3 steps the loop
    // below visits 5, 6, 7 and 8.
    const int first = type->toIndex(0.0f);
    filledType_ = type;
    filledOffset_ = first;
    filledSteps_ = steps;
    QStringList texts;
    std::vector<int> itemSteps;
    // The end is included: a step count of 3 means four positions. If they read "Off", "", "Low"
    // and "High" from index 0, itemSteps becomes {0, 2, 3}.
    for (int i = 0; i <= steps; ++i) {
        char text[kxParameterTextSize] = {};
        type->toText(text, int(sizeof text), type->fromIndex(first + i));
        // Guarantees an end within the buffer, whatever toText() wrote, before fromUtf8() searches
        // for it.
        text[sizeof text - 1] = '\0';
        if (text[0] == '\0')
            continue;
        texts << QString::fromUtf8(text);
        itemSteps.push_back(first + i);
    }
    clear();
    // The table must be in place before insertItems(): filling an empty box makes its first item
    // current and emits currentIndexChanged, and a slot may then look up the step.
    itemSteps_ = std::move(itemSteps);
    insertItems(0, texts);
}

void kxComboBox::setValue(double value) {
    // NaN has to be caught here, since std::clamp() would pass it through.
    if (std::isnan(value))
        return;
    // Stored before the binding is checked, so value() reports it even while the box is unbound.
    value_ = std::clamp(value, 0.0, 1.0);
    const kxParameterType* type = boundType();
    if (!type)
        return;
    // The pointer alone is not enough: the same type object may later report another step count or
    // first step.
    if (type != filledType_ || type->getStepCount() != filledSteps_ || type->toIndex(0.0f) != filledOffset_)
        fillItems(type);
    const int step = type->toIndex(float(value_));
    // With itemSteps_ {0, 2, 3}, step 2 selects item 1; step 1 is not found, and index -1 clears
    // the selection.
    const auto found = std::find(itemSteps_.begin(), itemSteps_.end(), step);
    setCurrentIndex(found == itemSteps_.end() ? -1 : int(found - itemSteps_.begin()));
}

void kxComboBox::newItemActivated(int item) {
    const kxParameterType* type = boundType();
    // Ignores items that have no entry in the step table. With {0, 2, 3}, item 1 emits the value
    // of step 2; value_ itself changes only in setValue().
    if (!type || item < 0 || size_t(item) >= itemSteps_.size())
        return;
    emit valueChanged(type->fromIndex(itemSteps_[size_t(item)]));
}

bool kxComboBox::event(QEvent* e) {
    if (e->type() == QEvent::DynamicPropertyChange &&
        static_cast<QDynamicPropertyChangeEvent*>(e)->propertyName() == "target") {
        if (TargetBinder* binder = findDispatcher(this)) {
            // The old binding is dropped before the new target is tried. Clearing filledType_
            // makes the next setValue() list the items afresh, even for the same type.
            binder->disconnectObject(this);
            proxy_.detach();
            proxy_.setNode(nullptr);
            parameterIndex_ = -1;
            filledType_ = nullptr;
            const std::string target = property("target").toString().toLocal8Bit().toStdString();
            // connectObject() receives the addresses of the proxy and the index, the two things
            // boundType() reads next.
            if (binder->connectObject(this, target, &proxy_, &parameterIndex_)) {
                if (const kxParameterType* type = boundType()) {
                    fillItems(type);
                    if (kxDSP* node = proxy_.getNode())
                        setValue(node->getParameter(parameterIndex_));
                }
            }
        }
    }
    return QComboBox::event(e);
}

bool kxComboBox::hasPopupContainer() const {
    // Looks for Qt's private container by its class name, because asking through view() would
    // create it. The test depends on that name staying the same in Qt.
    for (const QObject* child : children())
        if (child->inherits("QComboBoxPrivateContainer"))
            return true;
    return false;
}

void kxComboBox::showPopup() {
    if (count() <= 0)
        return;
    // The first call creates the popup; from here on hasPopupContainer() is true.
    QAbstractItemView* list = view();
    list->setTextElideMode(Qt::ElideNone);
    QPalette pal = list->palette();
    // White text is turned black unless the list's base is black, where it stays readable.
    if (pal.color(QPalette::Text) == QColor(Qt::white) && pal.color(QPalette::Base) != QColor(Qt::black)) {
        pal.setColor(QPalette::Active, QPalette::Text, Qt::black);
        list->setPalette(pal);
    }
    // The kept font is handed over once. After that the list holds it, and listBoxFont() reads it
    // from there.
    if (keptListFont_) {
        list->setFont(*keptListFont_);
        keptListFont_.reset();
    }
    // Qt's list draws the items in the combo box's font; a font given to the list reaches them
    // through the items' font role.
    if (list->testAttribute(Qt::WA_SetFont))
        for (int i = 0; i < count(); ++i)
            setItemData(i, list->font(), Qt::FontRole);
    list->doItemsLayout();

    const QFontMetrics metrics(list->font());
    const int iconRoom = iconSize().width() + 4;
    int width = 0;
    // Policies without a case leave width at 0, so that the box's own width decides.
    switch (sizeAdjustPolicy()) {
    case QComboBox::AdjustToContents:
    case QComboBox::AdjustToContentsOnFirstShow:
        for (int i = 0; i < count(); ++i)
            width = std::max(width, metrics.horizontalAdvance(itemText(i)) + (itemIcon(i).isNull() ? 0 : iconRoom));
        break;
    // Deprecated in Qt 5.15, but the product's forms choose it.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    case QComboBox::AdjustToMinimumContentsLength: {
    QT_WARNING_POP
        width = minimumContentsLength() * metrics.horizontalAdvance(QLatin1Char('X'));
        bool icons = false;
        for (int i = 0; i < count() && !icons; ++i)
            icons = !itemIcon(i).isNull();
        if (icons)
            width += iconRoom;
        break;
    }
    default: break;
    }
    // If the widest text takes 90 pixels and iconRoom is 20, width is 110, and 134 with the scroll
    // bar. A box 120 pixels wide then gets a list of at least 134.
    if (count() > maxVisibleItems())
        width += kPopupScrollBarAllowance;
    list->setMinimumWidth(std::max(width, this->width()));

    // Only a fully opaque popup is changed, so an opacity set elsewhere survives.
    QWidget* popup = list->window();
    if (popup && popup->windowOpacity() == 1.0)
        popup->setWindowOpacity(kPopupOpacity);

    // Emitted before the popup opens, so directly connected slots run first.
    emit clicked();
    QComboBox::showPopup();
    list->scrollTo(list->currentIndex());
}

void kxComboBox::hidePopup() {
    // Read before the base call hides the list.
    const bool wasVisible = hasPopupContainer() && view()->isVisible();
    QComboBox::hidePopup();
    auto* app = qobject_cast<kxApplication*>(QCoreApplication::instance());
    if (wasVisible && app && app->mouseEventDepth() > 0)
        window()->setFocus(Qt::OtherFocusReason);
}

void kxComboBox::setEditable(bool editable) {
    QComboBox::setEditable(editable);
    // After setEditable(false) there is no line edit, and nothing is left to set up.
    if (QLineEdit* edit = lineEdit()) {
        checkConnection(connect(edit, &QLineEdit::returnPressed, this, &kxComboBox::LineEditReturnPressed,
                                Qt::UniqueConnection),
                        __LINE__, "connect(lineEdit returnPressed(), LineEditReturnPressed())");
        // A clear background lets the painted layers show through behind the typed text.
        QPalette pal = edit->palette();
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            pal.setBrush(group, edit->backgroundRole(), Qt::transparent);
            pal.setBrush(group, QPalette::Base, Qt::transparent);
        }
        edit->setPalette(pal);
    }
}

int kxComboBox::activeLayerNumber() const {
    // setFocusLayer() accepts any number, so the range is checked here; anything outside it falls
    // back to layer 1.
    return hasFocus() && focusLayer_ >= 1 && focusLayer_ <= kLayerCount ? focusLayer_ : 1;
}

void kxComboBox::renderContent(QPainter& painter) {
    // Bit n - 1 stands for layer n: focus layer 3 gives 1 << 2 = 4. The range test also keeps the
    // shift count valid.
    const unsigned skip = focusLayer_ >= 1 && focusLayer_ <= kLayerCount ? 1u << (focusLayer_ - 1) : 0u;
    paintLayers(painter, 0, 1, skip);
    RenderData* active = layer(activeLayerNumber());
    active->drawLayer(painter, active->frame(0), active->pixmapOffset);
    cachedText_ = currentText();
    firstRender_ = false;
}

bool kxComboBox::textStyleChanged() const {
    // firstRender_ is needed because an empty current text would equal the still empty cachedText_
    // before anything was rendered.
    return ChildPainter::textStyleChanged() || firstRender_ || currentText() != cachedText_;
}

bool kxComboBox::paintFromCache(QPaintEvent* event) {
    ChildPainter::paintFromCache(event);
    QPainter painter(this);
    const RenderData* active = layer(activeLayerNumber());
    const QString item = currentText();
    // A layer text of "Mode: %s" with the item "Slow" shows "Mode: Slow". A text without "%s"
    // hides the item, and an empty one shows the item alone.
    const QString text = active->text.isEmpty() ? item : QString(active->text).replace(QLatin1String("%s"), item);
    drawValueText(painter, *active, text);

    // Drawn last, so it covers the value text. With prerender set, a null image draws nothing and
    // the layer's text is not used instead.
    const RenderData* overlay = layer(8);
    if (overlay->prerender) {
        if (!overlay->prerenderedImage.isNull())
            painter.drawImage(QPoint(0, 0), overlay->prerenderedImage);
    } else if (!overlay->text.isEmpty()) {
        painter.setPen(overlay->textColor);
        painter.setFont(font());
        painter.drawText(rect().translated(RenderData::limitedOffset(overlay->textOffset)),
                         qtAlignmentFlags(overlay->textAlignment) | Qt::TextSingleLine, overlay->text);
    }
    return false;
}

void kxComboBox::drawValueText(QPainter& painter, const RenderData& face, const QString& text) {
    drawLayerTextOnWidget(painter, this, face, text);
}

void kxComboBox::paintEvent(QPaintEvent* e) {
    paintFromCache(e);
}

void kxComboBox::mousePressEvent(QMouseEvent* e) {
    // Keeps the right button out of QComboBox's press handling and, being accepted, away from the
    // parent; contextMenuEvent() handles the request.
    if (e->button() == Qt::RightButton) {
        e->accept();
        return;
    }
    QComboBox::mousePressEvent(e);
}

void kxComboBox::contextMenuEvent(QContextMenuEvent* e) {
    emit contextMenuRequested(mapToGlobal(e->pos()));
}

void kxComboBox::focusInEvent(QFocusEvent* e) {
    QComboBox::focusInEvent(e);
    // The active layer depends on hasFocus(), so a focus change alters the face only if a focus
    // layer is set.
    if (focusLayer_ > 0)
        scheduleRepaint();
}

void kxComboBox::focusOutEvent(QFocusEvent* e) {
    QComboBox::focusOutEvent(e);
    if (focusLayer_ > 0)
        scheduleRepaint();
}

// Qt's palette and font handling would create the popup early; until it exists (or a line edit
// does) they go to QWidget.
void kxComboBox::changeEvent(QEvent* e) {
    if ((e->type() == QEvent::PaletteChange && !hasPopupContainer()) ||
        (e->type() == QEvent::FontChange && !hasPopupContainer() && !lineEdit())) {
        QWidget::changeEvent(e);
        return;
    }
    QComboBox::changeEvent(e);
}

void kxComboBox::resizeEvent(QResizeEvent* e) {
    // The hook's result decides whether QComboBox sees the event; the repaint is scheduled either
    // way.
    if (resizeEventHook(e))
        QComboBox::resizeEvent(e);
    scheduleRepaint();
}

void kxComboBox::moveEvent(QMoveEvent* e) {
    if (moveEventHook(e))
        QComboBox::moveEvent(e);
    scheduleRepaint();
}
