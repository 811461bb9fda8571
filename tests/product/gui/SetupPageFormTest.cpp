// The setup page: its form (the box, the bend-range dial, the two combo boxes, the assignment
// and close buttons and the labels) and, in the editor, what its buttons and switch do and the
// fade of its background.
#include "tests/product/gui/FormTestSupport.h"

#include "tests/product/gui/EditorRig.h"

#include "kxRTAS/kxQtGUI/RenderData.h"
#include "kxRTAS/kxQtGUI/kxButton.h"
#include "kxRTAS/kxQtGUI/kxPoti.h"
#include "product/gui/Pages.h"
#include "shell/gui/CTesseraController.h"

#include <QHelpEvent>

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

namespace {

struct SetupPageOpen : ::testing::Test {
    lumora::test::EditorRig rig;
    lumora::test::ScopedDialogs dialogs;
    SetupPage* setup = nullptr;

    // Opens part B's page, then the setup page over it.
    void SetUp() override {
        ASSERT_NE(rig.gui, nullptr);
        rig.gui->controller()->triggerAction("PlayPageB");
        rig.gui->controller()->triggerAction("SetupPage");
        rig.idle();
        setup = qobject_cast<SetupPage*>(rig.gui->controller()->currentPage());
        ASSERT_NE(setup, nullptr);
    }
    static void click(QWidget* w) {
        const QPoint c(w->width() / 2, w->height() / 2);
        lumora::test::press(w, c);
        lumora::test::release(w, c);
    }
};

// A widget's tool-tip events, as the application delivers them to it.
struct ToolTipWatch : QObject {
    int seen = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        seen += e->type() == QEvent::ToolTip;
        return false;
    }
};

} // namespace

// The three assignment buttons reach the shell's actions (the file dialogs ask), and the close
// button goes back to the page the setup page was opened over and unchecks the spanner.
TEST_F(SetupPageOpen, ButtonsRunTheAssignmentActionsAndCloseReturns) {
    EXPECT_TRUE(rig.gui->SetupPageButton->isChecked());
    click(setup->loadButton);
    click(setup->saveButton);
    ASSERT_EQ(dialogs.dialogs.asked.size(), 2);
    EXPECT_TRUE(dialogs.dialogs.asked[0].contains("orbMIDI")) << dialogs.dialogs.asked[0];
    click(setup->resetButton);
    EXPECT_EQ(dialogs.dialogs.asked.size(), 2); // a reset asks nothing

    click(setup->leaveSetupPage);
    rig.idle();
    EXPECT_EQ(rig.gui->controller()->currentPageName(), "PlayPageB");
    EXPECT_FALSE(rig.gui->SetupPageButton->isChecked());
    EXPECT_TRUE(rig.gui->SecondPage->isChecked());
}

// "No" stores the setting and tool-tip events stop reaching the widgets; "Yes" lets them through.
TEST_F(SetupPageOpen, TheToolTipSwitchStopsToolTipEvents) {
    QWidget* knob = rig.widget("paramMASTER");
    ASSERT_NE(knob, nullptr);
    ToolTipWatch watch;
    knob->installEventFilter(&watch);
    const auto askToolTip = [&] {
        QHelpEvent e(QEvent::ToolTip, QPoint(2, 2), knob->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(knob, &e);
    };
    setup->ShowTooltips->setCurrentIndex(1);
    askToolTip();
    EXPECT_EQ(watch.seen, 1);
    setup->ShowTooltips->setCurrentIndex(0);
    EXPECT_FALSE(readShowTooltipsSetting());
    askToolTip();
    EXPECT_EQ(watch.seen, 1);
    setup->ShowTooltips->setCurrentIndex(1);
    EXPECT_TRUE(readShowTooltipsSetting());
    askToolTip();
    EXPECT_EQ(watch.seen, 2);
}

// The sharp copy of the editor (layer 1) fades out over the blurred one (layer 2) along an
// ease-out second; the setup box stays on top of both.
TEST_F(SetupPageOpen, TheSharpBackgroundFadesOutOverTheBlurredOne) {
    const QSize size = setup->size();
    QImage sharp(size, QImage::Format_ARGB32_Premultiplied), blurred(size, QImage::Format_ARGB32_Premultiplied);
    sharp.fill(Qt::red);
    blurred.fill(Qt::blue);
    setup->setUnalteredBackground(sharp);
    setup->setBackground(blurred);
    EXPECT_EQ(setup->timeLine().state(), QTimeLine::Running);
    EXPECT_EQ(setup->timeLine().duration(), 1000);
    EXPECT_EQ(setup->timeLine().easingCurve().type(), QEasingCurve::OutCurve);
    setup->timeLine().stop();

    const QPoint outside(20, 20), inBox(setup->SetupBox->geometry().center() + QPoint(0, 60));
    const auto shownAt = [&](qreal t) {
        setup->onTimeLine(t);
        RepaintScheduler::flushPendingRepaints();
        const QImage shot = setup->grab().toImage();
        const qreal ratio = shot.devicePixelRatio();
        return std::make_pair(QColor(shot.pixel(outside * ratio)), QColor(shot.pixel(inBox * ratio)));
    };
    const auto [start, boxStart] = shownAt(0.0);
    const auto [half, boxHalf] = shownAt(0.5);
    const auto [end, boxEnd] = shownAt(1.0);
    EXPECT_GE(start.red(), 254);
    EXPECT_LE(start.blue(), 1);
    EXPECT_NEAR(half.red(), 128, 16);
    EXPECT_NEAR(half.blue(), 128, 16);
    EXPECT_EQ(end, QColor(Qt::blue));
    EXPECT_EQ(boxStart, boxHalf);
    EXPECT_EQ(boxStart, boxEnd);
}
