// The walk over every control a form binds to an engine parameter: the parameter set from the
// engine shows in the control's value and pixels; a gesture on the control changes the
// parameter and, for the parameters the host sees, makes the host's touch, set and release.
// Also: every image a form names is among the compiled-in images, but for the known absences.
#include "tests/product/gui/EditorRig.h"

#include "kxRTAS/kxQtGUI/kxButton.h"
#include "kxRTAS/kxQtGUI/kxComboBox.h"
#include "product/gui/MainPanelForm.h"
#include "product/gui/PageForms.h"
#include "shell/gui/CTesseraController.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>

#include <algorithm>
#include <functional>
#include <set>

using lumora::test::EditorRig;

namespace {

struct FormRow {
    const char* page; // the page open while its controls are walked
    std::function<const FormDescription&()> form;
};

// One row per form; the part, easy and setup forms bind their controls with their pages open.
const FormRow kForms[] = {
    {"PlayPage", &mainPanelForm},
    {"PlayPage", &playPageForm},
    {"PlayPageB", &playPageBForm},
    {"EasyPage", &easyPageForm},
    {"SetupPage", &setupPageForm},
};

// Images forms name that the artwork leaves out on purpose: their layers draw nothing.
const std::set<std::string> kAbsentImages{"png/black.png"};

constexpr int kHostParameters = 218; // the host sees the first 218 parameters

double valueOf(QWidget* w) {
    if (auto* box = qobject_cast<kxComboBox*>(w))
        return box->value();
    return w->property("value").toDouble();
}

// A gesture that moves the control away from 0.
void gesture(QWidget* w) {
    using namespace lumora::test;
    const QPoint c(w->width() / 2, w->height() / 2);
    const std::string cls = w->metaObject()->className();
    if (qobject_cast<QAbstractButton*>(w)) {
        press(w, c);
        release(w, c);
    } else if (qobject_cast<kxComboBox*>(w)) {
        wheel(w, -120);
    } else if (cls == "kxPixelSwitch") {
        // The grey map picks the position under the pointer: try points across the switch.
        const double before = valueOf(w);
        for (int y = 2; y < w->height() && valueOf(w) == before; y += 6)
            for (int x = 2; x < w->width() && valueOf(w) == before; x += 6) {
                press(w, QPoint(x, y));
                release(w, QPoint(x, y));
            }
    } else if (cls == "kxFader" && w->height() > w->width()) {
        // A vertical switch fader: a click above its handle moves it up.
        press(w, QPoint(c.x(), 2));
        move(w, QPoint(c.x(), 1));
        release(w, QPoint(c.x(), 1));
    } else {
        press(w, c);
        for (int step = 1; step <= 8; ++step)
            move(w, c + QPoint(step * 4, -step * 8));
        release(w, c + QPoint(32, -64));
    }
}

} // namespace

TEST(FormWalk, EveryBoundControlFollowsItsParameterAndEditsIt) {
    EditorRig rig;
    ASSERT_NE(rig.gui, nullptr);
    kxDSP* dsp = rig.dsp(); // all 235 parameters (the host's facade has the first 218)
    // What was walked beside what the editor shows: every widget on screen, with any page open,
    // whose target is a parameter id (by object name; the main panel's show on every page).
    std::set<std::string> walked, shown;
    for (const FormRow& row : kForms) {
        rig.gui->controller()->triggerAction(row.page);
        rig.idle();
        ASSERT_EQ(rig.gui->controller()->currentPageName(), row.page);
        for (QWidget* w : rig.gui->findChildren<QWidget*>()) {
            const std::string target = w->property("target").toString().toStdString();
            if (!target.empty() && target.find_first_of("/:|") == std::string::npos && w->isVisibleTo(rig.gui))
                shown.insert(w->objectName().toStdString());
        }
        for (const BoundControl& control : boundControls(row.form())) {
            SCOPED_TRACE(std::string(row.page) + " " + control.name + " -> " + control.target);
            QWidget* w = rig.widget(control.name.c_str());
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(w->property("target").toString().toStdString(), control.target);
            const int h = rig.parameterIndex(control.target);
            ASSERT_GE(h, 0) << "no parameter " << control.target;

            // The engine moves the parameter: the control shows it.
            dsp->setParameter(h, 1.0f);
            rig.idle();
            EXPECT_NEAR(valueOf(w), 1.0, 1e-4);
            const QImage atOne = w->grab().toImage();
            dsp->setParameter(h, 0.0f);
            rig.idle();
            EXPECT_NEAR(valueOf(w), 0.0, 1e-4);
            EXPECT_NE(w->grab().toImage(), atOne) << "the control looks the same at 0 and 1";

            // The user moves the control: the parameter follows, with the host's gestures.
            rig.host.log.clear();
            gesture(w);
            rig.idle();
            EXPECT_GT(dsp->getParameter(h), 0.0f);
            if (h < kHostParameters) {
                const auto& log = rig.host.log;
                const std::string id = std::to_string(h);
                const auto touch = std::find(log.begin(), log.end(), "touch " + id);
                const auto set = std::find(touch, log.end(), "set " + id);
                const auto release = std::find(set, log.end(), "release " + id);
                std::string all;
                for (const std::string& e : log)
                    all += e + "; ";
                EXPECT_NE(release, log.end()) << "no touch, set, release of " << id << ": " << all;
            }
            walked.insert(control.name);
        }
    }
    std::string notWalked;
    for (const std::string& name : shown)
        if (!walked.count(name))
            notWalked += " " + name;
    EXPECT_TRUE(notWalked.empty()) << "bound on screen but in no form's walk:" << notWalked;
    EXPECT_FALSE(shown.empty());
}

TEST(FormWalk, EveryImageAFormNamesIsCompiledIn) {
    EditorRig rig(false); // registers the product's images
    for (const FormRow& row : kForms)
        for (const std::string& path : formImagePaths(row.form())) {
            SCOPED_TRACE(path);
            if (kAbsentImages.count(path)) {
                EXPECT_FALSE(QFile::exists(QString::fromStdString(":/" + path)));
                continue;
            }
            EXPECT_TRUE(QFile::exists(QString::fromStdString(":/" + path)));
        }
}
