/*
 * Builds the four pages and runs the setup page's background fade and tooltip choice. Each page
 * constructor calls setupUi first, because the widget members are filled there and are null before
 * it. On the setup page the two background images arrive through slots; the blurred one starts the
 * time line, whose ticks reach onTimeLine and fade the sharp copy above it.
 */
#include "product/gui/Pages.h"

#include "kxRTAS/kxQtGUI/kxButton.h"
#include "kxRTAS/kxQtGUI/kxComboBox.h"
#include "kxRTAS/kxQtGUI/kxFrame.h"
#include "kxRTAS/kxQtGUI/kxMeter.h"
#include "kxRTAS/kxQtGUI/kxPoti.h"
#include "kxRTAS/kxQtGUI/kxSwitch.h"
#include "product/gui/LumoraMaxComboBox.h"
#include "product/gui/LumoraGUI.h"
#include "shell/gui/CTesseraGUI.h"

void Ui_PlayPage::setupUi(QWidget* page) {
    setupForm(playPageForm(), page);
    // Must follow setupForm: the members are looked up among the widgets that call has just made.
    LUMORA_PART_PAGE_WIDGETS(LUMORA_FORM_FIND, paramA, )
}

void Ui_PlayPage::retranslateUi(QWidget* page) {
    retranslateForm(playPageForm(), page);
}

void Ui_PlayPageB::setupUi(QWidget* page) {
    setupForm(playPageBForm(), page);
    LUMORA_PART_PAGE_WIDGETS(LUMORA_FORM_FIND, paramB, B)
}

void Ui_PlayPageB::retranslateUi(QWidget* page) {
    retranslateForm(playPageBForm(), page);
}

void Ui_EasyPage::setupUi(QWidget* page) {
    setupForm(easyPageForm(), page);
    LUMORA_EASY_PAGE_WIDGETS(LUMORA_FORM_FIND)
}

void Ui_EasyPage::retranslateUi(QWidget* page) {
    retranslateForm(easyPageForm(), page);
}

void Ui_SetupPage::setupUi(QWidget* page) {
    setupForm(setupPageForm(), page);
    LUMORA_SETUP_PAGE_WIDGETS(LUMORA_FORM_FIND)
}

void Ui_SetupPage::retranslateUi(QWidget* page) {
    retranslateForm(setupPageForm(), page);
}

namespace {

// Climbs from w itself through its parents to the nearest editor. A null w, or a chain without an
// editor, gives null, and the part pages then leave the envelope panels as the form made them.
LumoraGUI* editorOf(QWidget* w) {
    for (; w; w = w->parentWidget())
        if (auto* editor = qobject_cast<LumoraGUI*>(w))
            return editor;
    return nullptr;
}

} // namespace

// The envelope panel the selector chooses is set before the page is first shown, so that the
// native windows of the other one are never made.
PlayPage::PlayPage(QWidget* parent) : Page(parent) {
    setupUi(this);
    if (LumoraGUI* editor = editorOf(parent))
        LumoraGUI::showEnvelopePanel(Env1, Env2, editor->envelopeSelectionA());
}

PlayPageB::PlayPageB(QWidget* parent) : Page(parent) {
    setupUi(this);
    if (LumoraGUI* editor = editorOf(parent))
        LumoraGUI::showEnvelopePanel(Env1B, Env2B, editor->envelopeSelectionB());
}

EasyPage::EasyPage(QWidget* parent) : Page(parent) {
    setupUi(this);
}

SetupPage::SetupPage(QWidget* parent) : FullScreenPage(parent), timeLine_(kFadeMs) {
    setupUi(this);
    timeLine_.setEasingCurve(QEasingCurve::OutCurve); // the time line's ease-out shape
    connect(&timeLine_, &QTimeLine::valueChanged, this, &SetupPage::onTimeLine);
    if (ShowTooltips) {
        // The order matters: showhideTooltips reads index 0 as off and anything above it as on.
        ShowTooltips->addItem(QStringLiteral("No"));
        ShowTooltips->addItem(QStringLiteral("Yes"));
    }
}

void SetupPage::putFirstFrame(int layerNumber, const QImage& image) {
    // Spelled with this-> because the local variable hides the method of the same name.
    RenderData* layer = this->layer(layerNumber);
    if (!layer)
        return;
    // The image becomes frame 0; frames already in the layer move back by one and are kept.
    layer->frames.insert(layer->frames.begin(), kxPixmap(image));
    scheduleRepaint();
}

void SetupPage::setUnalteredBackground(QImage image) {
    putFirstFrame(1, image);
}

// The fade waits for this image, since the sharp copy needs something beneath it to reveal.
// Setting blurred_ lets settled() become true once the time line has stopped.
void SetupPage::setBackground(QImage image) {
    putFirstFrame(2, image);
    blurred_ = true;
    timeLine_.start();
}

void SetupPage::onTimeLine(qreal t) {
    RenderData* top = layer(1);
    // The sharp layer goes from 255 at t = 0 through 191 at 0.25 to 0 at 1. Ticks that give the
    // same whole number skip the repaint.
    const int intensity = int((1.0 - t) * 255.0);
    if (!top || top->drawIntensity == intensity)
        return;
    top->drawIntensity = intensity;
    scheduleRepaint();
}

void SetupPage::showhideTooltips(int index) {
    // Until setEditor has supplied an editor, a change is neither stored nor applied.
    if (!editor_)
        return;
    // A combo box index of -1, meaning no selection, also counts as off.
    const bool on = index > 0;
    writeShowTooltipsSetting(on);
    editor_->setTooltipsShown(on);
}

// This and the creators below share one signature and return the base type, so a caller needs no
// knowledge of the concrete page class.
Page* createPlayPage(QWidget* parent) {
    return new PlayPage(parent);
}

Page* createPlayPageB(QWidget* parent) {
    return new PlayPageB(parent);
}

Page* createEasyPage(QWidget* parent) {
    return new EasyPage(parent);
}

Page* createSetupPage(QWidget* parent) {
    return new SetupPage(parent);
}
