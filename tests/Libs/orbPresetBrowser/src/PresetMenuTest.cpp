// The preset menus: the nested tree mirrors the folders, the caller's current preset and its
// folders are checked, a choice reaches loadItem, the masks admit the part or whole actions, the
// nine menu styles build submenus of their own class, and a rescan inside a selection is safe.
#include "Libs/orbPresetBrowser/src/PresetBrowser.h"
#include "kxRTAS/kxQtGUI/kxApplication.h"
#include "kxRTAS/kxQtGUI/kxContextMenu.h"
#include "tests/Libs/orbPresetBrowser/src/PresetTreeSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace {

// The menu as text: one line per entry, indented by level, "[x]" for a checked entry, "[ ]" for
// a checkable unchecked one, submenus with a trailing '/'.
void describe(const QMenu* menu, int level, QStringList& out) {
    for (QAction* a : menu->actions()) {
        const QString mark = a->isCheckable() ? (a->isChecked() ? "[x] " : "[ ] ") : "";
        out << QString(level * 2, ' ') + mark + a->text() + (a->menu() ? "/" : "");
        if (a->menu())
            describe(a->menu(), level + 1, out);
    }
}
QStringList describe(const QMenu& menu) {
    QStringList out;
    describe(&menu, 0, out);
    return out;
}

QAction* find(const QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions()) {
        if (a->text() == text && !a->menu())
            return a;
        if (a->menu())
            if (QAction* inner = find(a->menu(), text))
                return inner;
    }
    return nullptr;
}

class PresetMenu : public lumora::test::PresetTree {
protected:
    void SetUp() override {
        PresetTree::SetUp();
        for (const char* f : {"Bass.Soft.qvs", "Pad.QVS", ".hidden/Secret.qvs", ".dots/In.qvs", "Leads/Fat Saw.qvs",
                              "Leads/Mono/Thin.qvs", "A/B/C/D/Four.qvs", "Keys/Default.qvs"})
            lumora::test::touch(presets + f);
        browser = makeBrowser();
        QObject::connect(browser.get(), &PresetBrowser::loadItem, [this](int caller, QString path, int type) {
            loads << QString("%1:%2:%3").arg(caller).arg(path).arg(type);
        });
    }
    void TearDown() override {
        browser.reset();
        PresetTree::TearDown();
    }

    std::unique_ptr<PresetBrowser> browser;
    QStringList loads;
};

} // namespace

TEST_F(PresetMenu, TheTreeMirrorsTheFoldersAndChecksTheCurrentPreset) {
    QMenu whole;
    ASSERT_TRUE(browser->popupPresetMenu(&whole, 0, 1));
    EXPECT_EQ(describe(whole), (QStringList{"A/", "  B/", "    C/", "      D/", "        Four", "Keys/", "  Default",
                                            "Leads/", "  Mono/", "    Thin", "  Fat Saw", "Bass.Soft"}));

    // A choice reaches loadItem with the caller, the relative file name and the action type.
    emit whole.triggered(find(&whole, "Thin"));
    EXPECT_EQ(loads, QStringList{"0:Leads/Mono/Thin.qvs:0"});

    // The reported current preset and the folders on its way are checked in the next menu.
    browser->setCurrentPath(0, "Leads/Mono/Thin");
    QMenu again;
    ASSERT_TRUE(browser->popupPresetMenu(&again, 0, 1));
    EXPECT_EQ(describe(again), (QStringList{"[ ] A/", "  [ ] B/", "    [ ] C/", "      [ ] D/", "        [ ] Four",
                                            "[ ] Keys/", "  [ ] Default", "[x] Leads/", "  [x] Mono/",
                                            "    [x] Thin", "  [ ] Fat Saw", "[ ] Bass.Soft"}));

    // The part menus offer the part actions; part B's current preset is its own.
    browser->setCurrentPath(2, "Bass.Soft (B)");
    QMenu part;
    ASSERT_TRUE(browser->popupPresetMenu(&part, 2, 6));
    const QStringList lines = describe(part);
    EXPECT_EQ(lines.mid(lines.size() - 2), (QStringList{"[ ] Bass.Soft (A)", "[x] Bass.Soft (B)"}));
    EXPECT_TRUE(lines.contains("    [ ] Thin (A)"));
    emit part.triggered(find(&part, "Fat Saw (A)"));
    EXPECT_EQ(loads.last(), "2:Leads/Fat Saw.qvs:1");
}

TEST_F(PresetMenu, AnEmptyListShowsNoMenu) {
    QDir(presets).removeRecursively();
    QDir().mkpath(presets);
    QMenu menu;
    EXPECT_FALSE(browser->popupPresetMenu(&menu, 0, 1));
    EXPECT_TRUE(menu.actions().isEmpty());
}

TEST_F(PresetMenu, EachMenuStyleBuildsSubmenusOfItsOwnClass) {
    struct Style {
        std::function<QMenu*()> make;
        std::function<bool(const QMenu*)> isOwnClass;
        int number;
    };
    auto style = [](auto* tag, int number) {
        using M = std::remove_pointer_t<decltype(tag)>;
        return Style{[] { return new M; }, [](const QMenu* m) { return dynamic_cast<const M*>(m) != nullptr; },
                     number};
    };
    const Style styles[] = {
        style((QMenu*)nullptr, 0),         style((CTesseraContextMenu*)nullptr, 1), style((CedarMenu*)nullptr, 2),
        style((LumoraMenu*)nullptr, 3),    style((BirchMenu*)nullptr, 4),           style((LarchMenu*)nullptr, 5),
        style((AlderMenu*)nullptr, 6),     style((RowanMenu*)nullptr, 7),           style((ElmwoodMenu*)nullptr, 8),
        style((HazelMenu*)nullptr, 9),
    };
    for (const Style& s : styles) {
        std::unique_ptr<QMenu> top(s.make());
        EXPECT_EQ(PresetBrowser::menuStyleOf(top.get()), s.number);
        top->setWindowOpacity(0.75);
        ASSERT_TRUE(browser->popupPresetMenu(top.get(), 0, 1)) << s.number;
        QMenu* sub = top->actions().first()->menu();
        ASSERT_TRUE(sub) << s.number;
        EXPECT_TRUE(s.isOwnClass(sub)) << s.number;
        if (s.number == 0)
            EXPECT_NEAR(sub->windowOpacity(), top->windowOpacity(), 1e-9); // a plain submenu copies its parent's look
        else
            EXPECT_EQ(PresetBrowser::menuStyleOf(sub), s.number);
    }
}

TEST_F(PresetMenu, ARescanInsideASelectionLeavesTheChosenActionAlive) {
    QMenu menu;
    ASSERT_TRUE(browser->popupPresetMenu(&menu, 0, 1));
    QAction* chosen = find(&menu, "Default");
    ASSERT_TRUE(chosen);
    bool alive = false;
    // The controller saves and rescans from within the selection; later receivers of the same
    // signal still see the action.
    QObject::connect(browser.get(), &PresetBrowser::loadItem, [&] { browser->rescan(); });
    QObject::connect(&menu, &QMenu::triggered, [&](QAction* a) { alive = a->text() == "Default"; });
    emit menu.triggered(chosen);
    EXPECT_TRUE(alive);
    EXPECT_EQ(loads, QStringList{"0:Keys/Default.qvs:0"});
    // The next popup frees the old actions and menus and builds the tree again.
    lumora::test::touch(presets + "Keys/New.qvs");
    menu.clear();
    ASSERT_TRUE(browser->popupPresetMenu(&menu, 0, 1));
    EXPECT_TRUE(find(&menu, "New"));
}
