// The two part pages' forms: the census of part A's form and its bindings to part A's parameter
// ids, the renaming rule to part B with its exceptions, the pages the forms build, and where the
// automation LEDs show.
#include "tests/product/gui/FormTestSupport.h"

#include "framework/kxParameterInfo.h"
#include "kxRTAS/kxQtGUI/ChildPainter.h"
#include "product/dsp/LumoraMaxParameters.h"
#include "kxRTAS/kxQtGUI/kxButton.h"
#include "kxRTAS/kxQtGUI/kxMeter.h"
#include "kxRTAS/kxQtGUI/kxPoti.h"
#include "kxRTAS/kxQtGUI/kxSwitch.h"
#include "product/gui/LumoraMaxComboBox.h"
#include "product/gui/Pages.h"
#include "product/gui/PartPageForm.h"

#include <QRegularExpression>

#include <map>
#include <memory>
#include <set>

using lumora::test::formRow;
using lumora::test::lookOf;
using PartPage = lumora::test::FormFixture;

namespace {

std::set<QString> synthParameterIds() {
    std::set<QString> ids;
    const kxParameterInfo* table = lumoraMaxParameterTable();
    for (int i = 0; i < LumoraMaxParam::kParamCount; ++i)
        if (table[i].id)
            ids.insert(QString::fromLatin1(table[i].id));
    return ids;
}

QString text(const char* s) {
    return QString::fromLatin1(s ? s : "");
}

} // namespace

// Part A: 107 widgets, 85 controls bound to ids of part A's parameters (each id once, the same
// list the form walk takes), the class census, tool tips on exactly the controls, parents before
// their children.
TEST(PartPageForm, PartACensusAndBindings) {
    const FormDescription& a = playPageForm();
    ASSERT_EQ(a.widgets.size(), 107u);
    EXPECT_STREQ(a.context, "PlayPage");
    EXPECT_EQ(a.size, QSize(1024, 462));

    const std::set<QString> ids = synthParameterIds();
    std::map<std::string, int> controlsByClass, othersByClass;
    std::set<QString> targets, seen;
    for (const FormWidget& w : a.widgets) {
        SCOPED_TRACE(w.name);
        EXPECT_TRUE(!w.parent || seen.count(w.parent)) << "parent after its child";
        seen.insert(w.name);
        if (text(w.target).startsWith(QLatin1String("A_"))) {
            ++controlsByClass[w.className];
            EXPECT_EQ(text(w.name), QStringLiteral("paramA_") + text(w.target).mid(2));
            EXPECT_TRUE(ids.count(w.target)) << "no such parameter";
            EXPECT_TRUE(targets.insert(w.target).second) << "bound twice";
            EXPECT_FALSE(text(w.toolTip).isEmpty());
        } else {
            ++othersByClass[w.className];
            EXPECT_FALSE(w.toolTip);
            EXPECT_FALSE(text(w.name).startsWith(QLatin1String("param")));
        }
    }
    EXPECT_EQ(targets.size(), 85u);
    EXPECT_EQ(boundControls(a).size(), 85u);
    const std::map<std::string, int> controls = {{"kxPoti", 63}, {"kxCircularSwitch", 2}, {"kxPushButton", 6},
                                                 {"kxFader", 4}, {"kxPixelSwitch", 1},    {"LumoraMaxComboBox", 9}};
    EXPECT_EQ(controlsByClass, controls);
    const std::map<std::string, int> others = {{"kxFrame", 21}, {"kxPushButton", 1}};
    EXPECT_EQ(othersByClass, others);
}

