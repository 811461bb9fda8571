#pragma once
// The forms of the product's pages and the form classes the page classes derive from. Each
// form is a FormDescription (Form.h) made by one function; setupUi builds it into the page and
// takes the widgets the editor works with.
//   part pages:  PartPageForm.cpp  (playPageForm, playPageBForm)
//   easy page:   EasyPageForm.cpp  (easyPageForm)
//   setup page:  SetupPageForm.cpp (setupPageForm)
#include "product/gui/Form.h"

class kxComboBox;
class kxFrame;

// [main thread] Each built once.
const FormDescription& playPageForm();
const FormDescription& playPageBForm();
const FormDescription& easyPageForm();
const FormDescription& setupPageForm();

class Ui_PlayPage {
public:
    kxFrame* Env1 = nullptr; // shown for envelope selections 1 and 2
    kxFrame* Env2 = nullptr; // shown for selection 0
    virtual ~Ui_PlayPage() = default;
    void setupUi(QWidget* page);
    void retranslateUi(QWidget* page);
};

class Ui_PlayPageB {
public:
    kxFrame* Env1B = nullptr;
    kxFrame* Env2B = nullptr;
    virtual ~Ui_PlayPageB() = default;
    void setupUi(QWidget* page);
    void retranslateUi(QWidget* page);
};

class Ui_EasyPage {
public:
    virtual ~Ui_EasyPage() = default;
    void setupUi(QWidget* page);
    void retranslateUi(QWidget* page);
};

class Ui_SetupPage {
public:
    kxComboBox* ShowTooltips = nullptr;
    virtual ~Ui_SetupPage() = default;
    void setupUi(QWidget* page);
    void retranslateUi(QWidget* page);
};
