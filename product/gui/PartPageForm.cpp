#include "product/gui/PageForms.h"

// The part pages. A first form: the page's background and the two envelope panels the editor
// switches; the controls of the part come with the complete form.
namespace {

FormDescription partPage(const char* context, const char* env1, const char* env2) {
    FormDescription d{context, QSize(1024, 462), {}};
    d.widgets.push_back({"kxFrame", env1, nullptr, {0, 0, 1024, 462}, {}, nullptr, {}, nullptr});
    d.widgets.push_back({"kxFrame", env2, nullptr, {0, 0, 1024, 462}, {}, nullptr, {}, nullptr});
    return d;
}

} // namespace

const FormDescription& playPageForm() {
    static const FormDescription form = partPage("PlayPage", "Env1", "Env2");
    return form;
}

const FormDescription& playPageBForm() {
    static const FormDescription form = partPage("PlayPageB", "Env1B", "Env2B");
    return form;
}