// Part B is part A renamed: paramA_ -> paramB_, A_ -> B_, polled ids ending in A end in B, the
// envelope frames get a B; everything else is equal except the exceptions. Each row of the
// exception table is one difference between the renamed part A and part B.
TEST(PartPageForm, PartBIsPartARenamedWithItsExceptions) {
    struct Exception {
        const char* widget;
        const char* what; // a property name or a look's layer
        QVariant partB;
    };
    const QString led = QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=png/Automation/AutoLEDsmall00.png;");
    const Exception exceptions[] = {
        {"background", "renderData", "#OBJECT#RenderData:pixmapAnimation[QString]=png/LumoraBackgroundB.png;"},
        {"paramB_ENV4_A", "valueOffset", 0.5},
        {"paramB_ENV4_D", "valueOffset", 0.5},
        {"paramB_ENV4_S", "valueOffset", 0.5},
        {"paramB_ENV4_R", "valueOffset", 0.5},
        {"paramB_ENV4_VEL", "valueOffset", 0.5},
        {"paramB_MOD_DEST2", "renderData",
         "#OBJECT#RenderData:pixmapAlignment[Alignment]=CenterRight;text[QString]=%s;textOffset[QPoint]=0 -1;"
         "textAlignment[Alignment]=Center;textColor[QColor]=0xff45a238;"},
        {"paramB_BPF", "render5Data", led + "pixmapOffset[QPoint]=10 -8;pixmapAlignment[Alignment]=BottomCenter;"},
        {"paramB_VTO1_SHAPE", "render3Data",
         "#OBJECT#RenderData:pixmapAnimation[QString]=png/SmallKnurl/SmallKnurlCorona.png;pixmapOffset[QPoint]=2 -5;"
         "pixmapAlignment[Alignment]=Center;"},
    };
    const FormDescription &a = playPageForm(), &b = playPageBForm();
    EXPECT_STREQ(b.context, "PlayPageB");
    EXPECT_EQ(b.size, a.size);
    ASSERT_EQ(a.widgets.size(), b.widgets.size());

    const auto renamed = [](const char* name) {
        QString n = text(name);
        n.replace(QRegularExpression("^paramA_"), "paramB_");
        if (n == "Env1" || n == "Env2")
            n += 'B';
        return n;
    };
    const std::set<QString> ids = synthParameterIds();
    std::set<std::pair<QString, QString>> differences;
    for (size_t i = 0; i < a.widgets.size(); ++i) {
        const FormWidget &wa = a.widgets[i], &wb = b.widgets[i];
        SCOPED_TRACE(wb.name);
        EXPECT_EQ(text(wb.name), renamed(wa.name));
        EXPECT_EQ(text(wb.parent), renamed(wa.parent));
        ASSERT_EQ(bool(wa.target), bool(wb.target));
        QString target = text(wa.target);
        target.replace(QRegularExpression("^A_"), "B_");
        target.replace(QRegularExpression("^(\\./patch/synth/idle:m..)A$"), "\\1B");
        EXPECT_EQ(text(wb.target), target);
        if (target.startsWith(QLatin1String("B_"))) {
            EXPECT_TRUE(ids.count(target)) << "no such parameter";
        }
        EXPECT_STREQ(wa.className, wb.className);
        EXPECT_EQ(wa.geometry, wb.geometry);
        EXPECT_EQ(text(wa.toolTip), text(wb.toolTip));
        ASSERT_EQ(wa.properties.size(), wb.properties.size());
        for (size_t k = 0; k < wa.properties.size(); ++k) {
            EXPECT_STREQ(wa.properties[k].name, wb.properties[k].name);
            if (wa.properties[k].value != wb.properties[k].value)
                differences.insert({wb.name, wa.properties[k].name});
        }
        ASSERT_EQ(wa.looks.size(), wb.looks.size());
        for (size_t k = 0; k < wa.looks.size(); ++k) {
            EXPECT_STREQ(wa.looks[k].layer, wb.looks[k].layer);
            if (wa.looks[k].text != wb.looks[k].text)
                differences.insert({wb.name, wa.looks[k].layer});
        }
    }
    std::set<std::pair<QString, QString>> expected;
    for (const Exception& e : exceptions) {
        SCOPED_TRACE(e.widget);
        expected.insert({e.widget, e.what});
        const FormWidget* w = formRow(b, e.widget);
        ASSERT_TRUE(w);
        if (const FormLook* look = lookOf(*w, e.what)) {
            EXPECT_EQ(look->text, e.partB.toString());
        } else {
            int found = 0;
            for (const FormProperty& p : w->properties)
                if (std::strcmp(p.name, e.what) == 0) {
                    ++found;
                    EXPECT_EQ(p.value, e.partB);
                }
            EXPECT_EQ(found, 1);
        }
    }
    EXPECT_EQ(differences, expected);
}

