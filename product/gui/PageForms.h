#pragma once
// The forms of the product's pages and the form classes the page classes derive from. Each
// form is a FormDescription (Form.h) made by one function; setupUi builds it into the page and
// takes the widgets the editor works with.
//   part pages:  PartPageForm.cpp  (playPageForm, playPageBForm)
//   easy page:   EasyPageForm.cpp  (easyPageForm)
//   setup page:  SetupPageForm.cpp (setupPageForm)
#include "product/gui/EasyPageForm.h"
#include "product/gui/Form.h"
#include "product/gui/PartPageForm.h"
#include "product/gui/SetupPageForm.h"

class CTesseraComboBox;
class LumoraMaxComboBox;
class kxCircularSwitch;
class kxFader;
class kxFrame;
class kxPixelSwitch;
class kxPoti;
class kxPushButton;

// [main thread] Each built once.
const FormDescription& playPageForm();
const FormDescription& playPageBForm();
const FormDescription& easyPageForm();
const FormDescription& setupPageForm();

// One member per widget, named like it (Env1 is shown for envelope selections 1 and 2, Env2 for 0).
class Ui_PlayPage {
public:
    LUMORA_PART_PAGE_WIDGETS(LUMORA_FORM_MEMBER, paramA, )
    virtual ~Ui_PlayPage() = default;
    void setupUi(QWidget* page);
    void retranslateUi(QWidget* page);
};

class Ui_PlayPageB {
public:
    LUMORA_PART_PAGE_WIDGETS(LUMORA_FORM_MEMBER, paramB, B)
    virtual ~Ui_PlayPageB() = default;
    void setupUi(QWidget* page);
    void retranslateUi(QWidget* page);
};

class Ui_EasyPage {
public:
    LUMORA_EASY_PAGE_WIDGETS(LUMORA_FORM_MEMBER)
    virtual ~Ui_EasyPage() = default;
    void setupUi(QWidget* page);
    void retranslateUi(QWidget* page);
};

class Ui_SetupPage {
public:
    LUMORA_SETUP_PAGE_WIDGETS(LUMORA_FORM_MEMBER)
    virtual ~Ui_SetupPage() = default;
    void setupUi(QWidget* page);
    void retranslateUi(QWidget* page);
};
