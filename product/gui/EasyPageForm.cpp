#include "product/gui/PageForms.h"

// The easy page. A first form: its size only; the macro controls come with the complete form.
const FormDescription& easyPageForm() {
    static const FormDescription form{"EasyPage", QSize(1024, 238), {}};
    return form;
}
