// The macro page's form: eight knobs bound by id to the macro parameters, the apply button, the
// logo hotspot.
#include "tests/product/gui/FormTestSupport.h"

#include "framework/kxParameterInfo.h"
#include "product/dsp/LumoraMaxParameters.h"
#include "kxRTAS/kxQtGUI/kxButton.h"
#include "product/gui/Pages.h"
#include "product/plugin/LumoraDSP.h"

#include <map>
#include <memory>

using lumora::test::formRow;
using EasyPageForm = lumora::test::FormFixture;

namespace {

// The host index of a parameter of the synthesizer by its id, or -1.
int hostIndexOf(const char* id) {
    const kxParameterInfo* table = lumoraMaxParameterTable();
    for (int i = 0; i < LumoraMaxParam::kParamCount; ++i)
        if (table[i].id && std::strcmp(table[i].id, id) == 0)
            return LumoraDSPParam::kSynthFirst + i;
    return -1;
}

} // namespace

// The knobs stand in screen order at x 42..897 with one look and size, and each is bound by its
// id to the macro parameter of the host index the DSP gives it (the parameter table orders them
// differently from the screen).
TEST(EasyPageFormTable, MacroKnobsInScreenOrderBoundById) {
    const FormDescription& form = easyPageForm();
    ASSERT_EQ(form.widgets.size(), 11u);
    EXPECT_EQ(form.size, QSize(1024, 238));
    struct Knob {
        const char* name;
        int x;
        int hostIndex;
    };
    const Knob knobs[] = {{"paramEasyComplexity", 42, 209}, {"paramEasyTone", 164, 210},  {"paramEasyEmph", 286, 216},
                          {"paramEasyFat", 408, 213},       {"paramEasyPunch", 530, 211}, {"paramEasyLength", 652, 212},
                          {"paramEasyContour", 774, 214},   {"paramEasyMod", 897, 215}};
    const FormWidget* first = formRow(form, knobs[0].name);
    ASSERT_TRUE(first);
    for (const Knob& k : knobs) {
        SCOPED_TRACE(k.name);
        const FormWidget* w = formRow(form, k.name);
        ASSERT_TRUE(w && w->target);
        EXPECT_STREQ(w->className, "kxPoti");
        EXPECT_EQ(w->geometry, QRect(k.x, 89, 81, 74));
        EXPECT_EQ(hostIndexOf(w->target), k.hostIndex);
        EXPECT_TRUE(w->toolTip && *w->toolTip);
        ASSERT_EQ(w->looks.size(), first->looks.size());
        for (size_t i = 0; i < w->looks.size(); ++i)
            EXPECT_EQ(w->looks[i].text, first->looks[i].text);
    }
    EXPECT_EQ(boundControls(form).size(), 8u);
    const FormWidget* apply = formRow(form, "ApplyEasyButton");
    ASSERT_TRUE(apply);
    EXPECT_STREQ(apply->target, "./LumoraController/ApplyEasy");
    EXPECT_TRUE(QByteArray(apply->toolTip).endsWith(".  "));
}

TEST_F(EasyPageForm, BuildsItsFormAndBindsEveryControl) {
    std::unique_ptr<Page> page(createEasyPage(&top));
    lumora::test::expectPageMatchesForm(page.get(), easyPageForm());
    EXPECT_EQ(page->objectName(), "EasyPage");
    EXPECT_EQ(page->size(), QSize(1024, 238));

    std::map<QString, QString> bound;
    for (const auto& call : binder.calls)
        if (!call.target.isEmpty()) {
            EXPECT_TRUE(call.looksInPlace || call.widget == "instrumentNameLogo") << call.widget;
            bound[call.widget] = call.target;
        }
    EXPECT_EQ(bound.size(), 10u); // eight knobs, the apply button and the logo
    EXPECT_EQ(bound["instrumentNameLogo"], "./TS_Controller/ShowVersion");

    // The apply button is a plain push button of fixed size whose height-for-width flag stays.
    auto* easy = static_cast<EasyPage*>(page.get());
    EXPECT_FALSE(easy->ApplyEasyButton->isCheckable());
    EXPECT_EQ(easy->ApplyEasyButton->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(easy->ApplyEasyButton->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(easy->ApplyEasyButton->font().pointSize(), 10);
    lumora::test::writeReviewImage(page->grab().toImage(), "EasyPage-form.png");
}
