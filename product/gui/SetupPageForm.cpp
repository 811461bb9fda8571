#include "product/gui/PageForms.h"

// The setup page. A first form: the tool-tip switch the editor drives; the rest of the setup box
// comes with the complete form.
namespace {

FormDescription build() {
    FormDescription d{"SetupPage", QSize(1024, 645), {}};
    d.widgets.push_back({"kxComboBox", "ShowTooltips", nullptr, {470, 300, 84, 20}, {}, nullptr, {}, nullptr});
    return d;
}

} // namespace

const FormDescription& setupPageForm() {
    static const FormDescription form = build();
    return form;
}
