// The product editor's registrations, made when the library is loaded: the editor's create
// function (the plug-in object builds the editor through it) and the four page creators.
#include "product/gui/LumoraGUI.h"
#include "product/gui/LumoraMaxComboBox.h"
#include "product/gui/Pages.h"
#include "shell/CTesseraPlugin.h"

namespace {

ILumoraEditor* createEditor(CTesseraPlugin* plugin) {
    return new LumoraGUI(plugin);
}

QWidget* createComboBox(QWidget* parent) {
    return new LumoraMaxComboBox(parent);
}

const bool comboBoxClass = [] {
    registerFormWidgetClass("LumoraMaxComboBox", &createComboBox);
    return true;
}();

const PageRegistration playPage("PlayPage", &createPlayPage);
const PageRegistration playPageB("PlayPageB", &createPlayPageB);
const PageRegistration easyPage("EasyPage", &createEasyPage);
const PageRegistration setupPage("SetupPage", &createSetupPage);

} // namespace

// Programs that link the layer statically keep this object (and with it the registrations) by
// asking the linker for this symbol.
extern "C" const FactoryRegistration<LumoraEditorFactory> lumora_product_editor(ILumoraEditor::kEditorName,
                                                                               &createEditor);
