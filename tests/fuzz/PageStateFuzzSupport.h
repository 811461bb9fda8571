#pragma once
// Pieces shared by the fuzz targets over saved editor states: a page with a text state and an
// action that a restored state must never run.
#include "kxRTAS/kxQtGUI/Action.h"
#include "shell/gui/CTesseraController.h"
#include "shell/gui/Page.h"

#include <QDataStream>
#include <QString>

#include <cstdlib>

namespace lumora::fuzz {

// A page whose state is a length-prefixed text it reads back.
class TextPage : public Page {
public:
    explicit TextPage(QWidget* parent) : Page(parent) {}
    bool saveState(QDataStream& s) override {
        s << text;
        return true;
    }
    bool restoreState(QDataStream& s) override {
        s >> text;
        return s.status() == QDataStream::Ok;
    }
    QString text;
};

// A command a restored state must never run.
struct Forbidden : Action {
    bool trigger() override { std::abort(); }
};

// Runs restore(isPreset) as a preset and as a project state. A refused state must leave the
// controller as it was and a preset must keep the page; an accepted state is handed to check.
template <class Restore, class Check>
void restoreBothWays(CTesseraController& c, Restore restore, Check check) {
    for (bool isPreset : {true, false}) {
        const QString page = c.currentPageName();
        const auto states = c.pageStates();
        if (!restore(isPreset)) {
            if (c.currentPageName() != page || c.pageStates() != states)
                std::abort(); // a refused state changed the controller
            continue;
        }
        if (isPreset && c.currentPageName() != page)
            std::abort(); // a preset never switches the page
        check();
    }
}

} // namespace lumora::fuzz
