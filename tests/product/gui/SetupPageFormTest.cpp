// The setup page's form: the box, the bend-range dial, the two combo boxes, the assignment and
// close buttons and the labels.
#include "tests/product/gui/FormTestSupport.h"

#include "kxRTAS/kxQtGUI/RenderData.h"
#include "kxRTAS/kxQtGUI/kxButton.h"
#include "kxRTAS/kxQtGUI/kxPoti.h"
#include "product/gui/Pages.h"

#include <map>

using SetupPageForm = lumora::test::FormFixture;

TEST_F(SetupPageForm, BuildsItsFormWithTheBindingsItNames) {
    kxFrame page(&top);
    Ui_SetupPage form;
    form.setupUi(&page);
    lumora::test::expectPageMatchesForm(&page, setupPageForm());

    // The form is 1024 x 500, its background reaches below it to the editor's full height.
    EXPECT_EQ(page.objectName(), "SetupPage");
    EXPECT_EQ(page.size(), QSize(1024, 500));
    EXPECT_EQ(form.background->geometry(), QRect(0, 0, 1024, 665));
    EXPECT_EQ(form.SetupBox->geometry(), QRect(270, 80, 511, 271));

    // Bindings: the dial, the part-name combo box and the four actions; the tool-tip combo box
    // binds nothing, and the frames without a target are never asked.
    std::map<QString, QString> bound;
    for (const auto& call : binder.calls) {
        for (const char* frame : {"background", "SetupBox", "PitchBendRange_label", "RenamePartLabel_2",
                                  "RenamePartLabel2", "ShowTooltipLabel", "CCLabel"})
            EXPECT_NE(call.widget, frame);
        if (!call.target.isEmpty())
            bound[call.widget] = call.target;
    }
    const std::map<QString, QString> expected = {{"paramPitchBendRange", "BendRange"},
                                                 {"PartNameCopy", "COPYPARTNAME"},
                                                 {"leaveSetupPage", "./TS_Controller/SetupPage"},
                                                 {"loadButton", "./TS_Controller/LoadAssignments"},
                                                 {"saveButton", "./TS_Controller/SaveAssignments"},
                                                 {"resetButton", "./TS_Controller/ResetAssignments"}};
    EXPECT_EQ(bound, expected);

    // No tool tips; the dial shows automation on layer 5 only once a binding sets a state; the
    // close button's layer 2 never draws; the bend range's ends thirteen blanks apart.
    for (QWidget* w : page.findChildren<QWidget*>())
        EXPECT_TRUE(w->toolTip().isEmpty()) << w->objectName();
    EXPECT_EQ(form.paramPitchBendRange->automationLayer(), 5);
    EXPECT_EQ(form.paramPitchBendRange->automation(), kxPoti(nullptr).automation());
    EXPECT_EQ(form.leaveSetupPage->layer(2)->drawIntensity, 0);
    EXPECT_EQ(form.paramPitchBendRange->layer(8)->text, "0             24");
    EXPECT_EQ(form.RenamePartLabel_2->layer(8)->text, "Parts inherit preset name ");
    EXPECT_EQ(form.ShowTooltips->count(), 0); // the page adds "No" and "Yes"
    EXPECT_EQ(form.PartNameCopy->font().pointSize(), 8);
    lumora::test::writeReviewImage(top.grab().toImage(), "SetupPage-form.png");
}