// The pages as their creators build them: every row against its widget, the members named like
// the widgets, only Env1 and the debug text hidden, and 85 controls bound to their part's ids,
// each once its looks are in place; the frames without a target are never asked to bind.
TEST_F(PartPage, PagesBuildTheirFormsAndBindAfterTheLooks) {
    struct Case {
        const FormDescription& (*form)();
        Page* (*create)(QWidget*);
        const char* prefix;
        const char* firstPanel;
    };
    for (const Case& c : {Case{&playPageForm, &createPlayPage, "A_", "Env1"},
                          Case{&playPageBForm, &createPlayPageB, "B_", "Env1B"}}) {
        SCOPED_TRACE(c.prefix);
        binder.calls.clear();
        std::unique_ptr<Page> page(c.create(&top));
        lumora::test::expectPageMatchesForm(page.get(), c.form());
        EXPECT_EQ(page->objectName(), c.form().context);
        EXPECT_EQ(page->size(), QSize(1024, 462));
        EXPECT_EQ(page->windowTitle(), "Form");

        QStringList hidden;
        for (const FormWidget& row : c.form().widgets)
            if (page->findChild<QWidget*>(row.name)->isHidden())
                hidden << row.name;
        EXPECT_EQ(hidden, (QStringList{c.firstPanel, "DebugTextDisplay"}));

        int controls = 0;
        for (const auto& call : binder.calls) {
            if (call.target.isEmpty()) // the empty targets controls start with, the background's
                continue;
            SCOPED_TRACE(call.widget);
            const FormWidget* row = formRow(c.form(), call.widget.toLatin1().constData());
            ASSERT_TRUE(row && row->target);
            EXPECT_EQ(call.target, row->target);
            if (call.target.startsWith(QLatin1String(c.prefix))) {
                ++controls;
                EXPECT_TRUE(call.looksInPlace);
            }
        }
        EXPECT_EQ(controls, 85);
    }
    // The members are the widgets of their names.
    PlayPage a(&top);
#define LUMORA_EXPECT_MEMBER(cls, name) EXPECT_EQ(static_cast<QWidget*>(a.name), a.findChild<QWidget*>(#name)) << #name;
    LUMORA_PART_PAGE_WIDGETS(LUMORA_EXPECT_MEMBER, paramA, )
#undef LUMORA_EXPECT_MEMBER
    PlayPageB b(&top);
#define LUMORA_EXPECT_MEMBER(cls, name) EXPECT_EQ(static_cast<QWidget*>(b.name), b.findChild<QWidget*>(#name)) << #name;
    LUMORA_PART_PAGE_WIDGETS(LUMORA_EXPECT_MEMBER, paramB, B)
#undef LUMORA_EXPECT_MEMBER
}

TEST_F(PartPage, APageThatHasANameKeepsItAndRetranslates) {
    kxFrame page(&top);
    page.setObjectName("Mine");
    Ui_PlayPage form;
    form.setupUi(&page);
    EXPECT_EQ(page.objectName(), "Mine");
    form.paramA_VTA_PAN->setToolTip(QString());
    form.retranslateUi(&page);
    EXPECT_EQ(form.paramA_VTA_PAN->toolTip(), "Amplifier pan");
}

// Every control that shows the automation state shows it where it can be seen: its LED lies
// within the control (a widget draws nothing outside itself) and enough of it is not covered by
// the control's own picture (layer 1 is drawn over layer 5). Measured by painting the page with
// every LED off and then on, with each envelope panel in turn.
TEST_F(PartPage, AutomationLedsShowOnTheirControls) {
    PlayPage page(&top);
    top.show();

    // One place per control with an LED; the BottomCenter offsets within the house range.
    std::set<QString> withLed;
    for (const FormWidget& w : playPageForm().widgets)
        if (const FormLook* look = lookOf(w, "render5Data"); look && look->text.contains("AutoLEDsmall"))
            withLed.insert(w.name);
    EXPECT_EQ(withLed.size(), 75u);
    std::set<QString> placed;
    int bottomCenter = 0;
    for (const PartLedPlace& place : partLedPlaces()) {
        SCOPED_TRACE(place.name);
        EXPECT_TRUE(placed.insert(place.name).second);
        if (QByteArray(place.alignment) == "BottomCenter") {
            ++bottomCenter;
            EXPECT_GE(place.dx, 8);
            EXPECT_LE(place.dx, 33);
            EXPECT_GE(place.dy, -10);
            EXPECT_LE(place.dy, 1);
        }
    }
    EXPECT_EQ(placed, withLed);
    EXPECT_EQ(bottomCenter, 68);

    const auto paintWithLeds = [&](int state) {
        for (const QString& name : withLed)
            if (auto* painter = dynamic_cast<ChildPainter*>(page.findChild<QWidget*>(name)))
                painter->setAutomation(state);
        RepaintScheduler::flushPendingRepaints();
        return page.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    };
    for (bool firstPanel : {false, true}) {
        page.Env1->setVisible(firstPanel);
        page.Env2->setVisible(!firstPanel);
        const QImage off = paintWithLeds(0), on = paintWithLeds(1);
        lumora::test::writeReviewImage(on, firstPanel ? "PlayPage-leds-env1.png" : "PlayPage-leds.png");
        const qreal ratio = off.devicePixelRatio();
        for (const QString& name : withLed) {
            QWidget* w = page.findChild<QWidget*>(name);
            if (!w->isVisibleTo(&page)) {
                continue;
            }
            SCOPED_TRACE(name);
            const QRect r(w->mapTo(&page, QPoint(0, 0)) * ratio, w->size() * ratio);
            int changed = 0;
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    changed += off.pixel(x, y) != on.pixel(x, y);
            // The LED's lit disc covers about 30 pixels at ratio 1.
            EXPECT_GE(changed, int(20 * ratio * ratio));
        }
    }
}
