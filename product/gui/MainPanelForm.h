#pragma once
// The main panel: the head strip (part switches and levels, page buttons, preset names and
// stepping, saving, randomize and lock switches, global switches, the multi-purpose display),
// the page area, and the bottom strip (keyboard, wheels, arpeggiator, modulation effect, delay,
// master). Ui_LumoraMax builds it and keeps the widgets the editor works with.
#include "product/gui/Form.h"

class LumoraMaxComboBox;
class MultiPurposeDisplay;
class kxFrame;
class kxKeyboardDisplay;
class kxPoti;
class kxPushButton;

// [main thread] The panel's form (built once).
const FormDescription& mainPanelForm();

class Ui_LumoraMax {
public:
    kxFrame* PageFrame = nullptr;
    kxFrame* HeadFrame = nullptr;
    kxFrame* BottomFrame = nullptr;
    kxPushButton* EasyPageButton = nullptr;
    kxPushButton* FirstPage = nullptr;
    kxPushButton* SecondPage = nullptr;
    kxPushButton* SetupPageButton = nullptr;
    kxPushButton* RandomizeAllButton = nullptr;
    kxPushButton* PatchName = nullptr;
    kxPushButton* PartAName = nullptr;
    kxPushButton* PartBName = nullptr;
    LumoraMaxComboBox* paramGlideMode = nullptr;
    MultiPurposeDisplay* MultiDisplay = nullptr;
    kxKeyboardDisplay* keyboard = nullptr;
    kxPoti* PitchWheel = nullptr;
    kxPoti* paramModWheel = nullptr;

    virtual ~Ui_LumoraMax() = default;
    // [main thread] Builds the panel on form, then retranslateUi.
    void setupUi(QWidget* form);
    // [main thread] Tool tips, looks and targets again.
    void retranslateUi(QWidget* form);
};
